// The DSP transport layer and the Ethernet adapter over the host's DSP socket, against the
// DSP emulator: the round trip, a missing DSP, restart, the edges of both layers.
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>

#include "dsp/hostlib/ut_osw.h"
#include "host/host_dsp.h"
#include "host/host_raw.h"
#include "host/host_sys.h"
#include "tests/dsp/dsp_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

// Two commands as the request engine sends them: 10 and 8 bytes, the engine's 4 zero
// bytes behind.
std::vector<uint8_t> two_commands() {
  // Lengths are 6 bytes plus two per parameter. The first command's 10 bytes are padded to 12 so
  // that the next starts on a multiple of four; 12 + 8 + 4 makes a block of 24 bytes.
  return cat({command(10, 7, 0, 2, 0x8000, {0, 1}), command(8, 9, 0, 2, 0x8001, {5}), {0, 0, 0, 0}});
}

std::string read_file(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

TEST(DtlRoundTrip, TwoCommandsReachTheEmulatorAndTheAnswerComesBack) {
  test_root();
  UT_Init();
  dspemu::Emu emu;
  // The emulator has to listen before DTL_Open, which sends the registration once; a later start
  // would miss it.
  ASSERT_EQ(emu.start(emu_options()), 0);
  ASSERT_EQ(DTL_Init(catch_message), 0);
  ASSERT_EQ(DTL_Open(0), 0);
  Block b(two_commands(), DTL_FLAG_MULTI | DTL_FLAG_VALID, 5);
  ASSERT_EQ(DTL_Write(0, &b.msg), 0);
  // Once the answer is caught, the registration and the commands must have gone through the
  // emulator, so its records can be read without further waiting.
  ASSERT_TRUE(wait_caught(1));

  // The registration and the frame as the emulator saw them.
  const auto regs = emu.registrations();
  ASSERT_EQ(regs.size(), 1u);
  EXPECT_EQ(regs[0].mac, dspemu::kDspMac);
  EXPECT_EQ(regs[0].ifindex, kEth1Index);
  EXPECT_EQ(regs[0].no_ack, 0);
  const auto in = frames_in(emu);
  ASSERT_EQ(in.size(), 1u);
  const dspemu::Frame& f = in[0];
  EXPECT_EQ(f.addr.family, 27);
  EXPECT_EQ(f.addr.protocol, 0x889B);
  EXPECT_EQ(f.addr.ifindex, kEth1Index);
  EXPECT_EQ(f.addr.dsp, dspemu::kDspMac);
  EXPECT_EQ(f.addr.host, kEth1Mac);
  EXPECT_EQ(f.addr.type, 1);
  EXPECT_EQ(f.addr.channel, 5);
  ASSERT_EQ(f.slots.size(), 2u);
  // The adapter counts words by the padded size, not by the length: (12 - 6) / 2 = 3, so the
  // padding appears as a third parameter of 0. The second command needs no padding and keeps its
  // single word.
  EXPECT_EQ(f.slots[0], (dspemu::Slot{7, 10, 2, 0, 0x8000, 3, {0, 1, 0}}));
  EXPECT_EQ(f.slots[1], (dspemu::Slot{9, 8, 2, 0, 0x8001, 1, {5}}));
  const std::string transcript = read_file(emu.log_path());
  // In the transcript < marks what the emulator received and > what it sent; n is the count word,
  // hence 3 beside a length of 10.
  EXPECT_NE(transcript.find("< ch 0005 mt 1 idx   7 len  10 cls 02 type 0 fc 8000 n 3: 0000 0001 0000\n"),
            std::string::npos)
      << transcript;
  EXPECT_NE(transcript.find("< ch 0005 mt 1 idx   9 len   8 cls 02 type 0 fc 8001 n 1: 0005\n"), std::string::npos);
  EXPECT_NE(transcript.find("> ch 0005 mt 1 idx   7 len  10 cls 02 type 2 fc 8000 n 2: 0000 0000\n"),
            std::string::npos);

  // One message from device 0, rebuilt in the multi-command form: two answers of 10
  // bytes each in 12, and 4 zero bytes behind.
  const auto got = caught();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].dev, 0u);
  EXPECT_EQ(got[0].flags, 3);
  EXPECT_EQ(got[0].channel, 5);
  // 12 + 12 + 4 = 28: both answers travelled in one frame and reach the callback as one message.
  EXPECT_EQ(got[0].block_len, 28);
  const std::vector<uint8_t> want = cat({command(10, 7, 2, 2, 0x8000, {0, 0}), command(10, 9, 2, 2, 0x8001, {0, 0}),
                                         {0, 0, 0, 0}});
  EXPECT_EQ(got[0].block, want);
  EXPECT_EQ(DTL_Shutdown(), 0);
  emu.stop();
  UT_Close();
}

