// The post callback over any list of fields, as the web server hands them on: settings,
// the password, a restart, the fault-log page, the delete forms and the station number, on
// a scratch root. A restart ends the callback's thread (recorded); whatever happens, the
// station number stays within its field, the redirect within its own, every greeting
// outside the greeting folders is left alone, and a DiffServ code point is stored only as
// six characters of 0 or 1 (what the start can read).
//
// Input: "name=value" fields separated by "&" (at most 50), taken as they stand.
#include <fcntl.h>
#include <pthread.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "platform/configparam.h"
#include "tests/fuzz/fuzz_web.h"

namespace {

std::atomic<int> g_reboots{0};
[[noreturn]] void on_reboot(const char*) {
  ++g_reboots;
  pthread_exit(nullptr);
}

struct Job {
  HttpSocket* slot;
  HttpPostVars* vars;
  int result;
};

void* run_post(void* arg) {
  Job* j = static_cast<Job*>(arg);
  j->result = DefaultWebPostCallback(j->slot, j->vars);
  return nullptr;
}

void put(const char* path, const char* text) {
  host_safe_writer harness("the fuzz input, laid by the harness");
  const int fd = host_open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  if (write(fd, text, strlen(text)) < 0) {
  }
  close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    fuzzweb::setup();
    host_set_reboot_hook(on_reboot);
    put("/home/http/log.htm", "<p>%d</p>%s%s%s");
    put("/fault_log.txt", "=== Fault Time : a\nline\n=== Fault Time : b\r\n");
    host_mkdir("/home/keep", 0775);
    put("/home/keep/1_1.sys", "keep");
    return true;
  }();
  (void)ready;
  if (size > 4000) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> names, values;
  size_t at = 0;
  while (at <= text.size() && names.size() < HTTP_MAX_POST_VARS) {
    size_t amp = text.find('&', at);
    if (amp == std::string::npos) amp = text.size();
    const std::string field = text.substr(at, amp - at);
    const size_t eq = field.find('=');
    names.push_back(field.substr(0, eq));
    values.push_back(eq == std::string::npos ? "" : field.substr(eq + 1));
    at = amp + 1;
  }
  HttpPostVars vars{};
  for (size_t i = 0; i < names.size(); ++i) {
    vars.axParam[i].pchParamName = names[i].data();
    vars.axParam[i].pchParamValue = values[i].data();
  }
  vars.iNumParams = static_cast<i32>(names.size());
  HttpSocket slot{};
  slot.iSocket = -1;
  Job job{&slot, &vars, -1};
  pthread_t t;
  if (pthread_create(&t, nullptr, run_post, &job) != 0) abort();
  pthread_join(t, nullptr);
  if (slot.iFile > 0) close(slot.iFile);
  if (job.result != -1 && (job.result < 0 || job.result > 5)) abort();
  for (const HttpUgStation& e : g_astUgLogNum)
    if (memchr(e.station, 0, sizeof e.station) == nullptr) abort();
  if (memchr(vars.achRedirect, 0, sizeof vars.achRedirect) == nullptr) abort();
  if (host_access("/home/keep/1_1.sys", F_OK) != 0) abort();
  for (const char* key : {"IF0PHBAF", "IF0DSCPUD", "PHBAF_RTP", "DSCPUD_RTP"}) {
    char v[128];
    if (ConfigGetParam(key, v, sizeof v) == CONFIG_OK && (strlen(v) != 6 || strspn(v, "01") != 6)) abort();
  }
  // A password set by the input is taken away again, so every input starts alike.
  ConfigSetParam("$PWVAL", "");
  return 0;
}
