// The logging front-end and the trace flags (mtlog.h).
#include "platform/mtlog.h"

#include <cstdarg>
#include <cstdio>

// Switches default to off except tr_bt_Flag, which starts on. Both print functions end in
// put_formatted, which formats on the caller's stack and passes the text to the registered
// channel; they differ only in what they do when no channel can take it.
std::atomic<u8> tr_bt_Flag{1};
std::atomic<u8> trc_1d{0};
std::atomic<u8> tr1_Flag{0};
std::atomic<u8> tr2_Flag{0};
std::atomic<u8> tr3_Flag{0};
std::atomic<u8> g_MultiCmd{0};

namespace {

std::atomic<const MtPrintChannel*> g_pstPrintChannel{nullptr};

// Formats and hands the text to the channel; output beyond the buffer is cut.
__attribute__((format(printf, 2, 0))) int put_formatted(const MtPrintChannel* c, const char* format,
                                                         va_list ap) {
  char buf[MT_PRINT_BUFFER];
  int n = vsnprintf(buf, sizeof buf, format, ap);
  if (n < 0) return 0;
  // vsnprintf returns the length the whole text would have had: 3000 characters give 3000 here,
  // and the channel must be told 2047.
  if (static_cast<size_t>(n) > sizeof buf - 1) n = static_cast<int>(sizeof buf - 1);
  return c->put(buf, n);
}

}  // namespace

void mt_set_print_channel(const MtPrintChannel* channel) { g_pstPrintChannel = channel; }

int mt_printf(const char* format, ...) {
  // Loaded once, so the null test and the call use the same pointer.
  const MtPrintChannel* c = g_pstPrintChannel;
  if (c == nullptr) return 0;
  va_list ap;
  va_start(ap, format);
  int rc = put_formatted(c, format, ap);
  va_end(ap);
  return rc;
}

int mt_printf_or_stdout(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int rc;
  const MtPrintChannel* c = g_pstPrintChannel;
  if (c != nullptr && c->is_open()) {
    rc = put_formatted(c, format, ap);
  } else {
    rc = vprintf(format, ap);
    fflush(stdout);
  }
  va_end(ap);
  return rc;
}
