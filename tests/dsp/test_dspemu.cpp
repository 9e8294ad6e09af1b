// The DSP emulator's own codec, checked byte by byte against the slot and address layout
// the board's adapter relies on, and its refusals of datagrams that do not add up.
#include <chrono>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "tests/support/test_root.h"
#include "tools/dspemu/dspemu.h"
#include "tools/dspemu/dspemu_codec.h"

namespace {

// A frame written by hand from the layout: address, count word, one slot.
std::vector<uint8_t> handmade() {
  // The buffer starts as zeros, so the bytes not set below, such as 5 to 7, 21 and 25 to 27, must
  // be zero on the wire too. Host-order fields are written low byte first, which ties the test to
  // a little-endian host.
  std::vector<uint8_t> d(dspemu::kHeadLen + dspemu::kSlotSize, 0);
  d[0] = 27;                                  // family, host order
  d[2] = 0x88, d[3] = 0x9B;                   // protocol, big-endian
  d[4] = 4;                                   // interface index
  const uint8_t dsp[6] = {0x00, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e}, host[6] = {2, 0x4e, 0x4c, 0x42, 0, 3};
  std::copy(dsp, dsp + 6, d.begin() + 8);     // the DSP's MAC at 8
  std::copy(host, host + 6, d.begin() + 14);  // the host's at 14
  d[20] = 2;                                  // message type
  d[22] = 0x34, d[23] = 0x12;                 // channel 0x1234
  d[24] = 1;                                  // one slot
  uint8_t* s = d.data() + dspemu::kHeadLen;
  s[0] = 0x11;              // index
  // The length is 6 bytes plus two per parameter and leaves the count word out: 6 + 2 * 4 = 14,
  // although the slot is filled up to byte 15.
  s[1] = 14;                // length
  s[2] = 6;                 // class
  s[3] = 2;                 // type
  s[4] = 0x02, s[5] = 0x03; // function code 0x0302
  s[6] = 4;                 // four parameters
  // Parameters start at byte 8, low byte first; the fourth, 0xFFFF, takes bytes 14 and 15.
  s[8] = 0x01, s[10] = 0x02, s[12] = 0x03, s[14] = 0xFF, s[15] = 0xFF;
  return d;
}

TEST(DspemuCodec, TheLayoutByteByByte) {
  const auto d = handmade();
  const dspemu::Parsed p = dspemu::parse_datagram(d);
  ASSERT_EQ(p.verdict, dspemu::Verdict::ok);
  const dspemu::Frame& f = p.frame;
  EXPECT_EQ(f.addr.family, 27);
  EXPECT_EQ(f.addr.protocol, 0x889B);
  EXPECT_EQ(f.addr.ifindex, 4u);
  EXPECT_EQ(f.addr.dsp, dspemu::kDspMac);
  EXPECT_EQ(f.addr.host, (dspemu::Mac{2, 0x4e, 0x4c, 0x42, 0, 3}));
  EXPECT_EQ(f.addr.type, 2);
  EXPECT_EQ(f.addr.channel, 0x1234);
  ASSERT_EQ(f.slots.size(), 1u);
  EXPECT_EQ(f.slots[0], (dspemu::Slot{0x11, 14, 6, 2, 0x0302, 4, {1, 2, 3, 0xFFFF}}));
  // Encoding the parsed frame must give the same bytes back, which also catches stray bytes in the
  // unused rest of the slot that the field checks above cannot see.
  EXPECT_EQ(dspemu::encode_frame(f), d);

  // A count larger than the slot holds keeps its value, and only the slot's parameters.
  auto big = d;
  big[dspemu::kHeadLen + 6] = 0xFF;
  big[dspemu::kHeadLen + 7] = 0xFF;
  const auto q = dspemu::parse_datagram(big);
  ASSERT_EQ(q.verdict, dspemu::Verdict::ok);
  EXPECT_EQ(q.frame.slots[0].count, 0xFFFF);
  EXPECT_EQ(q.frame.slots[0].params.size(), dspemu::kMaxWords);
  // The encoder has to write the count as received. Taken from params.size() it would become
  // kMaxWords, and the bytes would differ from the input.
  EXPECT_EQ(dspemu::encode_frame(q.frame), big);
}

TEST(DspemuCodec, DatagramsThatDoNotAddUpAreRefused) {
  const auto good = handmade();
  // Changes the declared count alone; the datagram still carries exactly one slot, so 0 and 2 both
  // contradict its length.
  auto with_count = [&](uint8_t n) {
    auto d = good;
    d[24] = n;
    return d;
  };
  auto twelve = good;
  // Length and count agree on 12 here, which leaves the limit on slots per frame as the reason to
  // refuse.
  twelve.resize(dspemu::kHeadLen + 12 * dspemu::kSlotSize, 0);
  twelve[24] = 12;
  auto cut = good;
  cut.pop_back();
  // Some inputs break two rules, and the table fixes which verdict wins. The 28-byte header still
  // declares one slot but gives no_slots, and the slot cut short gives partial_slot, not
  // count_mismatch.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    dspemu::Verdict verdict;
  } cases[] = {
      {"empty", {}, dspemu::Verdict::short_header},
      {"27 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 27), dspemu::Verdict::short_header},
      {"no slot", std::vector<uint8_t>(good.begin(), good.begin() + 28), dspemu::Verdict::no_slots},
      {"a slot cut short", cut, dspemu::Verdict::partial_slot},
      {"twelve slots", twelve, dspemu::Verdict::too_many_slots},
      {"count 0", with_count(0), dspemu::Verdict::count_mismatch},
      {"count 2 with one slot", with_count(2), dspemu::Verdict::count_mismatch},
  };
  for (const Case& c : cases) EXPECT_EQ(dspemu::parse_datagram(c.bytes).verdict, c.verdict) << c.name;
}

TEST(DspemuCodec, RegistrationsOfExactlyTwentyBytes) {
  // The tag takes bytes 0 to 3, the MAC 4 to 9, then two zero bytes, the interface index from 12,
  // low byte first, and the no_ack value at 16; three zero bytes fill it up to 20.
  std::vector<uint8_t> r = {'D', 'R', 'E', 'G', 0x00, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0};
  const auto reg = dspemu::parse_registration(r);
  ASSERT_TRUE(reg.has_value());
  EXPECT_EQ(reg->mac, dspemu::kDspMac);
  EXPECT_EQ(reg->ifindex, 4u);
  EXPECT_EQ(reg->no_ack, 1);
  EXPECT_EQ(dspemu::encode_registration(*reg), r);
  auto longer = r;
  longer.push_back(0);
  EXPECT_FALSE(dspemu::parse_registration(longer).has_value());
  // The tag alone marks a registration, whatever the length. That lets a malformed one be told
  // from a malformed frame, as the separate counters in the emulator test below expect.
  EXPECT_TRUE(dspemu::is_registration(longer));
  r.pop_back();
  EXPECT_FALSE(dspemu::parse_registration(r).has_value());
}

// What the board's socket would send, straight to the emulator's end.
void to_emulator(const std::vector<uint8_t>& bytes) {
  const std::string path = test_root() + "/run/dspe-dsp";
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // No terminator is copied; the zeroed address supplies it, provided the path is shorter than
  // sun_path.
  memcpy(a.sun_path, path.c_str(), path.size());
  const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  // The emulator must have been started, since a datagram to a path with no socket behind it fails
  // here. A failed assertion leaves only this helper, not the calling test.
  ASSERT_EQ(sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a),
            static_cast<ssize_t>(bytes.size()));
  close(fd);
}

