// The DSP command builders of channels and devices (see dspcmds.h), with the engine's
// create- and destroy-channel commands and the parameter tracking of pass-through blocks.
//
// Every builder checks its record first and builds nothing on a refusal. A command sent
// alone lives in a cleared block of its size rounded up to 4, plus the 4 bytes the engine
// adds, freed when the send returns; an appended one must fit the aggregate's room.
#include "dsp/hostlib/dspcmds.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dsp/hostlib/dcore_msg.h"
#include "dsp/hostlib/dmgr.h"

using namespace dcore_msg;

namespace {

// Packs parameter records into DSP command blocks and reads such blocks back into a voice
// connection's record. A builder checks its values, then goes through chan_cmd or dev_cmd to emit,
// which either sends a block of its own or appends to an aggregate that DCORE_InitAggregate has
// prepared. A value out of range returns DCORE_ERR_BAD_ARG, while a null channel or record stops
// the process in nearly all builders. DCORE_ExtractVoIPParams undoes the packing, so a bit layout
// must be changed on both sides together. Parameter words are in host byte order; network header
// fields go high byte first.
constexpr int kMod = UT_MOD_CORE;

// Ends the process instead of returning a code, so builders may use their pointers without further
// tests once the check has passed.
[[noreturn]] void null_arg(const char* builder) {
  fprintf(stderr, "dspcmds: %s: null channel or record\n", builder);
  fflush(stderr);
  abort();
}
// A macro rather than a function, so that __func__ names the builder that was called wrongly.
#define DSPCMDS_REQUIRE(cond) \
  do {                        \
    if (!(cond)) null_arg(__func__); \
  } while (0)

// Flags are shifted into single bits, so a value of 2 would set the neighbouring bit.
bool flag(uint8_t v) { return v <= 1; }

// Parameter words of one command being laid out: word n lies at byte 6 + 2n.
struct Cmd {
  uint8_t* c;
  // Word 1 lands on bytes 8 and 9. The copy keeps host byte order and needs no alignment.
  void word(int n, uint16_t v) const { memcpy(c + 6 + 2 * n, &v, 2); }
  // Takes a byte offset, not a word number, and stores the high byte first: 0x1234 becomes 12 34.
  void be16(uint32_t off, uint16_t v) const {
    c[off] = static_cast<uint8_t>(v >> 8);
    c[off + 1] = static_cast<uint8_t>(v);
  }
  void be32(uint32_t off, uint32_t v) const {
    be16(off, static_cast<uint16_t>(v >> 16));
    be16(off + 2, static_cast<uint16_t>(v));
  }
};

// Holds the channel's sequence semaphore for a scope; the channel must already have one.
class SeqLock {
 public:
  explicit SeqLock(DcoreChannel* ch) : s_(ch->pstSeqSem) { UT_SemWait(s_, UT_WAIT_FOREVER); }
  ~SeqLock() { UT_SemPost(s_); }
  SeqLock(const SeqLock&) = delete;
  SeqLock& operator=(const SeqLock&) = delete;

 private:
  UtSem* s_;
};

// Builds one command of `len` bytes for DSP channel `chnl` and sends it, or appends it to
// the aggregate.
template <typename Fill>
int32_t emit(DcoreChannel* ch, DcoreAggregate* agg, uint16_t chnl, uint8_t cls, uint8_t type, uint16_t fc,
             uint32_t len, Fill fill) {
  // The block grows to a multiple of 4 while the set-up call gets the exact length: a 10-byte
  // command occupies 12 bytes and is announced as 10.
  const uint32_t size = DCORE_Round4(len);
  if (agg == nullptr) {
    // Cleared memory matters: builders leave out the words and header fields that are to be zero.
    auto* block = static_cast<uint8_t*>(calloc(size + DCORE_CMD_TAIL, 1));
    if (block == nullptr) return DCORE_ERR_NO_MEMORY;
    DtlMessage m{};
    m.fifo = block;
    DCORE_SetupCmdMsg(&m, chnl, cls, type, fc, static_cast<uint16_t>(len));
    // Runs after the header is set up, so a builder can still write word 0, as DCORE_ThcModeEnable
    // does.
    fill(Cmd{block});
    const int32_t rc = DCORE_SendDSPReq(ch, &m);
    free(block);
    return rc;
  }
  const uint32_t used = agg->stMsg.usBlockLen;
  // Testing used against the room first keeps the subtraction from wrapping. With a room of 100
  // and 84 used, 16 are left: a 12-byte command plus the 4 tail bytes just fits, a 16-byte one is
  // refused.
  if (agg->stMsg.fifo == nullptr || used > agg->ulRoom || size + DCORE_CMD_TAIL > agg->ulRoom - used)
    return DCORE_ERR_NO_MEMORY;
  uint8_t* c = agg->stMsg.fifo + used;
  memset(c, 0, size);
  // A temporary message lets the set-up call write its header at the append position without
  // moving the aggregate's own start.
  DtlMessage head{};
  head.fifo = c;
  DCORE_SetupCmdMsg(&head, chnl, cls, type, fc, static_cast<uint16_t>(len));
  fill(Cmd{c});
  // The newest command's flags and channel become those of the whole message, so one aggregate
  // should carry commands for one channel.
  agg->stMsg.usFlags = head.usFlags;
  agg->stMsg.usChannel = head.usChannel;
  agg->stMsg.usReserved = 0;
  // Only the command's size is added. The tail was checked but not counted, as it is needed once,
  // behind the last command.
  agg->stMsg.usBlockLen = static_cast<uint16_t>(used + size);
  agg->stMsg.ulLength = agg->stMsg.usBlockLen;
  SeqLock lock(ch);
  // Byte 1 of the first command, not of the one just appended, takes the channel's sequence index,
  // read under its semaphore.
  agg->stMsg.fifo[1] = ch->ucSeqIndex;
  return 0;
}

template <typename Fill>
int32_t chan_cmd(DcoreChannel* ch, DcoreAggregate* agg, uint16_t fc, uint32_t len, Fill fill) {
  return emit(ch, agg, ch->usDspChnl, DCORE_CLASS_CHANNEL, DCORE_TYPE_COMMAND, fc, len, fill);
}

// Device commands are sent alone. They are addressed to the number of the channel passed in, so
// the caller chooses the target by choosing the channel.
template <typename Fill>
int32_t dev_cmd(DcoreChannel* ch, uint16_t fc, uint32_t len, Fill fill) {
  return emit(ch, nullptr, ch->usDspChnl, DCORE_CLASS_DEVICE, DCORE_TYPE_COMMAND, fc, len, fill);
}

// A device command of parameter words 1 and up.
int32_t dev_words(DcoreChannel* ch, uint16_t fc, std::initializer_list<uint16_t> words) {
  // The 8 bytes are the header and word 0, which stays zero; two listed words make a command of 12
  // bytes.
  const uint32_t len = 8 + 2 * static_cast<uint32_t>(words.size());
  return dev_cmd(ch, fc, len, [&](Cmd c) {
    int n = 1;
    for (uint16_t w : words) c.word(n++, w);
  });
}

int32_t chan_words(DcoreChannel* ch, DcoreAggregate* agg, uint16_t fc, std::initializer_list<uint16_t> words) {
  const uint32_t len = 8 + 2 * static_cast<uint32_t>(words.size());
  return chan_cmd(ch, agg, fc, len, [&](Cmd c) {
    int n = 1;
    for (uint16_t w : words) c.word(n++, w);
  });
}

uint16_t hi(uint32_t v) { return static_cast<uint16_t>(v >> 16); }
uint16_t lo(uint32_t v) { return static_cast<uint16_t>(v); }

}  // namespace

