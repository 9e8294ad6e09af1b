// The media machines of the DSP host library's core (see dcore_req.h): recording into a
// host buffer or a frame handler, playing a host buffer, and converting host speech
// through the DSP.
//
// Voice moves as synchronised data: frames of the host buffer go to the DSP in chunks
// (240 bytes for a frame's first chunk, 244 after it, the rest as end-of-file data), one
// chunk per answer; recorded frames come back as data indications and are assembled with
// DCORE_HandleFrame. A recording or playing runs until its duration timer fires (the
// terminator), a stop is counted by DAPI_StopRecording/DAPI_StopPlaying, or the buffer is
// used up; each ends by switching the channel's mode off and waiting for that answer.
//
// The media state and the four counts of the channel are guarded by its media lock; the
// working fields live in the request's parameter record. Threads: as every handler.
// Limits: a frame's length is at most 65535 + 8 bytes (its u16 length field).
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
constexpr uint16_t kFcMode = 0x9400;
constexpr uint16_t kFcFlow = 0x9404;
constexpr uint32_t kMinDataCmd = 16;  // a data indication this short carries no voice

constexpr Names kRecNames{"DCORE_StartRecording", "Entered DCORE_StartRecording\n", "Exiting..Invalid Chnl Pointer passed\n",
                     "DCORE_StartRecording", Form::Req, "\n"};
constexpr Names kPlayNames{"DCORE_StartPlaying", "Entered DCORE_StartPlaying\n", "Exiting..Invalid Chnl Pointer passed\n",
                      "DCORE_StartPlaying", Form::Req, "\n"};
constexpr Names kConvNames{"DCORE_ConvertHostSpeechData", "Entered DCORE_ConvertHostSpeechData\n",
                      "Exiting..Invalid Chnl Pointer passed\n", "DCORE_ConvertHostSpeechData", Form::Req, "\n"};

class MediaLock {
 public:
  explicit MediaLock(const DcoreChannel* ch) : s_(ch->pstMediaSem) { UT_SemWait(s_, UT_WAIT_FOREVER); }
  ~MediaLock() { UT_SemPost(s_); }
  MediaLock(const MediaLock&) = delete;
  MediaLock& operator=(const MediaLock&) = delete;

 private:
  UtSem* s_;
};

// The step the next message finds is `next`: the entry increments it once more.
void hold(Run& run, uint16_t step) {
  UT_SemWait(run.ch->pstReqSem, UT_WAIT_FOREVER);
  run.r->usState = step;
  UT_SemPost(run.ch->pstReqSem);
  run.state = step;
}

void set_media(DcoreChannel* ch, uint8_t state) {
  MediaLock lock(ch);
  ch->ucMediaState = state;
}

int32_t send_mode(DcoreChannel* ch, const DcoreMediaParams* p, uint8_t mode) {
  DcoreChnlModeOpts o{};
  o.aucOpt[1] = p->ucCoding;
  o.aucOpt[2] = p->ucMediaHost;
  o.aucOpt[3] = p->ucSourceType;
  o.aucOpt[12] = p->ucCodingOpt;
  return DCORE_SetChnlMode(ch, mode, &o);
}

bool is_data(uint16_t fc) { return fc == DCORE_FC_SYNCDAT || fc == DCORE_FC_SYNCEOF; }

// ---- the send side ---------------------------------------------------------------------------

// Takes the next frame of the buffer; false when none fits (the data ends).
bool take_frame(DcoreMediaParams* p) {
  DcoreXferSend& s = p->stSend;
  const uint32_t at = p->ulBufLen - s.ulNotTaken;
  if (s.ulNotTaken < DCORE_FRAME_HDR) return false;
  uint16_t payload;
  memcpy(&payload, p->pucBuf + at + 6, sizeof payload);
  const uint32_t len = payload + DCORE_FRAME_HDR;
  UT_LOG(kMod, 1, "BufferLen = %d\n", static_cast<int>(len));
  if (len > s.ulNotTaken || payload == 0) return false;
  s.ulNotTaken -= len;
  s.ulFrameLeft = len;
  s.pucNext = p->pucBuf + at;
  s.ucFirst = 1;
  return true;
}

