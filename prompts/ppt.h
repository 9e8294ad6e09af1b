// Prompt-set support as start-up sees it.
#pragma once

void check_pptdir(void);
void check_pptdir_2nd(void);
void copy_ppt314_to_ppt250(void);
