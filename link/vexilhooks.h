// What the application link layer uses of the subsystems above it: the handlers that its
// code table dispatches to, and the calls and globals of the DSP channels, the voice-mail
// engine, the prompt sets, message delivery, the web server and the downloads that its own
// handlers, events and start-up touch.
//
// The link layer includes no header of those subsystems. Start-up (app/) fills one constant
// VexilHooks with them and registers it before any thread starts; every member carries the
// name its owner gives it, so a test's own table reads like the real one and nothing in
// link/ names an upper subsystem. Every member is a reference, so a table that leaves one
// out does not compile. The table is read by any thread.
#pragma once

#include <atomic>
#include <mutex>
#include <pthread.h>

#include "platform/types.h"

struct VexilHooks {
  // ---- voice-mail engine: command handlers; `cmd` points at the code byte ----------------
  int (&process_channel_state)(u16 len, const u8* body);            // 0x02
  int (&check_2277_compatibility)(const u8* cmd);                   // 0x21
  int (&check_system_greeting)(int ch);
  int (&mem_full_check)(int ch);
  int (&check_message_exist)(int ch, const u8* cmd);                // 0x22
  int (&delete_all_usr_msg)(void);                                  // 0x24
  int (&check_current_memory)(int ch);                              // 0x27
  int (&sorn_ko_specific)(const u8* body, u16 len);                 // 0x2E
  int (&record_start)(int ch, const u8* cmd);                       // 0xA1
  int (&record_stop)(int ch, const u8* cmd);
  int (&play_start)(int ch, const u8* cmd);
  int (&play_stop)(int ch, const u8* cmd);
  int (&delete_msg)(int ch, const u8* cmd);
  int (&moh_play_start)(int ch, const u8* cmd);                     // 0xA7
  int (&preamble_record_start)(int ch, const u8* cmd);
  int (&preamble_record_stop)(int ch, const u8* cmd);
  int (&sorn_send_msg_to_vp)(int ch, const u8* cmd);                // 0xAA
  int (&sorn_delete_vp_msg)(int ch, const u8* cmd, u16 len);
  int (&sorn_change_msg_info)(int ch, const u8* cmd);
  int (&sorn_delete_all_sg)(int ch);                                // 0xAF
  int (&sorn_delete_all_usr)(int ch, const u8* cmd);
  int (&del_msg_of_station)(int ch, const u8* cmd);                 // 0xB1
  int (&vsf_dvu_play_pause)(int ch, const u8* cmd);                 // 0xB3
  int (&vsf_dvu_play_msg_rew)(int ch, const u8* cmd);
  int (&vsf_dvu_play_msg_fwd)(int ch, const u8* cmd);
  int (&cdn_record_start)(int ch, const u8* cmd);                   // 0xB7
  int (&cdn_record_stop)(int ch, const u8* cmd);
  int (&cdn_play_start)(int ch, const u8* cmd);
  int (&cdn_play_stop)(int ch, const u8* cmd);
  int (&cdn_delete_message)(int ch, const u8* cmd);
  int (&random_access_msg)(int ch, const u8* cmd);                  // 0xBC
  // The voice path of a channel (LED flash 0x04, connect 0x42, disconnect 0x43, the DSP
  // channel check before a reboot); kept beside the channel records they change.
  void (&process_led_flash)(u8 value);
  void (&ko_connect_voice)(int ch);
  void (&ko_disconnect_voice)(int ch);
  int (&check_dsp_channels)(int ch);
  // Ends what a channel holds (a play as its end does, a recording as its stop does, each
  // with its event) before its connection goes; nothing on an idle channel.
  void (&vsf_end_on_path_loss)(int ch);
  // ---- voice-mail engine: link start-up and message encryption ---------------------------
  void (&init_channel)(int ch);
  std::atomic<u8> (&g_udtrace)[8];    // per-channel trace switches, cleared at start-up
  std::atomic<u8> (&g_udSPU)[8];
  std::atomic<u32> (&g_total_fnum)[8];  // per-channel file counters
  u8 (&rdCryptMode)(void);
  void (&wrCryptMode)(u8 mode);
  int (&is_VmFileProcess)(void);
  u8 (&vmFileCrypt)(u8 mode);
  // ---- DSP channels ----------------------------------------------------------------------
  int (&Dapi_Destroy_Channel)(int ch);
  int (&Set_PassThru_Cmd)(int ch, int type);
  const std::atomic<i32> (&g_uiConId)[32];  // connection id per channel, -1 none
  std::atomic<u16>& g_wVlanTag;             // set by the registration answer
  std::atomic<u16>& g_usTxGain;             // zeroed on a Dru800 system
  std::atomic<u16>& g_usRxGain;
  const int& fd_highway0_Start;             // misc descriptors of the TDM highways
  const int& fd_highway0_End;
  const int& fd_highway1_Start;
  const int& fd_highway2_Start;
  const int& fd_brdtype;                    // PLD and board type
  // ---- voice prompts ---------------------------------------------------------------------
  int (&process_ppt_msg)(int ch, const u8* cmd);  // 0xA0
  void (&check_ppt_versions)(void);
  void (&copy_ppt314_to_ppt250)(void);
  // Version text and calling code of prompt-set slot index+1 (g_str_ppt1 to g_str_ppt6,
  // g_ppt_ncode1 to g_ppt_ncode6), as one refresh left them.
  void (&ppt_slot_version)(int index, char (&text)[12], u16* ncode);
  // ---- message delivery ------------------------------------------------------------------
  int (&sorn_usb_backup)(void);                                   // 0x30
  int (&vsf_connect_data)(int ch, const u8* cmd, u16 len);        // 0x59
  int (&vsf_disconnect_data)(int ch, const u8* cmd, u16 len);     // 0x5B
  int (&sorn_ums_send_msg)(int ch, const u8* cmd);                // 0xAD
  int (&sorn_ums_change_sender_addr)(int ch, const u8* cmd);      // 0xAE
  void (&Initialize_SpBackup_FtpCli)(void);
  std::atomic<u8>& g_bSpBackupFtpClientRunning;
  int ftp_sessions;                         // backup FTP session slots
  std::atomic<i32>& (&ftp_session_state)(int session);  // a slot's state word, 0 idle
  char (&g_sndemail)[40];                   // sender address and domain, under g_mtxSender
  char (&g_domain_name)[32];
  std::mutex& g_mtxSender;
  const char* (&placeholder_email)(u16 nation);   // the sender when none was given
  const char* (&placeholder_domain)(u16 nation);
  // ---- web server ------------------------------------------------------------------------
  std::atomic<u16>& g_usWebServerPortNo;
  // ---- downloads into flash --------------------------------------------------------------
  char (&FTP_ROM_FILENAME)[4];
  int (&FTPClientStart)(void);
  int (&FTPClientPromptStart)(void);
  void* (&_RomDownFromTovi)(void* arg);
  pthread_t& g_tidDownThread;
};

// Registers the table; start-up calls it once before any thread starts.
void vexil_set_hooks(const VexilHooks* hooks);
const VexilHooks& vexil_hooks(void);