TEST(DspemuEmulator, AnswersOnlyCommandsToItsMacAndIgnoresBadInput) {
  dspemu::Emu emu;
  dspemu::Options o;
  o.root = test_root();
  ASSERT_EQ(emu.start(o), 0);
  dspemu::Frame f;
  f.addr.dsp = dspemu::kDspMac;
  f.declared = 1;
  f.slots = {dspemu::Slot{0, 8, 2, 5, 0x9402, 1, {0}}};  // an indication to the DSP
  to_emulator(dspemu::encode_frame(f));
  f.addr.dsp = {0x00, 0x11, 0x22, 0x33, 0x44, 0x56};  // another device
  // Type 0 makes it a command that would be answered, so the foreign MAC is what must keep the
  // emulator quiet.
  f.slots[0].type = 0;
  to_emulator(dspemu::encode_frame(f));
  to_emulator(std::vector<uint8_t>(10, 0xAA));
  to_emulator({'D', 'R', 'E', 'G', 1, 2, 3});
  // The bad registration was sent last and datagrams queue in order, so once it is counted the
  // three before it have been taken and the counters can be compared exactly.
  ASSERT_TRUE(dspemu::Emu::wait([&] { return emu.stats().bad_registrations == 1; }, 3000));
  const dspemu::Stats st = emu.stats();
  // The frame for the other device is counted in frames_in as well as in not_ours; the 10-byte
  // datagram counts in bad only.
  EXPECT_EQ(st.frames_in, 2u);
  EXPECT_EQ(st.not_ours, 1u);
  EXPECT_EQ(st.bad, 1u);
  EXPECT_EQ(st.frames_out, 0u);  // neither the indication nor the other device's command
  EXPECT_EQ(st.lost, 0u);
  emu.stop();
  std::ifstream log(emu.log_path());
  std::stringstream ss;
  ss << log.rdbuf();
  EXPECT_NE(ss.str().find("bad datagram of 10 bytes ignored: shorter than address and count"), std::string::npos);
  EXPECT_NE(ss.str().find("bad registration of 7 bytes ignored"), std::string::npos);
}

