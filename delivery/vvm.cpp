// Visual-voice-mail download server (see vvm.h).
//
// Each fetch gets a number when command 0x59 prepares it. The listener and the connection
// thread act for that number only, so a fetch ended (by command 0x5B or a time-out) while
// its threads are still on their way out can never end, close or report the next one on
// the same channel. The listener waits on a duplicate of the listening socket, so that the
// main thread may close the listener at any time without a wait on a lock; a listener is
// shut down before it is closed, so the duplicate never keeps the port from the next fetch.
#include "delivery/vvm.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <poll.h>
#include <string_view>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include "console/mtprint.h"
#include "delivery/delivery.h"
#include "delivery/email.h"
#include "delivery/wavhdr.h"
#include "host/host_net.h"
#include "host/host_sys.h"
#include "link/linkapp.h"
#include "platform/threadname.h"
#include "platform/timebase.h"
#include "platform/vmfile.h"
#include "voicemail/vsf.h"

pthread_t p_vvm_download_thread;
pthread_t vvm_channel_t[VVM_CHANNELS];

namespace {

constexpr size_t kListenerStack = 32 * 1024;
constexpr size_t kSessionStack = 0x30000;
constexpr int kSessionSched = 6;
constexpr u32 kCryptPiece = 1600;
constexpr size_t kTypeMax = 512;  // the content-type text
constexpr size_t kNameMax = 256;  // the echoed name within it
constexpr u64 kListenerPauseUs = 1000;
// A pass that found no listening socket: a waiting client stays in the backlog meanwhile,
// and 1 ms per idle channel woke the thread a thousand times a second for nothing.
constexpr u64 kIdlePassUs = 10000;
constexpr u64 kSessionPauseUs = 100;

// A channel's fetch. The mutex guards the channel record's socket fields, its fetch state
// (state 3, mtype, num, fname) and `fetch`.
struct VvmChan {
  std::mutex mtx;
  u32 fetch = 0;  // number of the fetch prepared last; 0 before the first
};
VvmChan g_vvm[VVM_CHANNELS];

bool g_listenerStarted = false;       // main thread only
std::atomic<u8> g_listenerStop{0};    // tests: the listener ends
std::atomic<int> g_sessions{0};       // connection threads alive

// What the listener hands to a connection thread.
struct Session {
  int ch;
  u32 fetch;
  int sock;
  u16 num;
};

u16 be16(const u8* p) { return static_cast<u16>(p[0] << 8 | p[1]); }


// The message file of a number: 21, else 22 when present, else 31 and 32 when they and
// 22 are present; the last name tried when none exists.
void message_path(u16 num, char* path, size_t size) { vsf_find(VSF_SCAN_WEB, VSF_USR, num, 0, path, size); }

void sys_error(const char* call) { mt_printf("%s: %s\n", call, strerror(errno)); }

// The listener thread may still hold a duplicate of a listening socket: shut down, it stops
// listening at once, so that the port is free for the channel's next fetch.
void close_listener(int s) {
  host_shutdown(s, SHUT_RDWR);
  host_close(s);
}

// Ends fetch `fetch` of the channel (0: whichever is prepared). `own` is the accepted
// socket when its connection thread calls: it is closed here, whatever became of the
// fetch.
void vvm_end(int ch, u32 fetch, int own, const void* caller) {
  if (!check_valid_nolb_ch(ch)) {
    mt_printf("[%s] ch[%d] from %p\n", "vvm_sock_close", ch, caller);
    return;
  }
  vsf_chan_info& c = vsf_chan[ch];
  {
    std::lock_guard<std::mutex> lock(g_vvm[ch].mtx);
    if (own >= 0) {
      if (c.vvm_sock == own) c.vvm_sock = -1;
      host_close(own);
    }
    if (fetch == 0 || fetch == g_vvm[ch].fetch) {
      if (c.vvm_listen_sock >= 0) {
        close_listener(c.vvm_listen_sock);
        c.vvm_listen_sock = -1;
      }
      // The connection thread closes its socket itself; this makes it notice at once.
      if (c.vvm_sock >= 0) host_shutdown(c.vvm_sock, SHUT_RDWR);
      if (c.state == VSF_CH_DATA) {
        const u8 body[3] = {c.mtype, static_cast<u8>(c.num >> 8), static_cast<u8>(c.num)};
        send_event_to_kebo(ch, VVM_EVENT_END, sizeof body, body);
        c.mtype = 0;
        c.num = 0;
        memset(c.fname, 0, sizeof c.fname);
        c.state = VSF_CH_IDLE;
      }
    }
  }
  mt_printf("[%s] ch[%d] from %p\n", "vvm_sock_close", ch, caller);
}

// Opens the listening socket of the channel; -1 after the failing step's lines.
int open_listener(int ch) {
  const int s = host_socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) {
    mt_printf("[VSF] Data Socket Open fail!!! %d\n", s);
    sys_error("socket");
    return -1;
  }
  // Each failing step: its line, the system's error of the call, and no listener.
  const auto fail = [s](const char* step, const char* call, int r) {
    mt_printf("[VSF] Data Socket %s fail!!! %d\n", step, r);
    sys_error(call);
    host_close(s);
    return -1;
  };
  const int one = 1;
  if (int r = host_setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one); r < 0)
    return fail("setsockopt", "setsockopt", r);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(static_cast<u16>(VVM_PORT_BASE + 4 * ch));
  if (int r = host_bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a); r < 0) return fail("bind", "bind", r);
  if (int r = host_listen(s, 1); r < 0) return fail("listen", "listen", r);
  const int fl = host_fcntl(s, F_GETFL);
  if (fl < 0) return fail("fcntl GET", "fcntl", fl);
  if (int r = host_fcntl(s, F_SETFL, fl | O_NONBLOCK); r < 0) return fail("fcntl SET", "fcntl", r);
  return s;
}

