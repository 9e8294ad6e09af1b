// Print and input channels on System V message queues (see lineif.h).
//
// Writers: any thread, through the front-ends. Drain and fill: the line monitor thread.
// smPrn and smInp serialise opening, closing, line and flag changes; each print channel's
// recursive mutex is held while its message buffer is filled and sent, so the texts of one
// channel leave whole and in the order they were queued. Nothing here allocates after a
// channel is open, and no print waits for a line.
//
// Wake-ups: every text queued on a print channel, and every change of a channel's line or
// flags, posts the monitor's wake-up, on which the line monitor sleeps while it has
// nothing to move; every character queued on an input channel posts that channel's
// wake-up, on which its reader sleeps. Both are event descriptors named to the host's
// queue notification, so a text or key queued by any path wakes its reader.
#include "console/lineif.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/msg.h>

#include "console/commline.h"
#include "host/host_sys.h"
#include "platform/mtlog.h"
#include "platform/timebase.h"

PrnDrv g_PrnDrv[LI_CHANNELS];
InpDrv g_InpDrv[LI_CHANNELS];

namespace {

std::mutex mtxSeed;  // guards the two counters below
u32 g_seedMsgId = 1;
long g_seedMsgType = 1;

std::mutex smPrn;  // print-channel table: open, close, lines, flags
std::mutex smInp;  // input-channel table

// The trace queue that nothing writes to, and its state (off: 0, -1).
int piUdpTrc = -1;
long piTypeUdpTrc;
struct {
  int on;
  int port;
} gUdpTrc{0, -1};

// Wake-ups, opened once and kept for the process's life (a sender may still be posting one
// while a channel closes).
std::atomic<int> g_monitorWake{-1};
std::atomic<int> g_inputWake[LI_CHANNELS] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
static_assert(LI_CHANNELS == 10, "one initialiser per input channel");
// A queue that could not be named to the host posts nothing: its reader then looks at the
// old pace instead of sleeping on a wake-up that never comes.
std::atomic<bool> g_monitorDeaf{false};
std::atomic<bool> g_inputHeard[LI_CHANNELS];

void wake_monitor() { wake_post(g_monitorWake); }

// A kernel message of one text: the message type, then up to LI_MAX_TEXT bytes.
struct TextMsg {
  long mtype;
  char text[LI_MAX_TEXT + 1];
};

struct CharMsg {
  long mtype;
  char c;
};

bool bad(int channel) { return channel < 0 || channel >= LI_CHANNELS; }

// One message of a print channel into buf, without waiting. The byte count, 0 when none.
int take_text(PrnDrv& d, TextMsg& buf) {
  ssize_t n = host_msgrcv(d.queue_id, &buf, LI_MAX_TEXT, 0, IPC_NOWAIT | MSG_NOERROR);
  return n > 0 ? static_cast<int>(n) : 0;
}

// A channel's queue and buffer; on failure neither is left behind.
bool open_queue(int& queue_id, char*& buffer, u32 queue_bytes, size_t buffer_bytes) {
  queue_id = seed_createQueue(queue_bytes);
  if (queue_id < 0) return false;
  buffer = static_cast<char*>(malloc(buffer_bytes));
  if (buffer != nullptr) return true;
  host_msgctl(queue_id, IPC_RMID, nullptr);
  queue_id = -1;
  return false;
}

void set_flag(std::atomic<u8>& flag, u8 value, int operation) {
  if (operation == 0) flag |= value;
  else if (operation == 1) flag &= value;
}

void open_wake(std::atomic<int>& wake) {
  if (wake < 0) wake = wake_open();
}

// Print channel 0 as mt_printf reaches it.
int put_channel0(const char* text, int length) { return LI_PutStringPrn(0, text, length); }
int channel0_open() { return LI_GetPrintLine(0) != -1 ? 1 : 0; }
constexpr MtPrintChannel kPrintChannel0{put_channel0, channel0_open};

}  // namespace