TEST(DspemuEmulator, AnswersQueriesOnceAndMisbehavesAsSwitched) {
  dspemu::Emu emu;
  ASSERT_EQ(emu.start(dspemu::Options{test_root(), 0, {}, {}}), 0);
  // A fault names its kind, the function code and channel it applies to (nullopt fits any), how
  // many times it strikes, with 0 for no limit, and the status to answer with.
  emu.add_fault({dspemu::FaultKind::silence, {0x0201, std::nullopt}, 2, 0, 0});
  emu.add_fault({dspemu::FaultKind::status, {std::nullopt, 5}, 1, 9, 0});
  emu.add_fault({dspemu::FaultKind::short_answer, {0x0203, std::nullopt}, 0, 0, 0});
  auto frame = [](uint16_t channel, std::vector<dspemu::Slot> slots) {
    dspemu::Frame f;
    f.addr.dsp = dspemu::kDspMac;
    f.addr.channel = channel;
    // The count has to be taken before the slots are moved out on the next line; afterwards it
    // could be 0 and the parser would refuse the frame.
    f.declared = static_cast<uint32_t>(slots.size());
    f.slots = std::move(slots);
    return dspemu::encode_frame(f);
  };
  auto cmd = [](uint8_t index, uint8_t type, uint16_t fc) { return dspemu::Slot{index, 8, 2, type, fc, 1, {0}}; };
  // A command, a query, an indication to the DSP and a response: two answers.
  to_emulator(frame(1, {cmd(1, 0, 0x0101), cmd(2, 1, 0x0102), cmd(3, 5, 0x0103), cmd(4, 2, 0x0104)}));
  // Indexes 10 and 11 use up the two silences, so 12 is the first to get an answer.
  for (uint8_t i = 0; i < 3; ++i) to_emulator(frame(1, {cmd(10 + i, 0, 0x0201)}));  // silenced twice
  to_emulator(frame(5, {cmd(20, 0, 0x0202)}));  // status 9 on channel 5, once
  to_emulator(frame(5, {cmd(21, 0, 0x0202)}));
  to_emulator(frame(1, {cmd(22, 0, 0x0203)}));  // short, until cleared
  // Seven frames went in: one with four slots, three for the silence, two on channel 5 and the
  // short one. Five come out, because the two answers to the first frame share one frame.
  ASSERT_TRUE(dspemu::Emu::wait([&] { return emu.stats().frames_in == 7; }, 3000));
  ASSERT_TRUE(dspemu::Emu::wait([&] { return emu.stats().frames_out == 5; }, 3000));
  std::vector<dspemu::Slot> out;
  for (const auto& r : emu.records())
    if (r.dir == dspemu::Dir::out) out.insert(out.end(), r.frame.slots.begin(), r.frame.slots.end());
  // A command (type 0) is answered with type 2 and a query (type 1) with type 4, under the same
  // index and function code. The second parameter is the status; the short answer has no
  // parameters and so length 6.
  const std::vector<dspemu::Slot> want = {
      {1, 10, 2, 2, 0x0101, 2, {0, 0}}, {2, 10, 2, 4, 0x0102, 2, {0, 0}}, {12, 10, 2, 2, 0x0201, 2, {0, 0}},
      {20, 10, 2, 2, 0x0202, 2, {0, 9}}, {21, 10, 2, 2, 0x0202, 2, {0, 0}}, {22, 6, 2, 2, 0x0203, 0, {}},
  };
  EXPECT_EQ(out, want);
  EXPECT_EQ(emu.faults().size(), 1u);  // only the short answer stays switched on
  EXPECT_EQ(emu.last_index(5), 21);
  emu.stop();
}

