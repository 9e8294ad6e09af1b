// The connection machines of the DSP host library's core (see dcore_req.h): pass-through
// commands, and the creation, enabling, disabling and destruction of connections.
//
// Two machines change channel on the way. A create runs on the device's supervisor
// channel until the DSP has given the new DSP channel, then moves to the new connection's
// channel for the connection's default commands. A destroy runs on the connection's
// channel (closing the voice path) and hands a copy of its request to the supervisor
// channel for the destroy-channel command; the record it leaves at the front of the
// connection's list keeps every other request off the connection meanwhile. A moved
// request is never in two lists at once.
//
// Threads: the first step in the caller's thread, later steps in the DSP receive thread
// or the timer thread (a time-out). Nothing of a request is read after a successful send
// or after its completion.
#include <cstdlib>
#include <cstring>

#include "dsp/hostlib/dcore_msg.h"
#include "dsp/hostlib/dcore_req.h"
#include "dsp/hostlib/dcore_step.h"

using namespace dcore_msg;
using dcore_step::Run;

namespace {

constexpr int kMod = UT_MOD_CORE;
constexpr uint32_t kBlockRoom = 256;  // a new connection's default commands, with the tail

class SemLock {
 public:
  explicit SemLock(UtSem* s) : s_(s) { UT_SemWait(s_, UT_WAIT_FOREVER); }
  ~SemLock() { UT_SemPost(s_); }
  SemLock(const SemLock&) = delete;
  SemLock& operator=(const SemLock&) = delete;

 private:
  UtSem* s_;
};

bool voice_type(const DcoreChannel* ch) { return ch->usConnType == 2 || ch->usConnType == 7; }

// ---- pass-through -------------------------------------------------------------------------------

// What a device command that went through unchanged tells about the device.
void note_device(DspDevice* dev, const DtlMessage* sent) {
  if (dev == nullptr || !has(sent, 4, 2)) return;
  switch (fcode_of(sent)) {
    case 0x0302: dev->ucIpMode = 1; break;
    case 0x0500: dev->ucIpMode = 2; break;
    case 0x0303:
      dev->ucIpHdr = 2;
      if (has(sent, 8, 4)) memcpy(&dev->ulIpAddr, sent->fifo + 8, 4);
      break;
    case 0x010F: dev->ucIpHdr = 1; break;
    case 0x0100: dev->ucEthHdr = 1; break;
    case 0x0013: dev->ucSpuState = 1; break;
    default: break;
  }
}

int32_t passthru_done(DcoreChannel* ch, DcoreRequest* r, uint16_t state, int32_t status) {
  auto* p = static_cast<DcorePassThruParams*>(r->pvParams);
  if (status == 0 && p != nullptr) {
    if (ch->usDspChnl == DCORE_SUPERVISOR) note_device(ch->pstDevice, &p->stMsg);
    else if (ch->usConnType == 2) DCORE_ExtractVoIPParams(ch, &p->stMsg);
  }
  UT_LOG(kMod, 2, "DCORE_PassThru Completing req (state=%d status=%d conn=%u)\r\n", state, static_cast<int>(status),
         ch->ulConnId);
  // Its caller gets the result from the call itself; the engine skips the callback.
  const bool in_call = r->ucStartedByCaller && state == 1 && status == 0 && r->pfnCallback != nullptr;
  r->lStatus = status;
  DCORE_DoReqCompletion(ch, r, 1);
  UT_LOG(kMod, 1, "Exiting DCORE_PassThru Status=%d\r\n", static_cast<int>(status));
  return in_call ? DCORE_DONE_IN_CALL : status;
}

}  // namespace

