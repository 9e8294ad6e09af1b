// A model of one thread's bookkeeping, run in rounds on a clock of its own, has no two
// threads for the thread sanitizer to watch, and its rounds take minutes under it on a
// loaded machine of two cores: such a test runs in the plain and the address-sanitizer
// builds, and the thread-sanitizer build skips it.
#pragma once

#include <gtest/gtest.h>

#if defined(__SANITIZE_THREAD__)
#define SKIP_UNDER_THREAD_SANITIZER() GTEST_SKIP() << "one thread: nothing for the thread sanitizer to watch"
#else
#define SKIP_UNDER_THREAD_SANITIZER() static_cast<void>(0)
#endif
