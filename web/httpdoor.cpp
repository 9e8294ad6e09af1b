// The web server's connections that wait for a slot: the table of them, what each has
// sent (looked at where the kernel holds it, again whenever more has come), and the door's
// word acted on: who takes a free slot, whose slot a waiting connection takes over, who
// goes when the table is full, which login post the pace looks at next (platform/webdoor.h
// has the rule). The door reads the slots and the table as they stand at the moment it
// decides, and its word is carried out at once, in the same pass. And the one thing the
// door keeps across a start: the address that proved the password last, so that a restart
// or a power loss leaves the technician its place (written only when it differs from the
// address the record holds, whole or not at all: a temporary file, synced, renamed over
// the old, its folder synced; a write that did not last is made again at that address's
// next login).
//
// What the door gives (platform/webdoor.h states it with its worst cases): whatever other
// addresses do, the technician's address has each request in a slot within a step, after
// a restart too; every whole request of another address within 3 minutes of being taken in
// (its password page and login post within 40 s, 10 s while others only guess), and taken
// in once the addresses whose requests came before it have had a turn each: each address's
// first requests keep their places against the addresses that came after them; a new
// address is in within 30 s while others guess. Within a LAN segment's addresses: beyond
// 256 the tables forget, and only the technician's bound holds.
//
// Server thread only. Limits: HTTP_WAITING connections, each for HTTP_WAITING_SECS (a
// whole request HTTP_WAITING_WHOLE_SECS); 8 taken from the listen queue a pass; a peek
// reads at most the 2000 bytes of a request; HTTP_ROOM_HELD connections that lost their
// room held HTTP_ROOM_HOLD_MS before they are closed; HTTP_ROOM_PENDING newcomers that
// came silent into a full table (or into its last free place, and must make room within
// their moment) set aside for HTTP_ROOM_FIRST_BYTES_MS from their accept at most, looked
// at once a pass, before the door weighs them (when all are taken, the door says which of
// them is weighed in a newcomer's place).
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include "console/mtprint.h"
#include "host/host_net.h"
#include "host/host_sys.h"
#include "platform/doormemo.h"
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
// The address the record holds, as far as its last lasting write (or the start's read)
// tells: a write that failed leaves it as it was, so the next login writes again.
u32 g_keptLogin;

// The address that proved the password last, kept across starts (platform/doormemo.h).
constexpr const char* kLastLogin = "/home/weblogin";

u64 now_ms() { return host_steady_usec() / 1000; }

// The kept address, 0 when there is none or its record is broken.
u32 read_last_login() {
  u32 addr = 0;
  return doormemo_load(kLastLogin, &addr) == 0 ? addr : 0;
}

// Keeps addr as the address that proved the password last: the old record stays whole
// until the new one is, and a power loss between leaves one or the other.
void write_last_login(u32 addr) {
  if (doormemo_save(kLastLogin, addr) == 0) g_keptLogin = addr;
  else mt_printf("Http last login not kept (errno %d)\r\n", errno);
}

void fd_close(int fd) {
  host_shutdown(fd, SHUT_RDWR);
  host_close(fd);
}

void wait_close(HttpWaiting& w) {
  fd_close(w.fd);
  w = kNoWaiting;
}

// A connection that lost its room: held unread until its hold is over, so that its client
// does not reconnect within the pass (http.h); with every hold taken, the one held
// longest is closed now.
void room_close(HttpWaitTable& t, int fd, u64 now) {
  HttpHeld* entry = &t.held[0];
  for (HttpHeld& h : t.held) {
    if (h.fd < 0) {
      entry = &h;
      break;
    }
    if (h.until_ms < entry->until_ms) entry = &h;
  }
  if (entry->fd >= 0) fd_close(entry->fd);
  *entry = HttpHeld{fd, now + HTTP_ROOM_HOLD_MS};
}

