// The pass-through command table and its senders: pre-built DSP commands kept in five
// static tables, patched in a few words for the channel or the moment and handed to the
// library's pass-through call, to the device or to a voice channel's connection.
//
// Leaves the DSP exchange to the library (DAPI_PassThru) and the channel ids to the
// connection code (dspconn.cpp). Threads: the main thread (link commands, start-up,
// channel set-up) and each playback thread for its own channel's SYNCEOF row; every send
// blocks its caller until the DSP answers or the library's time-out ends the request,
// except the SYNCEOF row sent without waiting, which its sender may also give up.
// Limits: channels 0-7, types 0-69; a refusal sends nothing and touches no table.
#include <array>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "dsp/channel/dspboard.h"
#include "dsp/channel/dspchan.h"
#include "dsp/hostlib/dspcmds.h"
#include "dsp/hostlib/ut_osw.h"
#include "link/linkapp.h"

namespace {

constexpr int kMod = UT_MOD_APP;
constexpr u16 kMuLawNation = 0x1FFF;

constexpr u8 C2 = 0xC2;

// One row holding one command: length byte, index 0, type, class, function code, then the
// parameters from parameter 0 (the rest of the length zero).
constexpr PassThruCmd row(int idx, u8 cls, u8 type, u16 fc, u8 len, std::initializer_list<u16> params) {
  PassThruCmd r{};
  r.flags = idx == 64 || idx == 65 ? 0x000B : 0x0003;
  r.cmd_len = len;
  r.buf_len = static_cast<u16>(idx >= 0 && idx <= 5 ? len + 2 : len);
  r.channel = cls == 6 ? 0xFFFF : 0;
  r.block[0] = len;
  r.block[2] = type;
  r.block[3] = cls;
  r.block[4] = static_cast<u8>(fc);
  r.block[5] = static_cast<u8>(fc >> 8);
  int at = 6;
  for (u16 p : params) {
    r.block[at] = static_cast<u8>(p);
    r.block[at + 1] = static_cast<u8>(p >> 8);
    at += 2;
  }
  return r;
}

constexpr PassThruCmd with_bytes(PassThruCmd r, int at, std::initializer_list<u8> bytes) {
  for (u8 b : bytes) r.block[at++] = b;
  return r;
}

// The media-encryption key-and-salt block of rows 44 and 54, in stored byte order.
#define KEY_SALT                                                                                                   \
  {0x3c, 0x5a, 0x91, 0xd0, 0x7b, 0xe2, 0x4f, 0x66, 0x88, 0xa1, 0xc3, 0xe5, 0x07, 0x9b, 0x2d, 0x4f, 0x61, 0x83, 0x5a, \
   0x7c, 0x9e, 0xbd, 0x0f, 0x12, 0x34, 0x5e, 0x6a, 0x7b, 0x8c, 0x9d}
// Row 44's further 10-byte value: nothing sends the row, so any fixed value serves.
#define ROW44_VALUE {0x6e, 0x6f, 0x6c, 0x62, 0x2d, 0x6b, 0x65, 0x79, 0x30, 0x31}

}  // namespace

