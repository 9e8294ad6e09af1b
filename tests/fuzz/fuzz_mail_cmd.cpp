// Commands 0xAD (send a message by e-mail) and 0xAE (sender address) into their element
// readers: every element read stays within the body, every text within its field, and no
// text that reaches a mail header or an SMTP command holds a control byte.
//
// Input: byte 0 options (bit 0 command 0xAE instead of 0xAD, bit 1 nation 0x1FFF, bit 2
// system type 9), then the body (at most 1021 bytes).
#include <arpa/inet.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "delivery/delivery.h"
#include "delivery/email.h"
#include "link/linkapp.h"
#include "tests/fuzz/fuzz_root.h"

namespace {

void no_controls(const char* s, size_t cap) {
  const size_t n = strnlen(s, cap);
  if (n == cap) abort();  // unterminated
  for (size_t k = 0; k < n; ++k)
    if (static_cast<uint8_t>(s[k]) < 0x20 || s[k] == 0x7F) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_root_start();
  if (size < 1 || size > 1 + 1021) return 0;
  const uint8_t opt = data[0];
  g_nation = (opt & 2) ? 0x1FFF : 0x82FF;
  g_oSystem = (opt & 4) ? 9 : 7;
  g_local_ip = htonl(0xC0A80164);
  g_netmask = htonl(0xFFFFFF00);
  g_router_ip = 0;
  const size_t len = size - 1;
  uint8_t* cmd = static_cast<uint8_t*>(malloc(3 + len));  // exactly the bytes received
  cmd[0] = (opt & 1) ? 0xAE : 0xAD;
  cmd[1] = static_cast<uint8_t>(len >> 8);
  cmd[2] = static_cast<uint8_t>(len);
  if (len) memcpy(cmd + 3, data + 1, len);
  init_vm_q();
  if (opt & 1) {
    sorn_ums_change_sender_addr(0, cmd);
    no_controls(g_sndemail, sizeof g_sndemail);
    no_controls(g_domain_name, sizeof g_domain_name);
  } else if (sorn_ums_send_msg(0, cmd) == 0) {
    const vmsg_entry& m = vm_q.msg[0];
    for (const char* s : {m.snd.email, m.snd.domain, m.addr.to, m.addr.system, m.addr.site, m.sta.cli,
                          m.sta.cidname, m.sta.caller_name, m.sta.callee_name, m.addr.email_server_name})
      no_controls(s, VMSG_TEXT);
    if (strnlen(m.addr.usr_id, VMSG_TEXT) == VMSG_TEXT || strnlen(m.addr.passwd, VMSG_TEXT) == VMSG_TEXT) abort();
    if (m.gmt.hh[2] || m.gmt.mm[2] || m.gmt.sign[1]) abort();
  }
  free(cmd);
  return 0;
}