key_t seed_genMsgKey(void) {
  std::lock_guard<std::mutex> lock(mtxSeed);
  key_t key = static_cast<key_t>(0x33550000u | (g_seedMsgId & 0xFFFFu));
  ++g_seedMsgId;
  return key;
}

long seed_genMsgType(void) {
  std::lock_guard<std::mutex> lock(mtxSeed);
  return g_seedMsgType++;
}

int seed_createQueue(u32 bytes) {
  int id = host_msgget(seed_genMsgKey(), IPC_CREAT | 0666);
  if (id < 0) return id;
  struct msqid_ds ds;
  if (host_msgctl(id, IPC_STAT, &ds) == 0) {
    ds.msg_qbytes = bytes;
    host_msgctl(id, IPC_SET, &ds);
  }
  return id;
}

// ---- print channels --------------------------------------------------------------------

void LI_PrnInitialize(void) {
  {
    std::lock_guard<std::mutex> lock(smPrn);
    for (auto& d : g_PrnDrv) {
      d.line = -1;
      d.backup_line = -1;
      d.accept = 0;
      d.drain = 0;
      d.wait = 0;
      d.queue_bytes = 0;
      d.buffer = nullptr;
    }
  }
  open_wake(g_monitorWake);
  piUdpTrc = seed_createQueue(160);
  piTypeUdpTrc = seed_genMsgType();
  gUdpTrc = {0, -1};
  // mt_printf reaches channel 0 from here on.
  mt_set_print_channel(&kPrintChannel0);
}

int LI_OpenPrint(int channel, int line, u32 size, u8 wait) {
  if (bad(channel)) return -1;
  std::lock_guard<std::mutex> lock(smPrn);
  PrnDrv& d = g_PrnDrv[channel];
  if (d.line != -1) return -1;
  // A channel without its queue or buffer would take every text and queue none.
  if (!open_queue(d.queue_id, d.buffer, size, sizeof(long) + size)) return -1;
  long type = seed_genMsgType();
  memcpy(d.buffer, &type, sizeof type);
  d.queue_bytes = size;
  d.backup_line = -1;
  d.accept = 1;
  d.drain = 1;
  d.wait = wait;
  LI_MonitorHears(d.queue_id);
  d.line.store(line, std::memory_order_release);  // last: the channel is open from here
  wake_monitor();
  return 0;
}

void LI_ClosePrint(int channel) {
  if (bad(channel)) return;
  std::lock_guard<std::mutex> lock(smPrn);
  PrnDrv& d = g_PrnDrv[channel];
  std::lock_guard<std::recursive_mutex> lock2(d.mutex);
  d.line = -1;
  d.backup_line = -1;
  d.accept = 0;
  d.drain = 0;
  if (d.queue_id >= 0) host_msgctl(d.queue_id, IPC_RMID, nullptr);
  d.queue_id = -1;
  free(d.buffer);
  d.buffer = nullptr;
}

int LI_PutStringPrn(int channel, const char* text, int length) {
  if (bad(channel) || text == nullptr || length <= 0) return 0;
  PrnDrv& d = g_PrnDrv[channel];
  if (d.line.load(std::memory_order_acquire) == -1) return 0;
  std::lock_guard<std::recursive_mutex> lock(d.mutex);
  if (!d.accept || d.buffer == nullptr) return 0;

  // A text never exceeds what the drain can take in one message, nor the channel's buffer.
  size_t len = static_cast<size_t>(length);
  if (len > LI_MAX_TEXT) len = LI_MAX_TEXT;
  if (len > d.queue_bytes) len = d.queue_bytes;
  char* body = d.buffer + sizeof(long);
  memcpy(body, text, len);

  struct msqid_ds ds;
  if (host_msgctl(d.queue_id, IPC_STAT, &ds) != 0) return 0;
  size_t room = ds.msg_qbytes > ds.msg_cbytes ? ds.msg_qbytes - ds.msg_cbytes : 0;
  if (room < len) {
    if (room < 3) return 0;
    len = room;
    memcpy(body + len - 3, "~\n\r", 3);
  }
  if (host_msgsnd(d.queue_id, d.buffer, len, IPC_NOWAIT) != 0) return 0;
  return static_cast<int>(len);
}

