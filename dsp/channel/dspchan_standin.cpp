// Stand-in for the voice-channel connections and the pass-through senders until the DSP
// side is built: connections are only bookkept, nothing reaches a DSP, and every call is
// noted in the stand-ins' log.
#include "dsp/channel/dspchan.h"

#include <cstdio>

#include "platform/standin.h"

std::atomic<i32> g_uiConId[DSP_CONID_COUNT] = {
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
};

// Rows are zero here; only the words the voice-mail engine patches matter until the DSP
// side brings the real table.
PassThruCmd g_stPassThruCmds[PASSTHRU_ROWS];
u16 g_wPacket_Mode_Fifo4[8];
u16 g_wPacket_Mode_Fifo5[8];

namespace {

bool valid(int ch) { return ch >= 0 && ch < DSP_CONID_COUNT; }

}  // namespace

int Dapi_Create_Channel(int ch) {
  standin_note("Dapi_Create_Channel %d", ch);
  if (!valid(ch)) return -1;
  g_uiConId[ch] = ch;
  return 0;
}

int Dapi_Destroy_Channel(int ch) {
  standin_note("Dapi_Destroy_Channel %d", ch);
  if (!valid(ch)) return -1;
  g_uiConId[ch] = -1;
  return 0;
}

int Set_PassThru_Cmd(int ch, int type) {
  const int id = valid(ch) ? g_uiConId[ch].load() : -1;
  if (id < 0) {
    printf("%d Set_PassThru_Cmd Fail : %d, type : %d \r\n", ch, id, type);
    return -1;
  }
  standin_note("Set_PassThru_Cmd %d %d", ch, type);
  return 0;
}

int Set_PassThru_Cmd_ind(int ch, int type) {
  const int id = valid(ch) ? g_uiConId[ch].load() : -1;
  if (id < 0) {
    printf("%d Set_PassThru_Cmd Fail : %d, type : %d \r\n", ch, id, type);
    return -1;
  }
  standin_note("Set_PassThru_Cmd_ind %d %d", ch, type);
  return 0;
}

int Set_PassThru_TxGain(int ch, int level, int mode) {
  standin_note("Set_PassThru_TxGain %d %d %d", ch, level, mode);
  return valid(ch) && g_uiConId[ch] >= 0 ? 0 : -1;
}

// The redirect rows are the pass-through table's, not built yet.
void set_command_for_ud_trace(u32 address, const u8* mac) {
  standin_note("set_command_for_ud_trace %08x %02x%02x%02x%02x%02x%02x %u", address, mac[0], mac[1], mac[2], mac[3],
               mac[4], mac[5], static_cast<unsigned>(g_ud_dir.load()));
}