// Starts the connection thread for an accepted socket (under the channel's mutex, the
// socket already in vvm_sock). 0, or -1 when no thread could be made.
int create_vvm_channel_thread(int ch, u32 fetch, int sock) {
  if (!check_valid_nolb_ch(ch)) return -1;
  Session* s = new (std::nothrow) Session{ch, fetch, sock, vsf_chan[ch].num};
  if (s == nullptr) return -1;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kSessionStack);
  sched_param sp{};
  sp.sched_priority = kSessionSched;
  pthread_attr_setschedparam(&attr, &sp);  // no policy: the default one decides
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  ++g_sessions;
  const int rc = host_thread_create(&vvm_channel_t[ch], &attr, vvm_session_thread, s);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    --g_sessions;
    delete s;
    mt_printf("[%s] create fail\n", "create_vvm_channel_thread");
    mt_printf("%s: %s\n", "pthread_create", strerror(rc));
    return -1;
  }
  return 0;
}

// The listener's accept for the channel: when the fetch is still the one the listener
// waited for, the connection becomes the channel's and its thread starts; otherwise (ended
// meanwhile) it is closed again.
void adopt(int ch, u32 fetch, int listen_sock, int conn) {
  vsf_chan_info& c = vsf_chan[ch];
  bool failed = false;
  {
    std::lock_guard<std::mutex> lock(g_vvm[ch].mtx);
    if (g_vvm[ch].fetch != fetch || c.vvm_listen_sock != listen_sock) {
      host_close(conn);
      return;
    }
    c.vvm_sock = conn;
    close_listener(c.vvm_listen_sock);
    c.vvm_listen_sock = -1;
    failed = create_vvm_channel_thread(ch, fetch, conn) != 0;
  }
  if (failed) vvm_end(ch, fetch, conn, __builtin_return_address(0));
}

// The request text on the console, as received (a NUL would end a format's text early).
void print_request(const char* buf, int len) {
  mt_printf("%s():%d FullMessage >====================\n\r", "vvm_request_parsing", __LINE__);
  mt_putstring(buf, len);
  mt_printf("\n\r====================>%s():%d FullMessage\n\r", "vvm_request_parsing", __LINE__);
}

