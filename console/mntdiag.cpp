// Maintenance commands that reach below the application (see mntdiag.h).
//
// All run in the maintenance task and print through mt_printf. "mr" and "mw" read and
// write the memory windows of buls.h at the unit width asked for, never past a window's
// end; every number typed is read whole (a character that does not belong, or a value
// that does not fit, is bad input and changes nothing). Waits for a key poll every 1 ms
// ("mr" pauses, up to 8 s) or 10 ms ("clearpw", up to the console's idle hour).
#include "console/mntdiag.h"

#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <string_view>
#include <system_error>

#include "console/buls.h"
#include "console/mtprint.h"
#include "host/host_sys.h"
#include "platform/configparam.h"
#include "platform/netutil.h"

namespace {

// Null until mntdiag_set_hooks runs. It is a plain pointer with no lock, so it must be set before
// a second thread can read it. Commands that need it test it for null and return 0 without acting.
const MntDiagHooks* g_hooks;  // set once at start-up, before the console's threads

constexpr char kInterrupt = 3;           // Ctrl-C
constexpr int kPauseLines = 32;          // "mr ... -t"
// A byte count, not a number of units. The dump loop tests the window before each further read, so
// a smaller window ends the dump long before this count does.
constexpr u32 kWholeWindow = 0x10000000; // "mr ... -t": to the window's end
constexpr int kPauseWaitPolls = 8000;    // 1 ms apart
constexpr int kKeyWaitPolls = 360000;    // 10 ms apart: the console's idle hour
// Also keeps ping's conversions in range: 3600 s is 3,600,000 ms, which fits an unsigned, and
// 3,600,000,000 microseconds, which goes into a u64.
constexpr double kMaxSeconds = 3600;     // longest ping wait or interval accepted

bool is(const char* word, const char* what) { return strcmp(word, what) == 0; }

// ---- numbers as typed ------------------------------------------------------------------

std::string_view hex_digits(const char* s) {
  // The view points into s and copies nothing. A bare "0x" leaves an empty view, which parse_hex
  // then refuses because it holds no digit.
  std::string_view v(s);
  if (v.size() >= 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) v.remove_prefix(2);
  return v;
}

// Hexadecimal, a "0x" or "0X" skipped. False unless the whole word is digits that fit 32
// bits; value keeps what was read (0xFFFFFFFF past 32 bits) for the refusal's line.
bool parse_hex(const char* s, u32* value) {
  const std::string_view v = hex_digits(s);
  *value = 0;
  // For an unsigned target from_chars takes no sign, blank or prefix, so "-1" and " 1" fail. "12G"
  // stores 0x12 but stops at the G, so end falls short of the word's end and the result is false.
  // On overflow from_chars leaves value untouched, hence the explicit 0xFFFFFFFF.
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), *value, 16);
  if (ec == std::errc::result_out_of_range) *value = 0xFFFFFFFF;
  return ec == std::errc() && end == v.data() + v.size();
}

// False for an empty word, a sign, a trailing character or a value past 32 bits. value may have
// changed even then: "12x" stores 12 before the refusal, so a caller must not use it after false.
// With no leading digit, or on overflow, it keeps what it held.
bool parse_decimal(std::string_view v, u32* value) {
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), *value, 10);
  return ec == std::errc() && end == v.data() + v.size();
}

// Decimal, or hexadecimal after "0x" or "0X"; the whole word, within 32 bits.
bool parse_number(const char* s, u32* value) {
  // "0x10" gives 16 and "10" gives 10. A leading zero alone does not mean octal: "010" is 10.
  std::string_view v(s);
  if (v.size() >= 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) return parse_hex(s, value);
  return parse_decimal(v, value);
}

// The unit width of "mr"/"mw" (4) or of "mr.N"/"mw.N" (N one of 1, 2, 4); else 0.
int unit_width(const char* word) {
  // Expects a word of at least two characters, as the command words are. The letters themselves
  // are not checked: "mr" gives 4, "mr.2" gives 2, "mr.8" gives 0.
  if (word[0] != '\0' && word[1] != '\0' && word[2] == '\0') return 4;
  if (word[2] == '.' && (word[3] == '1' || word[3] == '2' || word[3] == '4') && word[4] == '\0')
    return word[3] - '0';
  return 0;
}

// ---- windows -----------------------------------------------------------------------------