// The buffer stays the caller's and must outlive the aggregate. The room must include the 4 tail
// bytes, or the last command that would fit is refused. The zeroed block length makes the first
// append start at the buffer's beginning.
void DCORE_InitAggregate(DcoreAggregate* agg, uint8_t* buffer, uint32_t room) {
  memset(agg, 0, sizeof *agg);
  agg->stMsg.usFlags = DTL_FLAG_MULTI | DTL_FLAG_VALID;
  agg->stMsg.fifo = buffer;
  agg->ulRoom = room;
}

// ---- voice-over-IP commands -----------------------------------------------------------------

int32_t DCORE_VoipVopena(DcoreChannel* ch, const DcoreVopena* r, DcoreAggregate* agg) {
  DSPCMDS_REQUIRE(ch != nullptr && r != nullptr);
  if (r->ucMode > 10) return DCORE_ERR_BAD_ARG;
  // The RTP fields are checked for all modes but 0, 2 and 10, although only mode 1 sends them.
  // Mode 5 with payload type 200 is therefore refused.
  if (r->ucMode != 0 && r->ucMode != 2 && r->ucMode != 10 &&
      (r->ucRtpV > 3 || r->ucRtpP > 1 || r->ucRtpX > 1 || r->ucRtpCC > 2 || r->ucRtpPT >= 128))
    return DCORE_ERR_BAD_ARG;
  if (r->ucMode != 1) return chan_words(ch, agg, 0x8000, {r->ucMode});
  // The fixed part ends behind the SSRC at byte 22, and each contributing source adds 4 bytes: two
  // of them make 30.
  const uint32_t len = 22 + 4u * r->ucRtpCC;
  return chan_cmd(ch, agg, 0x8000, len, [r](Cmd c) {
    c.word(1, r->ucMode);
    // The first two bytes of an RTP header without the marker bit: version 2 and payload type 8
    // with all else zero give 0x8008, stored as 80 08.
    c.be16(10, static_cast<uint16_t>(r->ucRtpV << 14 | r->ucRtpP << 13 | r->ucRtpX << 12 | r->ucRtpCC << 8 |
                                     r->ucRtpPT));
    c.be32(18, r->ulSsrc);  // behind three zero words
    for (int i = 0; i < r->ucRtpCC; ++i) c.be32(22 + 4 * i, r->aulCsrc[i]);
  });
}

int32_t DCORE_VoipVceopt(DcoreChannel* ch, const DcoreVceopt* r, DcoreAggregate* agg) {
  DSPCMDS_REQUIRE(ch != nullptr && r != nullptr);
  // Options are numbered from 1 and the array from 0.
  auto o = [r](int n) { return static_cast<uint16_t>(r->aucOpt[n - 1]); };  // option n
  if (r->ucPktInterval < 5 || r->ucPktInterval > 200) return DCORE_ERR_BAD_ARG;
  for (int n = 1; n <= 18; ++n) {
    // The limits follow the field widths below: two bits for options 1 and 16 to 18, three for
    // option 11, one for the rest. A larger value would run into the next field.
    const uint8_t max = n == 1 || n >= 16 ? 3 : n == 11 ? 7 : 1;
    if (o(n) > max) return DCORE_ERR_BAD_ARG;
  }
  return chan_cmd(ch, agg, 0x8001, 14, [r, o](Cmd c) {
    // With the channel defaults, an interval of 20 and options 2 to 4 on give 0x1438; in the next
    // word option 10 on and option 11 at 7 give 0x3C00.
    c.word(1, static_cast<uint16_t>(r->ucPktInterval << 8 | o(1) << 6 | o(2) << 5 | o(3) << 4 | o(4) << 3 |
                                    o(5) << 2 | o(6) << 1 | o(7)));
    c.word(2, static_cast<uint16_t>(o(8) << 15 | o(9) << 14 | o(10) << 13 | o(11) << 10 | o(12) << 9 | o(13) << 8 |
                                    o(14) << 7 | o(15) << 6 | o(16) << 4 | o(17) << 2 | o(18)));
    c.word(3, r->usWord3);
    // These bytes exist only because the block is rounded from 14 up to 16.
    c.c[14] = r->ucWord4High;  // the padding behind the 14 counted bytes
    c.c[15] = r->ucWord4Low;
  });
}

