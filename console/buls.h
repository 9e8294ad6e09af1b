// The diagnostic memory windows of the console.
#pragma once

void BULS_Initialize(void);
