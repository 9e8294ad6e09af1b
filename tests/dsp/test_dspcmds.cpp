// The DSP command builders: their range checks (nothing built on a refusal), the command
// layouts, command blocks of several commands, the parameter tracking that reads a block
// back, and what the boot-ROM and device builders put in the adapter's slots.
#include <functional>
#include <thread>

#include "tests/dsp/dcore_fixture.h"

namespace {

// A connection channel on its own: enough for builders that only append.
struct LoneChannel {
  DcoreChannel ch{};
  // A copy taken at construction, so code that writes through pvConnParams leaves the global
  // defaults alone. The channel points into this object: a copied LoneChannel would still refer to
  // the first one's params, and both destructors would destroy the same semaphore.
  DapiVoipParams params = stVoipDefaultParams_g;
  LoneChannel() {
    ch.usDspChnl = 3;
    ch.usConnType = 2;
    ch.pvConnParams = &params;
    ch.pstSeqSem = UT_SemInit(1);
    // An arbitrary value that the layout checks find again as byte 1 of a built command.
    ch.ucSeqIndex = 77;
  }
  ~LoneChannel() { UT_SemDestroy(ch.pstSeqSem); }
};

// A zeroed buffer with the aggregate that builders append to. Starting from zero matters: the
// range test takes a first byte of 0 as proof that nothing was written. A smaller room makes the
// block fill up early while the buffer behind it keeps its 256 bytes. word() reads two bytes low
// byte first, the order of the command's own words.
struct Agg {
  uint8_t buf[256] = {};
  DcoreAggregate a;
  explicit Agg(uint32_t room = sizeof buf) { DCORE_InitAggregate(&a, buf, room); }
  uint16_t word(uint32_t off) const { return static_cast<uint16_t>(buf[off] | buf[off + 1] << 8); }
};

class Builders : public testing::Test {
 protected:
  // Runs once before the suite's tests. It must come before any LoneChannel is made, because each
  // one copies these defaults when constructed.
  static void SetUpTestSuite() { DMGR_SetVoIPDefaults(&stVoipDefaultParams_g); }
};

// Each row pairs a builder call with its result and the command length it should leave. The limits
// are tested on both sides where they matter, for example gains -140 and 60 pass while -141 and 61
// are refused.
TEST_F(Builders, RangesAsATable) {
  LoneChannel lone;
  DcoreChannel* ch = &lone.ch;
  const DapiVoipParams& d = stVoipDefaultParams_g;
  // The helpers return closures that the loop runs later, so their arguments and the channel
  // pointer are captured by value. The defaults can stay a reference because d names a global.
  auto dgain = [&](int16_t rx, int16_t tx) {
    return [=](DcoreAggregate* a) {
      DcoreDgain g{rx, tx};
      return DCORE_VoipDgain(ch, &g, a);
    };
  };
  auto interval = [&](uint8_t ms) {
    return [=, &d](DcoreAggregate* a) {
      DcoreVceopt o = d.stVceopt;
      o.ucPktInterval = ms;
      return DCORE_VoipVceopt(ch, &o, a);
    };
  };
  auto option = [&](int n, uint8_t v) {
    return [=, &d](DcoreAggregate* a) {
      DcoreVceopt o = d.stVceopt;
      // Options are numbered from 1 in the table and stored from index 0, so option 11 is
      // aucOpt[10].
      o.aucOpt[n - 1] = v;
      return DCORE_VoipVceopt(ch, &o, a);
    };
  };
  // Mode 1 carries an RTP header: 10 bytes of command plus 12 of header give 22, and each CSRC
  // adds 4, so two give 30. The other accepted modes in the table stay at 10 bytes. Mode 0 takes
  // even version 9, count 9 and payload type 200, and modes 2 and 10 take version 4, which mode 3
  // refuses.
  auto vopena = [&](uint8_t mode, uint8_t v, uint8_t cc, uint8_t pt) {
    return [=](DcoreAggregate* a) {
      DcoreVopena o{mode, v, 0, 0, cc, pt, {}, 0, {}};
      return DCORE_VoipVopena(ch, &o, a);
    };
  };
  auto tail = [&](uint8_t t) {
    return [=, &d](DcoreAggregate* a) {
      DcoreEchoCan e = d.stEchoCan;
      e.ucTail = t;
      return DCORE_VoipEchoCancel(ch, &e, a);
    };
  };
  struct Case {
    const char* name;
    std::function<int32_t(DcoreAggregate*)> build;
    int32_t rc;
    uint8_t length;  // of the command built
  } cases[] = {
      {"gain -141", dgain(-141, 0), DCORE_ERR_BAD_ARG, 0},
      {"gains -140 and +60", dgain(-140, 60), 0, 12},
      {"gain +61", dgain(0, 61), DCORE_ERR_BAD_ARG, 0},
      {"packet interval 4", interval(4), DCORE_ERR_BAD_ARG, 0},
      {"packet interval 5", interval(5), 0, 14},
      {"packet interval 200", interval(200), 0, 14},
      {"packet interval 201", interval(201), DCORE_ERR_BAD_ARG, 0},
      {"option 1 at 4", option(1, 4), DCORE_ERR_BAD_ARG, 0},
      {"option 11 at 7", option(11, 7), 0, 14},
      {"option 11 at 8", option(11, 8), DCORE_ERR_BAD_ARG, 0},
      {"option 2 at 2", option(2, 2), DCORE_ERR_BAD_ARG, 0},
      {"option 18 at 3", option(18, 3), 0, 14},
      {"voice mode 0", vopena(0, 9, 9, 200), 0, 10},
      {"voice mode 1", vopena(1, 2, 0, 8), 0, 22},
      {"voice mode 1 with two CSRC", vopena(1, 2, 2, 8), 0, 30},
      {"voice mode 1, three CSRC", vopena(1, 2, 3, 8), DCORE_ERR_BAD_ARG, 0},
      {"voice mode 1, payload type 128", vopena(1, 2, 0, 128), DCORE_ERR_BAD_ARG, 0},
      {"voice mode 3, version 4", vopena(3, 4, 0, 8), DCORE_ERR_BAD_ARG, 0},
      {"voice mode 2, version 4", vopena(2, 4, 0, 8), 0, 10},
      {"voice mode 10, version 4", vopena(10, 4, 0, 8), 0, 10},
      {"voice mode 11", vopena(11, 2, 0, 8), DCORE_ERR_BAD_ARG, 0},
      {"echo tail 0", tail(0), 0, 10},
      {"echo tail 15", tail(15), 0, 10},
      {"echo tail 2", tail(2), DCORE_ERR_BAD_ARG, 0},
      {"echo tail 16", tail(16), DCORE_ERR_BAD_ARG, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh block for every row, so a refusal can be seen as a block length and a first byte
    // that are both still 0.
    Agg agg;
    EXPECT_EQ(c.build(&agg.a), c.rc);
    // The command's first byte holds its exact length, but the block grows by that length rounded
    // up to a multiple of 4: a 22-byte command takes 24 bytes, a 14-byte one 16.
    EXPECT_EQ(agg.a.stMsg.usBlockLen, c.rc == 0 ? DCORE_Round4(c.length) : 0u);
    EXPECT_EQ(agg.buf[0], c.length);
  }
  // Each echo tail code, and each of its refusals, once more in a loop.
  for (int t = 0; t < 20; ++t) {
    Agg agg;
    // The accepted codes are not a continuous range, so the loop also covers the gaps that the
    // table leaves out, such as 4, 6 and 8 to 14.
    const bool ok = t == 0 || t == 1 || t == 3 || t == 5 || t == 7 || t == 15;
    EXPECT_EQ(tail(static_cast<uint8_t>(t))(&agg.a), ok ? 0 : DCORE_ERR_BAD_ARG) << t;
  }
}

TEST_F(Builders, LayoutsOfTheVoiceCommands) {
  LoneChannel lone;
  Agg vop;
  DcoreVopena o{1, 2, 1, 0, 1, 8, {}, 0x11223344, {0xAABBCCDD, 0}};
  ASSERT_EQ(DCORE_VoipVopena(&lone.ch, &o, &vop.a), 0);
  // Byte 10 packs the RTP version, the third member and the CSRC count: 2 << 6 | 1 << 5 | 1 =
  // 0xA1. The command's own words are low byte first (0x8000 is stored as 00 80), but the SSRC and
  // CSRC go high byte first as RTP wants. The command ends at byte 26, and the last two zeros are
  // padding.
  const uint8_t want_vop[] = {26, 77, 0, 2, 0x00, 0x80, 0, 0, 1, 0, 0xA1, 0x08, 0, 0, 0, 0, 0, 0,
                              0x11, 0x22, 0x33, 0x44, 0xAA, 0xBB, 0xCC, 0xDD, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(vop.buf, vop.buf + sizeof want_vop),
            std::vector<uint8_t>(want_vop, want_vop + sizeof want_vop));

  // The default voice options: 20 ms, options 2-4, 10 and 11; word 4 in the padding.
  Agg vce;
  DcoreVceopt v = stVoipDefaultParams_g.stVceopt;
  v.usWord3 = 0x1234;
  v.ucWord4High = 0xAB;
  v.ucWord4Low = 0xCD;
  ASSERT_EQ(DCORE_VoipVceopt(&lone.ch, &v, &vce.a), 0);
  // The high byte is the packet interval, 0x14 = 20 ms. The low byte 0x38 holds the three bits of
  // options 2 to 4.
  EXPECT_EQ(vce.word(8), 0x1438);
  EXPECT_EQ(vce.word(10), 0x3C00);
  EXPECT_EQ(vce.word(12), 0x1234);
  // The command is 14 bytes long, so bytes 14 and 15 lie behind it, in the padding up to 16. They
  // still have to be written, since the read-back test expects both word 4 fields to return.
  EXPECT_EQ(vce.buf[14], 0xAB);
  EXPECT_EQ(vce.buf[15], 0xCD);

  Agg echo;
  ASSERT_EQ(DCORE_VoipEchoCancel(&lone.ch, &stVoipDefaultParams_g.stEchoCan, &echo.a), 0);
  EXPECT_EQ(echo.word(8), 0x8000 | 0x1000 | 7);  // options 1 and 3 on, tail 7
}

TEST_F(Builders, TwoCommandsInOneBlock) {
  LoneChannel lone;
  Agg agg(12 + 12 + DCORE_CMD_TAIL);  // room for exactly two 10-byte commands
  ASSERT_EQ(DCORE_VoipEchoCancel(&lone.ch, &stVoipDefaultParams_g.stEchoCan, &agg.a), 0);
  // The index changes between the two appends to show which one the block ends up with. The first
  // command was built with 77 and byte 1 must read 78 afterwards, so appending a command also
  // rewrites the index in the block's first one.
  set_seq_index(&lone.ch, 78);
  ASSERT_EQ(DCORE_VoipDtmfOpt(&lone.ch, &stVoipDefaultParams_g.stDtmf, &agg.a), 0);
  EXPECT_EQ(agg.a.stMsg.usFlags, DTL_FLAG_MULTI | DTL_FLAG_VALID);
  EXPECT_EQ(agg.a.stMsg.usChannel, 3);
  EXPECT_EQ(agg.a.stMsg.usBlockLen, 24);
  EXPECT_EQ(agg.a.stMsg.ulLength, 24u);
  EXPECT_EQ(agg.buf[0], 10);
  EXPECT_EQ(agg.buf[1], 78);  // the block's first command carries the channel's index
  EXPECT_EQ(agg.buf[12], 10);
  // The second command starts at offset 12. Its function code is 4 bytes in, at 16, and its option
  // word 8 bytes in, at 20.
  EXPECT_EQ(agg.word(16), 0x8002);
  EXPECT_EQ(agg.word(20), 0x0010);  // DTMF option 1 in bit 4
  // A third does not fit: refused, the block unchanged.
  const std::vector<uint8_t> before(agg.buf, agg.buf + sizeof agg.buf);
  // The comparison covers the whole 256-byte buffer, not just the 24 bytes in use, so a write
  // behind the room given to the aggregate would show as well.
  EXPECT_EQ(DCORE_VoipDtmfOpt(&lone.ch, &stVoipDefaultParams_g.stDtmf, &agg.a), DCORE_ERR_NO_MEMORY);
  EXPECT_EQ(std::vector<uint8_t>(agg.buf, agg.buf + sizeof agg.buf), before);
  EXPECT_EQ(agg.a.stMsg.usBlockLen, 24);
}

TEST_F(Builders, ABlockReadsBackIntoTheSameParameters) {
  // The connection's commands built from changed values, then read back into defaults.
  LoneChannel from;
  DapiVoipParams& p = from.params;
  // The values must stay inside the builders' ranges, or an ASSERT below ends the test. The
  // structs are compared whole with memcmp, so a member added to one of them has to travel in its
  // command or keep its default for the comparison to hold.
  p.stVopena = {1, 2, 1, 1, 0, 18, {}, 0xCAFEF00D, {}};
  p.stVceopt.ucPktInterval = 30;
  p.stVceopt.aucOpt[0] = 2;
  p.stVceopt.aucOpt[10] = 5;
  p.stVceopt.aucOpt[15] = 3;
  p.stVceopt.aucOpt[17] = 1;
  p.stVceopt.usWord3 = 0x0A0B;
  p.stVceopt.ucWord4High = 1;
  p.stVceopt.ucWord4Low = 2;
  // Alternating options make a shift by one position visible, and 5 is one of the tail codes the
  // builder accepts.
  p.stEchoCan = {{0, 1, 0, 1, 0, 1, 0, 1, 0, 1}, 5};
  p.stDgain = {-35, 42};
  p.stDtmf = {{1, 0, 1, 1, 0, 1}};
  p.stJbopt = {{10, 20, 30}, 2000, 1, 400};
  Agg agg;
  ASSERT_EQ(DCORE_VoipVceopt(&from.ch, &p.stVceopt, &agg.a), 0);
  ASSERT_EQ(DCORE_VoipVopena(&from.ch, &p.stVopena, &agg.a), 0);
  ASSERT_EQ(DCORE_VoipEchoCancel(&from.ch, &p.stEchoCan, &agg.a), 0);
  ASSERT_EQ(DCORE_VoipJbopt(&from.ch, &p.stJbopt, &agg.a), 0);
  ASSERT_EQ(DCORE_VoipDgain(&from.ch, &p.stDgain, &agg.a), 0);
  ASSERT_EQ(DCORE_VoipDtmfOpt(&from.ch, &p.stDtmf, &agg.a), 0);
  // Starts from the plain defaults, so a changed value found here can only have come out of the
  // block.
  LoneChannel to;
  DCORE_ExtractVoIPParams(&to.ch, &agg.a.stMsg);
  const DapiVoipParams& q = to.params;
  EXPECT_EQ(memcmp(&q.stVopena, &p.stVopena, sizeof p.stVopena), 0);
  EXPECT_EQ(memcmp(&q.stVceopt, &p.stVceopt, sizeof p.stVceopt), 0);
  EXPECT_EQ(memcmp(&q.stEchoCan, &p.stEchoCan, sizeof p.stEchoCan), 0);
  EXPECT_EQ(memcmp(&q.stJbopt, &p.stJbopt, sizeof p.stJbopt), 0);
  EXPECT_EQ(memcmp(&q.stDgain, &p.stDgain, sizeof p.stDgain), 0);
  EXPECT_EQ(memcmp(&q.stDtmf, &p.stDtmf, sizeof p.stDtmf), 0);
  // Cut inside a command: what the block does not hold is not read (run under ASan).
  for (uint32_t n = 0; n < agg.a.stMsg.ulLength; ++n) {
    // Each prefix gets a vector of exactly n bytes. Passing agg.buf with a shorter length would
    // hide an overrun, because a read past the cut would still land inside the 256-byte buffer.
    // This loop keeps writing into the same parameters, so it has to follow the comparisons above.
    Block b(std::vector<uint8_t>(agg.buf, agg.buf + n), DTL_FLAG_MULTI | DTL_FLAG_VALID, 3);
    DCORE_ExtractVoIPParams(&to.ch, &b.msg);
  }
}

// ---- through the emulator ------------------------------------------------------------------------

class SentBuilders : public testing::Test {
 protected:
  void SetUp() override { lib.up(); }
  void TearDown() override { lib.down(); }

  // The slots sent by one call, once the emulator has them.
  std::vector<dspemu::Frame> frames_of(const std::function<int32_t()>& call, int32_t rc = 0, size_t frames = 1) {
    // Cleared before the call, so the frames returned at the end belong to this call alone. The
    // counter is compared as a difference from its value just before the call.
    lib.emu.clear_records();
    const uint64_t before = lib.emu.stats().frames_in;
    testing::internal::CaptureStdout();
    const int32_t got = call();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(got, rc);
    // A refused call gives no event to wait for, so a short pause lets a stray frame arrive. The
    // exact count below then catches a frame too many in either case.
    if (frames > 0) EXPECT_TRUE(wait_frames_in(lib.emu, before + frames));
    else std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(lib.emu.stats().frames_in, before + frames);
    return frames_in(lib.emu);
  }

  Library lib;
};

TEST_F(SentBuilders, TheBoardsTdmRecordAndItsRefusals) {
  // The board's twelve words.
  const uint16_t words[12] = {1, 1, 0x0100, 0, 0, 0x0100, 0, 32, 0x0100, 0, 0, 0};
  DcoreTdmParams tdm{};
  // The words are laid over the struct as raw memory, so this depends on its field order and on a
  // little-endian host: 0x0100 fills two byte fields with 0 and 1.
  memcpy(&tdm, words, sizeof words);
  // Selecting sends one frame with the same parameters as DCORE_TdmEnableBus below. The bus record
  // itself goes out through DCORE_SetupTdmParam.
  auto f = frames_of([&] { return DCORE_SelectTdm(lib.sup, &tdm); });
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].slots[0].fcode, 0x0417);
  EXPECT_EQ(f[0].slots[0].params, (std::vector<uint16_t>{0, 1, 0}));  // the padding word too
  f = frames_of([&] { return DCORE_TdmEnableBus(lib.sup, tdm.usBusMode); });
  EXPECT_EQ(f[0].slots[0].params, (std::vector<uint16_t>{0, 1, 0}));
  f = frames_of([&] { return DCORE_SetupTdmParam(lib.sup, &tdm.astBus[0]); });
  EXPECT_EQ(f[0].slots[0].fcode, 0x0407);
  // Parameters start at byte 6 of a command, so five words give 6 + 5 * 2 = 16.
  EXPECT_EQ(f[0].slots[0].length, 16);
  EXPECT_EQ(f[0].slots[0].params, (std::vector<uint16_t>{0, 0x8220, 0x0400, 0, 0}));

