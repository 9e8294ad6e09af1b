// Typed queues of the link stack: the queue table with its open roles, the MsgQMsg record
// writers and readers, and the queue layer on System V queues.
//
// Called from every thread that sends (main, receive, transmit, any event sender) and from
// the one reader of each queue. Nothing here waits: System V sends and receives use
// IPC_NOWAIT, and the per-queue mutex is held only around one msgsnd or msgrcv. A reader
// that sleeps until records come names its wake-up to the host (ptMsgQNotify).
// Limits: records of 1024 bytes; six named queues; no heap after the six mutexes.
#include "link/ptMsgQ.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/msg.h>

#include "host/host_sys.h"
#include "link/ptPktTx.h"

// One entry per queue and role. ptMsgQOpen, ptMsgQClose and ptMsgQTerminate change desc under
// g_tMsgQSema; senders and readers load it without that lock, so it is exchanged atomically and -1
// means closed.
MsgQMngInfo g_astrMsgQMngInfo[PT_MSGQ_COUNT][PT_MSGQ_ROLES];
// Non-zero while a receiving role of the queue is open. ptMsgQSendPrio tests it, so nothing is
// posted to a queue that has no reader.
std::atomic<u8> g_ablRcvMsgQOpened[PT_MSGQ_COUNT];
std::atomic<u8> g_blMsgQInited{0};
std::mutex g_tMsgQSema;

namespace {

struct QueueDef {
  const char* path;
  long depth;  // records, given when the queue is created
};
// The row is the queue number used in handles. The order differs from kNames below: "/msg/prottx"
// is row 4 here but name slot 3, so the two indexes must not be mixed; the path connects them.
constexpr QueueDef kQueues[PT_MSGQ_COUNT] = {
    {"/msg/appmain", 80}, {"/msg/appsub1", 40}, {"/msg/appsub2", 40}, {"/msg/appsub3", 40},
    {"/msg/prottx", 60},  {"/msg/protrx", 20},  {"/msg/prottmr", 20},
};
constexpr long kCreateMsgSize = 1024;

int refuse(int err = EINVAL) {
  errno = err;
  return -1;
}

// The role a handle names, or null.
MsgQMngInfo* role_of(int handle) {
  // A handle is the queue number in the upper half and the role in the lower: 0x00040001 is queue
  // 4, role 1. Negative values go first, so that a -1 from a failed open is never split into
  // indexes.
  if (handle < 0) return nullptr;
  int q = handle >> 16, r = handle & 0xFFFF;
  if (q >= PT_MSGQ_COUNT || r >= PT_MSGQ_ROLES) return nullptr;
  return &g_astrMsgQMngInfo[q][r];
}

// The length is stored high byte first, so 0x01 0x2C reads as 300. The parameter values themselves
// are copied in the machine's own byte order.
u16 param_len(const MsgQMsg* r) { return static_cast<u16>(r->param_len[0] << 8 | r->param_len[1]); }

// Writes parameter parts in order and refuses anything that would pass the record's end.
struct Put {
  // A failed part clears ok for good, so a writer can chain its parts and test once through
  // total(). Parts written before the failure stay in the record.
  u8* base;
  size_t at = MSGQ_HDR_LEN;
  bool ok = true;
  void bytes(const void* p, size_t n) {
    // Comparing with the room left, instead of adding n to at, cannot overflow on a huge n; it
    // relies on at never passing the record size. A null pointer is accepted only with a zero
    // length.
    if (!ok || n > MSGQ_MSG_SIZE - at || (p == nullptr && n != 0)) {
      ok = false;
      return;
    }
    if (n) memcpy(base + at, p, n);
    at += n;
  }
  void u32v(u32 v) { bytes(&v, sizeof v); }
  void u16v(u16 v) { bytes(&v, sizeof v); }
  // Gives the record length including the header, or 0 after a failure, which post() rejects
  // because it is shorter than a header.
  int total() const { return ok ? static_cast<int>(at) : 0; }
};

// Reads parameter parts in order, never past the record's parameter length.
struct Get {
  const u8* p;
  size_t len;
  size_t at = 0;
  bool ok = true;
  const u8* bytes(size_t n) {
    // The subtraction stays valid because at only advances after this test and so never exceeds
    // len. A failure is latched as in Put, and later reads then yield null or zero.
    if (!ok || n > len - at) {
      ok = false;
      return nullptr;
    }
    const u8* q = p + at;
    at += n;
    return q;
  }
  u32 u32v() {
    u32 v = 0;
    // Copied instead of read through a pointer, since an address part of odd length leaves the
    // following values unaligned.
    if (const u8* q = bytes(sizeof v)) memcpy(&v, q, sizeof v);
    return v;
  }
  u16 u16v() {
    u16 v = 0;
    if (const u8* q = bytes(sizeof v)) memcpy(&v, q, sizeof v);
    return v;
  }
};

// The parts of a record in one of the five layouts.
struct View {
  u32 sub = 0;
  u32 v1 = 0, v2 = 0;
  const u8* addr = nullptr;
  u16 a = 0;
  const u8* data = nullptr;
  u16 d = 0;
};

// Decodes a record for the Read and Get functions without copying: addr and data point into the
// record. Each layout takes its parts in the order the matching writer put them, and bytes left
// over after types 2, 3 and 4 are ignored.
int view_of(const MsgQMsg* r, int type, View& v) {
  if (r == nullptr) return refuse();
  u16 len = param_len(r);
  if (len > MSGQ_MAX_PARAM) return refuse();
  Get g{r->params, len};
  switch (type) {
    case 0:
      v.d = len;
      v.data = g.bytes(len);
      break;
    case 1:
      v.sub = g.u32v();
      // The data is whatever follows the sub-message: 10 parameter bytes give 4 for sub and 6 for
      // data.
      v.d = static_cast<u16>(g.ok ? len - g.at : 0);
      v.data = g.bytes(v.d);
      break;
    case 2:
      v.sub = g.u32v();
      v.v1 = g.u32v();
      v.v2 = g.u32v();
      break;
    case 3:
      v.sub = g.u32v();
      // Steps over the zero halfword the writer puts before each length. With a 16-byte address
      // the parameters run: sub at 0, filler at 4, length at 6, address at 8, filler at 24, data
      // length at 26, data at 28.
      g.u16v();
      v.a = g.u16v();
      v.addr = g.bytes(v.a);
      g.u16v();
      v.d = g.u16v();
      v.data = g.bytes(v.d);
      break;
    case 4:
      v.sub = g.u32v();
      v.v1 = g.u32v();
      g.u16v();
      v.d = g.u16v();
      v.data = g.bytes(v.d);
      break;
    default:
      return refuse();
  }
  // One test covers every part read above, because Get remembers the first failure.
  if (!g.ok) return refuse();
  // An empty part is reported as null, not as a pointer to whatever follows it in the record.
  if (v.a == 0) v.addr = nullptr;
  if (v.d == 0) v.data = nullptr;
  return 0;
}

// Copies a part out into a caller's span (skipped when the span has no storage).
bool copy_out(std::span<u8> out, const u8* from, u16 n) {
  // A span without storage lets a caller ask for the length alone. A span that is too small fails
  // the whole read; nothing is cut short.
  if (out.data() == nullptr) return true;
  if (n > out.size()) return false;
  if (n) memcpy(out.data(), from, n);
  return true;
}

}  // namespace

