// The board's packet sockets and interface requests on the host: a wire of our own.
//
// On the board, hand-built Ethernet frames go out on AF_PACKET sockets, and the
// application asks the kernel for its interfaces (index, MAC, address, routes, ARP table)
// with the standard interface ioctls. Here no frame reaches a network card and no request
// reaches the machine's interfaces. The host keeps a picture of the board's interfaces:
//
//   index  name  address and mask                      MAC
//   2      eth0  boot env "ipaddr", "netmask"          boot env "ethaddr"
//   3      wan0  boot env "ipaddr2", 255.255.255.0     boot env "ethaddr2"
//   4      eth1  none (the DSP's private Ethernet)     02:4e:4c:42:00:03
//
// read from the boot environment on first use, and a wire that
//   - keeps the last 64 frames the board sent (host_raw_frame), as the board passed them;
//   - answers ARP requests and ICMP echo requests for the neighbours of a table: the lines
//     of <root>/host/neighbours, "IP MAC [eth0|wan0] [noarp] [noicmp] [proxy]" ('#' starts
//     a comment), and host_raw_add_neighbour. A neighbour that holds the board's own
//     address answers the board's ARP requests with a reply for that address, as a host
//     defending it would;
//   - hands the UDP datagram of a frame sent to a neighbour's MAC (or broadcast) to the
//     loopback network as an ordinary datagram from the board's socket bound to the
//     frame's source port, so a peer sees what it would see on the wire. Frames with a bad
//     IPv4 header checksum or a bad UDP checksum are dropped there, as a receiver would.
//
// host_socket(AF_PACKET, type, protocol) hands out the application's end of a datagram
// socket pair: one frame per datagram, read with read/recv and waited for with select or
// poll as usual; fcntl(O_NONBLOCK) works on it. Frames are sent with host_sendto (struct
// sockaddr_ll with the interface index) or host_send once bound with host_bind; a plain
// write on it reaches nothing. A socket receives the frames the wire answers whose Ethernet
// type equals its protocol (ETH_P_ALL: every one), on its bound interface or on any when
// unbound. Answers are queued before host_sendto returns; when a reader's queue is full the
// frame is dropped, as a busy kernel would.
//
// Every function is thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

// Neighbour flags.
constexpr unsigned HOST_RAW_NOARP = 1;   // does not answer ARP requests
constexpr unsigned HOST_RAW_NOICMP = 2;  // does not answer echo requests
constexpr unsigned HOST_RAW_PROXY = 4;   // ARP replies come from another Ethernet source

// The Ethernet source of a proxy's ARP replies.
constexpr uint8_t HOST_RAW_PROXY_MAC[6] = {0x02, 0x4e, 0x4c, 0x42, 0xff, 0xfe};

// A neighbour at `ip` (network order) with `mac`, on interface `ifname` ("eth0", "wan0")
// or on every interface (null). 0, or -1 when the table (32) is full or ifname unknown.
int host_raw_add_neighbour(const char* ifname, in_addr_t ip, const uint8_t mac[6], unsigned flags);

// Frames the board sent since the start (a count that only grows, until host_raw_clear).
size_t host_raw_frame_count();
// Copies frame n (0 = the first sent) when it is among the last 64; its full length (the
// copy is cut to size), or -1 when it is no longer kept. ifindex may be null.
int host_raw_frame(size_t n, void* buf, size_t size, int* ifindex);
// Forgets the frames kept.
void host_raw_clear();

// ---- called by host_net.cpp --------------------------------------------------------------

// A new packet socket: type SOCK_RAW or SOCK_DGRAM (with SOCK_NONBLOCK allowed), protocol
// an Ethernet type in network order. The descriptor, or -1 with errno (ESOCKTNOSUPPORT,
// EMFILE when 32 are open, or the socketpair's error).
int host_raw_socket(int type, int protocol);
// Whether fd is one of the packet sockets handed out and still open. A descriptor number
// that was closed and reused is recognised as not ours.
bool host_raw_owns(int fd);
// Forgets fd's packet socket, if it is one, before its owner closes it: a number closed
// behind the host's back is only found dead by its next check, which may see it reused.
void host_raw_forget(int fd);
// bind with a struct sockaddr_ll: its interface index (0 = every one) and its protocol
// (0 keeps the socket's). 0, or -1 with errno EINVAL (bad address), ENODEV (no such index).
int host_raw_bind(int fd, const struct sockaddr* addr, socklen_t len);
// Sends one whole frame (SOCK_RAW only) on the interface of addr (a struct sockaddr_ll)
// or the bound one. Its length, or -1 with errno: EOPNOTSUPP (a SOCK_DGRAM socket), ENXIO
// (no interface), ENODEV (unknown index), ENETDOWN (interface down), EINVAL (shorter than
// an Ethernet header), EMSGSIZE (longer than 1514 bytes).
ssize_t host_raw_sendto(int fd, const void* buf, size_t len, const struct sockaddr* addr,
                        socklen_t addrlen);

// ---- the kernel's interface requests -----------------------------------------------------

// The standard interface, route and ARP-table ioctls, as the board makes them on an
// ordinary socket, answered from the picture (the socket itself is not needed here):
//   struct ifreq:   SIOCGIFINDEX SIOCGIFFLAGS SIOCGIFHWADDR SIOCGIFADDR SIOCGIFNETMASK
//                   SIOCGIFBRDADDR, HOST_SIOCGIFGATEWAY, and the setters SIOCSIFFLAGS
//                   SIOCSIFHWADDR SIOCSIFADDR SIOCSIFNETMASK SIOCSIFBRDADDR
//   struct rtentry: SIOCADDRT SIOCDELRT (rt_dev names the interface)
//   struct arpreq:  SIOCGARP (the neighbours of the table are the ARP table)
// Setters change the picture only, never the machine; each is recorded in
// <root>/host/commands.log. A new address is learnt as the board's own (host_net.h). The
// route table is kept as the kernel shows it, in <root>/proc/net/route, with the connected
// route of each addressed interface and the default route through boot env "gatewayip".
// 0, or -1 with errno: ENODEV (unknown interface), EADDRNOTAVAIL (no address), EBUSY (MAC
// set while up), EEXIST and ESRCH (route present or missing), ENOSPC (route table full),
// ENXIO (no ARP entry), ENOTTY (another request), EINVAL (null argument).
int host_if_ioctl(unsigned long request, void* arg);
// if_nametoindex on the picture: the interface's index, or 0 when there is none.
unsigned host_if_nametoindex(const char* ifname);
// For tests: takes an interface ("eth1") out of the picture, or puts it back; while it is
// away every look-up by name or index fails as for an unknown interface. 0, or -1 for an
// unknown name.
int host_raw_set_absent(const char* ifname, bool absent);

// The board kernel's request for an interface's default gateway: ifr_addr gets the gateway
// of the interface's default route (EADDRNOTAVAIL when it has none).
constexpr unsigned long HOST_SIOCGIFGATEWAY = 0x8939;
