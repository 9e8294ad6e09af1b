// The registrations that let a lower folder reach the subsystems above it: one constant
// table per lower module, naming each call and global by the name its owner gives it.
// A stand-in and the code that replaces it share those names, so building a subsystem
// changes nothing here or below.
//
// Start-up registers them first (nolb_main), before any thread starts.
#include "app/mainapp.h"

#include "console/mntdiag.h"
#include "dsp/channel/dspboard.h"
#include "dsp/channel/dspchan.h"
#include "link/linkapp.h"
#include "prompts/pptstore.h"
#include "voicemail/vsf.h"
#include "web/web.h"

namespace {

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

}  // namespace

void nolb_register_hooks(void) { mntdiag_set_hooks(&kMntDiagHooks); }