TEST(DtlRoundTrip, WithoutADspFramesAreLostUntilOneListens) {
  test_root();
  UT_Init();
  ASSERT_EQ(DTL_Init(catch_message), 0);
  ASSERT_EQ(DTL_Open(0), 0);  // its registration is lost too
  Block b(two_commands(), 3, 1);
  // A missing listener is no error to the writer: the call returns 0 and the frame is gone.
  EXPECT_EQ(DTL_Write(0, &b.msg), 0);
  EXPECT_FALSE(wait_caught(1, 300));
  // The emulator answers although it missed the registration.
  dspemu::Emu emu;
  ASSERT_EQ(emu.start(emu_options()), 0);
  // The same block is written again, since the first one is not held back for a DSP that appears
  // later.
  EXPECT_EQ(DTL_Write(0, &b.msg), 0);
  EXPECT_TRUE(wait_caught(1));
  // Writing does not repeat the registration; it belongs to DTL_Open alone.
  EXPECT_TRUE(emu.registrations().empty());
  DTL_Shutdown();
  emu.stop();
  UT_Close();
}

TEST(DtlRoundTrip, ShutdownEndsTheReceiveThreadAndANewStartWorks) {
  test_root();
  UT_Init();
  dspemu::Emu emu;
  ASSERT_EQ(emu.start(emu_options()), 0);
  Block b(two_commands(), 3, 1);
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(DTL_Init(catch_message), 0);
    ASSERT_EQ(DTL_Open(0), 0);
    ASSERT_EQ(DTL_Write(0, &b.msg), 0);
    // Caught messages add up over the rounds, so the second round waits for two.
    ASSERT_TRUE(wait_caught(static_cast<size_t>(round)));
    const auto t0 = Clock::now();
    ASSERT_EQ(DTL_Shutdown(), 0);
    // Shutdown waits for the receive thread, which may sit in its wait for up to 3 s; the fourth
    // second is slack.
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(4000));  // its wait is 3 s at most
    // Both globals must be back at their idle values, or the next round's DTL_Init would find the
    // adapter still started.
    EXPECT_EQ(startedEncaps.load(), 0);
    EXPECT_EQ(iSockFd_g.load(), -1);
  }
  emu.stop();
  UT_Close();
}

