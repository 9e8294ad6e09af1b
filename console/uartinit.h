// Console start-up: UartInit starts Init_Task, which sets up the lines, the channels, the
// line monitor and the maintenance task, releases the threads that wait for it, and ends
// about a second later. The main thread does not wait for it.
#pragma once

#include <semaphore.h>

int UartInit(void);
int UL_OpenLineDefault(void);
int WaitTaskStartEventNormal(void);
int WaitTaskStartEvent(void);