// The stored rows. Rows the system never sends hold their class, type and function code
// with plain parameters.
PassThruCmd g_stPassThruCmds[PASSTHRU_ROWS] = {
    row(0, C2, 0x74, 0x0E01, 10, {0, 1}),
    row(1, C2, 0x74, 0x0E01, 10, {0, 0}),
    row(2, C2, 0x74, 0x0E00, 10, {0, 1}),
    row(3, C2, 0x74, 0x0E00, 10, {0, 0}),
    row(4, C2, 0x74, 0x00FB, 12, {0, 1}),
    row(5, C2, 0x74, 0x00FB, 12, {0, 0}),
    row(6, 2, 0, 0x8000, 24, {0, 1, 0x0880, 0, 0, 0, 0x3412, 0x7856}),
    row(7, 2, 0, 0x8000, 12, {0, 0}),
    row(8, 2, 0, 0x8001, 16, {0, 0x1430, 0x3C00, 4, 0}),
    row(9, 2, 0, 0x8001, 16, {0, 0x1430, 0x3C00, 0, 0}),
    row(10, 2, 0, 0x8001, 16, {0, 0x1410, 0x3C00, 0, 0}),
    row(11, 2, 0, 0x8092, 12, {0, 0}),
    row(12, 2, 0, 0x8092, 12, {0, 1}),
    row(13, 2, 0, 0x8000, 12, {0, 1}),
    row(14, 2, 0, 0x9400, 16, {0, 0x0501, 0x0502}),
    row(15, 2, 5, 0x9402, 12, {0, 0}),
    row(16, 6, 0, 0x0011, 10, {0, 0}),
    row(17, 2, 0, 0x8002, 12, {0, 0}),
    row(18, 6, 0, 0x9310, 10, {0, 0}),
    row(19, 6, 0, 0x9312, 10, {0, 0}),
    row(20, 6, 0, 0x9312, 10, {0, 1}),
    row(21, 6, 0, 0x0111, 10, {0, 0}),
    row(22, 5, 0, 0x0000, 8, {0}),
    row(23, 6, 0, 0x0111, 10, {0, 1}),
    row(24, 2, 0, 0x9002, 10, {0, 0}),
    row(25, 2, 0, 0x9010, 10, {0, 0}),
    row(26, 2, 0, 0x9000, 10, {0, 0}),
    row(27, 6, 1, 0x0702, 8, {0}),
    row(28, 6, 1, 0x0703, 8, {0}),
    row(29, 6, 1, 0x0706, 8, {0}),
    row(30, 6, 0, 0x0701, 16, {0, 2, 0, 0}),
    row(31, 6, 0, 0x0701, 16, {0, 1, 0, 0}),
    row(32, 6, 0, 0x0701, 16, {0, 5, 1, 0}),
    row(33, 6, 0, 0x0706, 36, {0, 0x0901, 1, 2, 0, 0xFFFF, 0, 0x1770, 0, 0x9C40, 1, 5, 1, 0}),
    row(34, 2, 0, 0x8006, 12, {0, 1}),
    row(35, 2, 0, 0x8006, 12, {0, 0}),
    row(36, 2, 0, 0x8002, 12, {0, 0x30}),
    row(37, 2, 0, 0x8002, 12, {0, 0}),
    row(38, 6, 0, 0x0424, 12, {0, 0x01FF, 1}),
    row(39, 6, 0, 0x0425, 12, {0, 1}),
    row(40, 2, 0, 0x9400, 16, {0, 0x0502, 0x0510, 0x14}),
    row(41, 2, 0, 0x9404, 12, {0, 1, 0}),
    row(42, 2, 0, 0x9403, 8, {0}),
    row(43, 2, 0, 0x9402, 8, {0}),
    with_bytes(with_bytes(row(44, 2, 0, 0x8200, 76, {0}), 18, KEY_SALT), 66, ROW44_VALUE),
    row(45, 6, 0, 0x9332, 28, {0, 1, 0x011F, 4, 0x1C, 0x14, 0x1C, 8, 0x1C, 0x18, 0x1C}),
    row(46, 6, 0, 0x9331, 10, {0, 0}),
    row(47, 6, 0, 0x9330, 10, {0, 0}),
    row(48, 6, 0, 0x0702, 16, {0, 0, 0, 0}),
    row(49, 6, 0, 0x0703, 16, {0, 9, 0, 0, 0}),
    row(50, 6, 0, 0x0701, 16, {0, 1, 0, 0}),
    row(51, 6, 0, 0x0706, 10, {0, 0}),
    row(52, 6, 1, 0x0025, 10, {0}),
    row(53, 2, 0, 0x8200, 20, {0, 0x8812, 0, 0x70, 0x70, 0x28A0}),
    with_bytes(row(54, 2, 0, 0x8201, 86, {0}), 32, KEY_SALT),
    row(55, C2, 0x74, 0x0803, 12, {0, 1}),
    row(56, C2, 0x74, 0x0803, 12, {0, 0}),
    row(57, C2, 0x74, 0x0802, 12, {0, 1}),
    row(58, C2, 0x74, 0x0802, 12, {0, 0}),
    row(59, C2, 0x74, 0x1010, 12, {0, 1}),
    row(60, C2, 0x74, 0x1011, 12, {0, 1}),
    row(61, C2, 0x74, 0x1012, 12, {0, 1}),
    row(62, C2, 0x74, 0x00FB, 12, {0, 1}),
    row(63, C2, 0x74, 0x00FB, 12, {0, 0}),
    row(64, C2, 0x74, 0x1013, 12, {0, 1}),
    row(65, C2, 0x74, 0x1013, 12, {0, 0}),
    row(66, 6, 0, 0x0425, 12, {0, 0}),
    row(67, 2, 0, 0x9405, 10, {0, 0}),
    row(68, 2, 0, 0x9407, 10, {0, 0}),
    row(69, 2, 0, 0x8002, 12, {0, 1}),
};