// ---- queue operations ------------------------------------------------------------------

int ptMsgQInitialize(void) {
  std::lock_guard<std::mutex> lock(g_tMsgQSema);
  // A repeated call leaves the table alone, so handles already opened keep working.
  if (g_blMsgQInited) return 0;
  for (int q = 0; q < PT_MSGQ_COUNT; ++q) {
    for (int r = 0; r < PT_MSGQ_ROLES; ++r) {
      g_astrMsgQMngInfo[q][r].handle = static_cast<u32>(q) << 16 | static_cast<u32>(r);
      g_astrMsgQMngInfo[q][r].desc = -1;
    }
    g_ablRcvMsgQOpened[q] = 0;
  }
  g_blMsgQInited = 1;
  return 0;
}

// Marks every role closed, so handles held by callers are refused until the roles are opened
// again. Records still queued are not drained here.
int ptMsgQTerminate(void) {
  std::lock_guard<std::mutex> lock(g_tMsgQSema);
  for (int q = 0; q < PT_MSGQ_COUNT; ++q) {
    for (auto& m : g_astrMsgQMngInfo[q]) {
      int d = m.desc.exchange(-1);
      if (d >= 0) ptmq::mq_close(d);
    }
    g_ablRcvMsgQOpened[q] = 0;
  }
  g_blMsgQInited = 0;
  return 0;
}

