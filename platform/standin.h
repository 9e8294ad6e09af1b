// A note of every call that reaches a stand-in of a subsystem not built yet, so that tests
// can see that a command got as far as its handler. The stand-ins go when their subsystem
// is built, and their notes with them.
//
// Any thread may call these; one mutex guards the log. Limits: the last 256 notes of at
// most 63 characters each are kept.
#pragma once

#include <string>
#include <vector>

// Adds one note, formatted like printf (cut to 63 characters).
void standin_note(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The notes kept, oldest first.
std::vector<std::string> standin_log(void);
void standin_clear(void);
