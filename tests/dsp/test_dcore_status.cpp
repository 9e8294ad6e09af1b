// The status checks of responses: the DSP's failure status, answers that do not match
// their command, answers too short to hold a status (read within their length only, run
// under AddressSanitizer), and the block check on a supervisor channel.
#include <functional>
#include <thread>

#include "tests/dsp/dcore_fixture.h"

namespace {

TEST(DcoreStatus, ResponsesThroughTheEmulator) {
  Library lib;
  lib.up();
  struct Case {
    const char* name;
    dspemu::Fault fault;
    bool unsolicited;  // the genuine answer is silenced and a wrong one sent with index 0
    int32_t status;
  } cases[] = {
      {"status 5", {dspemu::FaultKind::status, {}, 1, 5, 0}, false, -5},
      {"status 0xFFFF", {dspemu::FaultKind::status, {}, 1, 0xFFFF, 0}, false, -0xFFFF},
      {"an answer without status", {dspemu::FaultKind::short_answer, {}, 1, 0, 0}, false, DCORE_ERR_MISMATCH},
      {"an answer to another function code", {dspemu::FaultKind::silence, {}, 1, 0, 0}, true, DCORE_ERR_MISMATCH},
      {"a plain answer", {dspemu::FaultKind::status, {}, 1, 0, 0}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lib.emu.add_fault(c.fault);
    TestParams p;
    p.fc = 0x0120;
    DcoreRequest* r = new_request(p);
    std::thread wrong;
    const uint64_t n = lib.emu.stats().frames_in;
    if (c.unsolicited)
      wrong = std::thread([&] {
        ASSERT_TRUE(wait_frames_in(lib.emu, n + 1));
        lib.emu.send_answer(0xFFFF, 0, DCORE_CLASS_DEVICE, 0x0121, 0);
      });
    testing::internal::CaptureStdout();
    const int32_t rc = DCORE_ProcessRequest(lib.sup, r);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, 0);
    if (wrong.joinable()) wrong.join();
    EXPECT_EQ(r->lStatus, c.status);
    free_request(r);
  }
  lib.down();
}

// One command, exactly as long as given, in a heap block of that size.
Block response(const std::vector<uint8_t>& bytes, uint16_t channel = 3) {
  return Block(bytes, DTL_FLAG_MULTI | DTL_FLAG_VALID, channel);
}

TEST(DcoreStatus, ChecksReadOnlyWhatTheMessageHolds) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint16_t channel;
    int32_t status;
  } cases[] = {
      {"status 5", command(10, 1, 2, 2, 0x8005, {0, 5}), 3, -5},
      {"status 0", command(10, 1, 2, 2, 0x8005, {0, 0}), 3, 0},
      {"the status word cut off by the message", {10, 1, 2, 2, 0x05, 0x80, 0, 0, 5}, 3, DCORE_ERR_MISMATCH},
      {"a length that leaves out the status", command(8, 1, 2, 2, 0x8005, {0, 5}), 3, DCORE_ERR_MISMATCH},
      {"no room for the header", {10, 1, 2, 2, 0x05}, 3, DCORE_ERR_MISMATCH},
      {"another channel", command(10, 1, 2, 2, 0x8005, {0, 0}), 4, DCORE_ERR_MISMATCH},
      {"another class", command(10, 1, 2, 6, 0x8005, {0, 0}), 3, DCORE_ERR_MISMATCH},
      {"another type", command(10, 1, 4, 2, 0x8005, {0, 0}), 3, DCORE_ERR_MISMATCH},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Block b = response(c.bytes, c.channel);
    testing::internal::CaptureStdout();
    const int32_t st = DCORE_CheckStatus(&b.msg, 3, 2, 2, 0x8005);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(st, c.status);
  }
  // The synthetic messages.
  DtlMessage tmo{0xFFFF, 0xFFFF, 3, 0xFFFF, 0, nullptr};
  DtlMessage term{0xFFEE, 0xFFFF, 3, 0xFFEE, 0, nullptr};
  EXPECT_EQ(DCORE_CheckStatus(&tmo, 3, 2, 2, 0x8005), DCORE_ERR_TIMEOUT);
  EXPECT_EQ(DCORE_CheckStatus(&term, 3, 2, 2, 0x8005), DCORE_TERMINATOR_STATUS);
  EXPECT_EQ(DCORE_CheckStatus(nullptr, 3, 2, 2, 0x8005), -1);
}

TEST(DcoreStatus, ABlockIsCheckedCommandByCommandExceptOnTheSupervisorChannel) {
  // Sent: a query and two commands; answered: the query's answer, a good response and a
  // failing one. A query's answer carries data, not a status.
  const auto sent = cat({command(8, 1, 1, 2, 0x8090, {0}), command(10, 0, 0, 2, 0x8005, {0, 0}),
                         command(10, 0, 0, 2, 0x8006, {0, 0}), {0, 0, 0, 0}});
  const auto answer = cat({command(10, 1, 4, 2, 0x8090, {0, 9}), command(10, 0, 2, 2, 0x8005, {0, 0}),
                           command(10, 0, 2, 2, 0x8006, {0, 9})});
  DcoreChannel conn{};
  conn.usDspChnl = 3;
  DcoreChannel sup{};
  sup.usDspChnl = DCORE_SUPERVISOR;
  Block s(sent, DTL_FLAG_MULTI | DTL_FLAG_VALID, 3);
  Block a = response(answer, 3);
  Block cut = response(std::vector<uint8_t>(answer.begin(), answer.begin() + 24), 3);
  Block s2(sent, DTL_FLAG_MULTI | DTL_FLAG_VALID, 0xFFFF);
  Block a2 = response(answer, 0xFFFF);
  Block wrong = response(cat({command(10, 1, 4, 2, 0x8090, {0, 0}), command(10, 0, 2, 2, 0x8015, {0, 0})}), 3);
  testing::internal::CaptureStdout();
  const int32_t whole = DCORE_CheckStatusMulti(&conn, &s.msg, &a.msg);
  // The answer cut after its second command: the walk ends there.
  const int32_t short_answer = DCORE_CheckStatusMulti(&conn, &s.msg, &cut.msg);
  // On the supervisor channel only the first command counts.
  const int32_t supervisor = DCORE_CheckStatusMulti(&sup, &s2.msg, &a2.msg);
  const int32_t mismatch = DCORE_CheckStatusMulti(&conn, &s.msg, &wrong.msg);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(whole, -9);
  EXPECT_EQ(short_answer, 0);
  EXPECT_EQ(supervisor, 0);
  EXPECT_EQ(mismatch, DCORE_ERR_MISMATCH);
}

}  // namespace