// Opens one role of a queue and returns its handle, or -1 with errno EINVAL. A sending role that
// is already open yields the same handle again without a use count, so one ptMsgQClose closes it
// for every holder. A receiving role is refused the second time, because the reader test comes
// first.
int ptMsgQOpen(int queue, int role, int flag) {
  if (queue < 0 || queue >= PT_MSGQ_COUNT || role < 0 || role >= PT_MSGQ_ROLES) return refuse();
  std::lock_guard<std::mutex> lock(g_tMsgQSema);
  if (!g_blMsgQInited) return refuse();
  MsgQMngInfo& m = g_astrMsgQMngInfo[queue][role];
  bool receiving = role == PT_MSGQ_RCV || role == PT_MSGQ_RCV_NB;
  // One reader per queue, whichever of the two receiving roles it took.
  if (receiving && g_ablRcvMsgQOpened[queue]) return refuse();
  if (m.desc >= 0) return static_cast<int>(m.handle);

  // These flags describe the role, but mq_open in this file ignores its flags and mode: blocking
  // and non-blocking roles behave alike and return at once.
  int flags = O_WRONLY;
  if (receiving) flags = flag ? O_RDWR : O_RDONLY;
  if (role == PT_MSGQ_RCV_NB || role == PT_MSGQ_SND_NB) flags |= O_NONBLOCK;
  // The depth is handed over only when no role of the queue is open yet. For "/msg/appmain" that
  // asks for 80 * 1024 = 81920 bytes.
  bool first = true;
  for (const auto& other : g_astrMsgQMngInfo[queue])
    if (other.desc >= 0) first = false;
  const ptmq::mq_attr attr{0, kQueues[queue].depth, kCreateMsgSize, 0};
  int id = ptmq::mq_open(kQueues[queue].path, first ? flags | O_CREAT : flags, 0600,
                         first ? &attr : nullptr);
  if (id < 0) return refuse();
  m.desc = id;
  // Raised only after the descriptor is stored, so a sender that sees the flag knows the reader's
  // open has succeeded.
  if (receiving) g_ablRcvMsgQOpened[queue] = 1;
  return static_cast<int>(m.handle);
}

int ptMsgQClose(int handle) {
  MsgQMngInfo* m = role_of(handle);
  if (m == nullptr) return refuse();
  std::lock_guard<std::mutex> lock(g_tMsgQSema);
  if (!g_blMsgQInited) return refuse();
  // The exchange lets just one of two closes succeed, and it must come before the scan below,
  // which would otherwise still count this role as open.
  int d = m->desc.exchange(-1);
  if (d < 0) return refuse();
  // The System V queue itself lives as long as the process: the layer's close and unlink
  // do nothing, and the host layer removes the queues at exit.
  ptmq::mq_close(d);
  int queue = handle >> 16, role = handle & 0xFFFF;
  bool last = true;
  for (const auto& other : g_astrMsgQMngInfo[queue])
    if (other.desc >= 0) last = false;
  if (last) ptmq::mq_unlink(kQueues[queue].path);
  // From here on senders to this queue are refused, even if their own role is still open.
  if (role == PT_MSGQ_RCV || role == PT_MSGQ_RCV_NB) g_ablRcvMsgQOpened[queue] = 0;
  return 0;
}

// Posts a record whose header is already complete, as the number of bytes sent comes from its
// length field. Takes no table lock; returns 0, or -1 when refused or when the queue has no room.
int ptMsgQSendPrio(int handle, const MsgQMsg* record, int priority) {
  if (!g_blMsgQInited || record == nullptr || priority < 0 || priority > MSGQ_MAX_PRIO)
    return refuse();
  MsgQMngInfo* m = role_of(handle);
  if (m == nullptr) return refuse();
  // Loaded once into a local, so that a close in another thread cannot change the value between
  // the test and the send.
  int d = m->desc;
  if (d < 0 || !g_ablRcvMsgQOpened[handle >> 16]) return refuse();
  size_t len = MSGQ_HDR_LEN + param_len(record);
  if (len > MSGQ_MSG_SIZE) return refuse();  // never read past a 1024-byte record
  if (ptmq::mq_send(d, record, len, static_cast<unsigned>(priority)) != 0) return -1;
  return 0;
}

int ptMsgQSend(int handle, const MsgQMsg* record) {
  return ptMsgQSendPrio(handle, record, MSGQ_DEF_PRIO);
}

