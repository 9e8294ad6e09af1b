// Clock, thread scheduling and System V message queues on the host.
//
// The board sets its clock from the main control module; here that only moves an offset,
// since the machine's clock is never changed. Real-time priorities are asked for as the
// board asks; a host that refuses them (no privilege) gets the default scheduling, logged
// once. Message-queue keys are mapped per loopback instance so that boards running side by
// side (parallel tests) never share a queue, and queues go away when the process ends.
#include "host/host_sys.h"
#include "host/host_internal.h"

#include <atomic>
#include <new>
#include <poll.h>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string_view>
#include <sys/eventfd.h>
#include <sys/msg.h>
#include <sys/resource.h>
#include <unistd.h>
#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

// ---- clock -------------------------------------------------------------------------------

namespace {

std::atomic<int64_t> g_clockOffsetUsec{0};              // board time minus host time
std::atomic<const host_clock_ops*> g_clock{nullptr};    // test clock, or null for the real one

uint64_t real_now_usec() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<uint64_t>(tv.tv_sec) * 1000000u + static_cast<uint64_t>(tv.tv_usec);
}

uint64_t real_mono_usec() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

uint64_t now_usec() {
  const host_clock_ops* ops = g_clock.load(std::memory_order_acquire);
  return ops ? ops->now_usec() : real_now_usec();
}

}  // namespace

int host_gettimeofday(struct timeval* tv) {
  int64_t t = static_cast<int64_t>(now_usec()) + g_clockOffsetUsec.load(std::memory_order_relaxed);
  tv->tv_sec = static_cast<time_t>(t / 1000000);
  tv->tv_usec = static_cast<suseconds_t>(t % 1000000);
  return 0;
}

int host_settimeofday(const struct timeval* tv) {
  if (tv == nullptr || tv->tv_usec < 0 || tv->tv_usec >= 1000000) {
    errno = EINVAL;
    return -1;
  }
  int64_t want = static_cast<int64_t>(tv->tv_sec) * 1000000 + tv->tv_usec;
  g_clockOffsetUsec.store(want - static_cast<int64_t>(now_usec()), std::memory_order_relaxed);
  return 0;
}

