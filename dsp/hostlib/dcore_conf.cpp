// The conference machines of the DSP host library's core (see dcore_req.h): conferences
// and their participants, created and destroyed on the device's supervisor channel, hold
// and mute.
//
// A participant is a DSP channel of its own: its create request runs on the supervisor
// channel until the DSP has given out the channel, then moves to the new channel for the
// voice-path commands, and the supervisor's next request may start. A destroy closes an
// open participant's voice path first, with a copy of its request (the step copy) run on
// the participant's channel, then destroys the participant on the supervisor channel.
// Destroying a conference removes its participants one at a time, lowest DSP channel
// first, then the conference; its record goes whatever the DSP answered.
//
// The participant table is written only by these machines and DCORE_CloseChnl, from the
// request at the head of the supervisor queue. Threads: as every handler.
// Limits: participant DSP channels 0-127; 64 conferences per device.
#include <cstdlib>
#include <cstring>

#include "dsp/hostlib/dcore_msg.h"
#include "dsp/hostlib/dcore_req.h"
#include "dsp/hostlib/dcore_step.h"

using namespace dcore_msg;
using dcore_step::Form;
using dcore_step::Names;
using dcore_step::Run;
using dcore_step::finish;

namespace {

constexpr int kMod = UT_MOD_CORE;

constexpr Names kCreateConf{"DCORE_CreateConference", "Entered DCORE_CreateConference\n",
                            "Exiting..Invalid Chnl Pointer passed\n", "DCORE_CreateConference", Form::Req, "\n"};
constexpr Names kCreatePart{"DCORE_CreateParticipant", "Entered DCORE_CreateParticipant\n",
                            "Exiting..Invalid Chnl Pointer passed\n", "DCORE_CreateParticipant", Form::Req, "\n"};
constexpr Names kDestroyConf{"DCORE_DestroyConference", "Entered DCORE_DestroyConference\n",
                             "Invalid ChnlId Passed to DCORE_DestroyConference\n", "DCORE_DestroyConference", Form::Req,
                             "\n"};
constexpr Names kDestroyPart{"DCORE_DestroyParticipant", "Entered DCORE_DestroyParticipant\n",
                             "Invalid ChnlId Passed to DCORE_DestroyParticipant\n", "DCORE_DestroyParticipant",
                             Form::Req, "\n"};
constexpr Names kHold{"DCORE_PutParticipantOnHold", "Entered DCORE_PutParticipantOnHold\n",
                      "Exiting..Invalid Chnl Pointer passed\n", "DCORE_PutParticipantOnHold", Form::Req, "\n"};
constexpr Names kMute{"DCORE_MutePartId", "Entered DCORE_MutePartId\n", "Exiting..Invalid Chnl Pointer passed\n",
                      "DCORE_MutePartId", Form::Req, "\n"};

class Lock {
 public:
  explicit Lock(UtSem* s) : s_(s) { UT_SemWait(s_, UT_WAIT_FOREVER); }
  ~Lock() { UT_SemPost(s_); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  UtSem* s_;
};

// The number the DSP gave out: the answer's third word (w5).
uint16_t third_word(const DtlMessage* msg) { return cmd_word_or0(msg, 10); }

// A step whose answer must be good before the next command.
#define CONF_CHECK(run, msg, fc)                              \
  do {                                                        \
    const int32_t st_ = dcore_step::check(run, msg, fc);      \
    if (st_ != 0) return finish(run, st_);                    \
  } while (0)

}  // namespace

DspConference* DCORE_InitConference(DspDevice* dev, uint16_t dspConf, const DcoreConfTemplate* t) {
  if (dev == nullptr || t == nullptr) return nullptr;
  DspConference* c = DMGR_AddConf(dev, dspConf, t->ulConfId);
  if (c == nullptr) return nullptr;
  c->usDspConf = dspConf;
  c->pstDevice = dev;
  c->ulConfParam = t->ulConfParam;
  c->ucDtsFlag = t->ucDtsFlag;
  if (t->ucHasDts)
    memcpy(c->aucDts, t->aucDts, sizeof c->aucDts);
  else if (const DapiConfParams* d = DMGR_GetConfDefaults(); d != nullptr)
    memcpy(c->aucDts, d->aucBytes, sizeof c->aucDts);
  if (t->ucDtsFlag) c->aucDts[0] = 1;
  return c;
}

// ---- create ----------------------------------------------------------------------------------

int32_t DCORE_CreateConference(DcoreChannel* ch, DtlMessage* msg) {
  Run run;
  int32_t rc;
  if (!dcore_step::begin(kCreateConf, ch, msg, &run, &rc)) return rc;
  auto* t = static_cast<DcoreConfTemplate*>(run.r->pvParams);
  if (t == nullptr) return finish(run, DCORE_ERR_BAD_ARG);
  switch (run.state) {
    case 1:
      return dcore_step::sent(run, DCORE_CreateConf(ch, static_cast<uint16_t>(t->ulConfParam)));
    case 2: {
      CONF_CHECK(run, msg, 0x9310);
      DspConference* c = DCORE_InitConference(ch->pstDevice, third_word(msg), t);
      if (c == nullptr) return finish(run, DCORE_ERR_NO_MEMORY);
      UT_LOG(kMod, 2, "Created DSP Conference %d on Dev %d ConfId %d\n", c->usDspConf,
             static_cast<int>(ch->pstDevice->ulDevId), static_cast<int>(c->ulConfId));
      if (c->aucDts[0] == 0) return finish(run, 0);
      // The DSP's conference number goes in the first word, as a pass-through of this
      // command gets it.
      uint16_t words[12];
      memcpy(words, c->aucDts, sizeof words);
      words[0] = c->usDspConf;
      return dcore_step::sent(run, DCORE_ConfSetDTS(ch, words));
    }
    case 3:
      // DTS sent only because the defaults enable it ends at its answer unchecked.
      return finish(run, t->ucDtsFlag ? dcore_step::check(run, msg, 0x9316) : 0);
    default:
      return finish(run, DCORE_ERR_BAD_ARG);
  }
}

namespace {

// The participant's record exists: the request moves to its channel, and the supervisor
// channel's next request may start.
void move_to(DcoreChannel* sup, DcoreChannel* part, DcoreRequest* r) {
  {
    Lock lock(sup->pstReqSem);
    UT_RemoveNode(sup->pstReqList, &r->stNode);
  }
  r->stNode = UtListNode{};
  {
    Lock lock(part->pstReqSem);
    UT_AddToTail(part->pstReqList, &r->stNode);
  }
  if (!UT_IsListEmpty(sup->pstReqList)) DCORE_ProcessRequest(sup, nullptr);
}

const uint8_t* agc_block() {
  const DapiConfParams* d = DMGR_GetConfDefaults();
  return d == nullptr ? nullptr : d->aucBytes + DAPI_CONF_AGC;
}

int32_t part_done(Run& run, DcorePartTemplate* t, int32_t status) {
  if (status != 0 && run.r->pfnCallback != nullptr && t != nullptr) {
    free(t->stConn.pvConnParams);  // not handed to a channel record
    t->stConn.pvConnParams = nullptr;
  }
  return finish(run, status);
}

}  // namespace

int32_t DCORE_CreateParticipant(DcoreChannel* ch, DtlMessage* msg) {
  Run run;
  int32_t rc;
  if (!dcore_step::begin(kCreatePart, ch, msg, &run, &rc)) return rc;
  auto* t = static_cast<DcorePartTemplate*>(run.r->pvParams);
  const uint8_t* agc = agc_block();
  if (t == nullptr || t->pstConf == nullptr || agc == nullptr ||
      (run.state <= 2 && t->stConn.pvConnParams == nullptr))
    return part_done(run, t, DCORE_ERR_BAD_ARG);
  switch (run.state) {
    case 1: {
      DcorePart part{};
      part.usConf = t->pstConf->usDspConf;
      part.usPart = t->stConn.usTimeSlot;
      part.usMode = t->ucPartKind;
      rc = DCORE_CreatePart(ch, &part);
      return rc == 0 ? 0 : part_done(run, t, rc);
    }
    case 2: {
      rc = dcore_step::check(run, msg, 0x9312);
      if (rc != 0) return part_done(run, t, rc);
      const uint16_t number = third_word(msg);
      // The participant table has 128 places: a larger number cannot be kept.
      DcoreChannel* part = number < DAPI_MAX_PART ? DCORE_InitChannel(ch->pstDevice, number, &t->stConn) : nullptr;
      if (part == nullptr) return part_done(run, t, DCORE_ERR_NO_MEMORY);
      t->stConn.pvConnParams = nullptr;  // the record's now
      part->ucPartKind = t->ucPartKind;
      part->pstConf = t->pstConf;
      t->pstConf->apstPart[number] = part;
      UT_LOG(kMod, 2, "Created DSP Participant %d on Dev %d Participant Id %d\n", number,
             static_cast<int>(ch->pstDevice->ulDevId), static_cast<int>(part->ulConnId));
      DcoreRequest* r = run.r;
      move_to(ch, part, r);
      uint16_t enable;
      memcpy(&enable, agc, sizeof enable);
      if (enable != 0) {
        DcoreAgc a{};
        a.ucType = agc[2];
        memcpy(a.aucFlag, agc + 3, 2);
        memcpy(a.aucMode, agc + 5, 2);
        memcpy(a.aucLevel, agc + 7, 2);
        t->ucAgcSent = 1;
        rc = DCORE_PartAGCSET(part, &a);
        if (rc == 0) return 0;
        Run on{part, r, run.state, run.n};
        return part_done(on, t, rc);
      }
      // Straight on with the voice options, on the participant's channel.
      Run on{part, r, DCORE_NextStep(part, r), run.n};
      rc = DCORE_VoipVceopt(part, &static_cast<DapiVoipParams*>(part->pvConnParams)->stVceopt, nullptr);
      return rc == 0 ? 0 : part_done(on, t, rc);
    }
    case 3:
      if (t->ucAgcSent) {
        rc = dcore_step::check(run, msg, 0x80D1);
        if (rc != 0) return part_done(run, t, rc);
      }
      rc = DCORE_VoipVceopt(ch, &static_cast<DapiVoipParams*>(ch->pvConnParams)->stVceopt, nullptr);
      return rc == 0 ? 0 : part_done(run, t, rc);
    case 4:
      rc = dcore_step::check(run, msg, 0x8001);
      if (rc != 0) return part_done(run, t, rc);
      DCORE_SetVoiceOpen(ch, ch->ucPartKind == 0 ? 10 : 1);
      rc = DCORE_SendVopena(ch);
      return rc == 0 ? 0 : part_done(run, t, rc);
    case 5:
      return part_done(run, t, dcore_step::check(run, msg, 0x8000));
    default:
      return part_done(run, t, DCORE_ERR_BAD_ARG);
  }
}

// ---- destroy ----------------------------------------------------------------------------------

namespace {

enum : uint8_t { kStart = 0, kAwaitCopy = 1, kAwaitPart = 2, kAwaitConf = 3 };

int32_t conf_done(Run& run, DcoreConfDestroyParams* p, int32_t status, bool conference) {
  if (conference && p->pstConf != nullptr) {
    DMGR_RemoveConf(p->pstConf->pstDevice, p->pstConf->usDspConf);
    p->pstConf = nullptr;
  }
  if (!conference && p->pstPart != nullptr) {
    DCORE_CloseChnl(p->pstPart);
    p->pstPart = nullptr;
  }
  return finish(run, status);
}

int32_t destroy_part_cmd(Run& run, DcoreConfDestroyParams* p, bool conference) {
  DcorePart part{};
  part.usConf = p->pstPart->pstConf != nullptr ? p->pstPart->pstConf->usDspConf : 0;
  part.usPart = p->pstPart->usDspChnl;
  p->ucPhase = kAwaitPart;
  const int32_t rc = DCORE_DestroyPart(run.ch, &part);
  return rc == 0 ? 0 : conf_done(run, p, rc, conference);
}

// The participant's voice path closes first, by a copy of the request on its channel.
int32_t run_copy(Run& run, DcoreConfDestroyParams* p, bool conference) {
  auto* copy = static_cast<DcoreRequest*>(malloc(sizeof(DcoreRequest)));
  if (copy == nullptr) return conf_done(run, p, DCORE_ERR_NO_MEMORY, conference);
  *copy = *run.r;
  copy->stNode = UtListNode{};
  copy->ucInProgress = 0;
  copy->pstCmdMsg = nullptr;
  p->pstParent = run.r;
  p->ucPhase = kAwaitCopy;
  uint8_t taken = 0;
  const int32_t rc = DCORE_SubmitRequest(p->pstPart, copy, &taken);
  if (!taken) {
    free(copy);
    return conf_done(run, p, rc, conference);
  }
  return 0;
}

// The next participant of the conference, or its own destroy when none is left.
int32_t next_participant(Run& run, DcoreConfDestroyParams* p) {
  DspConference* c = p->pstConf;
  p->pstPart = nullptr;
  for (DcoreChannel* part : c->apstPart)
    if (part != nullptr) {
      p->pstPart = part;
      break;
    }
  if (p->pstPart == nullptr) {
    if (p->lLast != 0) return conf_done(run, p, p->lLast, true);
    p->ucPhase = kAwaitConf;
    const int32_t rc = DCORE_DestroyConf(run.ch, c->usDspConf);
    return rc == 0 ? 0 : conf_done(run, p, rc, true);
  }
  if (DCORE_VoiceOpen(p->pstPart) != 0) return run_copy(run, p, true);
  return destroy_part_cmd(run, p, true);
}

// The step copy on the participant's channel: VOPENA closed, then the parent goes on.
int32_t copy_step(DcoreChannel* part, DtlMessage* msg, bool conference) {
  DcoreRequest* copy;
  {
    Lock lock(part->pstReqSem);
    copy = reinterpret_cast<DcoreRequest*>(UT_GetFrontNode(part->pstReqList));
  }
  if (copy == nullptr) return DCORE_ERR_STATE;
  auto* p = static_cast<DcoreConfDestroyParams*>(copy->pvParams);
  DcoreChannel* sup = &part->pstDevice->stSupervisor;
  DcoreRequest* parent = p->pstParent;
  int32_t st;
  if (msg == nullptr) {
    {
      Lock lock(sup->pstReqSem);
      ++parent->usState;
    }
    DCORE_SetVoiceOpen(part, 0);
    st = DCORE_SendVopena(part);
    if (st == 0) return 0;
  } else {
    st = DCORE_CheckStatus(msg, part->usDspChnl, DCORE_CLASS_CHANNEL, DCORE_TYPE_RESPONSE, 0x8000);
    Lock lock(sup->pstReqSem);
    ++parent->usState;
  }
  // The copy leaves the participant's queue and is discarded.
  {
    Lock lock(part->pstReqSem);
    UT_RemoveNode(part->pstReqList, &copy->stNode);
  }
  copy->pvParams = nullptr;
  free(copy);
  if (!UT_IsListEmpty(part->pstReqList)) DCORE_ProcessRequest(part, nullptr);
  Run run{sup, parent, parent->usState, conference ? &kDestroyConf : &kDestroyPart};
  if (st != 0) return conf_done(run, p, st, conference);
  return destroy_part_cmd(run, p, conference);
}

}  // namespace

int32_t DCORE_DestroyConference(DcoreChannel* ch, DtlMessage* msg) {
  if (ch != nullptr && ch->usDspChnl != DCORE_SUPERVISOR) return copy_step(ch, msg, true);
  Run run;
  int32_t rc;
  if (!dcore_step::begin(kDestroyConf, ch, msg, &run, &rc)) return rc;
  auto* p = static_cast<DcoreConfDestroyParams*>(run.r->pvParams);
  if (p == nullptr) return finish(run, DCORE_ERR_BAD_ARG);
  switch (p->ucPhase) {
    case kStart:
      p->pstConf = DMGR_GetConfById(p->ulConfId);
      if (p->pstConf == nullptr) {
        UT_ErrorLog(kMod, "DCORE_DestroyConference: Invalid conference id confId:%d\n", static_cast<int>(p->ulConfId));
        return finish(run, DCORE_ERR_BAD_ARG);
      }
      return next_participant(run, p);
    case kAwaitPart: {
      p->lLast = dcore_step::check(run, msg, 0x9313);
      // The record the answer names goes; the one asked about goes too, so that an
      // answer naming another channel cannot keep the loop on the same participant.
      const uint16_t named = third_word(msg);
      DspConference* c = p->pstConf;
      if (named < DAPI_MAX_PART && c->apstPart[named] != nullptr) DCORE_CloseChnl(c->apstPart[named]);
      for (DcoreChannel* part : c->apstPart)
        if (part == p->pstPart) DCORE_CloseChnl(part);
      return next_participant(run, p);
    }
    case kAwaitConf:
      return conf_done(run, p, dcore_step::check(run, msg, 0x9311), true);
    default:
      return conf_done(run, p, DCORE_ERR_BAD_ARG, true);
  }
}

int32_t DCORE_DestroyParticipant(DcoreChannel* ch, DtlMessage* msg) {
  if (ch != nullptr && ch->usDspChnl != DCORE_SUPERVISOR) return copy_step(ch, msg, false);
  Run run;
  int32_t rc;
  if (!dcore_step::begin(kDestroyPart, ch, msg, &run, &rc)) return rc;
  auto* p = static_cast<DcoreConfDestroyParams*>(run.r->pvParams);
  if (p == nullptr) return finish(run, DCORE_ERR_BAD_ARG);
  switch (p->ucPhase) {
    case kStart:
      p->pstPart = DMGR_GetConnection(p->ulConnId);
      if (p->pstPart == nullptr || p->pstPart->ucPartKind >= 2) return finish(run, DCORE_ERR_BAD_ARG);
      UT_LOG(kMod, 2, "DCORE_DestroyParticipant: ConnState = %d\n", static_cast<int>(DCORE_VoiceOpen(p->pstPart)));
      if (DCORE_VoiceOpen(p->pstPart) != 0) return run_copy(run, p, false);
      return destroy_part_cmd(run, p, false);
    case kAwaitPart:
      return conf_done(run, p, dcore_step::check(run, msg, 0x9313), false);
    default:
      return conf_done(run, p, DCORE_ERR_BAD_ARG, false);
  }
}

// ---- hold and mute ------------------------------------------------------------------------------

int32_t DCORE_PutParticipantOnHold(DcoreChannel* ch, DtlMessage* msg) {
  Run run;
  int32_t rc;
  if (!dcore_step::begin(kHold, ch, msg, &run, &rc)) return rc;
  const auto* p = static_cast<const DcorePart*>(run.r->pvParams);
  if (p == nullptr) return finish(run, DCORE_ERR_BAD_ARG);
  if (run.state == 1) return dcore_step::sent(run, DCORE_HoldParticipant(ch, p));
  return finish(run, dcore_step::check(run, msg, 0x9315));
}

int32_t DCORE_MutePartId(DcoreChannel* ch, DtlMessage* msg) {
  Run run;
  int32_t rc;
  if (!dcore_step::begin(kMute, ch, msg, &run, &rc)) return rc;
  const auto* p = static_cast<const DcorePart*>(run.r->pvParams);
  if (p == nullptr) return finish(run, DCORE_ERR_BAD_ARG);
  if (run.state == 1) return dcore_step::sent(run, DCORE_MuteParticipant(ch, p));
  return finish(run, dcore_step::check(run, msg, 0x9314));
}