struct Window {
  // A range of addresses as typed (pa, size) and the place where the process can reach it (va). A
  // null va means the range is not mapped, and holds() then refuses every address in it. The
  // pointer is volatile so that each read and write is really carried out.
  u32 pa;
  volatile u8* va;
  u32 size;
};

Window reg_window() { return {buls_getregmemory_pa(), buls_getregmemory_va(), buls_getregmemory_size()}; }
// The validity test comes first: without it a va would be offered for an area that is not there.
// The null makes "mw" refuse DSP addresses and leaves the area out of its usage text.
Window dsp_window() {
  return {buls_getdspmemory_pa(), buls_valid_dspmemory() ? buls_getdspmemory_va() : nullptr,
          buls_getdspmemory_size()};
}

// The first address past the window, in 64 bits because a window may reach the top of the 32-bit
// space: 0xF0000000 + 0x10000000 is 0x100000000, which would wrap to 0 in a u32.
u64 window_end(const Window& w) { return u64{w.pa} + w.size; }

// A unit of `width` bytes at `address` lies wholly in a mapped window.
bool holds(const Window& w, u32 address, int width) {
  // The whole unit must fit, not just its first byte. With pa 0x1000 and size 0x100 the end is
  // 0x1100: four bytes at 0x10FC pass, four at 0x10FE do not.
  return w.va != nullptr && address >= w.pa && u64{address} + static_cast<u64>(width) <= window_end(w);
}

// The caller must have passed the same address and width through holds() and made the address a
// multiple of the width; neither is checked here. The access has exactly the width asked for, and
// narrow values are widened with zeros.
u32 read_unit(const Window& w, u32 address, int width) {
  volatile u8* p = w.va + (address - w.pa);
  switch (width) {
    case 1: return *p;
    case 2: return *reinterpret_cast<volatile u16*>(p);
    default: return *reinterpret_cast<volatile u32*>(p);
  }
}

// Same preconditions as read_unit. The casts drop high bits, which is why mnt_MemorySet refuses a
// value too large for the width beforehand.
void write_unit(const Window& w, u32 address, int width, u32 value) {
  volatile u8* p = w.va + (address - w.pa);
  switch (width) {
    case 1: *p = static_cast<u8>(value); break;
    case 2: *reinterpret_cast<volatile u16*>(p) = static_cast<u16>(value); break;
    default: *reinterpret_cast<volatile u32*>(p) = value; break;
  }
}

void print_ranges() {
  const Window r = reg_window();
  mt_printf("\n\r  valid hex-addr range");
  mt_printf("\n\r  internal registers : 0x%08lx--0x%08lx", static_cast<unsigned long>(r.pa),
            static_cast<unsigned long>(r.pa + r.size - 1));
}

void usage_mr() {
  mt_printf("\n\r Memory dump, need more input!");
  mt_printf("\n\r [usage] mr[.1/2/4] hex-addr [n-byte-range]");
  print_ranges();
}

void usage_mw() {
  mt_printf("\n\r Memory write, need more input!");
  mt_printf("\n\r [usage] mw[.1/2/4] hex-addr hex-value");
  print_ranges();
  // Listed for "mw" only, since "mr" looks at the register window alone.
  const Window d = dsp_window();
  if (d.va != nullptr)
    mt_printf("\n\r            dsp area : 0x%08lx--0x%08lx", static_cast<unsigned long>(d.pa),
              static_cast<unsigned long>(d.pa + d.size - 1));
}

// Takes at most one waiting key and does not wait for one. A key other than Ctrl-C is consumed and
// lost.
bool interrupted() {
  char key;
  return mt_getchar(&key) == 0 && key == kInterrupt;
}

// A pause of the dump: true to go on (a key other than the interrupt within 8 s).
bool pause_goes_on() {
  // The first key decides. Silence through all the polls gives false, so an unattended dump ends
  // instead of hanging the maintenance task.
  for (int i = 0; i < kPauseWaitPolls; ++i) {
    char key;
    if (mt_getchar(&key) == 0) return key != kInterrupt;
    host_sleep_usec(1000);
  }
  return false;
}

// One line of the dump: address, units, and the text column padded under its header.
struct DumpLine {
  // Use in the order start, add for up to 16 bytes of units, print. The longest line, at width 1,
  // is 9 + 16 * 3 + 16 = 73 characters, well within the buffer.
  char text[160];
  size_t len;
  // Sixteen characters and the terminator. A full line holds 16 bytes at every width.
  char chars[17];
  int nchars;