#define SYNC_ROWS(fc)                                                                                      \
  {row(-1, 2, 0, fc, 8, {0}), row(-1, 2, 0, fc, 8, {0}), row(-1, 2, 0, fc, 8, {0}), row(-1, 2, 0, fc, 8, {0}), \
   row(-1, 2, 0, fc, 8, {0}), row(-1, 2, 0, fc, 8, {0}), row(-1, 2, 0, fc, 8, {0}), row(-1, 2, 0, fc, 8, {0})}
PassThruCmd g_stSyncEofPassThruCmds[PASSTHRU_CH] = SYNC_ROWS(0x9403);
PassThruCmd g_stSyncDatPassThruCmds[PASSTHRU_CH] = SYNC_ROWS(0x9402);

// Row 0: UDP redirect (Ethernet, IPv4 and UDP headers as on the wire); row 1: raw
// Ethernet redirect; row 2: trace on. The source MACs are the board's, written at send.
PassThruCmd Redirect_Cmd[3] = {
    with_bytes(row(-1, C2, 0x78, 0x0004, 52, {0, 4}), 10,
               {0x00, 0x0d, 0x60, 0xb0, 0xd3, 0x56, 0, 0, 0, 0, 0, 0, 0x08, 0x00,
                0x45, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x00, 128, 17, 0x00, 0x00, 150, 150, 150, 50, 150, 150, 150, 62,
                0x80, 0xe8, 0x1f, 0x42, 0x00, 0x00, 0x00, 0x00}),
    with_bytes(row(-1, C2, 0x78, 0x0001, 24, {0, 4}), 10,
               {0x00, 0x0d, 0x60, 0x7f, 0x26, 0x81, 0, 0, 0, 0, 0, 0, 0x88, 0x9b}),
    row(-1, C2, 0x74, 0x00FB, 12, {0, 1}),
};

PassThruCmd g_stConDevGainCmd = row(-1, 2, 0, 0x8005, 12, {0, 0, 0});

u16 g_wPacket_Mode_Fifo4[PASSTHRU_CH];
u16 g_wPacket_Mode_Fifo5[PASSTHRU_CH];

namespace {

constexpr std::array<i16, GAIN_LEVELS> gains() {
  std::array<i16, GAIN_LEVELS> g{};
  for (int l = 0; l < GAIN_LEVELS; ++l) g[l] = static_cast<i16>(l <= 20 ? -140 : l <= 40 ? -130 + 10 * (l - 21) : 60);
  return g;
}
constexpr std::array<i16, GAIN_LEVELS> kGains = gains();
static_assert(kGains[34] == 0 && kGains[21] == -130 && kGains[40] == 60);

}  // namespace

const i16 g_GainLevel[GAIN_LEVELS] = {
    kGains[0],  kGains[1],  kGains[2],  kGains[3],  kGains[4],  kGains[5],  kGains[6],  kGains[7],  kGains[8],
    kGains[9],  kGains[10], kGains[11], kGains[12], kGains[13], kGains[14], kGains[15], kGains[16], kGains[17],
    kGains[18], kGains[19], kGains[20], kGains[21], kGains[22], kGains[23], kGains[24], kGains[25], kGains[26],
    kGains[27], kGains[28], kGains[29], kGains[30], kGains[31], kGains[32], kGains[33], kGains[34], kGains[35],
    kGains[36], kGains[37], kGains[38], kGains[39], kGains[40], kGains[41], kGains[42], kGains[43], kGains[44],
    kGains[45], kGains[46]};
