// The vm_Data socket calls: a thin layer over the host's sockets that the remote console
// uses, and the millisecond sleep of the maintenance task and the line editor. Each call
// is one socket call, with three rules of its own:
//   - a receive that would block counts as nothing received (0);
//   - select time-outs are in 10 ms units;
//   - sleeps are in milliseconds.
// Any thread may call these. Results and errno are those of the calls they wrap unless
// said otherwise; sends never raise SIGPIPE.
#pragma once

#include <sys/select.h>
#include <sys/socket.h>

#include "platform/types.h"

// An IPv4 address as the console hands it to vm_DataBind: every field in host order.
struct vm_DataAddr {
  u16 family;    // AF_INET
  u16 port;
  u32 addr;      // 0: every address of the board
  u8 zero[8];
};
static_assert(sizeof(vm_DataAddr) == 16);

int vm_DataSocket(void);                                    // a TCP socket (IPv4)
int vm_DataBind(int socket, const vm_DataAddr* address);    // the socket, or -1
int vm_DataListen(int socket, int backlog);
int vm_DataFcntl(int socket, int command, long value);
int vm_DataAccept(int socket, struct sockaddr* address, socklen_t* length);
int vm_DataRecv(int socket, void* buffer, int length, int flags);  // EAGAIN: 0
int vm_DataSend(int socket, const void* buffer, int length, int flags);
int vm_DataCloseSocket(int socket);
// select with a time-out of timeout x 10 ms.
int vm_DataSelect(int count, fd_set* read_set, fd_set* write_set, fd_set* error_set, int timeout);
void vm_DataSleep(unsigned milliseconds);
// 1 while the socket is connected, else 0: no peer name, or the board kernel's connection
// state (socket option 0x8000) shows the peer gone or the connection down.
int vm_DataIsConnected(int socket);

// Calls that no path of the board uses.
int vm_DataRecvFrom(int socket, void* buffer, int length, int flags);
int vm_DataSendTo(int socket, const void* buffer, int length, int flags, const struct sockaddr* address);
// Through sendtomac on interface 0 ("eth0"), to the MAC given.
int vm_DataSendToMac(int socket, const void* buffer, int length, int flags,
                     const struct sockaddr* address, const u8 mac[6]);
int vm_DataGetpeername(int socket, struct sockaddr* address, socklen_t* length);
int vm_DataAddrCopy(void* destination, const void* source);  // 16 bytes; returns 16
int vm_DataSetkeepalive(int socket, int on);
