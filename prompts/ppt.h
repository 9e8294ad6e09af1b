// Prompt-set support and the prompt player as start-up and the link layer see them.
#pragma once

#include "platform/types.h"
#include "prompts/pptstore.h"

// The play-prompt command (code 0xA0); `cmd` points at its code byte.
int process_ppt_msg(int ch, const u8* cmd);
