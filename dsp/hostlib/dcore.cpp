// The DSP host library's request engine (see dcore.h): queuing, launching and completing
// requests, sending with a sequence index and a response timer, the time-out and the
// terminator, the status checks, and channel set-up and tear-down.
//
// Design: a request's completion may free it (callback mode) or wake its caller, who then
// frees it (blocking mode), so nothing here reads a request after completing it; what the
// caller needs afterwards (whether it launched the request itself) is noted before the
// handler runs. Every read of a message stays inside its length.
#include "dsp/hostlib/dcore.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dsp/hostlib/dcore_msg.h"
#include "dsp/hostlib/dcore_req.h"
#include "dsp/hostlib/dmgr.h"
#include "dsp/hostlib/dspcmds.h"

DapiStat dapi_stat;
std::atomic<DcoreEventCb> pfnEventCallback_g{nullptr};
std::atomic<uint32_t> ulDcoreVoiceDropped_g{0};

namespace {

constexpr int kMod = UT_MOD_CORE;
constexpr uint16_t kTimeoutFlags = 0xFFFF;
constexpr uint16_t kTerminatorFlags = 0xFFEE;

std::atomic<const DcoreBoardHooks*> g_pstHooks{nullptr};

void take(UtSem* s) { UT_SemWait(s, UT_WAIT_FOREVER); }
void give(UtSem* s) { UT_SemPost(s); }

// Holds a semaphore used as a lock for one scope.
class SemLock {
 public:
  explicit SemLock(UtSem* s) : s_(s) { take(s_); }
  ~SemLock() { give(s_); }
  SemLock(const SemLock&) = delete;
  SemLock& operator=(const SemLock&) = delete;

 private:
  UtSem* s_;
};

// Counts under the statistics lock (no lock before DCORE_Init: one thread then).
void stat_add(uint32_t DapiStat::*field, int32_t delta) {
  UtSem* s = dapi_stat.pstSem;
  if (s != nullptr) take(s);
  dapi_stat.*field += static_cast<uint32_t>(delta);
  if (s != nullptr) give(s);
}

void free_cmd_msg(DcoreRequest* r) {
  if (r->pstCmdMsg == nullptr) return;
  free(r->pstCmdMsg->fifo);
  free(r->pstCmdMsg);
  r->pstCmdMsg = nullptr;
}

}  // namespace

using namespace dcore_msg;

// ---- hooks and printing ---------------------------------------------------------------------

void DCORE_RegisterBoardHooks(const DcoreBoardHooks* hooks) { g_pstHooks.store(hooks); }
const DcoreBoardHooks* DCORE_BoardHooks(void) { return g_pstHooks.load(); }

void DCORE_BoardPrint(const char* format, ...) {
  char line[256];
  va_list ap;
  va_start(ap, format);
  vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  const DcoreBoardHooks* h = g_pstHooks.load();
  if (h != nullptr && h->print != nullptr) {
    h->print(line);
  } else {
    fputs(line, stdout);
    fflush(stdout);
  }
}

// ---- statistics -----------------------------------------------------------------------------------

DapiStat DCORE_GetStats(void) {
  UtSem* s = dapi_stat.pstSem;
  if (s != nullptr) take(s);
  DapiStat copy = dapi_stat;
  if (s != nullptr) give(s);
  return copy;
}

void DCORE_ClearStats(void) {
  UtSem* s = dapi_stat.pstSem;
  if (s != nullptr) take(s);
  dapi_stat.ulRcvd = dapi_stat.ulErrors = dapi_stat.ulCompleted = dapi_stat.ulSent = dapi_stat.ulPending = 0;
  if (s != nullptr) give(s);
}

// ---- start, stop, callbacks -------------------------------------------------------------------------

int32_t DCORE_Init(void) {
  pfnEventCallback_g = nullptr;
  if (dapi_stat.pstSem == nullptr) dapi_stat.pstSem = UT_SemInit(1);
  return 0;
}

void DCORE_Close(void) {
  pfnEventCallback_g = nullptr;
  UT_SemDestroy(dapi_stat.pstSem);
  dapi_stat.pstSem = nullptr;
}