void held_close_due(HttpWaitTable& t, u64 now) {
  for (HttpHeld& h : t.held)
    if (h.fd >= 0 && h.until_ms <= now) {
      fd_close(h.fd);
      h.fd = -1;
    }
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

// What a connection not yet in the table has sent (*unread: its bytes waiting).
u8 first_ask(int fd, int* unread) {
  *unread = unread_bytes(fd);
  return *unread > 0 ? peek_ask(fd, false) : u8{WEB_ASK_NOTHING};
}

// The client of a slot as the door sees it: a slot still receiving has not had a request
// it can act on (part of one, or nothing yet); any other is being served.
WebConn slot_conn(const HttpSocket& s) {
  if (s.hssState == HTTPSOCKETSTATE_NOTINUSE) return WebConn{};
  // A whole request is being served from the slot's first pass (it is read within a few):
  // as it asked when it took the slot, a short answer or a long one.
  if (s.hssState == HTTPSOCKETSTATE_STATION) return WebConn{true, s.dwPeer, WEB_ASK_STATION, 0, s.ullOpenedUs / 1000};
  u8 ask = s.ucDoorAsk >= WEB_ASK_REQUEST ? s.ucDoorAsk : u8{WEB_ASK_REQUEST};
  if (s.ucDoorAsk < WEB_ASK_REQUEST && s.hssState == HTTPSOCKETSTATE_RECEIVING && s.pxMultipartInfo == nullptr)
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

// A connection on its way into the table: what has come of its request, and when it was
// accepted (one that was set aside keeps its moment from then).
struct Coming {
  int fd;
  u32 peer;
  u8 ask;
  int seen;
  u64 since_ms;
  bool counted;  // its address's ask already counted (it was in the table before)
};

// Puts a silent connection aside for its first bytes. When every place aside is taken,
// the room's order shares them: one of an address that has had more connections taken in
// (webdoor_aside) is handed back in *weigh for the door to weigh, and p takes its place,
// so that no address, nor many that ask more, take a browser's moment for its first
// bytes. False when there is no place for p: it is weighed itself.
bool put_aside(HttpWaitTable& t, const HttpPending& p, u64 now, HttpPending* weigh) {
  for (HttpPending& e : t.pending)
    if (e.fd < 0) {
      e = p;
      return true;
    }
  WebConn aside[HTTP_ROOM_PENDING];
  for (int k = 0; k < HTTP_ROOM_PENDING; ++k)
    aside[k] = WebConn{true, t.pending[k].peer, WEB_ASK_NOTHING, 0, t.pending[k].since_ms};
  const int out = webdoor_aside(g_door, aside, WebConn{true, p.peer, WEB_ASK_NOTHING, 0, now}, now);
  if (out < 0) return false;
  *weigh = t.pending[out];
  t.pending[out] = p;
  return true;
}

// A connection of the table that the door chose to make room, when it has sent nothing
// whole and its moment for its first bytes is not over (it came into the table's last free
// place a moment ago), is set aside for the rest of that moment as it would have been had
// it come a moment later: a browser opens its connections ahead of its requests.
bool set_aside(HttpWaitTable& t, const HttpWaiting& w, u64 now, HttpPending* weigh) {
  if (w.ask >= WEB_ASK_REQUEST || now - w.since_ms >= HTTP_ROOM_FIRST_BYTES_MS) return false;
  return put_aside(t, HttpPending{w.fd, w.peer, w.since_ms, true}, now, weigh);
}

void weigh_aside(HttpWaitTable& t, const HttpSocket* slots, const HttpPending& p, bool may_set_aside);

// Takes a connection into the table; when it is full, the door says which one goes.
// The address's ask is counted after the door's word on room, which compares what the
// addresses asked before. may_set_aside: false for one weighed in the place of a
// connection set aside by this, so that one newcomer moves at most one other.
void wait_add(HttpWaitTable& t, const HttpSocket* slots, const Coming& c, bool may_set_aside = true) {
  HttpWaiting* entry = nullptr;
  for (HttpWaiting& w : t.w)
    if (w.fd < 0) {
      entry = &w;
      break;
    }
  const u64 now = now_ms();
  const WebConn newcomer{true, c.peer, c.ask, t.accepted, now};
  HttpPending weigh{-1, 0, 0};
  if (entry == nullptr) {
    DoorView dv;
    int victim = webdoor_make_room(g_door, door_view(dv, t, slots), newcomer);
    // What the table knows of a connection is what the pass's poll saw: one that has sent
    // its request since is looked at again before it goes for having sent nothing (a
    // browser's request a moment behind its connection on a busy machine), and the door
    // asked again. Each connection grows at most twice (nothing, part, whole).
    for (int looks = 0; victim >= 0 && looks < 2 * HTTP_WAITING; ++looks) {
      HttpWaiting& w = t.w[victim];
      if (w.ask >= WEB_ASK_REQUEST) break;
      const int unread = unread_bytes(w.fd);
      if (unread == w.seen) break;
      w.seen = unread;
      const u8 grown = peek_ask(w.fd, false);
      if (grown == w.ask) break;
      w.ask = grown;
      victim = webdoor_make_room(g_door, door_view(dv, t, slots), newcomer);
    }
    if (victim >= 0) {
      entry = &t.w[victim];
      if (may_set_aside && set_aside(t, *entry, now, &weigh)) {
        HTTP_TRACE("Http waiting connection set aside for its first bytes\r\n");
      } else {
        HTTP_TRACE("Http waiting connection of a flooding address closed\r\n");
        room_close(t, entry->fd, now);
        webdoor_room_lost(g_door, entry->peer, entry->ask, entry->since_ms, now);
      }
      *entry = kNoWaiting;
    }
  }
  if (!c.counted) webdoor_asked(g_door, c.peer, now);
  if (entry == nullptr) {
    HTTP_TRACE("Http connection of a flooding address closed\r\n");
    room_close(t, c.fd, now);
    webdoor_room_lost(g_door, c.peer, c.ask, c.since_ms, now);
    return;
  }
  *entry = HttpWaiting{c.fd, c.peer, c.since_ms, t.accepted, c.ask, c.seen};
  // 0 is no connection's order: a slot the door did not give (http_slot_open) has it.
  if (++t.accepted == 0) t.accepted = 1;
  if (weigh.fd >= 0) weigh_aside(t, slots, weigh, false);
}

// A connection set aside goes to the table as what it has sent so far makes it.
void weigh_aside(HttpWaitTable& t, const HttpSocket* slots, const HttpPending& p, bool may_set_aside) {
  int unread = 0;
  const u8 ask = first_ask(p.fd, &unread);
  wait_add(t, slots, Coming{p.fd, p.peer, ask, unread, p.since_ms, p.counted}, may_set_aside);
}

bool table_full(const HttpWaitTable& t) {
  for (const HttpWaiting& w : t.w)
    if (w.fd < 0) return false;
  return true;
}

// The silent newcomers set aside while the table was full: each whose first bytes have
// come (a whole request), whose moment is over, or for which the table has room now goes
// to the table as a newcomer would; one whose client has gone is closed.
void pending_take(HttpWaitTable& t, const HttpSocket* slots) {
  const u64 now = now_ms();
  for (HttpPending& p : t.pending) {
    if (p.fd < 0) continue;
    char b;
    if (host_recvfrom(p.fd, &b, 1, MSG_PEEK | MSG_DONTWAIT, nullptr, nullptr) == 0) {
      fd_close(p.fd);
      p.fd = -1;
      continue;
    }
    int unread = 0;
    const u8 ask = first_ask(p.fd, &unread);
    if (ask < WEB_ASK_REQUEST && now - p.since_ms < HTTP_ROOM_FIRST_BYTES_MS && table_full(t)) continue;
    const HttpPending taken = p;
    p.fd = -1;
    wait_add(t, slots, Coming{taken.fd, taken.peer, ask, unread, taken.since_ms, taken.counted});
  }
}

}  // namespace

WebDoor& http_door(void) { return g_door; }

bool http_door_known(u32 addr) {
  const WebView v{{}, {}, g_bAuthenticationOn != 0, g_dwAuthenticatedNode, 0};
  return webdoor_known(g_door, v, addr);
}

void http_door_login_passed(u32 addr) {
  webdoor_login_passed(g_door, addr);
  if (addr != 0 && addr != g_keptLogin) write_last_login(addr);
}

void http_wait_init(HttpWaitTable& t) {
  webdoor_init(g_door);
  g_keptLogin = read_last_login();
  webdoor_set_last_login(g_door, g_keptLogin);
  for (HttpWaiting& w : t.w) w = kNoWaiting;
  for (HttpHeld& h : t.held) h = HttpHeld{-1, 0};
  for (HttpPending& p : t.pending) p = HttpPending{-1, 0, 0};
  t.accepted = 1;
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
  held_close_due(t, now);
  for (int j = 0; j < HTTP_WAITING; ++j) {
    HttpWaiting& w = t.w[j];
    if (w.fd < 0) continue;
    if (fds[j].fd >= 0 && fds[j].revents != 0) {
      const int unread = unread_bytes(w.fd);
      if ((fds[j].revents & (POLLERR | POLLNVAL)) || unread == 0) {
        webdoor_gone(g_door, w.peer, w.ask, now);
        wait_close(w);
        continue;
      }
      const bool ended = (fds[j].revents & (POLLRDHUP | POLLHUP)) != 0;
      if (unread != w.seen || ended) {
        w.seen = unread;
        w.ask = peek_ask(w.fd, ended);
      }
    }
    if (now - w.since_ms > (w.ask >= WEB_ASK_REQUEST ? WEBDOOR_WHOLE_WAITING_MS : WEBDOOR_WAITING_MS)) {
      HTTP_TRACE("Http waiting connection timeout expired\r\n");
      webdoor_gone(g_door, w.peer, w.ask, now);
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
    int unread = 0;
    const u8 ask = first_ask(fd, &unread);
    // Silent into a full table: its first bytes may be a moment behind its connection.
    if (ask < WEB_ASK_REQUEST && table_full(t)) {
      const u64 now = now_ms();
      HttpPending weigh{-1, 0, 0};
      if (put_aside(t, HttpPending{fd, peer, now}, now, &weigh)) {
        if (weigh.fd >= 0) weigh_aside(t, slots, weigh, true);
        continue;
      }
    }
    wait_add(t, slots, Coming{fd, peer, ask, unread, now_ms(), false});
  }
}

// Free slots, and the slots the door lets them take over, go to the waiting connections
// whose turn it is. The request has usually come with the connection: its first receive
// is this pass's one for the new slot.
void http_wait_promote(HttpWaitTable& t, HttpSocket* slots) {
  pending_take(t, slots);
  {
    DoorView dv;
    webdoor_pace(g_door, door_view(dv, t, slots));
  }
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
    const u32 order = w.order;
    const u8 ask = w.ask;
    w = kNoWaiting;
    http_slot_take(slot, fd, peer, order, ask);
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
  for (HttpHeld& h : t.held)
    if (h.fd >= 0) fd_close(h.fd);
  for (HttpPending& p : t.pending)
    if (p.fd >= 0) fd_close(p.fd);
}