// The next chunk of the current frame: while more remains than a chunk holds, a SYNCDAT
// of a chunk, then the rest as SYNCEOF. (A bound of 240 for every chunk would let a later
// SYNCDAT of 244 read past a frame whose last part is 241 to 244 bytes.)
int32_t send_chunk(DcoreChannel* ch, DcoreMediaParams* p) {
  DcoreXferSend& s = p->stSend;
  const uint32_t chunk = s.ucFirst ? DCORE_CHUNK_FIRST : DCORE_CHUNK_NEXT;
  const bool more = s.ulFrameLeft > chunk;
  DcoreSendData d{};
  d.ucHdrFlag = s.ucFirst;
  d.ulLen = more ? chunk : s.ulFrameLeft;
  d.pucData = s.pucNext;
  const uint16_t fc = more ? DCORE_FC_SYNCDAT : DCORE_FC_SYNCEOF;
  if (more) {
    UT_LOG(kMod, 1, "StartPlaying:Sending SyncDat Command\n");
    UT_LOG(kMod, 1, "Len in Frame = %d Hdr = %d SizeLeft = %d\n", static_cast<int>(d.ulLen), s.ucFirst,
           static_cast<int>(s.ulFrameLeft));
  } else {
    UT_LOG(kMod, 1, "StartPlaying:Sending SyncEof Command\n");
  }
  s.usLastFc = fc;
  s.ulFrameLeft -= d.ulLen;
  s.pucNext = more ? s.pucNext + d.ulLen : nullptr;
  s.ucFirst = 0;
  return DCORE_SendData(ch, &d, fc);
}

// ---- the receive side ------------------------------------------------------------------------

// One data indication: acknowledged, appended; a complete frame goes to `deliver`.
// -1 when the message was not voice data or the frame goes on, 0 after a complete frame,
// else the failure that ends the request.
template <typename Deliver>
int32_t take_data(DcoreChannel* ch, DcoreMediaParams* p, const DtlMessage* msg, uint32_t room, Deliver deliver) {
  if (!has(msg, 0, 6)) return -1;
  const uint16_t fc = fcode_of(msg);
  if (!is_data(fc) || DCORE_CheckStatus(msg, ch->usDspChnl, DCORE_CLASS_CHANNEL, DCORE_TYPE_INDICATION, fc) != 0)
    return -1;
  DCORE_SendDataInd(ch, fc, 0, 0);
  DcoreXferRecv& rv = p->stRecv;
  if (!rv.ucMade) {
    if (cmd_bytes(msg) <= kMinDataCmd) {
      UT_ErrorLog(kMod, "Invalid SYNCDAT/SYNCEOF packet recieved\n");
      return -1;
    }
    rv.ucMade = 1;
    rv.ulRoom = room;
    rv.stFrame = DcoreFrameState{0, 1, nullptr, 0};
  }
  const int32_t rc = DCORE_HandleFrame(msg, &rv.stFrame);
  if (rc == -1) return -1;
  if (rc == 0) deliver(rv.stFrame.pucBuf, rv.stFrame.ulFill);
  free(rv.stFrame.pucBuf);
  rv.stFrame.pucBuf = nullptr;
  rv.stFrame.ulFill = 0;
  rv.stFrame.ulBufLen = 0;
  return rc;
}

// A complete frame into a destination buffer, behind what it holds; false when it was
// dropped for want of room.
bool store_frame(uint8_t* dest, uint32_t size, uint32_t* room, uint8_t* frame, uint32_t len) {
  const uint32_t l4 = (len + 3) & ~3u;
  if (*room == 0) return false;
  if (*room <= l4) {
    *room = 0;
    return false;
  }
  // The frame buffer holds at least the 8-byte header (DCORE_HandleFrame).
  const uint16_t payload = static_cast<uint16_t>(l4 - DCORE_FRAME_HDR);
  memcpy(frame + 6, &payload, sizeof payload);
  memcpy(dest + (size - *room), frame, len);
  *room -= l4;
  return true;
}