int32_t DCORE_PassThru(DcoreChannel* ch, DtlMessage* msg) {
  UT_LOG(kMod, 1, "Entered DCORE_PassThru\r\n");
  if (ch == nullptr) {
    UT_ErrorLog(kMod, "Invalid ChnlId Passed to DCORE_PassThru\r\n");
    return DCORE_ERR_BAD_ARG;
  }
  uint16_t state;
  DcoreRequest* r = DCORE_FrontRequestStep(ch, "DCORE_PassThru", &state);
  if (r == nullptr) return DCORE_ERR_STATE;
  UT_LOG(kMod, 2, "DCORE_PssThru: Conn %u Req state = %d\r\n", ch->ulConnId, state);
  if (state != 1 && msg == nullptr) {
    UT_ErrorLog(kMod, "DCORE_PassThru: pst Msg should not be NULL in state %d\r\n", state);
    return passthru_done(ch, r, state, DCORE_ERR_BAD_ARG);
  }
  auto* p = static_cast<DcorePassThruParams*>(r->pvParams);
  if (p == nullptr) return passthru_done(ch, r, state, DCORE_ERR_BAD_ARG);
  DtlMessage* m = &p->stMsg;
  if (state == 1) {
    m->usChannel = ch->usDspChnl;
    const bool header = has(m, 0, 4);
    const uint8_t cls = header ? cls_of(m) : 0;
    if (header && (cls == DCORE_CLASS_CHANNEL || cls == DCORE_CLASS_DEVICE) && type_of(m) == DCORE_TYPE_HOST_IND) {
      // An indication to the DSP gets no answer: it is done once it went.
      if (has(m, 6, 2)) m->fifo[6] = m->fifo[7] = 0;
      m->usBlockLen = static_cast<uint16_t>(m->ulLength);
      return passthru_done(ch, r, state, DCORE_SendIndToDsp(ch, m));
    }
    // The engine adds the 4 back for a block in the multi-command form.
    m->usBlockLen = static_cast<uint16_t>(m->ulLength >= DCORE_CMD_TAIL ? m->ulLength - DCORE_CMD_TAIL : 0);
    const int32_t rc = DCORE_SendDSPReq(ch, m);
    return rc == 0 ? 0 : passthru_done(ch, r, state, rc);
  }
  int32_t status = DCORE_CheckStatusMulti(ch, m, msg);
  if (status == 0 && msg->fifo != nullptr && msg->ulLength != 0) {
    // The whole answer, every command of a multi-command block.
    void* copy = malloc(msg->ulLength);
    if (copy == nullptr) {
      UT_ErrorLog(kMod, "DCORE_PassThru: No memory for the response\r\n");
      status = DCORE_ERR_NO_MEMORY;
    } else {
      memcpy(copy, msg->fifo, msg->ulLength);
      r->pvRespData = copy;
      r->ulRespLen = msg->ulLength;
    }
  }
  return passthru_done(ch, r, state, status);
}

// ---- create --------------------------------------------------------------------------------------

