// The boot environment's file as the host's driver reads it, whatever it holds: each
// variable by name and by index, the network values, and a change of one variable. No read
// past the file, no value past its buffer; a change that answers done reads back and leaves
// every other variable as it read before, and one that fails leaves the file as it was.
//
// Input: the file's bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "host/host_dev.h"
#include "host/host_sys.h"
#include "tests/fuzz/fuzz_root.h"

namespace {

std::string file(const char* path) {
  std::string s;
  const int fd = host_open(path, O_RDONLY);
  if (fd < 0) abort();
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
  close(fd);
  return s;
}

// A variable as host_bootenv_get gives it to a full buffer ("\x01" when missing), after a
// read into a small buffer that must stay within it.
std::string get(const char* name) {
  char small[9];
  memset(small, '#', sizeof small);
  const int rc = host_bootenv_get(name, small, 8);
  if (small[8] != '#' || (rc == 0 && memchr(small, 0, 8) == nullptr)) abort();
  char v[300];
  memset(v, '#', sizeof v);
  if (host_bootenv_get(name, v, 256) != 0) return "\x01";
  if (v[256] != '#' || memchr(v, 0, 256) == nullptr) abort();
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Every change syncs its file and folder: on a test machine, asking the disk is not what
  // is looked at here.
  setenv("NOLB_DISK_SYNC", "0", 0);
  fuzz_root_start();
  static const int dev = host_dev_open("/dev/bootenv", O_RDWR);
  if (dev < 0) abort();
  fuzz_put_file("/host/bootenv", data, size);
  const std::string input(reinterpret_cast<const char*>(data), size);

  // The names the board reads, and the input's first line's own.
  std::vector<std::string> names = {"ipaddr", "gatewayip", "netmask", "ipaddr2", "ethaddr",
                                    "ethaddr2", "serverip", "board_name", "format"};
  names.push_back(input.substr(0, std::min<size_t>(input.find_first_of("=\n"), 255)).c_str());
  std::vector<std::string> before;
  for (const std::string& n : names) before.push_back(get(n.c_str()));

  // By index, until the first that is missing.
  for (int32_t i = 0; i < 5000; ++i) {
    host_bootenv_var v{};
    v.index = i;
    memset(v.name, '#', sizeof v.name);
    if (host_dev_ioctl(dev, 6, &v) != 0) break;
    if (memchr(v.name, 0, sizeof v.name) == nullptr || memchr(v.value, 0, sizeof v.value) == nullptr) abort();
  }
  host_bootenv_addrs a;
  uint8_t macs[16];
  uint32_t server;
  host_dev_ioctl(dev, HOST_BOOTENV_GET_ADDRS, &a);
  host_dev_ioctl(dev, HOST_BOOTENV_GET_MACS, macs);
  if (host_dev_ioctl(dev, HOST_BOOTENV_GET_SERVER, &server) != 0) abort();

  if (host_bootenv_set("format", "fuzz") != 0) {
    if (file("/host/bootenv") != input) abort();
    return 0;
  }
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string now = get(names[i].c_str());
    if (names[i] == "format" ? now != "fuzz" : now != before[i]) abort();
  }
  return 0;
}