int32_t DCORE_RegisterEventCallback(uint32_t id, uint8_t level, DcoreEventCb callback) {
  switch (level) {
    case DCORE_LEVEL_CONN: {
      DcoreChannel* ch = DMGR_GetConnection(id);
      if (ch == nullptr) return DCORE_ERR_NO_CONN;
      SemLock lock(ch->pstReqSem);
      ch->pfnEventCb = callback;
      return 0;
    }
    case DCORE_LEVEL_DEVICE: {
      DspDevice* dev = DMGR_GetDevice(id);
      if (dev == nullptr) return DCORE_ERR_NO_DEVICE;
      // The device's two fields: its own and its supervisor channel's.
      SemLock lock(dev->stSupervisor.pstReqSem);
      dev->pfnEventCb = callback;
      dev->stSupervisor.pfnEventCb = callback;
      return 0;
    }
    case DCORE_LEVEL_CONF:
      pfnEventCallback_g = callback;
      return 0;
    default:
      return 0;
  }
}

// ---- queuing and completion -------------------------------------------------------------------------

int32_t DCORE_ProcessRequest(DcoreChannel* channel, DcoreRequest* request) {
  return DCORE_SubmitRequest(channel, request, nullptr);
}

int32_t DCORE_SubmitRequest(DcoreChannel* channel, DcoreRequest* request, uint8_t* taken) {
  if (taken != nullptr) *taken = 0;
  if (channel == nullptr) {
    UT_ErrorLog(kMod, "Exiting DCORE_ProcessRequest:..Channel structure pointer is NULL\r\n");
    return DCORE_ERR_BAD_ARG;
  }
  DcoreRequest* launch = nullptr;
  bool blocking = false;
  bool startedByCaller = false;
  {
    SemLock lock(channel->pstReqSem);
    if (request != nullptr && request->pfnHandler != DCORE_DestroyConnection && channel->ucState == 3)
      return DCORE_ERR_CLOSING;
    if (channel->pstReqList == nullptr) channel->pstReqList = UT_CreateList();
    if (channel->pstReqList == nullptr) return DCORE_ERR_NO_MEMORY;
    const bool busy = !UT_IsListEmpty(channel->pstReqList);
    if (request == nullptr) {
      if (!busy) {
        UT_LOG(kMod, 2, "DCORE_ProcessRequest:Req list is empty and No req. provided\r\n");
        return DCORE_ERR_BAD_ARG;
      }
      auto* front = reinterpret_cast<DcoreRequest*>(UT_GetFrontNode(channel->pstReqList));
      if (front == nullptr || front->ucInProgress) {
        UT_LOG(kMod, 2, "DCORE_ProcessRequest:Req is already being processed\r\n");
        return DCORE_ERR_BAD_ARG;
      }
      launch = front;
    } else {
      blocking = request->pfnCallback == nullptr && request->usState == 0;
      // The semaphore exists before anyone can complete the request.
      if (blocking) {
        request->pstSem = UT_SemInit(0);
        if (request->pstSem == nullptr) return DCORE_ERR_NO_MEMORY;
      }
      UT_AddToTail(channel->pstReqList, &request->stNode);
      if (taken != nullptr) *taken = 1;
      if (request->usState == 0) stat_add(&DapiStat::ulPending, 1);
      if (!busy) {
        if (request->usState == 0) request->ucStartedByCaller = 1;
        launch = request;
      }
    }
    if (launch != nullptr) launch->ucInProgress = 1;
    startedByCaller = launch != nullptr && launch == request && request->ucStartedByCaller != 0;
  }
  int32_t rc = 0;
  if (launch != nullptr) rc = launch->pfnHandler(channel, nullptr);
  if (blocking) {
    if (rc == 0) take(request->pstSem);
    // Posted (or never to be posted: a non-zero first step completed it already).
    UT_SemDestroy(request->pstSem);
    request->pstSem = nullptr;
    return rc;
  }
  if (rc == 0) return DCORE_PENDING;
  if (rc == DCORE_DONE_IN_CALL && startedByCaller) return 0;
  return rc;
}

