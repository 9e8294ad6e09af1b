// Transfer endpoint of the link stack (TCP port 7176). Only what the stack's entry and the
// receive thread's socket loop use is declared here.
#pragma once

// The listening socket, -1 while closed. Set by the start before the link threads run.
extern int g_siVSFRecServerSocket;

// Opens the listening socket; 0 whatever happened (the endpoint never fails the stack).
int ptVSFRecInitialize(void);
// Closes the listening socket and any client.
int ptVSFRecTerminate(void);
// Called by the receive thread when the listening socket is readable: accepts a client
// unless one is being served. 0 when it accepted (or there was nothing to do), -1 when a
// client is being served and the connection was left waiting.
int ptVSFRecServerProcess(int socket);