bool is_any(char c, std::string_view set) { return set.find(c) != std::string_view::npos; }

}  // namespace

// ---- helpers -------------------------------------------------------------------------------

int check_valid_nolb_ch(int ch) { return ch >= 0 && ch < VVM_CHANNELS ? 1 : 0; }

void send_invalid_vvm_event_to_tovi(int ch, u8 type, u16 number) {
  const u8 body[3] = {type, static_cast<u8>(number >> 8), static_cast<u8>(number)};
  send_event_to_kebo(ch, VVM_EVENT_INVALID, sizeof body, body);
}

int vvm_select(int fd, bool write, int t) {
  pollfd p{fd, static_cast<short>(write ? POLLOUT : POLLIN), 0};
  const int r = host_poll(&p, 1, t * 10);
  return r > 0 ? r : -1;
}

int vvm_request_parsing(char* buf, int len, char** url) {
  *url = nullptr;
  if (buf == nullptr || len <= 0) return 0;
  print_request(buf, len);
  const std::string_view all(buf, static_cast<size_t>(len));
  const size_t end = all.find("\r\n\r\n");
  if (end == std::string_view::npos) return 0;
  buf[end + 3] = '\0';
  // The words end at the first NUL, as the text does.
  const std::string_view text(buf, strnlen(buf, end + 3));
  size_t at = 0;
  while (at < text.size() && is_any(text[at], " \t")) ++at;
  size_t stop = at;
  while (stop < text.size() && !is_any(text[stop], " \t")) ++stop;
  if (stop == at) return -1;
  const std::string_view method = text.substr(at, stop - at);
  mt_printf("HTTP pcParam=%.*s \n", static_cast<int>(method.size()), method.data());
  if (method != "GET") return -EIO;
  at = stop;
  while (at < text.size() && is_any(text[at], " \t\n")) ++at;
  stop = at;
  while (stop < text.size() && !is_any(text[stop], " \t\n")) ++stop;
  if (stop == at) return -ESRCH;
  buf[stop] = '\0';  // within the header: stop is at most the NUL written above
  *url = buf + at;
  return 1;
}

int vvm_url_is_wav(const char* url) {
  const char* dot = url != nullptr ? strrchr(url, '.') : nullptr;
  return dot != nullptr && strncasecmp(dot + 1, "wav", 3) == 0 ? 1 : 0;
}

void vvm_safe_name(const char* url, char* out, size_t size) {
  if (size == 0) return;
  size_t n = 0;
  for (const char* p = url; p != nullptr && *p != '\0' && n + 1 < size; ++p) {
    const char c = *p;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-')
      out[n++] = c;
  }
  out[n] = '\0';
}

int vvm_http_header(char* out, size_t size, const char* url, u32 total) {
  char name[kNameMax];
  vvm_safe_name(url, name, sizeof name);
  char type[kTypeMax];
  snprintf(type, sizeof type, "application/x-nolb\r\nContent-Disposition: attachment; filename=\"%s\"", name);
  const int n = snprintf(out, size,
                         "HTTP/1.1 200 OK\r\nCache-control: no-cache\r\nContent-Length: %ld\r\nContent-Type: "
                         "%s\r\nConnection: Keep-Alive\r\nKeep-Alive: timeout=5, max=100\r\n\r\n",
                         static_cast<long>(total) + WAV_HEADER_SIZE, type);
  return n < 0 ? 0 : n < static_cast<int>(size) ? n : static_cast<int>(size) - 1;
}

int VVM_HTTP_Send(int sock, const void* buf, int len, int flags) {
  const ssize_t n = host_send(sock, buf, static_cast<size_t>(len), flags);
  if (n >= 0) return static_cast<int>(n);
  if (errno == EAGAIN || errno == EWOULDBLOCK) return VVM_SEND_WOULDBLOCK;
  if (errno == ENOBUFS) return VVM_SEND_NOBUFS;
  return -1;
}