// ---- completion ---------------------------------------------------------------------------------

// The media request's own clean-up, then the frame's completion.
int32_t media_done(Run& run, DcoreMediaParams* p, int32_t status, uint8_t kind) {
  if (p != nullptr) {
    UT_DeleteTimer(p->pstDurationTimer);
    p->pstDurationTimer = nullptr;
    free(p->stRecv.stFrame.pucBuf);
    p->stRecv.stFrame.pucBuf = nullptr;
    if (kind != 1) {  // playing and conversion sent the call's copy
      free(p->pucBuf);
      p->pucBuf = nullptr;
    }
    if (status == 0 && kind != 0) {
      MediaLock lock(run.ch);
      uint32_t& stop = kind == 1 ? run.ch->ulStopRecPending : run.ch->ulStopPlayPending;
      uint32_t& started = kind == 1 ? run.ch->ulRecStarted : run.ch->ulPlayStarted;
      if (stop != 0) --stop;
      if (started != 0) --started;
    }
  }
  return dcore_step::finish(run, status);
}

enum : uint8_t { kConvert = 0, kRecord = 1, kPlay = 2 };

bool enter(const Names& n, DcoreChannel* ch, DtlMessage* msg, Run* run, DcoreMediaParams** p, int32_t* rc,
           uint8_t kind) {
  if (!dcore_step::begin(n, ch, msg, run, rc)) return false;
  *p = static_cast<DcoreMediaParams*>(run->r->pvParams);
  if (*p != nullptr) return true;
  *rc = media_done(*run, nullptr, DCORE_ERR_BAD_ARG, kind);
  return false;
}

// The wait for the mode-off answer (state `off`, reached again after each message that
// does not end it): late data is answered with mode off once more, the terminator is
// ignored, and the good answer ends the request.
int32_t mode_off_answer(Run& run, DcoreMediaParams* p, DtlMessage* msg, uint16_t off, uint8_t kind,
                        uint8_t lateType) {
  if (DCORE_IsRecPlayTerminatorMsg(msg)) {
    hold(run, off - 1);
    return 0;
  }
  if (has(msg, 0, 6) && is_data(fcode_of(msg)) && type_of(msg) == lateType) {
    DCORE_CheckStatus(msg, run.ch->usDspChnl, DCORE_CLASS_CHANNEL, lateType, fcode_of(msg));
    const int32_t rc = send_mode(run.ch, p, 0);
    if (rc != 0) return media_done(run, p, rc, kind);
    hold(run, off - 1);
    return 0;
  }
  const int32_t st = dcore_step::check(run, msg, kFcMode);
  if (st == 0 && kind != kConvert) set_media(run.ch, 0);
  return media_done(run, p, st, kind);
}

}  // namespace

// ---- recording --------------------------------------------------------------------------------

