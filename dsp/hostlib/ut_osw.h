// The DSP host library's operating-system layer (UT_): threads, semaphores and mutexes
// behind heap handles, the one-second timer service, and the library's logging.
//
// Every other layer of the library uses these and nothing else of the OS; the clock and
// the timed waits come from host/ (monotonic, so the main control module's setting of the
// board's clock neither fires nor delays a timer).
//
// Any thread may call every function. The timer thread calls the handlers with the list
// lock released, so a handler may start, stop or delete timers, its own among them.
// Limits: timers have a one-second grain; log lines longer than 150 characters are dropped.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <pthread.h>
#include <semaphore.h>

// ---- threads, semaphores, mutexes ----------------------------------------------------------

struct UtThread {
  pthread_t tid;
};
struct UtSem {
  sem_t sem;
};
struct UtMutex {
  pthread_mutex_t mtx;
};

using UtThreadFn = void* (*)(void*);

// A new thread running fn(arg) with default attributes; null when it cannot be had.
UtThread* UT_ThreadCreate(UtThreadFn fn, void* arg);
// -1 for a null handle, else the POSIX result. Join does not free the handle.
int UT_ThreadJoin(UtThread* thread);
int UT_ThreadCancel(UtThread* thread);
int UT_ThreadDetach(UtThread* thread);
void UT_ThreadTestCancel(void);

constexpr uint32_t UT_WAIT_FOREVER = 0xFFFFFFFE;

UtSem* UT_SemInit(uint32_t count);
// Waits at most timeout_ms (UT_WAIT_FOREVER: until posted). 0 when taken, -1 on a time-out,
// a failed wait or a null handle.
int UT_SemWait(UtSem* sem, uint32_t timeout_ms);
int UT_SemPost(UtSem* sem);
// Destroys and frees; the result of the destruction (0 for a null handle).
int UT_SemDestroy(UtSem* sem);

UtMutex* UT_MutexInit(void);
int UT_MutexLock(UtMutex* mutex);
int UT_MutexUnLock(UtMutex* mutex);
// Destroys the mutex; the handle is not freed here.
int UT_MutexDestroy(UtMutex* mutex);

// count x size cleared bytes, or null.
void* UT_calloc(size_t count, size_t size);

// ---- timers ----------------------------------------------------------------------------------

using UtTimerFn = void (*)(void* arg);

// One timer; the record belongs to the code that created it.
struct UtTimer {
  uint32_t ulExpiry;     // second of the timer service at which it fires
  UtTimerFn pfnHandler;  // called in the timer thread
  void* pvArg;           // handed to the handler
};

UtTimer* UT_CreateTimer(void);
// Arms the timer to fire `seconds` from now. A null argument is refused with an error line.
// A timer started again while armed gets a second node (it fires twice).
void UT_StartTimer(UtTimer* timer, uint32_t seconds, UtTimerFn handler, void* arg);
// Takes one node of the timer off the list; the record stays with its owner.
void UT_StopTimer(UtTimer* timer);
// Takes one node off the list and frees the record; when its handler is running in the
// timer thread, waits for it to return first (unless called from that handler).
void UT_DeleteTimer(UtTimer* timer);
int UT_TimerInit(void);
void UT_TimerShutDown(void);

// The timer list: ascending keys (expiries), unsigned comparison.
struct UtLinkNode {
  uint32_t ulKey;     // expiry
  void* pvData;       // the UtTimer
  UtLinkNode* pNext;
};
struct UtLinkList {
  UtLinkNode* pFirst;
  UtLinkNode* pLast;
  uint32_t ulCount;
};

UtLinkList* UT_create_linklist(void);
// 0, or 255 for a null list or short memory.
int UT_add_node_beg(UtLinkList* list, void* data, uint32_t key);
int UT_add_node_end(UtLinkList* list, void* data, uint32_t key);
// Sorted insertion: equal keys queue behind each other, except a key equal to the first
// key, which goes in front. 0, or -1 for a null list or short memory.
int UT_add_node_sorted_timer(UtLinkList* list, void* data, uint32_t key);
// The same insertion; 0, or 255 for a null list or short memory in the middle.
int UT_add_node_sorted(UtLinkList* list, void* data, uint32_t key);
// Unlinks and frees the first node holding data; data, or null when not found.
void* UT_delete_node(UtLinkList* list, void* data);
// Unlinks and frees the first node; its data, or null.
void* UT_delete_node_beg(UtLinkList* list);
// 255 for a null or empty list, 1 when the first key equals now, else the modulo compare.
int UT_compare_first_entry(UtLinkList* list, uint32_t now);
// 0 when b has wrapped past the top of the counter (a above 0xFFFFFF9B, b at most 99),
// else 2 when a >= b, else 0. 0 means due.
int UT_modulo_compare(uint32_t a, uint32_t b);
UtLinkNode* UT_get_node_beg(UtLinkList* list);
int UT_get_first_entry_ID(UtLinkList* list);
void UT_display_lnl(UtLinkList* list);

// ---- logging -----------------------------------------------------------------------------

enum : int {
  UT_MOD_DAPI = 0,  // public interface
  UT_MOD_CORE = 1,  // core, device manager, command builders
  UT_MOD_DTL = 2,   // transport and Ethernet adapter
  UT_MOD_UT = 3,    // this layer
  UT_MOD_APP = 4,   // the board's DSP glue
  UT_MOD_COUNT = 8,
};
constexpr size_t UT_LOG_MAX = 150;  // longer lines are dropped

// Per-module thresholds, 7 at start; a line prints when its level reaches its module's.
// Written under pstDebugSem_g, read by any thread without a lock.
extern std::atomic<uint8_t> aucSeverity_g[UT_MOD_COUNT];

inline bool UT_LogOn(int module, int level) {
  return module >= 0 && module < UT_MOD_COUNT &&
         level >= aucSeverity_g[module].load(std::memory_order_relaxed);
}

// Prints a formatted line through the registered print function (standard output until
// one is registered). Callers test the threshold first (UT_LOG does).
void UT_VxLog(int module, int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Error lines: no threshold; standard output.
void UT_ErrorLog(int module, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Sets the thresholds of every module to level's low byte; `module` has no effect.
void UT_SetDebugLevel(int module, int level);
int UT_InitLog(void);
int UT_CloseLog(void);

#define UT_LOG(module, level, ...)                                \
  do {                                                            \
    if (UT_LogOn((module), (level))) UT_VxLog((module), (level), __VA_ARGS__); \
  } while (0)

// Where UT_VxLog's lines go: the board registers its console print at start-up, before
// the library starts; null goes back to standard output.
using UtPrintFn = void (*)(const char* text);
void UT_RegisterPrint(UtPrintFn print);

// ---- layer start and stop -------------------------------------------------------------------

int UT_OSWInit(void);
int UT_OSWClose(void);
int UT_Init(void);
int UT_Close(void);
