// TFTP client for image downloads (see tftp.h).
//
// A read is a loop of polls. One poll waits on the socket for at most 10 ms for a packet
// of this transfer (stray ones are dropped inside the poll, so they cannot eat the 30 s
// budget); a duplicate, a block with a bad CRC or one from the future gives its poll back.
// Nothing here blocks longer than one poll. Server addresses are the board's view; the host
// layer maps them at the socket call.
//
// The caller's thread only (the TFTP upgrade thread).
#include "transfer/tftp.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <new>
#include <sys/socket.h>
#include <unistd.h>

#include "console/mtprint.h"
#include "host/host_net.h"
#include "host/host_sys.h"

namespace {

constexpr u16 kOpRrq = 1;
constexpr u16 kOpData = 3;
constexpr u16 kOpAck = 4;
constexpr u16 kOpError = 5;
constexpr u16 kServerPort = 69;
constexpr int kBlock = 512;
constexpr int kPolls = 3000;             // 30 s of 10 ms polls per read
constexpr uint64_t kPollUsec = 10000;
constexpr u32 kMaxRequests = 11;
constexpr int kUpgradeOkTimes = 5;
constexpr u32 kPoly = 0x04C11DB7;

constexpr std::array<u32, 256> make_table() {
  // Entry i is what eight shifts make of byte i standing in the top byte of the register. For i =
  // 1 seven shifts bring the bit to 0x80000000, and the eighth pushes it out and leaves kPoly
  // itself, 0x04C11DB7.
  std::array<u32, 256> t{};
  for (u32 i = 0; i < 256; ++i) {
    u32 c = i << 24;
    for (int b = 0; b < 8; ++b) c = (c & 0x80000000u) ? (c << 1) ^ kPoly : c << 1;
    t[i] = c;
  }
  return t;
}
constexpr std::array<u32, 256> kCrcTable = make_table();
static_assert(kCrcTable[1] == 0x04C11DB7 && kCrcTable[255] == 0xB1F740B4);

u16 be16(const u8* p) { return static_cast<u16>(p[0] << 8 | p[1]); }
// Each byte is widened before its shift: as a plain int, a first byte of 0x80 or more would be
// shifted into the sign bit.
u32 be32(const u8* p) {
  return static_cast<u32>(p[0]) << 24 | static_cast<u32>(p[1]) << 16 |
         static_cast<u32>(p[2]) << 8 | p[3];
}

bool valid(const tftp_context* c) { return c != nullptr && c->tag == TFTP_TAG; }

// The context holds the address as 16 plain bytes, so it is copied in and out with memcpy, not
// read through a cast pointer.
sockaddr_in peer_of(const tftp_context* c) {
  sockaddr_in a;
  memcpy(&a, c->peer, sizeof a);
  return a;
}

void set_peer(tftp_context* c, const sockaddr_in& a) { memcpy(c->peer, &a, sizeof a); }

// A later failure overwrites an earlier one: a time-out whose ERROR packet cannot be sent ends
// with TFTP_ERR_SEND, not TFTP_ERR_TIMEOUT.
void fail(tftp_context* c, u32 error) {
  c->state = TFTP_FAILED;
  c->error = error;
}

ssize_t send_peer(tftp_context* c, const u8* p, size_t len) {
  sockaddr_in a = peer_of(c);
  return host_sendto(c->socket, p, len, 0, reinterpret_cast<const sockaddr*>(&a), sizeof a);
}

void _TftpSendPkt(tftp_context* c, u16 opcode, u16 value, int length);

void _TftpSendErr(tftp_context* c, u16 code) { _TftpSendPkt(c, kOpError, code, 6); }

void _TftpSendAck(tftp_context* c, u16 block) { _TftpSendPkt(c, kOpAck, block, 4); }

void _TftpSendPkt(tftp_context* c, u16 opcode, u16 value, int length) {
  const u8 p[6] = {static_cast<u8>(opcode >> 8), static_cast<u8>(opcode),
                   static_cast<u8>(value >> 8), static_cast<u8>(value), 0, 0};
  if (opcode == kOpError) mt_printf("Sending ERROR %d\r\n", value);
  ssize_t n = send_peer(c, p, static_cast<size_t>(length));
  if (n != length) {
    fail(c, TFTP_ERR_SEND);
    mt_printf("Tftp failed to send %s (ret=%d,errno=%d)\r\n", opcode == kOpAck ? "ack" : "error",
              static_cast<int>(n), errno);
  }
  // An ACK on a failed transfer, or one whose own send has just failed, is followed by ERROR 0.
  // The nested call carries kOpError, so it cannot come back here and the recursion ends after one
  // level.
  if (opcode == kOpAck && c->state == TFTP_FAILED) _TftpSendErr(c, 0);
}

void _TftpSendReq(tftp_context* c) {
  if (tr3_Flag) mt_printf("Tftp sending REQ : %x\r\n", c->server);
  ssize_t n = send_peer(c, c->req, c->req_len);
  if (n == static_cast<ssize_t>(c->req_len)) {
    c->state = TFTP_REQ_SENT;
  } else {
    fail(c, TFTP_ERR_SEND);
    mt_printf("Tftp failed to send request (ret=%d,errno=%d)\r\n", static_cast<int>(n), errno);
  }
  // The request just sent is counted too, so the eleventh still goes out and then fails the
  // transfer, replacing the state set above.
  if (++c->req_count >= kMaxRequests) {
    fail(c, TFTP_ERR_REQUESTS);
    mt_printf("Tftp Failed after %d req attempts\r\n", static_cast<int>(c->req_count));
    _TftpSendErr(c, 0);
  }
}

// Whether a datagram may belong to this transfer: from the server's address until the
// first block, then only from the transfer port that sent it.
bool from_transfer(const tftp_context* c, const sockaddr_in& from) {
  if (from.sin_family != AF_INET) return false;
  if (c->state == TFTP_RECEIVING) {
    // Both sides are in network order, so address and port compare without conversion.
    const sockaddr_in p = peer_of(c);
    return from.sin_addr.s_addr == p.sin_addr.s_addr && from.sin_port == p.sin_port;
  }
  // The port is left open here because a TFTP server answers from a new port, not from 69.
  // c->server is in host order, hence the ntohl.
  return ntohl(from.sin_addr.s_addr) == c->server;
}

// One poll: the first packet of this transfer that arrives within 10 ms (its length), or 0.
// Short, foreign and oversized datagrams are dropped and the poll goes on.
int poll_packet(tftp_context* c, u8* buf, int size, int header, sockaddr_in* from) {
  const uint64_t end = host_steady_usec() + kPollUsec;
  for (;;) {
    socklen_t len = sizeof *from;
    ssize_t n = host_recvfrom(c->socket, buf, static_cast<size_t>(size), 0,
                              reinterpret_cast<sockaddr*>(from), &len);
    // The length test comes first, so be16 reads bytes that were really received. Buffers are
    // larger than 1500 bytes, so a block of more than 512 shows its excess length instead of being
    // cut to fit.
    if (n >= header && from_transfer(c, *from) &&
        !(be16(buf) == kOpData && n - header > kBlock))
      return static_cast<int>(n);
    if (n >= 0) continue;
    const uint64_t now = host_steady_usec();
    // The time test must come before the subtraction: both values are unsigned, and a passed
    // deadline would turn into a huge wait.
    if (now >= end || host_wait_readable(c->socket, end - now) <= 0) return 0;
  }
}

int _TftpGetBlockCommon(tftp_context* c, u8* buf, int size, bool with_crc) {
  const int header = with_crc ? 8 : 4;
  int left = kPolls;
  // A duplicate is noted and acknowledged only when a poll comes up empty, so a burst of them
  // costs one ACK, for the last one seen.
  bool reack = false;
  u16 reack_block = 0;
  for (;;) {
    if (left == 0) {
      fail(c, TFTP_ERR_TIMEOUT);
      mt_printf("TftpRead failed\r\n");
      _TftpSendErr(c, 0);
      return 0;
    }
    --left;
    sockaddr_in from{};
    const int n = poll_packet(c, buf, size, header, &from);
    if (n == 0) {
      if (reack) {
        mt_printf("Tftp - re-acking block %d\r\n", reack_block);
        _TftpSendAck(c, reack_block);
        reack = false;
      }
      // These marks fall about 7.5, 15 and 22.5 s into a silent read. A packet that gives its poll
      // back restores left, so a mark it landed on is met again.
      if (left == 750 || left == 1500 || left == 2250) {
        // expected is 32 bits wide, so it does not return to 1 when the wire number wraps, and a
        // long transfer cannot ask for the file again.
        if (c->expected == 1) _TftpSendReq(c);
        else _TftpSendAck(c, static_cast<u16>(c->expected - 1));
      }
      if (c->state == TFTP_FAILED) return 0;
      continue;
    }
    if (c->state != TFTP_REQ_SENT && c->state != TFTP_RECEIVING) {
      fail(c, TFTP_ERR_STATE);
      mt_printf("Tftp - bad state in TftpGetBlock recv\r\n");
      return 0;
    }
    const u16 op = be16(buf);
    if (op == kOpError) {
      if (buf[3] == 1) mt_printf("Tftp - file not found\r\n");
      // A server code of 0 leaves error at 0, so failure has to be read from the state.
      fail(c, buf[3]);
      return 0;
    }
    if (op != kOpData) continue;
    const u16 block = be16(buf + 2);
    const u16 expected = static_cast<u16>(c->expected);
    // The subtraction wraps at 16 bits. Expecting 0 after block 65535, a repeated 65535 is 1
    // behind; expecting 5, block 7 is 65534 behind and so counts as ahead.
    const u16 behind = static_cast<u16>(expected - block);
    if (behind != 0) {
      // Up to half the number space behind is a block already taken; ahead is refused.
      if (behind <= 0x7FFF) {
        mt_printf("Tftp - duplicate block %d rcvd\r\n", block);
        reack = true;
        reack_block = block;
      } else {
        mt_printf("Tftp - bad data received #%d expected %d\r\n", block, expected);
      }
      ++left;
      continue;
    }
    const int data = n - header;
    if (with_crc && EccCrc32(0, buf + 8, static_cast<size_t>(data)) != be32(buf + 4)) {
      mt_printf("Tftp - bad CRC data received #%d \r\n", block);
      ++left;
      continue;
    }
    // The server's transfer port is adopted only from a block that passed the number and CRC
    // checks, and before the ACK below, which would otherwise go to port 69.
    if (c->state == TFTP_REQ_SENT) set_peer(c, from);
    c->state = TFTP_RECEIVING;
    // A file of 1024 bytes ends with an empty third block, so this read returns 0 as a failure
    // does; TFTP_LAST_BLOCK tells them apart.
    if (data < kBlock) {
      mt_printf("Tftp - received last block\r\n");
      c->state = TFTP_LAST_BLOCK;
    } else {
      mt_printf("Tftp - received block %d\r\n", block);
    }
    // If this send fails, the state turns to TFTP_FAILED, even after the last block. The data is
    // still returned, and the next read gives 0.
    _TftpSendAck(c, block);
    ++c->expected;
    // Source and target overlap, since the data moves down by only 4 or 8 bytes.
    memmove(buf, buf + header, static_cast<size_t>(data));
    return data;
  }
}

int read_common(tftp_context* c, u8* buf, int size, bool with_crc) {
  if (!valid(c) || buf == nullptr || size <= 1500 || size >= 0xFFFF) return 0;
  if (c->state == TFTP_LAST_BLOCK || c->state == TFTP_FAILED) return 0;
  return _TftpGetBlockCommon(c, buf, size, with_crc);
}

}  // namespace

