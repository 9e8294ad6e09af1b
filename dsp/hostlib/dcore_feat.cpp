// The feature machines of the DSP host library's core (see dcore_req.h): the device's TDM,
// Ethernet and IP identity, a connection's IP/UDP header, codec, packet interval, payload
// type, echo-canceller reset, named events, RTP SSRC, tones, and caller-identity
// generation and detection.
//
// Each machine sends its commands one after the other on its request's channel, checks
// each answer, skips the steps that the channel's or device's state makes needless, and
// stores what succeeded. Several close a connection's voice path around their setting
// and open it again after (the voice-path wrap). The device fields are written only by
// requests of the device's supervisor channel, the channel fields only by requests of that
// channel, so the channel's queue orders every writer.
//
// Threads: as every handler (dcore_req.h).
#include <cstring>

#include "dsp/hostlib/dcore_req.h"
#include "dsp/hostlib/dcore_step.h"

using dcore_step::finish;
using dcore_step::Form;
using dcore_step::Names;
using dcore_step::Run;
using dcore_step::sent;

namespace {

constexpr int kCoderKeepOpen = 3;  // the fifth byte of the coder options (option 4)

// The log texts of one machine in the usual pattern.
#define DCORE_NAMES(fn, form, eol) \
  Names { #fn, "Entered " #fn eol, "Invalid ChnlId Passed to " #fn eol, #fn, form, eol }

constexpr Names kTdm = DCORE_NAMES(DCORE_SetTDMParams, Form::req, "\n");
constexpr Names kEthMac{"DCORE_SetEthMac", "Entered DCORE_SetEthMac\n", "Invalid ChnlId Passed to DCORE_SetEthMac\n",
                        "DCORE_PassThru", Form::Req, "\n"};
constexpr Names kDevIp = DCORE_NAMES(DCORE_SetDeviceIPAddr, Form::Req, "\n");
constexpr Names kIpUdp{"DCORE_SetSrcDestConIpUdp", "Entered DCORE_SetSrcDestConIpUdp\n",
                       "Invalid ChnlId Passed to DCORE_SetDeviceIPAddr\n", "DCORE_SetSrcDestConIpUdp", Form::Req, "\n"};
constexpr Names kConnIp = DCORE_NAMES(DCORE_SetConnIPParams, Form::Req, "\n");
constexpr Names kCodec = DCORE_NAMES(DCORE_SetCodecType, Form::Req, "\n");
constexpr Names kPktInt{"DAPI_SetPacketInterval", "Entered DAPI_SetPacketInterval\n",
                        "Invalid ChnlId Passed to DAPI_SetPacketInterval\n", "DCORE_SetCodecType", Form::Req, "\n"};
constexpr Names kPayload = DCORE_NAMES(DCORE_SetPayloadType, Form::Req, "\n");
constexpr Names kEcho{"DCORE_EchoCancellorReset", "Entered DCORE_SetPayloadType\n",
                      "Invalid ChnlId Passed to DCORE_SetPayloadType\n", "DCORE_EchoCancellorReset", Form::Req, "\n"};
constexpr Names kNte = DCORE_NAMES(DCORE_SendNte, Form::Req, "\n");
constexpr Names kSsrc = DCORE_NAMES(DCORE_SetRtpSsrcHeader, Form::Req, "\n");
constexpr Names kStartTone{"DCORE_StartTone", "Entered DCORE_StartTone", "Invalid ChnlId Passed to DCORE_StartTone\n",
                           "DCORE_StartTone", Form::req, "\n"};
constexpr Names kStopTone{"DCORE_StopTone", "Entered DCORE_StopTone", "Invalid ChnlId Passed to DCORE_StopTone\n",
                          "DCORE_StopTone", Form::req, "\n"};
constexpr Names kStartCid = DCORE_NAMES(DCORE_StartCallerId, Form::req, "\n");
constexpr Names kStopCid{"DCORE_StopCallerId", "Entered DCORE_StopCallerId",
                         "Invalid ChnlId Passed to DCORE_StopCallerId\n", "DCORE_StopCallerId", Form::req, "\n"};
constexpr Names kCidDet{"DCORE_EnableCIDDetection", "Entered DCORE_EnableCIDDection\n",
                        "Invalid ChnlId Passed to DCORE_EnableCIDDetection\n", "DCORE_EnableCIDDetection", Form::req,
                        "\n"};

#undef DCORE_NAMES

DapiVoipParams* voip(DcoreChannel* ch) {
  return ch->usConnType == 2 ? static_cast<DapiVoipParams*>(ch->pvConnParams) : nullptr;
}

bool voice_type(const DcoreChannel* ch) { return ch->usConnType == 2 || ch->usConnType == 7; }

// The frame's entry with the parameter record the machine needs: false when the handler
// returns `*rc` at once.
template <typename P>
bool enter(const Names& n, DcoreChannel* ch, DtlMessage* msg, Run* run, P** params, int32_t* rc) {
  if (!dcore_step::begin(n, ch, msg, run, rc)) return false;
  *params = static_cast<P*>(run->r->pvParams);
  if (*params != nullptr) return true;
  *rc = finish(*run, DCORE_ERR_BAD_ARG);
  return false;
}

// A step whose answer must be good before the next command: 0, or the completion.
#define DCORE_CHECK(run, msg, ...)                                  \
  do {                                                              \
    const int32_t st_ = dcore_step::check(run, msg, __VA_ARGS__);   \
    if (st_ != 0) return finish(run, st_);                          \
  } while (0)

// ---- the voice-path wrap ---------------------------------------------------------------------

// Step 1: an open path is closed for the setting, unless (for the packet interval and the
// Ethernet header) the coder options keep it open. True when the close went out.
bool wrap_close(DcoreChannel* ch, bool optional, uint8_t* reopen) {
  const DapiVoipParams* v = voip(ch);
  const bool keep = optional && v->stVceopt.aucOpt[kCoderKeepOpen] == 1;
  *reopen = DCORE_VoiceOpen(ch) != 0 && !keep ? 1 : 0;
  if (*reopen) DCORE_SetVoiceOpen(ch, 0);
  return *reopen != 0;
}

// Step 3, once the setting's answer was good: the path opens again when the wrap closed it.
int32_t wrap_reopen(Run& run, uint8_t reopen) {
  if (reopen != 1 || DCORE_VoiceOpen(run.ch) != 0) return finish(run, 0);
  DCORE_SetVoiceOpen(run.ch, 1);
  return sent(run, DCORE_SendVopena(run.ch));
}

}  // namespace

// ---- the device --------------------------------------------------------------------------------

int32_t DCORE_SetTDMParams(DcoreChannel* ch, DtlMessage* msg) {
  Run run;
  int32_t rc;
  if (!dcore_step::begin(kTdm, ch, msg, &run, &rc)) return rc;
  const auto* p = static_cast<const DcoreTdmParams*>(run.r->pvParams);
  if (p == nullptr) {
    UT_ErrorLog(dcore_step::kMod, "DCORE_SetTDMParams: pstTdm is NULL\n");
    return finish(run, DCORE_ERR_BAD_ARG);
  }
  switch (run.state) {
    case 1:
      return sent(run, DCORE_SelectTdm(ch, p));
    case 2:
      DCORE_CHECK(run, msg, 0x0417);
      return sent(run, DCORE_TdmEnableBus(ch, p->usBusMode));
    case 3:
      DCORE_CHECK(run, msg, 0x0405);
      return sent(run, DCORE_SetupTdmParam(ch, &p->astBus[0]));
    case 4:
    case 5:
    case 6: {
      DCORE_CHECK(run, msg, 0x0407);
      const int done = run.state - 3;  // bus blocks sent so far
      if (p->ucBusCount <= done) return finish(run, 0);
      return sent(run, DCORE_SetupTdmParam(ch, &p->astBus[done]));
    }
    case 7:
      return finish(run, dcore_step::check(run, msg, 0x0407));
    default:
      return finish(run, DCORE_ERR_BAD_ARG);
  }
}

int32_t DCORE_SetEthMac(DcoreChannel* ch, DtlMessage* msg) {
  Run run;
  int32_t rc;
  DcoreEthMacParams* p;
  if (!enter(kEthMac, ch, msg, &run, &p, &rc)) return rc;
  const bool sup = ch->usDspChnl == DCORE_SUPERVISOR;
  switch (run.state) {
    case 1:
      if (!sup) {
        if (ch->usConnType != 2 || voip(ch) == nullptr) return finish(run, DCORE_ERR_UNSUPPORTED);
        if (wrap_close(ch, true, &p->ucReopen)) return sent(run, DCORE_SendVopena(ch));
      }
      dcore_step::skip(run);
      [[fallthrough]];
    case 2:
      if (!sup && p->ucReopen == 1) DCORE_CHECK(run, msg, 0x8000);
      return sent(run, DCORE_SendEthMacAddr(ch, p->aucSrc, p->aucDst));
    case 3:
      DCORE_CHECK(run, msg, sup ? 0x0100 : 0x9010);
      if (!sup) return wrap_reopen(run, p->ucReopen);
      ch->pstDevice->ucEthHdr = 1;
      return finish(run, 0);
    case 4:
      return finish(run, dcore_step::check(run, msg, 0x8000));
    default:
      return finish(run, DCORE_ERR_BAD_ARG);
  }
}

int32_t DCORE_SetDeviceIPAddr(DcoreChannel* ch, DtlMessage* msg) {
  Run run;
  int32_t rc;
  DcoreIpAddrInfo* p;
  if (!enter(kDevIp, ch, msg, &run, &p, &rc)) return rc;
  DspDevice* dev = ch->pstDevice;
  switch (run.state) {
    case 1:
      // IP_SERVICE_CONFIG once per device.
      if (dev->ucIpMode != 1) return sent(run, DCORE_IpServiceConfig(ch, p->ucServiceOn & 1, p->ucServiceMode & 3));
      dcore_step::skip(run);
      [[fallthrough]];
    case 2:
      if (msg != nullptr) {
        DCORE_CHECK(run, msg, 0x0302);
        dev->ucIpMode = 1;
      }
      if (p->ucMode == 0) return sent(run, DCORE_SetIpAddr(ch, p->aulAddr[0]));
      return sent(run, DCORE_SetIpAddrList(ch, p->aulAddr, p->ucCount));
    case 3:
      DCORE_CHECK(run, msg, p->ucMode == 0 ? 0x0303 : 0x010F);
      dev->ulIpAddr = p->aulAddr[0];
      dev->ucAddrMode = p->ucMode == 1 ? 1 : 2;
      if (dev->ucArpIcmp == 0) return finish(run, 0);
      return sent(run, DCORE_EnableARP(ch));
    case 4:
      DCORE_CHECK(run, msg, 0x0105);
      return sent(run, DCORE_EnableICMP(ch));
    case 5:
      return finish(run, dcore_step::check(run, msg, 0x0304));
    default:
      return finish(run, DCORE_ERR_BAD_ARG);
  }
}

// ---- a connection's IP/UDP header --------------------------------------------------------------

int32_t DCORE_SetSrcDestConIpUdp(DcoreChannel* ch, DtlMessage* msg) {
  Run run;
  int32_t rc;
  DcoreIpUdpParams* p;
  if (!enter(kIpUdp, ch, msg, &run, &p, &rc)) return rc;
  const bool sup = ch->usDspChnl == DCORE_SUPERVISOR;
  switch (run.state) {
    case 1: {
      if (!voice_type(ch)) return finish(run, DCORE_ERR_UNSUPPORTED);
      const DspDevice* dev = ch->pstDevice;
      if (dev->ucIpMode != 1) {
        UT_ErrorLog(dcore_step::kMod,
                    "DCORE_SetSrcDestConIpUdp:Send IP_SERVICE_CONFIG or call DAPI_SetDeviceIpAddr first\n");
        return finish(run, -68014);
      }
      // Each half stays with the connection until both are there, in either order.
      if (p->ucDest) {
        ch->ulDestIp = p->ulDestIp;
        ch->usDestPort = p->usDestPort;
      } else {
        ch->usSrcPort = p->usSrcPort;
      }
      if (dev->ulIpAddr == 0) {
        UT_ErrorLog(dcore_step::kMod, "DCORE_SetSrcDestConIpUdp:Call DAPI_SetDeviceIPAddr first\n");
        return finish(run, -68018);
      }
      if (ch->ulDestIp == 0 || ch->usDestPort == 0) {
        UT_LOG(UT_MOD_DAPI, 1, "DCORE_SetSrcDestConIpUdp:Incomplete info - Dest IP/UDP missing\n");
        return finish(run, -68020);
      }
      if (ch->usSrcPort == 0) {
        UT_LOG(UT_MOD_DAPI, 1, "DCORE_SetSrcDestConIpUdp:Incomplete info - Src UDP missing\n");
        return finish(run, -68019);
      }
      return sent(run, DCORE_SetIpHdrChnl(ch, nullptr));
    }
    case 2: {
      const int32_t st = dcore_step::check(run, msg, sup ? 0x0300 : 0x9000);
      if (st == 0 && !sup) ch->ucIpHdrSet = 1;
      return finish(run, st);
    }
    default:
      return finish(run, DCORE_ERR_BAD_ARG);
  }
}

int32_t DCORE_SetConnIPParams(DcoreChannel* ch, DtlMessage* msg) {
  Run run;
  int32_t rc;
  DcoreIpParams* p;
  if (!enter(kConnIp, ch, msg, &run, &p, &rc)) return rc;
  switch (run.state) {
    case 1:
      if (ch->pstDevice->ucIpMode != 1) {
        UT_ErrorLog(dcore_step::kMod,
                    "DCORE_SetConnIPParams:Send IP_SERVICE_CONFIG or call DAPI_SetDeviceIpAddr first\n");
        return finish(run, -68014);
      }
      if (!voice_type(ch)) return finish(run, DCORE_ERR_BAD_ARG);
      return sent(run, DCORE_SetIpHdrChnl(ch, p));
    case 2: {
      const int32_t st = dcore_step::check(run, msg, 0x9000);
      if (st == 0) ch->ucIpHdrSet = 1;
      return finish(run, st);
    }
    default:
      return finish(run, DCORE_ERR_BAD_ARG);
  }
}

// ---- codec, packet interval, payload type --------------------------------------------------------

namespace {

// The codec's completion: the new codec holds only when its path took it; a failure of
// the reopening is reported even when the rollback that followed went well.
int32_t codec_done(Run& run, DcoreCodecParams* p, int32_t status) {
  if (DapiVoipParams* v = voip(run.ch)) {
    if (status == 0 && p->ucChanged) v->ucCodec = p->ucCodec;
    else v->stVopena.ucRtpPT = p->ucSavedPt;
  }
  if (p->lSavedError != 0) status = p->lSavedError;
  return finish(run, status);
}

}  // namespace

int32_t DCORE_SetCodecType(DcoreChannel* ch, DtlMessage* msg) {
  Run run;
  int32_t rc;
  DcoreCodecParams* p;
  if (!enter(kCodec, ch, msg, &run, &p, &rc)) return rc;
  DapiVoipParams* v = voip(ch);
  if (v == nullptr) return finish(run, DCORE_ERR_UNSUPPORTED);
  switch (run.state) {
    case 1:
      p->ucSavedPt = v->stVopena.ucRtpPT;
      if (ch->ucPartKind == 0) return codec_done(run, p, -68014);
      v->stVopena.ucRtpPT = v->aucPayloadType[p->ucCodec % DAPI_CODECS];
      if (DCORE_VoiceOpen(ch) == 0) {
        // Nothing to tell the DSP now: the next opening carries the payload type.
        p->ucChanged = 1;
        return codec_done(run, p, 0);
      }
      DCORE_SetVoiceOpen(ch, 0);
      break;
    case 2: {
      const int32_t st = dcore_step::check(run, msg, 0x8000);
      if (st != 0) return codec_done(run, p, st);
      if (DCORE_VoiceOpen(ch) == 0) DCORE_SetVoiceOpen(ch, 1);
      break;
    }
    case 3: {
      const int32_t st = dcore_step::check(run, msg, 0x8000);
      if (st == 0) {
        p->ucChanged = 1;
        return codec_done(run, p, 0);
      }
      // The path opens again with the codec it had.
      p->lSavedError = st;
      v->stVopena.ucRtpPT = p->ucSavedPt;
      break;
    }
    case 4: {
      const int32_t st = dcore_step::check(run, msg, 0x8000);
      p->ucChanged = 0;
      return codec_done(run, p, st);
    }
    default:
      return codec_done(run, p, DCORE_ERR_BAD_ARG);
  }
  const int32_t sr = DCORE_SendVopena(ch);
  return sr == 0 ? 0 : codec_done(run, p, sr);
}

int32_t DCORE_SetPacketInterval(DcoreChannel* ch, DtlMessage* msg) {
  Run run;
  int32_t rc;
  DcorePktIntParams* p;
  if (!enter(kPktInt, ch, msg, &run, &p, &rc)) return rc;
  DapiVoipParams* v = voip(ch);
  switch (run.state) {
    case 1:
      if (v == nullptr) return finish(run, DCORE_ERR_UNSUPPORTED);
      if (wrap_close(ch, true, &p->ucReopen)) return sent(run, DCORE_SendVopena(ch));
      dcore_step::skip(run);
      [[fallthrough]];
    case 2:
      if (p->ucReopen == 1) DCORE_CHECK(run, msg, 0x8000);
      // Kept even when the DSP refuses it.
      v->stVceopt.ucPktInterval = p->ucInterval;
      return sent(run, DCORE_VoipVceopt(ch, &v->stVceopt, nullptr));
    case 3:
      DCORE_CHECK(run, msg, 0x8001);
      return wrap_reopen(run, p->ucReopen);
    case 4:
      return finish(run, dcore_step::check(run, msg, 0x8000));
    default:
      return finish(run, DCORE_ERR_BAD_ARG);
  }
}

int32_t DCORE_SetPayloadType(DcoreChannel* ch, DtlMessage* msg) {
  Run run;
  int32_t rc;
  DcorePayloadParams* p;
  if (!enter(kPayload, ch, msg, &run, &p, &rc)) return rc;
  // Direction 2 sets the transmit side, then the receive side.
  const uint8_t first = p->ucDirection == 1 ? 1 : 0;
  switch (run.state) {
    case 1:
      return sent(run, DCORE_PlTypSet(ch, p->usPayloadType, p->ucCodec, first));
    case 2:
      DCORE_CHECK(run, msg, first == 1 ? 0x802D : 0x802B);
      if (p->ucDirection != 2) return finish(run, 0);
      return sent(run, DCORE_PlTypSet(ch, p->usPayloadType, p->ucCodec, 1));
    case 3:
      return finish(run, dcore_step::check(run, msg, 0x802D));
    default:
      return finish(run, DCORE_ERR_BAD_ARG);
  }
}

// ---- single commands -----------------------------------------------------------------------------

namespace {

// A machine of one command: `step` at step 1, its answer `fcode` checked at step 2.
template <typename Send>
int32_t one_command(Run& run, DtlMessage* msg, uint16_t fcode, Send step) {
  if (run.state == 1) return sent(run, step());
  if (run.state == 2) return finish(run, dcore_step::check(run, msg, fcode));
  return finish(run, DCORE_ERR_BAD_ARG);
}

}  // namespace

int32_t DCORE_EchoCancellorReset(DcoreChannel* ch, DtlMessage* msg) {
  Run run;
  int32_t rc;
  if (!dcore_step::begin(kEcho, ch, msg, &run, &rc)) return rc;
  DapiVoipParams* v = voip(ch);
  if (v == nullptr) return finish(run, DCORE_ERR_UNSUPPORTED);
  return one_command(run, msg, 0x8006, [&] { return DCORE_VoipEchoCancel(ch, &v->stEchoCan, nullptr); });
}

int32_t DCORE_SendNte(DcoreChannel* ch, DtlMessage* msg) {
  Run run;
  int32_t rc;
  DcoreNte* p;
  if (!enter(kNte, ch, msg, &run, &p, &rc)) return rc;
  if (ch->usConnType != 2) return finish(run, DCORE_ERR_UNSUPPORTED);
  return one_command(run, msg, 0x801E, [&] { return DCORE_SendNteCmd(ch, p); });
}

int32_t DCORE_SetRtpSsrcHeader(DcoreChannel* ch, DtlMessage* msg) {
  Run run;
  int32_t rc;
  DcoreSsrcParams* p;
  if (!enter(kSsrc, ch, msg, &run, &p, &rc)) return rc;
  DapiVoipParams* v = voip(ch);
  // The type first: another connection keeps its parameters.
  if (v == nullptr) return finish(run, DCORE_ERR_UNSUPPORTED);
  return one_command(run, msg, 0x8000, [&] {
    v->stVopena.ulSsrc = p->ulSsrc;
    return DCORE_SendVopena(ch);
  });
}

int32_t DCORE_StartTone(DcoreChannel* ch, DtlMessage* msg) {
  Run run;
  int32_t rc;
  DcoreToneParams* p;
  if (!enter(kStartTone, ch, msg, &run, &p, &rc)) return rc;
  return one_command(run, msg, 0x8009, [&] { return DCORE_StartTonGen(ch, &p->stTone); });
}

int32_t DCORE_StopTone(DcoreChannel* ch, DtlMessage* msg) {
  Run run;
  int32_t rc;
  DcoreStopToneParams* p;
  if (!enter(kStopTone, ch, msg, &run, &p, &rc)) return rc;
  return one_command(run, msg, 0x8014, [&] { return DCORE_ToneOff(ch, p->usValue); });
}

int32_t DCORE_StopCallerId(DcoreChannel* ch, DtlMessage* msg) {
  Run run;
  int32_t rc;
  if (!dcore_step::begin(kStopCid, ch, msg, &run, &rc)) return rc;
  return one_command(run, msg, 0x803C, [&] { return DCORE_CNDStop(ch); });
}

// ---- caller identity ---------------------------------------------------------------------------

int32_t DCORE_StartCallerId(DcoreChannel* ch, DtlMessage* msg) {
  Run run;
  int32_t rc;
  DcoreCidGenParams* p;
  if (!enter(kStartCid, ch, msg, &run, &p, &rc)) return rc;
  switch (run.state) {
    case 1:
      return sent(run, DCORE_CNDSetp(ch, &p->stSetup));
    case 2:
      DCORE_CHECK(run, msg, 0x803A);
      p->stGen.ucOn = p->ucGenerate;
      return sent(run, DCORE_CNDOnOffGen(ch, &p->stGen));
    case 3:
      DCORE_CHECK(run, msg, p->ucGenerate != 0 ? 0x8039 : 0x803B);
      // The DSP reports the end of the generation with an indication; no timer runs for it.
      return 0;
    case 4:
      return finish(run, dcore_step::check(run, msg, 0x803D, DCORE_TYPE_INDICATION));
    default:
      return finish(run, DCORE_ERR_BAD_ARG);
  }
}

int32_t DCORE_EnableCIDDetection(DcoreChannel* ch, DtlMessage* msg) {
  Run run;
  int32_t rc;
  DcoreCidDetect* p;
  if (!enter(kCidDet, ch, msg, &run, &p, &rc)) return rc;
  // Mode 2 (and above, rewritten to 2) restarts the detection: off, on, then the set-up.
  switch (run.state) {
    case 1:
      if (p->ucMode <= 1) return sent(run, DCORE_CNDDETCtrlSend(ch, p->ucMode));
      p->ucMode = 2;
      return sent(run, DCORE_CNDDETCtrlSend(ch, 0));
    case 2:
      DCORE_CHECK(run, msg, 0x80B1);
      if (p->ucMode == 2) return sent(run, DCORE_CNDDETCtrlSend(ch, 1));
      return sent(run, DCORE_CIDDetectionSetp(ch, p));
    case 3:
      if (p->ucMode != 2) return finish(run, dcore_step::check(run, msg, 0x80AE));
      DCORE_CHECK(run, msg, 0x80B1);
      return sent(run, DCORE_CIDDetectionSetp(ch, p));
    case 4:
      return finish(run, dcore_step::check(run, msg, 0x80AE));
    default:
      return finish(run, DCORE_ERR_BAD_ARG);
  }
}
