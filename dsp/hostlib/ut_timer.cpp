// The DSP host library's one-second timer service and its sorted timer list.
//
// One thread wakes every second, takes each due timer off the list and calls its handler
// with the list lock released (a handler may start, stop or delete timers). Time is the
// host's monotonic clock in whole seconds since the service started, so setting the
// board's clock moves no timer. The thread is stopped by a flag and a wake-up, never
// cancelled, so it cannot be stopped inside a handler or while it holds the lock.
//
// Deleting a timer whose handler runs waits for the handler to return (unless the handler
// deletes it itself), so a record is never freed under its own handler.
//
// Limits: a timer fires between its expiry and about a second later; a record started
// twice has two nodes and fires twice.
#include "dsp/hostlib/ut_osw.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "host/host_sys.h"

namespace {

UtLinkList* pstTimerList_g;       // armed timers, by expiry; under pstTimerMutex_g
UtThread* pstTimerThread_g;       // the timer thread
UtMutex* pstTimerMutex_g;         // guards the list
uint32_t ulBaseTime_g;            // monotonic second at which the service started
std::atomic<bool> g_bTimerRun;    // cleared by the shutdown, read by the timer thread
UtSem* g_pstTimerWake;            // posted by the shutdown to end the thread's sleep
UtTimer* pstFiring_g;             // the timer whose handler runs; under pstTimerMutex_g
pthread_cond_t g_condFired = PTHREAD_COND_INITIALIZER;  // signalled when a handler returns
thread_local bool t_bTimerThread;  // set in the timer thread

uint32_t mono_sec() { return static_cast<uint32_t>(host_steady_usec() / 1000000u); }

UtLinkNode* new_node(void* data, uint32_t key) {
  auto* n = static_cast<UtLinkNode*>(calloc(1, sizeof(UtLinkNode)));
  if (n != nullptr) {
    n->ulKey = key;
    n->pvData = data;
  }
  return n;
}

// Sorted insertion shared by the two entry points; `mid_fail` is the result when memory
// for a middle node is short.
int add_sorted(UtLinkList* list, void* data, uint32_t key, int mid_fail) {
  if (list->pFirst == nullptr || key <= list->pFirst->ulKey) return UT_add_node_beg(list, data, key);
  if (key >= list->pLast->ulKey) return UT_add_node_end(list, data, key);
  UtLinkNode* at = list->pFirst;
  while (at->pNext != nullptr && at->pNext->ulKey <= key) at = at->pNext;
  UtLinkNode* n = new_node(data, key);
  if (n == nullptr) return mid_fail;
  n->pNext = at->pNext;
  at->pNext = n;
  ++list->ulCount;
  return 0;
}

void* UT_TimerThread(void*) {
  t_bTimerThread = true;
  while (g_bTimerRun.load()) {
    fflush(stdout);
    // Every due timer in one round, in key order.
    for (;;) {
      if (UT_MutexLock(pstTimerMutex_g) != 0) break;
      const uint32_t now = mono_sec() - ulBaseTime_g;
      const int cmp = UT_compare_first_entry(pstTimerList_g, now);
      if (cmp != 0 && cmp != 1) {
        UT_MutexUnLock(pstTimerMutex_g);
        break;
      }
      // Handler and argument are read under the lock: once it is released the owner may
      // delete the record.
      auto* t = static_cast<UtTimer*>(UT_delete_node_beg(pstTimerList_g));
      const UtTimerFn fn = t ? t->pfnHandler : nullptr;
      void* arg = t ? t->pvArg : nullptr;
      pstFiring_g = t;
      UT_MutexUnLock(pstTimerMutex_g);
      if (fn != nullptr) fn(arg);
      UT_MutexLock(pstTimerMutex_g);
      pstFiring_g = nullptr;
      pthread_cond_broadcast(&g_condFired);
      UT_MutexUnLock(pstTimerMutex_g);
    }
    UT_SemWait(g_pstTimerWake, 1000);
  }
  return nullptr;
}

// Unlinks one node of the timer under the lock.
void unlink_timer(UtTimer* timer) {
  if (UT_MutexLock(pstTimerMutex_g) != 0) return;
  UT_delete_node(pstTimerList_g, timer);
  UT_MutexUnLock(pstTimerMutex_g);
}

}  // namespace

