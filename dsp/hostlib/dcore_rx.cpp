// The DSP host library's receive side (see dcore.h): the transport's read callback sorts
// each message into a memory-full alarm, a response or an indication; responses are
// matched to the front request of their channel by the sequence index; indications become
// the board's hook calls or numbered events; voice frames are assembled for recordings.
//
// Runs in the DSP receive thread, and for time-outs and terminators in the timer thread.
// The hooks run in the receive thread and must not block it for long. Every read of a
// received message stays inside its length: a response without its status is a mismatch,
// an event word the message does not hold reads 0.
// Limits: a generic event carries at most 128 parameter words; a voice indication reaches
// the record hook only when its voice length fits the command.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "dsp/hostlib/dcore.h"
#include "dsp/hostlib/dcore_req.h"
#include "dsp/hostlib/dcore_msg.h"
#include "dsp/hostlib/dmgr.h"
#include "dsp/hostlib/dspcmds.h"

using namespace dcore_msg;

void dcore_respond(DcoreChannel* ch, DtlMessage* msg, int armed);

namespace {

constexpr int kMod = UT_MOD_CORE;
constexpr uint32_t kVoiceLenOffset = 18;  // u16 voice length of a voice indication
constexpr uint32_t kVoiceOffset = 20;     // the voice itself
constexpr uint16_t kDeviceItself = 0xFFFE;

uint8_t next_index(uint8_t i) { return i >= 255 ? 1 : static_cast<uint8_t>(i + 1); }

class SemLock {
 public:
  explicit SemLock(UtSem* s) : s_(s) { UT_SemWait(s_, UT_WAIT_FOREVER); }
  ~SemLock() { UT_SemPost(s_); }
  SemLock(const SemLock&) = delete;
  SemLock& operator=(const SemLock&) = delete;

