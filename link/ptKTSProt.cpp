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
#include <sched.h>

#include "host/host_sys.h"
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

int ptKTSProtStartSide(PtStackSide& side, int (*open_side)(void), void (*close_side)(void), void* (*fn)(void*),
                       const std::atomic<u8>& active) {
  if (open_side() != 0) return -1;
  side.stop = 0;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 0x40000);
  struct sched_param prio{};
  prio.sched_priority = 8;
  pthread_attr_setschedparam(&attr, &prio);  // the default policy may refuse it: kept anyway
  const int rc = host_thread_create(&side.tid, &attr, fn, nullptr);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    close_side();
    return rc;
  }
  side.started = true;
  for (int i = 0; i < 10 && !active.load(); ++i) ptTmrMSleep(1);
  return 0;
}

int ptKTSProtStopSide(PtStackSide& side, void (*close_side)(void), int queue) {
  if (!side.started) return 0;
  side.stop = 1;
  const int h = ptMsgQOpen(queue, PT_MSGQ_SND_NB, 0);
  if (h >= 0)
    ptMsgQSendType2Msg(h, static_cast<u8>(queue), PT_MSG_GEN_CMD, 0, PT_TERM_VALUE1, PT_TERM_VALUE2);
  // Joined, not abandoned after a time-out: its sockets and queues are closed next.
  pthread_join(side.tid, nullptr);
  side.started = false;
  close_side();
  return 0;
}