  void start(u32 address) {
    len = static_cast<size_t>(snprintf(text, sizeof text, "%08X ", address));
    nchars = 0;
  }
  // Appends one unit in 2 * width digits and a space, so 3, 5 or 9 characters, and its bytes to
  // the text column. The characters follow the value as printed, not the byte order in memory:
  // 0x41420A30 adds "AB.0".
  void add(u32 value, int width) {
    char* at = text + len;
    const size_t room = sizeof text - len;
    int n = width == 1   ? snprintf(at, room, "%02x ", value)
            : width == 2 ? snprintf(at, room, "%04x ", value)
                         : snprintf(at, room, "%08lx ", static_cast<unsigned long>(value));
    len += static_cast<size_t>(n);
    for (int b = width - 1; b >= 0; --b) {  // high byte first
      const u8 c = static_cast<u8>(value >> (8 * b));
      chars[nchars++] = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.';
    }
  }
  // The text column starts at 57, 49 or 45 for widths 1, 2 and 4. Two 4-byte units on a last line
  // end at 9 + 18 = 27, so 18 blanks are added to reach 45.
  void print(int width) {
    // A short last line keeps its text column where the full lines have theirs.
    const size_t full = 9 + static_cast<size_t>(16 / width) * static_cast<size_t>(2 * width + 1);
    while (len < full && len < sizeof text - 1) text[len++] = ' ';
    chars[nchars] = '\0';
    snprintf(text + len, sizeof text - len, "%s", chars);
    mt_printf("\n\r %s", text);
  }
};

// The nine blanks stand over the address, and each offset takes as many characters as
// DumpLine::add gives a unit. Change the two together or the columns drift apart.
void print_header(int width) {
  char header[160] = "         ";
  size_t len = 9;
  for (int offset = 0; offset < 16; offset += width) {
    char* at = header + len;
    const size_t room = sizeof header - len;
    int n = width == 1   ? snprintf(at, room, "%02X ", offset)
            : width == 2 ? snprintf(at, room, "%02X   ", offset)
                         : snprintf(at, room, "%02X       ", offset);
    len += static_cast<size_t>(n);
  }
  char dashes[160];
  memset(dashes, '-', len);
  dashes[len] = '\0';
  mt_printf("\n\r %s", header);
  mt_printf("\n\r %s", dashes);
}

// ---- ud -----------------------------------------------------------------------------------

// A port word: one digit 0-8.
bool parse_port(const char* word, int* port) {
  // Testing the first character first also refuses an empty word before word[1] is read. "10" is
  // refused for its second character.
  if (word[0] < '0' || word[0] > '8' || word[1] != '\0') return false;
  *port = word[0] - '0';
  return true;
}

// Exactly 12 hexadecimal digits, either case.
bool parse_mac(const char* word, u8 mac[6]) {
  // The length test makes the fixed pairs below stay inside the word.
  if (strlen(word) != 12) return false;
  for (int i = 0; i < 6; ++i) {
    u8 byte = 0;
    // Both characters of the pair must be consumed: "0x" stops after the 0 and fails. Bytes
    // already converted stay in mac after a failure, so the caller must drop it.
    const auto [end, ec] = std::from_chars(word + 2 * i, word + 2 * i + 2, byte, 16);
    if (ec != std::errc() || end != word + 2 * i + 2) return false;
    mac[i] = byte;
  }
  return true;
}

void ud_usage() {
  mt_printf("   ud set [0|1] dst_mac dst_ip\r\n");
  mt_printf("   ud en  [0-8] : 0~7, 8 for all\r\n");
  mt_printf("   ud dis [0-8] : 0~7, 8 for all\r\n");
  mt_printf("   ud spu [0-8] [0|1] : 0~7, 8 for all, 0(dis):1(en)\r\n");
}

