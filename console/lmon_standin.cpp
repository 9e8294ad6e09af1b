// Stand-in for the line monitor until it is built: LMON_Task drains the print channels
// and fills the input channels, every 1 ms while output flows, else every 5 ms.
#include "console/lmon.h"

#include <pthread.h>

#include "console/lineif.h"
#include "host/host_sys.h"
#include "platform/threadname.h"

namespace {

void* LMON_Task(void*) {
  setthreadname("LMON_Task");
  for (;;) {
    int busy = LI_PrintAll();
    LI_PutCharAll();
    host_sleep_usec(busy ? 1000 : 5000);
  }
  return nullptr;
}

}  // namespace

void LMON_Initialize(void) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 32768);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t tid;
  host_thread_create(&tid, &attr, LMON_Task, nullptr);
  pthread_attr_destroy(&attr);
}