void DCORE_DoReqCompletion(DcoreChannel* channel, DcoreRequest* request, uint8_t launchNext) {
  if (channel == nullptr || request == nullptr) return;
  {
    SemLock lock(channel->pstReqSem);
    UT_RemoveNode(channel->pstReqList, &request->stNode);
  }
  free_cmd_msg(request);
  {
    UtSem* s = dapi_stat.pstSem;
    if (s != nullptr) take(s);
    --dapi_stat.ulPending;
    ++dapi_stat.ulCompleted;
    if (s != nullptr) give(s);
  }
  if (request->pfnCallback != nullptr) {
    // A request completed in the first step of the call that queued it: the call returns
    // the result itself.
    if (!(request->ucStartedByCaller && request->usState == 1))
      request->pfnCallback(request->ulId, request->ucLevel, request->lStatus, request->pvRespData,
                           request->ulRespLen, request->ulReqId);
    free(request->pvRespData);
    free(request->pvParams);
    free(request);
  } else if (request->pstSem != nullptr) {
    // The woken caller owns the record from here on.
    give(request->pstSem);
  }
  if (launchNext && !UT_IsListEmpty(channel->pstReqList)) DCORE_ProcessRequest(channel, nullptr);
}

DcoreRequest* DCORE_FrontRequestStep(DcoreChannel* channel, const char* name, uint16_t* state) {
  SemLock lock(channel->pstReqSem);
  auto* front = reinterpret_cast<DcoreRequest*>(UT_GetFrontNode(channel->pstReqList));
  if (front == nullptr) {
    UT_ErrorLog(kMod, "%s: Request list empty\r\n", name);
    return nullptr;
  }
  *state = ++front->usState;
  return front;
}

uint16_t DCORE_NextStep(DcoreChannel* channel, DcoreRequest* request) {
  SemLock lock(channel->pstReqSem);
  return ++request->usState;
}

int32_t DCORE_Complete(DcoreChannel* channel, DcoreRequest* request, int32_t status) {
  request->lStatus = status;
  DCORE_DoReqCompletion(channel, request, 1);
  return status;
}

// ---- sending ------------------------------------------------------------------------------------------

int32_t DCORE_SendDSPReq(DcoreChannel* channel, DtlMessage* message) {
  if (channel == nullptr || message == nullptr || message->fifo == nullptr || channel->pstDevice == nullptr)
    return DCORE_ERR_BAD_ARG;
  int rc;
  {
    // Held until the write is done: a time-out takes this lock before it ends the step,
    // so it never frees the block while it is still being read, whichever thread sends
    // (a caller's first step, an answer's next one on a new channel). Nothing of the
    // channel is touched after the write: its answer may have freed it.
    SemLock lock(channel->pstSeqSem);
    const uint8_t index = channel->ucSeqIndex;
    if (multi(message)) {
      message->fifo[1] = index;
      message->usBlockLen = static_cast<uint16_t>(message->usBlockLen + DCORE_CMD_TAIL);
      message->ulLength = message->usBlockLen;
    } else {
      message->fifo[0] = index;
    }
    // One arming at a time; a firing of an earlier one finds another index.
    UT_StopTimer(channel->pstRespTimer);
    UT_StartTimer(channel->pstRespTimer, stDAPIConfig_g.ulRespTimeout, DCORE_RespTimeoutHdlr,
                  &channel->astArm[index]);
    channel->ucArmedIndex = index;
    DCORE_DumpDTLMsg(message, DCORE_DIR_TX);
    rc = DTL_Write(channel->pstDevice->ulDevId, message);
    if (rc != 0) {
      // Nothing went, so no answer will come: the arming would only time out whatever
      // request the channel runs next.
      UT_StopTimer(channel->pstRespTimer);
      channel->ucArmedIndex = 0;
    }
  }
  if (rc == 0) stat_add(&DapiStat::ulSent, 1);
  return rc;
}

