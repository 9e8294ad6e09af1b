// The T.38 machines of the DSP host library's core (see dcore_req.h): the switch of a
// voice connection to fax over IP, by call or automatically on fax tones, and the fax
// options of a connection.
//
// A switch runs in three phases: the voice path closes on the connection; a copy of the
// request (the device step) destroys the DSP channel and creates a fax channel on the
// device's supervisor channel, and the connection's record is re-keyed to the new DSP
// channel and given fax parameters; the fax options and level go to the new channel.
// Unlike the other machines its state is set by each step for the next message, not
// counted on entry. The connection keeps its id, time slot and event callback.
//
// A failed device step completes the switch request once, with the failure, and lets the
// connection's queue go on; the copy is discarded without a completion of its own. What
// was done stays done.
// Threads: as every handler; the device step runs in the thread of the supervisor
// channel's answers while the connection's queue holds only the waiting switch.
#include <cstdlib>
#include <cstring>

#include "dsp/hostlib/dcore_msg.h"
#include "dsp/hostlib/dcore_req.h"
#include "dsp/hostlib/dcore_step.h"

using namespace dcore_msg;
using dcore_step::Form;
using dcore_step::Names;
using dcore_step::Run;

namespace {

constexpr int kMod = UT_MOD_CORE;
constexpr int32_t kCannotSwitch = -68037;
constexpr int kCoderCarried = 6;  // the eighth byte of the coder options

class Lock {
 public:
  explicit Lock(UtSem* s) : s_(s) { UT_SemWait(s_, UT_WAIT_FOREVER); }
  ~Lock() { UT_SemPost(s_); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  UtSem* s_;
};

DcoreRequest* front_of(DcoreChannel* ch) {
  Lock lock(ch->pstReqSem);
  return reinterpret_cast<DcoreRequest*>(UT_GetFrontNode(ch->pstReqList));
}

void set_state(DcoreChannel* ch, DcoreRequest* r, uint16_t state) {
  Lock lock(ch->pstReqSem);
  r->usState = state;
}

int32_t switch_done(DcoreChannel* conn, DcoreRequest* sw, int32_t status) {
  UT_LOG(kMod, 2, "DCORE_SwitchToT38: Completing Req (State = %d) Status = %d Conn %d\n", sw->usState,
         static_cast<int>(status), static_cast<int>(conn->ulConnId));
  sw->lStatus = status;
  free(sw->pvRespData);
  sw->pvRespData = nullptr;
  sw->ulRespLen = 0;
  DCORE_DoReqCompletion(conn, sw, 1);
  return status;
}

// The device step ends: its copy leaves the supervisor channel, whose next request goes on.
void drop_step(DcoreChannel* sup, DcoreRequest* step) {
  {
    Lock lock(sup->pstReqSem);
    UT_RemoveNode(sup->pstReqList, &step->stNode);
  }
  free(step);
  if (!UT_IsListEmpty(sup->pstReqList)) DCORE_ProcessRequest(sup, nullptr);
}

int32_t device_fail(DcoreChannel* sup, DcoreRequest* step, int32_t status) {
  auto* p = static_cast<DcoreT38Params*>(step->pvParams);
  drop_step(sup, step);
  return switch_done(p->pstConn, p->pstSwitch, status);
}

// The voice path is closed: the device step goes to the supervisor channel.
int32_t hand_over(DcoreChannel* conn, DcoreRequest* sw, DcoreT38Params* p) {
  auto* step = static_cast<DcoreRequest*>(malloc(sizeof(DcoreRequest)));
  if (step == nullptr) {
    UT_ErrorLog(kMod, "DCORE_SwitchToT38:No memory avilable\n");
    return switch_done(conn, sw, DCORE_ERR_NO_MEMORY);
  }
  p->pstConn = conn;
  p->pstSwitch = sw;
  p->pstStep = step;
  set_state(conn, sw, 2);
  *step = *sw;
  step->stNode = UtListNode{};
  step->ucInProgress = 0;
  step->pstCmdMsg = nullptr;
  // State 2 keeps it out of the pending count and off a semaphore of its own.
  DCORE_ProcessRequest(&conn->pstDevice->stSupervisor, step);
  return 0;
}

// The connection's record as a fax connection on DSP channel `chnl`, with its new
// parameters. 0, or the failure.
int32_t rekey(DcoreChannel* sup, DcoreChannel* conn, const DcoreT38Params* p, uint16_t chnl) {
  if (DMGR_MoveChnl(conn->pstDevice, conn->usDspChnl, chnl) != 0) return -1;
  {
    Lock lock(conn->pstSeqSem);
    conn->usDspChnl = chnl;
    conn->ucSeqIndex = 1;
  }
  {
    Lock lock(conn->pstReqSem);
    conn->usConnType = 7;
    conn->ucPartKind = 2;
    conn->ucIpHdrSet = 0;
    conn->ucState = 0;
    conn->usDestPort = 0;
    conn->usSrcPort = 0;
  }
  {
    Lock lock(conn->pstMediaSem);
    conn->ucMediaState = 0;
    conn->ulStopRecPending = 0;
    conn->ulStopPlayPending = 0;
  }
  (void)sup;
  auto* fax = static_cast<DapiFoipParams*>(calloc(1, sizeof(DapiFoipParams)));
  if (fax == nullptr) {
    UT_ErrorLog(kMod, "DCORE_SwitchToT38:No memory avilable\n");
    return DCORE_ERR_NO_MEMORY;
  }
  const auto* defaults = static_cast<const DapiFoipParams*>(DMGR_GetChnlDefaults(7));
  if (defaults == nullptr) {
    UT_ErrorLog(kMod, "DCORE_SwitchToT38:No FoIP defaults available\n");
    free(fax);
    return DCORE_ERR_STATE;
  }
  *fax = *defaults;
  const auto* old = static_cast<const DapiVoipParams*>(conn->pvConnParams);
  if (p->ucHasOpts && p->stOpts.ucUseStored == 0) {
    fax->stFaxOpt = p->stOpts.stFaxOpt;
    fax->ucFaxLevel = p->stOpts.ucFaxLevel;
  } else if (old != nullptr && old->ucT38Stored) {
    fax->stFaxOpt = old->stT38FaxOpt;
    fax->ucFaxLevel = old->ucT38FaxLevel;
  }
  if (old != nullptr) {
    fax->ucLaw = old->ucLaw;
    fax->stVceopt.aucOpt[kCoderCarried] = old->stVceopt.aucOpt[kCoderCarried];
  }
  void* prev;
  {
    Lock lock(conn->pstReqSem);
    prev = conn->pvConnParams;
    conn->pvConnParams = fax;
  }
  free(prev);
  return 0;
}

// The device step on the supervisor channel.
int32_t device_step(DcoreChannel* sup, DcoreRequest* step, DtlMessage* msg) {
  auto* p = static_cast<DcoreT38Params*>(step->pvParams);
  DcoreChannel* conn = p->pstConn;
  auto check = [&](uint16_t fc) {
    return DCORE_CheckStatus(msg, DCORE_SUPERVISOR, DCORE_CLASS_DEVICE, DCORE_TYPE_RESPONSE, fc);
  };
  switch (step->usState) {
    case 2: {
      set_state(sup, step, 3);
      const int32_t rc = DCORE_DestroyChannel(sup, conn->usDspChnl);
      return rc == 0 ? 0 : device_fail(sup, step, rc);
    }
    case 3: {
      int32_t rc = msg == nullptr ? DCORE_ERR_BAD_ARG : check(0x0011);
      if (rc != 0) return device_fail(sup, step, rc);
      set_state(sup, step, 4);
      rc = DCORE_CreateChannel(sup, 7, conn->usTimeSlot);
      return rc == 0 ? 0 : device_fail(sup, step, rc);
    }
    case 4: {
      int32_t rc = msg == nullptr ? DCORE_ERR_BAD_ARG : check(0x0010);
      if (rc == 0) rc = rekey(sup, conn, p, cmd_word_or0(msg, 10));
      if (rc != 0) return device_fail(sup, step, rc);
      DcoreRequest* sw = p->pstSwitch;
      drop_step(sup, step);
      // From here the connection is a fax connection, whatever the last two steps give.
      set_state(conn, sw, 5);
      UT_LOG(kMod, 2, "DCORE_SwitchToT38: Created DSP Chnl %d on Dev %d ConnId %d\n", conn->usDspChnl,
             static_cast<int>(conn->pstDevice->ulDevId), static_cast<int>(conn->ulConnId));
      const auto* fax = static_cast<const DapiFoipParams*>(conn->pvConnParams);
      rc = DCORE_SetFaxOptions(conn, &fax->stFaxOpt, nullptr);
      if (rc == 0) return 0;
      UT_ErrorLog(kMod, "DCORE_SwitchToT38: Unable to send FAX_OPT\n");
      return switch_done(conn, sw, rc);
    }
    default:
      return device_fail(sup, step, DCORE_ERR_BAD_ARG);
  }
}

}  // namespace

int32_t DCORE_SwitchToT38(DcoreChannel* ch, DtlMessage* msg) {
  UT_LOG(kMod, 1, "Entered DCORE_SwitchToT38\n");
  if (ch == nullptr) {
    UT_ErrorLog(kMod, "Exiting..Invalid Chnl Pointer passed\n");
    return DCORE_ERR_BAD_ARG;
  }
  DcoreRequest* r = front_of(ch);
  if (r == nullptr) {
    UT_ErrorLog(kMod, "DCORE_SwitchToT38: Request list empty\n");
    return DCORE_ERR_STATE;
  }
  UT_LOG(kMod, 2, "DCORE_SwitchToT38: Req state = %d, Conn = %d\n", r->usState, static_cast<int>(ch->ulConnId));
  auto* p = static_cast<DcoreT38Params*>(r->pvParams);
  if (p == nullptr) return switch_done(ch, r, DCORE_ERR_BAD_ARG);
  if (ch->usDspChnl == DCORE_SUPERVISOR) return device_step(ch, r, msg);
  if (r->usState != 0 && (msg == nullptr || msg->fifo == nullptr))
    return switch_done(ch, r, msg == nullptr ? DCORE_ERR_BAD_ARG
                                             : DCORE_CheckStatus(msg, ch->usDspChnl, DCORE_CLASS_CHANNEL,
                                                                 DCORE_TYPE_RESPONSE, 0x8000));
  auto check = [&](uint16_t fc) {
    return DCORE_CheckStatus(msg, ch->usDspChnl, DCORE_CLASS_CHANNEL, DCORE_TYPE_RESPONSE, fc);
  };
  switch (r->usState) {
    case 0: {
      if (ch->usConnType != 2) {
        UT_ErrorLog(kMod, "DCORE_SwitchToT38: Channel Type Invalid\n");
        return switch_done(ch, r, kCannotSwitch);
      }
      if (ch->ucPartKind != 2) {
        UT_ErrorLog(kMod, "DCORE_SwitchToT38: Fax Switch not allowed on Conferenceparticipants\n");
        return switch_done(ch, r, kCannotSwitch);
      }
      if (DCORE_VoiceOpen(ch) == 0) return hand_over(ch, r, p);
      DCORE_SetVoiceOpen(ch, 0);
      set_state(ch, r, 1);
      const int32_t rc = DCORE_SendVopena(ch);
      return rc == 0 ? 0 : switch_done(ch, r, rc);
    }
    case 1: {
      const int32_t st = check(0x8000);
      return st == 0 ? hand_over(ch, r, p) : switch_done(ch, r, st);
    }
    case 5: {
      int32_t rc = check(0x8003);
      if (rc != 0) return switch_done(ch, r, rc);
      set_state(ch, r, 6);
      rc = DCORE_SetFaxLvl(ch, static_cast<const DapiFoipParams*>(ch->pvConnParams)->ucFaxLevel, nullptr);
      if (rc == 0) return 0;
      UT_ErrorLog(kMod, "DCORE_SwitchToT38: Unable to send FAXLVL\n");
      return switch_done(ch, r, rc);
    }
    case 6:
      return switch_done(ch, r, check(0x8026));
    default:
      return switch_done(ch, r, DCORE_ERR_BAD_ARG);
  }
}

// ---- fax options -------------------------------------------------------------------------------

namespace {

constexpr Names kOptNames{"DCORE_SetT38Options", "Before UT_SemWait in  DCORE_SetT38Options\n",
                          "Exiting..Invalid Chnl Pointer passed\n", "DCORE_StopPlaying", Form::Req, "\n"};

}  // namespace

int32_t DCORE_SetT38Options(DcoreChannel* ch, DtlMessage* msg) {
  Run run;
  int32_t rc;
  if (!dcore_step::begin(kOptNames, ch, msg, &run, &rc)) return rc;
  auto* p = static_cast<DcoreT38OptParams*>(run.r->pvParams);
  if (p == nullptr) return dcore_step::finish(run, DCORE_ERR_BAD_ARG);
  const DcoreT38Options& o = p->stOpts;
  auto* fax = ch->usConnType == 7 ? static_cast<DapiFoipParams*>(ch->pvConnParams) : nullptr;
  switch (run.state) {
    case 1:
      if (ch->usConnType != 7) {
        auto* v = ch->usConnType == 2 ? static_cast<DapiVoipParams*>(ch->pvConnParams) : nullptr;
        if (v == nullptr) return dcore_step::finish(run, DCORE_ERR_UNSUPPORTED);
        if (o.ucUseStored == 0) {
          v->stT38FaxOpt = o.stFaxOpt;
          v->ucT38FaxLevel = o.ucFaxLevel;
          v->ucT38Stored = 1;
        }
        v->ucFaxAutoSwitch = o.ucAutoSwitch;
        v->usFaxToneMask = o.usToneMask;
        return dcore_step::finish(run, 0);
      }
      if (fax == nullptr) return dcore_step::finish(run, DCORE_ERR_BAD_ARG);
      if (o.ucUseStored == 0 && memcmp(&o.stFaxOpt, &fax->stFaxOpt, sizeof o.stFaxOpt) != 0) {
        fax->stFaxOpt = o.stFaxOpt;
        p->ucSentOpt = 1;
        rc = DCORE_SetFaxOptions(ch, &fax->stFaxOpt, nullptr);
        if (rc == 0) return 0;
        UT_ErrorLog(kMod, "DCORE_SetT38Options: Unable to send FAX_OPT\n");
        return dcore_step::finish(run, rc);
      }
      dcore_step::skip(run);
      [[fallthrough]];
    case 2:
      if (p->ucSentOpt) {
        const int32_t st = dcore_step::check(run, msg, 0x8003);
        if (st != 0) return dcore_step::finish(run, st);
      }
      if (fax == nullptr) return dcore_step::finish(run, DCORE_ERR_BAD_ARG);
      if (o.ucUseStored == 0 && o.ucFaxLevel != fax->ucFaxLevel) {
        fax->ucFaxLevel = o.ucFaxLevel;
        rc = DCORE_SetFaxLvl(ch, fax->ucFaxLevel, nullptr);
        if (rc == 0) return 0;
        UT_ErrorLog(kMod, "DCORE_SetT38Options: Unable to send FAXLVL\n");
        return dcore_step::finish(run, rc);
      }
      return dcore_step::finish(run, 0);
    case 3:
      return dcore_step::finish(run, dcore_step::check(run, msg, 0x8026));
    default:
      return dcore_step::finish(run, DCORE_ERR_BAD_ARG);
  }
}

// ---- the automatic switch ----------------------------------------------------------------------

void DCORE_SendProcessFaxEvent(DcoreChannel* ch, uint32_t bits) {
  auto* r = static_cast<DcoreRequest*>(calloc(1, sizeof(DcoreRequest)));
  auto* p = static_cast<DcoreT38Params*>(calloc(1, sizeof(DcoreT38Params)));
  if (r == nullptr || p == nullptr) {
    UT_ErrorLog(kMod, "No memory avilable\r\n");
    free(r);
    free(p);
    return;
  }
  r->ulId = ch->ulConnId;
  r->ucLevel = DCORE_LEVEL_CONN;
  r->pvParams = p;
  r->pfnHandler = DCORE_SwitchToT38;
  r->pfnCallback = DCORE_NotifyT38Switchover;
  r->ulReqId = bits;
  uint8_t taken = 0;
  const int32_t rc = DCORE_SubmitRequest(ch, r, &taken);
  if (!taken) {
    UT_ErrorLog(kMod, "DCORE_SendProcessFaxEvent: switch not queued %d\r\n", static_cast<int>(rc));
    free(p);
    free(r);
  }
}

void DCORE_NotifyT38Switchover(uint32_t id, uint8_t level, int32_t status, void* data, uint32_t length,
                               uint32_t reqId) {
  (void)level;
  (void)data;
  (void)length;
  UT_LOG(kMod, 1, "DCORE_NotifyT38Switchover Entry Conn = %u\r\n", id);
  DcoreChannel* ch = DMGR_GetConnection(id);
  if (ch == nullptr) {
    UT_ErrorLog(kMod, "Errors while notifying swithover to user\r\n");
    return;
  }
  DcoreEvtT38 evt{id, status, reqId};
  DcoreEventCb cb;
  {
    Lock lock(ch->pstReqSem);
    cb = ch->pfnEventCb;
  }
  if (cb == nullptr && ch->pstDevice != nullptr) cb = ch->pstDevice->pfnEventCb;
  if (cb == nullptr) cb = pfnEventCallback_g.load();
  if (cb != nullptr) {
    UT_LOG(kMod, 1, "DCORE_NotifyT38Switchover Calling event CB Code = %u\r\n", DCORE_EVT_T38_DONE);
    cb(DCORE_EVT_T38_DONE, &evt);
  }
  UT_LOG(kMod, 1, "DCORE_NotifyT38Switchover Exit\r\n");
}