int LI_PutCharPrn(int channel, char character) {
  if (bad(channel)) return -1;
  PrnDrv& d = g_PrnDrv[channel];
  if (d.line.load(std::memory_order_acquire) == -1) return -1;
  if (!d.accept) return 0;
  // A message of its own, so that a put that waits for room holds no lock of the channel.
  CharMsg m{};
  {
    std::lock_guard<std::recursive_mutex> lock(d.mutex);
    if (d.buffer == nullptr) return -1;
    memcpy(&m.mtype, d.buffer, sizeof m.mtype);
  }
  m.c = character;
  if (host_msgsnd(d.queue_id, &m, 1, d.wait ? 0 : IPC_NOWAIT) != 0) {
    printf("------- error\n\r");
    return 0;
  }
  return 1;
}

int LI_GetStringPrn(int channel, char* out, size_t size) {
  if (bad(channel)) return -1;
  PrnDrv& d = g_PrnDrv[channel];
  if (d.line.load(std::memory_order_acquire) == -1) return -1;
  if (!d.drain) return 0;
  TextMsg m;
  int n = take_text(d, m);
  if (n > 0 && out != nullptr) {
    size_t c = static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size;
    memcpy(out, m.text, c);
    n = static_cast<int>(c);
  }
  return n;
}

int LI_PrintAll(void) {
  static TextMsg rx;  // only the line monitor drains
  int wrote = 0;
  LI_PrintUdpTraceEvt();
  for (int ch = 0; ch < LI_CHANNELS; ++ch) {
    PrnDrv& d = g_PrnDrv[ch];
    for (int i = 0; i < LI_DRAIN_BATCH; ++i) {
      int line = d.line.load(std::memory_order_acquire);
      if (line == -1 || !d.drain) break;
      int n = take_text(d, rx);
      if (n <= 0) break;
      COMM_Put_String(line, rx.text, n);
      LI_PrintUdpTraceData(rx.text, n);
      wrote = 1;
    }
  }
  return wrote;
}

int LI_GetPrintLine(int channel) { return bad(channel) ? -1 : g_PrnDrv[channel].line.load(); }

int LI_ChangePrintLine(int channel, int line) {
  if (bad(channel)) return -1;
  std::lock_guard<std::mutex> lock(smPrn);
  PrnDrv& d = g_PrnDrv[channel];
  int prev = d.line;
  if (prev == -1) return -1;
  d.backup_line = prev;
  d.line = line;
  wake_monitor();
  return prev;
}

void LI_ChangeAllPrintLine(int line) {
  if (line > 9) return;
  std::lock_guard<std::mutex> lock(smPrn);
  for (auto& d : g_PrnDrv) {
    if (d.line == -1) continue;
    d.backup_line = d.line.load();
    d.line = line;
  }
  wake_monitor();
}

void LI_RecoverBackupPrintLine(void) {
  std::lock_guard<std::mutex> lock(smPrn);
  for (auto& d : g_PrnDrv) {
    if (d.backup_line == -1) continue;
    d.line = d.backup_line.load();
    d.backup_line = -1;
  }
  wake_monitor();
}

void LI_ChangePrintState(int channel, u8 drain, u8 accept, u8 wait, int operation) {
  if (bad(channel)) return;
  std::lock_guard<std::mutex> lock(smPrn);
  PrnDrv& d = g_PrnDrv[channel];
  if (d.line == -1) return;
  set_flag(d.drain, drain, operation);
  set_flag(d.accept, accept, operation);
  set_flag(d.wait, wait, operation);
  wake_monitor();  // held texts may leave now
}

