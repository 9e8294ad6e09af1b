// The registrations that let a lower folder reach the subsystems above it: one constant
// table per lower module, naming each call and global by the name its owner gives it.
// A stand-in and the code that replaces it share those names, so building a subsystem
// changes nothing here or below.
//
// Start-up registers them first (nolb_main), before any thread starts.
#include "app/mainapp.h"

#include "delivery/delivery.h"
#include "dsp/channel/dspboard.h"
#include "link/linkapp.h"
#include "platform/board.h"
#include "voicemail/vsf.h"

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

}  // namespace

void nolb_register_hooks(void) { board_set_hooks(&kBoardHooks); }
