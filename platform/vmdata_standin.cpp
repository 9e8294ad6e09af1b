// Stand-in for the socket calls until they are built: the calls the console needs, each
// one line over the host layer. The connection test judges by the peer's name alone.
#include "platform/vmdata.h"

#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

#include "host/host_net.h"
#include "host/host_sys.h"

int vm_DataSocket(void) { return host_socket(AF_INET, SOCK_STREAM, 0); }

// Returns the descriptor itself on success, so a caller must test for -1, not for 0.
int vm_DataBind(int socket, const VmDataAddr* address) {
  sockaddr_in a{};
  a.sin_family = address->family;
  a.sin_port = htons(address->port);
  a.sin_addr.s_addr = htonl(address->addr);
  return host_bind(socket, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? socket : -1;
}

int vm_DataListen(int socket, int backlog) { return listen(socket, backlog); }

int vm_DataFcntl(int socket, int command, int value) { return fcntl(socket, command, value); }

int vm_DataAccept(int socket, struct sockaddr* address, socklen_t* length) {
  return host_accept(socket, address, length);
}

int vm_DataRecv(int socket, void* buffer, int length, int flags) {
  ssize_t n = host_recvfrom(socket, buffer, static_cast<size_t>(length), flags, nullptr, nullptr);
  // Only the would-block errors become 0; other failures stay negative with errno left for the
  // caller.
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
  return static_cast<int>(n);
}

// The count sent can be less than length on a stream socket, so the caller has to send the rest
// itself.
int vm_DataSend(int socket, const void* buffer, int length, int flags) {
  return static_cast<int>(host_send(socket, buffer, static_cast<size_t>(length), flags));
}

int vm_DataCloseSocket(int socket) { return close(socket); }

int vm_DataSelect(int count, fd_set* read, fd_set* write, fd_set* error, int timeout_10ms) {
  struct timeval tv;
  // Units of 10 ms become microseconds: 250 gives 2500000, then 2 s and 500000 us.
  long us = static_cast<long>(timeout_10ms) * 10000;
  tv.tv_sec = us / 1000000;
  tv.tv_usec = us % 1000000;
  return select(count, read, write, error, &tv);
}

void vm_DataSleep(int milliseconds) {
  // Negative values are raised to 0 before the unsigned cast, which would otherwise turn -1 into
  // an enormous sleep.
  host_sleep_usec(static_cast<u64>(milliseconds > 0 ? milliseconds : 0) * 1000u);
}

int vm_DataIsConnected(int socket) {
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  // A peer that has closed its sending side can still have a name, so 1 does not promise that more
  // data will come.
  return host_getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &len) == 0 ? 1 : 0;
}