// The caret in each refusal marks the word that was wrong. Nothing is stored or sent until all
// words have passed.
void ud_set(const ParArgs* a) {
  const char* d = a->argc > 2 ? a->argv[2] : "";
  if (!(is(d, "0") || is(d, "1"))) {
    mt_printf("   ud set ^[0|1] dst_mac dst_ip\r\n");
    return;
  }
  u8 mac[6];
  if (a->argc < 4 || !parse_mac(a->argv[3], mac)) {
    mt_printf("   ud set [0|1] ^dst_mac dst_ip\r\n");
    return;
  }
  mt_printf("destmac %02x%02x%02x%02x%02x%02x\r\n", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  in_addr ip{};
  // Only direction 0 needs an IP address. For direction 1 a fifth word is ignored and the address
  // passed on is zero.
  if (d[0] == '0') {
    if (a->argc < 5 || inet_pton(AF_INET, a->argv[4], &ip) != 1) {
      mt_printf("   ud set [0|1] dst_mac ^dst_ip\r\n");
      return;
    }
    // A zero result ends the command before the direction or the trace settings change. The call
    // gets mac as a writable buffer, so in this direction the typed address may be replaced by the
    // next hop's.
    if (!g_hooks->check_netmask_with_dstip(ip.s_addr, mac)) return;
  }
  g_hooks->g_ud_dir = static_cast<u8>(d[0] - '0');
  g_hooks->set_command_for_ud_trace(ip.s_addr, mac);
}

void ud_switch(const ParArgs* a, bool on) {
  const char* word = on ? "en " : "dis";
  int port = 0;
  if (a->argc != 3) mt_printf("   ud %s [0-8] : 0~7, 8 for all\r\n", word);
  else if (!parse_port(a->argv[2], &port)) mt_printf("   ud %s ^[0-8]\r\n", on ? "en" : "dis");
  else g_hooks->ud_set_trace_port(port, on ? 1 : 0);
}

// The words are checked from left to right, so the caret shows the first wrong one. By the last
// branch argv[3] is known to be "0" or "1", which makes the subtraction give 0 or 1.
void ud_spu(const ParArgs* a) {
  int port = 0;
  if (a->argc != 4) mt_printf("   ud spu [0-8] [0|1] : 0~7, 8 for all, 0(dis):1(en)\r\n");
  else if (!parse_port(a->argv[2], &port)) mt_printf("   ud spu ^[0-8] [0|1]\r\n");
  else if (!(is(a->argv[3], "0") || is(a->argv[3], "1"))) mt_printf("   ud spu [0-8] ^[0|1]\r\n");
  else g_hooks->ud_set_spu_trace_port(port, a->argv[3][0] - '0');
}

// ---- ping ---------------------------------------------------------------------------------

// The number right after an option's letters: decimal seconds (fractions allowed) or a
// count, ending the word or followed by another option.
bool option_seconds(const char* p, double* out) {
  // Stopping at the next dash lets options share a word: in "-w2-c5" the wait is "2". The fixed
  // format refuses exponents, and the range test also turns away "inf" and "nan", since a
  // comparison with NaN is false.
  const char* end = p + strcspn(p, "-");
  const auto [stop, ec] = std::from_chars(p, end, *out, std::chars_format::fixed);
  return ec == std::errc() && stop == end && *out >= 0 && *out <= kMaxSeconds;
}

// "-c5-i2" yields 5; a bare "-c" leaves an empty view and is refused.
bool option_count(const char* p, u32* out) { return parse_decimal(std::string_view(p, strcspn(p, "-")), out); }

void ping_usage() {
  mt_printf(" usage : ping |options| ip-address\n\r");
  mt_printf("      option(-n) : no proxy arp\n\r");
  mt_printf("      option(-cCount) : try count\n\r");
  mt_printf("      option(-iInterval-in-second) : wait interval seconds between sending each packet\n\r");
  mt_printf("      option(-wWait-in-second) : wait seconds for reply\n\r");
}

}  // namespace

// Keeps the pointer and copies nothing, so the table must live as long as the commands can run.
void mntdiag_set_hooks(const MntDiagHooks* hooks) { g_hooks = hooks; }

