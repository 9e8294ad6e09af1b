// Stand-in for the parts of the voice-mail engine not built yet: nothing is played or
// recorded; the command handlers only note their call in the stand-ins' log.
#include "voicemail/vsf.h"

#include "console/mtprint.h"
#include "dsp/channel/dspchan.h"
#include "host/host_sys.h"
#include "platform/standin.h"
#include "platform/vmfile.h"

std::atomic<u32> g_total_fnum[VSF_CH_COUNT];

namespace {

bool valid(int ch) { return ch >= 0 && ch < VSF_CH_COUNT; }

}  // namespace

int RecordThreadStart(void) { return 0; }

void check_fcdTxRx_reset(void) {}
void ch_based_record_start(u32) {}
void ch_based_play_start(u32) {}
void process_NAND_read(u32) {}

void mm_fcdTX_reset(int ch) {
  if (valid(ch)) vsf_chan[ch].tx_thread = 0;  // no playback threads are started here
}

// Stand-in for the play path's own stop until it is built: the forced idle's stop, with
// the DSP channel taken out of play mode first.
void vsf_stop_play(int ch) {
  if (!valid(ch)) return;
  if (vsf_chan[ch].tx_flag) {
    set_channel_mode_vop(ch);
    set_channel_to_idle_mode(ch);
  }
  vsf_remove_play_lock_state(ch);
}

// The record path is not built yet: a voice packet is only noted for its channel.
int mm_fcdRxHandle(i32 connId, DtlMessage* message) {
  for (int ch = 0; ch < VSF_CH_COUNT; ++ch) {
    if (g_uiConId[ch].load() != connId) continue;
    const unsigned fc = message != nullptr && message->fifo != nullptr && message->ulLength >= 6
                            ? static_cast<unsigned>(message->fifo[4] | message->fifo[5] << 8)
                            : 0;
    standin_note("mm_fcdRxHandle %d %04x", ch, fc);
    return 0;
  }
  return VSF_CH_COUNT - 1;
}

void mm_fcdHandleAck(u32, u8 ok) {
  if (ok) return;
  mt_printf("mm_fcdHandleAck: Fail \r\n");
  host_sleep_usec(100000);  // slows the DSP receive thread after a failed frame
}

void mm_fcdMemFull(void) {
  for (vsf_chan_info& c : vsf_chan)
    if (c.tx_flag) c.end_play = 1;
}

// ---- command handlers ------------------------------------------------------------------

#define NOTE_CMD(name)                    \
  int name(int ch, const u8*) {           \
    standin_note(#name " %d", ch);        \
    return 0;                             \
  }

NOTE_CMD(record_start)
NOTE_CMD(record_stop)
NOTE_CMD(play_start)
NOTE_CMD(play_stop)
NOTE_CMD(moh_play_start)
NOTE_CMD(preamble_record_start)
NOTE_CMD(preamble_record_stop)
NOTE_CMD(vsf_dvu_play_pause)
NOTE_CMD(vsf_dvu_play_msg_rew)
NOTE_CMD(vsf_dvu_play_msg_fwd)
NOTE_CMD(cdn_record_start)
NOTE_CMD(cdn_record_stop)
NOTE_CMD(cdn_play_start)
NOTE_CMD(cdn_play_stop)
NOTE_CMD(random_access_msg)
