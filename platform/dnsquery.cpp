// The stub resolver: query, answer decoder and the cache by time to live.
//
// Answers are untrusted datagrams: every read is checked against the bytes received, a
// name is at most 255 characters and follows at most 128 compression pointers, and a
// record cut short ends the reading. Only a datagram from the server's address and port
// with the query's id counts; anything else is ignored and the wait goes on. Transaction
// ids are random, so an answer cannot be forged by guessing the next one.
//
// The cache is a circular list with a head node, newest first; entries live until the
// last of their addresses expires, and every read and write sweeps expired entries first.
// Times are the board's clock (host_gettimeofday), so tests move it to expire entries.
#include "platform/dnsquery.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <strings.h>
#include <unistd.h>

#include "host/host_net.h"
#include "host/host_sys.h"
#include "platform/netutil.h"
#include "platform/timebase.h"

namespace {

constexpr size_t kHeader = 12;
constexpr size_t kMaxLabel = 63;
constexpr int kMaxPointers = 128;
constexpr u16 kTypeA = 1;
constexpr u16 kTypeCname = 5;
constexpr u16 kClassIn = 1;
constexpr u16 kFlagsQuery = 0x0100;  // recursion desired

u16 get16(std::span<const u8> m, size_t p) { return static_cast<u16>(m[p] << 8 | m[p + 1]); }
u32 get32(std::span<const u8> m, size_t p) {
  return static_cast<u32>(m[p]) << 24 | static_cast<u32>(m[p + 1]) << 16 |
         static_cast<u32>(m[p + 2]) << 8 | m[p + 3];
}
void put16(u8* p, u16 v) {
  p[0] = static_cast<u8>(v >> 8);
  p[1] = static_cast<u8>(v);
}

// Names on the wire compare without regard to case.
bool same_name(const char* a, const char* b) { return strncasecmp(a, b, DNS_NAME_MAX) == 0; }

// ---- cache -------------------------------------------------------------------------------

struct DnsCacheAddr {
  u32 use;       // times handed out
  u32 addr;      // network order
  u32 exp_sec;   // expiry, board time
  u32 exp_usec;
};

struct DnsCacheEntry {
  DnsCacheEntry* next;
  DnsCacheEntry* prev;
  char name[DNS_NAME_MAX];  // as asked
  i32 count;                // addresses, 1-4
  DnsCacheAddr address[DNS_MAX_ADDR];
};

std::recursive_mutex g_mtxDnsCache;  // the list and every entry
DnsCacheEntry g_dnsHead;             // list head; empty when it points at itself
bool g_dnsReady;

void dns_cache_init() {
  if (g_dnsReady) return;
  g_dnsHead.next = g_dnsHead.prev = &g_dnsHead;
  g_dnsReady = true;
}

timeval expiry_of(const DnsCacheAddr& a) {
  timeval t{};
  t.tv_sec = static_cast<time_t>(a.exp_sec);
  t.tv_usec = static_cast<suseconds_t>(a.exp_usec);
  return t;
}

bool addr_live(const DnsCacheAddr& a, const timeval& now) {
  timeval e = expiry_of(a);
  return timeval_compare(&e, &now) > 0;
}

bool dns_cache_expired(const DnsCacheEntry* e, const timeval& now) {
  for (int i = 0; i < e->count; ++i)
    if (addr_live(e->address[i], now)) return false;
  return true;
}

void unlink_entry(DnsCacheEntry* e) {
  e->prev->next = e->next;
  e->next->prev = e->prev;
}

// Sets the list up on first use, then drops what has expired.
void dns_free_expired(const timeval& now) {
  dns_cache_init();
  for (DnsCacheEntry* e = g_dnsHead.next; e != &g_dnsHead;) {
    DnsCacheEntry* next = e->next;
    if (dns_cache_expired(e, now)) {
      unlink_entry(e);
      delete e;
    }
    e = next;
  }
}

DnsCacheEntry* dns_cache_search(const char* name) {
  for (DnsCacheEntry* e = g_dnsHead.next; e != &g_dnsHead; e = e->next)
    if (strncmp(e->name, name, DNS_NAME_MAX) == 0) return e;
  return nullptr;
}

// The live address used least (the first of equals), or -1.
int dns_cache_sequence(const DnsCacheEntry* e, const timeval& now) {
  int best = -1;
  for (int i = 0; i < e->count; ++i)
    if (addr_live(e->address[i], now) && (best < 0 || e->address[i].use < e->address[best].use))
      best = i;
  return best;
}

void dns_cache_add(DnsCacheEntry* e) {
  e->next = g_dnsHead.next;
  e->prev = &g_dnsHead;
  g_dnsHead.next->prev = e;
  g_dnsHead.next = e;
}

// ---- transaction ids ---------------------------------------------------------------------

std::recursive_mutex g_mtxDnsId;  // the generator

// Closes the resolver's socket on every path.
struct SocketGuard {
  int fd;
  ~SocketGuard() {
    if (fd >= 0) host_close(fd);
  }
};

}  // namespace

