// The voice path of the channels as the link commands drive it (vsf_voicepath.h).
#include "voicemail/vsf_voicepath.h"

#include <unistd.h>

#include "dsp/channel/dspchan.h"
#include "host/host_sys.h"
#include "link/linkapp.h"
#include "platform/board.h"
#include "platform/mtlog.h"
#include "platform/timebase.h"
#include "voicemail/vsf.h"

// ---- 0x04 LED flash ----------------------------------------------------------------------

void process_led_flash(u8 value) {
  for (const vsf_chan_info& c : vsf_chan) {
    if (c.state != VSF_CH_IDLE) {
      req_led_flash = 0;  // a busy board shows its play and record LEDs instead
      return;
    }
  }
  if (value) {
    led_once_flag = 1;
    req_led_flash = 1;
  } else {
    req_led_flash = 0;
  }
}

// ---- 0x42 and 0x43 voice connect and disconnect ------------------------------------------

void ko_connect_voice(int ch) {
  if (ch < 0 || ch >= VSF_CH_COUNT) return;
  static u32 calls;
  ++calls;
  vsf_chan_info& c = vsf_chan[ch];
  const bool dru = g_oSystem == 9;
  if (dru) {
    if (tr1_Flag)
      mt_printf("[%s:%d] entered ... g_uiConId[%d]=%d\r\n", __func__, calls, ch, g_uiConId[ch].load());
    if (g_uiConId[ch] >= 0) {
      if (c.state != VSF_CH_IDLE) return;  // playing or recording: its path stays
      mt_printf("[%s:%d] Dapi_Create_Ch(%d) aleady created, now destroy ch\r\n", __func__, calls, ch);
      ko_disconnect_voice(ch);
    }
    if (g_uiConId[ch] < 0) {
      Dapi_Create_Channel(ch);
      if (tr_bt_Flag)
        mt_printf("[%s:%d] Dapi ch created(%d), ConId(%d)\r\n", __func__, calls, ch, g_uiConId[ch].load());
    }
  } else {
    if (g_uiConId[ch] >= 0) {
      mt_printf("Process_VEXIL_Msg : Dapi_Create_Channel(%d) aleady ??? \r\n", ch);
      return;
    }
    Dapi_Create_Channel(ch);
    if (tr_bt_Flag) mt_printf("sm Process_VEXIL_Msg : Dapi_Create_Ch(%d), ConId(%d)\r\n", ch, g_uiConId[ch].load());
  }
  c.frame_len = 160;
  c.pack = 20;
  Set_PassThru_TxGain(ch, 23, 23);
  if (g_nation == 0x1FFF) Set_PassThru_Cmd(ch, 8);
  Set_PassThru_Cmd(ch, 6);
  if (dru && tr1_Flag) mt_printf("[%s:%d] exit ... g_uiConId[%d]=%d\r\n", __func__, calls, ch, g_uiConId[ch].load());
}

void ko_disconnect_voice(int ch) {
  if (ch < 0 || ch >= VSF_CH_COUNT) return;
  static u32 calls;
  ++calls;
  vsf_chan_info& c = vsf_chan[ch];
  if (tr1_Flag) mt_printf("[%s:%d] entered ... g_uiConId[%d]=%d\r\n", __func__, calls, ch, g_uiConId[ch].load());
  // The flag goes first: the playback and record sides stop before the file closes.
  // A play pending its start has its file open too.
  if (c.tx_flag || c.tx_thread || c.play_start_pend || c.state == VSF_CH_PLAY) {
    if (c.tx_flag) mt_printf("\r\n tx_flag == TRUE \r\n");
    vsf_stop_play(ch);
  }
  if (c.rx_flag) {
    mt_printf("\r\n rx_flag == TRUE \r\n");
    vsf_rec_end(ch, false);  // the modes, the last block, the file: once, by whichever stop owns it
    turnoff_record_led();
  }
  init_channel_flags(ch);
  if (g_uiConId[ch] >= 0) {
    Dapi_Destroy_Channel(ch);
    mt_printf("[%s:%d] Dapi ch destroyed(%d)\r\n", __func__, calls, ch);
  }
  g_uiConId[ch] = -1;
  if (tr1_Flag) mt_printf("[%s:%d] exit ... g_uiConId[%d]=%d\r\n", __func__, calls, ch, g_uiConId[ch].load());
}

// ---- the DSP channel check before a restart -----------------------------------------------

int check_dsp_channels(int ch) {
  if (ch < 0 || ch >= VSF_CH_COUNT || g_uiConId[ch] < 0) return 0;
  if (tr_bt_Flag) mt_printf("check dsp channels for tx and destroy channel[%d]!!\r\n", ch);
  vsf_chan_info& c = vsf_chan[ch];
  // The playback thread is stopped and joined before its file closes (it gives up its
  // frame in flight at once, so the modes do not wait behind it).
  const bool playing = c.tx_flag.exchange(0);
  mm_fcdTX_reset(ch);
  c.tx_thread = 0;
  if (playing) {
    set_channel_mode_vop(ch);
    set_channel_to_idle_mode(ch);
  }
  // A record is ended under its lock, so the receive side never writes to a closed file.
  vsf_rec_end(ch, false);
  if (c.fd >= 0) {
    host_close(c.fd);
    c.fd = -1;
  }
  Dapi_Destroy_Channel(ch);
  init_channel_flags(ch);
  msleep(200);
  return 1;
}