int32_t DCORE_VoipEchoCancel(DcoreChannel* ch, const DcoreEchoCan* r, DcoreAggregate* agg) {
  DSPCMDS_REQUIRE(ch != nullptr && r != nullptr);
  // Bit of each option in turn; bits 13 and 5 are skipped and bits 0 to 3 are left for the tail
  // code. DCORE_ExtractVoIPParams holds the same table, and the two must stay equal.
  static constexpr int kBits[10] = {15, 14, 12, 11, 10, 9, 8, 7, 6, 4};
  uint16_t w = 0;
  for (int i = 0; i < 10; ++i) {
    if (!flag(r->aucOpt[i])) return DCORE_ERR_BAD_ARG;
    w = static_cast<uint16_t>(w | r->aucOpt[i] << kBits[i]);
  }
  switch (r->ucTail) {
    case 0: case 1: case 3: case 5: case 7: case 15: break;
    default: return DCORE_ERR_BAD_ARG;
  }
  // The defaults, options 0 and 2 on with tail code 7, give 0x9007.
  return chan_words(ch, agg, 0x8006, {static_cast<uint16_t>(w | r->ucTail)});
}

int32_t DCORE_VoipDgain(DcoreChannel* ch, const DcoreDgain* r, DcoreAggregate* agg) {
  DSPCMDS_REQUIRE(ch != nullptr && r != nullptr);
  if (r->sRxGain < -140 || r->sRxGain > 60 || r->sTxGain < -140 || r->sTxGain > 60) return DCORE_ERR_BAD_ARG;
  // The casts keep the two's complement bits, so a gain of -30 travels as 0xFFE2 and the tracking
  // code gets it back through int16_t.
  return chan_words(ch, agg, 0x8005, {static_cast<uint16_t>(r->sRxGain), static_cast<uint16_t>(r->sTxGain)});
}

int32_t DCORE_VoipDtmfOpt(DcoreChannel* ch, const DcoreDtmfOpt* r, DcoreAggregate* agg) {
  DSPCMDS_REQUIRE(ch != nullptr && r != nullptr);
  uint16_t w = 0;
  for (int i = 0; i < 6; ++i) {
    if (!flag(r->aucOpt[i])) return DCORE_ERR_BAD_ARG;
    // Option 0 goes to bit 5 and option 5 to bit 0; the default, option 1 alone, gives 0x10.
    w = static_cast<uint16_t>(w | r->aucOpt[i] << (5 - i));
  }
  return chan_words(ch, agg, 0x8002, {w});
}

int32_t DCORE_VoipJbopt(DcoreChannel* ch, const DcoreJbopt* r, DcoreAggregate* agg) {
  DSPCMDS_REQUIRE(ch != nullptr && r != nullptr);
  for (uint16_t d : r->ausDelay)
    if (d > 200) return DCORE_ERR_BAD_ARG;
  // usValue has a lower limit only. The three delays above are checked one by one and not against
  // each other.
  if (r->usValue < 1000 || r->usFlag > 1 || r->usLimit > 500) return DCORE_ERR_BAD_ARG;
  return chan_words(ch, agg, 0x8090,
                    {r->ausDelay[0], r->ausDelay[1], r->ausDelay[2], r->usValue, r->usFlag, r->usLimit});
}

int32_t DCORE_VoipRPPH(DcoreChannel* ch, const DcoreRpph* r, DcoreAggregate* agg) {
  DSPCMDS_REQUIRE(ch != nullptr && r != nullptr);
  // Only the first of the seven values is checked; the others are sent as given.
  if (r->ausValue[0] > 63) return DCORE_ERR_BAD_ARG;
  const uint16_t* v = r->ausValue;
  return chan_words(ch, agg, 0x8007, {v[0], v[1], v[2], v[3], v[4], v[5], v[6]});
}

int32_t DCORE_VoIPLoopback(DcoreChannel* ch, const DcoreLoopback* r, DcoreAggregate* agg) {
  DSPCMDS_REQUIRE(ch != nullptr && r != nullptr);
  // Types 5 and 6 also carry the peer. Types 8 to 10 go out as a single word, and any other value
  // is sent as type 0 rather than refused: 7 becomes 0.
  if (r->usType == 5 || r->usType == 6) return chan_words(ch, agg, 0x8012, {r->usType, r->usPeer});
  const uint16_t type = r->usType >= 8 && r->usType <= 10 ? r->usType : 0;
  return chan_words(ch, agg, 0x8012, {type});
}

int32_t DCORE_ThcModeEnable(DcoreChannel* ch, uint8_t on, DcoreAggregate* agg) {
  DSPCMDS_REQUIRE(ch != nullptr);
  if (!flag(on)) return DCORE_ERR_BAD_ARG;
  // Eight bytes hold no parameter word beyond word 0, so the switch travels there.
  return chan_cmd(ch, agg, 0x9201, 8, [on](Cmd c) { c.word(0, on); });
}

int32_t DCORE_ThcRedirectRx(DcoreChannel* ch, uint16_t target, DcoreAggregate* agg) {
  DSPCMDS_REQUIRE(ch != nullptr);
  return chan_words(ch, agg, 0x9200, {target});
}

int32_t DCORE_PlTypSet(DcoreChannel* ch, uint16_t payloadType, uint8_t codec, uint8_t direction) {
  DSPCMDS_REQUIRE(ch != nullptr);
  (void)codec;  // chosen by the request; the command carries the payload type alone
  // Direction 1 selects 0x802D and every other value 0x802B. The payload type is not checked here.
  return chan_words(ch, nullptr, direction == 1 ? 0x802D : 0x802B, {payloadType});
}

int32_t DCORE_SendNteCmd(DcoreChannel* ch, const DcoreNte* r) {
  DSPCMDS_REQUIRE(ch != nullptr && r != nullptr);
  // When ulD is zero the short form is sent, and usB, usE and usC are left out whatever they hold.
  // The 32-bit fields travel high word first.
  if (r->ulD == 0) return chan_words(ch, nullptr, 0x801E, {hi(r->ulEvent), lo(r->ulEvent)});
  return chan_words(ch, nullptr, 0x801E,
                    {hi(r->ulEvent), lo(r->ulEvent), hi(r->ulD), lo(r->ulD), r->usB, r->usE, r->usC});
}

// ---- caller identity, tones --------------------------------------------------------------------

