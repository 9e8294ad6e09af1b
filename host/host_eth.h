// The Ethernet driver's private ioctls, as an in-process stand-in.
//
// On the board these go as ioctl(sock, request, req) on an AF_PACKET, SOCK_DGRAM socket,
// with the interface name in the request's first 16 bytes. Here the application passes
// the request itself; nothing reaches the host's interfaces.
//
//   0x89F1 VLAN tag set: name[16], then the u32 tag (vid | priority << 13), host order
//   0x89F2 VLAN tag reset: name[16]
//   0x89F9 time difference: name[16], then a big-endian u32
// Requests of the driver that no stand-in serves yet fail with ENOTTY.
// 0, or -1 with errno (EINVAL for a short request, ENODEV for an unknown interface).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr unsigned long HOST_ETH_VLAN_SET = 0x89F1;
constexpr unsigned long HOST_ETH_VLAN_RESET = 0x89F2;
constexpr unsigned long HOST_ETH_TIME_DIFF = 0x89F9;
constexpr unsigned long HOST_ETH_THREAD_NAME = 0x89FA;
constexpr unsigned long HOST_ETH_DSP_MEMORY = 0x89FB;

int host_eth_ioctl(unsigned long request, void* req, size_t len);

// What the driver was told, for tests and the console: the VLAN tag of an interface
// ("eth0", "wan0"), or -1 when none is set; the last time difference.
long host_eth_vlan(const char* ifname);
uint32_t host_eth_time_diff();
