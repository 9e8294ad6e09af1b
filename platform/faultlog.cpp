// The fault log and the symbol map: readers of two text files written outside this
// program (see faultlog.h).
//
// Called by the console task, the web server thread and start-up; no locks, since each
// call reads on its own open file (a delete while another reads leaves that reader with
// its file). Lines of any length are read whole; every copy into a caller's buffer is cut
// to that buffer.
#include "platform/faultlog.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "host/host_sys.h"

namespace {

constexpr const char* kLog = "/fault_log.txt";
constexpr const char* kTrimmed = "/_fault_log.txt";
constexpr const char* kMap = "/etc/_app.map";
constexpr std::string_view kMarker = "=== Fault Time : ";
constexpr std::string_view kPc = "PC is at ";
constexpr std::string_view kDumpStart = "SP-dump Start:";
constexpr std::string_view kDumpEnd = "SP-dump End:";
constexpr size_t kPcLen = 8;
constexpr int kSizeMargin = 80;

// One whole line with its "\n" (the last line may lack it); false at the end of the file.
bool next_line(FILE* f, std::string& line) {
  line.clear();
  char chunk[512];
  while (fgets(chunk, sizeof chunk, f) != nullptr) {
    line.append(chunk);
    if (!line.empty() && line.back() == '\n') break;
  }
  return !line.empty();
}

// A line starts with the text, after one optional "\r".
bool starts(std::string_view line, std::string_view text) {
  if (!line.empty() && line.front() == '\r') line.remove_prefix(1);
  return line.substr(0, text.size()) == text;
}

bool is_marker(std::string_view line) { return starts(line, kMarker); }

// Moves past the lines before record n; true when its marker line is in `line`.
bool seek_record(FILE* f, int n, std::string& line) {
  int seen = -1;
  while (next_line(f, line))
    if (is_marker(line) && ++seen == n) return true;
  return false;
}

int count_records(FILE* f) {
  std::string line;
  int n = 0;
  while (next_line(f, line))
    if (is_marker(line)) ++n;
  return n;
}

// Room for one record: its lines, marker included, plus a margin.
int record_room(FILE* f) {
  std::string line;
  long longest = 0, current = -1;  // -1 before the first record
  while (next_line(f, line)) {
    if (is_marker(line)) {
      if (current > longest) longest = current;
      current = 0;
    }
    if (current >= 0) current += static_cast<long>(line.size());
  }
  if (current > longest) longest = current;
  return longest > 0 ? static_cast<int>(longest + kSizeMargin) : 0;
}

int program_counter(FILE* f, int record, char* buf, size_t size) {
  if (record < 0) return -ENOENT;
  std::string line;
  if (!seek_record(f, record, line)) return -ESRCH;
  std::string pc;
  bool found = false;
  do {
    std::string_view v(line);
    if (!v.empty() && v.front() == '\r') v.remove_prefix(1);
    if (v.substr(0, kPc.size()) == kPc) {
      v.remove_prefix(kPc.size());
      v = v.substr(0, kPcLen);
      v = v.substr(0, v.find_first_of("\r\n"));
      pc.assign(v);
      found = true;
    }
  } while (next_line(f, line) && !is_marker(line));
  if (!found) return -EINTR;
  if (buf == nullptr || size == 0) return -EINTR;
  size_t n = pc.size() < size - 1 ? pc.size() : size - 1;
  memcpy(buf, pc.data(), n);
  buf[n] = '\0';
  return static_cast<int>(n);
}

int copy_records(FILE* f, int first, int count, char* buf, int withdump, size_t size) {
  std::string line;
  if (!seek_record(f, first, line)) return -ESRCH;
  size_t used = 0;
  const size_t room = buf == nullptr || size == 0 ? 0 : size - 1;
  bool in_dump = false, opening = true;
  int left = count;  // below 0: to the end of the log
  do {
    if (is_marker(line) && !opening) {
      in_dump = false;  // a new record ends an unterminated dump
      if (--left == 0) break;
    }
    opening = false;
    if (!withdump) {
      if (!in_dump && starts(line, kDumpStart)) in_dump = true;
      if (in_dump) {
        if (starts(line, kDumpEnd)) in_dump = false;
        continue;
      }
    }
    const size_t n = line.size() < room - used ? line.size() : room - used;
    if (n > 0) memcpy(buf + used, line.data(), n);
    used += n;
  } while (used < room && next_line(f, line));
  if (buf != nullptr && size > 0) buf[used] = '\0';
  return used > 0 ? static_cast<int>(used) : -EINTR;
}

// The address at the start of a text: up to 8 hexadecimal digits, after blanks and an
// optional "0x" (as "%08lx" reads it). false when there is no digit.
bool parse_address(std::string_view t, unsigned long* out) {
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  size_t width = 8;
  if (t.size() >= 3 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X') && isxdigit(static_cast<unsigned char>(t[2]))) {
    t.remove_prefix(2);
    width -= 2;
  }
  unsigned long v = 0;
  size_t i = 0;
  for (; i < width && i < t.size() && isxdigit(static_cast<unsigned char>(t[i])); ++i) {
    const char c = t[i];
    v = v * 16 + static_cast<unsigned long>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  *out = v;
  return i > 0;
}

std::string_view without_eol(std::string_view v) {
  while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.remove_suffix(1);
  return v;
}

}  // namespace

int getfaultlog(int n, int count, char* buf, int withdump, size_t size) {
  FILE* f = host_fopen(kLog, "r");
  if (f == nullptr) return -1;
  int rc;
  if (n == -1) {
    rc = count_records(f);
  } else if (n == -2) {
    rc = record_room(f);
  } else if (n == -3) {
    fclose(f);
    host_unlink(kLog);
    return -1;
  } else if (n == -4) {
    rc = program_counter(f, count, buf, size);
  } else if (n >= 0 && count != 0) {
    rc = copy_records(f, n, count, buf, withdump, size);
  } else {
    rc = -ENOENT;
  }
  fclose(f);
  return rc;
}

int resizefaultlog(int keep) {
  if (keep < 1) return -1;
  FILE* f = host_fopen(kLog, "r");
  if (f == nullptr) return -ENOENT;
  const int count = count_records(f);
  if (count == 0 || count <= keep) {
    fclose(f);
    return count == 0 ? -ENOENT : count;
  }
  // The trim's own way, kept: the kernel writes the log, and a trim that does not last is
  // made again at the next start.
  host_safe_writer safe("the fault log's trim through its own temporary");
  FILE* out = host_fopen(kTrimmed, "w");
  if (out == nullptr) {
    fclose(f);
    return -ESRCH;
  }
  rewind(f);
  std::string line;
  bool ok = seek_record(f, count - keep, line);
  do {
    ok = ok && fwrite(line.data(), 1, line.size(), out) == line.size();
  } while (ok && next_line(f, line));
  fclose(f);
  // The kernel's only record of the faults: the new file is on the disk before it
  // replaces the old one.
  ok = ok && fflush(out) == 0 && host_fsync(fileno(out)) == 0;
  ok = fclose(out) == 0 && ok;
  if (!ok || host_rename(kTrimmed, kLog) != 0) {
    host_unlink(kTrimmed);
    return -ESRCH;
  }
  return 0;
}

int getsymbol(const char* addrtext, char* out, size_t size) {
  FILE* f = host_fopen(kMap, "r");
  if (f == nullptr) return -1;
  // The map's last line longer than 2 characters must be the "A" symbol "_end".
  std::string line, last;
  while (next_line(f, line))
    if (without_eol(line).size() > 2) last = line;
  std::string_view end_line = without_eol(last);
  unsigned long end = 0, want = 0;
  if (end_line.size() <= 14 || end_line[9] != 'A' || end_line.substr(11, 4) != "_end" ||
      !parse_address(end_line, &end)) {
    fclose(f);
    return -ENOENT;
  }
  if (addrtext == nullptr || !parse_address(addrtext, &want)) {
    fclose(f);
    return -EINTR;
  }
  if (want > end) {
    fclose(f);
    return -ESRCH;
  }
  rewind(f);
  std::string prev, answer;
  bool found = false;
  while (!found && next_line(f, line)) {
    unsigned long a = 0;
    if (!parse_address(line, &a)) continue;
    if (a == want) {
      answer = line;
      found = true;
    } else if (a > want) {
      // The symbol before holds the address; the first line answers only an exact match.
      answer = prev;
      found = !prev.empty();
      break;
    }
    prev = line;
  }
  fclose(f);
  if (!found || out == nullptr || size == 0) return -EINTR;
  std::string_view v = without_eol(answer);
  size_t n = v.size() < size - 1 ? v.size() : size - 1;
  memcpy(out, v.data(), n);
  out[n] = '\0';
  return static_cast<int>(n);
}