int VVM_Session_SendDataGuarantee(int sock, const void* buf, int len, int t) {
  if (buf == nullptr || len <= 0) return -1;
  const auto* p = static_cast<const u8*>(buf);
  i32 start;
  set_current_time(&start);
  for (int done = 0; done < len;) {
    const int r = VVM_HTTP_Send(sock, p + done, len - done, 0);
    if (r > 0) {
      done += r;
      continue;
    }
    if (r != VVM_SEND_WOULDBLOCK && r != VVM_SEND_NOBUFS) return r < 0 ? r : -1;
    if (check_timeout(start, t)) return r;
    vvm_select(sock, true, 1);  // room in the socket, or the next slice
  }
  return len;
}

int VVM_Read_N_Send(int sock, int fd, u8* buf, u32 total, u32* sent, int slot, u32 seed) {
  if (*sent >= total) return 0;
  const u32 piece = slot >= 0 ? kCryptPiece : VVM_PIECE;
  const u32 want = total - *sent < piece ? total - *sent : piece;
  const int n = slot >= 0 ? decrypt_vm_data(slot, fd, seed, static_cast<int>(want), buf) : VmFileRead(fd, want, buf);
  if (n != static_cast<int>(want)) return -1;
  if (VVM_Session_SendDataGuarantee(sock, buf, n, VVM_SEND_10MS) != n) return -1;
  *sent += want;
  return 0;
}