// Checks every word before printing anything, then reads unit by unit into a DumpLine and prints
// it whenever 16 bytes are complete. Only the register window can be dumped.
int mnt_MemoryDump_(ParArgs* a) {
  if (a->argc < 2) {
    usage_mr();
    return 0;
  }
  const int width = unit_width(a->argv[0]);
  if (width == 0) {
    mt_printf("\n\r read align error! valid - 1, 2, or 4");
    return 0;
  }
  u32 address = 0;
  const bool read = parse_hex(a->argv[1], &address);
  // Rounds down to the width, a power of two: 0x1003 at width 4 becomes 0x1000. The refusal below
  // prints this rounded address.
  address &= ~static_cast<u32>(width - 1);
  const Window w = reg_window();
  if (!read || !holds(w, address, width)) {
    mt_printf("\n\r invalid address range! addr=0x%lx", static_cast<unsigned long>(address));
    return 0;
  }
  // The range is in bytes, so the default is one line. A pause of 0 means no pauses.
  u32 count = 16, pause = 0;
  if (a->argc > 2) {
    if (is(a->argv[2], "-t")) {
      count = kWholeWindow;
      pause = kPauseLines;
    } else if (!parse_number(a->argv[2], &count)) {
      usage_mr();
      return 0;
    }
  }
  // A fourth word "-N" sets the lines between pauses, after a byte count as well as after "-t",
  // where it replaces the 32. "-0" switches the pauses off.
  if (a->argc > 3 && !(a->argv[3][0] == '-' && parse_decimal(a->argv[3] + 1, &pause))) {
    usage_mr();
    return 0;
  }
  // Bytes to whole units, rounded down but at least one: at width 4, 10 bytes give 2 units, and 3
  // or 0 bytes give 1.
  const u32 units = count / static_cast<u32>(width) > 0 ? count / static_cast<u32>(width) : 1;

  print_header(width);
  DumpLine line;
  int in_line = 0;
  u32 lines = 0;
  for (u32 done = 0;;) {
    if (in_line == 0) line.start(address);
    line.add(read_unit(w, address, width), width);
    address += static_cast<u32>(width);
    ++done;
    if (++in_line == 16 / width) {
      line.print(width);
      host_sleep_usec(1);
      in_line = 0;
      ++lines;
    }
    // The address has already moved on, so this is the check for the next read; the first was
    // checked before the loop. It must stay ahead of the next read_unit, or the dump would run
    // past the window.
    if (done >= units || !holds(w, address, width) || interrupted()) break;
    // Pauses only between full lines, after 32, 64 and so on by default. Coming after the end
    // test, it never waits once the last unit is out.
    if (pause != 0 && in_line == 0 && lines % pause == 0) {
      if (!pause_goes_on()) break;
      mt_printf("\n\r");
    }
  }
  // Units still waiting in an unfinished line, whether the count, the window's end or a key
  // stopped the loop.
  if (in_line != 0) line.print(width);
  return 0;
}

// The address is always hexadecimal, while value and count are decimal unless they start with
// "0x": "mw 1000 10" writes 10 at 0x1000. All words are checked before the first write.
int mnt_MemorySet(ParArgs* a) {
  if (a->argc < 3) {
    usage_mw();
    return 0;
  }
  const int width = unit_width(a->argv[0]);
  if (width == 0) {
    mt_printf("\n\r write align error! valid - 1, 2, or 4");
    return 0;
  }
  u32 address = 0;
  if (!parse_hex(a->argv[1], &address)) {
    mt_printf("\n\r invalid address input!");
    return 0;
  }
  // Unlike "mr", an unaligned address is refused, not rounded, so a write cannot land on a unit
  // other than the one typed.
  if (address % static_cast<u32>(width) != 0) {
    mt_printf("\n\r addresse alignment error!");
    return 0;
  }
  // The register window is tried first, then the DSP area. The second test covers both an address
  // outside the two and a DSP area that is not mapped.
  Window w = reg_window();
  if (!holds(w, address, width)) w = dsp_window();
  if (!holds(w, address, width)) {
    mt_printf("\n\r invalid address input!");
    return 0;
  }
  u32 value = 0, count = 1;
  // Width 4 is kept apart because shifting a 32-bit value by 32 is undefined. The others give 0xFF
  // and 0xFFFF.
  const u32 max = width == 4 ? 0xFFFFFFFF : (1u << (8 * width)) - 1;
  if (!parse_number(a->argv[2], &value) || value > max || (a->argc > 3 && !parse_number(a->argv[3], &count))) {
    usage_mw();
    return 0;
  }
  const u32 units = count / static_cast<u32>(width) > 0 ? count / static_cast<u32>(width) : 1;
  // A single unit is read, written and read back, so the line shows what the location returns
  // afterwards, which for a register need not be the value written. The fill below does no reads
  // and prints nothing.
  if (units == 1) {
    const u32 old = read_unit(w, address, width);
    write_unit(w, address, width, value);
    const u32 now = read_unit(w, address, width);
    char text[96];
    const int n = snprintf(text, sizeof text, " Addr(0x%08lX) : old(", static_cast<unsigned long>(address));
    char* at = text + n;
    const size_t room = sizeof text - static_cast<size_t>(n);
    if (width == 1) snprintf(at, room, "0x%02X) ==> new(0x%02X)", old, now);
    else if (width == 2) snprintf(at, room, "0x%04X) ==> new(0x%04X)", old, now);
    else snprintf(at, room, "0x%08lX) ==> new(0x%08lX)", static_cast<unsigned long>(old), static_cast<unsigned long>(now));
    mt_printf("\n\r %s", text);
    return 0;
  }
  // Stops quietly at the end of the chosen window: with 8 bytes left at width 4, a count of 16
  // writes 2 units. It does not continue into the other window.
  for (u32 i = 0; i < units && holds(w, address, width); ++i, address += static_cast<u32>(width))
    write_unit(w, address, width, value);
  return 0;
}