int32_t DCORE_CNDSetp(DcoreChannel* ch, const DcoreCndSetup* r) {
  DSPCMDS_REQUIRE(ch != nullptr && r != nullptr);
  if (!flag(r->ucLong)) return DCORE_ERR_BAD_ARG;
  // The long form makes a command of 86 bytes, the short one 50.
  const int words = r->ucLong ? 39 : 21;
  return chan_cmd(ch, nullptr, 0x803A, 8 + 2u * words, [r, words](Cmd c) {
    for (int i = 0; i < words; ++i) c.word(1 + i, r->ausWord[i]);
  });
}

// Off and on are different commands: off sends 0x803B with a zero word and does not look at the
// text.
int32_t DCORE_CNDOnOffGen(DcoreChannel* ch, const DcoreCndGen* r) {
  DSPCMDS_REQUIRE(ch != nullptr && r != nullptr);
  if (r->ucOn == 0) return chan_words(ch, nullptr, 0x803B, {0});
  if (r->ucTextLen > sizeof r->aucText) return DCORE_ERR_BAD_ARG;
  // The text starts at byte 10, behind its length word. Five characters make a length of 15 in a
  // block of 16, whose last byte stays zero.
  return chan_cmd(ch, nullptr, 0x8039, 10u + r->ucTextLen, [r](Cmd c) {
    c.word(1, r->ucTextLen);
    memcpy(c.c + 10, r->aucText, r->ucTextLen);
  });
}

int32_t DCORE_CNDStop(DcoreChannel* ch) {
  DSPCMDS_REQUIRE(ch != nullptr);
  // The empty list gives a bare command of 8 bytes.
  return chan_words(ch, nullptr, 0x803C, {});
}

int32_t DCORE_CIDDetectionSetp(DcoreChannel* ch, const DcoreCidDetect* r) {
  DSPCMDS_REQUIRE(ch != nullptr && r != nullptr);
  // Header and word 0 take 8 bytes, the 17 words the other 34.
  return chan_cmd(ch, nullptr, 0x80AE, 42, [r](Cmd c) {
    for (int i = 0; i < 17; ++i) c.word(1 + i, r->ausWord[i]);
  });
}

int32_t DCORE_CNDDETCtrlSend(DcoreChannel* ch, uint8_t mode) {
  DSPCMDS_REQUIRE(ch != nullptr);
  return chan_words(ch, nullptr, 0x80B1, {mode});
}

int32_t DCORE_StartTonGen(DcoreChannel* ch, const DcoreToneDef* r) {
  DSPCMDS_REQUIRE(ch != nullptr && r != nullptr);
  // This also refuses an empty tone definition, one with no parts, before anything is built.
  if (r->usParts < 1 || r->usParts > 4) return DCORE_ERR_BAD_ARG;
  for (int i = 0; i < r->usParts; ++i) {
    const DcoreTonePart& p = r->astPart[i];
    if (p.usFreq1 > 4000 || p.usFreq2 > 4000 || p.usFreq3 > 4000) return DCORE_ERR_BAD_ARG;
    if (p.usLevel1 >= 693 || p.usLevel2 >= 693 || p.usLevel3 >= 693) return DCORE_ERR_BAD_ARG;
  }
  // Header, word 0, the part count and repeat, eight words per part.
  const uint32_t words = 3 + 1 + 2 + 8u * r->usParts;
  // Counted in words, so doubled for bytes: one part gives 14 words or 28 bytes, four parts 38
  // words or 76 bytes.
  return chan_cmd(ch, nullptr, 0x8009, 2 * words, [r](Cmd c) {
    c.word(1, r->usParts);
    c.word(2, r->usRepeat);
    for (int i = 0; i < r->usParts; ++i) {
      const DcoreTonePart& p = r->astPart[i];
      const uint16_t v[8] = {p.usFreq1, p.usLevel1, p.usFreq2, p.usLevel2, p.usFreq3, p.usLevel3, p.usOnMs, p.usOffMs};
      // Part i starts at word 3 + 8i, so the second part begins at word 11, byte 28.
      for (int k = 0; k < 8; ++k) c.word(3 + 8 * i + k, v[k]);
    }
  });
}

int32_t DCORE_ToneOff(DcoreChannel* ch, uint16_t value) {
  DSPCMDS_REQUIRE(ch != nullptr);
  return chan_words(ch, nullptr, 0x8014, {value});
}

// ---- fax, tone options, channel mode, data -------------------------------------------------------

int32_t DCORE_SetFaxOptions(DcoreChannel* ch, const DcoreFaxOpt* r, DcoreAggregate* agg) {
  DSPCMDS_REQUIRE(ch != nullptr && r != nullptr);
  // Each limit is the largest value its bit field below can hold, so no option can spill into
  // another.
  static constexpr uint8_t kMax[9] = {3, 1, 3, 7, 7, 1, 1, 3, 7};
  for (int i = 0; i < 9; ++i)
    if (r->aucOpt[i] > kMax[i]) return DCORE_ERR_BAD_ARG;
  const uint8_t* o = r->aucOpt;
  // Options 0 to 6 share this word, with bits 7, 6 and 2 unused. The FoIP defaults, option 3 at 3
  // and option 6 at 1, give 0x0301.
  const uint16_t w1 = static_cast<uint16_t>(o[0] << 14 | o[1] << 13 | o[2] << 11 | o[3] << 8 | o[4] << 3 | o[5] << 1 | o[6]);
  const uint16_t w3 = static_cast<uint16_t>(o[7] << 3 | o[8]);
  return chan_words(ch, agg, 0x8003, {w1, 255, w3});
}

int32_t DCORE_SetFaxLvl(DcoreChannel* ch, uint8_t level, DcoreAggregate* agg) {
  DSPCMDS_REQUIRE(ch != nullptr);
  return chan_words(ch, agg, 0x8026, {level});
}

int32_t DCORE_SetToneCtrlOptions(DcoreChannel* ch, const DcoreToneCtrl* r, DcoreAggregate* agg) {
  DSPCMDS_REQUIRE(ch != nullptr && r != nullptr);
  uint16_t w = 0;
  for (int i = 0; i < 8; ++i) {
    if (!flag(r->aucOpt[i])) return DCORE_ERR_BAD_ARG;
    // Option 0 goes to bit 7 and option 7 to bit 0, so the first and last alone give 0x81.
    w = static_cast<uint16_t>(w | r->aucOpt[i] << (7 - i));
  }
  return chan_words(ch, agg, 0x805B, {w});
}

