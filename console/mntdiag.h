// Maintenance commands that reach below the application: memory windows, ping, the DSP
// library's log level and diagnostic trace, the web password, the null-packet setting,
// and file views and deletions. Each takes the parsed command line; 0.
//
// What they use of the subsystems above the console (the DSP side, the link layer, the
// web server, the voice-mail engine and the prompts) comes through MntDiagHooks,
// registered at start-up before the console's threads start. Each member carries its
// owner's name; every member is a reference, so a table that leaves one out does not
// compile.
#pragma once

#include <atomic>

#include "console/pararg.h"
#include "platform/types.h"

int mnt_MemoryDump_(ParArgs* arguments);     // mr, mr.1, mr.2, mr.4
int mnt_MemorySet(ParArgs* arguments);       // mw, mw.1, mw.2, mw.4
int mnt_Ping(ParArgs* arguments);            // ping
int set_dbg_level(ParArgs* arguments);       // dbg
int mnt_ud_trace(ParArgs* arguments);        // ud
int mnt_ClearWebPw(ParArgs* arguments);      // clearpw
int uart_SetNullPackets(ParArgs* arguments); // null
int uart_Shows(ParArgs* arguments);          // show
int uart_Directory(ParArgs* arguments);      // dir
int uart_CatFile(ParArgs* arguments);        // cat
int uart_RmFile(ParArgs* arguments);         // rm
int uart_RemoveFile(ParArgs* arguments);     // remove

struct MntDiagHooks {
  // DSP side
  void (&set_dbgmode)(int module, int level);           // library log threshold
  void (&ud_set_trace_port)(int port, int on);
  void (&ud_set_spu_trace_port)(int port, int value);
  void (&set_command_for_ud_trace)(u32 address, const u8* mac);  // address network order
  std::atomic<u8>& g_ud_dir;                            // redirect row: 0 by IP, 1 by MAC
  // link layer: 1 when the address (network order) can be reached, mac then its next hop's
  int (&check_netmask_with_dstip)(u32 dst, u8* mac);
  // web server
  std::atomic<u8>& g_bAuthenticationOn;
  // voice-mail engine and prompts
  void (&sorn_show_params)(const char* word);
  void (&sorn_list_dir)(const char* path);
  void (&sorn_cat_file_path)(const char* path);
  void (&sorn_cat_file)(const char* kind, int number);
  void (&sorn_mon_remove_file_path)(const char* path);
  void (&sorn_mon_remove_file)(const char* kind, int number);
  void (&remove_all_ppt)(void);
  void (&remove_all_sys)(void);
  int (&delete_all_usr_msg)(void);
};
// Registers the hooks; called once at start-up before the console's threads start.
void mntdiag_set_hooks(const MntDiagHooks* hooks);
