// Socket calls of the console and the servers (prefix vm_Data): each maps one-to-one onto
// a socket call through the host layer, with three rules of its own: a receive that would
// block counts as nothing received (0), select time-outs are in 10 ms units, and sleeps
// are in milliseconds. Any thread may call them.
#pragma once

#include <sys/select.h>
#include <sys/socket.h>

#include "platform/types.h"

// An address as the callers give it: family, port and IPv4 address, all in host order.
struct VmDataAddr {
  u16 family;
  u16 port;
  u32 addr;
};

int vm_DataSocket(void);
// The socket, or -1 on failure.
int vm_DataBind(int socket, const VmDataAddr* address);
int vm_DataListen(int socket, int backlog);
int vm_DataFcntl(int socket, int command, int value);
int vm_DataAccept(int socket, struct sockaddr* address, socklen_t* length);
// 0 when nothing waits (EAGAIN), as for a closed peer.
int vm_DataRecv(int socket, void* buffer, int length, int flags);
// Never raises SIGPIPE.
int vm_DataSend(int socket, const void* buffer, int length, int flags);
int vm_DataCloseSocket(int socket);
int vm_DataSelect(int count, fd_set* read, fd_set* write, fd_set* error, int timeout_10ms);
void vm_DataSleep(int milliseconds);
// 1 when the socket has a peer, else 0.
int vm_DataIsConnected(int socket);

int vm_DataRecvFrom(int socket, void* buffer, int length, int flags);
int vm_DataSendTo(int socket, const void* buffer, int length, int flags, const struct sockaddr* address);
int vm_DataGetpeername(int socket, struct sockaddr* address, socklen_t* length);
int vm_DataAddrCopy(void* destination, const void* source);
int vm_DataSetkeepalive(int socket, int on);
