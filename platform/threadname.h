// The Ethernet driver's registry of thread names, which lets the kernel's fault reports
// name the application's threads. Every long-lived thread registers itself at its start
// and removes itself at its end.
#pragma once

#include <pthread.h>

// 0, -1 when the socket fails, -ENOENT when the driver refuses.
int setthreadname(const char* name);
// 0 removes the caller's own entry, else the entry of the given thread.
int delthreadname(pthread_t thread);
// Entry n of the registry: *pid gives the entry (-(n + 1) counts from the first) and
// receives its process id; the name (at most *len bytes) and its length come back.
// 0; -1 null name; -ENOENT socket; -ESRCH no such entry or driver failure.
int getthreadname(int* pid, char* name, int* len);