const i16 g_GainTxLevel[GAIN_LEVELS] = {
    kGains[0],  kGains[1],  kGains[2],  kGains[3],  kGains[4],  kGains[5],  kGains[6],  kGains[7],  kGains[8],
    kGains[9],  kGains[10], kGains[11], kGains[12], kGains[13], kGains[14], kGains[15], kGains[16], kGains[17],
    kGains[18], kGains[19], kGains[20], kGains[21], kGains[22], kGains[23], kGains[24], kGains[25], kGains[26],
    kGains[27], kGains[28], kGains[29], kGains[30], kGains[31], kGains[32], kGains[33], kGains[34], kGains[35],
    kGains[36], kGains[37], kGains[38], kGains[39], kGains[40], kGains[41], kGains[42], kGains[43], kGains[44],
    kGains[45], kGains[46]};
i16 g_CurrentRxGain[PASSTHRU_CH] = {-50, -50, -50, -50, -50, -50, -50, -50};
i16 g_CurrentTxGain[PASSTHRU_CH];
u8 g_oCurrentGain[PASSTHRU_CH] = {34, 34, 34, 34, 34, 34, 34, 34};

// ---- the library's calls, or a test's ---------------------------------------------------------

namespace {

constexpr DspGlueCalls kLibrary{DAPI_CreateConnection, DAPI_DestroyConnection, DAPI_DisableConnection,
                                DAPI_RegisterEventCallback, DAPI_PassThru};
std::atomic<const DspGlueCalls*> g_pstCalls{&kLibrary};

}  // namespace

void dsp_set_glue_calls(const DspGlueCalls* calls) { g_pstCalls.store(calls != nullptr ? calls : &kLibrary); }

const DspGlueCalls& dsp_glue_calls(void) { return *g_pstCalls.load(); }

// ---- senders ------------------------------------------------------------------------------------

namespace {

bool ok(int32_t r) { return r == 0 || r == DAPI_PENDING; }
bool good_ch(int ch) { return ch >= 0 && ch < PASSTHRU_CH; }
bool good_type(int type) { return type >= 0 && type < PASSTHRU_ROWS; }

void put16(PassThruCmd& r, int param, u16 v) {
  r.block[6 + 2 * param] = static_cast<u8>(v);
  r.block[7 + 2 * param] = static_cast<u8>(v >> 8);
}

// Sends a row and waits. `tail` counts the zero bytes the request engine keeps behind a
// voice block, which it takes off again: a long voice row reaches the DSP whole.
// `block` null: waits for the answer.
int32_t send_row(u32 id, u8 level, const PassThruCmd& r, bool tail = false, const DapiReqBlock* block = nullptr) {
  DtlMessage m{};
  m.usFlags = r.flags;
  m.usBlockLen = r.buf_len;
  m.usChannel = r.channel;
  m.ulLength = r.cmd_len + (tail ? DCORE_CMD_TAIL : 0);
  m.fifo = const_cast<u8*>(r.block);  // the library copies the message; the row is not written
  u32 resp_len = 0;
  return dsp_glue_calls().passthru(id, level, &m, block, nullptr, &resp_len);
}

// The connection of a channel for the senders that refuse a missing one; -1 when none.
i32 conn_of(int ch) { return good_ch(ch) ? g_uiConId[ch].load() : -1; }

int32_t send_conn(int ch, int type, const PassThruCmd& r, const char* name) {
  const int32_t rc = send_row(static_cast<u32>(g_uiConId[ch].load()), DCORE_LEVEL_CONN, r);
  if (!ok(rc)) {
    UT_LOG(kMod, 7, "%s : FAIL = %d !!!!!!\n", name, static_cast<int>(rc));
    printf("Type : %02d : %s : FAIL = %d!!!!!!\n", type, name, static_cast<int>(rc));
  }
  return rc;
}

}  // namespace

