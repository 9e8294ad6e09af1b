// Sockets on the host: the board's addresses mapped into loopback.
//
// All traffic stays on this machine. The application keeps its own view of the network
// (the main control module at 10.1.1.1 or 172.31.1.1, the board at x.y.z.slot, the link
// multicast group); the calls below translate addresses at the socket call, both ways:
//
//   board view                           loopback (instance A)
//   127.0.0.0/8                          unchanged
//   0.0.0.0 (bind), the board's own      127.A.0.2, the board itself
//     addresses, multicast, broadcast
//   a multicast group (bind)             127.A.0.3, the peers' group address
//   10.1.1.0/24   (internal table A)     127.A.1.0/24
//   172.31.1.0/24 (internal table B)     127.A.2.0/24
//   lines of <root>/host/netmap          as the line says ("192.0.2.53 127.A.4.53",
//                                        a prefix "198.51.100.0/24 127.A.5.0" maps a range)
//
// The netmap is read again whenever it has changed, at the next connection or datagram:
// a line added while the board runs takes effect without a restart.
//
// Anything else is not mapped, and one guard refuses every destination that is not
// loopback after mapping: such a call fails with ENETUNREACH and a log line, so no test
// and no default can reach another host. Servers bound to 0.0.0.0 listen on the board's
// loopback address only. Multicast membership is accepted and needs nothing more: a
// datagram sent to a multicast group reaches the board (127.A.0.2) and the peers' group
// address (127.A.0.3), where a peer that binds a socket to the group listens (one socket
// per port). A datagram from the board read there carries the board's first own address.
//
// Packet sockets (AF_PACKET) are the host's wire of host_raw.h: host_socket, host_bind,
// host_sendto and host_send serve them there. The DSP transport driver's sockets (family
// 27) are those of host_dsp.h: host_socket, host_setsockopt, host_sendmsg and host_recvmsg
// serve them there. Raw IP sockets are refused.
//
// The calls keep the results and errno of the libc calls they wrap. Thread-safe.
#pragma once

#include "host/host_sys.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

// The board's own loopback address (127.A.0.2), network order.
in_addr_t host_net_self();

// Board view -> loopback (network order). 0, or -1 when the address is not mapped.
int host_net_map_out(in_addr_t board, in_addr_t* loop);
// Loopback -> board view. `local` is the board-view address of the receiving socket; it
// picks which of the board's own addresses a datagram from the board itself carries.
in_addr_t host_net_map_in(in_addr_t loop, in_addr_t local);

// Adds one mapping (as a netmap line would); for tools and tests. 0, or -1 when full.
int host_net_add_map(in_addr_t board, int prefix_len, in_addr_t loop);
// Adds an address of the board's own (the host learns interface addresses this way).
void host_net_add_self(in_addr_t board);

int host_socket(int domain, int type, int protocol);
// host_close (host_sys.h) closes a socket, telling the host's stand-ins first.
// A TCP socket may bind where the last run's closed connections still wait (as after a
// real restart); two listeners on one address and port are still refused.
int host_bind(int fd, const struct sockaddr* addr, socklen_t len);
int host_connect(int fd, const struct sockaddr* addr, socklen_t len);
int host_accept(int fd, struct sockaddr* addr, socklen_t* len);
ssize_t host_sendto(int fd, const void* buf, size_t len, int flags, const struct sockaddr* addr,
                    socklen_t addrlen);
ssize_t host_send(int fd, const void* buf, size_t len, int flags);
ssize_t host_recvfrom(int fd, void* buf, size_t len, int flags, struct sockaddr* addr,
                      socklen_t* addrlen);
ssize_t host_recv(int fd, void* buf, size_t len, int flags);
int host_shutdown(int fd, int how);
int host_getsockname(int fd, struct sockaddr* addr, socklen_t* len);
int host_getpeername(int fd, struct sockaddr* addr, socklen_t* len);
// Multicast membership and interface binding are accepted without effect; the rest passes.
int host_setsockopt(int fd, int level, int name, const void* val, socklen_t len);
int host_listen(int fd, int backlog);
// sendmsg and recvmsg, for the DSP transport's sockets only (host_dsp.h); on any other
// socket they fail with EOPNOTSUPP (the board makes no other such call).
ssize_t host_sendmsg(int fd, const struct msghdr* msg, int flags);
ssize_t host_recvmsg(int fd, struct msghdr* msg, int flags);

// The board kernel's connection-state option (level SOL_SOCKET) of a TCP socket: an int
// whose bit 0 says the peer has closed its side and bit 1 that the connection is not
// established (closed, reset, or not yet connected); 0 while it is established and open.
constexpr int HOST_SO_CONNSTATE = 0x8000;
// getsockopt; HOST_SO_CONNSTATE is answered here (ENOPROTOOPT on a socket that is not
// TCP), every other option passes.
int host_getsockopt(int fd, int level, int name, void* val, socklen_t* len);