int32_t DCORE_SendIndToDsp(DcoreChannel* channel, DtlMessage* message) {
  if (channel == nullptr || message == nullptr || channel->pstDevice == nullptr) return DCORE_ERR_BAD_ARG;
  DCORE_DumpDTLMsg(message, DCORE_DIR_TX);
  const int rc = DTL_Write(channel->pstDevice->ulDevId, message);
  if (rc == 0) stat_add(&DapiStat::ulSent, 1);
  return rc;
}

// ---- time-out and terminator ---------------------------------------------------------------------

bool DCORE_IsTimeoutMessage(const DtlMessage* m) {
  return m != nullptr && m->usFlags == kTimeoutFlags && m->fifo == nullptr;
}

bool DCORE_IsRecPlayTerminatorMsg(const DtlMessage* m) {
  return m != nullptr && m->usFlags == kTerminatorFlags && m->usReserved == kTerminatorFlags && m->fifo == nullptr;
}

// ProcessResponse once the channel is known; `armed` is the index a time-out was armed
// for (-1 for other messages).
void dcore_respond(DcoreChannel* ch, DtlMessage* msg, int armed);

void DCORE_RespTimeoutHdlr(void* arming) {
  auto* arm = static_cast<DcoreArming*>(arming);
  if (arm == nullptr || arm->pstChnl == nullptr) return;
  DcoreChannel* ch = arm->pstChnl;
  DtlMessage tmo{kTimeoutFlags, 0xFFFF, ch->usDspChnl, 0xFFFF, 0, nullptr};
  dcore_respond(ch, &tmo, arm->ucIndex);
}

int32_t DCORE_GiveUpRequest(DcoreChannel* ch, uint32_t reqId) {
  if (ch == nullptr) return DCORE_ERR_BAD_ARG;
  // Held throughout: no answer's handler runs meanwhile, and no later request's first
  // step is launched from an answer.
  SemLock handler(ch->pstHandlerSem);
  DcoreRequest* front;
  {
    SemLock list(ch->pstReqSem);
    front = reinterpret_cast<DcoreRequest*>(UT_GetFrontNode(ch->pstReqList));
    if (front == nullptr || front->pfnCallback == nullptr || front->ulReqId != reqId || !front->ucInProgress ||
        front->usState == 0)
      return DCORE_ERR_STATE;
  }
  {
    SemLock seq(ch->pstSeqSem);
    // An answer that has already taken the index completes the request itself.
    if (ch->ucArmedIndex == 0 || ch->ucArmedIndex != ch->ucSeqIndex) return DCORE_ERR_STATE;
    UT_StopTimer(ch->pstRespTimer);
    ch->ucArmedIndex = 0;
    ch->ucSeqIndex = ch->ucSeqIndex >= 255 ? 1 : static_cast<uint8_t>(ch->ucSeqIndex + 1);
  }
  UT_LOG(kMod, 2, "DCORE_GiveUpRequest: request %u on Chnl %d given up\r\n", reqId, ch->usDspChnl);
  DtlMessage tmo{kTimeoutFlags, 0xFFFF, ch->usDspChnl, 0xFFFF, 0, nullptr};
  front->pfnHandler(ch, &tmo);
  return 0;
}

void DCORE_RecPlayTerminator(void* channel) {
  auto* ch = static_cast<DcoreChannel*>(channel);
  if (ch == nullptr) return;
  DtlMessage term{kTerminatorFlags, 0xFFFF, ch->usDspChnl, kTerminatorFlags, 0, nullptr};
  UT_LOG(kMod, 1, "DCORE_RecPlayTerminator: Request on Conn %d Chnl %d\r\n", static_cast<int>(ch->ulConnId),
         ch->usDspChnl);
  {
    SemLock lock(ch->pstSeqSem);
    if (ch->ucSeqIndex == 0) ch->ucSeqIndex = 1;
  }
  {
    SemLock lock(ch->pstReqSem);
    auto* front = reinterpret_cast<DcoreRequest*>(UT_GetFrontNode(ch->pstReqList));
    if (front == nullptr) {
      UT_ErrorLog(kMod, "DCORE_StartRecording: Request list empty\r\n");
      return;
    }
    if (front->pvParams != nullptr) UT_StopTimer(static_cast<DcoreTimedParams*>(front->pvParams)->pstDurationTimer);
  }
  dcore_respond(ch, &term, -1);
}

