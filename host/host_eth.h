// The Ethernet driver's private ioctls, as an in-process stand-in.
//
// On the board these go as ioctl(sock, request, req) on an AF_PACKET, SOCK_DGRAM socket,
// with the interface name in the request's first 16 bytes. Here the application passes
// the request itself; nothing reaches the host's interfaces.
//
//   0x89F1 VLAN tag set: name[16], then the u32 tag (vid | priority << 13), host order
//   0x89F2 VLAN tag reset: name[16]
//   0x89F9 time difference: name[16], then a big-endian u32
//   0x89FA thread-name registry: name[16], the command at offset 16 (0 set name, 1 delete,
//          2 get, 3 set revision text), the board's 4-byte address of the data block at
//          17, the big-endian u32 length of the data at 21. On a 64-bit host a block's
//          address does not fit that 4-byte field, so the host form carries the block
//          itself in the request, from offset 25 (HOST_ETH_THREAD_HDR); the address field
//          is not read. Block: u32 process id and u32 thread id (little-endian), then the
//          name (at most 255 characters); the length counts 8 + the name's characters.
//          Set replaces the name of a registered (process, thread) pair. Delete matches
//          the thread id, and the process id unless it is 0. Get: a negative process id
//          -(n + 1) asks for the n-th entry in registration order, any other the first
//          entry of that process; the driver writes the entry's block and its length back
//          (the request must have room for them). Revision: the block is the text alone.
//          The registry holds 64 names (ENOSPC beyond); a missing entry fails with ENOENT.
//          A thread that sets its own name also gets it as its name on the host (top -H,
//          ps -L): 15 characters, without leading underscores and the word "Thread".
//   0x89FB DSP memory regions: name[16], the command at offset 16 (0 DSP memory, 1 SMI
//          memory), the board's 4-byte address of an 8-byte answer block at 17 (not
//          read), the big-endian u32 length 8 at 21; as for the registry, the host form
//          carries the block itself from offset 25 (HOST_ETH_DSP_MEM_HDR). The driver
//          writes u32 physical base and u32 size, little-endian, from <root>/host/hardware
//          ("dsp_mem_base", "dsp_mem_size", "dsp_smi_base", "dsp_smi_size"; 0 when not
//          given). EINVAL for another command or length.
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

// Header of a thread-registry request; the data block follows it (at most 264 bytes).
constexpr size_t HOST_ETH_THREAD_HDR = 25;
constexpr size_t HOST_ETH_THREAD_BLOCK = 264;
// Header of a DSP memory request; the 8-byte answer block follows it.
constexpr size_t HOST_ETH_DSP_MEM_HDR = 25;

// What the driver was told, for tests and the console: the VLAN tag of an interface
// ("eth0", "wan0"), or -1 when none is set; the last time difference.
long host_eth_vlan(const char* ifname);
uint32_t host_eth_time_diff();
// The registered name of a thread id (what a fault report would show): 0 and the name cut
// to size, or -1 when the thread is not registered. The revision text ("" when none).
int host_eth_thread_name(uint32_t tid, char* out, size_t size);
int host_eth_revision(char* out, size_t size);
