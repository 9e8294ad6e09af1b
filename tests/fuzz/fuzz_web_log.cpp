// The fault-log page: any template and any fault log, with any options. The template is
// never taken as a format (a "%n" or a surplus "%s" is text), and the body reaches the
// page whole, whatever the lines' length or ending.
//
// Input: byte 0 the options, then the template, a NUL, the fault log.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/fuzz/fuzz_root.h"
#include "web/webcb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_root_start();
  if (size < 1 || size > 12000) return 0;
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t nul = rest.find('\0');
  const std::string tmpl = rest.substr(0, nul < 2047 ? nul : 2047);
  const std::string log = nul == std::string::npos ? "" : rest.substr(nul + 1);
  const int fd = [&] {
    host_safe_writer harness("the fuzz input and the page file, laid by the harness");
    const int lf = host_open("/fault_log.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (lf < 0 || write(lf, log.data(), log.size()) != static_cast<ssize_t>(log.size())) abort();
    close(lf);
    return host_open("/tmp/logpage", O_RDWR | O_CREAT | O_TRUNC, 0644);
  }();
  if (fd < 0) abort();
  static const char* const kMarks[3] = {"checked", "", "checked"};
  const int filled = http_fill_log_template(tmpl.c_str(), 12, kMarks, fd);
  if (filled < 0 || filled > 4) abort();
  const off_t head = lseek(fd, 0, SEEK_END);
  // Filling adds at most the count's digits and the marks' letters.
  if (head < 0 || static_cast<size_t>(head) > tmpl.size() + 2 + 14) abort();
  char work[2048];
  Http_Reset_Log(work, data[0] & 7, fd);
  // A whole dump holds every byte of the log but the LF and a CR before it.
  if (data[0] & 4) {
    const off_t end = lseek(fd, 0, SEEK_END);
    size_t kept = 0;
    for (size_t i = 0; i < log.size(); ++i)
      if (log[i] != '\n' && !(log[i] == '\r' && i + 1 < log.size() && log[i + 1] == '\n')) ++kept;
    if (static_cast<size_t>(end - head) < kept) abort();
  }
  close(fd);
  return 0;
}
