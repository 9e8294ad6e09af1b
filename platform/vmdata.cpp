// The vm_Data socket calls (see vmdata.h): one host socket call each.
//
// vm_DataIsConnected reads the board kernel's connection-state option, which the host
// answers from the TCP state; a kernel without it fails the read, and then the peer name
// alone decides, as the board's code has it.
#include "platform/vmdata.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

#include "host/host_net.h"
#include "host/host_sys.h"
#include "platform/netutil.h"

int vm_DataSocket(void) { return host_socket(AF_INET, SOCK_STREAM, 0); }

// The caller's fields are in host order, so port and address are swapped to network order here:
// port 8080 (0x1F90) goes out as bytes 1F 90. Success returns the descriptor rather than bind's 0.
int vm_DataBind(int socket, const vm_DataAddr* address) {
  if (address == nullptr) return -1;
  sockaddr_in a{};
  a.sin_family = address->family;
  a.sin_port = htons(address->port);
  a.sin_addr.s_addr = htonl(address->addr);
  return host_bind(socket, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? socket : -1;
}

int vm_DataListen(int socket, int backlog) { return host_listen(socket, backlog); }

int vm_DataFcntl(int socket, int command, long value) { return host_fcntl(socket, command, value); }

int vm_DataAccept(int socket, struct sockaddr* address, socklen_t* length) {
  return host_accept(socket, address, length);
}

int vm_DataRecv(int socket, void* buffer, int length, int flags) {
  // A negative length cast to size_t would become a huge count, so it is treated as 0.
  if (length < 0) length = 0;
  ssize_t n = host_recvfrom(socket, buffer, static_cast<size_t>(length), flags, nullptr, nullptr);
  // An orderly close of a TCP stream also reads as 0, so the result alone cannot tell an idle peer
  // from one that has finished.
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
  return static_cast<int>(n);
}

int vm_DataSend(int socket, const void* buffer, int length, int flags) {
  if (length < 0) length = 0;
  return static_cast<int>(host_send(socket, buffer, static_cast<size_t>(length), flags));
}

int vm_DataCloseSocket(int socket) { return host_close(socket); }

int vm_DataSelect(int count, fd_set* read_set, fd_set* write_set, fd_set* error_set, int timeout) {
  // Widened before multiplying, since a 32-bit product would overflow above 214748 units. A
  // timeout of 150 gives 1500000 us, split below into 1 s and 500000 us, which keeps tv_usec under
  // a million.
  const long long usec = static_cast<long long>(timeout) * 10000;
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(usec / 1000000);
  tv.tv_usec = static_cast<suseconds_t>(usec % 1000000);
  // tv is always passed, so a timeout of 0 polls instead of waiting without end.
  return host_select(count, read_set, write_set, error_set, &tv);
}

void vm_DataSleep(unsigned milliseconds) { host_sleep_usec(static_cast<u64>(milliseconds) * 1000u); }

int vm_DataIsConnected(int socket) {
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  if (host_getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return 0;
  int state = 0;
  socklen_t sl = sizeof state;
  // The state counts only when the option was read. Either of its two low bits means not
  // connected: 2 gives 0, while 4 leaves the result at 1.
  if (host_getsockopt(socket, SOL_SOCKET, HOST_SO_CONNSTATE, &state, &sl) == 0 && (state & 3) != 0)
    return 0;
  return 1;
}

// The sender's address is received into a local and dropped. Unlike vm_DataRecv, a receive that
// would block stays negative here.
int vm_DataRecvFrom(int socket, void* buffer, int length, int flags) {
  sockaddr_in from{};
  socklen_t len = sizeof from;
  if (length < 0) length = 0;
  return static_cast<int>(host_recvfrom(socket, buffer, static_cast<size_t>(length), flags,
                                        reinterpret_cast<sockaddr*>(&from), &len));
}

int vm_DataSendTo(int socket, const void* buffer, int length, int flags, const struct sockaddr* address) {
  if (length < 0) length = 0;
  // The address length is fixed, so address must point to a full sockaddr_in.
  return static_cast<int>(
      host_sendto(socket, buffer, static_cast<size_t>(length), flags, address, sizeof(sockaddr_in)));
}

int vm_DataSendToMac(int socket, const void* buffer, int length, int flags,
                     const struct sockaddr* address, const u8 mac[6]) {
  // A negative length is refused here, not sent as 0 bytes as in vm_DataSendTo.
  if (length < 0 || address == nullptr) return -1;
  sockaddr_in to;
  memcpy(&to, address, sizeof to);
  return sendtomac(socket, 0, buffer, static_cast<unsigned>(length), flags, &to, sizeof to, mac);
}

int vm_DataGetpeername(int socket, struct sockaddr* address, socklen_t* length) {
  return host_getpeername(socket, address, length);
}

int vm_DataAddrCopy(void* destination, const void* source) {
  // Both sides must hold 16 bytes, the size of a sockaddr_in, and must not overlap.
  memcpy(destination, source, 16);
  return 16;
}

int vm_DataSetkeepalive(int socket, int on) {
  int v = on ? 1 : 0;
  return host_setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &v, sizeof v);
}
