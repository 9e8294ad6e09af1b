// The console's line editor, word splitter and command history (pararg.h).
//
// The editor sleeps until a key is queued on its input channel (the channel's wake-up), at
// most until its time-out or kKeyWaitMs, and echoes through its print channel, so an idle
// prompt costs next to nothing. Escape sequences are read only with a history: ESC "[" "A"
// and ESC "[" "B" step through it; "C" and "D" (cursor right and left) are ignored while
// a sequence is open. Every copy of a record goes through par_assign, because a record's
// words point into its own line.
#include "console/pararg.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "console/lineif.h"
#include "console/lmon.h"

namespace {

constexpr char BS = 8;
constexpr char ESC = 27;
constexpr i32 kKeyWaitMs = 1000;  // longest sleep for a key: bounds a lost wake-up

// A line that ended with CR: an LF or NUL right after it (a telnet client's line end) is
// the same line end, not an empty line. One flag per input channel, holding the line the
// CR came from (line + 1; 0 none): a channel moved to another line since (a remote client
// that went away) takes that line's first LF as a key of its own. Its reader alone writes
// it.
std::atomic<u8> g_crEnded[LI_CHANNELS];

u8 cr_tag(int inp) {
  const int line = LI_GetIputLine(inp);
  return static_cast<u8>(line >= 0 ? line + 1 : 0xFF);
}

// The longest sleep for the next key: the time-out's end (10 ms units from start), and no
// longer than kKeyWaitMs.
unsigned key_wait_ms(i32 start, int time_out) {
  if (time_out < 0) return kKeyWaitMs;
  const i32 left = static_cast<i32>(static_cast<u32>(start) + static_cast<u32>(time_out) -
                                    static_cast<u32>(lm_gettimeby10ms()));
  if (left <= 0) return 10;
  return static_cast<unsigned>(left < kKeyWaitMs / 10 ? left * 10 + 10 : kKeyWaitMs);
}

bool separator(char c) { return c == ' ' || (c >= 9 && c <= 13); }

void clear_record(ParArgs* a) {
  a->argc = 0;
  a->line[0] = '\0';
  for (auto& w : a->argv) w = a->line;
  par_rawreset(a);
}

// Makes the record's raw text its editable line again (after a recall).
void take_raw_as_line(ParArgs* a, int* typed) {
  memcpy(a->line, a->raw, static_cast<size_t>(a->raw_length));
  a->line[a->raw_length] = '\0';
  a->argc = 0;
  for (auto& w : a->argv) w = a->line + a->raw_length;
  *typed = a->raw_length;
}

// Stores a finished line in the history unless it repeats the newest one.
void remember(ParHist* h, const ParArgs* a) {
  if (h == nullptr || a->argc < 1) return;
  if (h->count == 0) {
    if (par_putkey(h, a)) par_count(h, 1);
    return;
  }
  ParArgs* newest = par_current(h);
  if (newest != nullptr && par_compare(a, newest) == 0) return;
  par_move(h, 1);  // in a full ring, the slot of the oldest line
  if (par_putkey(h, a)) par_count(h, 1);
}

// State of cursor-up and cursor-down within one call.
struct Recall {
  int p = 0;    // position relative to the newest line
  int last = 0; // direction of the last step: -1 up, +1 down, 0 none
};

// One cursor-up (up = true) or cursor-down step.
void recall_step(int prn, ParHist* h, ParArgs* a, int* typed, Recall* r, bool up) {
  int step = 0;
  if (up && r->last > 0) {
    r->p -= 1;
    step = -1;
  } else if (!up && r->last < 0) {
    r->p += 1;
    step = 1;
  }
  static thread_local ParArgs fetched;
  int slot = par_getkey(h, &fetched, r->p + step);
  if (slot < 0) return;  // empty history: nothing shown
  if (r->p + step != 0 && slot == h->current) {
    // Back at the newest line: the recall has gone round; start again from an empty line.
    if (!par_lflongcmdline(prn, h, a)) par_delete(prn, a);
    clear_record(a);
    *typed = 0;
    r->p = 0;
    r->last = 0;
    return;
  }
  if (par_compare(&fetched, a) != 0) {
    if (par_lflongcmdline(prn, h, a)) par_puts(prn, fetched.raw);
    else par_updatecmdline(prn, a, &fetched);
    par_assign(a, &fetched);
    take_raw_as_line(a, typed);
  }
  r->p += step + (up ? -1 : 1);
  r->last = up ? -1 : 1;
}

}  // namespace

