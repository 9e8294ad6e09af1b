// Physical console lines: the UART and the user lines of the remote console (commline.h).
//
// The UART descriptor is non-blocking. A look-ahead byte (tty_kbhit) lets a test and the
// read that follows it run under one recursive mutex without ever waiting inside it.
// Output goes out one byte per write; when the terminal has no room the writer waits at
// most kWriteWaitMs once per call and then drops the rest, so a stalled terminal can slow
// the line monitor a little but never stop it.
//
// User-line slots are filled and emptied by the line monitor alone; the login thread of a
// line uses its slot only while the monitor keeps it (the monitor stops the thread before
// it closes the line).
#include "console/commline.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "host/host_sys.h"
#include "host/host_tty.h"
#include "platform/vmdata.h"

namespace {

constexpr int kWriteWaitMs = 20;  // longest wait for room on the UART, once per write call

// Line settings of the UART: 115200 baud, 8N1, receiver on, modem lines ignored, RTS/CTS.
constexpr tcflag_t kUartCflag = B115200 | CS8 | CREAD | CLOCAL | CRTSCTS;
static_assert(kUartCflag == 0x800018B2, "the board's control flags");
constexpr tcflag_t kUartIflag = ICRNL | IXOFF;  // CR arrives as LF; input flow control
// LF leaves as CR LF (and the board's own CR LF as CR CR LF), on the host's stand-in too.
constexpr tcflag_t kUartOflag = OPOST | ONLCR;

// One UART line record.
struct UartLine {
  int fd = -1;                        // set once by COMM_Initialize
  std::recursive_mutex mutex;         // look-ahead reads
  std::atomic<u8> lookahead_valid{0}; // bit 0: one character read ahead
  u8 lookahead_char = 0;              // that character (under mutex)
  struct termios saved{};             // settings found at open
  struct termios line{};              // settings the line uses
};

UartLine devSDC_0;
UartLine devSDC_1;  // a second UART: a record only, never opened

std::atomic<CommLineOps*> g_pLineFunc[COMM_USER_LINES];  // slot n serves line n + 2
std::mutex smComm;                                        // the search for a free slot

UartLine* uart_of(int line) {
  if (line == 0) return &devSDC_0;
  if (line == 1) return &devSDC_1;
  return nullptr;
}

CommLineOps* user_of(int line) {
  if (line < COMM_FIRST_USER_LINE || line >= COMM_FIRST_USER_LINE + COMM_USER_LINES) return nullptr;
  return g_pLineFunc[line - COMM_FIRST_USER_LINE].load(std::memory_order_acquire);
}

bool is_user_line(int line) {
  return line >= COMM_FIRST_USER_LINE && line < COMM_FIRST_USER_LINE + COMM_USER_LINES;
}

// Waits up to ms for the descriptor to take or give bytes.
bool wait_fd(int fd, short events, int ms) {
  pollfd p{fd, events, 0};
  return host_poll(&p, 1, ms) > 0 && (p.revents & events) != 0;
}

// Writes byte by byte; waits for room at most once, then drops what is left.
int uart_write(UartLine& d, const char* buffer, int length) {
  bool waited = false;
  int sent = 0;
  for (int i = 0; i < length; ++i) {
    ssize_t n = host_write(d.fd, buffer + i, 1);
    if (n != 1 && (errno == EAGAIN || errno == EWOULDBLOCK) && !waited) {
      waited = true;
      if (wait_fd(d.fd, POLLOUT, kWriteWaitMs)) n = host_write(d.fd, buffer + i, 1);
    }
    if (n != 1) break;
    ++sent;
  }
  return sent;
}

int socket_of(void* data) {
  int fd;
  memcpy(&fd, data, sizeof fd);
  return fd;
}

}  // namespace

// ---- UART primitives -------------------------------------------------------------------

int tty_kbhit(int uart) {
  UartLine* d = uart_of(uart);
  if (d == nullptr) return 0;
  if (d->lookahead_valid.load(std::memory_order_acquire) & 1) return 1;
  std::lock_guard<std::recursive_mutex> lock(d->mutex);
  if (d->lookahead_valid & 1) return 1;
  if (d->fd < 0) return 0;
  d->line.c_cc[VMIN] = 0;
  host_tty_setattr(d->fd, &d->line);
  char c;
  // The zero-time poll keeps a descriptor that is not the UART (standard input taken as
  // a fallback) from blocking the reader.
  bool got = wait_fd(d->fd, POLLIN, 0) && host_read(d->fd, &c, 1) == 1;
  d->line.c_cc[VMIN] = 1;
  host_tty_setattr(d->fd, &d->line);
  if (!got) return 0;
  d->lookahead_char = static_cast<u8>(c);
  d->lookahead_valid.store(1, std::memory_order_release);
  return 1;
}

int tty_readch(int uart) {
  UartLine* d = uart_of(uart);
  if (d == nullptr || d->fd < 0) return -1;
  for (;;) {
    {
      std::lock_guard<std::recursive_mutex> lock(d->mutex);
      if (d->lookahead_valid & 1) {
        d->lookahead_valid.store(0, std::memory_order_release);
        return d->lookahead_char;
      }
      char c;
      if (host_read(d->fd, &c, 1) == 1) return static_cast<u8>(c);
    }
    // Nothing read ahead: wait for a byte without holding the line's lock.
    wait_fd(d->fd, POLLIN, 100);
  }
}

