// The DSP host library's thread, semaphore and mutex handles, its logging, and the
// layer's start and stop (the timer service is in ut_timer.cpp).
//
// Handles are heap blocks; a null handle is refused with -1 (and an error line for the
// semaphores). Timed waits run on the host's monotonic clock. Log lines are formatted
// into a 152-byte buffer: a longer result is never stored past it, and a line of more
// than 150 characters is dropped. Any thread may call everything here.
#include "dsp/hostlib/ut_osw.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "host/host_sys.h"

// ---- threads ---------------------------------------------------------------------------

UtThread* UT_ThreadCreate(UtThreadFn fn, void* arg) {
  auto* t = static_cast<UtThread*>(calloc(1, sizeof(UtThread)));
  if (t == nullptr) return nullptr;
  if (fn == nullptr || host_thread_create(&t->tid, nullptr, fn, arg) != 0) {
    free(t);
    return nullptr;
  }
  return t;
}

int UT_ThreadJoin(UtThread* thread) { return thread ? pthread_join(thread->tid, nullptr) : -1; }
int UT_ThreadCancel(UtThread* thread) { return thread ? pthread_cancel(thread->tid) : -1; }
int UT_ThreadDetach(UtThread* thread) { return thread ? pthread_detach(thread->tid) : -1; }
void UT_ThreadTestCancel(void) { pthread_testcancel(); }

// ---- semaphores ------------------------------------------------------------------------

UtSem* UT_SemInit(uint32_t count) {
  auto* s = static_cast<UtSem*>(calloc(1, sizeof(UtSem)));
  if (s == nullptr) return nullptr;
  if (sem_init(&s->sem, 0, count) != 0) {
    free(s);
    return nullptr;
  }
  return s;
}

int UT_SemWait(UtSem* sem, uint32_t timeout_ms) {
  if (sem == nullptr) {
    UT_ErrorLog(UT_MOD_UT, "UT_SemWait:SSem pointer is NULL\r\n");
    return -1;
  }
  if (timeout_ms == UT_WAIT_FOREVER) {
    while (sem_wait(&sem->sem) != 0)
      if (errno != EINTR) return -1;
    return 0;
  }
  // Deadline: seconds and milliseconds apart, the milliseconds carried into the seconds.
  const uint64_t now = host_steady_usec();
  uint64_t sec = now / 1000000u + timeout_ms / 1000u;
  uint64_t usec = static_cast<uint64_t>(timeout_ms % 1000u) * 1000u + now % 1000000u;
  if (usec >= 1000000u) {
    usec -= 1000000u;
    ++sec;
  }
  const uint64_t deadline = sec * 1000000u + usec;
  for (;;) {
    if (host_sem_wait_until(&sem->sem, deadline) == 0) return 0;
    // A time-out is -1 however the wait reports it; a signal only restarts the wait.
    if (errno != EINTR) return -1;
  }
}

int UT_SemPost(UtSem* sem) {
  if (sem == nullptr) {
    UT_ErrorLog(UT_MOD_UT, "UT_SemPost:SSem pointer is NULL\r\n");
    return -1;
  }
  return sem_post(&sem->sem);
}

int UT_SemDestroy(UtSem* sem) {
  if (sem == nullptr) return 0;
  const int rc = sem_destroy(&sem->sem);
  free(sem);
  return rc;
}

// ---- mutexes ---------------------------------------------------------------------------

UtMutex* UT_MutexInit(void) {
  auto* m = static_cast<UtMutex*>(calloc(1, sizeof(UtMutex)));
  if (m == nullptr) return nullptr;
  pthread_mutex_init(&m->mtx, nullptr);
  return m;
}

int UT_MutexLock(UtMutex* mutex) {
  if (mutex == nullptr) return -1;
  const int rc = pthread_mutex_lock(&mutex->mtx);
  if (rc != 0) UT_ErrorLog(UT_MOD_UT, "ERROR while locking Mutex\r\n");
  return rc;
}

int UT_MutexUnLock(UtMutex* mutex) { return mutex ? pthread_mutex_unlock(&mutex->mtx) : -1; }

int UT_MutexDestroy(UtMutex* mutex) { return mutex ? pthread_mutex_destroy(&mutex->mtx) : -1; }

void* UT_calloc(size_t count, size_t size) { return calloc(count, size); }

// ---- logging ---------------------------------------------------------------------------

std::atomic<uint8_t> aucSeverity_g[UT_MOD_COUNT] = {7, 7, 7, 7, 7, 7, 7, 7};

namespace {

std::atomic<UtSem*> pstDebugSem_g{nullptr};       // serialises threshold changes
std::atomic<UtPrintFn> g_pfnPrint{nullptr};       // the board's console print, or null
constexpr size_t kLineBuf = UT_LOG_MAX + 2;       // 152: the line, its NUL, one more

// Formats into the line buffer; false when the line is too long or cannot be formatted.
__attribute__((format(printf, 2, 0))) bool format_line(char (&line)[kLineBuf], const char* format, va_list ap) {
  if (format == nullptr) return false;
  const int n = vsnprintf(line, sizeof line, format, ap);
  return n >= 0 && static_cast<size_t>(n) <= UT_LOG_MAX;
}

}  // namespace

void UT_RegisterPrint(UtPrintFn print) { g_pfnPrint.store(print); }

void UT_VxLog(int module, int level, const char* format, ...) {
  (void)module;
  (void)level;
  char line[kLineBuf];
  va_list ap;
  va_start(ap, format);
  const bool ok = format_line(line, format, ap);
  va_end(ap);
  if (!ok) return;
  if (UtPrintFn print = g_pfnPrint.load()) {
    print(line);
  } else {
    fputs(line, stdout);
  }
}

void UT_ErrorLog(int module, const char* format, ...) {
  (void)module;
  char line[kLineBuf];
  va_list ap;
  va_start(ap, format);
  const bool ok = format_line(line, format, ap);
  va_end(ap);
  if (!ok) return;
  fputs(line, stdout);
  fflush(stdout);
}

void UT_SetDebugLevel(int module, int level) {
  (void)module;  // every module gets the new threshold
  UtSem* sem = pstDebugSem_g.load();
  if (sem != nullptr) UT_SemWait(sem, UT_WAIT_FOREVER);
  for (auto& s : aucSeverity_g) s.store(static_cast<uint8_t>(level & 0xFF), std::memory_order_relaxed);
  if (sem != nullptr) UT_SemPost(sem);
}

int UT_InitLog(void) {
  if (pstDebugSem_g.load() == nullptr) pstDebugSem_g.store(UT_SemInit(1));
  return 0;
}

int UT_CloseLog(void) {
  UT_SemDestroy(pstDebugSem_g.exchange(nullptr));
  return 0;
}

// ---- layer start and stop ------------------------------------------------------------------

int UT_OSWInit(void) {
  if (UT_TimerInit() != 0) UT_ErrorLog(UT_MOD_UT, "UT_OSWInit : Timer initialization failed\r\n");
  return UT_InitLog();
}

int UT_OSWClose(void) {
  UT_TimerShutDown();
  return UT_CloseLog();
}

int UT_Init(void) {
  UT_OSWInit();
  return 0;
}

int UT_Close(void) { return UT_OSWClose(); }
