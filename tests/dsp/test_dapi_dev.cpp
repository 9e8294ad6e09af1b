// The device machines through the public interface against the emulator's boot ROM: the
// boot MAC, a firmware boot up to the supervisor-ready message, a core dump, and a
// loop-back of two voice connections. The test devices are type-0 devices of the
// configured table that wait for their boot (device 1 on).
#include <algorithm>

#include "tests/dsp/dapi_fixture.h"

namespace {

// Boot-ROM command types.
constexpr uint8_t kMass = 0x1B, kClock = 0x0C, kClkMode = 0x15, kSdram = 0x0D, kCs = 0x0F, kLoad = 0x05,
                  kSum = 0x10, kRun = 0x06, kWrite = 0x0B, kRead = 0x0A, kFifo = 0x04;

class DapiDev : public testing::Test {
 protected:
  void SetUp() override { d.up(2); }
  void TearDown() override { d.down(); }
  Dapi d;

  DspDevice* open(uint32_t id) {
    EXPECT_EQ(DAPI_OpenDevice(id, 0), 0);
    return DMGR_GetDevice(id);
  }
  // The boot-ROM commands sent, by type.
  std::vector<uint8_t> rom() const {
    std::vector<uint8_t> t;
    for (const Sent& s : d.sent())
      if (s.cls == DCORE_CLASS_BOOT) t.push_back(s.type);
    return t;
  }
};

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// An image: `code` bytes of code and `data` of data behind the header, a FAT area of
// `fat` bytes with a checksum record.
std::vector<uint8_t> image(uint32_t code, uint32_t data, uint32_t fat) {
  std::vector<uint8_t> b(128 + code + data, 0);
  for (size_t i = 128; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 7);
  put32(b, 16, 0x1000);  // entry
  put32(b, 20, code);
  put32(b, 24, data);
  put32(b, 36, 0x8000);  // load address
  const size_t at = b.size();
  put32(b, 44, static_cast<uint32_t>(at));
  b.resize(at + 20 + fat, 0x5A);
  put32(b, at, fat);
  put32(b, at + 4, 0x20000);
  memcpy(&b[at + 8], "CHECKSUM", 8);
  put32(b, at + 16, 0x30000);
  return b;
}

TEST_F(DapiDev, ABootMacIsWrittenAndReadBack) {
  DspDevice* dev = open(1);
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(dev->ucState, 0);
  ASSERT_EQ(DAPI_AssignBootMAC(1, nullptr), 0);
  EXPECT_EQ(rom(), (std::vector<uint8_t>{kMass, kWrite, kRead, kWrite, kRead, kWrite, kRead}));
  const auto s = d.sent();
  // The mass assign carries the device's MAC; the words go to the ROM high byte first.
  EXPECT_EQ(s[0].params[0], 0x0011);
  EXPECT_EQ(s[0].params[2], 0x4456);
  EXPECT_EQ(s[5].params[2], 0x4456);
  EXPECT_EQ(dev->ucState, DAPI_DEV_BOOT_MAC);
  EXPECT_EQ(DAPI_AssignBootMAC(1, nullptr), DAPI_ERR_BOOT_MAC);
  // A wrong read-back.
  ASSERT_NE(open(2), nullptr);
  d.emu.set_boot_faults({true, false, false, 0xFFFF});
  EXPECT_EQ(DAPI_AssignBootMAC(2, nullptr), -68034);
  EXPECT_EQ(DAPI_AssignBootMAC(7, nullptr), DAPI_ERR_NO_DEVICE);
}

TEST_F(DapiDev, ADeviceBootsToTheSupervisorReadyMessage) {
  DspDevice* dev = open(1);
  ASSERT_NE(dev, nullptr);
  const auto img = image(3000, 100, 50);
  EXPECT_EQ(DAPI_BootDevice(1, img.data(), static_cast<uint32_t>(img.size()), nullptr), DAPI_ERR_BOOT_MAC);
  ASSERT_EQ(DAPI_AssignBootMAC(1, nullptr), 0);
  d.emu.clear_records();
  ASSERT_EQ(DAPI_BootDevice(1, img.data(), static_cast<uint32_t>(img.size()), nullptr), 0);
  EXPECT_EQ(dev->ucState, DAPI_DEV_UP);
  // Code in three pieces of at most 1360 bytes, the data and the FAT area in one each.
  EXPECT_EQ(rom(), (std::vector<uint8_t>{kClock, kClkMode, kSdram, kCs, kLoad, kLoad, kLoad, kLoad, kLoad, kSum, kRun}));
  std::vector<uint8_t> loaded;
  std::vector<uint32_t> addrs;
  for (const Sent& s : d.sent())
    if (s.cls == DCORE_CLASS_BOOT && s.type == kLoad) {
      addrs.push_back(static_cast<uint32_t>(s.params[0]) << 16 | s.params[1]);
      for (size_t i = 0; i < s.params[2]; ++i)
        loaded.push_back(static_cast<uint8_t>(s.params[3 + i / 2] >> (8 * (i % 2))));
    }
  EXPECT_EQ(addrs, (std::vector<uint32_t>{0x8000, 0x8000 + 1360, 0x8000 + 2720, 0x8000 + 3000, 0x20000}));
  ASSERT_EQ(loaded.size(), 3150u);
  EXPECT_TRUE(std::equal(loaded.begin(), loaded.begin() + 3100, img.begin() + 128));
  EXPECT_EQ(loaded.back(), 0x5A);
  EXPECT_EQ(DAPI_BootDevice(1, img.data(), static_cast<uint32_t>(img.size()), nullptr), DAPI_ERR_DEV_NOT_UP);
}

TEST_F(DapiDev, BootFailures) {
  ASSERT_NE(open(1), nullptr);
  ASSERT_EQ(DAPI_AssignBootMAC(1, nullptr), 0);
  auto past_code = image(3000, 100, 50);
  put32(past_code, 20, 0xFFFFFFF0);  // a code size that wraps a 32-bit sum
  auto past_fat = image(10, 10, 50);
  put32(past_fat, 128 + 20, 60);
  auto fat_outside = image(10, 10, 0);
  put32(fat_outside, 44, 0x7FFFFFFF);
  const auto good = image(100, 10, 10);
  const struct {
    const char* name;
    std::vector<uint8_t> img;
    dspemu::BootFaults faults;
    int32_t status;
  } cases[] = {
      {"code past the image", past_code, {}, -68010},
      {"FAT past the image", past_fat, {}, -68010},
      {"FAT header outside", fat_outside, {}, -68010},
      {"header cut short", std::vector<uint8_t>(good.begin(), good.begin() + 100), {}, -68010},
      {"checksum", good, {false, true, false, 0xFFFF}, -68038},
      {"start", good, {false, false, true, 0xFFFF}, -68035},
      {"supervisor-ready error", good, {false, false, false, 0x0003}, -68036},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    d.emu.set_boot_faults(c.faults);
    d.emu.clear_records();
    EXPECT_EQ(DAPI_BootDevice(1, c.img.data(), static_cast<uint32_t>(c.img.size()), nullptr), c.status);
    if (c.status == -68010) {
      EXPECT_TRUE(rom().empty());
    }
    EXPECT_EQ(DMGR_GetDevice(1)->ucState, DAPI_DEV_BOOT_MAC);  // ready for another try
  }
}

TEST_F(DapiDev, ACoreDumpReadsMemoryInChunks) {
  DspDevice* dev = open(1);
  ASSERT_NE(dev, nullptr);
  std::vector<uint8_t> buf(3000, 0);
  ASSERT_EQ(DAPI_GetCoreDump(1, 0, 0x100, 3000, buf.data(), 3000, nullptr), 0);
  std::vector<uint16_t> counts;
  for (const Sent& s : d.sent())
    if (s.cls == DCORE_CLASS_BOOT && s.type == kFifo) counts.push_back(s.params[2]);
  EXPECT_EQ(counts, (std::vector<uint16_t>{1400, 1400, 200}));
  // Each word holds its address; device type 0 swaps the bytes of each word.
  for (uint32_t i = 0; i < 3000; i += 2) {
    const uint16_t addr = static_cast<uint16_t>(0x100 + i);
    ASSERT_EQ(buf[i], addr >> 8) << i;
    ASSERT_EQ(buf[i + 1], addr & 0xFF) << i;
  }
  // A buffer smaller than the length ends the read when it is full.
  d.emu.clear_records();
  std::vector<uint8_t> small(300);
  ASSERT_EQ(DAPI_GetCoreDump(1, 1, 0, 3000, small.data(), 300, nullptr), 0);
  counts.clear();
  for (const Sent& s : d.sent())
    if (s.cls == DCORE_CLASS_BOOT && s.type == kFifo) counts.push_back(s.params[2]);
  EXPECT_EQ(counts, (std::vector<uint16_t>{300}));
  // Refusals.
  EXPECT_EQ(DAPI_GetCoreDump(1, 2, 0, 16, buf.data(), 16, nullptr), -68025);
  EXPECT_EQ(DAPI_GetCoreDump(1, 0, 0x10000, 16, buf.data(), 16, nullptr), -68026);
  EXPECT_EQ(DAPI_GetCoreDump(1, 0, 0xFFF8, 16, buf.data(), 16, nullptr), -68026);
  EXPECT_EQ(DAPI_GetCoreDump(1, 0, 0, 16, nullptr, 16, nullptr), DAPI_ERR_NULL);
  dev->ucState = DAPI_DEV_BOOTING;
  EXPECT_EQ(DAPI_GetCoreDump(1, 0, 0, 16, buf.data(), 16, nullptr), -68024);
  dev->ucState = 0;
}

TEST_F(DapiDev, ALoopBackJoinsTwoOpenG711Connections) {
  DcoreChannel* a = d.voip(1);
  DcoreChannel* b = d.voip(2, 1);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  d.emu.clear_records();
  ASSERT_EQ(DAPI_Loopback(1, 2, 5, nullptr), 0);
  const auto s = d.sent();
  ASSERT_EQ(d.codes(), (std::vector<uint16_t>{0x8012, 0x8012}));
  EXPECT_EQ(s[0].channel, a->usDspChnl);
  EXPECT_EQ(s[0].params[2], b->usDspChnl);
  EXPECT_EQ(s[1].channel, b->usDspChnl);
  EXPECT_EQ(s[1].params[2], a->usDspChnl);
  // Both queues go on.
  EXPECT_EQ(DAPI_SetRtpSsrcHeader(1, 5, nullptr), 0);
  EXPECT_EQ(DAPI_SetRtpSsrcHeader(2, 5, nullptr), 0);

  ASSERT_EQ(DAPI_CreateConnection(0, 3, 7, 2, 1, nullptr, 0), 0);
  d.emu.clear_records();
  EXPECT_EQ(DAPI_Loopback(1, 3, 5, nullptr), -68014);
  EXPECT_EQ(DAPI_Loopback(1, 4, 5, nullptr), DAPI_ERR_NO_CONN);
  Dapi::params(b)->stVopena.ucRtpPT = 18;
  EXPECT_EQ(DAPI_Loopback(1, 2, 5, nullptr), -68014);
  Dapi::params(b)->stVopena.ucRtpPT = Dapi::params(a)->stVopena.ucRtpPT;
  DCORE_SetVoiceOpen(a, 0);
  EXPECT_EQ(DAPI_Loopback(1, 2, 5, nullptr), -68014);
  EXPECT_TRUE(d.codes().empty());
}

// The DSP does not stop talking because the board closes it: frames keep coming while the
// device is closed and opened again, and the receive thread looks each one's device up
// while the close takes the device out of the registry.
TEST_F(DapiDev, ADeviceClosesAndOpensAgainWhileTheDspKeepsSending) {
  std::atomic<bool> stop{false};
  std::atomic<unsigned> sent{0};
  std::thread dsp([&] {
    // Stale answers (no request has index 200): the library looks the device up and drops them.
    while (!stop) {
      if (d.emu.send_answer(0xFFFF, 200, DCORE_CLASS_DEVICE, 0x0105, 0) == 0) ++sent;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  });
  int closed = 0, opened = 0;
  for (int i = 0; i < 50; ++i) {
    const unsigned before = sent;
    EXPECT_TRUE(dspemu::Emu::wait([&] { return sent >= before + 3; }, 3000));
    closed += DAPI_CloseDevice(0, 0) == 0;
    opened += DAPI_OpenDevice(0, 0) == 0;
  }
  stop = true;
  dsp.join();
  EXPECT_EQ(closed, 50);
  EXPECT_EQ(opened, 50);
  // The device opened last is the one the registry finds, and it takes a request.
  DspDevice* dev = DMGR_GetDevice(0);
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(dev->ulDevId, 0u);
  const DcoreTdmParams tdm = board_tdm();
  EXPECT_EQ(DAPI_SetTDMParams(0, &tdm, nullptr), 0);
}

}  // namespace
