// The board's side of the DSP host library's hooks (see dsphooks.h). The hooks run in the
// library's receive thread; the voice-mail engine's table is read there, so it is an
// atomic pointer set once at start-up.
#include "dsp/channel/dsphooks.h"

#include <atomic>

#include "console/mtprint.h"
#include "dsp/channel/dspboard.h"
#include "dsp/channel/dsplog.h"
#include "dsp/hostlib/dcore.h"
#include "link/linkapp.h"
#include "platform/board.h"

namespace {

std::atomic<const DspVoiceHooks*> g_pstVoiceHooks{nullptr};

void print(const char* text) { mt_printf("%s", text); }
void link_status(uint8_t up) { check_link_status(up); }

int rx_handle(int32_t connId, DtlMessage* message) {
  const DspVoiceHooks* h = g_pstVoiceHooks.load();
  return h != nullptr ? h->mm_fcdRxHandle(connId, message) : 0;
}

void handle_ack(uint32_t connId, uint8_t ok) {
  if (const DspVoiceHooks* h = g_pstVoiceHooks.load()) h->mm_fcdHandleAck(connId, ok);
}

void mem_full(void) {
  if (const DspVoiceHooks* h = g_pstVoiceHooks.load()) h->mm_fcdMemFull();
}

uint16_t vlan_tag(void) { return g_wVlanTag.load(); }
uint8_t priority_tag(void) { return g_oPriorityTag.load(); }

constexpr DcoreBoardHooks kBoardHooks{
    .print = print,
    .check_link_status = link_status,
    .rx_handle = rx_handle,
    .handle_ack = handle_ack,
    .mem_full = mem_full,
    .vlan_tag = vlan_tag,
    .priority_tag = priority_tag,
};

}  // namespace

void dsp_set_voice_hooks(const DspVoiceHooks* hooks) { g_pstVoiceHooks.store(hooks); }

void dsp_hooks_register(void) {
  dsp_log_register();
  DCORE_RegisterBoardHooks(&kBoardHooks);
}
