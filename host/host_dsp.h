// The DSP transport driver on the host: the raw socket of address family 27 as a Unix
// datagram socket between the board and the DSP emulator.
//
// On the board, host_socket(27, SOCK_RAW, 0x889B) opens the driver's socket, which frames
// command slots onto Ethernet toward the DSP. Here it is an AF_UNIX SOCK_DGRAM socket bound
// at <root>/run/dspe-board (a stale file is removed first); the DSP's end is
// <root>/run/dspe-dsp, where the emulator (tools/dspemu) listens. No packet socket, no
// virtual interface, no privilege.
//
// One datagram carries one frame, both ways:
//   [24-byte address][u32 slot count n, little-endian][n slots]
// The address is the driver's target address as the caller gives it (family, protocol,
// interface index, DSP MAC at 8, host MAC at 14, message type, channel); the host layer
// neither reads nor changes it. Each slot is one iovec of the caller's message, passed as
// it stands (the adapter's slots are 1508 bytes).
//
//   host_sendmsg(fd, msg, flags): msg_name is the address (24 bytes), msg_iov the slots.
//     The datagram goes to the DSP's end. When nobody listens there (ENOENT, ECONNREFUSED)
//     the frame is lost and the call succeeds, as on a wire without a DSP, so a missing DSP
//     shows as the library's own time-outs. Any other failure (EAGAIN among them: the
//     emulator's queue is full) fails the call with errno.
//   host_recvmsg(fd, msg, flags): reads one datagram; msg_name receives the address (cut
//     to msg_namelen), the slots are scattered over msg_iov, and the declared count n is
//     written into the 4-byte word at msg_control when there is one (the driver writes it
//     there although the control length is 0). The result is the number of slot bytes
//     stored; a datagram shorter than address and count gives 0 and count 0. The count is
//     the sender's word as it stands: the caller checks it against what arrived.
//   host_setsockopt(fd, 269, 1, record, 16): the device registration; sends "DREG" and the
//     16-byte record to the DSP's end and returns 0 (also when nobody listens). Another
//     length gives EINVAL, another option ENOPROTOOPT.
// A root too long for a Unix socket path makes host_socket fail with ENAMETOOLONG.
//
// Every function is thread-safe.
#pragma once

#include <cstddef>
#include <sys/socket.h>
#include <sys/types.h>

constexpr int HOST_AF_DSPE = 27;             // the driver's address family
constexpr int HOST_DSPE_PROTOCOL = 0x889B;   // its Ethernet type
constexpr int HOST_SOL_DSPE = 269;           // socket option level of the registration
constexpr int HOST_DSPE_REGISTER = 1;        // the registration option
constexpr size_t HOST_DSPE_ADDR_LEN = 24;    // the target address
constexpr size_t HOST_DSPE_REG_LEN = 16;     // the registration record

// The host paths of the two ends ("" before host_start).
const char* host_dsp_board_path();
const char* host_dsp_dsp_path();

// For tests: every later host_sendmsg on a DSP socket fails with err (0 ends it).
void host_dsp_fail_send(int err);
// For tests: every later registration fails with err (0 ends it).
void host_dsp_fail_register(int err);

// ---- called by host_net.cpp --------------------------------------------------------------

int host_dsp_socket(int type, int protocol);
// Whether fd is a DSP socket handed out and not closed through host_close.
bool host_dsp_owns(int fd);
// Forgets fd's DSP socket, if it is one, before its owner closes it (see host_raw_forget).
void host_dsp_forget(int fd);
int host_dsp_setsockopt(int fd, int level, int name, const void* val, socklen_t len);
ssize_t host_dsp_sendmsg(int fd, const struct msghdr* msg, int flags);
ssize_t host_dsp_recvmsg(int fd, struct msghdr* msg, int flags);