void host_sleep_usec(uint64_t usec) {
  const host_clock_ops* ops = g_clock.load(std::memory_order_acquire);
  if (ops) {
    ops->sleep_usec(usec);
    return;
  }
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(usec / 1000000);
  ts.tv_nsec = static_cast<long>(usec % 1000000) * 1000;
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

void host_set_clock(const host_clock_ops* ops) { g_clock.store(ops, std::memory_order_release); }

namespace {

// NOLB_CLOCK_RATE, and the machine time when it took effect; set before the threads that
// read them start (atomic: a test's earlier threads may still be on their way out).
std::atomic<uint64_t> g_rate{1};
std::atomic<uint64_t> g_rateStart{0};

uint64_t rated_now_usec() { return g_rateStart + (real_now_usec() - g_rateStart) * g_rate; }

void rated_sleep_usec(uint64_t us) {
  struct timespec ts;
  us /= g_rate;
  ts.tv_sec = static_cast<time_t>(us / 1000000);
  ts.tv_nsec = static_cast<long>(us % 1000000) * 1000;
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

const host_clock_ops kRatedClock{rated_now_usec, rated_sleep_usec};

}  // namespace

void host_set_clock_rate(unsigned rate) {
  if (rate < 2) {
    g_rate = 1;
    host_set_clock(nullptr);
    return;
  }
  g_rate = rate;
  g_rateStart = real_now_usec();
  host_set_clock(&kRatedClock);
}

void host_clock_rate_from_env() {
  const char* v = getenv("NOLB_CLOCK_RATE");
  if (v == nullptr) return;
  char* end = nullptr;
  long rate = strtol(v, &end, 10);
  if (end == v || *end != '\0' || rate < 2 || rate > 1000) return;
  host_set_clock_rate(static_cast<unsigned>(rate));
  host_log("the board's clock runs %ld times faster (NOLB_CLOCK_RATE)", rate);
}

uint64_t host_steady_usec() {
  if (g_clock.load(std::memory_order_acquire) != nullptr) return now_usec();
  return real_mono_usec();
}

int host_wait_readable(int fd, uint64_t usec) {
  struct pollfd p{fd, POLLIN, 0};
  const host_clock_ops* ops = g_clock.load(std::memory_order_acquire);
  if (ops != nullptr && ops != &kRatedClock) {
    // A test clock: its sleep is the only way its time passes.
    int rc = poll(&p, 1, 0);
    if (rc != 0) return rc < 0 ? -1 : 1;
    ops->sleep_usec(usec);
    rc = poll(&p, 1, 0);
    return rc < 0 ? -1 : rc > 0 ? 1 : 0;
  }
  if (ops == &kRatedClock) usec /= g_rate;
  const int ms = static_cast<int>((usec + 999) / 1000);
  int rc;
  do {
    rc = poll(&p, 1, ms);
  } while (rc < 0 && errno == EINTR);
  return rc < 0 ? -1 : rc > 0 ? 1 : 0;
}

int host_wait_poll(struct pollfd* fds, nfds_t count, uint64_t usec) {
  const host_clock_ops* ops = g_clock.load(std::memory_order_acquire);
  if (ops != nullptr && ops != &kRatedClock) {
    // A test clock: its sleeps are the only way its time passes; short ones, so that what
    // becomes ready meanwhile is seen about as soon as a real wait would see it. The wait
    // ends when its sleeps add up to usec, or earlier when the clock was moved past its end.
    constexpr uint64_t kSliceUsec = 10000;
    const uint64_t end = ops->now_usec() + usec;
    for (uint64_t slept = 0;;) {
      const int rc = poll(fds, count, 0);
      if (rc != 0 || slept >= usec || ops->now_usec() >= end) return rc;
      const uint64_t step = usec - slept < kSliceUsec ? usec - slept : kSliceUsec;
      ops->sleep_usec(step);
      slept += step;
    }
  }
  if (ops == &kRatedClock) usec /= g_rate;
  // The end on the machine's monotonic clock, so that a signal restarts the rest only.
  const uint64_t end = real_mono_usec() + usec;
  for (;;) {
    const uint64_t now = real_mono_usec();
    const uint64_t left = end > now ? end - now : 0;
    const int rc = poll(fds, count, static_cast<int>((left + 999) / 1000));
    if (rc >= 0 || errno != EINTR) return rc;
  }
}

int host_sem_wait_until(sem_t* sem, uint64_t deadline_usec) {
  if (sem == nullptr) {
    errno = EINVAL;
    return -1;
  }
  const host_clock_ops* ops = g_clock.load(std::memory_order_acquire);
  if (ops != nullptr && ops != &kRatedClock) {
    // A test clock: its sleep is the only way its time passes.
    if (sem_trywait(sem) == 0) return 0;
    const uint64_t now = now_usec();
    if (now < deadline_usec) ops->sleep_usec(deadline_usec - now);
    if (sem_trywait(sem) == 0) return 0;
    errno = ETIMEDOUT;
    return -1;
  }
  const uint64_t now = host_steady_usec();
  uint64_t left = deadline_usec > now ? deadline_usec - now : 0;
  if (ops == &kRatedClock) left /= g_rate;
  // The deadline on the machine's monotonic clock, which nothing sets.
  const uint64_t real = real_mono_usec() + left;
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(real / 1000000u);
  ts.tv_nsec = static_cast<long>(real % 1000000u) * 1000;
  if (sem_clockwait(sem, CLOCK_MONOTONIC, &ts) != 0) return -1;
#if defined(__SANITIZE_THREAD__)
  // The thread sanitizer does not see this wait; the post it pairs with is seen.
  __tsan_acquire(sem);
#endif
  return 0;
}

int host_uname(struct utsname* names) { return uname(names); }

// ---- threads and priorities -----------------------------------------------------------

namespace {
std::once_flag g_rtRefusedOnce;
std::once_flag g_niceRefusedOnce;
}  // namespace

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' instrumentation needs far more stack than the board's sizes allow.
constexpr size_t kMinStack = 512 * 1024;
#else
constexpr size_t kMinStack = 0;
#endif

// A copy of the attributes the board passes (stack, detach state, scheduling), with the
// stack raised to kMinStack and, when `plain`, the default scheduling.
void copy_attr(const pthread_attr_t* from, pthread_attr_t* to, bool plain) {
  pthread_attr_init(to);
  size_t stack = 0;
  int detach = PTHREAD_CREATE_JOINABLE;
  if (pthread_attr_getstacksize(from, &stack) == 0)
    pthread_attr_setstacksize(to, stack < kMinStack ? kMinStack : stack);
  if (pthread_attr_getdetachstate(from, &detach) == 0) pthread_attr_setdetachstate(to, detach);
  if (plain) return;
  int inherit = PTHREAD_INHERIT_SCHED, policy = SCHED_OTHER;
  struct sched_param param{};
  pthread_attr_getinheritsched(from, &inherit);
  pthread_attr_getschedpolicy(from, &policy);
  pthread_attr_getschedparam(from, &param);
  pthread_attr_setinheritsched(to, inherit);
  pthread_attr_setschedpolicy(to, policy);
  pthread_attr_setschedparam(to, &param);
}

}  // namespace

namespace {
std::atomic<int> g_threadFailCountdown{0};  // calls left until the injected failure; 0 none
std::atomic<int> g_threadFailErr{0};
}  // namespace

namespace {
std::atomic<int> g_callocFailCountdown{0};  // 1: the next host_calloc fails
}  // namespace

void host_calloc_fail_nth(int n) { g_callocFailCountdown = n > 0 ? n : 0; }

void* host_calloc(size_t count, size_t size) {
  int left = g_callocFailCountdown.load();
  while (left > 0 && !g_callocFailCountdown.compare_exchange_weak(left, left - 1)) {
  }
  if (left == 1) {
    errno = ENOMEM;
    return nullptr;
  }
  return calloc(count, size);
}

void host_thread_fail_nth(int n, int err) {
  g_threadFailErr = err;
  g_threadFailCountdown = n > 0 ? n : 0;
}

namespace {

std::atomic<int> g_threadsLive{0};

struct ThreadStart {
  void* (*fn)(void*);
  void* arg;
};

// Counts the thread out however it ends: a return, or an exit from inside (a test's
// reboot hook), which runs the destructors of thread-local objects too.
struct LiveMark {
  ~LiveMark() { g_threadsLive.fetch_sub(1); }
};
thread_local LiveMark t_liveMark;

void* thread_start(void* p) {
  const ThreadStart start = *static_cast<ThreadStart*>(p);
  delete static_cast<ThreadStart*>(p);
  (void)&t_liveMark;  // made now, so its destructor runs when the thread ends
  return start.fn(start.arg);
}

}  // namespace

int host_threads_live() { return g_threadsLive.load(); }

int host_thread_create(pthread_t* tid, const pthread_attr_t* attr, void* (*fn)(void*), void* arg) {
  int left = g_threadFailCountdown.load();
  while (left > 0 && !g_threadFailCountdown.compare_exchange_weak(left, left - 1)) {
  }
  if (left == 1) return g_threadFailErr.load();
  auto* start = new (std::nothrow) ThreadStart{fn, arg};
  if (start == nullptr) return EAGAIN;
  pthread_attr_t own;
  pthread_attr_t* use = nullptr;
  if (attr != nullptr) {
    copy_attr(attr, &own, false);
    use = &own;
  }
  // Counted before it starts: a thread that ends at once is never counted out first.
  g_threadsLive.fetch_add(1);
  int rc = pthread_create(tid, use, thread_start, start);
  if (rc == EPERM && use != nullptr) {
    std::call_once(g_rtRefusedOnce, [] {
      host_log("real-time scheduling refused by the host; threads run with the default");
    });
    pthread_attr_destroy(&own);
    copy_attr(attr, &own, true);
    rc = pthread_create(tid, &own, thread_start, start);
  }
  if (use != nullptr) pthread_attr_destroy(&own);
  if (rc != 0) {
    g_threadsLive.fetch_sub(1);
    delete start;
  }
  return rc;
}

int host_setpriority(int prio) {
  // Test boards keep the runner's priority: at nice 19 beside a test machine's other work a
  // board is starved of the CPU for seconds, which a board never is (nothing else runs there).
  const char* keep = getenv("NOLB_KEEP_PRIORITY");
  if (keep != nullptr && std::string_view(keep) == "1") {
    errno = 0;
    return getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
  }
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(getpid()), prio) != 0) {
    std::call_once(g_niceRefusedOnce, [] { host_log("process priority refused by the host"); });
  }
  errno = 0;
  return getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
}

