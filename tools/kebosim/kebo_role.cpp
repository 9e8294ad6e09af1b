// The main control module's side of registration and polling (see kebo_role.h).
//
// State is guarded by the role's own mutex; the simulator's hooks take it while they run
// in the simulator's thread (which already holds the simulator's lock), and public calls
// take only the role's mutex, so the two locks are always taken in that order.
#include "tools/kebosim/kebo_role.h"

#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>

#include "host/host_sys.h"

namespace kebosim {

namespace {

// The value of an element of the body, within the bytes there are (tags above 127 stand
// alone and have none).
std::span<const uint8_t> element(std::span<const uint8_t> body, uint8_t tag, bool* found = nullptr) {
  // An absent element and one of length 0 both come back as an empty span; found tells them apart.
  if (found) *found = false;
  for (size_t at = 0; at < body.size();) {
    const uint8_t t = body[at];
    // Such a tag has no length byte, so reading one would throw the walk out of step with the
    // elements after it.
    if (t > 127) {
      ++at;
      continue;
    }
    if (body.size() - at < 2) break;
    const size_t len = body[at + 1];
    // An element that runs past the body ends the search, but those before it can still be found.
    // With repeated tags the first one is returned.
    if (body.size() - at - 2 < len) break;
    if (t == tag) {
      if (found) *found = true;
      return body.subspan(at + 2, len);
    }
    at += 2 + len;
  }
  return {};
}

// An empty list is valid and writes the tag with length 0, as the call for element 96 does.
void put(std::vector<uint8_t>& b, uint8_t tag, std::initializer_list<uint8_t> v) {
  b.push_back(tag);
  b.push_back(static_cast<uint8_t>(v.size()));
  b.insert(b.end(), v.begin(), v.end());
}

std::string mac_text(const std::array<uint8_t, 6>& m) {
  char t[20];
  snprintf(t, sizeof t, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
  return t;
}

std::string ip_text(uint32_t a) {
  char t[20];
  snprintf(t, sizeof t, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
  return t;
}

// The body without the elements that the board's builder adds to every message: the slot
// (0x48) in front and the call id (0x60) behind.
std::span<const uint8_t> own_part(std::span<const uint8_t> body) {
  // Both are recognised by position, not by walking the body. 48 02 00 03 AA 60 04 followed by
  // four id bytes leaves just AA, and a message with nothing of its own leaves an empty span,
  // which on_poll relies on.
  if (body.size() >= 4 && body[0] == 0x48 && body[1] == 2) body = body.subspan(4);
  if (body.size() >= 6 && body[body.size() - 6] == 0x60 && body[body.size() - 5] == 4)
    body = body.first(body.size() - 6);
  return body;
}

}  // namespace

// Reads the first four bytes, big-endian, and gives 0 when there are fewer. on_request also uses
// it for the LAN address.
uint32_t callid_of(std::span<const uint8_t> p) {
  if (p.size() < 4) return 0;
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// An unknown code gives an empty string, not null, so the result can be printed without a test.
const char* code_name(uint8_t code) {
  switch (code) {
    case 0x00: return "status";
    case 0x01: return "restart/information";
    case 0x02: return "channel states";
    case 0x04: return "LED flash";
    case 0x07: return "board attributes";
    case 0x08: return "upgrade";
    case 0x0A: return "Kebo information";
    case 0x1D: return "poll";
    case 0x1E: return "Kebo restart";
    case 0x1F: return "registration";
    case 0x21: return "registration complete";
    case 0x29: return "station number";
    case 0x42: return "voice connect";
    case 0x43: return "voice disconnect";
    case 0x61: return "time slot";
    case 0xA0: return "play prompts";
    case 0xA1: return "record start";
    case 0xA2: return "record stop/end";
    case 0xA3: return "play start";
    case 0xA4: return "play stop/end";
    case 0xA5: return "delete";
    case 0xA6: return "failure";
    case 0xA7: return "music on hold/record status";
    default: return "";
  }
}

// Owned jointly by the Kebo object and the callbacks it registers with the simulator, so a
// callback that runs after the Kebo is gone still finds valid memory and a mutex to lock.
struct Kebo::State {
  KeboOptions opt;
  mutable std::mutex m;
  // Entries are added and never removed, so a board's index, and the call ids derived from it,
  // stay fixed. Adding one may move the others, so a BoardInfo pointer must not be kept across an
  // addition or beyond the lock.
  std::vector<BoardInfo> boards;
  std::function<void(Sim&, const Message&)> hook;
  std::map<std::string, uint16_t> stations;  // logical number text -> physical number
  bool alive = true;  // false once the Kebo object is gone: the hooks do nothing

  // The callers hold m, so the log function must not call back into the Kebo's public methods:
  // they lock the same mutex and would deadlock.
  void say(const std::string& line) {
    if (opt.log) opt.log(line);
  }

  BoardInfo* by_mac(std::span<const uint8_t> mac) {
    // element gives an empty span for a missing MAC, so this test also covers messages that carry
    // none.
    if (mac.size() != 6) return nullptr;
    for (BoardInfo& b : boards)
      if (std::equal(mac.begin(), mac.end(), b.mac.begin())) return &b;
    return nullptr;
  }

  BoardInfo* by_callid(uint32_t id) {
    // Any of a board's eight channel ids identifies it.
    for (BoardInfo& b : boards)
      for (uint32_t c : b.callids)
        if (c == id) return &b;
    // A single board answers whatever call id it is asked by.
    return boards.size() == 1 ? &boards[0] : nullptr;
  }

  std::vector<uint8_t> answer_body(const BoardInfo& b) const {
    std::vector<uint8_t> a;
    a.push_back(1);
    a.push_back(6);
    a.insert(a.end(), b.mac.begin(), b.mac.end());
    a.push_back(3);
    // 40 is eight records of five bytes, channel then call id, and must match the loop below. With
    // a base of 0x100, channel 2 is 02 00 00 01 02.
    a.push_back(40);
    for (int ch = 0; ch < 8; ++ch) {
      const uint32_t id = b.callids[static_cast<size_t>(ch)];
      const uint8_t rec[5] = {static_cast<uint8_t>(ch), static_cast<uint8_t>(id >> 24),
                              static_cast<uint8_t>(id >> 16), static_cast<uint8_t>(id >> 8),
                              static_cast<uint8_t>(id)};
      a.insert(a.end(), rec, rec + 5);
    }
    put(a, 8, {8});
    put(a, 18, {static_cast<uint8_t>(opt.nation >> 8), static_cast<uint8_t>(opt.nation)});
    put(a, 43, {static_cast<uint8_t>(opt.reset_count >> 8), static_cast<uint8_t>(opt.reset_count)});
    put(a, 112, {opt.system});
    return a;
  }

  void on_request(Sim& sim, std::span<const uint8_t> body, uint64_t t) {
    const auto mac = element(body, 1);
    // The MAC identifies the board, so a request without a proper one is dropped unanswered.
    if (mac.size() != 6) return;
    BoardInfo* b = by_mac(mac);
    if (b == nullptr) {
      boards.emplace_back();
      b = &boards.back();
      std::copy(mac.begin(), mac.end(), b->mac.begin());
      // The new board is already in the list, hence the minus 1: the first starts at callid_base,
      // the second 0x100 higher, and the eight ids of one never meet those of its neighbour. A
      // board that asks again keeps its ids.
      const uint32_t base = opt.callid_base + 0x100u * static_cast<uint32_t>(boards.size() - 1);
      for (size_t ch = 0; ch < 8; ++ch) b->callids[ch] = base + static_cast<uint32_t>(ch);
    }
    // From here each element is optional: one that is missing or of the wrong size leaves the
    // value from an earlier request.
    const auto lan = element(body, 2);
    if (lan.size() == 4) b->lan = callid_of(lan);
    if (const auto k = element(body, 6); k.size() == 1) b->kind = k[0];
    if (const auto c = element(body, 50); c.size() == 1) b->reset_cause = c[0];
    if (const auto v = element(body, 12); !v.empty()) b->version.assign(v.begin(), v.end());
    if (const auto s = element(body, 0x48); s.size() == 2) b->slot = static_cast<uint16_t>(s[0] << 8 | s[1]);
    ++b->requests;
    // A new request undoes an earlier registration: polls to the board stop until its next status
    // message completes the exchange again.
    b->registered = false;
    b->last_seen_us = t;
    say("registration request from " + mac_text(b->mac) + " slot " + std::to_string(b->slot) +
        ", reset cause " + std::to_string(b->reset_cause));
    // The board is recorded before this return, so it shows in the list even when the role is set
    // not to answer.
    if (!opt.answer_registration) return;
    std::vector<uint8_t> a = answer_body(*b);
    // The Kebo's own address, which a second answer must carry.
    const uint32_t k = sim.options().addr;
    put(a, 36, {static_cast<uint8_t>(k >> 24), static_cast<uint8_t>(k >> 16), static_cast<uint8_t>(k >> 8),
                static_cast<uint8_t>(k)});
    if (opt.callid_element) put(a, 96, {});
    // The extra bytes are appended as they are, so they must already form complete elements.
    a.insert(a.end(), opt.extra.begin(), opt.extra.end());
    sim.send_command(0x1F, a, 0xAABBCCDD);
    char ids[40];
    snprintf(ids, sizeof ids, "%08x-%08x", b->callids[0], b->callids[7]);
    say(std::string("answered with call ids ") + ids);
  }

  // The system's local time as element 29: day, month, two-digit year, weekday (0 =
  // Monday), hour, minute, second. The machine's own clock, not the host layer's board
  // clock, which a board in the same process moves.
  std::vector<uint8_t> time_body(std::string* text) const {
    const time_t now = time(nullptr) + static_cast<time_t>(opt.time_shift_s);
    struct tm tm{};
    localtime_r(&now, &tm);
    std::vector<uint8_t> a;
    // tm counts months from 0, years from 1900 and weekdays from Sunday, so each is converted:
    // year 125 becomes 25, Sunday (0) becomes 6 and Monday (1) becomes 0.
    put(a, 29, {static_cast<uint8_t>(tm.tm_mday), static_cast<uint8_t>(tm.tm_mon + 1),
                static_cast<uint8_t>(tm.tm_year % 100), static_cast<uint8_t>((tm.tm_wday + 6) % 7),
                static_cast<uint8_t>(tm.tm_hour), static_cast<uint8_t>(tm.tm_min), static_cast<uint8_t>(tm.tm_sec)});
    char t[40];
    // Built from the same tm as the element, so the logged time matches the time sent.
    strftime(t, sizeof t, "%Y-%m-%d %H:%M:%S", &tm);
    *text = t;
    return a;
  }

  void on_status(Sim& sim, std::span<const uint8_t> body, uint64_t t) {
    BoardInfo* b = by_mac(element(body, 1));
    if (b == nullptr) return;
    b->last_seen_us = t;
    // Completion is sent once per registration request: the first status after the request
    // triggers it, and later ones just refresh last_seen_us.
    if (b->registered || !opt.complete_registration) return;
    sim.send_command(0x21, {}, b->callids[0]);
    // From now on poll includes this board.
    b->registered = true;
    b->registered_us = t;
    say("board " + mac_text(b->mac) + " registered");
    if (!opt.send_time) return;
    std::string text;
    // The time follows the completion command and is sent once per registration, not at regular
    // intervals.
    sim.send_command(0x07, time_body(&text), b->callids[0]);
    say("system time " + text + " sent to " + mac_text(b->mac));
  }

  void on_poll(Sim& sim, const Message& msg, uint64_t t) {
    BoardInfo* b = by_callid(callid_of(msg.payload));
    if (b == nullptr) return;
    b->last_seen_us = t;
    const auto body = own_part(msg.body());
    // Nothing left after own_part means that the board is answering a poll from here. A body
    // starting with 0xAA is the board's own poll, which gets the same byte back; anything else is
    // ignored.
    if (body.empty()) {
      ++b->poll_answers;
      return;
    }
    if (body[0] != 0xAA) return;
    // Counted even when answer_polls is off, so the list still shows that the board is polling.
    ++b->own_polls;
    const uint8_t answer[1] = {0xAA};
    if (opt.answer_polls) sim.send_command(0x1D, answer, b->callids[0]);
  }

  void on_station_query(Sim& sim, const Message& msg) {
    BoardInfo* b = by_callid(callid_of(msg.payload));
    const auto logical = element(own_part(msg.body()), 0x25);
    const std::string text(logical.begin(), logical.end());
    // A query without the element gives an empty text, which is looked up like any other.
    const auto it = stations.find(text);
    if (it == stations.end()) {
      say("station " + text + " asked for: not in the table, no answer");
      return;
    }
    std::vector<uint8_t> a;
    // Two bytes of tag and length, the logical number, then four for the physical one. Number 201
    // mapped to 0x0105 gives 25 03 32 30 31 26 02 01 05, nine bytes for three digits.
    a.reserve(logical.size() + 6);
    a.push_back(0x25);
    a.push_back(static_cast<uint8_t>(logical.size()));
    for (const uint8_t c : logical) a.push_back(c);
    a.push_back(0x26);
    a.push_back(2);
    a.push_back(static_cast<uint8_t>(it->second >> 8));
    a.push_back(static_cast<uint8_t>(it->second));
    // When no board matches the call id, the answer goes out under callid_base, the id of the
    // first board's channel 0.
    sim.send_command(0x29, a, b ? b->callids[0] : opt.callid_base);
    say("station " + text + " is " + std::to_string(it->second));
  }

  // The role's own work runs under the lock, while the user's hook runs after it is released.
  void handle(Sim& sim, const Message& msg) {
    std::function<void(Sim&, const Message&)> then;
    {
      std::lock_guard<std::mutex> lock(m);
      if (!alive) return;
      const uint64_t t = msg.t_us;
      switch (msg.code()) {
        case 0x1F: on_request(sim, msg.body(), t); break;
        case 0x00: on_status(sim, msg.body(), t); break;
        case 0x1D: on_poll(sim, msg, t); break;
        case 0x29:
          // on_station_query does not touch last_seen_us, so it is refreshed here.
          if (BoardInfo* b = by_callid(callid_of(msg.payload))) b->last_seen_us = t;
          on_station_query(sim, msg);
          break;
        default:
          if (BoardInfo* b = by_callid(callid_of(msg.payload))) b->last_seen_us = t;
          break;
      }
      // Copied under the lock, because on_message may replace the hook from another thread at any
      // moment.
      then = hook;
    }
    // Called without the role's mutex, so the hook may use boards(), list() or set_station()
    // without deadlock.
    if (then) then(sim, msg);
  }

  void poll(Sim& sim) {
    std::lock_guard<std::mutex> lock(m);
    // A silent Kebo does not poll, nor does one whose last reliable packet is still
    // unacknowledged (the board is away): the polls it misses are skipped. Queued behind
    // one another, they would all go at once when the board answers again.
    if (!alive || sim.silent() || sim.pending() > 0) return;
    const uint8_t body[1] = {0x01};
    // The pending test stands before the loop, not in it, so a poll just sent to one board does
    // not keep the next from getting its own in the same round.
    for (BoardInfo& b : boards) {
      if (!b.registered) continue;
      sim.send_command(0x1D, body, b.callids[0]);
      ++b.polls_sent;
    }
  }
};

Kebo::Kebo(Sim& sim, KeboOptions options) : s_(std::make_shared<State>()) {
  s_->opt = std::move(options);
  // The callbacks capture this shared pointer and not the Kebo itself, which may be destroyed
  // while the simulator still holds them.
  std::shared_ptr<State> st = s_;
  sim.on_message([st](Sim& s, const Message& msg) { st->handle(s, msg); });
  // A poll_ms of 0 sets no timer, so the boards are never polled.
  if (s_->opt.poll_ms > 0) sim.every(s_->opt.poll_ms, [st](Sim& s) { st->poll(s); });
}

Kebo::~Kebo() {
  // Taking the lock waits for role work in progress; callbacks that start later see alive false
  // and return.
  std::lock_guard<std::mutex> lock(s_->m);
  s_->alive = false;
}

std::vector<BoardInfo> Kebo::boards() const {
  std::lock_guard<std::mutex> lock(s_->m);
  // Returns a copy, so the caller can read it without the lock while the simulator goes on
  // changing the originals.
  return s_->boards;
}

std::string Kebo::list() const {
  const uint64_t t = now_us();
  std::string out;
  std::lock_guard<std::mutex> lock(s_->m);
  if (s_->boards.empty()) return "no board has asked to register\n";
  for (const BoardInfo& b : s_->boards) {
    char line[256];
    snprintf(line, sizeof line,
             "board %s lan %s slot %u %s version %s: %s, reset cause %u, requests %u, polls %u answered %u, "
             "own polls %u, last heard %.1f s ago\n",
             mac_text(b.mac).c_str(), ip_text(b.lan).c_str(), b.slot, b.kind == 6 ? "voice mail" : "attendant",
             b.version.c_str(), b.registered ? "registered" : "not registered", b.reset_cause, b.requests,
             b.polls_sent, b.poll_answers, b.own_polls, static_cast<double>(t - b.last_seen_us) / 1e6);
    out += line;
  }
  return out;
}

void Kebo::on_message(std::function<void(Sim&, const Message&)> fn) {
  std::lock_guard<std::mutex> lock(s_->m);
  // Replaces the earlier hook, as there is room for one; an empty function switches it off.
  s_->hook = std::move(fn);
}

void Kebo::set_station(const std::string& logical, uint16_t physical) {
  std::lock_guard<std::mutex> lock(s_->m);
  // 0 removes the entry, so it cannot serve as a physical number; a query for a removed number
  // then gets no answer.
  if (physical == 0)
    s_->stations.erase(logical);
  else
    s_->stations[logical] = physical;
}

std::string Kebo::stations() const {
  std::lock_guard<std::mutex> lock(s_->m);
  std::string out;
  // The map orders numbers as text, so 10 is listed before 9.
  for (const auto& [logical, physical] : s_->stations) out += logical + " " + std::to_string(physical) + "\n";
  return out.empty() ? "no stations\n" : out;
}

}  // namespace kebosim