void tty_writech(int uart, char character) {
  UartLine* d = uart_of(uart);
  if (d != nullptr && d->fd >= 0) uart_write(*d, &character, 1);
}

// ---- line set-up ----------------------------------------------------------------------

int COMM_Initialize(void) {
  UartLine& d = devSDC_0;
  int fd = host_tty_open("/dev/ttyS0", O_RDWR | O_NOCTTY | O_NONBLOCK);
  bool own = fd >= 0;
  if (!own) fd = 0;
  d.fd = fd;
  d.lookahead_valid = 0;
  host_tcgetattr(fd, &d.saved);
  struct termios t;
  memset(&t, 0, sizeof t);
  t.c_iflag = kUartIflag;
  t.c_oflag = kUartOflag;
  t.c_cflag = kUartCflag;
  t.c_lflag = 0;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  cfsetispeed(&t, B115200);
  cfsetospeed(&t, B115200);
  d.line = t;
  // Standard input taken as a fallback is left as it is: its settings belong to whoever
  // started the program.
  if (own) {
    host_tcflush(fd, TCIFLUSH);
    host_tty_setattr(fd, &t);
  }
  for (auto& slot : g_pLineFunc) slot.store(nullptr);
  return 0;
}

int COMM_Get_Line_Free(void) {
  std::lock_guard<std::mutex> lock(smComm);
  for (int n = 0; n < COMM_USER_LINES; ++n)
    if (g_pLineFunc[n].load() == nullptr) return n + COMM_FIRST_USER_LINE;
  return -ESRCH;
}

CommLineOps* COMM_Open_Line_IF(int line, CommRecvChar recv_char, CommSendChar send_char,
                               CommRecvPacket recv_packet, CommSendPacket send_packet,
                               CommCheckRx check_rx_bytes, CommClose close, const void* data,
                               int data_length) {
  if (!is_user_line(line) || data_length < 0) return nullptr;
  // A taken slot is refused rather than overwritten: its line would be lost unclosed.
  if (user_of(line) != nullptr) return nullptr;
  auto* table = new (std::nothrow) CommLineOps{};
  void* copy = malloc(data_length > 0 ? static_cast<size_t>(data_length) : 1);
  if (table == nullptr || copy == nullptr) {
    delete table;
    free(copy);
    return nullptr;
  }
  if (data_length > 0 && data != nullptr) memcpy(copy, data, static_cast<size_t>(data_length));
  *table = {recv_char, send_char, recv_packet, send_packet, check_rx_bytes, close, copy};
  g_pLineFunc[line - COMM_FIRST_USER_LINE].store(table, std::memory_order_release);
  return table;
}

void COMM_Close_Line_IF(int line) {
  if (!is_user_line(line)) return;
  CommLineOps* t = g_pLineFunc[line - COMM_FIRST_USER_LINE].exchange(nullptr);
  if (t == nullptr) return;
  if (t->close) t->close(t->data, t);
  free(t->data);
  delete t;
}

void COMM_Reset_Line_IF(int line) {
  if (is_user_line(line)) g_pLineFunc[line - COMM_FIRST_USER_LINE].store(nullptr);
}

// ---- byte transfer --------------------------------------------------------------------

int COMM_Get_Char(int line, char* out) {
  if (uart_of(line)) {
    if (!tty_kbhit(line)) return -1;
    int c = tty_readch(line);
    if (c < 0) return -1;
    if (out) *out = static_cast<char>(c);
    return 1;
  }
  CommLineOps* t = user_of(line);
  if (t == nullptr || t->recv_char == nullptr) return -1;
  char c = 0;
  int rc = t->recv_char(&c, t->data);
  if (rc == 1 && out) *out = c;
  return rc;
}

int COMM_Put_Char(int line, char character) {
  if (uart_of(line)) {
    tty_writech(line, character);
    return 0;
  }
  CommLineOps* t = user_of(line);
  if (t == nullptr || t->send_char == nullptr) return -EL2HLT;
  return t->send_char(character, t->data);
}

int COMM_Put_String(int line, const char* buffer, int length) {
  if (buffer == nullptr || length <= 0) return 0;
  if (UartLine* d = uart_of(line)) return d->fd >= 0 ? uart_write(*d, buffer, length) : 0;
  CommLineOps* t = user_of(line);
  if (t == nullptr || t->send_packet == nullptr) return 0;
  return t->send_packet(buffer, length, t->data, t);
}

int COMM_Recv_Bytes(int line) {
  if (uart_of(line)) return tty_kbhit(line) ? 1 : -1;
  CommLineOps* t = user_of(line);
  if (t == nullptr || t->check_rx_bytes == nullptr) return -1;
  return t->check_rx_bytes(t->data, t);
}