namespace {

constexpr dcore_step::Names kCreate{"DCORE_CreateConnection", "Entered DCORE_CreateConnection\r\n",
                                    "Invalid ChnlId Passed to DCORE_CreateConnection\r\n", "DCORE_CreateConnection",
                                    dcore_step::Form::Req, "\r\n"};

int32_t create_done(Run& run, int32_t status) {
  auto* t = static_cast<DcoreConnTemplate*>(run.r->pvParams);
  UT_LOG(kMod, 2, "DCORE_CreateConnection: Completing Req (State = %d) Status = %d Conn %d\r\n", run.state,
         static_cast<int>(status), t != nullptr ? static_cast<int>(t->ulConnId) : -1);
  // A parameter block no channel record took is the request's to free; the engine frees
  // the template itself in callback mode, the call in blocking mode.
  if (run.r->pfnCallback != nullptr && t != nullptr) {
    free(t->pvConnParams);
    t->pvConnParams = nullptr;
  }
  run.r->lStatus = status;
  DCORE_DoReqCompletion(run.ch, run.r, 1);
  UT_LOG(kMod, 1, "DCORE_CreateConnection: Exiting with status %d\r\n", static_cast<int>(status));
  return status;
}

// The new connection's default commands, in the order the DSP takes them.
int32_t build_defaults(DcoreChannel* ch, DcoreAggregate* agg) {
  if (ch->usConnType == 7) {
    auto* f = static_cast<DapiFoipParams*>(ch->pvConnParams);
    DCORE_SetFaxOptions(ch, &f->stFaxOpt, agg);
    return DCORE_SetFaxLvl(ch, f->ucFaxLevel, agg);
  }
  auto* v = static_cast<DapiVoipParams*>(ch->pvConnParams);
  int32_t rc = DCORE_VoipVceopt(ch, &v->stVceopt, agg);
  if (rc != 0) return rc;
  DCORE_SetVoiceOpen(ch, 1);
  rc = DCORE_VoipVopena(ch, &v->stVopena, agg);
  if (rc != 0) {
    DCORE_SetVoiceOpen(ch, 0);
    return rc;
  }
  if ((rc = DCORE_VoipEchoCancel(ch, &v->stEchoCan, agg)) != 0) return rc;
  if ((rc = DCORE_VoipJbopt(ch, &v->stJbopt, agg)) != 0) return rc;
  if ((rc = DCORE_VoipDgain(ch, &v->stDgain, agg)) != 0) return rc;
  if ((rc = DCORE_SetToneCtrlOptions(ch, &v->stToneCtrl, agg)) != 0) return rc;
  if ((rc = DCORE_VoipDtmfOpt(ch, &v->stDtmf, agg)) != 0) return rc;
  return DCORE_SetToneRelayOptions(ch, &v->stToneRelay, agg);
}

// Step 4: the DSP's new channel becomes the connection's; the request moves there.
int32_t create_channel(Run& run, DtlMessage* msg, DcoreConnTemplate* t) {
  DcoreChannel* sup = run.ch;
  DspDevice* dev = sup->pstDevice;
  const int32_t st = dcore_step::check(run, msg, 0x0010);
  if (st != 0) return create_done(run, st);
  // An answer without its channel number creates nothing.
  if (cmd_bytes(msg) < 12) {
    UT_ErrorLog(kMod, "DCORE_CreateConnection: no DSP channel in the answer\r\n");
    return create_done(run, -1);
  }
  const uint16_t number = w16(msg->fifo + 10);
  DcoreChannel* ch = DCORE_InitChannel(dev, number, t);
  if (ch == nullptr) return create_done(run, -1);
  t->pvConnParams = nullptr;  // the channel record's now
  UT_LOG(kMod, 2, "Created DSP Chnl %d on Dev %d ConnId %d\r\n", number, static_cast<int>(dev->ulDevId),
         static_cast<int>(t->ulConnId));
  DcoreRequest* r = run.r;
  {
    SemLock lock(sup->pstReqSem);
    UT_RemoveNode(sup->pstReqList, &r->stNode);
  }
  {
    SemLock lock(ch->pstReqSem);
    UT_AddToTail(ch->pstReqList, &r->stNode);
  }
  if (!UT_IsListEmpty(sup->pstReqList)) DCORE_ProcessRequest(sup, nullptr);
  run.ch = ch;
  if (!voice_type(ch) || ch->pvConnParams == nullptr) return create_done(run, 0);

  auto* m = static_cast<DtlMessage*>(calloc(1, sizeof(DtlMessage)));
  auto* block = static_cast<uint8_t*>(calloc(kBlockRoom, 1));
  if (m == nullptr || block == nullptr) {
    free(m);
    free(block);
    return create_done(run, DCORE_ERR_NO_MEMORY);
  }
  DcoreAggregate agg;
  DCORE_InitAggregate(&agg, block, kBlockRoom);
  const int32_t rc = build_defaults(ch, &agg);
  if (rc != 0) {
    // A partly built block is not sent; the channel record stays, as after any failure.
    free(m);
    free(block);
    return create_done(run, rc);
  }
  *m = agg.stMsg;
  r->pstCmdMsg = m;
  return dcore_step::sent(run, DCORE_SendDSPReq(ch, m));
}

}  // namespace