// ---- System V message queues ----------------------------------------------------------

namespace {

constexpr int kMaxQueues = 64;
struct HostQueue {
  key_t key;            // host key
  std::atomic<int> id;  // queue id, -1 when free (read by the signal handler)
};
std::mutex g_mtxQueues;
HostQueue g_queues[kMaxQueues];
std::atomic<int> g_queueCount;
// A stop signal may come while other threads still create their queues: once it has come
// no creation starts, and the handler waits for those under way (g_creating) before it
// removes what is registered.
std::atomic<bool> g_stopping{false};
std::atomic<int> g_creating{0};

// Queues whose messages post an event descriptor. Entries are claimed under
// g_mtxNotify and read without it by every sender.
struct QueueNotify {
  std::atomic<int> id{-1};  // queue id, -1 when free
  std::atomic<int> fd{-1};  // descriptor posted after each message
};
std::mutex g_mtxNotify;
QueueNotify g_notify[kMaxQueues];
std::atomic<int> g_notifyCount{0};  // entries ever used; free ones are reused

void notify_forget(int id) {
  std::lock_guard<std::mutex> lock(g_mtxNotify);
  for (int i = 0; i < g_notifyCount; ++i)
    if (g_notify[i].id == id) {
      g_notify[i].fd = -1;
      g_notify[i].id = -1;
    }
}

}  // namespace