TEST(DtlEdges, TransportAndAdapterResults) {
  test_root();
  UT_Init();
  DtlAdapterOps ops{};
  DspeAdapterData data{};
  DtlItfInfo info{};
  // The query fills the adapter's part through this pointer, so data must be attached before the
  // steps run and outlive them.
  info.pvAdapterData = &data;
  Block b(two_commands(), 3, 1);
  // The steps form one sequence, each running in the state the earlier ones left, so they cannot
  // be reordered or run alone. They also fix the order of checks: a null callback gives
  // DETH_ERR_STARTED while the adapter runs and DETH_ERR_NULL once it is stopped.
  struct Step {
    const char* name;
    std::function<int()> call;
    int want;
  } steps[] = {
      {"open before init", [] { return DTL_Open(0); }, DTL_ERR_NOT_INIT},
      {"write before init", [&] { return DTL_Write(0, &b.msg); }, DTL_ERR_NOT_INIT},
      {"shutdown before init", [] { return DTL_Shutdown(); }, DTL_ERR_NOT_INIT},
      {"adapter stopped before start", [] { return DETH_Shutdown(); }, DETH_ERR_NOT_STARTED},
      {"init without callback", [] { return DTL_Init(nullptr); }, DTL_ERR_NULL},
      {"init", [] { return DTL_Init(catch_message); }, 0},
      {"init again", [] { return DTL_Init(catch_message); }, DTL_ERR_ALREADY_INIT},
      {"adapter started again", [&] { return DETH_Init(catch_message, &ops); }, DETH_ERR_STARTED},
      {"write before open", [&] { return DTL_Write(0, &b.msg); }, DTL_ERR_NOT_OPEN},
      {"write a null message", [] { return DTL_Write(0, nullptr); }, DTL_ERR_NULL},
      {"write to device 12", [&] { return DTL_Write(12, &b.msg); }, DTL_ERR_NO_DEVICE},
      {"open device 12", [] { return DTL_Open(12); }, DTL_ERR_NO_DEVICE},
      {"close device 12", [] { return DTL_Close(12); }, DTL_ERR_NO_DEVICE},
      {"close before open", [] { return DTL_Close(0); }, DTL_ERR_NOT_OPEN},
      {"open", [] { return DTL_Open(0); }, 0},
      {"open again", [] { return DTL_Open(0); }, DTL_ERR_ALREADY_OPEN},
      {"write", [&] { return DTL_Write(0, &b.msg); }, 0},
      {"reset", [] { return DTL_Reset(0); }, 0},
      {"query without a record", [] { return DTL_QueryInterface(0, nullptr); }, DTL_ERR_NULL},
      {"query", [&] { return DTL_QueryInterface(0, &info); }, 0},
      {"close", [] { return DTL_Close(0); }, 0},
      {"close again", [] { return DTL_Close(0); }, DTL_ERR_NOT_OPEN},
      {"write after close", [&] { return DTL_Write(0, &b.msg); }, DTL_ERR_NOT_OPEN},
      {"adapter without callback", [&] { return DETH_Init(nullptr, &ops); }, DETH_ERR_STARTED},
      {"shutdown", [] { return DTL_Shutdown(); }, 0},
      {"shutdown again", [] { return DTL_Shutdown(); }, DTL_ERR_NOT_INIT},
      {"adapter without callback, stopped", [&] { return DETH_Init(nullptr, &ops); }, DETH_ERR_NULL},
      {"adapter without table", [] { return DETH_Init(catch_message, nullptr); }, DETH_ERR_NULL},
      {"open on a stopped adapter", [&] {
         // A valid place for the handle leaves the stopped adapter as the cause of the error.
         void* h = nullptr;
         return DETH_Open(0, &data, &h);
       }, DETH_ERR_NOT_STARTED},
  };
  testing::internal::CaptureStdout();
  for (const Step& s : steps) EXPECT_EQ(s.call(), s.want) << s.name;
  const std::string out = testing::internal::GetCapturedStdout();
  // The texts must match to the byte, with their leading spaces and line ends, but only their
  // presence is checked, not order or number.
  for (const char* line : {"DTL_Open : DTL not initialized\r\n", "DTL already initialized\r\n",
                           "DTL_Write: Device 0 is not open\r\n", " DTL_Write : The message pointer is NULL \r\n",
                           "DTL_Write: Device 12 does not exist\r\n", "DTL_Open: Device 0 is already open\r\n",
                           "DTL_Close: Device 0 is already closed\r\n", " DETH_Init : DSPE Already Started.....\r\n",
                           "DETH_Shutdown : DSPE Not Started.....\r\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line;

  // The queried record: device 0 boots from the host, 400 channels for its type.
  EXPECT_EQ(info.ucItfType, DTL_ITF_DSPE);
  EXPECT_EQ(info.ucBootMode, 0);
  EXPECT_EQ(info.usMaxChnls, 400);
  EXPECT_EQ(0, memcmp(data.aucDevMac, dspemu::kDspMac.data(), 6));
  EXPECT_EQ(0, memcmp(data.aucHostMac, kEth1Mac.data(), 6));
  EXPECT_EQ(data.ulAckFlag, 1u);
  // Types beyond the known ones, 3 and 255 here, get 0 channels instead of an error.
  const struct {
    uint8_t type;
    uint16_t chnls;
  } kChnls[] = {{0, 400}, {1, 400}, {2, 256}, {3, 0}, {255, 0}};
  // The braces turn the type into an int, since a uint8_t would be printed as a character.
  for (const auto& c : kChnls) EXPECT_EQ(GetDefaultMaxChnls(c.type), c.chnls) << int{c.type};
  UT_Close();
}

TEST(DtlEdges, PrintMessageShowsThirtyBlockBytes) {
  test_root();
  // Static because the print hook takes a plain function pointer, and a lambda that captures a
  // local would not convert to one.
  static std::vector<std::string> lines;
  UT_RegisterPrint([](const char* text) { lines.emplace_back(text); });
  std::vector<uint8_t> block(40);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(0x40 + i);
  Block b(block, 3, 2);
  printMessage(&b.msg);
  EXPECT_TRUE(lines.empty());  // level 1 does not print at the default threshold
  UT_SetDebugLevel(2, 1);
  printMessage(&b.msg);
  // One header line, 30 of the 40 block bytes and the closing line end make 32. Byte 29 is 0x40 +
  // 29 = 0x5d, the last one shown.
  ASSERT_EQ(lines.size(), 32u);
  EXPECT_EQ(lines[0], "msg_id:0003, param1:0028, param2:0002, param3:0000\r\n");
  EXPECT_EQ(lines[1], "0x40 ");
  EXPECT_EQ(lines[30], "0x5d ");
  EXPECT_EQ(lines[31], "\r\n\r\n");
  lines.clear();
  Block single(block, 2, 2);
  printMessage(&single.msg);  // only the multi-command form is traced
  EXPECT_TRUE(lines.empty());
  // Debug level and print hook are global, so they are set back for the tests that run after this
  // one in the same process.
  UT_SetDebugLevel(2, 7);
  UT_RegisterPrint(nullptr);
}

TEST(DtlEdges, Eth1AbsentOrPresent) {
  test_root();
  UT_Init();
  // The absent case comes first, so that the last round leaves eth1 present for later tests.
  struct Case {
    bool absent;
    dspemu::Mac host_mac;  // what the configuration keeps
    int open;
  } cases[] = {
      {true, kDefaultHostMac, DTL_ERR_ADAPTER},
      {false, kEth1Mac, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.absent ? "absent" : "present");
    ASSERT_EQ(host_raw_set_absent("eth1", c.absent), 0);
    // The configuration is global and keeps the MAC found in an earlier run; without this reset
    // the absent case could show a leftover address.
    memcpy(astDSPEUserData[0].aucHostMac, kDefaultHostMac.data(), 6);
    ASSERT_EQ(DTL_Init(catch_message), 0);
    DspeAdapterData data{};
    DtlItfInfo info{};
    info.pvAdapterData = &data;
    // Queried before DTL_Open, which shows that the host's MAC is taken over during DTL_Init.
    ASSERT_EQ(DTL_QueryInterface(0, &info), 0);
    EXPECT_EQ(0, memcmp(data.aucHostMac, c.host_mac.data(), 6));
    testing::internal::CaptureStdout();
    EXPECT_EQ(DTL_Open(0), c.open);
    const std::string out = testing::internal::GetCapturedStdout();
    if (c.open != 0) {
      EXPECT_NE(out.find(" DETH_Open : Can not get Interface Mac\r\n"), std::string::npos) << out;
    }
    // Shutdown succeeds even when the device could not be opened, because the layer itself was
    // initialized.
    EXPECT_EQ(DTL_Shutdown(), 0);
  }
  UT_Close();
}

TEST(DtlEdges, HostFailuresAreReported) {
  test_root();
  UT_Init();
  dspemu::Emu emu;
  ASSERT_EQ(emu.start(emu_options()), 0);
  ASSERT_EQ(DTL_Init(catch_message), 0);
  Block b(two_commands(), 3, 1);

  // The registration refused: no handle is kept, the device stays closed.
  host_dsp_fail_register(EIO);
  testing::internal::CaptureStdout();
  EXPECT_EQ(DTL_Open(0), DTL_ERR_ADAPTER);
  EXPECT_EQ(DTL_Write(0, &b.msg), DTL_ERR_NOT_OPEN);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("DETH_Open :cannot set  DSPE socket option\r\n"), std::string::npos) << out;
  // The failure stays switched on until cleared with 0. The open after it must succeed, so the
  // refused one may leave nothing behind.
  host_dsp_fail_register(0);
  ASSERT_EQ(DTL_Open(0), 0);

  // The emulator's queue full: the send fails and says so.
  host_dsp_fail_send(EAGAIN);
  testing::internal::CaptureStdout();
  EXPECT_EQ(DTL_Write(0, &b.msg), DTL_ERR_ADAPTER);
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("DETH_Write: sendmsg Failed\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("DTL_Write: Error writing to device 0\r\n"), std::string::npos) << out;
  host_dsp_fail_send(0);
  EXPECT_EQ(DTL_Write(0, &b.msg), 0);
  EXPECT_TRUE(wait_caught(1));
  // Neither the write to the closed device nor the failed send reached the emulator; the last
  // write is the only frame.
  EXPECT_EQ(emu.stats().frames_in, 1u);
  DTL_Shutdown();
  emu.stop();
  UT_Close();
}

TEST(DtlEdges, RootTooLongForTheSocket) {
  // A root of its own (not the test root): its socket path does not fit sun_path.
  const std::string root = std::string(NOLB_TEST_TMP) + "/long-" + std::string(100, 'r');
  // The name and the socket's part below it, such as /run/dspe-dsp, exceed the 108 bytes Linux
  // gives sun_path, whatever the directory in front.
  std::filesystem::create_directories(root);
  ASSERT_EQ(host_start(root.c_str(), HOST_BOARD), 0);
  UT_Init();
  testing::internal::CaptureStdout();
  // DTL_Init passes on the adapter's own error code, and the layer stays uninitialized, as the
  // DTL_Open below confirms.
  EXPECT_EQ(DTL_Init(catch_message), DETH_ERR_START);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("DETH_Init : DSPE Start failed\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Failed to initialize DTL Adapter\r\n"), std::string::npos) << out;
  EXPECT_EQ(DTL_Open(0), DTL_ERR_NOT_INIT);
  UT_Close();
  std::error_code ec;
  // With an error code the removal does not throw, so a failed cleanup does not fail the test.
  std::filesystem::remove_all(root, ec);
}

}  // namespace