  // Changes one field in a copy of the record accepted above, so a refusal can only be due to that
  // field.
  auto bad = [&](auto change) {
    DcoreTdmParams t = tdm;
    change(t);
    return t;
  };
  const DcoreTdmParams refused[] = {
      bad([](DcoreTdmParams& t) { t.usBusMode = 3; }),
      bad([](DcoreTdmParams& t) { t.ucBusCount = 2; }),
      bad([](DcoreTdmParams& t) { t.astBus[0].ucBusNo = 1; }),
      bad([](DcoreTdmParams& t) { t.astBus[0].aucFlag[3] = 2; }),
      bad([](DcoreTdmParams& t) { t.astBus[0].ucFlag10 = 2; }),
      bad([](DcoreTdmParams& t) { t.astBus[0].usFrameLen = 2; }),
      bad([](DcoreTdmParams& t) { t.astBus[0].usFrameLen = 1024; }),
      bad([](DcoreTdmParams& t) { t.astBus[0].usValueB = 4096; }),
  };
  for (const DcoreTdmParams& t : refused) frames_of([&] { return DCORE_SelectTdm(lib.sup, &t); }, DCORE_ERR_BAD_ARG, 0);
  // Four buses with four entries are accepted.
  DcoreTdmParams four = tdm;
  four.usBusMode = 4;
  four.ucBusCount = 4;
  for (int i = 0; i < 4; ++i) {
    four.astBus[i] = tdm.astBus[0];
    // Each entry carries its own index as bus number. Number 1 in entry 0 was among the refusals
    // above.
    four.astBus[i].ucBusNo = static_cast<uint8_t>(i);
  }
  frames_of([&] { return DCORE_SelectTdm(lib.sup, &four); });
}