int32_t DCORE_SetToneRelayOptions(DcoreChannel* ch, const DcoreToneRelay* r, DcoreAggregate* agg) {
  DSPCMDS_REQUIRE(ch != nullptr && r != nullptr);
  for (uint8_t v : r->aucOpt)
    if (!flag(v)) return DCORE_ERR_BAD_ARG;
  // The three flags sit four bits apart; all on give 0x0111.
  return chan_words(ch, agg, 0x8092, {static_cast<uint16_t>(r->aucOpt[0] << 8 | r->aucOpt[1] << 4 | r->aucOpt[2])});
}

int32_t DCORE_SetChnlMode(DcoreChannel* ch, uint8_t mode, const DcoreChnlModeOpts* r) {
  DSPCMDS_REQUIRE(ch != nullptr && r != nullptr);
  const uint8_t* o = r->aucOpt;
  // The options are not checked. The inner cast keeps option 2 out of option 12's byte: option 2
  // at 0x12 and option 3 at 3 give 0x123, cut to 0x23.
  return chan_words(ch, nullptr, 0x9400,
                    {static_cast<uint16_t>(o[1] << 8 | mode),
                     static_cast<uint16_t>(o[12] << 8 | static_cast<uint8_t>(o[2] << 4 | o[3]))});
}

int32_t DCORE_SetFlowControl(DcoreChannel* ch) {
  DSPCMDS_REQUIRE(ch != nullptr);
  return chan_words(ch, nullptr, 0x9404, {1, 0});
}

int32_t DCORE_SetMediaHost(DcoreChannel* ch, uint16_t value) {
  DSPCMDS_REQUIRE(ch != nullptr);
  return chan_words(ch, nullptr, 0x9401, {value});
}

int32_t DCORE_SendData(DcoreChannel* ch, const DcoreSendData* r, uint16_t fcode) {
  DSPCMDS_REQUIRE(ch != nullptr && r != nullptr);
  // With the header flag set, the data starts 4 bytes later and those bytes stay zero.
  const uint32_t head = r->ucHdrFlag ? 12 : 8;
  if (r->ucHdrFlag > 1 || (r->ulLen != 0 && r->pucData == nullptr)) return DCORE_ERR_BAD_ARG;
  // A command longer than one adapter slot would be cut on the way.
  if (r->ulLen > DCORE_MAX_CMD - head) return DCORE_ERR_BAD_ARG;
  // A DCORE_FC_SYNCDAT command has a fixed size, the unused end being zero. The limit tested above
  // keeps the sum for the other codes from overflowing.
  const uint32_t len = fcode == DCORE_FC_SYNCDAT ? 252 : r->ulLen + head;
  // This matters for the fixed size: 244 data bytes fit behind the short head, 240 behind the long
  // one.
  if (r->ulLen > len - head) return DCORE_ERR_BAD_ARG;
  return chan_cmd(ch, nullptr, fcode, len, [r, head](Cmd c) {
    if (r->ulLen != 0) memcpy(c.c + head, r->pucData, r->ulLen);
  });
}

// Builds its block without emit because an indication has another message type and leaves through
// DCORE_SendIndToDsp instead of the request call.
int32_t DCORE_SendDataInd(DcoreChannel* ch, uint16_t fcode, uint16_t value1, uint16_t value2) {
  DSPCMDS_REQUIRE(ch != nullptr);
  auto* block = static_cast<uint8_t*>(calloc(12 + DCORE_CMD_TAIL, 1));
  if (block == nullptr) return DCORE_ERR_NO_MEMORY;
  DtlMessage m{};
  m.fifo = block;
  DCORE_SetupCmdMsg(&m, ch->usDspChnl, DCORE_CLASS_CHANNEL, DCORE_TYPE_HOST_IND, fcode, 12);
  Cmd{block}.word(1, value1);
  Cmd{block}.word(2, value2);
  const int32_t rc = DCORE_SendIndToDsp(ch, &m);
  free(block);
  return rc;
}

// ---- device commands --------------------------------------------------------------------------

int32_t DCORE_SendEthMacAddr(DcoreChannel* ch, const uint8_t* src, const uint8_t* dst) {
  DSPCMDS_REQUIRE(ch != nullptr && src != nullptr && dst != nullptr);
  const DcoreBoardHooks* h = DCORE_BoardHooks();
  // Without a hook the tag is 0xFFFF, which means no VLAN tag is written.
  const uint16_t tag = h != nullptr && h->vlan_tag != nullptr ? h->vlan_tag() : 0xFFFF;
  const uint8_t prio = h != nullptr && h->priority_tag != nullptr ? h->priority_tag() : 0;
  const bool vlan = tag < 0xFFFF;
  // The supervisor channel sets the header for the device, any other channel for itself; command
  // class and function code follow from that.
  const bool dev = ch->usDspChnl == DCORE_SUPERVISOR;
  return emit(ch, nullptr, ch->usDspChnl, dev ? DCORE_CLASS_DEVICE : DCORE_CLASS_CHANNEL, DCORE_TYPE_COMMAND,
              dev ? 0x0100 : 0x9010, vlan ? 28 : 24, [&](Cmd c) {
                c.word(1, 1);
                // The destination comes first, as in an Ethernet frame.
                memcpy(c.c + 10, dst, 6);
                memcpy(c.c + 16, src, 6);
                uint32_t at = 22;
                if (vlan) {
                  c.c[at++] = 0x81;
                  c.c[at++] = 0x00;
                  // Priority goes to the top three bits: tag 100 with priority 5 gives 0xA064.
                  c.be16(at, static_cast<uint16_t>(tag | (prio & 7) << 13));
                  at += 2;
                }
                // The EtherType of IPv4. A VLAN tag moves it from byte 22 to byte 26, which is why
                // the command grows from 24 to 28 bytes.
                c.c[at] = 0x08;
                c.c[at + 1] = 0x00;
              });
}

