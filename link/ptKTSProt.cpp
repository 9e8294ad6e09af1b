// Entry and exit of the link protocol stack.
//
// Start order: queues, timers, packet layer, transfer endpoint, receive side, transmit
// side (which sends on the receive side's sockets). A side that fails, including a thread
// that cannot be created, fails the whole start: what was started is stopped again in
// reverse order, so that a later call may try afresh. Main thread only.
#include "link/ptKTSProt.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "link/linkapp.h"
#include "link/ptMsgQ.h"
#include "link/ptPktCmn.h"
#include "link/ptPktRx.h"
#include "link/ptPktTx.h"
#include "link/ptTmr.h"
#include "link/ptVSFRec.h"

u8 g_blKTSProtInited;
std::atomic<u8> g_blPtSTUNEnabled{0};
u32 g_ulPtLocalIPAddr;
u8 g_aucPtLocalMacAddr[6];
u32 g_ulPtKEBOIPAddr;
u32 g_ulPtKEBONetMask = 0xFFFFFF00;
u32 g_ulPtSystemIPAddr;
u32 g_ulPtSystemNetMask = 0xFFFFFF00;

namespace {

// Everything below the two sides, in reverse order of their start.
void undo_common() {
  ptVSFRecTerminate();
  ptPktCmnTerminate();
  ptTmrTerminate();
  ptMsgQTerminate();
}

}  // namespace

int ptKTSProtInitialize(u32 flags) {
  if (g_blKTSProtInited) return 0;
  ptSetInitArgFlags(flags);
  ptKTSProtSetKEBOAddr(0, 0xFFFFFF00);
  ptKTSProtSetSystemAddr(0, 0xFFFFFF00);
  g_ulPtLocalIPAddr = ntohl(g_dw2ndLocalIpAddr);
  memcpy(g_aucPtLocalMacAddr, g_o2ndMacAddress, sizeof g_aucPtLocalMacAddr);

  printf("\r\nVEXIL protocol :: g_ulPtLocalIPAddr = %lx\n",
         static_cast<unsigned long>(g_ulPtLocalIPAddr));
  printf("                  g_aucPtLocalMacAddr = %x:%x:%x:%x:%x:%x\n", g_aucPtLocalMacAddr[0],
         g_aucPtLocalMacAddr[1], g_aucPtLocalMacAddr[2], g_aucPtLocalMacAddr[3],
         g_aucPtLocalMacAddr[4], g_aucPtLocalMacAddr[5]);

  ptMsgQInitialize();
  ptTmrInitialize();
  ptPktCmnInitialize();
  ptVSFRecInitialize();
  // Any non-zero result is a failure: a side whose thread could not be created reports the
  // thread library's (positive) result, and a stack without its thread must not count as
  // started.
  if (ptPktRxInitialize(flags) != 0) {
    undo_common();
    return -1;
  }
  if (ptPktTxInitialize(flags) != 0) {
    ptPktRxTerminate();
    undo_common();
    return -1;
  }
  g_blKTSProtInited = 1;
  return 0;
}

int ptKTSProtTerminate(u32) {
  if (!g_blKTSProtInited) return 0;
  g_blKTSProtInited = 0;
  ptPktTxTerminate();
  ptPktRxTerminate();
  undo_common();
  return 0;
}

int ptSetInitArgFlags(u32 flags) {
  g_blPtSTUNEnabled = static_cast<u8>(flags & 1);
  return 0;
}

int ptKTSProtGetLastError(void) { return errno; }

int ptKTSProtSetKEBOAddr(u32 address, u32 mask) {
  g_ulPtKEBOIPAddr = address;
  g_ulPtKEBONetMask = mask;
  return 0;
}

int ptKTSProtSetSystemAddr(u32 address, u32 mask) {
  g_ulPtSystemIPAddr = address;
  g_ulPtSystemNetMask = mask;
  return 0;
}
