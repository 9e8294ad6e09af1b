// Stand-in for the receive and transmit sides of the link stack until they are built.
//
// Each side opens its own queue for receiving and runs its thread (256 KiB stack, asked
// for priority 8) until the stack stops it: by a flag and a termination record, then a
// join, so a thread is never left running over closed queues. The receive thread also
// runs the link timers. No socket is opened; records posted to PROT_TX are dropped.
#include <cstring>
#include <pthread.h>
#include <sched.h>

#include "host/host_sys.h"
#include "link/ptMsgQ.h"
#include "link/ptPktRx.h"
#include "link/ptPktTx.h"
#include "link/ptTmr.h"
#include "platform/threadname.h"

std::atomic<u8> g_blPktRxThreadActive{0};
std::atomic<u8> g_blPktTxThreadActive{0};

namespace {

constexpr u32 kTermValue1 = 0x8282DEAD;
constexpr u32 kTermValue2 = 0x5454DEAD;
constexpr size_t kThreadStack = 0x40000;
constexpr int kThreadPriority = 8;

struct Side {
  const char* name;
  int queue;                 // own queue, read by the thread
  int role;                  // its receiving role
  u8 sender;                 // sender id of its termination record
  u32 idle_ms;               // pause when the queue is empty
  bool run_timers;           // the receive side runs the link timers
  std::atomic<u8>* active;   // raised by the thread while it runs
  std::atomic<u8> stop{0};   // written by the stop, read by the thread
  int handle = -1;           // main thread only, set before the thread starts
  pthread_t tid{};
  bool started = false;      // main thread only
};

Side g_rx{"ptPktRxThread", PROT_RX, PT_MSGQ_RCV_NB, PROT_RX, 30, true, &g_blPktRxThreadActive};
Side g_tx{"ptPktTxThread", PROT_TX, PT_MSGQ_RCV, PROT_TX, 2, false, &g_blPktTxThreadActive};

bool is_termination(const MsgQMsg& rec, u8 sender) {
  u32 sub = 1, v1 = 0, v2 = 0;
  return rec.sender == sender && rec.message == PT_MSG_GEN_CMD &&
         ptMsgQGetParamType2(&rec, &sub, &v1, &v2) == 0 && sub == 0 && v1 == kTermValue1 &&
         v2 == kTermValue2;
}

void* side_thread(void* arg) {
  Side& s = *static_cast<Side*>(arg);
  setthreadname(s.name);
  s.active->store(1);
  MsgQMsg rec;
  while (!s.stop) {
    int n = ptMsgQReceive(s.handle, &rec, sizeof rec);
    if (n > 0 && is_termination(rec, s.sender)) break;
    if (s.run_timers) ptTmrAppTimerProcess();
    if (n < 0) ptTmrMSleep(s.idle_ms);
  }
  s.active->store(0);
  delthreadname(0);
  return nullptr;
}

int side_start(Side& s) {
  s.handle = ptMsgQOpen(s.queue, s.role, 0);
  if (s.handle < 0) return -1;
  // The queue outlives a stop of the stack: what an earlier run left in it (its
  // termination record, unsent messages) is not for this one.
  MsgQMsg stale;
  while (ptMsgQReceive(s.handle, &stale, sizeof stale) >= 0) {
  }
  s.stop = 0;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kThreadStack);
  struct sched_param prio{};
  prio.sched_priority = kThreadPriority;
  pthread_attr_setschedparam(&attr, &prio);  // the default policy may refuse it: kept anyway
  int rc = host_thread_create(&s.tid, &attr, side_thread, &s);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    ptMsgQClose(s.handle);
    s.handle = -1;
    return rc;
  }
  s.started = true;
  for (int i = 0; i < 10 && !s.active->load(); ++i) ptTmrMSleep(1);
  return 0;
}

int side_stop(Side& s) {
  if (!s.started) return 0;
  s.stop = 1;
  // The record wakes a thread that reads its queue; the flag ends it even when the queue
  // is full.
  int h = ptMsgQOpen(s.queue, PT_MSGQ_SND_NB, 0);
  if (h >= 0) ptMsgQSendType2Msg(h, s.sender, PT_MSG_GEN_CMD, 0, kTermValue1, kTermValue2);
  pthread_join(s.tid, nullptr);
  s.started = false;
  ptMsgQClose(s.handle);
  s.handle = -1;
  return 0;
}

}  // namespace

int ptPktRxInitialize(u32) { return side_start(g_rx); }
int ptPktRxTerminate(void) { return side_stop(g_rx); }

// The transmit side sends on the receive side's sockets: without a receive side, no start.
int ptPktTxInitialize(u32) { return g_rx.started ? side_start(g_tx) : -1; }
int ptPktTxTerminate(void) { return side_stop(g_tx); }

int ptPktTxMakeAddrInfoMC(u8* out) {
  // Elements: 2 the IPv4 address, 7 the UDP port, each value in the machine's order.
  const u32 group = 0xEF141332;  // 239.20.19.50
  const u16 port = 6254;
  out[0] = 2;
  out[1] = 4;
  memcpy(out + 2, &group, 4);
  out[6] = 7;
  out[7] = 2;
  memcpy(out + 8, &port, 2);
  return 10;
}

int ptPktTxRBufRemoveNodeByUITxRBuf(PktTxRecord*) { return 0; }