int mnt_Ping(ParArgs* a) {
  mt_printf("\r\n");
  if (a->argc < 2) {
    ping_usage();
    return 0;
  }
  // The first word without a leading dash is the target, so options may stand before or after it.
  const char* target = nullptr;
  for (int i = 1; i < a->argc && target == nullptr; ++i)
    if (a->argv[i][0] != '-') target = a->argv[i];
  in_addr ip{};
  if (target == nullptr || inet_aton(target, &ip) == 0) {
    mt_printf(" no or invalid ip-address!\n\r");
    return 0;
  }
  u32 count = 3;
  double interval = 1.0, wait = 0.5;
  int no_proxy = 0;
  bool good = true;
  // Each word is searched for every option, so "-c5-w2" sets both count and wait. A repeated
  // option takes the later value, and one bad number refuses the whole command before a packet is
  // sent.
  for (int i = 1; i < a->argc; ++i) {
    const char* w = a->argv[i];
    if (strstr(w, "-n") != nullptr) no_proxy = 1;
    if (const char* p = strstr(w, "-c")) good = good && option_count(p + 2, &count);
    if (const char* p = strstr(w, "-i")) good = good && option_seconds(p + 2, &interval);
    if (const char* p = strstr(w, "-w")) good = good && option_seconds(p + 2, &wait);
  }
  if (!good) {
    ping_usage();
    return 0;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr = ip;
  for (u32 n = 0; n < count; ++n) {
    // The wait goes over in whole milliseconds: the default 0.5 s becomes 500.
    const int rc = ping(0, &to, static_cast<unsigned>(wait * 1000), no_proxy);
    if (rc == 0) mt_printf(" ping, reply from %s\n\r", target);
    else mt_printf(" ping, failure(%d)\n\r", rc);
    // Leaves before the interval, so nothing is slept after the last try. A Ctrl-C typed during
    // the sleep is noticed only after the next ping. A count of 0 never enters the loop.
    if (interrupted() || n + 1 == count) break;
    host_sleep_usec(static_cast<u64>(interval * 1000000));
  }
  return 0;
}

int set_dbg_level(ParArgs* a) {
  static constexpr const char* kLevel[] = {"[INFO]", "[DEBUG]", "[PACKET]", "[WARN]", "[ALWYS]", "[USERDBG]", "[NODBG]"};
  if (g_hooks == nullptr) return 0;
  if (a->argc < 2) {
    g_hooks->set_dbgmode(0, 6);
    mt_printf("\r\n dapi log blocked\r\n");
    return 0;
  }
  const char* w = a->argv[1];
  // Exactly one digit from 1 to 7, which keeps level - 1 inside the table: "3" names kLevel[2],
  // "[PACKET]". Any other word is ignored without a message.
  if (w[0] < '1' || w[0] > '7' || w[1] != '\0') return 0;
  const int level = w[0] - '0';
  mt_printf("\r\n set dbg level to %s\r\n", kLevel[level - 1]);
  g_hooks->set_dbgmode(0, level);
  mt_printf("\r\n");
  return 0;
}

int mnt_ud_trace(ParArgs* a) {
  // The one null test for the whole command: ud_set, ud_switch and ud_spu use g_hooks without
  // testing it again.
  if (g_hooks == nullptr) return 0;
  const char* sub = a->argc > 1 ? a->argv[1] : "";
  if (is(sub, "set")) ud_set(a);
  else if (is(sub, "en") || is(sub, "dis")) ud_switch(a, is(sub, "en"));
  else if (is(sub, "spu")) ud_spu(a);
  else ud_usage();
  return 0;
}

int mnt_ClearWebPw(ParArgs*) {
  if (g_hooks == nullptr) return 0;
  mt_printf("Are you sure to clear Web Password? (y/n) : ");
  char key = 0;
  bool got = false;
  // The first key of any kind ends the wait, and only y or Y goes ahead. This loop holds the
  // maintenance task until a key comes, the line goes or the hour is over.
  for (int i = 0; i < kKeyWaitPolls && !got; ++i) {
    const int rc = mt_getchar(&key);
    got = rc == 0;
    if (rc == -ENOENT) break;  // the line has gone: no answer will come
    if (!got) host_sleep_usec(10000);
  }
  if (got) mt_printf("%c\n\r", key);
  else mt_printf("\n\r");
  if (!got || (key != 'y' && key != 'Y')) {
    mt_printf("Operation is cancelled\n\r");
    return 0;
  }
  // Nothing has changed before this point, so a refusal, a timeout or a lost line leaves the
  // password as it was. The web server's flag and the stored parameter are separate and are both
  // set here.
  g_hooks->g_bAuthenticationOn = 0;
  ConfigSetParam("$PWVAL", "");
  ConfigCommit();
  mt_printf("Web password cleared successfully\n\r");
  return 0;
}

int uart_SetNullPackets(ParArgs* a) {
  u32 n = 0;
  // A missing word, zero or anything but a whole decimal number is ignored silently. The number is
  // only a check: the text is stored as typed, so "007" keeps its zeros.
  if (a->argc < 2 || !parse_decimal(a->argv[1], &n) || n == 0) return 0;
  ConfigSetParam("NULLPACKET", a->argv[1]);
  ConfigCommit();
  return 0;
}

int uart_Shows(ParArgs* a) {
  // A missing word is passed as an empty string, never as a null pointer.
  if (g_hooks != nullptr) g_hooks->sorn_show_params(a->argc > 1 ? a->argv[1] : "");
  return 0;
}

int uart_Directory(ParArgs* a) {
  if (g_hooks != nullptr && a->argc == 2) g_hooks->sorn_list_dir(a->argv[1]);
  return 0;
}

int uart_CatFile(ParArgs* a) {
  if (g_hooks == nullptr) return 0;
  u32 n = 0;
  // One word is a path; two are a kind and a number. The number is held to 0x7FFFFFFF so that the
  // cast to int cannot change it. Other forms do nothing.
  if (a->argc == 2) g_hooks->sorn_cat_file_path(a->argv[1]);
  else if (a->argc == 3 && parse_decimal(a->argv[2], &n) && n <= 0x7FFFFFFF)
    g_hooks->sorn_cat_file(a->argv[1], static_cast<int>(n));
  return 0;
}

int uart_RmFile(ParArgs* a) {
  if (g_hooks == nullptr) return 0;
  u32 n = 0;
  if (a->argc == 2) {
    if (is(a->argv[1], "sall")) g_hooks->sorn_mon_remove_file("sall", 0);
    else g_hooks->sorn_mon_remove_file_path(a->argv[1]);
  } else if (a->argc == 3) {
    // The number 0 passed here stands for "all", so a typed 0 is refused below: "rm x 0" deletes
    // nothing, while "rm x all" passes 0.
    if (is(a->argv[2], "all")) g_hooks->sorn_mon_remove_file(a->argv[1], 0);
    else if (parse_decimal(a->argv[2], &n) && n != 0 && n <= 0x7FFFFFFF)
      g_hooks->sorn_mon_remove_file(a->argv[1], static_cast<int>(n));
  }
  return 0;
}

int uart_RemoveFile(ParArgs* a) {
  if (g_hooks == nullptr) return 0;
  // Any form other than "remove files <word>" becomes an empty word, which matches none of the
  // names and falls into the refusal before anything is deleted.
  const char* x = a->argc == 3 && is(a->argv[1], "files") ? a->argv[2] : "";
  const bool all = is(x, "all");
  if (!all && !is(x, "ppt") && !is(x, "stg") && !is(x, "msg")) {
    mt_printf("<-- wrong command \r\n");
    return 0;
  }
  if (all || is(x, "ppt")) g_hooks->remove_all_ppt();
  if (all || is(x, "stg")) g_hooks->remove_all_sys();
  if (all || is(x, "msg")) g_hooks->delete_all_usr_msg();
  return 0;
}