int32_t DCORE_SetIpHdrChnl(DcoreChannel* ch, const DcoreIpParams* rec) {
  DSPCMDS_REQUIRE(ch != nullptr);
  DcoreIpParams p{};
  if (rec != nullptr) {
    p = *rec;
  } else {
    // Without a record, addresses and ports come from the device and the channel. TOS and TTL come
    // from the voice parameters, where DCORE_ExtractVoIPParams keeps them, and stay 0 for other
    // connection types.
    p.ulSrcIp = ch->pstDevice != nullptr ? ch->pstDevice->ulIpAddr : 0;
    p.ulDstIp = ch->ulDestIp;
    p.usSrcPort = ch->usSrcPort;
    p.usDstPort = ch->usDestPort;
    if (ch->usConnType == 2 && ch->pvConnParams != nullptr) {
      const auto* v = static_cast<const DapiVoipParams*>(ch->pvConnParams);
      p.ucTos = v->stIpHdr.ucTos;
      p.ucTtl = v->stIpHdr.ucTtl;
    }
  }
  const bool dev = ch->usDspChnl == DCORE_SUPERVISOR;
  return emit(ch, nullptr, ch->usDspChnl, dev ? DCORE_CLASS_DEVICE : DCORE_CLASS_CHANNEL, DCORE_TYPE_COMMAND,
              dev ? 0x0300 : 0x9000, 38, [&p](Cmd c) {
                // A 20-byte IPv4 header at byte 10 and an 8-byte UDP header at byte 30 give the 38
                // bytes. Lengths and checksums stay zero.
                uint8_t* ip = c.c + 10;
                // Version 4 and a header length of five 32-bit words.
                ip[0] = 0x45;
                ip[1] = p.ucTos;
                ip[8] = p.ucTtl;
                ip[9] = 17;  // UDP
                // Addresses are copied in their stored form, while the ports below are converted
                // from host values.
                memcpy(ip + 12, &p.ulSrcIp, 4);
                memcpy(ip + 16, &p.ulDstIp, 4);
                c.be16(30, p.usSrcPort);
                c.be16(32, p.usDstPort);
              });
}

int32_t DCORE_IpServiceConfig(DcoreChannel* ch, uint8_t on, uint8_t mode) {
  DSPCMDS_REQUIRE(ch != nullptr);
  if (!flag(on) || mode > 3) return DCORE_ERR_BAD_ARG;
  // The mode takes the high byte and the switch the low one: mode 2 switched on gives 0x0201.
  return dev_words(ch, 0x0302, {static_cast<uint16_t>(mode << 8 | on)});
}

int32_t DCORE_SetIpAddr(DcoreChannel* ch, uint32_t address) {
  DSPCMDS_REQUIRE(ch != nullptr);
  // Low half first, unlike the 32-bit fields of DCORE_SendNteCmd. On a little-endian host this
  // keeps the address bytes in their memory order.
  return dev_words(ch, 0x0303, {lo(address), hi(address)});
}

int32_t DCORE_SetIpAddrList(DcoreChannel* ch, const uint32_t* addresses, uint32_t count) {
  DSPCMDS_REQUIRE(ch != nullptr && (addresses != nullptr || count == 0));
  // The sum is made in 64 bits because 4 * count could wrap: a count of 0x40000000 would give 0
  // and pass.
  if (8 + 4 * static_cast<uint64_t>(count) > DCORE_MAX_CMD) return DCORE_ERR_BAD_ARG;
  return dev_cmd(ch, 0x010F, 8 + 4 * count, [addresses, count](Cmd c) {
    // The addresses start at byte 8, right behind word 0, and keep their stored form.
    if (count != 0) memcpy(c.c + 8, addresses, 4 * count);
  });
}

int32_t DCORE_EnableARP(DcoreChannel* ch) {
  DSPCMDS_REQUIRE(ch != nullptr);
  return dev_words(ch, 0x0105, {1});
}

int32_t DCORE_EnableICMP(DcoreChannel* ch) {
  DSPCMDS_REQUIRE(ch != nullptr);
  return dev_words(ch, 0x0304, {0xFF01});
}

int32_t DCORE_SelectTdm(DcoreChannel* ch, const DcoreTdmParams* r) {
  DSPCMDS_REQUIRE(ch != nullptr && r != nullptr);
  if (r->usBusMode != 1 && r->usBusMode != 2 && r->usBusMode != 4) return DCORE_ERR_BAD_ARG;
  // The bus mode is also the number of buses: mode 2 allows one or two records, with bus numbers 0
  // and 1.
  if (r->ucBusCount < 1 || r->ucBusCount > r->usBusMode) return DCORE_ERR_BAD_ARG;
  for (int i = 0; i < r->ucBusCount; ++i) {
    const DcoreTdmBus& b = r->astBus[i];
    if (b.ucBusNo >= r->usBusMode || !flag(b.ucFlag9) || !flag(b.ucFlag10)) return DCORE_ERR_BAD_ARG;
    for (uint8_t f : b.aucFlag)
      if (!flag(f)) return DCORE_ERR_BAD_ARG;
    if (b.usFrameLen < 3 || b.usFrameLen > 1023 || b.usValueA > 4095 || b.usValueB > 4095) return DCORE_ERR_BAD_ARG;
  }
  // The bus records are checked but not sent here; DCORE_SetupTdmParam sends one bus and masks its
  // fields instead of refusing them.
  return dev_words(ch, 0x0417, {r->usBusMode});
}

int32_t DCORE_TdmEnableBus(DcoreChannel* ch, uint16_t value) {
  DSPCMDS_REQUIRE(ch != nullptr);
  return dev_words(ch, 0x0405, {static_cast<uint16_t>(value & 0xFF)});
}