int VVM_Is_Connected(int sock) {
  int err = 0;
  socklen_t len = sizeof err;
  if (host_getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return 0;
  char c;
  const ssize_t n = host_recv(sock, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n == 0) return 0;  // the peer has closed
  if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return 0;
  return 1;
}

// ---- commands ------------------------------------------------------------------------------

int vsf_connect_data(int ch, const u8* cmd, u16 len) {
  if (!check_valid_nolb_ch(ch) || cmd == nullptr) return -1;
  if (len <= 2) {
    mt_printf("[VSF:%d] cmdlen[%d] Too Short!!!\r\n", ch, len);
    send_invalid_vvm_event_to_tovi(ch, 0, 0xFFFF);
    return -1;
  }
  // Type and number (bytes 3-5): a body of three bytes holds them.
  const u8 type = cmd[3];
  const u16 num = be16(cmd + 4);
  vsf_chan_info& c = vsf_chan[ch];
  if (const u8 state = c.state; state != VSF_CH_IDLE) {
    mt_printf("[VSF:%d] Busy[%d] !!! (connect data cmd rxed, ignore cmd)\r\n", ch, state);
    send_invalid_vvm_event_to_tovi(ch, type, num);
    return -1;
  }
  char path[40];
  message_path(num, path, sizeof path);
  int ret = VmFileOpen(path, O_RDONLY);
  if (ret >= 0) {
    VmFileClose(ret);
    ret = 0;
  }
  if (ret < 0 || type != MSG_TYPE_USER) {
    mt_printf("[VSF:%d] type[%d] MSG[%d] ret[%d] fname[%s] Invalid!!!\r\n", ch, type, num, ret, path);
    send_invalid_vvm_event_to_tovi(ch, type, num);
    return -1;
  }
  vvm_sock_close(ch);
  const int s = open_listener(ch);
  if (s < 0) return -1;
  {
    std::lock_guard<std::mutex> lock(g_vvm[ch].mtx);
    if (++g_vvm[ch].fetch == 0) g_vvm[ch].fetch = 1;  // 0 names no fetch
    c.vvm_listen_sock = s;
    c.mtype = type;
    c.num = num;
    snprintf(c.fname, sizeof c.fname, "%s", path);
    c.state = VSF_CH_DATA;
  }
  mt_printf("[VSF] ch[%d] port[%d] data_sock[%d] MSG[%d] success\n", ch, VVM_PORT_BASE + 4 * ch, s, num);
  return 0;
}

int vsf_disconnect_data(int ch, const u8*, u16) {
  vvm_end(ch, 0, -1, __builtin_return_address(0));
  return 0;
}

void vvm_sock_close(int ch) { vvm_end(ch, 0, -1, __builtin_return_address(0)); }

// ---- threads -------------------------------------------------------------------------------

void* vvm_download_thread(void*) {
  setthreadname("vvm_download_thread");
  struct Wait {
    u32 fetch = 0;  // the fetch whose client is awaited; 0 none
    i32 start = 0;  // since when (10 ms units)
  } wait[VVM_CHANNELS];
  while (!g_listenerStop) {
    bool listening = false;
    for (int ch = 0; ch < VVM_CHANNELS && !g_listenerStop; ++ch) {
      int ls, dup_ls = -1;
      u32 fetch;
      {
        std::lock_guard<std::mutex> lock(g_vvm[ch].mtx);
        ls = vsf_chan[ch].vvm_listen_sock;
        fetch = g_vvm[ch].fetch;
        if (ls >= 0) dup_ls = host_fcntl(ls, F_DUPFD_CLOEXEC, 0);
      }
      if (ls < 0 || dup_ls < 0) {
        wait[ch].fetch = 0;
        continue;
      }
      listening = true;
      if (wait[ch].fetch != fetch) {
        wait[ch].fetch = fetch;
        set_current_time(&wait[ch].start);
      }
      const int ready = vvm_select(dup_ls, false, 1);
      host_sleep_usec(kListenerPauseUs);
      if (ready > 0) {
        mt_printf("[%s] recv request for ch[%d] sock[%d]\n", "vvm_download_thread", ch, ls);
        sockaddr_in peer{};
        socklen_t plen = sizeof peer;
        const int conn = host_accept(dup_ls, reinterpret_cast<sockaddr*>(&peer), &plen);
        if (conn >= 0) {
          char addr[INET_ADDRSTRLEN] = "?";
          inet_ntop(AF_INET, &peer.sin_addr, addr, sizeof addr);
          mt_printf("[%s] accept sock[%d] from %s:%d\n", "vvm_download_thread", conn, addr, ntohs(peer.sin_port));
          adopt(ch, fetch, ls, conn);
          wait[ch].fetch = 0;
        }
      } else if (check_timeout(wait[ch].start, VVM_WAIT_10MS)) {
        vvm_end(ch, fetch, -1, __builtin_return_address(0));
        wait[ch].fetch = 0;
      }
      host_close(dup_ls);
      host_sleep_usec(kListenerPauseUs);
    }
    if (!listening && !g_listenerStop) host_sleep_usec(kIdlePassUs);
  }
  delthreadname(0);
  return nullptr;
}

void* vvm_session_thread(void* arg) {
  const Session s = *static_cast<Session*>(arg);
  delete static_cast<Session*>(arg);
  const int ch = s.ch, sock = s.sock;
  int fd = -1, vfd = -1;  // the message file; the descriptor the voice is read from
  const int fl = host_fcntl(sock, F_GETFL);
  bool go = true;
  if (fl < 0) {
    mt_printf("[VSF] Data Rcv Socket fcntl GET fail!!! %d\n", fl);
    sys_error("fcntl");
    go = false;
  } else if (int r = host_fcntl(sock, F_SETFL, fl | O_NONBLOCK); r < 0) {
    mt_printf("[VSF] Data Rcv Socket fcntl SET fail!!! %d\n", r);
    sys_error("fcntl");
    go = false;
  }
  if (go) setthreadname("vvm_session_thread");
  i32 noted;
  set_current_time(&noted);
  char req[VVM_REQ_MAX + 1];
  int have = 0;
  bool requested = false, first = false;
  u32 total = 0, sent = 0, seed = 0;
  int slot = -1;
  u8 piece[VVM_PIECE];
  while (go && VVM_Is_Connected(sock)) {
    const int ready = vvm_select(sock, requested, 1);
    host_sleep_usec(kSessionPauseUs);
    if (!requested) {
      ssize_t n = -1;
      if (ready > 0) n = host_recv(sock, req + have, static_cast<size_t>(VVM_REQ_MAX - have), 0);
      if (n == 0) break;
      if (n < 0) {
        if (ready > 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) break;
        if (check_timeout(noted, VVM_WAIT_10MS)) break;
        continue;
      }
      have += static_cast<int>(n);
      char* url = nullptr;
      const int r = vvm_request_parsing(req, have, &url);
      if (r == 0) {
        // The header goes on in the next read, within the room and the time left.
        if (have >= VVM_REQ_MAX || check_timeout(noted, VVM_WAIT_10MS)) break;
        continue;
      }
      if (r != 1 || url == nullptr || *url == '\0') break;
      if (*url == '/') ++url;
      mt_printf("GET url=[%s]\n", url);
      if (!vvm_url_is_wav(url)) break;

      char path[40];
      message_path(s.num, path, sizeof path);
      fd = VmFileOpen(path, O_RDONLY);
      if (fd < 0) break;
      const off_t size = VmFileSeek(fd, 0, SEEK_END);
      if (size < static_cast<off_t>(VM_HEADER_SIZE)) break;
      VmFileSeek(fd, VM_HEADER_SIZE, SEEK_SET);
      total = static_cast<u32>(size) - VM_HEADER_SIZE;

      char head[VVM_HEADER_MAX];
      const int hl = vvm_http_header(head, sizeof head, url, total);
      if (VVM_Session_SendDataGuarantee(sock, head, hl, VVM_SEND_10MS) != hl) break;
      u8 wav[WAV_HEADER_SIZE];
      sorn_web_make_wav_header(wav, total);
      if (VVM_Session_SendDataGuarantee(sock, wav, WAV_HEADER_SIZE, VVM_SEND_10MS) != WAV_HEADER_SIZE) break;

      vm_message_header hdr{};
      const int v = decrypt_vm2file(3, fd, static_cast<int>(total), 0, reinterpret_cast<u8*>(&hdr), ch);
      if (v >= 0) {
        vfd = v;  // the message itself when plain, else its plain copy (the message closed)
      } else {
        vfd = fd;  // no plain copy: deciphered while it goes out
        if (hdr.crypt != 0) {
          slot = VVM_CRYPT_SLOT0 + ch;
          seed = hdr.crypt_seed1;
          set_vm_crypt_sequence(slot, vfd, 0);
        }
        VmFileSeek(vfd, VM_HEADER_SIZE, SEEK_SET);
      }
      fd = -1;
      requested = true;
      first = true;
    } else if (ready <= 0) {
      if (check_timeout(noted, VVM_WAIT_10MS)) break;
      continue;
    }
    const int r = VVM_Read_N_Send(sock, vfd, piece, total, &sent, slot, seed);
    if (!first)
      mt_printf("%6u filelen[%d] iSentSize[%d] status=%d\n", vm_timer_ticks.load(), static_cast<int>(total),
                static_cast<int>(sent), r);
    first = false;
    if (r != 0) break;
    if (sent >= total) {
      host_sleep_usec(kSessionPauseUs);
      break;
    }
    set_current_time(&noted);
  }
  if (vfd >= 0) VmFileClose(vfd);
  if (fd >= 0) VmFileClose(fd);
  del_decrypt_vm(3, ch);
  vvm_end(ch, s.fetch, sock, __builtin_return_address(0));
  if (go) delthreadname(0);
  --g_sessions;
  return nullptr;
}

int create_thread_for_vvm_data(int) {
  if (g_listenerStarted) {
    mt_printf("vvm> download thread already created!!\r\n");
    return -1;
  }
  g_listenerStop = 0;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kListenerStack);
  const int rc = host_thread_create(&p_vvm_download_thread, &attr, vvm_download_thread, nullptr);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    mt_printf("vvm> create download thread failed!!\r\n");
    return -1;
  }
  g_listenerStarted = true;
  return 0;
}

void vvm_download_thread_stop(void) {
  if (g_listenerStarted) {
    g_listenerStop = 1;
    pthread_join(p_vvm_download_thread, nullptr);
    g_listenerStarted = false;
  }
  for (int ch = 0; ch < VVM_CHANNELS; ++ch) vvm_sock_close(ch);
  for (int k = 0; k < 500 && g_sessions > 0; ++k) host_sleep_usec(10000);
}

int vvm_sessions_running(void) { return g_sessions; }