// ---- status checks ---------------------------------------------------------------------------------

int32_t DCORE_CheckStatus(const DtlMessage* m, uint16_t dspChnl, uint8_t cls, uint8_t type, uint16_t fcode) {
  if (m == nullptr) return -1;
  if (DCORE_IsTimeoutMessage(m)) return DCORE_ERR_TIMEOUT;
  if (DCORE_IsRecPlayTerminatorMsg(m)) return DCORE_TERMINATOR_STATUS;
  const bool header = has(m, 0, DCORE_CMD_HDR);
  if (m->usChannel == dspChnl && header && cls_of(m) == cls && type_of(m) == type && fcode_of(m) == fcode) {
    if ((cls != DCORE_CLASS_CHANNEL && cls != DCORE_CLASS_DEVICE) || type != DCORE_TYPE_RESPONSE) return 0;
    // A response that ends before its status does not answer anything.
    if (cmd_bytes(m) >= DCORE_STATUS_OFFSET + 2) {
      const uint16_t status = w16(m->fifo + DCORE_STATUS_OFFSET);
      if (status == 0) return 0;
      UT_ErrorLog(kMod, "FAILURE Returned by DSP -> 0x%X\r\n", status);
      return -static_cast<int32_t>(status);
    }
  }
  UT_ErrorLog(kMod, "Unexpected DSP Resposne ExpCh:%u ActCh %u Msg %x Fifo = %p\r\n", dspChnl, m->usChannel,
              m->usFlags, static_cast<const void*>(m->fifo));
  if (header)
    UT_ErrorLog(kMod, " Got Class : %x Type : %x, FCode %x\t Expected Class : %x Type : %x, FCode %x\r\n", cls_of(m),
                type_of(m), fcode_of(m), cls, type, fcode);
  return DCORE_ERR_MISMATCH;
}

DtlMessage* DCORE_GetNextMsg(DtlMessage* view) {
  if (view == nullptr || view->fifo == nullptr || view->ulLength == 0) return nullptr;
  // A command occupies its length rounded up to 4.
  const uint32_t used = DCORE_Round4(view->fifo[0]);
  if (used == 0 || used >= view->ulLength) return nullptr;
  const uint32_t rest = view->ulLength - used;
  if (rest < 5) return nullptr;
  view->fifo += used;
  view->ulLength = rest;
  view->usBlockLen = static_cast<uint16_t>(rest);
  return view;
}

int32_t DCORE_CheckStatusMulti(DcoreChannel* channel, const DtlMessage* sent, const DtlMessage* response) {
  if (channel == nullptr || sent == nullptr || response == nullptr) return DCORE_ERR_BAD_ARG;
  if (DCORE_IsTimeoutMessage(response)) return DCORE_ERR_TIMEOUT;
  if (DCORE_IsRecPlayTerminatorMsg(response)) return DCORE_TERMINATOR_STATUS;
  DtlMessage s = *sent;
  DtlMessage r = *response;
  int32_t status = 0;
  for (;;) {
    if (!has(&s, 0, DCORE_CMD_HDR)) break;
    const uint8_t cls = cls_of(&s);
    const uint8_t type = type_of(&s);
    bool check = true;
    uint8_t want = type;
    if (cls == DCORE_CLASS_CHANNEL || cls == DCORE_CLASS_DEVICE)
      want = type == DCORE_TYPE_COMMAND ? DCORE_TYPE_RESPONSE : DCORE_TYPE_QUERY_RESPONSE;
    else if (cls != 1 && cls != 5)
      check = false;
    if (check) status = DCORE_CheckStatus(&r, channel->usDspChnl, cls, want, fcode_of(&s));
    if (status != 0 || channel->usDspChnl == DCORE_SUPERVISOR) break;
    if (DCORE_GetNextMsg(&s) == nullptr || DCORE_GetNextMsg(&r) == nullptr) break;
  }
  return status;
}