int32_t DCORE_SetupTdmParam(DcoreChannel* ch, const DcoreTdmBus* b) {
  DSPCMDS_REQUIRE(ch != nullptr && b != nullptr);
  uint16_t flags = 0;
  // Flag 0 goes to bit 15 and flag 7 to bit 8, leaving the low byte for the frame length.
  for (int i = 0; i < 8; ++i) flags = static_cast<uint16_t>(flags | (b->aucFlag[i] & 1) << (15 - i));
  const uint16_t a = b->usValueA;
  // Two fields are split. A frame length of 511 puts 0xFF in the first word and 1 in the low bits
  // of the fourth, where bus 1 makes it 5. The top two of usValueA's 12 bits move to bits 15 and
  // 14, so 0xC05 contributes 0xC005.
  return dev_words(ch, 0x0407,
                   {static_cast<uint16_t>(flags | (b->usFrameLen & 0xFF)),
                    static_cast<uint16_t>((a >> 10 & 3) << 14 | (b->ucFlag9 & 1) << 11 | (b->ucFlag10 & 1) << 10 |
                                          (a & 0x3FF)),
                    b->usValueB, static_cast<uint16_t>((b->ucBusNo & 0x3F) << 2 | (b->usFrameLen >> 8 & 3))});
}

int32_t DCORE_SPUFeatureControl(DcoreChannel* ch) {
  DSPCMDS_REQUIRE(ch != nullptr);
  return dev_words(ch, 0x0013, {1});
}

int32_t DCORE_EnableMultiCmds(DcoreChannel* ch, uint8_t value) {
  DSPCMDS_REQUIRE(ch != nullptr);
  return dev_words(ch, 0x010A, {value});
}

int32_t DCORE_CreateChannel(DcoreChannel* channel, uint16_t connType, uint16_t timeSlot) {
  if (channel == nullptr) return DCORE_ERR_BAD_ARG;
  // Uses the new channel for the request but addresses the supervisor, unlike dev_cmd, which would
  // take the channel's own number.
  return emit(channel, nullptr, DCORE_SUPERVISOR, DCORE_CLASS_DEVICE, DCORE_TYPE_COMMAND, 0x0010, 12,
              [=](Cmd c) {
                c.word(1, connType);
                c.word(2, timeSlot);
              });
}

int32_t DCORE_DestroyChannel(DcoreChannel* channel, uint16_t dspChnl) {
  if (channel == nullptr) return DCORE_ERR_BAD_ARG;
  UT_LOG(kMod, 2, "DCORE_DestroyChannel->Dev-%u,Ch-%u\r\n",
         channel->pstDevice != nullptr ? channel->pstDevice->ulDevId : 0u, dspChnl);
  // The command goes to the number of the channel passed in; dspChnl is only the parameter that
  // names what to destroy.
  return dev_words(channel, 0x0011, {dspChnl});
}

// ---- conferences --------------------------------------------------------------------------------

int32_t DCORE_CreateConf(DcoreChannel* ch, uint16_t confId) {
  DSPCMDS_REQUIRE(ch != nullptr);
  return dev_words(ch, 0x9310, {confId});
}

int32_t DCORE_DestroyConf(DcoreChannel* ch, uint16_t confId) {
  DSPCMDS_REQUIRE(ch != nullptr);
  return dev_words(ch, 0x9311, {confId});
}

int32_t DCORE_CreatePart(DcoreChannel* ch, const DcorePart* r) {
  DSPCMDS_REQUIRE(ch != nullptr && r != nullptr);
  // Only creation checks the mode; the mute and hold commands send theirs as given.
  if (r->usMode > 1) return DCORE_ERR_BAD_ARG;
  return dev_words(ch, 0x9312, {r->usConf, r->usPart, r->usMode});
}

int32_t DCORE_DestroyPart(DcoreChannel* ch, const DcorePart* r) {
  DSPCMDS_REQUIRE(ch != nullptr && r != nullptr);
  return dev_words(ch, 0x9313, {r->usConf, r->usPart});
}

int32_t DCORE_MuteParticipant(DcoreChannel* ch, const DcorePart* r) {
  DSPCMDS_REQUIRE(ch != nullptr && r != nullptr);
  return dev_words(ch, 0x9314, {r->usConf, r->usPart, r->usMode});
}

int32_t DCORE_HoldParticipant(DcoreChannel* ch, const DcorePart* r) {
  DSPCMDS_REQUIRE(ch != nullptr && r != nullptr);
  return dev_words(ch, 0x9315, {r->usConf, r->usPart, r->usMode, r->usSource});
}

int32_t DCORE_ConfSetDTS(DcoreChannel* ch, const uint16_t* w) {
  DSPCMDS_REQUIRE(ch != nullptr && w != nullptr);
  // The caller must supply 12 words, the 24 bytes of a DTS block.
  return dev_words(ch, 0x9316, {w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9], w[10], w[11]});
}

int32_t DCORE_ConfSetPartDgain(DcoreChannel* ch, uint8_t selector) {
  DSPCMDS_REQUIRE(ch != nullptr);
  if (selector > 5) return DCORE_ERR_BAD_ARG;
  return dev_words(ch, 0x9319, {selector});
}

int32_t DCORE_PartAGCSET(DcoreChannel* ch, const DcoreAgc* r) {
  DSPCMDS_REQUIRE(ch != nullptr && r != nullptr);
  if (r->ucType > 7) return DCORE_ERR_BAD_ARG;
  for (int i = 0; i < 2; ++i)
    if (!flag(r->aucFlag[i]) || r->aucMode[i] > 2 || r->aucLevel[i] > 120) return DCORE_ERR_BAD_ARG;
  // The record's type takes the place of the usual command type in the header. The six words end
  // at byte 19, and the last two of the 22 bytes stay zero.
  return emit(ch, nullptr, ch->usDspChnl, DCORE_CLASS_CHANNEL, r->ucType, 0x80D1, 22, [r](Cmd c) {
    c.word(1, r->aucFlag[0]);
    c.word(2, r->aucFlag[1]);
    c.word(3, r->aucMode[0]);
    c.word(4, r->aucMode[1]);
    c.word(5, r->aucLevel[0]);
    c.word(6, r->aucLevel[1]);
  });
}

// ---- parameter tracking ----------------------------------------------------------------------------

