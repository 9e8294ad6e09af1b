// The registrations that let a lower folder reach the subsystems above it: one constant
// table per lower module, naming each call and global by the name its owner gives it.
// A stand-in and the code that replaces it share those names, so building a subsystem
// changes nothing here or below.
//
// Start-up registers them first (nolb_main), before any thread starts.
#include "app/mainapp.h"

#include "console/maint.h"
#include "delivery/delivery.h"
#include "dsp/channel/dspboard.h"
#include "link/linkapp.h"
#include "platform/board.h"
#include "voicemail/vsf.h"
#include "web/web.h"

namespace {

constexpr BoardHooks kBoardHooks{
    .create_tls_dev_node = create_tls_dev_node,
    .flash_mem_full_check = flash_mem_full_check,
    .all_led_off = all_led_off,
    .polling_ack = polling_ack,
    .g_bset_callid = g_bset_callid,
    .g_bset_cadence = g_bset_cadence,
    .fd_mute = fd_mute,
};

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

}  // namespace

void nolb_register_hooks(void) {
  board_set_hooks(&kBoardHooks);
  mnt_set_hooks(&kMntHooks);
}
