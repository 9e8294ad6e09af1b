// Containers into DeMergeFile on a scratch board root: every entry type, the flash
// writes, the board shell running a script, gzip entries whose sizes lie. A script that
// reboots ends only the thread that installs; the clock only moves when something sleeps,
// and syncs cost nothing.
//
// Input: byte 0 options (bit 0: leave the header's payload size and CRC as they came
// instead of making them right, so the CRC check is fuzzed too; bit 1: no "/etc/autoload";
// bit 2: the boot environment at an older boot loader's place), then the container.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <unistd.h>
#include <zlib.h>

#include "host/host_sys.h"
#include "tests/fuzz/fuzz_root.h"
#include "transfer/romfile.h"

namespace {

uint64_t g_now = 1700000000ull * 1000000;
uint64_t fuzz_now() { return __atomic_load_n(&g_now, __ATOMIC_RELAXED); }
void fuzz_sleep(uint64_t us) { __atomic_fetch_add(&g_now, us, __ATOMIC_RELAXED); }
const host_clock_ops kClock{fuzz_now, fuzz_sleep};
int no_fsync(int) { return 0; }
const host_io_ops kIo{nullptr, nullptr, no_fsync};

[[noreturn]] void end_thread(const char*) { pthread_exit(nullptr); }

constexpr const char* kContainer = "/tmp/fuzz.rom";

void put_board_file(const char* path, const void* data, size_t len) {
  host_safe_writer harness("the fuzz input, laid by the harness");
  int fd = host_open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  if (write(fd, data, len) != static_cast<ssize_t>(len)) perror("fuzz_demerge");
  close(fd);
}

void* run(void*) {
  DeMergeFile("/home/http", kContainer, 1);
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = [] {
    fuzz_root_start();
    host_set_clock(&kClock);
    host_set_io(&kIo);
    host_set_reboot_hook(end_thread);
    return true;
  }();
  (void)started;
  if (size < 1 || size > 1 + 65536) return 0;
  const uint8_t opt = data[0];
  std::string c(reinterpret_cast<const char*>(data + 1), size - 1);
  if (!(opt & 1) && c.size() >= 32) {
    const uint32_t n = static_cast<uint32_t>(c.size() - 32);
    const uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(c.data() + 32), static_cast<uInt>(n)));
    for (int i = 0; i < 4; ++i) {
      c[24 + i] = static_cast<char>(n >> (24 - 8 * i));
      c[28 + i] = static_cast<char>(crc >> (24 - 8 * i));
    }
  }
  // Whatever a script may have removed, the folders the entries go to are there.
  for (const char* d : {"/tmp", "/etc", "/home", "/home/http", "/dev", "/host"}) host_mkdir(d, 0775);
  if (opt & 2) host_unlink("/etc/autoload");
  else put_board_file("/etc/autoload", "/home/_main_app1.rom", 20);
  const char* hw = (opt & 4) ? "board_kind=1\nflash_env=0x3F8000\n" : "board_kind=1\n";
  put_board_file("/host/hardware", hw, strlen(hw));
  giActiveWorkingRomDir = -1;
  put_board_file(kContainer, c.data(), c.size());

  pthread_t t;
  if (pthread_create(&t, nullptr, run, nullptr) == 0) pthread_join(t, nullptr);
  return 0;
}