void DCORE_ExtractVoIPParams(DcoreChannel* ch, const DtlMessage* message) {
  // Messages for other connection types, or without the multi-command flag, leave the record
  // untouched. For type 2, pvConnParams must point to a DapiVoipParams.
  if (ch == nullptr || ch->usConnType != 2 || ch->pvConnParams == nullptr || message == nullptr ||
      !(message->usFlags & DTL_FLAG_MULTI))
    return;
  auto* p = static_cast<DapiVoipParams*>(ch->pvConnParams);
  // Walks a copy, so stepping from command to command does not move the caller's message.
  DtlMessage view = *message;
  do {
    // The header must lie within the block before its function code and length are read; otherwise
    // the walk ends.
    if (!has(&view, 0, DCORE_CMD_HDR)) break;
    const DtlMessage* v = &view;
    auto word = [v](int n) { return cmd_word_or0(v, 6 + 2 * static_cast<uint32_t>(n)); };
    // Swaps the bytes of a field stored high byte first: 80 08 reads as 0x0880 on a little-endian
    // host and becomes 0x8008.
    auto be = [v](uint32_t off) {
      const uint16_t w = cmd_word_or0(v, off);
      return static_cast<uint16_t>(w << 8 | w >> 8);
    };
    const uint32_t len = cmd_bytes(v);
    switch (fcode_of(v)) {
      case 0x8000: {
        DcoreVopena& o = p->stVopena;
        o.ucMode = static_cast<uint8_t>(word(1));
        p->ulVoiceOpen = o.ucMode;  // the voice-open state is the mode the path was last given
        UT_LOG(kMod, 1, "DCORE_ExtractVoIPParams: stVopena.uVoiceOperation = %d\r\n", o.ucMode);
        // The one-word form carries no RTP header, so the values stored earlier stay valid. This
        // leaves the switch only, and the walk goes on.
        if (len < 22) break;
        const uint16_t rtp = be(10);
        o.ucRtpV = static_cast<uint8_t>(rtp >> 14);
        o.ucRtpP = static_cast<uint8_t>(rtp >> 13 & 1);
        o.ucRtpX = static_cast<uint8_t>(rtp >> 12 & 1);
        o.ucRtpCC = static_cast<uint8_t>(rtp >> 8 & 0xF);
        o.ucRtpPT = static_cast<uint8_t>(rtp & 0x7F);
        o.ulSsrc = static_cast<uint32_t>(be(18)) << 16 | be(20);
        UT_LOG(kMod, 1, "DCORE_ExtractVoIPParams: stVopena.uRtpHeaderV = %d\r\n", o.ucRtpV);
        UT_LOG(kMod, 1, "DCORE_ExtractVoIPParams: stVopena.uRtpHeaderP  = %d\r\n", o.ucRtpP);
        UT_LOG(kMod, 1, "DCORE_ExtractVoIPParams: stVopena.uRtpHeaderX = %d\r\n", o.ucRtpX);
        UT_LOG(kMod, 1, "DCORE_ExtractVoIPParams: stVopena.uRtpHeaderCC = %d\r\n", o.ucRtpCC);
        UT_LOG(kMod, 1, "DCORE_ExtractVoIPParams: stVopena.uRtpHeaderPT = %d\r\n", o.ucRtpPT);
        UT_LOG(kMod, 1, "DCORE_ExtractVoIPParams: stVopena.uSSRC = %d\r\n", static_cast<int>(o.ulSsrc));
        break;
      }
      case 0x8001: {
        DcoreVceopt& o = p->stVceopt;
        auto opt = [&o](int n, int val) { o.aucOpt[n - 1] = static_cast<uint8_t>(val); };  // option n
        const uint16_t w1 = word(1), w2 = word(2);
        o.ucPktInterval = static_cast<uint8_t>(w1 >> 8);
        opt(1, w1 >> 6 & 3);
        // Option 2 is bit 5 and option 7 is bit 0, the reverse of the packing in DCORE_VoipVceopt.
        for (int n = 2; n <= 7; ++n) opt(n, w1 >> (7 - n) & 1);
        opt(8, w2 >> 15 & 1);
        opt(9, w2 >> 14 & 1);
        opt(10, w2 >> 13 & 1);
        opt(11, w2 >> 10 & 7);
        // Option 12 is bit 9 and option 15 is bit 6.
        for (int n = 12; n <= 15; ++n) opt(n, w2 >> (21 - n) & 1);
        opt(16, w2 >> 4 & 3);
        opt(17, w2 >> 2 & 3);
        opt(18, w2 & 3);
        o.usWord3 = word(3);
        // The two bytes lie behind the counted 14, so their presence is tested separately; without
        // them the old values stay.
        if (has(v, 15, 1)) {
          o.ucWord4High = v->fifo[14];
          o.ucWord4Low = v->fifo[15];
        }
        break;
      }
      case 0x8005:
        // The cast restores the sign: 0xFFE2 becomes -30 again.
        p->stDgain.sRxGain = static_cast<int16_t>(word(1));
        p->stDgain.sTxGain = static_cast<int16_t>(word(2));
        break;
      case 0x8002:
        for (int i = 0; i < 6; ++i) p->stDtmf.aucOpt[i] = word(1) >> (5 - i) & 1;
        break;
      case 0x8006: {
        static constexpr int kBits[10] = {15, 14, 12, 11, 10, 9, 8, 7, 6, 4};
        const uint16_t w1 = word(1);
        for (int i = 0; i < 10; ++i) p->stEchoCan.aucOpt[i] = w1 >> kBits[i] & 1;
        p->stEchoCan.ucTail = w1 & 0xF;
        break;
      }
      case 0x8090:
        for (int i = 0; i < 3; ++i) p->stJbopt.ausDelay[i] = word(1 + i);
        p->stJbopt.usValue = word(4);
        p->stJbopt.usFlag = word(5);
        p->stJbopt.usLimit = word(6);
        break;
      case 0x9000:
        // Covers both bytes read below. Of the IP header only TOS and TTL are kept, for
        // DCORE_SetIpHdrChnl to use when it gets no record.
        if (len < 30) break;
        p->stIpHdr.ucTos = v->fifo[11];
        p->stIpHdr.ucTtl = v->fifo[18];
        UT_VxLog(kMod, 7, "IP Tos : %02x\r\n", p->stIpHdr.ucTos);
        break;
      default:
        break;
    }
  } while (DCORE_GetNextMsg(&view) != nullptr);
}