TEST(DspemuEmulator, CollectsPlayedVoicePerChannelAtThePaceAsked) {
  dspemu::Emu emu;
  ASSERT_EQ(emu.start(dspemu::Options{test_root(), 0, {}, {}}), 0);
  // A SYNCEOF as the board's adapter sends it: parameters 0-5 (block bytes 6-17: the
  // frame header from 12), the payload size in parameter 6, the voice from parameter 7.
  auto syncEof = [](uint8_t index, uint16_t channel, uint8_t first, uint16_t n) {
    // Seven leading words plus the voice at two bytes a word, rounded up: 160 bytes need 87 words,
    // 37 bytes need 26.
    std::vector<uint16_t> p(7 + (n + 1) / 2, 0);
    p[6] = n;
    // Even bytes go in the low half of a word and odd ones in the high half. With n = 37 the last
    // byte sits alone in the low half of word 25.
    for (uint16_t i = 0; i < n; ++i) p[7 + i / 2] |= static_cast<uint16_t>(static_cast<uint8_t>(first + i) << (8 * (i % 2)));
    dspemu::Frame f;
    f.addr.dsp = dspemu::kDspMac;
    f.addr.channel = channel;
    f.declared = 1;
    f.slots = {dspemu::Slot{index, 0, 2, 0, 0x9403, static_cast<uint16_t>(p.size()), p}};
    return dspemu::encode_frame(f);
  };
  // A failed answer for the second frame of channel 3: still collected.
  emu.add_fault({dspemu::FaultKind::status, {0x9403, 3}, 1, 0x21, 0});
  to_emulator(syncEof(1, 3, 0, 160));
  to_emulator(syncEof(2, 3, 160, 37));
  to_emulator(syncEof(3, 4, 9, 5));
  ASSERT_TRUE(dspemu::Emu::wait([&] { return emu.stats().frames_out == 3; }, 3000));
  // 160 + 37 bytes. The second frame carries on at 160 where the first stopped, so a lost, swapped
  // or padded frame breaks the run from 0 to 196.
  std::vector<uint8_t> want(197);
  for (size_t i = 0; i < want.size(); ++i) want[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(emu.payload(3), want);
  EXPECT_EQ(emu.payload(4), (std::vector<uint8_t>{9, 10, 11, 12, 13}));
  EXPECT_TRUE(emu.payload(5).empty());

  // At 16000 bytes a second (twice real time) 20 frames of 160 bytes take 0.2 s less the
  // 4 frames a DSP holds: answers come paced, not at once.
  emu.clear_payload();
  emu.set_play_rate(16000);
  const auto t0 = std::chrono::steady_clock::now();
  for (uint8_t i = 0; i < 20; ++i) to_emulator(syncEof(static_cast<uint8_t>(10 + i), 6, 0, 160));
  // The three answers from before count too: 3 + 20 = 23.
  ASSERT_TRUE(dspemu::Emu::wait([&] { return emu.stats().frames_out == 23; }, 3000));
  const auto took = std::chrono::steady_clock::now() - t0;
  // 3200 bytes take 200 ms, less 4 * 160 bytes or 40 ms held ahead, so about 160 ms; the bound
  // leaves 20 ms of slack.
  EXPECT_GE(took, std::chrono::milliseconds(140));
  EXPECT_LT(took, std::chrono::milliseconds(1500));
  EXPECT_EQ(emu.payload(6).size(), 20u * 160);
  emu.stop();
}

TEST(DspemuEmulator, GivesOutDspChannelsAndTakesThemBack) {
  dspemu::Emu emu;
  ASSERT_EQ(emu.start(dspemu::Options{test_root(), 0, {}, {}}), 0);
  auto device = [](uint8_t index, uint16_t fc, std::vector<uint16_t> params) {
    dspemu::Frame f;
    f.addr.dsp = dspemu::kDspMac;
    f.addr.channel = 0xFFFF;
    f.declared = 1;
    // Fixed before params is moved into the slot, because both the length and the count need it:
    // three parameters give length 12.
    const uint16_t n = static_cast<uint16_t>(params.size());
    f.slots = {dspemu::Slot{index, static_cast<uint8_t>(6 + 2 * n), 6, 0, fc, n, std::move(params)}};
    return dspemu::encode_frame(f);
  };
  // Only prepared here. It strikes once, so it is added after channels 0 and 1 are given out and
  // hits command 5.
  dspemu::Fault chosen{dspemu::FaultKind::w5, {0x0010, std::nullopt}, 1, 0, 0};
  chosen.w5 = 0xFFFF;
  to_emulator(device(1, 0x0010, {0, 2, 0}));  // channel 0
  to_emulator(device(2, 0x0010, {0, 2, 1}));  // channel 1
  ASSERT_TRUE(dspemu::Emu::wait([&] { return emu.stats().frames_out == 2; }, 3000));
  to_emulator(device(3, 0x0011, {0, 0}));     // frees 0
  // Each wait lets the answer go out before the next fault is added, so that a fault cannot strike
  // an earlier command still in the queue.
  ASSERT_TRUE(dspemu::Emu::wait([&] { return emu.stats().frames_out == 3; }, 3000));
  emu.add_fault({dspemu::FaultKind::status, {0x0011, std::nullopt}, 1, 4, 0});
  to_emulator(device(4, 0x0011, {0, 1}));     // refused: 1 stays
  ASSERT_TRUE(dspemu::Emu::wait([&] { return emu.stats().frames_out == 4; }, 3000));
  emu.add_fault(chosen);
  to_emulator(device(5, 0x0010, {0, 2, 2}));  // the chosen number, none given out
  ASSERT_TRUE(dspemu::Emu::wait([&] { return emu.stats().frames_out == 5; }, 3000));
  emu.add_fault({dspemu::FaultKind::status, {0x0010, std::nullopt}, 1, 3, 0});
  to_emulator(device(6, 0x0010, {0, 2, 3}));  // refused: none given out
  ASSERT_TRUE(dspemu::Emu::wait([&] { return emu.stats().frames_out == 6; }, 3000));
  to_emulator(device(7, 0x0010, {0, 2, 4}));  // the lowest free: 0 again
  ASSERT_TRUE(dspemu::Emu::wait([&] { return emu.stats().frames_out == 7; }, 3000));
  std::vector<dspemu::Slot> out;
  for (const auto& r : emu.records())
    if (r.dir == dspemu::Dir::out) out.push_back(r.frame.slots[0]);
  // An accepted 0x0010 is answered with three parameters, the last being the channel number; a
  // refused one has just two, ending in the status, 3 here.
  const std::vector<dspemu::Slot> want = {
      {1, 12, 6, 2, 0x0010, 3, {0, 0, 0}},      {2, 12, 6, 2, 0x0010, 3, {0, 0, 1}},
      {3, 10, 6, 2, 0x0011, 2, {0, 0}},         {4, 10, 6, 2, 0x0011, 2, {0, 4}},
      {5, 12, 6, 2, 0x0010, 3, {0, 0, 0xFFFF}}, {6, 10, 6, 2, 0x0010, 2, {0, 3}},
      {7, 12, 6, 2, 0x0010, 3, {0, 0, 0}},
  };
  EXPECT_EQ(out, want);
  // Channel 1 outlived the refused release and 0 was given out again. Had command 5 or 6 taken a
  // number, a third entry would stand here.
  EXPECT_EQ(emu.channels(), (std::vector<uint16_t>{0, 1}));
  emu.stop();
}

}  // namespace
