// The maintenance task: the board's password-protected command console.
//
// Maint_Task waits for a key on input channel 0, asks for the console password and runs
// the command loop MNT_Main, which reads lines through the line editor and dispatches on
// the first word. Whether input channel 0 is on the UART or on a remote line makes no
// difference to it. One hour without a key logs out.
#pragma once

#include <atomic>
#include <cstddef>

#include "console/pararg.h"
#include "platform/types.h"

constexpr int MNT_EXIT = 3;              // MNT_Main's result after "exit" or "x"
constexpr int MNT_IDLE_TIMEOUT = 360000; // one hour in 10 ms ticks

// Build identity, from the build.
extern const char g_ascVersion[];
extern const char g_ascRevDate[];
extern const char g_ascLastUpdateTime[];
extern const char g_ascLastUpdateDate[];

// Factory login flag: set by the factory login form, cleared when the command loop ends.
extern std::atomic<i32> g_LoginFabMode;

// Starts Maint_Task and prepares its history. 0.
int MNT_Initialize(void);
// One login after the first key: the password prompt until it is right (tries are not
// limited), an empty line or an hour without a key; then the command loop and the logout.
void mnt_LoginSession(ParArgs* arguments);
// The command loop: MNT_EXIT, -4 the input channel is closed, -5 an hour without a key.
int MNT_Main(ParArgs* arguments);
// Sets the in-command-loop flag, only for the name "Maint_Task": 1, else 0.
int mnt_setInMaintenance(const char* name, int on);
// 1 while the command loop runs (the line monitor then polls every 1 ms).
int mnt_getInMaintenance(void);
// Non-zero while somebody is logged into the maintenance console.
int mnt_IsLogState(void);

// "Ko", "Dru800" or "unknown", from the system type.
const char* mnt_SystemName(void);
void uart_InitDisplay(void);
void mnt_DisplayGreetingPassword(void);

// One maintenance command: its word and handler. A prefix entry matches every first word
// that begins with it ("mr." and "mw.").
using MntHandler = int (*)(ParArgs* arguments);
struct MntCommand {
  const char* word;
  MntHandler handler;
  bool prefix;
};
// The first command of the table that the (lower-cased) word matches, or null.
const MntCommand* mnt_FindCommand(const char* word);

// Present for the board's other builds; nothing calls them.
int ENV_Main(void);
void mnt_DisplayGreetingMain(void);
void mnt_DisplayThreads(void);
int mnt_GetAIpLength(const char* text);
void* mnt_malloc(size_t size);
void mnt_free(void* pointer);