// Returns the number of bytes received, header included, or -1, which also covers an empty queue
// since nothing waits. *priority is set only on success.
int ptMsgQReceivePrio(int handle, void* buffer, size_t size, int* priority) {
  if (!g_blMsgQInited || buffer == nullptr || size < MSGQ_HDR_LEN) return refuse();
  MsgQMngInfo* m = role_of(handle);
  if (m == nullptr) return refuse();
  int d = m->desc;
  if (d < 0) return refuse();
  unsigned prio = 0;
  int n = ptmq::mq_receive(d, buffer, size, &prio);
  if (n >= 0 && priority != nullptr) *priority = static_cast<int>(prio);
  return n;
}

int ptMsgQReceive(int handle, void* buffer, size_t size) {
  return ptMsgQReceivePrio(handle, buffer, size, nullptr);
}

int ptMsgQNotify(int handle, int wake) {
  MsgQMngInfo* m = role_of(handle);
  if (m == nullptr || m->desc < 0) return refuse();
  return host_msg_notify(m->desc, wake);
}

// An invalid queue number gives 0, the same answer as a queue without a reader.
int ptMsgQCheckRcvMsgQOpened(int queue) {
  if (queue < 0 || queue >= PT_MSGQ_COUNT) return 0;
  return g_ablRcvMsgQOpened[queue];
}

// ---- record writers ----------------------------------------------------------------

int ptMsgQWriteHeaderSenderID(MsgQMsg* record, u8 sender) {
  if (record == nullptr || sender > MSGQ_MAX_SENDER) return -1;
  record->sender = sender;
  return 0;
}

int ptMsgQWriteHeaderMessage(MsgQMsg* record, u8 message) {
  if (record == nullptr) return -1;
  record->message = message;
  return 0;
}

// Splits the length high byte first, the reverse of param_len: 300 becomes 0x01 0x2C. Like the
// other header writers it reports failure by -1 alone and leaves errno as it was.
int ptMsgQWriteHeaderParamLen(MsgQMsg* record, u16 length) {
  if (record == nullptr || length > MSGQ_MAX_PARAM) return -1;
  record->param_len[0] = static_cast<u8>(length >> 8);
  record->param_len[1] = static_cast<u8>(length);
  return 0;
}

int ptMsgQWriteHeaderAll(MsgQMsg* record, u8 sender, u8 message, u16 length) {
  // Everything is checked before the first write, so a refused call leaves the header unchanged
  // and the results of the first two writers can be ignored.
  if (record == nullptr || sender > MSGQ_MAX_SENDER || length > MSGQ_MAX_PARAM) return -1;
  ptMsgQWriteHeaderSenderID(record, sender);
  ptMsgQWriteHeaderMessage(record, message);
  return ptMsgQWriteHeaderParamLen(record, length);
}

int ptMsgQGetHeaderLength(void) { return static_cast<int>(MSGQ_HDR_LEN); }

// Builds a parameter area piece by piece. The result is the end offset, to be passed as the next
// offset: 20 bytes at offset 100 return 120, and 0 means failure. The header's length field is not
// updated; the caller writes it as the final offset minus the header length.
int ptMsgQWriteParamPart(MsgQMsg* record, size_t offset, const void* data, size_t length) {
  if (record == nullptr || offset < MSGQ_HDR_LEN || offset > MSGQ_MSG_SIZE) return 0;
  Put p{reinterpret_cast<u8*>(record), offset};
  p.bytes(data, length);
  return p.total();
}

// As in all the type writers, the result is the record length with its header, or 0 when the parts
// do not fit, and the header itself is left for post() to fill.
int ptMsgQWriteParamType0(MsgQMsg* record, const void* data, size_t n) {
  if (record == nullptr) return 0;
  Put p{reinterpret_cast<u8*>(record)};
  p.bytes(data, n);
  return p.total();
}

int ptMsgQWriteParamType1(MsgQMsg* record, u32 sub, const void* data, size_t n) {
  if (record == nullptr) return 0;
  Put p{reinterpret_cast<u8*>(record)};
  p.u32v(sub);
  p.bytes(data, n);
  return p.total();
}

int ptMsgQWriteParamType2(MsgQMsg* record, u32 sub, u32 value1, u32 value2) {
  if (record == nullptr) return 0;
  Put p{reinterpret_cast<u8*>(record)};
  p.u32v(sub);
  p.u32v(value1);
  p.u32v(value2);
  return p.total();
}

int ptMsgQWriteParamType3(MsgQMsg* record, u32 sub, const void* addr, size_t a, const void* data,
                          size_t d) {
  // Tested before the lengths are narrowed to 16 bits. The tighter limit, the room left in the
  // record, is enforced by Put.
  if (record == nullptr || a > 0xFFFF || d > 0xFFFF) return 0;
  Put p{reinterpret_cast<u8*>(record)};
  p.u32v(sub);
  p.u16v(0);
  p.u16v(static_cast<u16>(a));
  p.bytes(addr, a);
  p.u16v(0);
  p.u16v(static_cast<u16>(d));
  p.bytes(data, d);
  return p.total();
}