int32_t DCORE_CreateConnection(DcoreChannel* ch, DtlMessage* msg) {
  Run run;
  int32_t rc;
  if (!dcore_step::begin(kCreate, ch, msg, &run, &rc)) return rc;
  auto* t = static_cast<DcoreConnTemplate*>(run.r->pvParams);
  if (t == nullptr) return create_done(run, DCORE_ERR_BAD_ARG);
  // The time-out message has no command block and still answers the step.
  if (msg != nullptr && msg->fifo == nullptr && !DCORE_IsTimeoutMessage(msg)) return create_done(run, DCORE_ERR_BAD_ARG);
  DspDevice* dev = ch->pstDevice;
  const bool multi_step = (dev->ucDevType == 0 || dev->ucDevType == 2) && dev->ucMultiCmd == 0;
  switch (run.state) {
    case 1:
      if (multi_step) return dcore_step::sent(run, DCORE_EnableMultiCmds(ch, 1));
      dcore_step::skip(run);
      [[fallthrough]];
    case 2:
      if (multi_step) {
        dev->ucMultiCmd = 1;
        // A device that refuses command blocks still gets its channel.
        if (dcore_step::check(run, msg, 0x010A) != 0) UT_ErrorLog(kMod, "DCORE_CreateConnection: multi-command refused\r\n");
      }
      if (dev->ucSpuState == 0) return dcore_step::sent(run, DCORE_SPUFeatureControl(ch));
      dcore_step::skip(run);
      [[fallthrough]];
    case 3:
      if (dev->ucSpuState == 0) dev->ucSpuState = dcore_step::check(run, msg, 0x0013) == 0 ? 1 : 2;
      return dcore_step::sent(run, DCORE_CreateChannel(ch, t->usConnType, t->usTimeSlot));
    case 4:
      return create_channel(run, msg, t);
    case 5: {
      DtlMessage* block = run.r->pstCmdMsg;
      const int32_t st = block != nullptr ? DCORE_CheckStatusMulti(ch, block, msg) : DCORE_ERR_BAD_ARG;
      if (block != nullptr) free(block->fifo);
      free(block);
      run.r->pstCmdMsg = nullptr;
      return create_done(run, st);
    }
    default:
      return create_done(run, DCORE_ERR_BAD_ARG);
  }
}

// ---- enable and disable -----------------------------------------------------------------------------

namespace {

constexpr dcore_step::Names kChng{"DCORE_ChngConnState", "Entered DCORE_ChngConnState\r\n",
                                  "Invalid ChnlId Passed to DCORE_ChngConnState\r\n", "DCORE_ChngConnState",
                                  dcore_step::Form::req, "\r\n"};

DcoreVceopt* voice_options(DcoreChannel* ch) {
  if (ch->pvConnParams == nullptr) return nullptr;
  if (ch->usConnType == 2) return &static_cast<DapiVoipParams*>(ch->pvConnParams)->stVceopt;
  return &static_cast<DapiFoipParams*>(ch->pvConnParams)->stVceopt;
}

// An enable that sends RTP needs the device's IP addressing: 0 or -68022.
int32_t addressing(const DcoreChannel* ch) {
  const uint8_t mode = ch->pstDevice->ucIpMode;
  if (mode == 2) return 0;
  if (mode != 1) {
    UT_ErrorLog(kMod, "DCORE_ChngConnState: IP or ALT Mode not defined\r\n");
    return -68022;
  }
  if (ch->ucIpHdrSet) return 0;
  UT_ErrorLog(kMod, ch->usConnType == 7 ? "DCORE_ChngConnState: IP Header is not set for FoIP channel\r\n"
                                        : "DCORE_ChngConnState: IP Header is not set for RTP packets\r\n");
  return -68022;
}

}  // namespace

