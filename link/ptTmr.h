// Protocol timers of the link stack: one list of one-shot timers sorted by expiry.
//
// A due timer calls its callback (without the list lock, so a callback may register and
// kill timers) or posts a timer record to a queue. Retransmission timers carry the user id
// 0xCAFE0000 + the packet's sequence number and point to the packet's store record; the
// list keeps the pending packets toward one destination together (insertion modes 1, 2),
// and releases or brings forward the next one when a packet is acknowledged or refused.
//
// Registration and kill come from the receive and transmit threads; expiry runs only in
// the receive thread, when the first timer is due. Limits: 60 pooled nodes, then the heap.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <sys/time.h>

#include "link/ptMsgQ.h"
#include "platform/types.h"

constexpr u32 PT_TMR_INVALID_ID = 0xFFFFFF00;  // -256: never an id; registration refused
constexpr u32 PT_TMR_MAX_ID = 0xFFFFFEFF;      // ids run 1 .. this, then start again at 0
constexpr u32 PT_TMR_RETX_TAG = 0xCAFE0000;    // user id of a retransmission timer | sequence
constexpr int PT_TMR_POOL = 60;

// Insertion modes and their results.
enum : int {
  PT_TMR_INS_PLAIN = 0,  // sorted by expiry, after every equal one
  PT_TMR_INS_FIRST = 1,  // first send of a reliable packet: behind a pending one, if any
  PT_TMR_INS_REARM = 2,  // resend: pending packets to the destination re-timed behind it
};
enum : int {
  PT_TMR_RES_PLAIN = 1,
  PT_TMR_RES_BEHIND = 2,   // mode 1: placed behind a pending packet to the destination
  PT_TMR_RES_ALONE = 3,    // mode 1: nothing pending to the destination
  PT_TMR_RES_CHAINED = 4,  // mode 2: pending packets chained behind
  PT_TMR_RES_REARMED = 5,  // mode 2: nothing pending
};
// Ids that the special operation gives (see ptTmrSetSPOpInfo); the retransmission
// callback reads them as: drop unsent, send once more and drop, send and re-arm a last time.
constexpr u32 PT_TMR_SPOP_DROP = static_cast<u32>(-15);
constexpr u32 PT_TMR_SPOP_SEND_DROP = static_cast<u32>(-14);
constexpr u32 PT_TMR_SPOP_SEND_LAST = static_cast<u32>(-13);

// Called on expiry, in the receive thread, without the list lock.
using PtTmrCallback = void (*)(u32 timer_id, u32 user_id, uintptr_t param);

struct PtTmrNode {
  u32 tmr_id;
  struct timeval reg_time;  // when registered
  struct timeval exp_time;  // registration time + period
  u32 user_id;              // chosen by the registrant; PT_TMR_RETX_TAG | sequence for resends
  uintptr_t param;          // handed back on expiry; a PktTxRecord* for resends
  i32 queue;                // queue handle for the expiry record, or -1
  PtTmrCallback callback;   // or null
  PtTmrNode* next;
};

// All under g_tTmrSema.
extern PtTmrNode* g_pstrTmrRegHead;  // earliest expiry first
extern PtTmrNode g_astrTmrStcPool[PT_TMR_POOL];
extern PtTmrNode* g_pstrTmrStcFreeList;
extern u32 g_uiTmrTmrID;  // the last id given
extern int g_siTmrMsgQIDs[PT_MSGQ_COUNT];
extern u32 g_uiTmrSPOpType;   // 0 none; 1-3 mark ids -15, -14, -13
extern u32 g_uiTmrSPOpParam;  // pending packets per destination tolerated before marking
extern std::mutex g_tTmrSema;
extern std::atomic<u8> g_blTmrInited;  // written by start and stop, read by every entry

// The timer id, or PT_TMR_INVALID_ID when the module is not started, when neither a queue
// (queue id 0-6 of an open queue) nor a callback is given, when no node can be had, or for
// a mode other than 0-2. result (may be null) receives the insertion result, 0 on refusal.
u32 ptTmrRegisterDrct(u32 period_ms, u32 user_id, uintptr_t param, int queue,
                      PtTmrCallback callback, int mode, int* result);
// 0, or -1 when the timer is not in the list.
int ptTmrKillDrct(u32 timer_id);
// Removes the retransmission timer of the sequence number, makes the next pending packet
// to its destination due at once, and releases the packet's store record. 0 or -1.
int ptTmrKillReTxDrct(u16 sequence);
// Makes the retransmission timer of the sequence number due at once. 0 or -1.
int ptTmrPrioReTxDrct(u16 sequence);
int ptTmrKillAllDrct(void);
// Runs every due timer (the receive thread, after each socket wait).
void ptTmrAppTimerProcess(void);
// The receive thread sleeps until the list's first timer is due; a registration or a move
// that makes a timer due sooner than that posts this wake-up (platform/timebase.h), so the
// sleep ends in time. -1: nothing is posted.
void ptTmrSetWake(int wake);
// Microseconds of the board's time until the list's first timer is due (0 when due), or
// UINT64_MAX when the list is empty or the module not started.
u64 ptTmrNextDueUsec(void);

inline u32 ptTmrRegister(u32 period_ms, u32 user_id, uintptr_t param, int queue,
                         PtTmrCallback callback, int mode, int* result) {
  return ptTmrRegisterDrct(period_ms, user_id, param, queue, callback, mode, result);
}
inline int ptTmrKill(u32 timer_id) { return ptTmrKillDrct(timer_id); }
inline int ptTmrPrioReTx(u16 sequence) { return ptTmrPrioReTxDrct(sequence); }

// Start: empty list, pool, the queues PROT_RX, PROT_TX, APP_MAIN and APP_SUB1 opened for
// sending. Stop: every timer freed. Both 0.
int ptTmrInitialize(void);
int ptTmrTerminate(void);
// The stack threads' pauses (through the host clock, so tests can replace it). 0.
int ptTmrMSleep(u32 ms);
// -1 for a type above 3, else 0.
int ptTmrSetSPOpInfo(u32 type, u32 param);