// Sub, value, filler and length take 4 + 4 + 2 + 2 bytes, so the data starts at parameter offset
// 12.
int ptMsgQWriteParamType4(MsgQMsg* record, u32 sub, u32 value, const void* data, size_t d) {
  if (record == nullptr || d > 0xFFFF) return 0;
  Put p{reinterpret_cast<u8*>(record)};
  p.u32v(sub);
  p.u32v(value);
  p.u16v(0);
  p.u16v(static_cast<u16>(d));
  p.bytes(data, d);
  return p.total();
}

// ---- record readers ----------------------------------------------------------------

int ptMsgQReadHeaderSenderID(const MsgQMsg* record) { return record ? record->sender : -1; }
int ptMsgQReadHeaderMessage(const MsgQMsg* record) { return record ? record->message : -1; }
int ptMsgQReadHeaderParamLen(const MsgQMsg* record) { return record ? param_len(record) : -1; }

int ptMsgQReadHeaderAll(const MsgQMsg* record, u8* sender, u8* message, u16* length) {
  if (record == nullptr) return -1;
  if (sender) *sender = record->sender;
  if (message) *message = record->message;
  if (length) *length = param_len(record);
  return static_cast<int>(MSGQ_HDR_LEN);
}

// Reads the record as type 1, which works for types 1 to 4 because all of them begin with the
// sub-message. A receiver can therefore pick the layout by sub before decoding the rest.
int ptMsgQReadParamSubMsg(const MsgQMsg* record, u32* sub) {
  View v;
  if (view_of(record, 1, v) != 0) return -1;
  if (sub) *sub = v.sub;
  return 0;
}

// The Read functions copy into the caller's storage and set the lengths and values only after the
// copies succeeded. Any output pointer may be null.
int ptMsgQReadParamType0(const MsgQMsg* record, std::span<u8> data, u16* n) {
  View v;
  if (view_of(record, 0, v) != 0 || !copy_out(data, v.data, v.d)) return -1;
  if (n) *n = v.d;
  return 0;
}

int ptMsgQReadParamType1(const MsgQMsg* record, u32* sub, std::span<u8> data, u16* n) {
  View v;
  if (view_of(record, 1, v) != 0 || !copy_out(data, v.data, v.d)) return -1;
  if (sub) *sub = v.sub;
  if (n) *n = v.d;
  return 0;
}

int ptMsgQReadParamType2(const MsgQMsg* record, u32* sub, u32* value1, u32* value2) {
  return ptMsgQGetParamType2(record, sub, value1, value2);
}

int ptMsgQReadParamType3(const MsgQMsg* record, u32* sub, std::span<u8> addr, u16* a,
                         std::span<u8> data, u16* d) {
  View v;
  if (view_of(record, 3, v) != 0) return -1;
  // The address is copied before the data is checked, so when only the data span is too small the
  // call returns -1 with addr already overwritten.
  if (!copy_out(addr, v.addr, v.a) || !copy_out(data, v.data, v.d)) return -1;
  if (sub) *sub = v.sub;
  if (a) *a = v.a;
  if (d) *d = v.d;
  return 0;
}

int ptMsgQReadParamType4(const MsgQMsg* record, u32* sub, u32* value, std::span<u8> data,
                         u16* d) {
  View v;
  if (view_of(record, 4, v) != 0 || !copy_out(data, v.data, v.d)) return -1;
  if (sub) *sub = v.sub;
  if (value) *value = v.v1;
  if (d) *d = v.d;
  return 0;
}

// The Get functions hand out pointers into the record itself, valid only while that buffer lives
// and is not reused for the next receive.
int ptMsgQGetParamType0(const MsgQMsg* record, const u8** data, u16* n) {
  View v;
  if (view_of(record, 0, v) != 0) return -1;
  if (data) *data = v.data;
  if (n) *n = v.d;
  return 0;
}

int ptMsgQGetParamType1(const MsgQMsg* record, u32* sub, const u8** data, u16* n) {
  View v;
  if (view_of(record, 1, v) != 0) return -1;
  if (sub) *sub = v.sub;
  if (data) *data = v.data;
  if (n) *n = v.d;
  return 0;
}

