// Stand-in for the parts of the voice-mail engine not built yet: nothing is recorded; the
// record command handlers only note their call in the stand-ins' log.
#include "voicemail/vsf.h"

#include "dsp/channel/dspchan.h"
#include "platform/standin.h"

std::atomic<u32> g_total_fnum[VSF_CH_COUNT];

int RecordThreadStart(void) { return 0; }

void ch_based_record_start(u32) {}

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

// ---- command handlers ------------------------------------------------------------------

#define NOTE_CMD(name)                    \
  int name(int ch, const u8*) {           \
    standin_note(#name " %d", ch);        \
    return 0;                             \
  }

NOTE_CMD(record_start)
NOTE_CMD(record_stop)
NOTE_CMD(preamble_record_start)
NOTE_CMD(preamble_record_stop)
NOTE_CMD(cdn_record_start)
NOTE_CMD(cdn_record_stop)