TEST_F(SentBuilders, TheEthernetHeaderWithAndWithoutVlanTag) {
  const uint8_t src[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
  const uint8_t dst[6] = {0x00, 0x13, 0x5f, 0xa0, 0x6c, 0x00};
  auto f = frames_of([&] { return DCORE_SendEthMacAddr(lib.sup, src, dst); });
  const dspemu::Slot& s = f[0].slots[0];
  EXPECT_EQ(s.cls, DCORE_CLASS_DEVICE);
  EXPECT_EQ(s.fcode, 0x0100);
  EXPECT_EQ(s.length, 24);
  // After two leading words comes the header as it goes on the wire: destination first, although
  // the source is the first argument, then the type 08 00. Each word holds two bytes with the
  // earlier one low, so 00 13 reads as 0x1300.
  EXPECT_EQ(s.params, (std::vector<uint16_t>{0, 1, 0x1300, 0xa05f, 0x006c, 0x1102, 0x3322, 0x5544, 0x0008}));
  {
    // The lock ends with this block, before the builder runs. A hook that takes the same mutex
    // during the call would otherwise deadlock.
    std::lock_guard<std::mutex> lock(g_hooks.mtx);
    g_hooks.vlan = 0x123;
    g_hooks.prio = 5;
  }
  DcoreChannel* conn = lib.connection(4, 104);
  f = frames_of([&] { return DCORE_SendEthMacAddr(conn, src, dst); });
  const dspemu::Slot& t = f[0].slots[0];
  EXPECT_EQ(t.cls, DCORE_CLASS_CHANNEL);
  EXPECT_EQ(t.fcode, 0x9010);
  // The tag adds 4 bytes to the 24 of the untagged header. Its value is 5 << 13 | 0x123 = 0xA123,
  // sent as A1 23 and so read back as the word 0x23A1.
  EXPECT_EQ(t.length, 28);
  EXPECT_EQ(f[0].addr.channel, 4);
  ASSERT_EQ(t.params.size(), 11u);
  EXPECT_EQ(t.params[8], 0x0081);   // 0x81 0x00
  EXPECT_EQ(t.params[9], 0x23A1);   // tag 0x123 | priority 5 << 13, big-endian
  EXPECT_EQ(t.params[10], 0x0008);  // 0x08 0x00
  std::lock_guard<std::mutex> lock(g_hooks.mtx);
  // g_hooks lives outside the fixture, so the tag must not stay set for the tests that follow.
  g_hooks.vlan = 0xFFFF;
  g_hooks.prio = 0;
}

TEST_F(SentBuilders, BootWordsReachTheSlotAsBuilt) {
  const uint8_t data[3] = {0x01, 0x02, 0x03};
  auto f = frames_of([&] { return DCORE_CsmDownload(lib.sup, data, 3, 0x12345678); });
  const dspemu::Slot& dl = f[0].slots[0];
  EXPECT_EQ(dl.cls, DCORE_CLASS_BOOT);
  EXPECT_EQ(dl.type, 0x05);
  EXPECT_EQ(dl.fcode, 0);
  // The address goes high word first, then the byte count, then the data with the earlier byte
  // low. The odd third byte is filled up with a zero to 0x0003.
  EXPECT_EQ(dl.params, (std::vector<uint16_t>{0x1234, 0x5678, 3, 0x0201, 0x0003}));
  f = frames_of([&] { return DCORE_SendBRMZeroFill(lib.sup, 0x100, 0x12345678); });
  EXPECT_EQ(f[0].slots[0].type, 0x08);
  // Here the address goes low word first, the reverse of the download above, and the other
  // argument follows it.
  EXPECT_EQ(f[0].slots[0].params, (std::vector<uint16_t>{0x5678, 0x1234, 0x100}));
  f = frames_of([&] { return DCORE_BRMSetSdramParam(lib.sup); });
  EXPECT_EQ(f[0].slots[0].params, (std::vector<uint16_t>{0xD2DB, 0x00EA, 0x079E, 10, 0, 0}));
  const uint8_t host[6] = {0x02, 0x4e, 0x4c, 0x42, 0x00, 0x03};
  // Has to be set before the call, since the message carries it. Its bytes are packed high byte
  // first, 02 4e as 0x024e, unlike those of the Ethernet header command.
  memcpy(lib.dev->aucHostMac, host, 6);
  f = frames_of([&] { return DCORE_MassAssign(lib.sup); });
  EXPECT_EQ(f[0].addr.dsp, dspemu::kBroadcast);
  EXPECT_EQ(f[0].slots[0].params, (std::vector<uint16_t>{0x001a, 0x1b1c, 0x1d1e, 0x024e, 0x4c42, 0x0003, 0x889B}));
}

TEST_F(SentBuilders, BootStepsForAnotherInterfaceAreRefused) {
  struct Case {
    const char* name;
    uint8_t itf;
    std::function<int32_t(DcoreChannel*)> call;
    const char* line;
  } cases[] = {
      {"the clock on interface 2", DCORE_ITF_POS, DCORE_BRMSetClock, "DCORE_BRMSetClock: Invalid Interface type"},
      {"the second memory set-up off PCI", DCORE_ITF_ETH, DCORE_BRMSetSdramParam2,
       "DCORE_BRMSetSdramParam2: Invalid Interface type"},
      {"a PLL step on Ethernet", DCORE_ITF_ETH, DCORE_POSSetPLL, "DCORE_POSSetPLL: Invalid Interface type"},
      {"a memory read step on Ethernet", DCORE_ITF_ETH, [](DcoreChannel* c) { return DCORE_POSMemRead(c, 0, 4); },
       "DCORE_POSMemRead: Invalid Interface type"},
      {"PHY id 31", DCORE_ITF_POS, [](DcoreChannel* c) { return DCORE_POSPhyIdAssign(c, 31); },
       "DCORE_POSPhyIdAssign: Invalid Phy Id(31). Valid range is 0 to 30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set directly on the device, since the steps check it before sending. The PHY id row uses
    // DCORE_ITF_POS so that the id's range is what refuses it, as its expected line shows.
    lib.dev->ucItfType = c.itf;
    testing::internal::CaptureStdout();
    const int32_t rc = c.call(lib.sup);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, DCORE_ERR_STATE);
    EXPECT_NE(out.find(c.line), std::string::npos) << out;
  }
  // Put back so that the tear-down finds the device on Ethernet again.
  lib.dev->ucItfType = DCORE_ITF_ETH;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // One pause and one count cover all the rows. No starting value is subtracted, so this also
  // requires that bringing the library up sends no frame.
  EXPECT_EQ(lib.emu.stats().frames_in, 0u);
}

}  // namespace
