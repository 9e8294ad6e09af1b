// Network services below the socket layer: UDP datagrams sent as hand-built Ethernet
// frames to a known MAC (bypassing the kernel's ARP), ARP look-ups with a raw request,
// single ICMP echo requests for the console's "ping", the kernel's default type of service
// and the Ethernet driver's VLAN tag; and interface, route and ARP-table routines that no
// path of the board calls.
//
// Interfaces by number: 0 "eth0" (the LAN), 1 "wan0" (the internal link to the main
// control module), 2 "eth1" (the DSP's private Ethernet; sendtomac only).
//
// Any thread may call these: the link's transmit thread, the main thread and the console.
// The raw-send, ARP and ICMP paths each hold one recursive mutex for the whole operation,
// so an ARP or ping wait holds back other callers of the same path for up to its time-out.
// Addresses are IPv4 in network order unless said otherwise.
#pragma once

#include <atomic>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include "platform/types.h"

constexpr int NET_IF_COUNT = 3;
// DSCP of the board's own packets (the ping's type of service is 4 times it); set from the
// configuration and the registration answer by the link layer (main thread), read by the
// console's ping.
extern std::atomic<u8> g_ucDSCP;
// The largest UDP payload of one frame: 1514 bytes of Ethernet less 14 + 20 + 8 of headers.
constexpr unsigned NET_MAX_UDP_PAYLOAD = 1472;

// gethwaddress mode bits.
constexpr unsigned ARP_MODE_SEND = 1;        // send the request only
constexpr unsigned ARP_MODE_WAIT = 2;        // wait for an answer
constexpr unsigned ARP_MODE_NO_PROXY = 4;    // ... whose ARP sender MAC is its Ethernet source

// Sends len bytes of buf from the UDP socket sock as one Ethernet frame to mac, on
// interface iface, to the address and port of to. A datagram to the interface's own
// address goes through sock with sendto instead. Bytes sent (14 + 20 + 8 + len), or:
// -1 sock is not a datagram socket (or a null argument); -ENOENT, -ESRCH, -EINTR its
// no-check option, type of service or TTL cannot be read; -EIO its own address cannot be
// read; -ENXIO no raw socket; -E2BIG iface not 0-2; -ENOEXEC no such interface;
// -EMSGSIZE len over NET_MAX_UDP_PAYLOAD; -EBADF the raw send sent nothing.
int sendtomac(int sock, int iface, const void* buf, unsigned len, int flags,
              const struct sockaddr_in* to, socklen_t tolen, const u8 mac[6]);

// The MAC of ip on interface 0 or 1 by a raw ARP request; mode: ARP_MODE_ bits; a time-out
// of 0 means 1 ms. 0 with mac filled, or: -1 mode has no known bit (or ip is null);
// -ENOENT mac is null and an answer is wanted; -ESRCH no ARP context; -EINTR iface not 0
// or 1; -EIO the interface cannot be opened; -ENXIO send-only and nothing was sent;
// -E2BIG no fitting answer within the time-out.
int gethwaddress(int iface, const struct sockaddr_in* ip, u8 mac[6], unsigned mode,
                 unsigned timeout_ms);

// The kernel's IPv4 default type of service (sysctl {3, 5, 37}). 0, or -ENOENT.
int setipoptions(int ignored, u8 tos);

// The Ethernet driver's 802.1Q tag on iface 0 "eth0" or 1 "wan0": (vid & 0xFFF) |
// ((priority & 7) << 13). 0, or -1 (iface), -ENOENT (socket), -ESRCH (driver refused).
int setvlantag(int iface, int priority, int vid);
int resetvlantag(int iface);

// One ICMP echo request to ip on iface 0 or 1 and the wait for its reply (wait_ms, 0
// means 1 ms). The MAC comes from gethwaddress (mode 6 with no_proxy, else 2; 100 ms).
// 0 reply received; -1 no ICMP context; -ENOENT iface (or a null ip); -ESRCH the interface cannot be
// opened; -EINTR the MAC was not found; -ENXIO no fitting reply in time.
int ping(int iface, const struct sockaddr_in* ip, unsigned wait_ms, int no_proxy);

// Milliseconds from a to the later b; b's seconds lend one to its microseconds when they
// are smaller than a's (b is changed).
long timeval_elapsed_ms(const struct timeval* a, struct timeval* b);

// ---- routines that no path of the board calls ---------------------------------------

// A default option of an interface: per socket, its type of service and TTL.
struct NetIfOpt {
  NetIfOpt* next;
  int sock;
  u8 tos;
  u8 ttl;
};

// MAC and address of interface 0-2 from the raw-send context. 0, or -1.
int getlocaladdress(int iface, u8 mac[6], u32* ip);
int enableemac(void);
// Sets the MAC (down, set, up), address, broadcast and mask of interface 0-2, and
// replaces its routes: the connected one, and a default route through gw when gw is not 0.
// 0, or -1 for the first request that failed.
int ifconfig(int iface, u32 ip, u32 mask, u32 gw, const u8 mac[6]);
// A route of interface 0-2 to dst/mask through gw (0: directly). 0, or -1.
int route(int iface, u32 dst, u32 mask, u32 gw);
int routedelete(int iface, u32 dst, u32 mask, u32 gw);
// Prints the routes of interface 0-2 from the kernel's table; their number, or -1.
int routeprint(int iface);
u32 getbcastaddress(u32 ip, u32 mask);
void set_sockaddr(struct sockaddr_in* sa, u32 addr, u16 port);  // port in host order
// The kernel ARP table's MAC for ip on interface 0-2. 0, or -1.
int getarpentry(int iface, u32 ip, u8 mac[6]);
// Takes entry out of the list; 0, or -1 when it is not there.
int xxx_dequeueOpts(NetIfOpt** list, NetIfOpt* entry);
