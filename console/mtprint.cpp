// The console's logging front-ends: format into a bounded buffer, queue on a print channel.
#include "console/mtprint.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "console/lineif.h"
#include "console/maint.h"

namespace {

// The extra byte holds the NUL that vsnprintf writes, so a full LI_MAX_TEXT characters of text
// still fit.
constexpr size_t kFormatBuffer = LI_MAX_TEXT + 1;
static_assert(kFormatBuffer == MT_PRINT_BUFFER, "every front-end cuts at the same length");

// Formats with an optional prefix and queues the text; output beyond the buffer is cut.
__attribute__((format(printf, 3, 0))) int put_formatted(int channel, const char* prefix,
                                                         const char* format, va_list ap) {
  char buf[kFormatBuffer];
  size_t p = prefix ? strlen(prefix) : 0;
  // The prefix is copied without a length check, so it must stay shorter than buf; the longest one
  // used below has 7 bytes.
  if (p > 0) memcpy(buf, prefix, p);
  int n = vsnprintf(buf + p, sizeof buf - p, format, ap);
  if (n < 0) return 0;
  size_t len = p + static_cast<size_t>(n);
  // vsnprintf returns the length the uncut text would have had: a 7-byte prefix and 3000 formatted
  // bytes give 3007, which is cut to the 2047 really in buf.
  if (len > LI_MAX_TEXT) len = LI_MAX_TEXT;
  return LI_PutStringPrn(channel, buf, static_cast<int>(len));
}

}  // namespace

// Each front-end needs its own va_start and va_end, because a variadic function cannot pass its
// "..." on; put_formatted takes the va_list instead.
#define FRONT_END(name, channel, prefix)             \
  int name(const char* format, ...) {                \
    va_list ap;                                      \
    va_start(ap, format);                            \
    int rc = put_formatted(channel, prefix, format, ap); \
    va_end(ap);                                      \
    return rc;                                       \
  }

FRONT_END(vm_printf, 1, nullptr)
FRONT_END(vm_printf_raw, 1, "RAW-")
FRONT_END(dm_printf, 1, nullptr)
FRONT_END(vp_printf, 1, "")
FRONT_END(ht_printf, 2, "[HTTP] ")

int lm_printf(const char* format, ...) {
  // Read once, so the state tested is also the one returned; a caller cannot tell it from a count
  // queued.
  int state = mnt_IsLogState();
  if (state) return state;
  va_list ap;
  va_start(ap, format);
  int rc = put_formatted(0, nullptr, format, ap);
  va_end(ap);
  return rc;
}

int mt_putstring(const char* text, int length) { return LI_PutStringPrn(0, text, length); }
int mt_putchar(int character) { return LI_PutCharPrn(0, static_cast<char>(character)); }
int mt_getchar(char* out) { return LI_GetCharInput(0, out); }
void mt_flush(void) { LI_ResetInput(0); }
int RdPsysTrcStackLog(void) { return 1; }
