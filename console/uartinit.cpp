// Console start-up task (see uartinit.h).
//
// The two start semaphores stay valid for the life of the process: a waiter that comes
// after Init_Task has ended must pass, not wait on a destroyed semaphore. Init_Task's last
// act, a byte to the main control queue, goes only to a queue that was created; on the
// path main takes none is, and the send is skipped.
#include "console/uartinit.h"

#include <atomic>
#include <pthread.h>

#include "console/buls.h"
#include "console/commline.h"
#include "console/lineif.h"
#include "console/lmon.h"
#include "console/maint.h"
#include "host/host_shell.h"
#include "host/host_sys.h"
#include "platform/threadname.h"

namespace {

pthread_t tskINIT;
sem_t smInitComp;   // released when the console is set up
sem_t smDspDetect;  // released with it; the maintenance task waits before reading keys
std::atomic<int> g_CntWaitInitComp{0};   // threads waiting on smInitComp
std::atomic<int> g_CntWaitDspDetect{0};  // threads waiting on smDspDetect
std::atomic<bool> g_startDone{false};    // Init_Task has finished: waiters pass at once
int g_mainCtrlQueue = -1;                // only the unused start-up variant creates it

int wait_on(sem_t& sem, std::atomic<int>& count) {
  if (g_startDone.load()) return 0;
  ++count;
  int rc = sem_wait(&sem);
  --count;
  // A waiter that came while start-up was ending passes the last release on, so that any
  // number of them get through.
  if (g_startDone.load()) sem_post(&sem);
  return rc;
}

void* Init_Task(void*) {
  setthreadname("Init_Task");
  host_system("echo 32 > /proc/sys/kernel/msgmni");
  COMM_Initialize();
  LI_PrnInitialize();
  LI_InpInitialize();
  LMON_Initialize();
  UL_OpenLineDefault();
  MNT_Initialize();
  BULS_Initialize();
  for (int i = 0; i < 2; ++i) sem_post(&smInitComp);
  for (int i = 0; i < 4; ++i) sem_post(&smDspDetect);

  host_sleep_usec(1000000);
  for (;;) {
    if (g_CntWaitInitComp > 0) sem_post(&smInitComp);
    if (g_CntWaitDspDetect > 0) sem_post(&smDspDetect);
    if (g_CntWaitInitComp == 0 && g_CntWaitDspDetect == 0) break;
    host_sleep_usec(100000);
  }
  // From here a late waiter passes without waiting; the semaphores are kept.
  g_startDone = true;
  sem_post(&smInitComp);
  sem_post(&smDspDetect);

  if (g_mainCtrlQueue >= 0) {
    struct {
      long mtype;
      char c;
    } m{1, static_cast<char>(0xFE)};
    host_msgsnd(g_mainCtrlQueue, &m, 1, 0);
  }
  delthreadname(0);
  return nullptr;
}

}  // namespace

int UartInit(void) {
  sem_init(&smInitComp, 0, 0);
  sem_init(&smDspDetect, 0, 0);
  g_CntWaitInitComp = 0;
  g_CntWaitDspDetect = 0;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  int rc = host_thread_create(&tskINIT, &attr, Init_Task, nullptr);
  pthread_attr_destroy(&attr);
  return rc;
}

int UL_OpenLineDefault(void) {
  LI_OpenPrint(0, 0, 16384, 1);
  LI_OpenInput(0, 0, 1024, 1);
  LI_OpenPrint(1, 0, 32768, 1);
  LI_OpenPrint(2, 0, 16384, 1);
  return LI_OpenPrint(3, 0, 32768, 1);
}

int WaitTaskStartEventNormal(void) { return wait_on(smInitComp, g_CntWaitInitComp); }

int WaitTaskStartEvent(void) { return wait_on(smDspDetect, g_CntWaitDspDetect); }