key_t host_msgkey(key_t board_key) {
  if (board_key == IPC_PRIVATE) return IPC_PRIVATE;
  // 0x6 in the top nibble, the instance in bits 20-27, the board key's low 20 bits: the
  // console keys (0x3355nnnn) and the link keys (100 + n) stay apart within an instance.
  uint32_t k = 0x60000000u | (static_cast<uint32_t>(host_instance() & 0xFF) << 20) |
               (static_cast<uint32_t>(board_key) & 0xFFFFFu);
  return static_cast<key_t>(k);
}

int host_msgget(key_t key, int flags) {
  key_t hk = host_msgkey(key);
  if (hk == IPC_PRIVATE || (flags & IPC_CREAT) == 0) return msgget(hk, flags);
  struct Creating {
    Creating() { g_creating.fetch_add(1); }
    ~Creating() { g_creating.fetch_sub(1); }
  } creating;
  if (g_stopping.load()) {
    errno = EIDRM;  // the process is ending
    return -1;
  }
  std::lock_guard<std::mutex> lock(g_mtxQueues);
  for (int i = 0; i < g_queueCount; ++i)
    if (g_queues[i].key == hk && g_queues[i].id >= 0) return msgget(hk, flags);
  // First creation in this process: a queue under this key is left from an earlier run
  // of the same instance (a reboot or a kill) and holds stale messages.
  int stale = msgget(hk, 0);
  if (stale >= 0) msgctl(stale, IPC_RMID, nullptr);
  int id = msgget(hk, flags);
  if (id >= 0 && g_queueCount < kMaxQueues) {
    g_queues[g_queueCount].key = hk;
    g_queues[g_queueCount].id = id;
    ++g_queueCount;
  }
  return id;
}

