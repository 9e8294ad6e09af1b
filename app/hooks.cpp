// The registrations that let a lower folder reach the subsystems above it: one constant
// table per lower module, naming each call and global by the name its owner gives it, so
// a test can register a table of its own in a module's place and nothing below changes.
//
// Start-up registers them first (nolb_main), before any thread starts.
#include "app/mainapp.h"

#include "console/maint.h"
#include "console/mntdiag.h"
#include "console/mnttest.h"
#include "delivery/delivery.h"
#include "delivery/spbackup.h"
#include "dsp/channel/dspboard.h"
#include "dsp/channel/dspchan.h"
#include "link/linkapp.h"
#include "link/vexilhooks.h"
#include "platform/board.h"
#include "prompts/ppt.h"
#include "prompts/pptstore.h"
#include "transfer/upgrade.h"
#include "voicemail/vsf.h"
#include "voicemail/vsf_voicepath.h"
#include "web/web.h"
#include "web/webcb.h"

namespace {

// The state word of a backup FTP session slot (FTPCLI_C_IDLE = 0).
std::atomic<i32>& ftp_session_state(int session) { return gsFTPCliSock[session].cState; }

// The message number a channel record holds (the console's stop tests, main thread).
u16 chan_msg_num(int ch) { return ch >= 0 && ch < VSF_CH_COUNT ? vsf_chan[ch].num : 0; }

// Designated initializers must follow the order in which BoardHooks declares its members, so a new
// entry goes at its declared place, not at the end. A pointer member left out still compiles and
// is null unless the struct gives it a default, while a reference member left out is a compile
// error. The same holds for the five tables below.
constexpr BoardHooks kBoardHooks{
    .create_tls_dev_node = create_tls_dev_node,
    .flash_mem_full_check = flash_mem_full_check,
    .all_led_off = all_led_off,
    .polling_ack = polling_ack,
    .g_bset_callid = g_bset_callid,
    .g_bset_cadence = g_bset_cadence,
    .fd_mute = fd_mute,
};

// Being constexpr, the table cannot take a snapshot of a run-time variable; it can only hold its
// address or a reference to it. That matters because registration comes before the values exist:
// nolb_main clears g_ascDSPCode and reads g_usWebServerPortNo from its store afterwards, and
// readers going through this table still see the later contents. exit_mainapp only sets g_main to
// 1 and disables the watchdog, so the main loop finishes the pass it is in before nolb_main
// returns.
constexpr MntHooks kMntHooks{
    .exit_mainapp = exit_mainapp,
    .send_vexil_regmsg = send_vexil_regmsg,
    .vexil_change_ip_table = vexil_change_ip_table,
    .g_oSystem = g_oSystem,
    .g_nation = g_nation,
    .g_PLD_version = g_PLD_version,
    .g_IPtable = g_IPtable,
    .g_local_ip = g_local_ip,
    .g_router_ip = g_router_ip,
    .g_netmask = g_netmask,
    .g_ascDSPCode = g_ascDSPCode,
    .g_fdIpFilter = g_fdIpFilter,
    .g_usTxGain = g_usTxGain,
    .g_usRxGain = g_usRxGain,
    .display_current_memory = display_current_memory,
    .find_highestfreenand = find_highestfreenand,
    .display_vsfchaninfo = display_vsfchaninfo,
    .display_vsfchanstat = display_vsfchanstat,
    .sorn_show_prompt_ver = sorn_show_prompt_ver,
    .g_endless_play = g_endless_play,
    .g_endless_cnt = g_endless_cnt,
    .ShowUmsChanStatus = ShowUmsChanStatus,
    .sorn_usb_backup = sorn_usb_backup,
    .g_usWebServerPortNo = g_usWebServerPortNo,
};

// ftp_session_state returns a reference to the live atomic, so a caller sees each change of state
// and not a copy. It does no range check on the index, so the caller has to keep it within the
// session array; ftp_sessions is passed beside it as a plain count. Several entries, such as
// play_start, sorn_usb_backup and g_usTxGain, also stand in the console's tables. Each module
// reads its own table, so replacing one here leaves the console's entry as it was.
constexpr VexilHooks kVexilHooks{
    .process_channel_state = process_channel_state,
    .check_2277_compatibility = check_2277_compatibility,
    .check_system_greeting = check_system_greeting,
    .mem_full_check = mem_full_check,
    .check_message_exist = check_message_exist,
    .delete_all_usr_msg = delete_all_usr_msg,
    .check_current_memory = check_current_memory,
    .sorn_ko_specific = sorn_ko_specific,
    .record_start = record_start,
    .record_stop = record_stop,
    .play_start = play_start,
    .play_stop = play_stop,
    .delete_msg = delete_msg,
    .moh_play_start = moh_play_start,
    .preamble_record_start = preamble_record_start,
    .preamble_record_stop = preamble_record_stop,
    .sorn_send_msg_to_vp = sorn_send_msg_to_vp,
    .sorn_delete_vp_msg = sorn_delete_vp_msg,
    .sorn_change_msg_info = sorn_change_msg_info,
    .sorn_delete_all_sg = sorn_delete_all_sg,
    .sorn_delete_all_usr = sorn_delete_all_usr,
    .del_msg_of_station = del_msg_of_station,
    .vsf_dvu_play_pause = vsf_dvu_play_pause,
    .vsf_dvu_play_msg_rew = vsf_dvu_play_msg_rew,
    .vsf_dvu_play_msg_fwd = vsf_dvu_play_msg_fwd,
    .cdn_record_start = cdn_record_start,
    .cdn_record_stop = cdn_record_stop,
    .cdn_play_start = cdn_play_start,
    .cdn_play_stop = cdn_play_stop,
    .cdn_delete_message = cdn_delete_message,
    .random_access_msg = random_access_msg,
    .process_led_flash = process_led_flash,
    .ko_connect_voice = ko_connect_voice,
    .ko_disconnect_voice = ko_disconnect_voice,
    .check_dsp_channels = check_dsp_channels,
    .vsf_end_on_path_loss = vsf_end_on_path_loss,
    .init_channel = init_channel,
    .g_udtrace = g_udtrace,
    .g_udSPU = g_udSPU,
    .g_total_fnum = g_total_fnum,
    .rdCryptMode = rdCryptMode,
    .wrCryptMode = wrCryptMode,
    .is_VmFileProcess = is_VmFileProcess,
    .vmFileCrypt = vmFileCrypt,
    .Dapi_Destroy_Channel = Dapi_Destroy_Channel,
    .Set_PassThru_Cmd = Set_PassThru_Cmd,
    .g_uiConId = g_uiConId,
    .g_wVlanTag = g_wVlanTag,
    .g_usTxGain = g_usTxGain,
    .g_usRxGain = g_usRxGain,
    .fd_highway0_Start = fd_highway0_Start,
    .fd_highway0_End = fd_highway0_End,
    .fd_highway1_Start = fd_highway1_Start,
    .fd_highway2_Start = fd_highway2_Start,
    .fd_brdtype = fd_brdtype,
    .process_ppt_msg = process_ppt_msg,
    .check_ppt_versions = check_ppt_versions,
    .copy_ppt314_to_ppt250 = copy_ppt314_to_ppt250,
    .ppt_slot_version = ppt_slot_version,
    .sorn_usb_backup = sorn_usb_backup,
    .vsf_connect_data = vsf_connect_data,
    .vsf_disconnect_data = vsf_disconnect_data,
    .sorn_ums_send_msg = sorn_ums_send_msg,
    .sorn_ums_change_sender_addr = sorn_ums_change_sender_addr,
    .Initialize_SpBackup_FtpCli = Initialize_SpBackup_FtpCli,
    .g_bSpBackupFtpClientRunning = g_bSpBackupFtpClientRunning,
    .ftp_sessions = SP_FTP_SESSIONS,
    .ftp_session_state = ftp_session_state,
    .g_sndemail = g_sndemail,
    .g_domain_name = g_domain_name,
    .g_mtxSender = g_mtxSender,
    .placeholder_email = placeholder_email,
    .placeholder_domain = placeholder_domain,
    .g_usWebServerPortNo = g_usWebServerPortNo,
    .FTP_ROM_FILENAME = FTP_ROM_FILENAME,
    .FTPClientStart = FTPClientStart,
    .FTPClientPromptStart = FTPClientPromptStart,
    ._RomDownFromTovi = _RomDownFromTovi,
    .g_tidDownThread = g_tidDownThread,
};

// These are the playing side's hooks only. The receive thread's three handlers are in kVoiceHooks
// in the main module, which nolb_main registers separately, just before Dapi_Init_Dev.
constexpr DspPlayHooks kDspPlayHooks{
    .mm_fcdTX_Init1 = mm_fcdTX_Init1,
    .mm_fcdTX_Init2 = mm_fcdTX_Init2,
    .mm_fcdTX_Init3 = mm_fcdTX_Init3,
    .mm_fcdTX_Init4 = mm_fcdTX_Init4,
    .mm_fcdTX_Init5 = mm_fcdTX_Init5,
    .mm_fcdTX_Init6 = mm_fcdTX_Init6,
    .mm_fcdTX_Init7 = mm_fcdTX_Init7,
    .mm_fcdTX_Init8 = mm_fcdTX_Init8,
    .vsf_frame_cnt = vsf_frame_cnt,
    .vsf_play_fd = vsf_play_fd,
};

// delete_all_usr_msg is the same function that kVexilHooks names, so a test that must keep it from
// running has to replace it in both tables.
constexpr MntDiagHooks kMntDiagHooks{
    .set_dbgmode = set_dbgmode,
    .ud_set_trace_port = ud_set_trace_port,
    .ud_set_spu_trace_port = ud_set_spu_trace_port,
    .set_command_for_ud_trace = set_command_for_ud_trace,
    .g_ud_dir = g_ud_dir,
    .check_netmask_with_dstip = check_netmask_with_dstip,
    .g_bAuthenticationOn = g_bAuthenticationOn,
    .sorn_show_params = sorn_show_params,
    .sorn_list_dir = sorn_list_dir,
    .sorn_cat_file_path = sorn_cat_file_path,
    .sorn_cat_file = sorn_cat_file,
    .sorn_mon_remove_file_path = sorn_mon_remove_file_path,
    .sorn_mon_remove_file = sorn_mon_remove_file,
    .remove_all_ppt = remove_all_ppt,
    .remove_all_sys = remove_all_sys,
    .delete_all_usr_msg = delete_all_usr_msg,
};

// time_base_usec and time_base_disp are atomics bound by reference, so a write through this table
// changes the pace of the running main loop: nolb_sleep_10msec loads both afresh in each pass.
// With 20000 stored, for example, the next due time moves on by 20 ms instead of 10. chan_msg_num
// answers 0 for a channel outside 0 to VSF_CH_COUNT - 1, so -1 gives 0, the same answer as a
// record whose number is 0.
constexpr MntTestHooks kMntTestHooks{
    .FXS_Cmd_Ptt_Attrubute_process = FXS_Cmd_Ptt_Attrubute_process,
    .g_MaxUsrMsg = g_MaxUsrMsg,
    .SetLocalNetwork = SetLocalNetwork,
    .ko_connect_voice = ko_connect_voice,
    .ko_disconnect_voice = ko_disconnect_voice,
    .play_start = play_start,
    .play_stop = play_stop,
    .record_start = record_start,
    .record_stop = record_stop,
    .delete_msg = delete_msg,
    .vsf_dvu_play_pause = vsf_dvu_play_pause,
    .vsf_dvu_play_msg_rew = vsf_dvu_play_msg_rew,
    .vsf_dvu_play_msg_fwd = vsf_dvu_play_msg_fwd,
    .test_flag_play = test_flag_play,
    .chan_msg_num = chan_msg_num,
    .test_write_file = test_write_file,
    .process_ppt_msg = process_ppt_msg,
    .vsf_smtp_test = vsf_smtp_test,
    .WriteWebServerPortNo = WriteWebServerPortNo,
    .time_base_usec = time_base_usec,
    .time_base_disp = time_base_disp,
};

}  // namespace

// Passes addresses and copies nothing here. The tables have static storage, so the pointers stay
// valid for threads still running when main leaves through quick_exit. A test that wants its own
// table in one module's place should set it after this call, because the call hands over the full
// standard set.
void nolb_register_hooks(void) {
  board_set_hooks(&kBoardHooks);
  // The three console tables go in before nolb_main calls UartInit, which brings up the console.
  mnt_set_hooks(&kMntHooks);
  mntdiag_set_hooks(&kMntDiagHooks);
  mnttest_set_hooks(&kMntTestHooks);
  // The link's table has to be in place before init_vexilprot, which nolb_main calls much later in
  // start-up.
  vexil_set_hooks(&kVexilHooks);
  dsp_set_play_hooks(&kDspPlayHooks);
}