void LI_DisablePrintLine(int line, int except_channel) {
  for (int ch = 0; ch < LI_CHANNELS; ++ch)
    if (ch != except_channel && g_PrnDrv[ch].line == line) LI_ChangePrintState(ch, 0, 1, 1, 1);
}

void LI_EnablePrintLine(int line, int except_channel) {
  for (int ch = 0; ch < LI_CHANNELS; ++ch)
    if (ch != except_channel && g_PrnDrv[ch].line == line) LI_ChangePrintState(ch, 1, 0, 0, 0);
}

// ---- input channels --------------------------------------------------------------------

void LI_InpInitialize(void) {
  std::lock_guard<std::mutex> lock(smInp);
  for (auto& d : g_InpDrv) {
    d.line = -2;
    d.backup_line = -2;
    d.accept = 0;
    d.read_enable = 0;
    d.wait = 0;
    d.lock = 0;
    d.queue_bytes = 0;
    d.buffer = nullptr;
  }
}

namespace {
// Another open channel on `line` that accepts characters (the line's reader).
bool line_taken(int line, int except) {
  for (int ch = 0; ch < LI_CHANNELS; ++ch)
    if (ch != except && g_InpDrv[ch].line != -2 && g_InpDrv[ch].line == line &&
        g_InpDrv[ch].accept == 1)
      return true;
  return false;
}
}  // namespace

int LI_OpenInput(int channel, int line, u32 size, u8 wait) {
  if (bad(channel)) return -1;
  std::lock_guard<std::mutex> lock(smInp);
  InpDrv& d = g_InpDrv[channel];
  if (d.line != -2 || line_taken(line, channel)) return -1;
  if (!open_queue(d.queue_id, d.buffer, size, LI_INPUT_BUFFER)) return -1;
  long type = seed_genMsgType();
  memcpy(d.buffer, &type, sizeof type);
  d.queue_bytes = size;
  d.backup_line = -2;
  d.accept = 1;
  d.read_enable = 1;
  d.wait = wait;
  d.lock = 0;
  open_wake(g_inputWake[channel]);
  g_inputHeard[channel] = g_inputWake[channel] >= 0 && host_msg_notify(d.queue_id, g_inputWake[channel]) == 0;
  d.line.store(line, std::memory_order_release);
  wake_monitor();  // a line to read
  return 0;
}

void LI_CloseInput(int channel) {
  if (bad(channel)) return;
  std::lock_guard<std::mutex> lock(smInp);
  InpDrv& d = g_InpDrv[channel];
  d.line = -2;
  d.backup_line = -2;
  d.accept = 0;
  d.read_enable = 0;
  free(d.buffer);
  d.buffer = nullptr;
  if (d.queue_id >= 0) host_msgctl(d.queue_id, IPC_RMID, nullptr);
  d.queue_id = -1;
  wake_post(g_inputWake[channel]);  // its reader learns that the channel is gone
}

int LI_GetIputLine(int channel) { return bad(channel) ? -ENOENT : g_InpDrv[channel].line.load(); }

int LI_ChangeIputLine(int channel, int line) {
  if (bad(channel)) return -ENOENT;
  std::lock_guard<std::mutex> lock(smInp);
  InpDrv& d = g_InpDrv[channel];
  if (d.line == -2) return -ENOENT;
  if (line_taken(line, channel)) return -1;
  int prev = d.line;
  d.backup_line = prev;
  d.line = line;
  wake_monitor();
  wake_post(g_inputWake[channel]);  // its reader looks at the new line
  return prev;
}

void LI_ChangeInputState(int channel, u8 read_enable, u8 accept, u8 wait, int operation) {
  if (bad(channel)) return;
  std::lock_guard<std::mutex> lock(smInp);
  InpDrv& d = g_InpDrv[channel];
  if (d.line == -2) return;
  set_flag(d.read_enable, read_enable, operation);
  set_flag(d.accept, accept, operation);
  set_flag(d.wait, wait, operation);
  wake_post(g_inputWake[channel]);  // queued keys may be read now
}

