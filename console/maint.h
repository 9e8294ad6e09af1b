// The maintenance task: the board's password-protected command console.
//
// Maint_Task waits for a key on input channel 0, asks for the console password and runs
// the command loop MNT_Main, which reads lines through the line editor and dispatches on
// the first word. Whether input channel 0 is on the UART or on a remote line makes no
// difference to it. One hour without a key logs out.
//
// The commands reach the subsystems above the console (the link layer, the DSP, the
// voice-mail engine, delivery, the web server, the main loop) only through MntHooks,
// registered at start-up (app/). Each member carries the name its owner gives it, so a
// test's own table reads like the real one; every member is a reference, so a table that
// leaves one out does not compile.
#pragma once

#include <atomic>
#include <cstddef>
#include <span>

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
// The whole table in the order it is searched, for the tests that walk it.
std::span<const MntCommand> mnt_CommandTable(void);

// What the maintenance commands use of the subsystems above the console.
struct MntHooks {
  void (&exit_mainapp)(void);                          // main loop: "mexit"
  // link layer
  int (&send_vexil_regmsg)(int unicast, int reset_cause);  // "reg"
  void (&vexil_change_ip_table)(u8 table);             // "iptable"
  const std::atomic<u8>& g_oSystem;                    // system type: 7 Ko, 9 Dru800
  const std::atomic<u16>& g_nation;
  const std::atomic<u8>& g_PLD_version;
  const std::atomic<u8>& g_IPtable;                    // internal address table, 0 A, 1 B
  const std::atomic<u32>& g_local_ip;                  // LAN values, network order
  const std::atomic<u32>& g_router_ip;
  const std::atomic<u32>& g_netmask;
  // DSP
  const char (&g_ascDSPCode)[32];                      // firmware version text
  const int& g_fdIpFilter;                             // relay and crypto driver, -1 none
  std::atomic<u16>& g_usTxGain;                        // gains of the next gain command
  std::atomic<u16>& g_usRxGain;
  // voice-mail engine
  void (&display_current_memory)(void);                // "dispnd"
  int (&find_highestfreenand)(void);
  void (&display_vsfchaninfo)(void);                   // "discid"
  void (&display_vsfchanstat)(void);                   // "chstat"
  void (&sorn_show_prompt_ver)(void);                  // "ver"
  std::atomic<u8>& g_endless_play;                     // "endless": request and count
  std::atomic<int>& g_endless_cnt;
  // message delivery
  void (&ShowUmsChanStatus)(void);                     // "ums"
  int (&sorn_usb_backup)(void);                        // "backup"
  // web server
  const std::atomic<u16>& g_usWebServerPortNo;         // "nr"
};
// Registers the hooks; called once at start-up before the console's threads start.
void mnt_set_hooks(const MntHooks* hooks);
const MntHooks& mnt_hooks(void);

// Present for the board's other builds; nothing calls them.
int ENV_Main(void);
void mnt_DisplayGreetingMain(void);
void mnt_DisplayThreads(void);
int mnt_GetAIpLength(const char* text);
void* mnt_malloc(size_t size);
void mnt_free(void* pointer);