int PAR_GetArguments(int prn, int inp, int mask, int lower, ParArgs* a, int time_out,
                     ParHist* h) {
  if (a == nullptr) return -1;
  clear_record(a);
  int typed = 0;
  bool esc = false;     // ESC seen: a sequence is open
  bool bracket = false; // its second character "[" seen
  Recall recall;
  i32 start = lm_gettimeby10ms();
  std::atomic<u8>* cr_ended = inp >= 0 && inp < LI_CHANNELS ? &g_crEnded[inp] : nullptr;

  for (;;) {
    char c;
    int rc = LI_GetCharInput(inp, &c);
    if (rc == -ENOENT) return -4;
    if (rc != 0) {
      if (par_checktimeout(start, time_out)) return -5;
      LI_WaitCharInput(inp, key_wait_ms(start, time_out), 1);
      continue;
    }
    start = lm_gettimeby10ms();
    if (cr_ended != nullptr && cr_ended->exchange(0) == cr_tag(inp) && typed == 0 &&
        (c == '\n' || c == '\0'))
      continue;

    if (c == '\t') continue;
    if (esc && (c == 'C' || c == 'D')) continue;
    if (h != nullptr && c == ESC) {
      esc = true;
      continue;
    }
    if (h != nullptr && c == '[') {
      bracket = true;
      continue;
    }
    if (esc && bracket && (c == 'A' || c == 'B')) {
      recall_step(prn, h, a, &typed, &recall, c == 'A');
      continue;
    }
    esc = bracket = false;
    recall = Recall{};

    if (c == '\n' || c == '\r') {
      par_newline(prn);
      if (c == '\r' && cr_ended != nullptr) cr_ended->store(cr_tag(inp));
      a->line[typed] = '\0';
      par_parse(a);
      remember(h, a);
      return 0;
    }
    if (c == BS) {
      if (typed > 0) {
        par_deletechar(prn);
        a->line[--typed] = '\0';
        par_rawpop(a);
      }
      continue;
    }
    if (typed >= PAR_LINE_SIZE) {
      // A recalled line that is already full takes no more keys: it ends as it stands.
      if (h != nullptr) {
        par_parse(a);
        remember(h, a);
      }
      return 0;
    }
    par_rawpush(a, c);
    par_putc(prn, mask && c != ' ' ? '*' : c);
    if (lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    a->line[typed++] = c;
    a->line[typed] = '\0';
    if (typed >= PAR_LINE_SIZE) {
      // A full line ends at once; without a history it goes back unsplit.
      if (h != nullptr) {
        par_parse(a);
        remember(h, a);
      }
      return 0;
    }
  }
}

int par_parse(ParArgs* a) {
  size_t len = strnlen(a->line, PAR_LINE_SIZE);
  a->line[len] = '\0';
  memcpy(a->raw, a->line, len + 1);
  a->raw_length = static_cast<i32>(len);
  char* end = a->line + len;
  int argc = 0;
  char* s = a->line;
  while (argc < PAR_MAX_ARGS) {
    while (s < end && separator(*s)) ++s;
    if (s >= end) break;
    a->argv[argc++] = s;
    if (argc == PAR_MAX_ARGS) break;  // the 20th word keeps the rest of the line
    while (s < end && !separator(*s)) ++s;
    if (s < end) *s++ = '\0';
  }
  for (int i = argc; i < PAR_MAX_ARGS; ++i) a->argv[i] = end;
  a->argc = argc;
  return argc;
}

void par_assign(ParArgs* to, const ParArgs* from) {
  if (to == from) return;
  memcpy(to->line, from->line, sizeof to->line);
  memcpy(to->raw, from->raw, sizeof to->raw);
  to->raw_length = from->raw_length;
  to->argc = from->argc;
  for (int i = 0; i < PAR_MAX_ARGS; ++i) {
    const char* w = from->argv[i];
    bool inside = w >= from->line && w <= from->line + PAR_LINE_SIZE;
    to->argv[i] = to->line + (inside ? w - from->line : PAR_LINE_SIZE);
  }
}

int par_init(ParHist* h, const char* prompt, int capacity) {
  if (h == nullptr || capacity < 1) return -1;
  char* p = strdup(prompt ? prompt : "");
  auto* e = static_cast<ParArgs*>(calloc(static_cast<size_t>(capacity), sizeof(ParArgs)));
  if (p == nullptr || e == nullptr) {
    free(p);
    free(e);
    return -ENOENT;
  }
  for (int i = 0; i < capacity; ++i) clear_record(&e[i]);
  // Keep the newest lines of an earlier history, newest first.
  int keep = h->entries != nullptr ? (capacity < h->count ? capacity : h->count) : 0;
  for (int i = 0; i < keep; ++i) {
    int from = ((h->current - i) % h->capacity + h->capacity) % h->capacity;
    par_assign(&e[i], &h->entries[from]);
  }
  free(h->prompt);
  free(h->entries);
  h->prompt = p;
  h->capacity = capacity;
  h->count = keep;
  h->current = 0;
  h->entries = e;
  return 0;
}

int par_checktimeout(i32 start, i32 span) {
  if (span == -1) return 0;
  return lm_CheckTimeOut(start, span);
}

// ---- echo --------------------------------------------------------------------------

void par_putc(int prn, char c) {
  if (prn >= 0) LI_PutCharPrn(prn, c);
}

void par_puts(int prn, const char* text) {
  if (prn >= 0 && text != nullptr) LI_PutStringPrn(prn, text, static_cast<int>(strlen(text)));
}

void par_deletechar(int prn) { par_puts(prn, "\b \b"); }

void par_newline(int prn) { par_puts(prn, "\n\r"); }

namespace {
// n copies of one character, in texts of at most 128.
void put_run(int prn, char c, int n) {
  char buf[128];
  memset(buf, c, sizeof buf);
  while (n > 0) {
    int k = n < static_cast<int>(sizeof buf) ? n : static_cast<int>(sizeof buf);
    if (prn >= 0) LI_PutStringPrn(prn, buf, k);
    n -= k;
  }
}
int capped(int n) { return n < 0 ? 0 : n > PAR_LINE_SIZE ? PAR_LINE_SIZE : n; }
}  // namespace

void par_delete(int prn, const ParArgs* a) {
  int n = capped(a->raw_length);
  put_run(prn, BS, n);
  put_run(prn, ' ', n);
  put_run(prn, BS, n);
}

void par_updatecmdline(int prn, const ParArgs* old_line, const ParArgs* new_line) {
  put_run(prn, BS, capped(old_line->raw_length));
  if (prn >= 0) LI_PutStringPrn(prn, new_line->raw, capped(new_line->raw_length));
  if (old_line->raw_length > new_line->raw_length) {
    int d = capped(old_line->raw_length - new_line->raw_length);
    put_run(prn, ' ', d);
    put_run(prn, BS, d);
  }
}

int par_lflongcmdline(int prn, const ParHist* h, const ParArgs* a) {
  int prompt = h != nullptr && h->prompt != nullptr ? static_cast<int>(strlen(h->prompt)) : 0;
  if (a->raw_length < 80 - prompt) return 0;
  par_puts(prn, h != nullptr ? h->prompt : nullptr);
  return 1;
}

// ---- history -------------------------------------------------------------------------

int par_count(ParHist* h, int add) {
  if (add > 0) h->count += add;
  if (h->count > h->capacity) h->count = h->capacity;
  return h->count;
}

int par_move(ParHist* h, int delta) {
  int pos = h->current + delta;
  while (pos < 0) pos += h->capacity;
  h->current = pos % h->capacity;
  return h->current;
}

ParArgs* par_current(ParHist* h) {
  if (h == nullptr || h->count == 0 || h->entries == nullptr) return nullptr;
  return &h->entries[h->current];
}

int par_copy(ParHist* h, ParArgs* record, int slot, int direction) {
  if (slot < 0) slot = h->current;
  if (slot >= h->capacity) return 0;
  if (direction == 1) par_assign(&h->entries[slot], record);
  else par_assign(record, &h->entries[slot]);
  return 1;
}

int par_putkey(ParHist* h, const ParArgs* a) {
  if (h == nullptr || a == nullptr || a->argc < 1 || h->entries == nullptr) return 0;
  int slot = h->current;
  if (h->count < h->capacity) {
    for (int i = 0; i < h->capacity; ++i) {
      int s = (h->current + i) % h->capacity;
      if (h->entries[s].argc == 0) {
        slot = s;
        break;
      }
    }
  }
  par_assign(&h->entries[slot], a);
  h->current = slot;
  return 1;
}

int par_getkey(ParHist* h, ParArgs* out, int position) {
  if (h == nullptr || h->count <= 0) return -1;
  int slot = (h->current + position % h->count) % h->count;
  if (slot < 0) slot += h->count;
  if (out != nullptr) par_assign(out, &h->entries[slot]);
  return slot;
}

int par_compare(const ParArgs* a, const ParArgs* b) {
  if (a->raw_length != b->raw_length) return 1;
  return memcmp(a->raw, b->raw, static_cast<size_t>(capped(a->raw_length))) == 0 ? 0 : 1;
}

int par_rawpush(ParArgs* a, char c) {
  if (a->raw_length == 0 && c == ' ') return 0;
  if (a->raw_length >= PAR_LINE_SIZE) return a->raw_length;
  a->raw[a->raw_length++] = c;
  a->raw[a->raw_length] = '\0';
  return a->raw_length;
}

void par_rawpop(ParArgs* a) {
  if (a->raw_length > 0) a->raw[--a->raw_length] = '\0';
}

void par_rawreset(ParArgs* a) {
  a->raw_length = 0;
  a->raw[0] = '\0';
}

void par_reset(ParHist* h) {
  if (h == nullptr || h->entries == nullptr) return;
  for (int i = 0; i < h->capacity; ++i) clear_record(&h->entries[i]);
  h->count = 0;
  h->current = 0;
}

int par_getindex(const ParHist* h, const ParArgs* entry) {
  if (h == nullptr || h->entries == nullptr) return -ENOENT;
  for (int i = 0; i < h->capacity; ++i)
    if (&h->entries[i] == entry) return i;
  return -ENOENT;
}