int ptMsgQGetParamType2(const MsgQMsg* record, u32* sub, u32* value1, u32* value2) {
  View v;
  if (view_of(record, 2, v) != 0) return -1;
  if (sub) *sub = v.sub;
  if (value1) *value1 = v.v1;
  if (value2) *value2 = v.v2;
  return 0;
}

int ptMsgQGetParamType3(const MsgQMsg* record, u32* sub, const u8** addr, u16* a,
                        const u8** data, u16* d) {
  View v;
  if (view_of(record, 3, v) != 0) return -1;
  if (sub) *sub = v.sub;
  if (addr) *addr = v.addr;
  if (a) *a = v.a;
  if (data) *data = v.data;
  if (d) *d = v.d;
  return 0;
}

int ptMsgQGetParamType4(const MsgQMsg* record, u32* sub, u32* value, const u8** data, u16* d) {
  View v;
  if (view_of(record, 4, v) != 0) return -1;
  if (sub) *sub = v.sub;
  if (value) *value = v.v1;
  if (data) *data = v.data;
  if (d) *d = v.d;
  return 0;
}

// ---- senders ---------------------------------------------------------------------------

namespace {

// Completes the header of a record whose parameters are written and posts it.
int post(int handle, MsgQMsg& rec, u8 sender, u8 message, int total) {
  // Catches the 0 of a failed writer. A type 0 record without data has exactly the header length
  // and passes, with a parameter length of 0.
  if (total < static_cast<int>(MSGQ_HDR_LEN)) return -1;
  if (ptMsgQWriteHeaderAll(&rec, sender, message, static_cast<u16>(total - MSGQ_HDR_LEN)) != 0)
    return -1;
  return ptMsgQSend(handle, &rec);
}

}  // namespace

int ptMsgQSendType0Msg(int handle, u8 sender, u8 message, const void* data, size_t n) {
  // The record is not cleared first: only the header and the parameters counted in its length are
  // sent. The writer runs as an argument, so the parameters are in place before post() fills the
  // header.
  MsgQMsg rec;
  return post(handle, rec, sender, message, ptMsgQWriteParamType0(&rec, data, n));
}

int ptMsgQSendType1Msg(int handle, u8 sender, u8 message, u32 sub, const void* data, size_t n) {
  MsgQMsg rec;
  return post(handle, rec, sender, message, ptMsgQWriteParamType1(&rec, sub, data, n));
}

// ptKTSProtStopSide wakes a stack thread with this layout, carrying the two termination values.
int ptMsgQSendType2Msg(int handle, u8 sender, u8 message, u32 sub, u32 value1, u32 value2) {
  MsgQMsg rec;
  return post(handle, rec, sender, message, ptMsgQWriteParamType2(&rec, sub, value1, value2));
}

int ptMsgQSendType3Msg(int handle, u8 sender, u8 message, u32 sub, const void* addr, size_t a,
                       const void* data, size_t d) {
  MsgQMsg rec;
  return post(handle, rec, sender, message, ptMsgQWriteParamType3(&rec, sub, addr, a, data, d));
}

int ptMsgQSendType4Msg(int handle, u8 sender, u8 message, u32 sub, u32 value, const void* data,
                       size_t d) {
  MsgQMsg rec;
  return post(handle, rec, sender, message, ptMsgQWriteParamType4(&rec, sub, value, data, d));
}

int ptMsgQSendMPPPEvtMC(int handle, u8 sender, const void* data, size_t d) {
  u8 addr[16];
  int a = ptPktTxMakeAddrInfoMC(addr);
  // A negative address length would turn into a huge size_t here and be refused by the 0xFFFF
  // limit in ptMsgQWriteParamType3.
  return ptMsgQSendType3Msg(handle, sender, PT_MSG_MPPP_EVT, 3, addr, static_cast<size_t>(a), data,
                            d);
}

// ---- queue layer -------------------------------------------------------------------------

