// DNS answers from the network: the decoder reads only the datagram's bytes, ends every
// name (pointer loops included) and never reports more addresses than it keeps.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "platform/dnsquery.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The datagram exactly as received, so that a read past it is caught.
  u8* msg = static_cast<u8*>(malloc(size ? size : 1));
  if (size) memcpy(msg, data, size);
  std::span<const u8> m(msg, size);
  const u16 id = size >= 2 ? static_cast<u16>(msg[0] << 8 | msg[1]) : 0;  // ours, to go deep
  dns_answer found[DNS_MAX_ADDR];
  for (const char* name : {"mail.test", "two.test"}) {
    int rc = dns_parse_answer(m, id, name, found);
    if (rc > DNS_MAX_ADDR || (rc < 0 && rc != -1 && rc != DNS_ERR_QUESTION && rc != DNS_ERR_RCODE &&
                              rc != DNS_ERR_RECORD))
      abort();
  }
  for (size_t p = 0; p < size && p < 64; ++p) {
    char out[DNS_NAME_MAX];
    size_t len = sizeof out;
    int used = dns_copy_name(m, p, out, &len);
    if (used >= 0 && (len >= sizeof out || strlen(out) != len || p + static_cast<size_t>(used) > size))
      abort();
  }
  free(msg);
  return 0;
}
