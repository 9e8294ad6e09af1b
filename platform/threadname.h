// The Ethernet driver's registry of thread names, which lets the kernel's fault reports
// name the application's threads, and the driver's revision text and time difference.
// Every long-lived thread registers itself at its start and removes itself at its end.
#pragma once

#include <pthread.h>

// Registers the calling thread's name (at most 255 characters are kept). 0, -1 when the
// socket fails, -ENOENT when the driver refuses (registry full).
int setthreadname(const char* name);
// 0 removes the caller's own entry, else the entry of the given thread. 0, -1 socket,
// -ENOENT when the driver has no such entry.
int delthreadname(pthread_t thread);
// Asks for the entry of process *pid; -(n + 1) asks for the n-th entry. name holds *len
// bytes (the name is cut to *len - 1 characters). On success *pid is the entry's process
// id and *len its name's length. -1 null arguments, -ENOENT socket, -ESRCH no such entry.
int getthreadname(int* pid, char* name, int* len);
// The revision text shown by the driver: 0, -1 socket or null, -ENOENT driver refusal.
int setrevision(const char* text);
// The time difference kept by the driver: 0, -1 socket, -ENOENT driver refusal.
int settimedifference(int diff);