// ---- query and decoder -------------------------------------------------------------------

int dns_makequery(u16 id, u8* buf, size_t size, const char* name) {
  if (buf == nullptr || name == nullptr || name[0] == '\0') return 0;
  u8 qname[DNS_NAME_MAX];
  size_t q = 0;
  const char* p = name;
  while (*p != '\0') {
    const char* dot = strchr(p, '.');
    size_t len = dot ? static_cast<size_t>(dot - p) : strlen(p);
    if (len == 0 || len > kMaxLabel || q + 1 + len + 1 > DNS_NAME_MAX - 1) return 0;
    qname[q++] = static_cast<u8>(len);
    memcpy(qname + q, p, len);
    q += len;
    if (!dot) break;
    p = dot + 1;  // a single trailing dot names the root, which ends every name anyway
  }
  qname[q++] = 0;
  const size_t total = kHeader + q + 4;
  if (total > size) return 0;
  memset(buf, 0, kHeader);
  put16(buf, id);
  put16(buf + 2, kFlagsQuery);
  put16(buf + 4, 1);
  memcpy(buf + kHeader, qname, q);
  put16(buf + kHeader + q, kTypeA);
  put16(buf + kHeader + q + 2, kClassIn);
  return static_cast<int>(total);
}

int dns_copy_name(std::span<const u8> msg, size_t p, char* out, size_t* outlen) {
  if (out == nullptr || outlen == nullptr || *outlen == 0) return -1;
  const size_t cap = *outlen;
  size_t o = 0;
  int consumed = 0;
  int pointers = 0;
  bool jumped = false;
  for (;;) {
    if (p >= msg.size()) return -1;
    const u8 b = msg[p];
    if ((b & 0xC0) == 0xC0) {
      if (p + 1 >= msg.size() || ++pointers > kMaxPointers) return -1;
      if (!jumped) consumed += 2;
      jumped = true;
      p = static_cast<size_t>(b & 0x3F) << 8 | msg[p + 1];
      continue;
    }
    if (b > kMaxLabel) return -1;
    if (b == 0) {
      if (!jumped) consumed += 1;
      break;
    }
    if (p + 1 + b > msg.size()) return -1;
    // A NUL inside a label would cut the name short where it is compared.
    if (memchr(msg.data() + p + 1, 0, b) != nullptr) return -1;
    const size_t need = (o ? 1 : 0) + b;
    if (o + need + 1 > cap) return -1;  // the NUL must fit too
    if (o) out[o++] = '.';
    memcpy(out + o, msg.data() + p + 1, b);
    o += b;
    if (!jumped) consumed += 1 + b;
    p += 1 + static_cast<size_t>(b);
  }
  out[o] = '\0';
  *outlen = o;
  return consumed;
}

int dns_parse_answer(std::span<const u8> msg, u16 id, const char* name, dns_answer found[DNS_MAX_ADDR]) {
  if (msg.size() < kHeader || get16(msg, 0) != id || !(msg[2] & 0x80)) return -1;
  const unsigned rcode = msg[3] & 0x0F;
  const unsigned questions = get16(msg, 4), answers = get16(msg, 6);
  size_t p = kHeader;
  char buf[DNS_NAME_MAX];
  for (unsigned i = 0; i < questions; ++i) {
    size_t len = sizeof buf;
    int c = dns_copy_name(msg, p, buf, &len);
    if (c < 0) return DNS_ERR_QUESTION;
    p += static_cast<size_t>(c);
    if (p + 4 > msg.size()) return -1;
    p += 4;
    if (rcode != 0 && same_name(buf, name)) return DNS_ERR_RCODE;
  }
  char current[DNS_NAME_MAX];
  size_t clen = strnlen(name, DNS_NAME_MAX - 1);
  memcpy(current, name, clen);
  current[clen] = '\0';
  int n = 0;
  for (unsigned i = 0; i < answers && n < DNS_MAX_ADDR; ++i) {
    size_t len = sizeof buf;
    int c = dns_copy_name(msg, p, buf, &len);
    if (c < 0) return DNS_ERR_RECORD;
    p += static_cast<size_t>(c);
    if (p + 10 > msg.size()) break;
    const u16 type = get16(msg, p), cls = get16(msg, p + 2);
    u32 ttl = get32(msg, p + 4);
    const size_t rdlen = get16(msg, p + 8);
    p += 10;
    if (p + rdlen > msg.size()) break;
    if (ttl & 0x80000000u) ttl = 0;  // a TTL with the top bit set counts as 0
    if (type == kTypeA && rdlen == 4 && same_name(buf, current)) {
      found[n].ttl = ttl;
      memcpy(&found[n].addr, msg.data() + p, 4);
      ++n;
    } else if (type == kTypeCname && cls == kClassIn && same_name(buf, current)) {
      size_t tlen = sizeof current;
      if (dns_copy_name(msg, p, current, &tlen) < 0) return DNS_ERR_RECORD;
    }
    p += rdlen;
  }
  return n;
}