// ---- the timer list ----------------------------------------------------------------------

UtLinkList* UT_create_linklist(void) {
  return static_cast<UtLinkList*>(calloc(1, sizeof(UtLinkList)));
}

int UT_add_node_beg(UtLinkList* list, void* data, uint32_t key) {
  UtLinkNode* n = list ? new_node(data, key) : nullptr;
  if (n == nullptr) {
    if (list != nullptr) UT_ErrorLog(UT_MOD_UT, "Not enough memory");
    return 255;
  }
  n->pNext = list->pFirst;
  list->pFirst = n;
  if (list->pLast == nullptr) list->pLast = n;
  ++list->ulCount;
  return 0;
}

int UT_add_node_end(UtLinkList* list, void* data, uint32_t key) {
  UtLinkNode* n = list ? new_node(data, key) : nullptr;
  if (n == nullptr) {
    if (list != nullptr) UT_ErrorLog(UT_MOD_UT, "Not enough memory");
    return 255;
  }
  if (list->pLast != nullptr) list->pLast->pNext = n;
  else list->pFirst = n;
  list->pLast = n;
  ++list->ulCount;
  return 0;
}

int UT_add_node_sorted_timer(UtLinkList* list, void* data, uint32_t key) {
  return list ? add_sorted(list, data, key, -1) : -1;
}

int UT_add_node_sorted(UtLinkList* list, void* data, uint32_t key) {
  if (list == nullptr) return 255;
  return add_sorted(list, data, key, 255) == 255 ? 255 : 0;
}

void* UT_delete_node(UtLinkList* list, void* data) {
  if (list == nullptr) return nullptr;
  UtLinkNode* prev = nullptr;
  for (UtLinkNode* n = list->pFirst; n != nullptr; prev = n, n = n->pNext) {
    if (n->pvData != data) continue;
    if (prev != nullptr) prev->pNext = n->pNext;
    else list->pFirst = n->pNext;
    if (list->pLast == n) list->pLast = prev;
    --list->ulCount;
    free(n);
    return data;
  }
  return nullptr;
}

void* UT_delete_node_beg(UtLinkList* list) {
  if (list == nullptr) return nullptr;
  UtLinkNode* n = list->pFirst;
  if (n == nullptr) {
    UT_LOG(UT_MOD_UT, 4, "UT_delete_node_beg:Link LIST EMPTY!!!");
    return nullptr;
  }
  list->pFirst = n->pNext;
  if (list->pFirst == nullptr) list->pLast = nullptr;
  --list->ulCount;
  void* data = n->pvData;
  free(n);
  return data;
}

int UT_modulo_compare(uint32_t a, uint32_t b) {
  if (a > 0xFFFFFF9Bu && b <= 99) return 0;  // now has wrapped past the top of the counter
  return a >= b ? 2 : 0;
}

int UT_compare_first_entry(UtLinkList* list, uint32_t now) {
  if (list == nullptr || list->pFirst == nullptr) return 255;
  if (list->pFirst->ulKey == now) return 1;
  return UT_modulo_compare(list->pFirst->ulKey, now);
}

UtLinkNode* UT_get_node_beg(UtLinkList* list) {
  if (list == nullptr) {
    UT_ErrorLog(UT_MOD_UT, "Linklist not initialise");
    return nullptr;
  }
  return list->pFirst;
}

int UT_get_first_entry_ID(UtLinkList* list) {
  if (list == nullptr || list->pFirst == nullptr) {
    UT_ErrorLog(UT_MOD_UT, "Linklist not initialise");
    return -1;
  }
  return static_cast<int>(list->pFirst->ulKey);
}

void UT_display_lnl(UtLinkList* list) {
  for (UtLinkNode* n = list ? list->pFirst : nullptr; n != nullptr; n = n->pNext) printf("%u \r\n", n->ulKey);
}