 private:
  UtSem* s_;
};

void count(uint32_t DapiStat::*field) {
  UtSem* s = dapi_stat.pstSem;
  if (s != nullptr) UT_SemWait(s, UT_WAIT_FOREVER);
  ++(dapi_stat.*field);
  if (s != nullptr) UT_SemPost(s);
}

const DcoreBoardHooks* hooks() { return DCORE_BoardHooks(); }

// Held by the read callback for each message; a device being closed takes it to know
// that no message is in flight before its channels go.
std::mutex g_mtxRxGate;

// The answer to a voice-data command reaches the voice-mail engine, ok or not. Outside
// the sequence lock: the engine's hook may pause the thread after a failure.
void voice_ack(const DcoreChannel* ch, const DtlMessage* msg) {
  const bool has_status = cmd_bytes(msg) >= DCORE_STATUS_OFFSET + 2;
  const uint16_t status = has_status ? w16(msg->fifo + DCORE_STATUS_OFFSET) : 0;
  if (has_status && status != 0) DCORE_BoardPrint("response [%04x] \r\n ", status);
  const DcoreBoardHooks* h = hooks();
  // A response that ends before its status did not succeed.
  if (h != nullptr && h->handle_ack != nullptr) h->handle_ack(ch->ulConnId, has_status && status == 0 ? 1 : 0);
}

// Recorded voice goes to the record hook when its length fits the command.
void voice_rx(const DcoreChannel* ch, DtlMessage* msg) {
  const uint32_t bytes = cmd_bytes(msg);
  const uint32_t n = bytes >= kVoiceOffset ? w16(msg->fifo + kVoiceLenOffset) : 0;
  if (bytes < kVoiceOffset || n > bytes - kVoiceOffset) {
    ulDcoreVoiceDropped_g.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  const DcoreBoardHooks* h = hooks();
  if (h != nullptr && h->rx_handle != nullptr) h->rx_handle(static_cast<int32_t>(ch->ulConnId), msg);
}

DcoreEventCb event_callback(DcoreChannel* ch) {
  DcoreEventCb cb;
  {
    SemLock lock(ch->pstReqSem);
    cb = ch->pfnEventCb;
  }
  DspDevice* dev = ch->pstDevice;
  if (cb == nullptr && dev != nullptr) {
    SemLock lock(dev->stSupervisor.pstReqSem);
    cb = dev->pfnEventCb;
  }
  return cb != nullptr ? cb : pfnEventCallback_g.load();
}

}  // namespace

// ---- read callback ----------------------------------------------------------------------------

void DCORE_QuiesceDevice(DspDevice* device) {
  if (device == nullptr) return;
  std::lock_guard<std::mutex> gate(g_mtxRxGate);
  device->ucState = DAPI_DEV_DOWN;
}

void DCORE_DTLReadCallback(uint32_t devId, DtlMessage* message) {
  std::lock_guard<std::mutex> gate(g_mtxRxGate);
  UT_LOG(kMod, 1, "Enetred DCORE_DTLReadCallback DevId = %u pstMsg = %p\r\n", devId, static_cast<void*>(message));
  if (message == nullptr || message->fifo == nullptr) {
    UT_ErrorLog(kMod, "Exit DCORE_DTLReadCallback pstMsg is NULL\r\n");
    return;
  }
  DCORE_DumpDTLMsg(message, DCORE_DIR_RX);
  if (!(message->usFlags & DTL_FLAG_VALID)) {
    UT_ErrorLog(kMod, "Invalid Message from DTL -> msg_id = 0x%X\r\n", message->usFlags);
    count(&DapiStat::ulErrors);
    return;
  }
  if (has(message, 0, 4) && w16(message->fifo + 2) == DCORE_MEMFULL_WORD) {
    DCORE_BoardPrint("\r\n Error *(((U16*)pstMsg->fifo)+1) == 0xC175 \r\n");
    const DcoreBoardHooks* h = hooks();
    if (h != nullptr && h->mem_full != nullptr) h->mem_full();
    return;
  }
  if (!has(message, 0, DCORE_CMD_HDR)) {
    UT_ErrorLog(kMod, "Invalid Message from DTL -> length = %u\r\n", message->ulLength);
    count(&DapiStat::ulErrors);
    return;
  }
  count(&DapiStat::ulRcvd);
  // A device being closed has its channels taken down: nothing may reach them.
  if (const DspDevice* dev = DMGR_GetDevice(devId); dev != nullptr && dev->ucState == DAPI_DEV_DOWN) {
    UT_LOG(kMod, 2, "DCORE_DTLReadCallback: Dev %u is down, message dropped\r\n", devId);
    return;
  }
  const uint8_t cls = cls_of(message);
  const uint8_t type = type_of(message);
  if (cls == DCORE_CLASS_BOOT || cls == DCORE_CLASS_READY)
    DCORE_ProcessResponse(devId, message, 0);
  else if (type == DCORE_TYPE_INDICATION || type == DCORE_TYPE_ALARM)
    DCORE_ProcessEvent(devId, message);
  else
    DCORE_ProcessResponse(devId, message, 0);
  UT_LOG(kMod, 1, "Exit DCORE_DTLReadCallback\r\n");
}

// ---- responses ----------------------------------------------------------------------------------

void DCORE_ProcessResponse(uint32_t devId, DtlMessage* message, uint8_t flag) {
  (void)flag;
  if (message == nullptr) return;
  UT_LOG(kMod, 1, "Entered DCORE_ProcessResposne on Device %u\r\n", devId);
  DcoreChannel* ch = DMGR_GetChannel(devId, message->usChannel);
  if (ch == nullptr) {
    // A booting device answers on DSP channel 0.
    DspDevice* dev = DMGR_GetDevice(devId);
    const bool booting = dev != nullptr && (dev->ucState <= DAPI_DEV_BOOTING || dev->ucState == DAPI_DEV_BOOT_MAC);
    if (message->usChannel != 0 || !booting) {
      UT_ErrorLog(kMod, "Exit DCORE_ProcessResposne->Chnl not found Dev=%u,Ch=%u\r\n", devId, message->usChannel);
      return;
    }
    ch = &dev->stSupervisor;
  }
  dcore_respond(ch, message, -1);
}

void dcore_respond(DcoreChannel* ch, DtlMessage* msg, int armed) {
  const bool timeout = DCORE_IsTimeoutMessage(msg);
  const bool real = !timeout && !DCORE_IsRecPlayTerminatorMsg(msg);
  bool indication = false;
  if (real) {
    if (!has(msg, 0, DCORE_CMD_HDR)) return;
    const uint8_t type = type_of(msg);
    const uint16_t fc = fcode_of(msg);
    indication = type == DCORE_TYPE_INDICATION || type == DCORE_TYPE_HOST_IND;
    if (type == DCORE_TYPE_RESPONSE && (fc == DCORE_FC_SYNCDAT || fc == DCORE_FC_SYNCEOF)) voice_ack(ch, msg);
  }
  {
    SemLock lock(ch->pstSeqSem);
    if (timeout) {
      // An arming that an answer already resolved: the index has moved on since.
      if (armed >= 0 && ch->ucSeqIndex != armed) {
        UT_LOG(kMod, 2, "DCORE_RespTimeoutHdlr: stale time-out %d for Chnl %d\r\n", armed, ch->usDspChnl);
        return;
      }
      UT_ErrorLog(kMod, "TIMEOUT: Request on Conn %d Chnl %d\r\n", static_cast<int>(ch->ulConnId), ch->usDspChnl);
      if (ch->ucSeqIndex == 0) ch->ucSeqIndex = 1;
      UT_StopTimer(ch->pstRespTimer);
      ch->ucArmedIndex = 0;
    } else if (real && !indication) {
      const uint8_t index = index_of(msg);
      if (index != 0 && index != ch->ucSeqIndex) {
        UT_LOG(kMod, 2, "Exit DCORE_ProcessResposne Retransmitted response %d %d for Chnl %d\r\n", ch->ucSeqIndex,
               index, ch->usDspChnl);
        return;
      }
      UT_StopTimer(ch->pstRespTimer);
      ch->ucArmedIndex = 0;
    }
    if (!indication) ch->ucSeqIndex = next_index(ch->ucSeqIndex);
  }
  DcoreRequest* front;
  {
    SemLock lock(ch->pstReqSem);
    front = reinterpret_cast<DcoreRequest*>(UT_GetFrontNode(ch->pstReqList));
    // A request whose first step has not begun cannot take an answer yet.
    if (front != nullptr && (!front->ucInProgress || front->usState == 0)) front = nullptr;
  }
  if (front == nullptr) {
    UT_LOG(kMod, 2, "DCORE_ProcessResposne: Request not found for Chnl %d\r\n", ch->usDspChnl);
    return;
  }
  {
    SemLock lock(ch->pstHandlerSem);
    bool still;
    {
      SemLock list(ch->pstReqSem);
      still = UT_GetFrontNode(ch->pstReqList) == &front->stNode;
    }
    if (still) front->pfnHandler(ch, msg);
  }
  UT_LOG(kMod, 1, "Exit DCORE_ProcessResposne -> Processing Done\r\n");
}

// ---- indications -----------------------------------------------------------------------------

namespace {

// The fax tones that start the automatic switch to T.38: the indication, the tone in its
// first parameter, the bit of the connection's fax-tone mask that enables it, and the
// bits the switch-over request carries.
enum : uint16_t {
  DCORE_TONE_LOCAL_CNG = 0x20,
  DCORE_TONE_LOCAL_V21 = 0x22,
  DCORE_TONE_LOCAL_ANS = 0x10,
  DCORE_TONE_REM_CNG = 0x2403,
  DCORE_TONE_REM_ANS = 0x2003,
  DCORE_TONE_REM_UDPTL = 5,
};
enum : uint16_t {
  DCORE_FAX_LOCAL_CNG = 0x01,
  DCORE_FAX_REM_CNG = 0x02,
  DCORE_FAX_LOCAL_ANS = 0x04,
  DCORE_FAX_REM_ANS = 0x08,
  DCORE_FAX_LOCAL_V21 = 0x10,
  DCORE_FAX_REM_UDPTL = 0x20,
};
struct FaxTone {
  uint16_t fc;
  uint16_t tone;
  uint16_t mask;
  uint8_t bits;
  const char* trace;
};
// In the order they are looked at. A remote detection looks only at the first of its rows
// whose mask bit is set; the remote UDPTL tone starts the switch as the remote answer does.
constexpr FaxTone kFaxTones[] = {
    {DCORE_FC_TONE_IND, DCORE_TONE_LOCAL_CNG, DCORE_FAX_LOCAL_CNG, DCORE_FAX_LOCAL_CNG,
     " DCORE_ProcessEvent: Got eLOCAL_CNG Flags event\r\n"},
    {DCORE_FC_TONE_IND, DCORE_TONE_LOCAL_V21, DCORE_FAX_LOCAL_V21, DCORE_FAX_LOCAL_V21,
     " DCORE_ProcessEvent: Got eLOCAL_V21 Flags event\r\n"},
    {DCORE_FC_TONE_IND, DCORE_TONE_LOCAL_ANS, DCORE_FAX_LOCAL_ANS, DCORE_FAX_LOCAL_ANS,
     " DCORE_ProcessEvent: Got eLOCAL_ANS EVENT\r\n"},
    {DCORE_FC_REMDET, DCORE_TONE_REM_CNG, DCORE_FAX_REM_CNG, DCORE_FAX_REM_CNG,
     " DCORE_ProcessEvent: GOT eREM_CNG event\r\n"},
    {DCORE_FC_REMDET, DCORE_TONE_REM_ANS, DCORE_FAX_REM_ANS, DCORE_FAX_REM_ANS,
     " DCORE_ProcessEvent: GOT eREM_ANS event\r\n"},
    {DCORE_FC_REMDET, DCORE_TONE_REM_UDPTL, DCORE_FAX_REM_UDPTL, DCORE_FAX_REM_ANS,
     " DCORE_ProcessEvent:GOT eREM_UDPTL event\r\n"},
};

// The automatic switch to T.38: fax tones on a voice connection whose parameters allow it
// start the switch instead of an event. True when they did.
bool fax_switch(DcoreChannel* ch, const DtlMessage* message, uint16_t fc) {
  if (fc != DCORE_FC_TONE_IND && fc != DCORE_FC_REMDET) return false;
  uint8_t on;
  uint16_t mask;
  {
    SemLock lock(ch->pstReqSem);
    if (ch->usConnType != 2 || ch->pvConnParams == nullptr) return false;
    const auto* v = static_cast<const DapiVoipParams*>(ch->pvConnParams);
    on = v->ucFaxAutoSwitch;
    mask = v->usFaxToneMask;
  }
  if (on == 0) return false;
  const uint16_t tone = word_or0(message, 8);
  for (const FaxTone& t : kFaxTones) {
    if (t.fc != fc || (mask & t.mask) == 0) continue;
    if (tone == t.tone) {
      UT_LOG(kMod, 1, "%s", t.trace);
      DCORE_SendProcessFaxEvent(ch, t.bits);
      return true;
    }
    if (fc == DCORE_FC_REMDET) return false;
  }
  return false;
}

}  // namespace

void DCORE_ProcessEvent(uint32_t devId, DtlMessage* message) {
  UT_LOG(kMod, 1, "DCORE_ProcessEvent Entry Dev = %u\r\n", devId);
  if (!has(message, 0, DCORE_CMD_HDR)) return;
  const uint16_t fc = fcode_of(message);
  auto w = [message](int n) { return word_or0(message, static_cast<uint32_t>(2 * n)); };
  DcoreChannel* ch;
  if (fc == DCORE_FC_IND_GENERAL) ch = DMGR_GetChannel(devId, w(6) == kDeviceItself ? DCORE_SUPERVISOR : w(6));
  else ch = DMGR_GetChannel(devId, message->usChannel);
  if (ch == nullptr) return;
  const bool supervisor = ch->usDspChnl == DCORE_SUPERVISOR;
  if (fax_switch(ch, message, fc)) return;
  if (fc == DCORE_FC_SYNCDAT || fc == DCORE_FC_SYNCEOF) {
    voice_rx(ch, message);  // never an event
    return;
  }
  void* data = calloc(1, DCORE_EVENT_BYTES);
  if (data == nullptr) {
    UT_ErrorLog(kMod, "DCORE_ProcessEvent: Allocation of pvData Failed\r\n");
    return;
  }
  const uint32_t conn = ch->ulConnId;
  const uint32_t id = supervisor ? devId : conn;
  uint32_t code = DCORE_EVT_GENERIC;
  auto conn16 = [&](uint32_t c) {
    code = c;
    *static_cast<DcoreEvtConn*>(data) = {conn, w(4)};
  };
  auto conn32 = [&](uint32_t c, uint32_t first, uint32_t value) {
    code = c;
    *static_cast<DcoreEvtConn32*>(data) = {first, value};
  };
  switch (fc) {
    case DCORE_FC_DEVICE_IND: conn32(DCORE_EVT_DEVICE, devId, w(4) | static_cast<uint32_t>(w(5)) << 16); break;
    case DCORE_FC_TONE_IND:
      code = DCORE_EVT_TONE;
      *static_cast<DcoreEvtTone*>(data) = {conn, w(4), w(7), w(5) | static_cast<uint32_t>(w(6)) << 16};
      break;
    case DCORE_FC_IND_8010: conn16(DCORE_EVT_8010); break;
    case DCORE_FC_IND_800F: conn32(DCORE_EVT_800F, conn, w(4)); break;
    case DCORE_FC_IND_800E: conn32(DCORE_EVT_800E, conn, w(4) | static_cast<uint32_t>(w(5)) << 16); break;
    case DCORE_FC_IND_8027: conn32(DCORE_EVT_8027, conn, w(4) | static_cast<uint32_t>(w(5)) << 16); break;
    case DCORE_FC_IND_801F:
      code = DCORE_EVT_801F;
      *static_cast<DcoreEvtConn*>(data) = {conn, 0};  // the connection alone
      break;
    case DCORE_FC_IND_8020:
      code = DCORE_EVT_8020;
      *static_cast<DcoreEvt8020*>(data) = {conn, static_cast<uint32_t>(w(4)) << 16 | w(5), w(6),
                                           static_cast<uint32_t>(w(8)) << 16 | w(9), w(7)};
      break;
    case DCORE_FC_CND_DONE:
      // The caller-id machine waits for this indication as the answer of its last step.
      {
        SemLock lock(ch->pstSeqSem);
        if (has(message, 1, 1)) message->fifo[1] = ch->ucSeqIndex;
      }
      DCORE_ProcessResponse(devId, message, 0);
      conn16(DCORE_EVT_CID_DONE);
      break;
    case DCORE_FC_IND_8017: {
      const uint16_t v = w(4);
      if (v == 0x40 || v == 0x44 || v == 0x45) conn16(DCORE_EVT_8017_A);
      else if (v == 0x46 || v == 0x47 || v == 0x48) conn16(DCORE_EVT_8017_B);
      break;
    }
    case DCORE_FC_CNDRXMSG:
      UT_LOG(kMod, 1, "Caller Id Detection Event (CNDRXMSG)\r\n");
      code = DCORE_EVT_CID_RX;
      *static_cast<DcoreEvtCidRx*>(data) = {conn, w(4), static_cast<uint8_t>(w(5) >> 8),
                                            has(message, 10, 1) ? message->fifo + 10 : nullptr};
      break;
    case DCORE_FC_REMDET:
      UT_LOG(kMod, 1, "Remote Detection Event (REMDET)\r\n");
      code = DCORE_EVT_REMDET;
      *static_cast<DcoreEvtRemDet*>(data) = {conn, static_cast<uint8_t>(w(4) >> 8), static_cast<uint8_t>(w(4)),
                                             w(5)};
      break;
    case DCORE_FC_IND_GENERAL:
      code = DCORE_EVT_FC0;
      *static_cast<DcoreEvtFc0*>(data) = {static_cast<uint8_t>(w(6) == kDeviceItself ? 1 : 0),
                                          w(6) == kDeviceItself ? devId : w(6), w(4),
                                          static_cast<uint8_t>(w(5)), w(7),
                                          w(12) | static_cast<uint32_t>(w(13)) << 16};
      break;
    case DCORE_FC_LINK_STATUS: {
      const DcoreBoardHooks* h = hooks();
      if (h != nullptr && h->check_link_status != nullptr) h->check_link_status(w(4) != 0 ? 1 : 0);
      break;  // then reported as a generic event
    }
    default:
      break;
  }
  if (code == DCORE_EVT_GENERIC) {
    auto* g = static_cast<DcoreEvtGeneric*>(data);
    g->ucSupervisor = supervisor ? 1 : 0;
    g->ulId = id;
    g->ucIndex = message->fifo[1];
    g->ucByte3 = message->fifo[3];
    g->ucByte2 = message->fifo[2];
    g->usFCode = fc;
    uint32_t n = (message->ulLength - DCORE_CMD_HDR) / 2;
    if (n > DCORE_EVENT_WORDS) n = DCORE_EVENT_WORDS;  // longer indications are cut
    g->usCount = static_cast<uint16_t>(n);
    memcpy(g->ausParams, message->fifo + DCORE_CMD_HDR, n * 2);
  }
  if (DcoreEventCb cb = event_callback(ch)) {
    UT_LOG(kMod, 1, "DCORE_ProcessEvent Calling event CB Code = %u\r\n", code);
    cb(code, data);
  }
  free(data);
  UT_LOG(kMod, 1, "DCORE_ProcessEvent Exit\r\n");
}

// ---- voice frames of a recording ----------------------------------------------------------------

int32_t DCORE_HandleFrame(const DtlMessage* message, DcoreFrameState* state) {
  UT_LOG(kMod, 1, "DCORE_HandleFrame: Entry\r\n");
  if (state == nullptr || !has(message, 0, DCORE_CMD_HDR)) return DCORE_ERR_BAD_ARG;
  const uint16_t total = word_or0(message, 18);
  UT_LOG(kMod, 1, "fifo size = %d Frame len = %d frame bufflen = %d pstMsg->fifo[0] = %d\r\n",
         static_cast<int>(message->ulLength), static_cast<int>(state->ulFill), static_cast<int>(total),
         message->fifo[0]);
  if (state->pucBuf == nullptr) {
    state->pucBuf = static_cast<uint8_t*>(calloc(total + 8u, 1));
    if (state->pucBuf == nullptr) {
      UT_ErrorLog(kMod, "DCORE_HandleFrame: No Memeory available\r\n");
      return DCORE_ERR_NO_MEMORY;
    }
    state->ulBufLen = total + 8u;
  }
  const uint32_t hdr = state->ucFirst == 1 ? 12 : 8;
  const uint32_t len = cmd_bytes(message);
  // A payload that is negative, runs past the message or past the buffer drops the frame.
  if (len < hdr || len - hdr > state->ulBufLen - state->ulFill) {
    UT_ErrorLog(kMod, "DCORE_HandleFrame: frame of %u bytes dropped at %u of %u\r\n", len, state->ulFill,
                state->ulBufLen);
    return DCORE_ERR_BAD_ARG;
  }
  memcpy(state->pucBuf + state->ulFill, message->fifo + hdr, len - hdr);
  state->ulFill += len - hdr;
  int32_t rc = 0;
  const uint16_t fc = fcode_of(message);
  if (fc == DCORE_FC_SYNCDAT) {
    state->ucFirst = 0;
    rc = -1;
  } else if (fc == DCORE_FC_SYNCEOF) {
    state->ucFirst = 1;
  }
  UT_LOG(kMod, 1, "DCORE_HandleFrame: Exit\r\n");
  return rc;
}