int Set_PassThru_Cmd_Device(int type) {
  if (!good_type(type)) {
    UT_LOG(kMod, 7, "Set_PassThru_Cmd_Device Failed: type:%d **************\n", type);
    return -1;
  }
  const int32_t rc = send_row(g_uiDevID, DCORE_LEVEL_DEVICE, g_stPassThruCmds[type]);
  if (ok(rc)) UT_LOG(kMod, 1, "Set_PassThru_Cmd_Device SUCCESS: type:%d **************\n", type);
  else UT_LOG(kMod, 7, "Set_PassThru_Cmd_Device Failed: type:%d **************\n", type);
  return rc;
}

int Set_PassThru_TSMode(int type) {
  if (!good_type(type)) {
    UT_LOG(kMod, 7, "Set_PassThru_TSMode Failed\n");
    return -1;
  }
  int32_t rc = 0;
  for (u16 slot = 0; slot < 32; ++slot) {
    put16(g_stPassThruCmds[type], 1, slot);
    rc = send_row(g_uiDevID, DCORE_LEVEL_DEVICE, g_stPassThruCmds[type]);
    if (ok(rc)) UT_LOG(kMod, 1, "Set_PassThru_TSMode SUCCESS\n");
    else UT_LOG(kMod, 7, "Set_PassThru_TSMode Failed\n");
  }
  return rc;
}

int Set_PassThru_Redirect(int direction) {
  if (direction < 0 || direction > 2) return -1;
  PassThruCmd& r = Redirect_Cmd[direction];
  memcpy(r.block + 16, g_macaddr, 6);
  return send_row(g_uiDevID, DCORE_LEVEL_DEVICE, r);
}

int Set_PassThru_Cmd(int ch, int type) {
  const i32 id = conn_of(ch);
  if (id < 0 || !good_type(type)) {
    printf("%d Set_PassThru_Cmd Fail : %d, type : %d \r\n", ch, id, type);
    return -1;
  }
  PassThruCmd& r = g_stPassThruCmds[type];
  const bool mu = g_nation == kMuLawNation;
  switch (type) {
    case 6:
      // Written both ways, so a period on the mu-law nation leaves nothing behind.
      put16(r, 2, mu ? 0x0080 : 0x0880);
      break;
    case 8:
      // The mu-law coder option is prepared, not sent.
      if (mu) {
        put16(r, 1, 0x1431);
        put16(r, 2, 4);
      }
      return 0;
    case 14:
    case 40:
      put16(r, 1, g_wPacket_Mode_Fifo4[ch]);
      put16(r, 2, g_wPacket_Mode_Fifo5[ch]);
      break;
    default:
      break;
  }
  return send_conn(ch, type, r, "Set_PassThru_Cmd");
}

int Set_PassThru_Cmd_ind(int ch, int type) {
  const i32 id = conn_of(ch);
  if (id < 0 || !good_type(type)) {
    printf("%d Set_PassThru_Cmd Fail : %d, type : %d \r\n", ch, id, type);
    return -1;
  }
  return send_conn(ch, type, g_stPassThruCmds[type], "Set_PassThru_Cmd");
}

int Set_PassThru_Cmd_ConID(int connId, int type) {
  if (connId < 0 || !good_type(type)) return -1;
  return send_row(static_cast<u32>(connId), DCORE_LEVEL_CONN, g_stPassThruCmds[type]);
}

namespace {

int synceof(int ch, int type, const DapiReqBlock* block) {
  const i32 id = conn_of(ch);
  const DspPlayHooks* h = dsp_play_hooks();
  if (id < 0 || h == nullptr || h->vsf_play_fd(ch) < 0) {
    printf("%02d Set_PassThru_CmdSynEof Fail : %d, type : %d \r\n", ch, id, type);
    return -1;
  }
  const int32_t rc = send_row(static_cast<u32>(id), DCORE_LEVEL_CONN, g_stSyncEofPassThruCmds[ch], true, block);
  if (!ok(rc)) UT_LOG(kMod, 7, "%02d Set_PassThru_CmdSynEof : FAIL = %d !!!!!!\n", ch, static_cast<int>(rc));
  return rc;
}

}  // namespace

