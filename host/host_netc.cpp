// "/dev/devNetc", the relay and crypto driver, as an in-process stand-in (see host_dev.h).
//
// Relays are only recorded: the media they would carry has no DSP to come from here, and
// their addresses (16.0.0.1, the board's LAN address) are not the host's. The cipher is
// real, through libcrypto, because stored message files depend on it: AES in counter mode
// lets a message header have bytes overwritten in plain after enciphering without
// disturbing the bytes around them, and a piece be deciphered alone after a seek.
//
// Any thread; one lock guards the recorded relays and the buffer sizes. The crypt runs
// outside the lock. Limits: 128 registered sockets.
#include "host/host_dev.h"
#include "host/host_internal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <openssl/evp.h>

namespace {

constexpr uint32_t kCryptEncrypt = 17;
constexpr uint32_t kCryptDecrypt = 18;
constexpr uint32_t kCryptMode = 0x00100008;
constexpr uint32_t kCryptBlock = 16;
constexpr uint32_t kDefaultBuffer = 2048;
constexpr uint32_t kDefaultBufferMax = 65536;

std::mutex g_mtxNetc;  // guards everything below
bool g_sizesRead;      // buffer sizes taken from the hardware facts
uint32_t g_bufSize, g_bufMax;
host_netc_relays_t g_relays;

int fail(int e) {
  errno = e;
  return -1;
}

void read_sizes() {
  if (g_sizesRead) return;
  g_sizesRead = true;
  long cur = host_hardware_get("netc_buffer", kDefaultBuffer);
  long max = host_hardware_get("netc_buffer_max", kDefaultBufferMax);
  g_bufMax = max > 0 && max <= 0x7FFFFFFF ? static_cast<uint32_t>(max) : kDefaultBufferMax;
  g_bufSize = cur >= 0 && cur <= static_cast<long>(g_bufMax) ? static_cast<uint32_t>(cur) : g_bufMax;
}

void quad(char* out, size_t size, uint32_t a) {
  snprintf(out, size, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
}

int relay_init(const host_netc_relay_init* r) {
  char a[2][16];
  quad(a[0], sizeof a[0], r->range[0].addr);
  quad(a[1], sizeof a[1], r->range[1].addr);
  {
    std::lock_guard<std::mutex> lock(g_mtxNetc);
    g_relays.init = *r;
  }
  host_commands_log("relay driver: init dsp %s %u-%u, board %s %u-%u", a[0], r->range[0].first,
                    r->range[0].last, a[1], r->range[1].first, r->range[1].last);
  return 0;
}

int relay_sock(const host_netc_relay_sock* r) {
  if (r->fd < 0) return fail(EBADF);
  {
    std::lock_guard<std::mutex> lock(g_mtxNetc);
    if (g_relays.socks >= HOST_NETC_MAX_SOCKS) return fail(ENOSPC);
    g_relays.sock[g_relays.socks++] = *r;
  }
  char a[16];
  quad(a, sizeof a, r->addr);
  host_commands_log("relay driver: socket %d %s %s:%u", r->fd, r->kind == 16 ? "rtcp" : "rtp", a, r->port);
  return 0;
}

// The text of request 17: one line per registered socket, cut to the room given.
int relay_dump(unsigned char* r) {
  uint32_t words[2];
  memcpy(words, r, sizeof words);
  char* text = reinterpret_cast<char*>(r + sizeof words);
  const uint32_t room = words[1];
  uint32_t used = 0;
  std::lock_guard<std::mutex> lock(g_mtxNetc);
  for (int i = 0; i < g_relays.socks && used < room; ++i) {
    const host_netc_relay_sock& s = g_relays.sock[i];
    char a[16], line[80];
    quad(a, sizeof a, s.addr);
    int n = snprintf(line, sizeof line, "[%02d] fd=%d %s %s:%u\r\n", i, s.fd, s.kind == 16 ? "rtcp" : "rtp", a,
                     s.port);
    uint32_t take = static_cast<uint32_t>(n) < room - used ? static_cast<uint32_t>(n) : room - used;
    memcpy(text + used, line, take);
    used += take;
  }
  words[1] = used;
  memcpy(r, words, sizeof words);
  return 0;
}

int bufsize(host_netc_bufsize* r) {
  std::lock_guard<std::mutex> lock(g_mtxNetc);
  read_sizes();
  switch (r->op) {
    case 0:
      r->size = g_bufSize;
      return 0;
    case 2:
      r->size = g_bufMax;
      return 0;
    case 1:
      if (r->size == 0 || r->size > g_bufMax) return fail(EINVAL);
      g_bufSize = r->size;
      return 0;
    default:
      return fail(EINVAL);
  }
}

const EVP_CIPHER* aes_ctr(uint32_t key_len) {
  switch (key_len) {
    case 16: return EVP_aes_128_ctr();
    case 24: return EVP_aes_192_ctr();
    case 32: return EVP_aes_256_ctr();
    default: return nullptr;
  }
}

int netc_crypt(const host_netc_crypt* r) {
  if ((r->op != kCryptEncrypt && r->op != kCryptDecrypt) || r->mode != kCryptMode || r->block != kCryptBlock)
    return fail(EINVAL);
  {
    std::lock_guard<std::mutex> lock(g_mtxNetc);
    read_sizes();
    if (r->length > g_bufSize) return fail(ENETDOWN);
  }
  const EVP_CIPHER* cipher = aes_ctr(r->key_len);
  if (cipher == nullptr) return fail(ENETUNREACH);
  if (r->length % kCryptBlock != 0) return fail(ENETRESET);
  if (r->length == 0) return 0;
  if (r->src == nullptr || r->dst == nullptr) return fail(EFAULT);
  // Counter mode enciphers and deciphers alike; the operation only names the direction.
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int out = 0;
  if (ctx == nullptr || EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, r->key, r->seq) != 1 ||
      EVP_EncryptUpdate(ctx.get(), static_cast<unsigned char*>(r->dst), &out,
                        static_cast<const unsigned char*>(r->src), static_cast<int>(r->length)) != 1 ||
      out != static_cast<int>(r->length))
    return fail(EIO);  // partly overlapping buffers end here too
  return 0;
}

}  // namespace

bool host_netc_present() { return host_hardware_get("netc_absent", 0) == 0; }

int host_netc_ioctl(unsigned long request, void* arg) {
  if (arg == nullptr) return fail(EFAULT);
  switch (request) {
    case HOST_NETC_RELAY_INIT: return relay_init(static_cast<const host_netc_relay_init*>(arg));
    case HOST_NETC_RELAY_SOCK: return relay_sock(static_cast<const host_netc_relay_sock*>(arg));
    case HOST_NETC_RELAY_DUMP: return relay_dump(static_cast<unsigned char*>(arg));
    case HOST_NETC_BUFSIZE: return bufsize(static_cast<host_netc_bufsize*>(arg));
    case HOST_NETC_CRYPT: return netc_crypt(static_cast<const host_netc_crypt*>(arg));
    default: return fail(ENOTTY);
  }
}

host_netc_relays_t host_netc_relays() {
  std::lock_guard<std::mutex> lock(g_mtxNetc);
  return g_relays;
}