int32_t DCORE_StartRecording(DcoreChannel* ch, DtlMessage* msg) {
  Run run;
  int32_t rc;
  DcoreMediaParams* p;
  if (!enter(kRecNames, ch, msg, &run, &p, &rc, kRecord)) return rc;
  bool stop, recording;
  {
    MediaLock lock(ch);
    stop = ch->ulStopRecPending != 0;
    recording = ch->ucMediaState == 1;
  }
  if (stop && recording) {
    // The stop step: the channel leaves record mode and the request ends. The terminator
    // counts as a message that needs the mode off too, or the channel would stay in
    // record mode.
    UT_StopTimer(p->pstDurationTimer);
    if (DCORE_IsRecPlayTerminatorMsg(msg) || (has(msg, 0, 6) && is_data(fcode_of(msg)) &&
                                              type_of(msg) == DCORE_TYPE_INDICATION)) {
      rc = send_mode(ch, p, 0);
      if (rc == 0) set_media(ch, 0);
      return media_done(run, p, rc, kRecord);
    }
    const int32_t st = dcore_step::check(run, msg, kFcMode);
    if (st == 0) set_media(ch, 0);
    return media_done(run, p, st, kRecord);
  }
  switch (run.state) {
    case 1:
      if (stop) return media_done(run, p, 0, kRecord);
      rc = DCORE_SetFlowControl(ch);
      return rc == 0 ? 0 : media_done(run, p, rc, kRecord);
    case 2: {
      const int32_t st = dcore_step::check(run, msg, kFcFlow);
      if (st != 0 || stop) return media_done(run, p, st, kRecord);
      rc = send_mode(ch, p, 1);
      return rc == 0 ? 0 : media_done(run, p, rc, kRecord);
    }
    case 3: {
      const int32_t st = dcore_step::check(run, msg, kFcMode);
      if (st != 0) return media_done(run, p, st, kRecord);
      set_media(ch, 1);
      if (p->ulDuration != 0) UT_StartTimer(p->pstDurationTimer, p->ulDuration, DCORE_RecPlayTerminator, ch);
      if (stop) return media_done(run, p, 0, kRecord);
      return 0;
    }
    case 4: {
      if (DCORE_IsRecPlayTerminatorMsg(msg)) {
        rc = send_mode(ch, p, 0);
        if (rc != 0) return media_done(run, p, rc, kRecord);
        hold(run, 5);
        return 0;
      }
      rc = take_data(ch, p, msg, p->ulBufLen, [&](uint8_t* frame, uint32_t len) {
        if (p->pfnFrame != nullptr) {
          p->pfnFrame(ch->ulConnId, run.r->ucLevel, 0, frame, len, run.r->ulReqId);
        } else if (p->stRecv.ulRoom == 0 || p->pucBuf == nullptr) {
          UT_StopTimer(p->pstDurationTimer);
        } else {
          store_frame(p->pucBuf, p->ulBufLen, &p->stRecv.ulRoom, frame, len);
        }
      });
      if (rc != 0 && rc != -1) return media_done(run, p, rc, kRecord);
      hold(run, 3);
      return 0;
    }
    case 6:
      return mode_off_answer(run, p, msg, 6, kRecord, DCORE_TYPE_INDICATION);
    default:
      return media_done(run, p, DCORE_ERR_BAD_ARG, kRecord);
  }
}

// ---- playing ----------------------------------------------------------------------------------

namespace {

// The data ends: the channel's mode goes off, and its answer is awaited in state 5.
int32_t play_end(Run& run, DcoreMediaParams* p) {
  p->stSend.ulNotTaken = 0;
  UT_StopTimer(p->pstDurationTimer);
  const int32_t rc = send_mode(run.ch, p, 0);
  if (rc != 0) return media_done(run, p, rc, kPlay);
  hold(run, 4);
  return 0;
}

}  // namespace

