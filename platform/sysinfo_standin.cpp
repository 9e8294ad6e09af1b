// Stand-ins for the thread-name registry and the fault log until they are built: the
// registry accepts every name and lists none, and there is no fault log to trim.
#include <cerrno>

#include "platform/faultlog.h"
#include "platform/threadname.h"

int setthreadname(const char*) { return 0; }
int delthreadname(pthread_t) { return 0; }
int getthreadname(int*, char* name, int*) { return name == nullptr ? -1 : -ESRCH; }
int resizefaultlog(int keep) { return keep < 1 ? -1 : -ENOENT; }
