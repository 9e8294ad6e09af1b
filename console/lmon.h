// The line monitor: the one thread that drains print channels to the lines and fills
// input channels from them.
#pragma once

// Starts the line monitor thread LMON_Task.
void LMON_Initialize(void);