// ---- timers ------------------------------------------------------------------------------

UtTimer* UT_CreateTimer(void) {
  auto* t = static_cast<UtTimer*>(calloc(1, sizeof(UtTimer)));
  if (t == nullptr) UT_ErrorLog(UT_MOD_UT, "Timer_create:No Memory Avilable");
  return t;
}

void UT_StartTimer(UtTimer* timer, uint32_t seconds, UtTimerFn handler, void* arg) {
  if (timer == nullptr || arg == nullptr) {
    UT_ErrorLog(UT_MOD_UT, "Timer Data passed is NULL");
    return;
  }
  if (UT_MutexLock(pstTimerMutex_g) != 0) {
    UT_MutexUnLock(pstTimerMutex_g);
    return;
  }
  timer->ulExpiry = mono_sec() + seconds - ulBaseTime_g;
  timer->pfnHandler = handler;
  timer->pvArg = arg;
  if (UT_add_node_sorted_timer(pstTimerList_g, timer, timer->ulExpiry) == -1)
    UT_ErrorLog(UT_MOD_UT, "UT_StartTimer: Error While starting Timer\r\n");
  UT_MutexUnLock(pstTimerMutex_g);
}

void UT_StopTimer(UtTimer* timer) {
  UT_LOG(UT_MOD_UT, 1, "UT_StopTimer: ENTRY\r\n");
  if (timer != nullptr) unlink_timer(timer);
  UT_LOG(UT_MOD_UT, 1, "UT_StopTimer: EXIT\r\n");
}

void UT_DeleteTimer(UtTimer* timer) {
  if (timer != nullptr && UT_MutexLock(pstTimerMutex_g) == 0) {
    UT_delete_node(pstTimerList_g, timer);
    while (pstFiring_g == timer && !t_bTimerThread) pthread_cond_wait(&g_condFired, &pstTimerMutex_g->mtx);
    UT_MutexUnLock(pstTimerMutex_g);
  }
  free(timer);
}

int UT_TimerInit(void) {
  if (pstTimerThread_g != nullptr) return 0;  // already running
  pstTimerList_g = UT_create_linklist();
  if (pstTimerList_g == nullptr) {
    UT_ErrorLog(UT_MOD_UT, "Unable to initialize linklist for timer");
    return -1;
  }
  pstTimerMutex_g = UT_MutexInit();
  g_pstTimerWake = UT_SemInit(0);
  if (pstTimerMutex_g == nullptr || g_pstTimerWake == nullptr) return -1;
  // The base before the thread, which reads it.
  ulBaseTime_g = mono_sec();
  g_bTimerRun = true;
  pstTimerThread_g = UT_ThreadCreate(UT_TimerThread, nullptr);
  if (pstTimerThread_g == nullptr) {
    g_bTimerRun = false;
    return -1;
  }
  return 0;
}

void UT_TimerShutDown(void) {
  if (pstTimerList_g == nullptr || pstTimerThread_g == nullptr || pstTimerMutex_g == nullptr) return;
  // The thread first: no handler may still run while the records go.
  g_bTimerRun = false;
  UT_SemPost(g_pstTimerWake);
  UT_ThreadJoin(pstTimerThread_g);
  // A record started twice has two nodes but is freed once.
  std::vector<void*> records;
  UT_MutexLock(pstTimerMutex_g);
  while (pstTimerList_g->pFirst != nullptr) records.push_back(UT_delete_node_beg(pstTimerList_g));
  UT_MutexUnLock(pstTimerMutex_g);
  std::sort(records.begin(), records.end());
  records.erase(std::unique(records.begin(), records.end()), records.end());
  for (void* r : records) free(r);
  UT_MutexDestroy(pstTimerMutex_g);
  free(pstTimerMutex_g);
  pstTimerMutex_g = nullptr;
  free(pstTimerList_g);
  pstTimerList_g = nullptr;
  free(pstTimerThread_g);
  pstTimerThread_g = nullptr;
  UT_SemDestroy(g_pstTimerWake);
  g_pstTimerWake = nullptr;
}