u16 dns_gettid(void) {
  static std::random_device rd;
  std::lock_guard<std::recursive_mutex> lock(g_mtxDnsId);
  u16 id;
  do id = static_cast<u16>(rd());
  while (id == 0);
  return id;
}

// ---- cache -------------------------------------------------------------------------------

int dns_cache_read(const char* name, dns_answer* out, int want) {
  if (name == nullptr) return 0;
  timeval now;
  host_gettimeofday(&now);
  std::lock_guard<std::recursive_mutex> lock(g_mtxDnsCache);
  dns_free_expired(now);
  DnsCacheEntry* e = dns_cache_search(name);
  if (e == nullptr) return 0;
  if (want >= 1 && out != nullptr) {
    const int i = dns_cache_sequence(e, now);
    if (i < 0) return 0;  // cannot happen: an entry that survived the sweep has a live one
    DnsCacheAddr& a = e->address[i];
    a.use += 1;
    timeval expiry = expiry_of(a);
    out->ttl = static_cast<u32>(timeval_elapsed_ms(&now, &expiry) / 1000);
    out->addr = a.addr;
  }
  return 1;
}

void dns_cache_write(const char* name, const dns_answer* answers, int n) {
  if (name == nullptr || answers == nullptr || n <= 0) return;
  if (n > DNS_MAX_ADDR) n = DNS_MAX_ADDR;
  timeval now;
  host_gettimeofday(&now);
  std::lock_guard<std::recursive_mutex> lock(g_mtxDnsCache);
  dns_free_expired(now);
  DnsCacheEntry* e = dns_cache_search(name);
  if (e != nullptr) unlink_entry(e);
  else e = new DnsCacheEntry{};
  const size_t len = strnlen(name, DNS_NAME_MAX - 1);
  memcpy(e->name, name, len);
  e->name[len] = '\0';
  e->count = n;
  for (int i = 0; i < n; ++i) {
    const u64 sec = static_cast<u64>(now.tv_sec) + answers[i].ttl;
    e->address[i] = {0, answers[i].addr, sec > UINT32_MAX ? UINT32_MAX : static_cast<u32>(sec),
                     static_cast<u32>(now.tv_usec)};
  }
  dns_cache_add(e);
}

// ---- dnsquery ----------------------------------------------------------------------------

int dnsquery(u32 server, const char* name, int send_only, unsigned timeout_ms, dns_answer* out,
             int want) {
  if (name == nullptr) return DNS_ERR_QUERY;
  if (!send_only && dns_cache_read(name, out, want)) return 1;

  SocketGuard s{host_socket(AF_INET, SOCK_DGRAM, 0)};
  if (s.fd < 0) return DNS_ERR_SOCKET;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  if (host_bind(s.fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) return DNS_ERR_BIND;
  host_fcntl(s.fd, F_SETFL, host_fcntl(s.fd, F_GETFL) | O_NONBLOCK);

  const u16 id = dns_gettid();
  u8 msg[DNS_MSG_MAX];
  const int qlen = dns_makequery(id, msg, sizeof msg, name);
  if (qlen <= 0) return DNS_ERR_QUERY;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(DNS_PORT);
  to.sin_addr.s_addr = htonl(server);
  const ssize_t sent =
      host_sendto(s.fd, msg, static_cast<size_t>(qlen), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  if (sent != qlen) return DNS_ERR_SEND;
  if (send_only) {
    host_sleep_usec(1000000);
    return 0;
  }

  timeval start;
  host_gettimeofday(&start);
  for (;;) {
    sockaddr_in from{};
    socklen_t fl = sizeof from;
    ssize_t n = host_recvfrom(s.fd, msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&from), &fl);
    if (n > 0) {
      if (from.sin_addr.s_addr != to.sin_addr.s_addr || from.sin_port != to.sin_port) continue;
      dns_answer found[DNS_MAX_ADDR];
      const int rc = dns_parse_answer(std::span<const u8>(msg, static_cast<size_t>(n)), id, name, found);
      if (rc == -1 || rc == 0) continue;  // not ours, or nothing usable yet
      if (rc < 0) return rc;
      dns_cache_write(name, found, rc);
      // A TTL of 0 expires before it can be read back: the caller still gets the address.
      if (want >= 1 && out != nullptr && !dns_cache_read(name, out, want)) *out = found[0];
      return rc;
    }
    timeval now;
    host_gettimeofday(&now);
    const long left = static_cast<long>(timeout_ms) - timeval_elapsed_ms(&start, &now);
    if (left <= 0) return DNS_ERR_TIMEOUT;
    pollfd p{s.fd, POLLIN, 0};
    host_poll(&p, 1, static_cast<int>(left < 1000 ? left : 1000));  // the clock decides, not poll
  }
}