int host_msgctl(int id, int cmd, struct msqid_ds* buf) {
  int rc = msgctl(id, cmd, buf);
  if (rc == 0 && cmd == IPC_RMID) {
    notify_forget(id);
    std::lock_guard<std::mutex> lock(g_mtxQueues);
    for (int i = 0; i < g_queueCount; ++i)
      if (g_queues[i].id == id) g_queues[i].id = -1;
  }
  if (rc != 0 && cmd == IPC_SET && errno == EPERM) {
    static std::once_flag once;
    std::call_once(once, [] { host_log("queue size above the host's limit refused"); });
  }
  return rc;
}

int host_msg_notify(int id, int fd) {
  if (id < 0) {
    errno = EINVAL;
    return -1;
  }
  std::lock_guard<std::mutex> lock(g_mtxNotify);
  int free_at = -1;
  for (int i = 0; i < g_notifyCount; ++i) {
    if (g_notify[i].id == id) {
      if (fd < 0) g_notify[i].id = -1;
      g_notify[i].fd = fd;
      return 0;
    }
    if (g_notify[i].id < 0 && free_at < 0) free_at = i;
  }
  if (fd < 0) return 0;
  if (free_at < 0) {
    if (g_notifyCount >= kMaxQueues) {
      errno = ENOSPC;
      return -1;
    }
    free_at = g_notifyCount;
  }
  // The descriptor before the id: a sender that finds the id finds its descriptor.
  g_notify[free_at].fd = fd;
  g_notify[free_at].id = id;
  if (free_at == g_notifyCount) ++g_notifyCount;
  return 0;
}

int host_msgsnd(int id, const void* msg, size_t size, int flags) {
  const int rc = msgsnd(id, msg, size, flags);
  if (rc != 0) return rc;
  const int n = g_notifyCount.load();
  for (int i = 0; i < n; ++i) {
    if (g_notify[i].id.load() != id) continue;
    const int fd = g_notify[i].fd.load();
    if (fd >= 0) host_eventfd_write(fd, 1);
    break;
  }
  return 0;
}

ssize_t host_msgrcv(int id, void* msg, size_t size, long type, int flags) {
  return msgrcv(id, msg, size, type, flags);
}

// ---- event descriptors ----------------------------------------------------------------

namespace {
std::atomic<int> g_losePosts{0};  // posts still to lose; negative: every one

// False when a test has this post lost.
bool post_goes() {
  int left = g_losePosts.load(std::memory_order_relaxed);
  if (left == 0) return true;
  if (left < 0) return false;
  while (left > 0 && !g_losePosts.compare_exchange_weak(left, left - 1)) {
  }
  return left <= 0;
}
}  // namespace

int host_eventfd(unsigned int initval, int flags) { return eventfd(initval, flags); }
int host_eventfd_read(int fd, uint64_t* value) { return eventfd_read(fd, value); }
int host_eventfd_write(int fd, uint64_t value) { return post_goes() ? eventfd_write(fd, value) : 0; }
void host_eventfd_lose(int n) { g_losePosts = n; }

void host_msg_cleanup_signal() {
  // No lock: called from a signal handler, which may have interrupted a holder of it (so
  // the wait for creations under way is bounded: this thread's own cannot end).
  g_stopping.store(true);
  for (int i = 0; i < 100 && g_creating.load() != 0; ++i) {
    const timespec ms{0, 1000000};
    nanosleep(&ms, nullptr);
  }
  int n = g_queueCount.load();
  for (int i = 0; i < n && i < kMaxQueues; ++i) {
    int id = g_queues[i].id.exchange(-1);
    if (id >= 0) msgctl(id, IPC_RMID, nullptr);
  }
}

void host_msg_cleanup() {
  std::lock_guard<std::mutex> lock(g_mtxQueues);
  for (int i = 0; i < g_queueCount; ++i) {
    if (g_queues[i].id >= 0) msgctl(g_queues[i].id, IPC_RMID, nullptr);
    g_queues[i].id = -1;
  }
  g_queueCount = 0;
}