int COMM_Get_String(int line, char* buffer, int length) {
  if (buffer == nullptr || length <= 0) return 0;
  if (uart_of(line)) {
    int n = 0;
    while (n < length && tty_kbhit(line)) {
      int c = tty_readch(line);
      if (c < 0) break;
      buffer[n++] = static_cast<char>(c);
    }
    return n;
  }
  CommLineOps* t = user_of(line);
  if (t == nullptr || t->recv_packet == nullptr) return -1;
  return t->recv_packet(buffer, length, t->data, t);
}

int COMM_Get_Char_Echo(int line, char* out, int add_lf) {
  char c;
  if (COMM_Get_Char(line, &c) != 1) return -1;
  COMM_Put_Char(line, c);
  if (c == '\r' && add_lf) COMM_Put_Char(line, '\n');
  if (out) *out = c;
  return 1;
}

int COMM_printf(int line, const char* format, ...) {
  char buf[COMM_PRINTF_BUFFER];
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  if (n < 0) return 0;
  if (n >= static_cast<int>(sizeof buf)) n = static_cast<int>(sizeof buf) - 1;
  if (uart_of(line)) return COMM_Put_String(line, buf, n);
  CommLineOps* t = user_of(line);
  if (t == nullptr) return 0;
  if (t->send_packet) return t->send_packet(buf, n, t->data, t);
  int sent = 0;
  if (t->send_char)
    for (int i = 0; i < n; ++i) sent += t->send_char(buf[i], t->data) > 0 ? 1 : 0;
  return sent;
}

void COMM_Reset_Receiver(int line) {
  UartLine* d = uart_of(line);
  if (d == nullptr || d->fd < 0) return;
  std::lock_guard<std::recursive_mutex> lock(d->mutex);
  d->lookahead_valid.store(0, std::memory_order_release);
  host_tcflush(d->fd, TCIFLUSH);
  // What the flush cannot reach (a descriptor that is not a terminal) is read away.
  char c;
  for (int i = 0; i < 4096 && wait_fd(d->fd, POLLIN, 0) && host_read(d->fd, &c, 1) == 1; ++i) {
  }
}

int COMM_Line_Fd(int line) {
  if (UartLine* d = uart_of(line)) return d->fd;
  CommLineOps* t = user_of(line);
  // Only the socket adapter's data is known to be a descriptor.
  if (t == nullptr || t->recv_char != ETHER_Recv_Char || t->data == nullptr) return -1;
  return socket_of(t->data);
}

int COMM_Line_Held(int line) {
  UartLine* d = uart_of(line);
  return d != nullptr && (d->lookahead_valid.load(std::memory_order_acquire) & 1) ? 1 : 0;
}

int COMM_Get_PsuChar(char* out) { return COMM_Get_Char(0, out) == 1 ? 1 : -1; }

int COMM_Put_PsuChar(char character) {
  tty_writech(0, character);
  return 0;
}

void COMM_Uart_OnOff(int line, int) { (void)uart_of(line); }

int COMM_Get_Baud_Rate(void) { return 0; }

int COMM_Set_Baud_Rate(int line, int) { return uart_of(line) ? 0 : -EL2HLT; }
int COMM_Get_Parity(int line) { return uart_of(line) ? 0 : -EL2HLT; }
int COMM_Get_Data_Bits(int line) { return uart_of(line) ? 0 : -EL2HLT; }
int COMM_Get_Stop_Bits(int line) { return uart_of(line) ? 0 : -EL2HLT; }
int COMM_Get_Flow_Control(int line) { return uart_of(line) ? 0 : -EL2HLT; }

// ---- socket adapter ---------------------------------------------------------------------

int ETHER_Recv_Char(char* out, void* data) {
  int n = vm_DataRecv(socket_of(data), out, 1, 0);
  return n < 0 ? -1 : n;
}

int ETHER_Send_Char(char character, void* data) {
  return vm_DataSend(socket_of(data), &character, 1, 0);
}

int ETHER_Recv_Packet(char* buffer, int length, void* data) {
  return vm_DataRecv(socket_of(data), buffer, length, 0);
}

int ETHER_Send_Packet(const char* buffer, int length, void* data) {
  return vm_DataSend(socket_of(data), buffer, length, 0);
}

int ETHER_Check_Rx_Bytes(void* data) {
  int fd = socket_of(data);
  pollfd p{fd, POLLIN, 0};
  if (host_poll(&p, 1, 0) <= 0) return 0;
  if (p.revents & POLLNVAL) return -1;
  // Readable can mean a byte or the peer's end: a peek tells them apart, so a client that
  // has closed is noticed even while its peer name still resolves.
  char c;
  errno = 0;
  int n = vm_DataRecv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n > 0) return 1;
  if (n < 0) return -1;
  // 0: either the end of the stream, or the byte was taken meanwhile (EAGAIN).
  return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
}

void ETHER_Close(void* data) {
  int fd = socket_of(data);
  // Input left unread would turn the close into a reset, which can swallow the last text
  // sent (a refused client would never see why): read it away first.
  char buf[512];
  for (int i = 0; i < 128 && vm_DataRecv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0; ++i) {
  }
  vm_DataCloseSocket(fd);
}
