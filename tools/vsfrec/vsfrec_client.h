// A client of the board's transfer endpoint (TCP port 7176), as a library for tests and
// behind the command-line program vsfrec.
//
// It frames the endpoint's 12-byte control messages itself (marker 0xC0DE, u8 16, u8 type
// with the class in the high nibble and the kind in the low one, u16 reserved, u8 data
// type, u8 result, u32 length, all big-endian) and runs a whole transfer: announce, start,
// the data in 512-byte chunks (the last one padded), the completion answer, end.
//
// Sockets come from the host layer (the board's address is mapped into the instance's
// loopback range), so the process must have started the host layer on the board's root.
// Every wait is bounded by the caller's time-out. One thread per client.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vsfrec {

constexpr uint16_t kPort = 7176;
constexpr size_t kCtlLen = 12;
constexpr size_t kChunk = 512;

enum Class : uint8_t { command = 1, command_answer = 2, request = 3, request_answer = 4 };
enum Kind : uint8_t { start = 2, complete = 4, end = 5, end2 = 6 };
enum DataType : uint8_t { media = 1, table = 2 };

struct Ctl {
  uint8_t fixed = 16;
  uint8_t cls = 0;
  uint8_t kind = 0;
  uint16_t reserved = 0;
  uint8_t data_type = 0;
  uint8_t result = 0;
  uint32_t length = 0;
  bool operator==(const Ctl&) const = default;
};

std::array<uint8_t, kCtlLen> encode(const Ctl& c);
// false when fewer than 12 bytes are given or the marker is missing.
bool decode(std::span<const uint8_t> bytes, Ctl& out);
// "42 result 1 type 1 length 1000" for a log line.
std::string describe(const Ctl& c);

class Client {
 public:
  Client() = default;
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Connects to board:port (the board's view, host order). 0, or -1 with errno
  // (ECONNREFUSED when nothing listens, ETIMEDOUT after timeout_ms).
  int connect(uint32_t board, unsigned timeout_ms, uint16_t port = kPort);
  // All the bytes, at once. 0, or -1 (the board has gone).
  int send(std::span<const uint8_t> bytes);
  int send_ctl(uint8_t cls, uint8_t kind, uint8_t data_type, uint32_t length);

  enum class Got { message, closed, timeout };
  // The next control message, framed by its 12 bytes whatever the reads bring.
  Got recv_ctl(Ctl& out, unsigned timeout_ms);
  // true when the board closes the connection within timeout_ms (bytes meanwhile are
  // kept for recv_ctl).
  bool wait_closed(unsigned timeout_ms);
  void close();
  int fd() const { return fd_; }

 private:
  // Reads what is there within timeout_ms: 1 some bytes, 0 closed, -1 nothing or an error.
  int fill(unsigned timeout_ms);
  int fd_ = -1;
  bool closed_ = false;
  std::vector<uint8_t> in_;
};

struct Transfer {
  Ctl announce_answer, start_answer, complete, end_answer;
  double pause_ms = 0;  // from the last chunk sent to the completion answer (host clock)
};

// announce, start, ceil(length / 512) chunks, completion, end, and the board's close.
// 0, or -1 with what went wrong in why.
int transfer(Client& c, uint8_t data_type, uint32_t length, unsigned timeout_ms, Transfer* out, std::string* why);

}  // namespace vsfrec