// ---- channels ------------------------------------------------------------------------------------

void DCORE_BindArmings(DcoreChannel* ch) {
  for (int i = 0; i < 256; ++i) {
    ch->astArm[i].pstChnl = ch;
    ch->astArm[i].ucIndex = static_cast<uint8_t>(i);
  }
}

namespace {

// A request taken off a channel being closed, without its completion.
void discard(DcoreChannel* ch, DcoreRequest* r) {
  const bool waiter = r->pfnCallback == nullptr && r->pstSem != nullptr;
  if (r->pfnHandler == DCORE_DestroyConnection && ch->usDspChnl == DCORE_SUPERVISOR) {
    // A destroy's copy shares its parameters and its caller's semaphore with the record
    // on the connection. Before its first step that record is still queued there and is
    // discarded with the connection (supervisor channels close first); after it, the copy
    // is all that is left of the request.
    auto* p = static_cast<DcoreDestroyParams*>(r->pvParams);
    if (r->usState >= 3 && p != nullptr) {
      stat_add(&DapiStat::ulPending, -1);
      if (waiter) {
        p->pstQueued->lStatus = DCORE_ERR_CLOSING;
        stat_add(&DapiStat::ulCompleted, 1);
        give(r->pstSem);
      } else {
        free(p);
      }
    }
    free(r);
    return;
  }
  stat_add(&DapiStat::ulPending, -1);
  if (waiter) {
    // A caller waits on it: it wakes with the refusal and frees the record itself.
    r->lStatus = DCORE_ERR_CLOSING;
    stat_add(&DapiStat::ulCompleted, 1);
    give(r->pstSem);
    return;
  }
  if (r->pfnHandler == DCORE_CreateConnection && r->pvParams != nullptr)
    free(static_cast<DcoreConnTemplate*>(r->pvParams)->pvConnParams);
  free_cmd_msg(r);
  free(r->pvRespData);
  free(r->pvParams);
  free(r);
}

void free_channel_parts(DcoreChannel* ch) {
  UT_DeleteTimer(ch->pstRespTimer);
  UT_DelLinkedList(ch->pstReqList);
  UT_SemDestroy(ch->pstReqSem);
  UT_SemDestroy(ch->pstSeqSem);
  UT_SemDestroy(ch->pstMediaSem);
  UT_SemDestroy(ch->pstHandlerSem);
  ch->pstRespTimer = nullptr;
  ch->pstReqList = nullptr;
  ch->pstReqSem = ch->pstSeqSem = ch->pstMediaSem = ch->pstHandlerSem = nullptr;
}

}  // namespace

DcoreChannel* DCORE_InitChannel(DspDevice* device, uint16_t dspChnl, const DcoreConnTemplate* tmpl) {
  if (device == nullptr || (tmpl == nullptr && dspChnl != DCORE_SUPERVISOR)) return nullptr;
  DcoreChannel* ch;
  if (tmpl == nullptr) {
    ch = &device->stSupervisor;
    memset(ch, 0, sizeof *ch);
  } else {
    ch = DMGR_AddChnl(device, dspChnl, tmpl->ulConnId);
    if (ch == nullptr) return nullptr;
    ch->ulConnId = tmpl->ulConnId;
    ch->pfnEventCb = tmpl->pfnEventCb;
    ch->pvConnParams = tmpl->pvConnParams;
    ch->usConnType = tmpl->usConnType;
    ch->usTimeSlot = tmpl->usTimeSlot;
  }
  ch->usDspChnl = dspChnl;
  ch->pstDevice = device;
  ch->ucState = 0;
  ch->ucIpHdrSet = 0;
  ch->pstReqList = UT_CreateList();
  ch->pstRespTimer = UT_CreateTimer();
  ch->pstReqSem = UT_SemInit(1);
  ch->pstSeqSem = UT_SemInit(1);
  ch->ucSeqIndex = 1;
  ch->ucPartKind = 2;
  ch->pstConf = nullptr;
  ch->ucMediaState = 0;
  ch->ulStopRecPending = ch->ulStopPlayPending = ch->ulRecStarted = ch->ulPlayStarted = 0;
  ch->pstMediaSem = UT_SemInit(1);
  ch->pstHandlerSem = UT_SemInit(1);
  DCORE_BindArmings(ch);
  if (ch->pstReqList == nullptr || ch->pstRespTimer == nullptr || ch->pstReqSem == nullptr ||
      ch->pstSeqSem == nullptr || ch->pstMediaSem == nullptr || ch->pstHandlerSem == nullptr) {
    free_channel_parts(ch);
    if (tmpl != nullptr) {
      ch->pvConnParams = nullptr;  // still the caller's
      DMGR_RemoveChnl(device, dspChnl);
    }
    return nullptr;
  }
  return ch;
}