int32_t DCORE_StartPlaying(DcoreChannel* ch, DtlMessage* msg) {
  Run run;
  int32_t rc;
  DcoreMediaParams* p;
  if (!enter(kPlayNames, ch, msg, &run, &p, &rc, kPlay)) return rc;
  bool stop;
  {
    MediaLock lock(ch);
    stop = ch->ulStopPlayPending != 0 && ch->ucMediaState == 2;
  }
  if (stop && run.state != 5) {
    UT_StopTimer(p->pstDurationTimer);
    hold(run, 5);
  }
  switch (run.state) {
    case 1:
      rc = send_mode(ch, p, 2);
      return rc == 0 ? 0 : media_done(run, p, rc, kPlay);
    case 2: {
      const int32_t st = dcore_step::check(run, msg, kFcMode);
      if (st != 0) return media_done(run, p, st, kPlay);
      set_media(ch, 2);
      if (p->ulDuration != 0) UT_StartTimer(p->pstDurationTimer, p->ulDuration, DCORE_RecPlayTerminator, ch);
      p->stSend = DcoreXferSend{0, p->ulBufLen, 1, nullptr, 0};
      if (!take_frame(p)) return play_end(run, p);
      rc = send_chunk(ch, p);
      return rc == 0 ? 0 : media_done(run, p, rc, kPlay);
    }
    case 3: {
      if (DCORE_IsRecPlayTerminatorMsg(msg)) {
        UT_LOG(kMod, 1, "StartPlaying:DAPI_IND_STOP_REC_PLAY\n");
        return play_end(run, p);
      }
      // A failed or missing answer loses that chunk, not the playing.
      dcore_step::check(run, msg, p->stSend.usLastFc);
      if (p->stSend.pucNext == nullptr && !take_frame(p)) return play_end(run, p);
      rc = send_chunk(ch, p);
      if (rc != 0) return media_done(run, p, rc, kPlay);
      hold(run, 2);
      return 0;
    }
    case 5:
      return mode_off_answer(run, p, msg, 5, kPlay, DCORE_TYPE_RESPONSE);
    default:
      return media_done(run, p, DCORE_ERR_BAD_ARG, kPlay);
  }
}

// ---- conversion -------------------------------------------------------------------------------

int32_t DCORE_ConvertHostSpeechData(DcoreChannel* ch, DtlMessage* msg) {
  Run run;
  int32_t rc;
  DcoreMediaParams* p;
  if (!enter(kConvNames, ch, msg, &run, &p, &rc, kConvert)) return rc;
  switch (run.state) {
    case 1:
      rc = send_mode(ch, p, 2);
      return rc == 0 ? 0 : media_done(run, p, rc, kConvert);
    case 2: {
      const int32_t st = dcore_step::check(run, msg, kFcMode);
      if (st != 0) return media_done(run, p, st, kConvert);
      p->stSend = DcoreXferSend{0, p->ulBufLen, 1, nullptr, 0};
      if (!take_frame(p)) {
        p->stSend.ulNotTaken = 0;
        rc = send_mode(ch, p, 0);
        if (rc != 0) return media_done(run, p, rc, kConvert);
        hold(run, 4);
        return 0;
      }
      rc = send_chunk(ch, p);
      return rc == 0 ? 0 : media_done(run, p, rc, kConvert);
    }
    case 3: {
      if (msg->fifo == nullptr)
        return media_done(run, p, DCORE_CheckStatus(msg, ch->usDspChnl, DCORE_CLASS_CHANNEL, DCORE_TYPE_RESPONSE,
                                                    p->stSend.usLastFc),
                          kConvert);
      if (has(msg, 0, 6) && type_of(msg) == DCORE_TYPE_INDICATION) {
        rc = take_data(ch, p, msg, p->ulOutSize, [&](uint8_t* frame, uint32_t len) {
          if (p->pucOut != nullptr) store_frame(p->pucOut, p->ulOutSize, &p->stRecv.ulRoom, frame, len);
        });
        if (rc != 0 && rc != -1) return media_done(run, p, rc, kConvert);
        hold(run, 2);
        return 0;
      }
      const int32_t st = dcore_step::check(run, msg, p->stSend.usLastFc);
      // The input used up: the request ends with the last answer's status.
      if (p->stSend.pucNext == nullptr && !take_frame(p)) return media_done(run, p, st, kConvert);
      rc = send_chunk(ch, p);
      if (rc != 0) return media_done(run, p, rc, kConvert);
      hold(run, 2);
      return 0;
    }
    case 5:
      rc = send_mode(ch, p, 0);
      return rc == 0 ? 0 : media_done(run, p, rc, kConvert);
    case 6:
      return mode_off_answer(run, p, msg, 6, kConvert, DCORE_TYPE_INDICATION);
    default:
      return media_done(run, p, DCORE_ERR_BAD_ARG, kConvert);
  }
}
