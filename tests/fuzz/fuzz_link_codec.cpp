// Link packets from anywhere: the board's codec reads every datagram within its bytes,
// and agrees with the simulator's independent codec on header, checksum and MAC.
// Input: 4 key bytes, then the datagram.
#include <arpa/inet.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "link/ptPktCmn.h"
#include "tools/kebosim/kebo_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  uint32_t key = 0;
  memcpy(&key, data, 4);  // any 4 bytes: network order for the board
  const std::span<const uint8_t> pkt(data + 4, size - 4);

  PtPktHdr h;
  kebosim::Header k;
  const bool board_hdr = ptPktCmnReadHdr(pkt, &h) == 0;
  if (board_hdr != kebosim::decode_header(pkt, k)) abort();
  if (!board_hdr) return 0;
  if (h.length != k.length || h.seq != k.seq || h.ack != k.ack || h.checksum != k.checksum ||
      h.mac != k.mac || h.type != (k.msg_class << 4 | k.msg_kind) || h.flags != k.flags)
    abort();

  if (ntohs(ptPktCmnBuildChecksum(pkt)) != kebosim::checksum(pkt)) abort();
  for (int full = 0; full <= 1; ++full)
    if (ntohs(ptPktCmnBuildMAC(pkt, key, full)) != kebosim::mac(pkt, ntohl(key), full == 0))
      abort();
  if (ntohl(ptPktCmnSelectMACKey(pkt, key)) != kebosim::mac_key(h.type, h.flags, ntohl(key)))
    abort();
  return 0;
}
