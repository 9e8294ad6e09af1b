// The web server's connections that wait for a slot: the table of them, what each has
// sent (looked at where the kernel holds it, again whenever more has come), and the door's
// word acted on: who takes a free slot, whose slot a waiting connection takes over, who
// goes when the table is full (platform/webdoor.h has the rule). The door reads the slots
// and the table as they stand at the moment it decides, and its word is carried out at
// once, in the same pass.
//
// Server thread only. Limits: HTTP_WAITING connections, each for HTTP_WAITING_SECS; 8
// taken from the listen queue a pass; a peek reads at most the 2000 bytes of a request.
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include "console/mtprint.h"
#include "host/host_net.h"
#include "host/host_sys.h"
#include "web/http.h"
#include "web/web.h"

#define HTTP_TRACE(...)                  \
  do {                                   \
    if (tr3_Flag) mt_printf(__VA_ARGS__); \
  } while (0)

namespace {

constexpr int kSlots = 4;           // slot 0 listens
constexpr int kRequestMax = 2000;   // what the slot reads of a request
constexpr int kAcceptsPerPass = 8;  // connections taken from the listen queue in one pass

constexpr HttpWaiting kNoWaiting{-1, 0, 0, 0, WEB_ASK_NOTHING, 0};

WebDoor g_door;  // the server thread's

u64 now_ms() { return host_steady_usec() / 1000; }

void wait_close(HttpWaiting& w) {
  host_shutdown(w.fd, SHUT_RDWR);
  host_close(w.fd);
  w = kNoWaiting;
}

// Bytes that wait to be read on a socket; 0 also when it cannot be told.
int unread_bytes(int fd) {
  int unread = 0;
  return host_ioctl(fd, FIONREAD, &unread) == 0 ? unread : 0;
}

// What a waiting connection has sent so far, looked at where the kernel holds it.
u8 peek_ask(int fd, bool ended) {
  char buf[kRequestMax + 1];
  const ssize_t n = host_recvfrom(fd, buf, kRequestMax, MSG_PEEK | MSG_DONTWAIT, nullptr, nullptr);
  if (n <= 0) return WEB_ASK_NOTHING;
  buf[n] = 0;
  return http_request_ask(buf, static_cast<int>(n), ended);
}

// The client of a slot as the door sees it: a slot still receiving has not had a request
// it can act on (part of one, or nothing yet); any other is being served.
WebConn slot_conn(const HttpSocket& s) {
  if (s.hssState == HTTPSOCKETSTATE_NOTINUSE) return WebConn{};
  u8 ask = WEB_ASK_REQUEST;
  if (s.hssState == HTTPSOCKETSTATE_RECEIVING && s.pxMultipartInfo == nullptr)
    ask = s.iDataLength == 0 && unread_bytes(s.iSocket) == 0 ? WEB_ASK_NOTHING : WEB_ASK_PART;
  return WebConn{true, s.dwPeer, ask, 0, s.ullOpenedUs / 1000};
}

// The waiting table and the client slots as they stand now, for the door.
struct DoorView {
  WebConn waiting[HTTP_WAITING];
  WebConn slots[kSlots - 1];
  WebView view;
};
const WebView& door_view(DoorView& d, const HttpWaitTable& t, const HttpSocket* slots) {
  for (int j = 0; j < HTTP_WAITING; ++j) {
    const HttpWaiting& w = t.w[j];
    d.waiting[j] = w.fd < 0 ? WebConn{} : WebConn{true, w.peer, w.ask, w.order, w.since_ms};
  }
  for (int i = 1; i < kSlots; ++i) d.slots[i - 1] = slot_conn(slots[i]);
  d.view = WebView{d.waiting, d.slots, g_bAuthenticationOn != 0, g_dwAuthenticatedNode, now_ms()};
  return d.view;
}

// Takes a new connection into the table; when it is full, the door says which one goes.
void wait_add(HttpWaitTable& t, const HttpSocket* slots, int fd, u32 peer, u8 ask, int seen) {
  HttpWaiting* entry = nullptr;
  for (HttpWaiting& w : t.w)
    if (w.fd < 0) {
      entry = &w;
      break;
    }
  const u64 now = now_ms();
  if (entry == nullptr) {
    DoorView dv;
    const int victim = webdoor_make_room(g_door, door_view(dv, t, slots), WebConn{true, peer, ask, t.accepted, now});
    if (victim < 0) {
      HTTP_TRACE("Http connection of a flooding address closed\r\n");
      host_shutdown(fd, SHUT_RDWR);
      host_close(fd);
      return;
    }
    HTTP_TRACE("Http waiting connection of a flooding address closed\r\n");
    entry = &t.w[victim];
    wait_close(*entry);
  }
  *entry = HttpWaiting{fd, peer, now, t.accepted++, ask, seen};
}

}  // namespace