void DCORE_CloseChnl(DcoreChannel* channel) {
  if (channel == nullptr) return;
  // The timer first: no time-out may reach the channel while it goes.
  UT_DeleteTimer(channel->pstRespTimer);
  channel->pstRespTimer = nullptr;
  {
    SemLock lock(channel->pstReqSem);
    while (auto* r = reinterpret_cast<DcoreRequest*>(UT_GetFrontNode(channel->pstReqList))) {
      UT_RemoveNode(channel->pstReqList, &r->stNode);
      discard(channel, r);
    }
  }
  UT_DelLinkedList(channel->pstReqList);
  channel->pstReqList = nullptr;
  UT_SemDestroy(channel->pstReqSem);
  UT_SemDestroy(channel->pstSeqSem);
  UT_SemDestroy(channel->pstMediaSem);
  UT_SemDestroy(channel->pstHandlerSem);
  channel->pstReqSem = channel->pstSeqSem = channel->pstMediaSem = channel->pstHandlerSem = nullptr;
  if (channel->ucPartKind < 2 && channel->pstConf != nullptr && channel->usDspChnl < DAPI_MAX_PART)
    channel->pstConf->apstPart[channel->usDspChnl] = nullptr;
  free(channel->pvConnParams);
  channel->pvConnParams = nullptr;
  // Last: for a connection this frees the record.
  if (channel->pstDevice != nullptr) DMGR_RemoveChnl(channel->pstDevice, channel->usDspChnl);
}

// ---- messages ----------------------------------------------------------------------------------

void DCORE_SetupCmdMsg(DtlMessage* message, uint16_t dspChnl, uint8_t cls, uint8_t type, uint16_t fcode,
                       uint16_t cmdLen) {
  message->usFlags = DTL_FLAG_MULTI | DTL_FLAG_VALID;
  message->usBlockLen = static_cast<uint16_t>(DCORE_Round4(cmdLen));
  message->usChannel = dspChnl;
  message->usReserved = 0;
  message->ulLength = message->usBlockLen;
  uint8_t* c = message->fifo;
  c[0] = static_cast<uint8_t>(cmdLen);
  c[1] = 0;
  c[2] = type;
  c[3] = cls;
  memcpy(c + 4, &fcode, 2);
}

void DCORE_DumpDTLMsg(const DtlMessage* m, uint8_t direction) {
  if (m == nullptr || !UT_LogOn(kMod, 3)) return;
  UT_VxLog(kMod, 3, direction == DCORE_DIR_TX ? "TX :" : "RX :");
  const uint16_t fc = has(m, 4, 2) ? fcode_of(m) : 0;
  UT_VxLog(kMod, 3, "0x%X,0x%X,0x%X,0x%04X\r\n", m->usFlags, m->usBlockLen, m->usChannel, fc);
  UT_VxLog(kMod, 3, "Fifo(%d) ", static_cast<int>(m->ulLength));
  uint32_t words = m->fifo != nullptr ? m->ulLength / 2 : 0;
  if ((fc == DCORE_FC_SYNCDAT || fc == DCORE_FC_SYNCEOF) && words > 6) words = 6;
  for (uint32_t i = 0; i < words; ++i) UT_VxLog(kMod, 3, "0x%04X ", w16(m->fifo + 2 * i));
  UT_VxLog(kMod, 3, "\r\n");
}