namespace ptmq {

namespace {

// Name slots; the board's key of a queue is 100 + its slot. "/msg/appsub3" has none.
constexpr char kNames[MQ_NAMES][20] = {
    "/msg/appmain", "/msg/appsub1", "/msg/appsub2", "/msg/prottx", "/msg/prottmr", "/msg/protrx",
};

// The mutex of one name slot and the System V id it guards. A slot's mutex, once made, is
// kept for the process's life, so a sender that found it can never see it freed beneath it
// by a later open of another role.
struct MqMutex {
  std::atomic<std::recursive_mutex*> mtx{nullptr};
  std::atomic<int> id{-1};
};
// Indexed by name slot, not by queue number. Lookups read it without g_mtxMqTable, hence the
// atomic members.
MqMutex g_mqMutex[MQ_NAMES];
std::mutex g_mtxMqTable;  // guards making and deleting slot mutexes

// One System V message: its type (32 - priority) and the record.
struct SysvMsg {
  // System V requires a positive type, which is why mq_send admits priorities only up to 31:
  // priority 31 becomes type 1 and priority 0 becomes type 32.
  long mtype;
  u8 text[MQ_MAX_BYTES];
};

// The current settings are fetched first because IPC_SET also writes the owner and mode from the
// same structure. A failure is not reported and the queue keeps its former limit.
void set_qbytes(int id, long bytes) {
  struct msqid_ds ds;
  if (host_msgctl(id, IPC_STAT, &ds) != 0) return;
  ds.msg_qbytes = static_cast<msglen_t>(bytes);
  host_msgctl(id, IPC_SET, &ds);
}

// Uses a status request purely to learn whether the id still names a queue this process can read.
bool answers(int id) {
  struct msqid_ds ds;
  return host_msgctl(id, IPC_STAT, &ds) == 0;
}

}  // namespace

int get_msg_index(const char* name) {
  if (name == nullptr) return -1;
  // The comparison spans the whole 20-byte slot, terminator included, so a longer name that merely
  // begins with a listed one does not match.
  for (int i = 0; i < MQ_NAMES; ++i)
    if (strncmp(name, kNames[i], sizeof kNames[i]) == 0) return i;
  return -1;
}

key_t get_msg_key(const char* name) {
  int i = get_msg_index(name);
  return i < 0 ? -1 : static_cast<key_t>(MQ_KEY_BASE + i);
}

// Also -1 for a known name whose queue has not been opened yet.
int get_msg_id(const char* name) {
  int i = get_msg_index(name);
  return i < 0 ? -1 : g_mqMutex[i].id.load();
}

// Resets every slot. No thread may be sending or receiving meanwhile, since the mutexes are freed
// without being locked.
void InitMqMutex(void) {
  for (int i = 0; i < MQ_NAMES; ++i) delete_mq_mutex(i);
}

// Binds a System V id to a slot and returns that id. Opening another role of the same queue keeps
// the existing mutex and only stores the id again.
int create_mq_mutex(int slot, int id) {
  if (slot < 0 || slot >= MQ_NAMES) return -1;
  std::lock_guard<std::mutex> lock(g_mtxMqTable);
  MqMutex& e = g_mqMutex[slot];
  if (e.mtx.load() == nullptr) e.mtx = new std::recursive_mutex;
  // Stored after the mutex exists, so a lookup by id does not find a slot without one.
  e.id = id;
  return id;
}

void delete_mq_mutex(int slot) {
  if (slot < 0 || slot >= MQ_NAMES) return;
  std::lock_guard<std::mutex> lock(g_mtxMqTable);
  // The id goes first, so that new lookups already miss the slot when its mutex is freed.
  g_mqMutex[slot].id = -1;
  delete g_mqMutex[slot].mtx.exchange(nullptr);
}

int get_index_of_mutex(int id) {
  if (id < 0) return -1;
  for (int i = 0; i < MQ_NAMES; ++i)
    if (g_mqMutex[i].id == id && g_mqMutex[i].mtx.load() != nullptr) return i;
  return -1;
}

std::recursive_mutex* get_mptr_of_mutex(int id) {
  int i = get_index_of_mutex(id);
  return i < 0 ? nullptr : g_mqMutex[i].mtx.load();
}

// Opens or creates the System V queue behind a name, sets its byte limit and prepares its mutex.
// Without IPC_EXCL an existing queue is simply returned, so all roles of one name share one id.
int mq_open(const char* name, int, int, const mq_attr* attr) {
  int slot = get_msg_index(name);
  if (slot < 0) {
    fputs("Error1 : mq_open(invalid key or name)\n", stdout);
    return -1;
  }
  int id = host_msgget(get_msg_key(name), IPC_CREAT | 0600);
  if (id < 0) {
    printf("Error2 : mq_open(%s)\n", name);
    return -1;
  }
  // Count times size is used only if both are positive and the product is at most 1 MiB: 60
  // records of 1024 bytes give 61440. A null or zero attr falls back to the default.
  long bytes = MQ_DEF_QBYTES;
  if (attr != nullptr && attr->mq_maxmsg > 0 && attr->mq_msgsize > 0 &&
      attr->mq_msgsize <= static_cast<long>(MQ_MAX_BYTES) &&
      attr->mq_maxmsg * attr->mq_msgsize <= 1048576)
    bytes = attr->mq_maxmsg * attr->mq_msgsize;
  set_qbytes(id, bytes);
  if (create_mq_mutex(slot, id) < 0) {
    fputs("Error3 : mq_open(mutex)\n", stdout);
    return -1;
  }
  return id;
}

int mq_send(int id, const void* data, size_t length, unsigned priority) {
  if (!answers(id)) {
    printf("Error0 : mq_send(%d)\n", id);
    return -1;
  }
  std::recursive_mutex* m = get_mptr_of_mutex(id);
  // The length limit protects the copy into msg.text below, and a missing mutex means the id was
  // not opened through mq_open.
  if (priority > 31 || data == nullptr || length == 0 || length > MQ_MAX_BYTES || m == nullptr) {
    printf("Error1 : mq_send(%d)\n", id);
    errno = EINVAL;
    return -1;
  }
  SysvMsg msg;
  msg.mtype = 32 - static_cast<long>(priority);
  // Copied before the lock is taken, so the mutex covers the send alone.
  memcpy(msg.text, data, length);
  std::lock_guard<std::recursive_mutex> lock(*m);
  return host_msgsnd(id, &msg, length, IPC_NOWAIT) == 0 ? 0 : -1;
}

int mq_receive(int id, void* buffer, size_t length, unsigned* priority) {
  if (!answers(id)) {
    printf("Error0 : mq_receive(%d)\n", id);
    return -1;
  }
  std::recursive_mutex* m = get_mptr_of_mutex(id);
  if (buffer == nullptr || length == 0 || m == nullptr) {
    printf("Error1 : mq_receive(%d)\n", id);
    errno = EINVAL;
    return -1;
  }
  SysvMsg msg;
  ssize_t n;
  {
    std::lock_guard<std::recursive_mutex> lock(*m);
    // Type -32: the lowest type, that is the highest priority, first; oldest first within it.
    n = host_msgrcv(id, &msg, MQ_MAX_BYTES, -32, IPC_NOWAIT);
  }
  if (n < 0) return -1;
  // Received into our own buffer first, so that a record longer than the caller's buffer
  // is refused instead of written past it.
  if (static_cast<size_t>(n) > length) {
    // msgrcv has already removed the record, so one refused here is lost. A 1024-byte buffer holds
    // any record that ptMsgQSendPrio accepts.
    errno = EMSGSIZE;
    return -1;
  }
  memcpy(buffer, msg.text, static_cast<size_t>(n));
  // Undoes the mapping of mq_send: type 1 gives back priority 31.
  if (priority != nullptr) *priority = static_cast<unsigned>(32 - msg.mtype);
  return static_cast<int>(n);
}

// Fills in the number of waiting messages only; the other fields of attr keep what the caller had
// in them.
int mq_getattr(int id, mq_attr* attr) {
  struct msqid_ds ds;
  if (attr == nullptr || host_msgctl(id, IPC_STAT, &ds) != 0) return -1;
  attr->mq_curmsgs = static_cast<long>(ds.msg_qnum);
  return 0;
}

// Only the byte limit can be changed; old receives just the message count. The result is 0 once
// the queue answers, whether or not the new limit was accepted.
int mq_setattr(int id, const mq_attr* attr, mq_attr* old) {
  struct msqid_ds ds;
  if (host_msgctl(id, IPC_STAT, &ds) != 0) return -1;
  if (old != nullptr) old->mq_curmsgs = static_cast<long>(ds.msg_qnum);
  if (attr != nullptr && attr->mq_maxmsg > 0 && attr->mq_msgsize > 0)
    set_qbytes(id, attr->mq_maxmsg * attr->mq_msgsize);
  return 0;
}

// The -1 is no error for the callers above: ptMsgQClose and ptMsgQTerminate ignore it and do their
// bookkeeping in the role table.
int mq_close(int) { return -1; }
int mq_unlink(const char*) { return -1; }
int mq_destroy(int) { return -1; }

int call_mq_open(const char* name, int nonblock) {
  // Zero sizes make mq_open choose the default byte limit. The nonblock argument changes nothing,
  // since mq_open ignores the flags.
  const mq_attr empty{};
  return mq_open(name, O_CREAT | O_RDWR | (nonblock ? O_NONBLOCK : 0), 0600, &empty);
}

}  // namespace ptmq