// With no final XOR, the result for one piece can be passed as initial for the next. No data
// returns initial unchanged.
u32 EccCrc32(u32 initial, const u8* data, size_t length) {
  u32 crc = initial;
  for (size_t i = 0; i < length; ++i) crc = (crc << 8) ^ kCrcTable[(crc >> 24) ^ data[i]];
  return crc;
}

tftp_context* TftpOpen(u32 server, const char* file_name) {
  if (file_name == nullptr || server == 0 || server == 0xFFFFFFFFu) return nullptr;
  // The scan stops after 64 bytes, enough to tell that a name is too long.
  const size_t len = strnlen(file_name, TFTP_NAME_MAX + 1);
  if (len == 0 || len > TFTP_NAME_MAX) return nullptr;
  auto* c = new (std::nothrow) tftp_context{};
  if (c == nullptr) return nullptr;
  c->socket = host_socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  // The socket must not block: poll_packet receives first and waits only when nothing was there.
  if (c->socket < 0 ||
      host_bind(c->socket, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0 ||
      host_fcntl(c->socket, F_SETFL, host_fcntl(c->socket, F_GETFL) | O_NONBLOCK) != 0) {
    if (c->socket >= 0) host_close(c->socket);
    delete c;
    return nullptr;
  }
  c->server = server;
  c->req[1] = kOpRrq;
  memcpy(c->req + 2, file_name, len);
  memcpy(c->req + 3 + len, "octet", 5);
  // Opcode 2, name, zero, "octet" 5, zero: "abc" makes 12 bytes, and the longest name 72 of the
  // 100. The zeros come from the value-initialised context.
  c->req_len = static_cast<u32>(len + 9);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(kServerPort);
  peer.sin_addr.s_addr = htonl(server);
  set_peer(c, peer);
  c->state = TFTP_OPENED;
  c->expected = 1;
  c->tag = TFTP_TAG;
  // A failed send still returns a context; it is in TFTP_FAILED, its first read gives 0, and the
  // caller must close it.
  _TftpSendReq(c);
  return c;
}

int TftpRead(tftp_context* ctx, u8* buffer, int size) {
  return read_common(ctx, buffer, size, false);
}

int TftpReadWithCRC(tftp_context* ctx, u8* buffer, int size) {
  return read_common(ctx, buffer, size, true);
}

void TftpUpgradeOK(tftp_context* ctx) {
  if (!valid(ctx)) return;
  static constexpr u8 kDone[6] = {0x00, 0x04, 0x00, 0x00, 0xFF, 0xFF};
  for (int i = 0; i < kUpgradeOkTimes; ++i) {
    if (i > 0) host_sleep_usec(kPollUsec);
    // The result is ignored and the state stays as it was; the packets go to the transfer port
    // once a block was accepted.
    send_peer(ctx, kDone, sizeof kDone);
  }
}

void TftpAbort(tftp_context* ctx, int code) {
  if (!valid(ctx)) return;
  // error keeps its earlier value; code goes to the server, cut to 16 bits.
  ctx->state = TFTP_FAILED;
  _TftpSendErr(ctx, static_cast<u16>(code));
}

void TftpClose(tftp_context* ctx) {
  if (!valid(ctx)) return;
  host_close(ctx->socket);
  ctx->tag = 0;
  delete ctx;
}

u32 TftpStatus(const tftp_context* ctx) {
  // A finished transfer gives 0x00040000, a time-out 0x00050067. States start at 1, so 0 is left
  // for a context that is not valid.
  return valid(ctx) ? ctx->state << 16 | ctx->error : 0;
}