int32_t DCORE_ChngConnState(DcoreChannel* ch, DtlMessage* msg) {
  Run run;
  int32_t rc;
  if (!dcore_step::begin(kChng, ch, msg, &run, &rc)) return rc;
  auto* p = static_cast<DcoreChngParams*>(run.r->pvParams);
  if (p == nullptr) return dcore_step::finish(run, DCORE_ERR_BAD_ARG);
  const bool enable = p->ucTarget == DCORE_CONN_ENABLE;
  const bool voip = ch->usConnType == 2;
  switch (run.state) {
    case 1:
      if (!voice_type(ch)) return dcore_step::finish(run, DCORE_ERR_UNSUPPORTED);
      if (voice_options(ch) == nullptr) return dcore_step::finish(run, DCORE_ERR_BAD_ARG);
      if (enable && (!voip || ch->ucPartKind != 0)) {
        const int32_t st = addressing(ch);
        if (st != 0) return dcore_step::finish(run, st);
      }
      dcore_step::skip(run);
      [[fallthrough]];
    case 2: {
      DcoreVceopt* o = voice_options(ch);
      const bool idle = !enable || (voip && ch->ucPartKind == 0);
      o->aucOpt[DCORE_VCEOPT_MODE] = idle ? 1 : 0;
      return dcore_step::sent(run, DCORE_VoipVceopt(ch, o, nullptr));
    }
    case 3: {
      const int32_t st = dcore_step::check(run, msg, 0x8001);
      if (st != 0) return dcore_step::finish(run, st);
      if (DCORE_VoiceOpen(ch) != 0) return dcore_step::finish(run, 0);
      if (voip) {
        DCORE_SetVoiceOpen(ch, enable && ch->ucPartKind == 0 ? 10 : 1);
      } else {
        if (!enable) return dcore_step::finish(run, 0);
        DCORE_SetVoiceOpen(ch, 2);
      }
      return dcore_step::sent(run, DCORE_SendVopena(ch));
    }
    case 4:
      return dcore_step::finish(run, dcore_step::check(run, msg, 0x8000));
    default:
      return dcore_step::finish(run, DCORE_ERR_BAD_ARG);
  }
}

// ---- destroy -----------------------------------------------------------------------------------------

namespace {

// The completion of either record: the caller's on the connection (a failure before the
// hand-over) or the copy on the supervisor channel.
int32_t destroy_done(DcoreChannel* ch, DcoreRequest* r, uint16_t state, int32_t status) {
  UT_LOG(kMod, 2, "DCORE_DestroyConnection Completing req (state=%d status=%d conn=%u)\r\n", state,
         static_cast<int>(status), r->ulId);
  auto* p = static_cast<DcoreDestroyParams*>(r->pvParams);
  r->lStatus = status;
  if (p == nullptr || ch == p->pstConn) {
    if (p != nullptr) {
      SemLock lock(ch->pstReqSem);
      ch->ucState = p->ucSavedState;
    }
    DCORE_DoReqCompletion(ch, r, 1);
    return status;
  }
  // The copy: its completion wakes the caller waiting on the record it was copied from
  // (the two share the semaphore), or runs the callback and frees it.
  DcoreChannel* conn = p->pstConn;
  const bool blocking = r->pfnCallback == nullptr;
  if (blocking) p->pstQueued->lStatus = status;
  if (status == 0) {
    DCORE_CloseChnl(conn);
    DCORE_DoReqCompletion(ch, r, 1);
  } else {
    {
      SemLock lock(conn->pstReqSem);
      conn->ucState = p->ucSavedState;
    }
    DCORE_DoReqCompletion(ch, r, 1);
    // A second destroy that queued on the connection meanwhile goes now.
    if (!UT_IsListEmpty(conn->pstReqList)) DCORE_ProcessRequest(conn, nullptr);
  }
  if (blocking) free(r);
  return status;
}

}  // namespace

