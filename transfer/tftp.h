// TFTP client: read requests in "octet" mode with 512-byte blocks, plain or with the
// variant whose data packets carry a CRC-32 of their payload (EccCrc32), and the
// upgrade-done packet that tells such a server the image was installed.
//
// A context belongs to the one thread that opened it (the TFTP upgrade thread). Each read
// polls the non-blocking socket in 10 ms steps: a budget of 3000 polls (30 s) per read,
// the request or the last acknowledgement repeated at 750, 1500 and 2250 polls left, and
// at most 11 requests per transfer. Block numbers are compared modulo 65536 (block 65535
// is followed by 0). Packets from any address but the server's, or once the transfer has
// begun any port but its transfer port, are dropped without costing a poll.
#pragma once

#include <cstddef>

#include "platform/types.h"

constexpr u32 TFTP_TAG = 0x67899876;
constexpr size_t TFTP_NAME_MAX = 63;

enum TftpState : u32 {
  TFTP_OPENED = 1,
  TFTP_REQ_SENT = 2,
  TFTP_RECEIVING = 3,
  TFTP_LAST_BLOCK = 4,
  TFTP_FAILED = 5,
};

enum TftpError : u32 {
  TFTP_ERR_STATE = 100,    // a packet in a wrong state
  TFTP_ERR_SEND = 101,     // a send failed
  TFTP_ERR_REQUESTS = 102, // too many requests
  TFTP_ERR_TIMEOUT = 103,  // no data for too long
};

struct tftp_context {
  u32 tag;              // TFTP_TAG while valid, 0 once closed
  u32 state;            // TftpState
  u32 error;            // TftpError, or the low byte of a server's ERROR code; 0 none
  int socket;           // UDP, non-blocking, any local address and port
  u32 server;           // server's IPv4 address, host order
  u32 req_len;          // request length: name length + 9
  u8 req[100];          // the read request, built once
  u32 req_count;        // requests sent
  u32 expected;         // next block, from 1 (counts on past 65535; the wire carries 16 bits)
  u8 peer[16];          // sockaddr_in: server port 69, then the transfer port
};

// CRC-32 of the variant: polynomial 0x04C11DB7, most significant bit first, no reflection
// and no final XOR, continued from `initial` ("abc" from 0 gives 0x2C17398C).
u32 EccCrc32(u32 initial, const u8* data, size_t length);

// Opens a context and sends the first request; null for a missing, empty or too long
// name (64 characters or more), a server of 0 or 255.255.255.255, a socket that cannot be
// had, or no memory.
tftp_context* TftpOpen(u32 server, const char* file_name);
// The next block's data at the start of buffer: its length, 0 at the end or on failure.
// size must be above 1500 and below 0xFFFF (else 0 and nothing happens).
int TftpRead(tftp_context* ctx, u8* buffer, int size);
int TftpReadWithCRC(tftp_context* ctx, u8* buffer, int size);
// The upgrade-done packet 5 times, 10 ms apart.
void TftpUpgradeOK(tftp_context* ctx);
// Fails the transfer and sends an ERROR packet with code.
void TftpAbort(tftp_context* ctx, int code);
void TftpClose(tftp_context* ctx);
// state << 16 | error; 0 for a context that is not valid.
u32 TftpStatus(const tftp_context* ctx);
