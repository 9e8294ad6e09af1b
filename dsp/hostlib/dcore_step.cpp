// The shared handler frame of the request machines (see dcore_step.h), and the voice-open
// state of a connection that several machines read and set.
#include "dsp/hostlib/dcore_step.h"

#include "dsp/hostlib/dcore_req.h"

namespace dcore_step {

namespace {

// A line made of the machine's parts; UT_VxLog drops lines over its limit anyway.
void trace(int level, const char* line) {
  if (UT_LogOn(kMod, level)) UT_VxLog(kMod, level, "%s", line);
}

}  // namespace

// On false the handler returns rc as it stands. After the missing-answer failure the request is
// already completed, so the handler must not call finish again.
bool begin(const Names& n, DcoreChannel* ch, DtlMessage* msg, Run* run, int32_t* rc) {
  trace(1, n.entered);
  if (ch == nullptr) {
    UT_ErrorLog(kMod, "%s", n.invalid);
    *rc = DCORE_ERR_BAD_ARG;
    return false;
  }
  uint16_t state;
  DcoreRequest* r = DCORE_FrontRequestStep(ch, n.empty, &state);
  if (r == nullptr) {
    *rc = DCORE_ERR_STATE;
    return false;
  }
  *run = Run{ch, r, state, &n};
  if (UT_LogOn(kMod, 2)) {
    char line[UT_LOG_MAX + 1];
    snprintf(line, sizeof line, "%s: Conn %u Req state = %d%s", n.name, ch->ulConnId, state, n.eol);
    trace(2, line);
  }
  // Step 1 starts the request and has no answer to read, while step 2 with a null message
  // completes it with DCORE_ERR_BAD_ARG. The run is filled in above because finish reads its
  // channel, request, state and names.
  if (state > 1 && msg == nullptr) {
    UT_ErrorLog(kMod, "%s: pst Msg should not be NULL in state %d%s", n.name, state, n.eol);
    *rc = finish(*run, DCORE_ERR_BAD_ARG);
    return false;
  }
  return true;
}

int32_t finish(Run& run, int32_t status) {
  char line[UT_LOG_MAX + 1];
  // The level is read once, so the line is traced only if it was formatted; a second reading could
  // differ and print an unset buffer.
  const bool on = UT_LogOn(kMod, 2);
  if (on && run.n->form == Form::req)
    snprintf(line, sizeof line, "%s Completing req (state=%d status=%d conn=%u)%s", run.n->name, run.state,
             static_cast<int>(status), run.ch->ulConnId, run.n->eol);
  else if (on)
    snprintf(line, sizeof line, "%s: Completing Req (State = %d) Status = %d%s", run.n->name, run.state,
             static_cast<int>(status), run.n->eol);
  if (on) trace(2, line);
  // The status goes in before the completion, since the record may be freed there. The exit line
  // below therefore uses only the names and the status argument.
  run.r->lStatus = status;
  DCORE_DoReqCompletion(run.ch, run.r, 1);
  run.r = nullptr;  // completed: freed, or its caller's again
  if (UT_LogOn(kMod, 1)) {
    if (run.n->form == Form::req)
      snprintf(line, sizeof line, "Exiting %s: Status = %d%s", run.n->name, static_cast<int>(status), run.n->eol);
    else
      snprintf(line, sizeof line, "%s: Exiting with status %d%s", run.n->name, static_cast<int>(status), run.n->eol);
    trace(1, line);
  }
  return status;
}

int32_t check(const Run& run, const DtlMessage* msg, uint16_t fcode, uint8_t type) {
  const bool sup = run.ch->usDspChnl == DCORE_SUPERVISOR;
  return DCORE_CheckStatus(msg, run.ch->usDspChnl, sup ? DCORE_CLASS_DEVICE : DCORE_CLASS_CHANNEL, type, fcode);
}

}  // namespace dcore_step

// ---- the voice-open state ----------------------------------------------------------------------

uint32_t DCORE_VoiceOpen(const DcoreChannel* ch) {
  // The connection type alone picks the struct behind the untyped parameters. Without parameters,
  // or with a type other than 2 or 7, the answer is 0, which DCORE_SwitchToT38 takes as already
  // closed and so sends no command.
  if (ch == nullptr || ch->pvConnParams == nullptr) return 0;
  if (ch->usConnType == 2) return static_cast<const DapiVoipParams*>(ch->pvConnParams)->ulVoiceOpen;
  if (ch->usConnType == 7) return static_cast<const DapiFoipParams*>(ch->pvConnParams)->ulVoiceOpen;
  return 0;
}

void DCORE_SetVoiceOpen(DcoreChannel* ch, uint32_t state) {
  if (ch == nullptr || ch->pvConnParams == nullptr) return;
  if (ch->usConnType == 2) {
    auto* p = static_cast<DapiVoipParams*>(ch->pvConnParams);
    p->ulVoiceOpen = state;
    // DCORE_SendVopena sends this stored command for type 2, so its mode must follow the state.
    p->stVopena.ucMode = static_cast<uint8_t>(state);
  } else if (ch->usConnType == 7) {
    static_cast<DapiFoipParams*>(ch->pvConnParams)->ulVoiceOpen = state;
  }
}

// Sends the state already stored, so a caller sets it first: the T.38 switch stores 0, then sends
// mode 0.
int32_t DCORE_SendVopena(DcoreChannel* ch) {
  if (ch == nullptr || ch->pvConnParams == nullptr) return DCORE_ERR_BAD_ARG;
  if (ch->usConnType == 2) return DCORE_VoipVopena(ch, &static_cast<DapiVoipParams*>(ch->pvConnParams)->stVopena, nullptr);
  // Fax over IP keeps no RTP header: the mode goes alone.
  DcoreVopena v{};
  v.ucMode = static_cast<uint8_t>(DCORE_VoiceOpen(ch));
  return DCORE_VoipVopena(ch, &v, nullptr);
}