int Set_PassThru_CmdSynEof(int ch, int type) { return synceof(ch, type, nullptr); }

namespace {

std::atomic<DcoreCompletion> g_synEofDone{nullptr};  // the caller's; one for every channel
// Set while this thread gives a row up: its completion is no failure to report.
thread_local bool t_givingUp = false;

// The answer of a row sent without waiting: reported as the waiting send reports it.
void synceof_answered(uint32_t id, uint8_t level, int32_t status, void* data, uint32_t length, uint32_t req_id) {
  if (!ok(status) && !t_givingUp) {
    int ch = 0;
    while (ch < PASSTHRU_CH && g_uiConId[ch].load() != static_cast<i32>(id)) ++ch;
    UT_LOG(kMod, 7, "%02d Set_PassThru_CmdSynEof : FAIL = %d !!!!!!\n", ch, static_cast<int>(status));
  }
  if (const DcoreCompletion done = g_synEofDone.load()) done(id, level, status, data, length, req_id);
}

}  // namespace

int Set_PassThru_CmdSynEofAsync(int ch, int type, uint32_t req_id, DcoreCompletion done) {
  g_synEofDone = done;
  const DapiReqBlock block{req_id, synceof_answered};
  return synceof(ch, type, &block);
}

int Set_PassThru_CmdSynEofGiveUp(int ch, uint32_t req_id) {
  const i32 id = conn_of(ch);
  if (id < 0) return -1;
  t_givingUp = true;
  const int32_t rc = DAPI_GiveUpRequest(static_cast<u32>(id), req_id);
  t_givingUp = false;
  return rc;
}

int Set_PassThru_CmdSynDat(int ch, int type) {
  const i32 id = conn_of(ch);
  if (id < 0) {
    printf("%d Set_PassThru_Cmd Fail : %d, type : %d \r\n", ch, id, type);
    return -1;
  }
  return send_row(static_cast<u32>(id), DCORE_LEVEL_CONN, g_stSyncDatPassThruCmds[ch], true);
}

int Set_PassThru_TxGain(int ch, int level, int mode) {
  const i32 id = conn_of(ch);
  if (id < 0 || level < 0 || level >= GAIN_LEVELS) {
    UT_LOG(kMod, 7, "Set_PassThru_TxGain Failed\r\n");
    return -1;
  }
  if (level != 0 && mode != 0) g_CurrentTxGain[ch] = g_GainTxLevel[level];
  put16(g_stConDevGainCmd, 1, g_usRxGain.load());
  put16(g_stConDevGainCmd, 2, mode == 23 ? g_usTxGain.load() : static_cast<u16>(-140));
  const int32_t rc = send_row(static_cast<u32>(id), DCORE_LEVEL_CONN, g_stConDevGainCmd);
  if (ok(rc)) UT_LOG(kMod, 1, "Set_PassThru_TxGain SUCCESS\r\n");
  else UT_LOG(kMod, 7, "Set_PassThru_TxGain Failed\r\n");
  return rc;
}

int Set_PassThru_Gain(int ch, int level) {
  if (level == 0) return 0;
  const i32 id = conn_of(ch);
  if (id < 0 || level < 0 || level >= GAIN_LEVELS) return -1;
  const i16 rx = g_GainLevel[level];
  if (g_oCurrentGain[ch] >= GAIN_LEVELS || g_GainLevel[g_oCurrentGain[ch]] != rx) g_oCurrentGain[ch] = static_cast<u8>(level);
  g_CurrentRxGain[ch] = rx;
  put16(g_stConDevGainCmd, 1, static_cast<u16>(rx));
  put16(g_stConDevGainCmd, 2, static_cast<u16>(g_CurrentTxGain[ch]));
  UT_LOG(kMod, 1, "passthrough - rx_gain ch[%d], gain[%d]\r\n", ch, rx);
  return send_row(static_cast<u32>(id), DCORE_LEVEL_CONN, g_stConDevGainCmd);
}