WebDoor& http_door(void) { return g_door; }

void http_wait_init(HttpWaitTable& t) {
  webdoor_init(g_door);
  for (HttpWaiting& w : t.w) w = kNoWaiting;
  t.accepted = 0;
}

void http_wait_fds(const HttpWaitTable& t, pollfd* fds) {
  for (int j = 0; j < HTTP_WAITING; ++j) {
    const HttpWaiting& w = t.w[j];
    // A connection whose request is whole is no longer watched: it only waits its turn.
    fds[j] = {w.fd >= 0 && w.ask < WEB_ASK_REQUEST ? w.fd : -1, POLLIN | POLLRDHUP, 0};
  }
}

// What the pass's poll saw on each waiting connection that is still watched (revents):
// one whose client has gone before sending anything is closed; what has come of the
// others' requests is looked at again when it has grown; one whose time is up is closed.
void http_wait_check(HttpWaitTable& t, const pollfd* fds) {
  const u64 now = now_ms();
  for (int j = 0; j < HTTP_WAITING; ++j) {
    HttpWaiting& w = t.w[j];
    if (w.fd < 0) continue;
    if (fds[j].fd >= 0 && fds[j].revents != 0) {
      const int unread = unread_bytes(w.fd);
      if ((fds[j].revents & (POLLERR | POLLNVAL)) || unread == 0) {
        wait_close(w);
        continue;
      }
      const bool ended = (fds[j].revents & (POLLRDHUP | POLLHUP)) != 0;
      if (unread != w.seen || ended) {
        w.seen = unread;
        w.ask = peek_ask(w.fd, ended);
      }
    }
    if (now - w.since_ms > WEBDOOR_WAITING_MS) {
      HTTP_TRACE("Http waiting connection timeout expired\r\n");
      wait_close(w);
    }
  }
}

// Takes what the listen queue holds (a few per pass), so that it never fills.
void http_wait_accept(HttpSocket* ls, HttpWaitTable& t, const HttpSocket* slots) {
  for (int i = 0; i < kAcceptsPerPass; ++i) {
    u32 peer = 0;
    const int fd = http_accept(ls, &peer);
    if (fd <= 0) return;
    const int unread = unread_bytes(fd);
    wait_add(t, slots, fd, peer, unread > 0 ? peek_ask(fd, false) : u8{WEB_ASK_NOTHING}, unread);
  }
}

// Free slots, and the slots the door lets them take over, go to the waiting connections
// whose turn it is. The request has usually come with the connection: its first receive
// is this pass's one for the new slot.
void http_wait_promote(HttpWaitTable& t, HttpSocket* slots) {
  for (int turns = 0; turns < HTTP_WAITING; ++turns) {
    DoorView dv;
    const WebTurn turn = webdoor_next(g_door, door_view(dv, t, slots));
    if (turn.waiting < 0) return;
    HttpWaiting& w = t.w[turn.waiting];
    HttpSocket* slot = &slots[1 + turn.slot];
    if (turn.take_over) {
      HTTP_TRACE("Http slot of socket %d given to a waiting connection (rank %d)\r\n", slot->iSocket,
                 webdoor_rank(g_door, dv.view, dv.waiting[turn.waiting]));
      _HttpCloseSocket(slot);
    }
    const int fd = w.fd;
    const u32 peer = w.peer;
    w = kNoWaiting;
    http_slot_take(slot, fd, peer);
  }
}

int http_wait_count(const HttpWaitTable& t) {
  int n = 0;
  for (const HttpWaiting& w : t.w) n += w.fd >= 0;
  return n;
}

void http_wait_close_all(HttpWaitTable& t) {
  for (HttpWaiting& w : t.w)
    if (w.fd >= 0) wait_close(w);
}