int LI_LockInputLine(int channel) {
  if (bad(channel)) return -1;
  std::lock_guard<std::mutex> lock(smInp);
  InpDrv& d = g_InpDrv[channel];
  if (d.line == -2) return -1;
  for (int ch = 0; ch < LI_CHANNELS; ++ch)
    if (ch != channel && g_InpDrv[ch].line != -2 && g_InpDrv[ch].line == d.line &&
        g_InpDrv[ch].lock == 1)
      return -1;
  d.lock = 1;
  return 0;
}

int LI_UnlockInputLine(int channel) {
  if (bad(channel) || g_InpDrv[channel].line == -2) return -1;
  g_InpDrv[channel].lock = 0;
  return 0;
}

int LI_GetInputMode(int channel) {
  if (bad(channel) || g_InpDrv[channel].line == -2) return -1;
  return g_InpDrv[channel].lock;
}

int LI_PutCharInput(int channel) {
  if (bad(channel)) return 0;
  InpDrv& d = g_InpDrv[channel];
  int line = d.line.load(std::memory_order_acquire);
  if (line == -2) return -2;
  char c;
  if (COMM_Get_Char(line, &c) != 1 || !d.accept) return 0;
  CharMsg m{};
  memcpy(&m.mtype, d.buffer, sizeof m.mtype);
  m.c = c;
  // Never waits, whatever `wait` says: a full queue drops the key rather than freezing the
  // line monitor, which alone drains every line.
  return host_msgsnd(d.queue_id, &m, 1, IPC_NOWAIT) == 0 ? 1 : 0;
}

int LI_PutCharAll(void) {
  int queued = 0;
  for (int ch = 0; ch < LI_CHANNELS; ++ch)
    if (g_InpDrv[ch].line != -2 && LI_PutCharInput(ch) == 1) ++queued;
  return queued;
}

int LI_MonitorWake(void) { return g_monitorDeaf ? -1 : g_monitorWake.load(); }

void LI_MonitorHears(int queue_id) {
  if (g_monitorWake < 0 || host_msg_notify(queue_id, g_monitorWake) != 0) g_monitorDeaf = true;
}

void LI_WakeMonitor(void) { wake_monitor(); }

int LI_WaitCharInput(int channel, unsigned ms, unsigned look_ms) {
  const int wake = bad(channel) || !g_inputHeard[channel] ? -1 : g_inputWake[channel].load();
  return wake_wait(wake, ms, look_ms);
}

int LI_GetCharInput(int channel, char* out) {
  if (bad(channel)) return -1;
  InpDrv& d = g_InpDrv[channel];
  if (d.line.load(std::memory_order_acquire) == -2) return -ENOENT;
  if (!d.read_enable) return -1;
  CharMsg m;
  if (host_msgrcv(d.queue_id, &m, 1, 0, IPC_NOWAIT | MSG_NOERROR) != 1) return -1;
  if (out) *out = m.c;
  return 0;
}

void LI_ResetInput(int channel) {
  if (bad(channel)) return;
  InpDrv& d = g_InpDrv[channel];
  if (d.line.load(std::memory_order_acquire) == -2) return;
  CharMsg m;
  while (host_msgrcv(d.queue_id, &m, 1, 0, IPC_NOWAIT | MSG_NOERROR) >= 0) {
  }
}

// ---- UDP trace hooks ---------------------------------------------------------------------

void LI_PrintUdpTraceData(const char*, int) {}
void LI_PrintUdpTraceEvt(void) {}
int LI_PrintInitUdpTrace(void) { return 0; }
int LI_PrintSetupUdpTrace(int, int) { return 0; }
int LI_PrintGetUdpTrace(void) { return gUdpTrc.on; }