int32_t DCORE_DestroyConnection(DcoreChannel* ch, DtlMessage* msg) {
  UT_LOG(kMod, 1, "Entered DCORE_DestroyConnection\r\n");
  if (ch == nullptr) {
    UT_ErrorLog(kMod, "Invalid ChnlId Passed to DCORE_DestroyConnection\r\n");
    return DCORE_ERR_BAD_ARG;
  }
  uint16_t state;
  DcoreRequest* r = DCORE_FrontRequestStep(ch, "DCORE_DestroyConnection", &state);
  if (r == nullptr) return DCORE_ERR_STATE;
  UT_LOG(kMod, 2, "DCORE_DestroyConnection: Conn %u Req state = %d\r\n", ch->ulConnId, state);
  // Step 3 is the copy's launch on the supervisor channel: no answer comes with it.
  if (state > 1 && state != 3 && msg == nullptr) {
    UT_ErrorLog(kMod, "DCORE_DestroyConnection: pst Msg should not be NULL in state %d\r\n", state);
    return destroy_done(ch, r, state, DCORE_ERR_BAD_ARG);
  }
  auto* p = static_cast<DcoreDestroyParams*>(r->pvParams);
  if (p == nullptr) return destroy_done(ch, r, state, DCORE_ERR_BAD_ARG);
  switch (state) {
    case 1:
      p->pstConn = ch;
      p->pstQueued = r;
      if (voice_type(ch) && DCORE_VoiceOpen(ch) != 0) {
        DCORE_SetVoiceOpen(ch, 0);
        const int32_t rc = DCORE_SendVopena(ch);
        return rc == 0 ? 0 : destroy_done(ch, r, state, rc);
      }
      state = DCORE_NextStep(ch, r);
      [[fallthrough]];
    case 2: {
      if (msg != nullptr) {
        const int32_t st = DCORE_CheckStatus(msg, ch->usDspChnl, DCORE_CLASS_CHANNEL, DCORE_TYPE_RESPONSE, 0x8000);
        if (st != 0) return destroy_done(ch, r, state, st);
      }
      // The device's part goes on the supervisor channel, behind what waits there.
      auto* copy = static_cast<DcoreRequest*>(malloc(sizeof(DcoreRequest)));
      if (copy == nullptr) return destroy_done(ch, r, state, DCORE_ERR_NO_MEMORY);
      *copy = *r;
      copy->stNode = UtListNode{};
      copy->ucInProgress = 0;
      // In the supervisor's list from here: it runs, and completes, there. The state it
      // carries (2) keeps it out of the pending count and off a semaphore of its own.
      DCORE_ProcessRequest(&ch->pstDevice->stSupervisor, copy);
      return 0;
    }
    case 3: {
      DcoreChannel* conn = p->pstConn;
      DcoreRequest* queued = p->pstQueued;
      {
        SemLock lock(conn->pstReqSem);
        UT_RemoveNode(conn->pstReqList, &queued->stNode);
      }
      // Its parameters are the copy's too, and go with it.
      if (r->pfnCallback != nullptr) free(queued);
      int32_t rc;
      if (conn->ucPartKind < 2) {
        DcorePart part{};
        part.usConf = conn->pstConf != nullptr ? conn->pstConf->usDspConf : 0;
        part.usPart = conn->usDspChnl;
        rc = DCORE_DestroyPart(ch, &part);
      } else {
        rc = DCORE_DestroyChannel(ch, conn->usDspChnl);
      }
      return rc == 0 ? 0 : destroy_done(ch, r, state, rc);
    }
    case 4: {
      const uint16_t fc = p->pstConn->ucPartKind < 2 ? 0x9313 : 0x0011;
      return destroy_done(ch, r, state, DCORE_CheckStatus(msg, ch->usDspChnl, DCORE_CLASS_DEVICE, DCORE_TYPE_RESPONSE, fc));
    }
    default:
      return destroy_done(ch, r, state, DCORE_ERR_BAD_ARG);
  }
}
