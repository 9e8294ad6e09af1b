// Stored messages for the export paths: a message file built from a header record and
// voice, the WAV header read back, and the USB backup run to its end with its event.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>

#include "delivery/delivery.h"
#include "delivery/usbbackup.h"
#include "dsp/channel/relay.h"
#include "host/host_dev.h"
#include "tests/link/vexil_fixture.h"
#include "voicemail/vmcrypt.h"
#include "voicemail/vmheader.h"

namespace exportfx {

// Enciphers every stored message and preamble, as the Kebo's crypt mode does. The seed
// comes from each header's date and time.
inline bool encipher_store() {
  if (g_fdIpFilter < 0) g_fdIpFilter = host_dev_open("/dev/devNetc", O_RDWR);
  get_vm_enc_key();
  return vmFileCrypt(1) == 1;
}

// What a command prints on its standard output.
inline std::string run(const std::string& cmd) {
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return "";
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// Station text to packed BCD, as the Kebo sends it ('0' is nibble 10, '*' 11, '#' 12).
inline u32 bcd(const std::string& digits) {
  u32 v = 0;
  for (char c : digits) v = v << 4 | (c == '0' ? 10u : c == '*' ? 11u : c == '#' ? 12u : static_cast<u32>(c - '0'));
  return v;
}

struct Msg {
  u32 callee, caller;
  u8 day, month, year, hour, min, sec;
};

inline std::string header_of(const Msg& m, const std::string& memo = "empty") {
  vm_message_header h{};
  h.callee = m.callee;
  h.caller = m.caller;
  memcpy(h.preamble_memo, memo.data(), std::min<size_t>(memo.size(), sizeof h.preamble_memo - 1));
  h.rec_day = m.day;
  h.rec_month = m.month;
  h.rec_year = m.year;
  h.rec_hour = m.hour;
  h.rec_min = m.min;
  h.rec_sec = m.sec;
  return std::string(reinterpret_cast<const char*>(&h), sizeof h);
}

// G.711 bytes that differ along the file (so a misplaced block shows), without 0x7F: sox
// decodes mu-law's negative zero as zero and writes it back as 0xFF.
inline std::string voice(size_t n, u8 seed) {
  std::string v(n, '\0');
  for (size_t k = 0; k < n; ++k) {
    u8 b = static_cast<u8>(k * 7 + seed + k / 251);
    v[k] = static_cast<char>(b == 0x7F ? 0x7E : b);
  }
  return v;
}

inline u32 le32(const std::string& s, size_t at) {
  u32 v = 0;
  for (int k = 3; k >= 0; --k) v = v << 8 | static_cast<u8>(s[at + k]);
  return v;
}
inline u16 le16(const std::string& s, size_t at) { return static_cast<u16>(static_cast<u8>(s[at]) | static_cast<u8>(s[at + 1]) << 8); }

// Checks a WAV of the board's format (law by nation) announcing n voice bytes, and that
// n bytes follow its 58-byte header.
inline void expect_wav(const std::string& wav, u32 n, u16 format, const std::string& what) {
  ASSERT_GE(wav.size(), 58u) << what;
  EXPECT_EQ(wav.substr(0, 4), "RIFF") << what;
  EXPECT_EQ(le32(wav, 4), n + 50) << what;
  EXPECT_EQ(le16(wav, 20), format) << what;
  EXPECT_EQ(le16(wav, 22), 1) << what;
  EXPECT_EQ(le32(wav, 24), 8000u) << what;
  EXPECT_EQ(le32(wav, 46), n) << what;  // fact: samples
  EXPECT_EQ(wav.substr(50, 4), "data") << what;
  EXPECT_EQ(le32(wav, 54), n) << what;
  EXPECT_EQ(wav.size(), 58u + n) << what;
}

class Export : public vexil::Vexil {
 protected:
  void SetUp() override {
    vexil::Vexil::SetUp();
    g_oboard_type = 1;
    g_oSystem = 9;
    g_nation = 0x1FFF;
    g_MaxUsrMsg = 40;
    nand22_exist = 1;
    nand31_exist = 0;
    std::filesystem::remove_all(test_path("/host/usbstick"));
  }
  void TearDown() override {
    host_set_io(nullptr);
    std::remove(test_path("/host/usb.inserted").c_str());
    vexil::Vexil::TearDown();
  }
  static void insert_stick() { test_write("/host/usb.inserted", ""); }
  // Runs a backup to its end: the bodies of its events 0x30.
  std::vector<vexil::Bytes> backup() {
    EXPECT_EQ(sorn_usb_backup(), 1);
    return wait_backup();
  }
  // The backup has ended when its thread is free again and its result has left (the flag
  // is cleared just before the result is sent): the bodies of the events 0x30 sent.
  std::vector<vexil::Bytes> wait_backup() {
    std::vector<vexil::Bytes> out;
    for (int k = 0; k < 3000 && (g_bUsbBackupRunning || out.empty()); ++k) {
      for (const vexil::Sent& s : sent(USB_BACKUP_EVENT)) out.push_back(s.body());
      if (g_bUsbBackupRunning || out.empty()) usleep(2000);
    }
    EXPECT_EQ(g_bUsbBackupRunning, 0) << "the backup did not end";
    return out;
  }
  // What the stick holds, by path below its root.
  static std::map<std::string, std::string> stick() {
    std::map<std::string, std::string> files;
    const std::filesystem::path root = test_path("/host/usbstick");
    if (!std::filesystem::exists(root)) return files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
      if (e.is_regular_file())
        files[std::filesystem::relative(e.path(), root).string()] =
            test_read(("/host/usbstick/" + std::filesystem::relative(e.path(), root).string()).c_str());
    return files;
  }
};

}  // namespace exportfx
