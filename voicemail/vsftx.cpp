// Playback threads and the voice-frame stream: each playing channel sends its open file
// to the DSP, one 20 ms frame per end-of-file synchronised data command, out of two
// 16000-byte buffers that the main loop fills from the file (the stream never reads the
// flash file system). Prompts of the other law are converted; a frame that a buffer cannot
// fill is completed with silence.
//
// Threads: the main loop (refill, seek, end-of-play clean-up, the stop), the playback
// threads, the DSP receive thread. A playback thread sends its channel's first frame 45 ms
// after its start, without waiting for the DSP's answer; the answer, on the DSP receive
// thread, sends the next frame at once when it is in at least 3 ms after the last send and
// needs no file step, so a DSP that paces the stream at real time wakes no playback
// thread between frames. Any other frame (too soon, the end of a file, a send that ended
// at once) goes back to the channel's thread, which waits out the 3 ms and sends it. A
// channel's frame state belongs to one side at a time: g_txChain says which. The stop
// posts the thread's wake-up; the thread gives up the frame in flight at once (the DSP
// library completes it and takes a late answer for a retransmission), so that the stop's
// own DSP commands never queue behind a frame the DSP may not answer, and leaves. A stream
// that cannot send (its connection gone) says so once and ends its play.
// With a test's sender in place every frame is the thread's and waits for its answer.
// Hand-offs with the main loop are the record's atomic flags: nand_rd_state carries the
// buffers (each side moves it only out of the states it owns, the main loop with a
// compare-and-swap, so a move the stream made meanwhile is never undone: a move's read
// runs in a state of its own, which a second move overwrites); tx_flag stops
// the thread, end_play reports its end. A thread is joined, never cancelled.
//
// Limits: frames of at most 720 bytes; one block read per channel slot (800 ms); a frame
// whose answer never comes (its connection closed under it) is given up after 35 s; a stop
// gives it up at once.
#include <cstring>
#include <pthread.h>

#include "console/mtprint.h"
#include "voicemail/g711.h"
#include "dsp/channel/dspchan.h"
#include "dsp/hostlib/dcore.h"
#include "dsp/hostlib/ut_osw.h"
#include "host/host_sys.h"
#include "link/linkapp.h"
#include "platform/timebase.h"
#include "platform/vmfile.h"
#include "voicemail/vsf.h"

namespace {

constexpr int kSynEofType = 42;      // only printed by the sender
constexpr u32 kIdlePasses = 15;      // 45 ms before the first frame
constexpr u64 kPassUsec = 3000;      // least time from one send to the next
constexpr u16 kDefaultFrame = 160;   // 20 ms of G.711
constexpr u32 kBytesPerSec = 8000;

pthread_t fcdTXThread_g[VSF_CH_COUNT];
// Posted by the stop of the channel's thread; opened before the channel's first thread.
std::atomic<int> g_playWake[VSF_CH_COUNT] = {-1, -1, -1, -1, -1, -1, -1, -1};
static_assert(VSF_CH_COUNT == 8, "one initialiser per channel");
std::atomic<vsf_synceof_send_fn> g_synEofSend{nullptr};
// File bytes in the frame being sent (the rest is silence); the side that owns the frame.
u16 g_txVoice[VSF_CH_COUNT];
// Set by the answer side when its send found the stream unable to send; the thread ends.
std::atomic<bool> g_txCannot[VSF_CH_COUNT];
// The id of the frame in flight when it is the last of the play (nothing follows it but
// the play's end), else 0; set by the sender before the send.
std::atomic<u32> g_txLastId[VSF_CH_COUNT];
// Who owns the channel's frame state: kThreadOwns its playback thread; kAnswerOwns the DSP
// receive thread, building the next frame; any other value is the request id of the frame
// in flight, whose answer takes the state. Ids: a per-channel count above the channel.
constexpr u32 kThreadOwns = 0, kAnswerOwns = 1;
std::atomic<u32> g_txChain[VSF_CH_COUNT];
u32 g_txChainSeq[VSF_CH_COUNT];  // the last id's count; by the owner
u64 g_txSentAt[VSF_CH_COUNT];    // steady time of the last send; by the owner
constexpr u64 kChainLostUsec = 35000000;  // beyond the DSP library's 30 s answer time-out
constexpr u64 kStopLostUsec = 1000000;
// The answer to the last frame of a play ends the play; one that does not come in this
// time is given up, so that a DSP that leaves it unanswered does not hold the play's end.
constexpr u64 kLastLostUsec = 500000;

bool valid(int ch) { return ch >= 0 && ch < VSF_CH_COUNT; }

void put_le16(u8* p, u16 v) {
  p[0] = static_cast<u8>(v);
  p[1] = static_cast<u8>(v >> 8);
}

// A channel whose frame length was reset after an earlier play (the record's reset clears
// it, a new voice connect sets it) still streams 20 ms frames: a length of 0 would send
// nothing and never reach the end of the file.
u16 frame_size(const vsf_chan_info& c) {
  const u16 s = c.frame_len == 0 ? kDefaultFrame : c.frame_len;
  return s > sizeof gHostSpeechFrame[0].payload ? static_cast<u16>(sizeof gHostSpeechFrame[0].payload) : s;
}

void header(host_speech_frame& f, u16 cnt, u16 s) {
  f.byte_pos = static_cast<u32>(cnt) * s;
  f.flag = 1;
  f.size = s;
}

// Copies up to s bytes from the buffer at buf_pos into the frame, converting a prompt of
// the other law, and completes a short frame with (unconverted) silence.
void fill_from(vsf_chan_info& c, int ch, const u8* buf, u16 s) {
  host_speech_frame& f = gHostSpeechFrame[ch];
  const u32 left = c.buf_a_len - c.buf_pos;
  const u16 r = left >= s ? s : static_cast<u16>(left);
  const u8* from = buf + c.buf_pos;
  const bool mu_system = g_nation == 0x1FFF;
  int conv = 0;  // 1 A to mu, 2 mu to A
  if (c.mtype == MSG_TYPE_PROMPT && c.ncode >= 1 && c.ncode <= 6) {
    const bool alaw_set = g_ppt_pcm_type[c.ncode - 1] & 1;
    if (mu_system && alaw_set) conv = 1;
    else if (!mu_system && !alaw_set) conv = 2;
  }
  if (conv == 1)
    for (u16 i = 0; i < r; ++i) f.payload[i] = ConvertAtoUlaw(from[i]);
  else if (conv == 2)
    for (u16 i = 0; i < r; ++i) f.payload[i] = ConvertUtoAlaw(from[i]);
  else
    memcpy(f.payload, from, r);
  if (r < s) memset(f.payload + r, NULL_DATA, s - r);
  c.buf_pos += r;
  g_txVoice[ch] = r;
}

void fill_silence(int ch, u16 s) {
  memset(gHostSpeechFrame[ch].payload, NULL_DATA, s);
  g_txVoice[ch] = 0;
}

// The next file at the end of one; false when the play is over. A stop that came meanwhile
// leaves the file alone (the stopping side closes it once this thread has left).
bool next_file(vsf_chan_info& c, int ch) {
  if (!c.tx_flag) return false;
  if (c.preamble_on == 1) {
    VmFileClose(c.fd);
    c.fd = -1;
    c.preamble_on = 0;
    vsf_get_usr_msg(ch);
    return true;
  }
  if (c.moh_loop == 1) {
    vsf_rewind_moh_msg(ch);
    return true;
  }
  if (c.ppt_cnt < 2 || c.ppt_cnt <= c.ppt_idx + 1) return false;
  VmFileClose(c.fd);
  c.fd = -1;
  if (c.multi_lang == 1) vsf_get_next_sg_link(ch);
  else vsf_get_next_ppt_link(ch);
  return true;
}

int start_thread(int ch, void* (*routine)(void*), const char* fail) {
  if (!valid(ch)) return 255;
  vsf_chan_info& c = vsf_chan[ch];
  c.tx_thread = 0;
  pthread_attr_t attr;
  initPthrAttr(&attr, 3);
  // Joinable: the main loop joins the thread once it has left, so nothing acts on a thread
  // that has already ended.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE);
  // Set before the thread exists: the next tick's clean-up must not take a thread that has
  // not yet run for one that has ended.
  c.tx_flag = 1;
  if (g_playWake[ch] < 0) g_playWake[ch] = wake_open();
  wake_take(g_playWake[ch]);  // a stop of an earlier thread is not this one's
  g_txCannot[ch] = false;
  const int r = tc_pthread_create(&fcdTXThread_g[ch], &attr, routine,
                                  reinterpret_cast<void*>(static_cast<intptr_t>(ch)));
  pthread_attr_destroy(&attr);
  if (r == 0) {
    c.tx_thread = 1;
    return 0;
  }
  UT_ErrorLog(3, "%s", fail);
  c.tx_flag = 0;
  c.tx_thread = 0;
  return 255;
}

// What build_frame leaves: the end of the play, a frame to send, or a frame the answer
// side leaves to the thread (the end of a file, or the play start failed).
enum Built { kEnd, kFrame, kToThread };

// Builds the channel's next frame into gHostSpeechFrame; *size its length. `answer_side`:
// built on the DSP receive thread, which takes no file step.
Built build_frame(int ch, u16* size, bool answer_side) {
  vsf_chan_info& c = vsf_chan[ch];
  host_speech_frame& f = gHostSpeechFrame[ch];
  const u16 s = frame_size(c);
  *size = s;
  // One reading of the state and the pause decides the frame.
  u8 state = c.nand_rd_state.load();
  if (state == 8) return answer_side ? kToThread : kEnd;
  const bool idle = state == 0 || state == 1 || state == VSF_RD_SEEK || state == VSF_RD_MOVING || c.paused.load();
  const bool used_up = !idle && c.buf_pos >= c.buf_a_len;
  const bool eof = used_up && state != 2 && state != 3 && state != 5 && state != 6;
  if (eof && answer_side) return kToThread;
  header(f, c.frame_cnt, s);
  ++c.frame_cnt;
  // Nothing to play yet (the first block or the block after a move is being read), or paused.
  if (idle) {
    fill_silence(ch, s);
    return kFrame;
  }
  const bool on_b = state >= 5 && state <= 7;
  if (!used_up) {
    fill_from(c, ch, on_b ? c.buf_b : c.buf_a, s);
    return kFrame;
  }
  if (state == 3 || state == 6) {
    // Switch to the other buffer, which the main loop has filled. A short fill is the end
    // of the file: the state says so at once, so no read of the buffer after it is asked.
    c.buf_pos = 0;
    c.buf_a_len = static_cast<u32>(c.nand_rd_result);
    const bool last = c.buf_a_len < c.read_block;
    state = state == 3 ? (last ? 7 : 5) : (last ? 4 : 2);
    c.nand_rd_state = state;
    fill_from(c, ch, state == 5 || state == 7 ? c.buf_b : c.buf_a, s);
    return kFrame;
  }
  // The other buffer is not filled yet (a DSP faster than real time): silence until it is,
  // never the stale buffer.
  if (state == 2 || state == 5) {
    fill_silence(ch, s);
    return kFrame;
  }
  // End of the file (states 4 and 7): the next file, or the end of the play.
  c.buf_pos = 0;
  if (!next_file(c, ch)) return kEnd;
  header(f, c.frame_cnt, s);
  nand_read_op_start(ch);
  ++c.frame_cnt;
  fill_silence(ch, s);
  return kFrame;
}

// Puts the built frame into the channel's SYNCEOF row.
void pack_row(int ch, u16 size) {
  PassThruCmd& row = g_stSyncEofPassThruCmds[ch];
  memcpy(row.block + 12, &gHostSpeechFrame[ch], size + 8u);
  const u16 total = static_cast<u16>(size + 20);
  row.buf_len = total;
  row.cmd_len = total;
  put_le16(row.block, total);
  put_le16(row.block + 18, size);
}

// After a frame's answer: the position and the moves asked meanwhile.
void after_send(int ch) {
  vsf_chan_info& c = vsf_chan[ch];
  // The position counts the file bytes this frame carried: silence while a block is read,
  // paused or padding a short frame is not the file's. A pause that came during the send
  // does not unsend the frame.
  c.play_pos += g_txVoice[ch];
  g_txVoice[ch] = 0;
  const bool rew = c.rew_req, fwd = c.fwd_req;
  if (!rew && !fwd) return;
  const u32 step = c.move_sec * kBytesPerSec;
  u32 pos = c.play_pos;
  if (rew) {
    pos = pos > step ? pos - step : 0;
    if (c.preamble_on == 0 && pos < VM_HEADER_SIZE) pos = VM_HEADER_SIZE;  // the voice of a user message
  } else {
    pos = pos + step < c.flen ? pos + step : c.flen;
  }
  c.play_pos = pos;
  // The main loop seeks before its next read: it owns the file's reads.
  c.buf_pos = 0;
  c.nand_rd_state = VSF_RD_SEEK;
  c.rew_req = 0;
  c.fwd_req = 0;
}

void frame_answered(uint32_t, uint8_t, int32_t, void*, uint32_t, uint32_t req_id);

// Whether the frame just built is the play's last: its file is used up with no read left
// (states 4 and 7) and no file follows it. Read by the side that owns the frame state.
bool last_of_play(const vsf_chan_info& c) {
  const u8 state = c.nand_rd_state.load();
  if ((state != 4 && state != 7) || c.paused || c.buf_pos < c.buf_a_len) return false;
  return c.preamble_on != 1 && c.moh_loop != 1 && (c.ppt_cnt < 2 || c.ppt_cnt <= c.ppt_idx + 1);
}

// How a frame's send went for its sender: its answer will carry the stream on; it was
// answered (or failed) in the call, its sender still owning the state; nothing can be sent
// (no connection, no file, no DSP), its sender still owning the state; or the thread gave
// the frame up meanwhile and the sender touches nothing more.
enum Sent { kInFlight, kDone, kCannot, kGivenUp };

// Results of the send that say the stream has nowhere to go, rather than one failed frame.
bool cannot_send(int rc) {
  return rc == -1 || rc == DAPI_ERR_NO_CONN || rc == DCORE_ERR_CLOSING || rc == DAPI_ERR_DEV_DOWN ||
         rc == DAPI_ERR_NOT_INIT;
}

// Sends the built frame, by `owner` (kThreadOwns or kAnswerOwns). A test's sender, or a
// send that ends in the call, counts the frame here.
Sent send_frame(int ch, u16 size, u32 owner) {
  pack_row(ch, size);
  if (const vsf_synceof_send_fn test_send = g_synEofSend.load()) {
    test_send(ch, kSynEofType);
    after_send(ch);
    return kDone;
  }
  u32 n = ++g_txChainSeq[ch];
  if (n == 0) n = g_txChainSeq[ch] = 1;
  const u32 id = n << 3 | static_cast<u32>(ch);
  static_assert(VSF_CH_COUNT <= 8, "three bits of the id name the channel");
  // Set before the send: the answer may come before the call returns.
  g_txLastId[ch] = last_of_play(vsf_chan[ch]) ? id : 0;
  g_txChain[ch] = id;
  const int rc = Set_PassThru_CmdSynEofAsync(ch, kSynEofType, id, frame_answered);
  if (rc == DAPI_PENDING) return kInFlight;
  u32 expect = id;
  if (!g_txChain[ch].compare_exchange_strong(expect, owner)) return kGivenUp;
  if (cannot_send(rc)) {
    // The sender's own refusal has said so; a library refusal is said here, once.
    if (rc != -1) printf("%02d Set_PassThru_CmdSynEof Fail : %d, type : %d \r\n", ch, rc, kSynEofType);
    g_txVoice[ch] = 0;
    return kCannot;
  }
  after_send(ch);
  return kDone;
}

// The DSP's answer to a frame (DSP receive thread): counts it and sends the next one, or
// gives the stream back to the channel's thread.
void frame_answered(uint32_t, uint8_t, int32_t, void*, uint32_t, uint32_t req_id) {
  const int ch = static_cast<int>(req_id & 7);
  u32 expect = req_id;
  if (!g_txChain[ch].compare_exchange_strong(expect, kAnswerOwns)) return;  // given up
  vsf_chan_info& c = vsf_chan[ch];
  after_send(ch);
  const u64 now = host_steady_usec();
  u16 s;
  if (c.tx_flag && now >= g_txSentAt[ch] + kPassUsec && build_frame(ch, &s, true) == kFrame) {
    g_txSentAt[ch] = now;
    const Sent r = send_frame(ch, s, kAnswerOwns);
    if (r == kInFlight || r == kGivenUp) return;
    if (r == kCannot) g_txCannot[ch] = true;
  }
  g_txChain[ch] = kThreadOwns;
  wake_post(g_playWake[ch]);
}

// Waits until the stream is the thread's again. Once the play is stopped the frame in
// flight is given up in the DSP library at once: its completion hands the stream back. A
// frame whose answer does not come in kChainLostUsec, or in kStopLostUsec once the play is
// stopped (the library had no such request left to give up), is given up here: its late
// answer finds the id gone and touches nothing.
void wait_stream(int ch) {
  vsf_chan_info& c = vsf_chan[ch];
  u32 seen = kThreadOwns, asked = kThreadOwns;
  u64 since = 0, stopped = 0;
  for (;;) {
    const u32 v = g_txChain[ch].load();
    if (v == kThreadOwns) return;
    const u64 now = host_steady_usec();
    if (v != seen) {
      seen = v;
      since = now;
    }
    if (!c.tx_flag && stopped == 0) stopped = now;
    // A stopped play, or the last frame of a play that the DSP leaves unanswered: the
    // frame is given up in the library at once, so that the end's DSP commands go next.
    const bool last = v != kAnswerOwns && v == g_txLastId[ch].load();
    if (v != kAnswerOwns && v != asked && (stopped != 0 || (last && now - since >= kLastLostUsec))) {
      asked = v;
      Set_PassThru_CmdSynEofGiveUp(ch, v);
      continue;
    }
    // A connection destroyed under the frame takes its request away unanswered: nothing
    // will come, and the next send says that the stream has nowhere to go.
    const bool gone = g_uiConId[ch].load() < 0;
    if (v != kAnswerOwns &&
        (gone || now - since >= kChainLostUsec || (stopped != 0 && now - stopped >= kStopLostUsec))) {
      u32 expect = v;
      if (g_txChain[ch].compare_exchange_strong(expect, kThreadOwns)) return;
      continue;
    }
    unsigned ms = stopped != 0 ? 20 : 1000;
    if (last && v != asked) ms = static_cast<unsigned>((since + kLastLostUsec - now) / 1000 + 1);
    wake_wait(g_playWake[ch], ms, static_cast<unsigned>(kPassUsec / 1000));
  }
}

void* tx_thread(void* arg) {
  const int ch = static_cast<int>(reinterpret_cast<intptr_t>(arg));
  vsf_chan_info& c = vsf_chan[ch];
  // The passes before the first frame send nothing: one wait, which a stop ends.
  const u64 first = host_steady_usec() + kIdlePasses * kPassUsec;
  for (u64 now = host_steady_usec(); c.tx_flag && now < first; now = host_steady_usec())
    wake_wait(g_playWake[ch], static_cast<unsigned>((first - now + 999) / 1000), static_cast<unsigned>(kPassUsec / 1000));
  g_txSentAt[ch] = 0;
  while (c.tx_flag) {
    if (const u64 sent = g_txSentAt[ch]; sent != 0) {
      const u64 now = host_steady_usec();
      if (now < sent + kPassUsec) host_sleep_usec(sent + kPassUsec - now);
      if (!c.tx_flag) break;
    }
    g_txSentAt[ch] = host_steady_usec();
    u16 s;
    if (build_frame(ch, &s, false) == kEnd) {
      c.end_play = 1;
      break;
    }
    Sent r = send_frame(ch, s, kThreadOwns);
    if (r == kInFlight || r == kGivenUp) {
      wait_stream(ch);
      r = g_txCannot[ch].exchange(false) ? kCannot : kDone;
    }
    // Nowhere to send (the refusal said so once): the play ends as any play ends.
    if (r == kCannot) {
      c.end_play = 1;
      break;
    }
  }
  return nullptr;
}

constexpr const char* kFail0 = "Playback Thread creation failed";
constexpr const char* kFailN = "Thread creation failed";

}  // namespace

// ---- the eight copies ------------------------------------------------------------------------

int mm_fcdTX_Init1(int ch) { return start_thread(ch, mm_fcdTX_tf1, kFail0); }
int mm_fcdTX_Init2(int ch) { return start_thread(ch, mm_fcdTX_tf2, kFailN); }
int mm_fcdTX_Init3(int ch) { return start_thread(ch, mm_fcdTX_tf3, kFailN); }
int mm_fcdTX_Init4(int ch) { return start_thread(ch, mm_fcdTX_tf4, kFailN); }
int mm_fcdTX_Init5(int ch) { return start_thread(ch, mm_fcdTX_tf5, kFailN); }
int mm_fcdTX_Init6(int ch) { return start_thread(ch, mm_fcdTX_tf6, kFailN); }
int mm_fcdTX_Init7(int ch) { return start_thread(ch, mm_fcdTX_tf7, kFailN); }
int mm_fcdTX_Init8(int ch) { return start_thread(ch, mm_fcdTX_tf8, kFailN); }
void* mm_fcdTX_tf1(void* ch) { return tx_thread(ch); }
void* mm_fcdTX_tf2(void* ch) { return tx_thread(ch); }
void* mm_fcdTX_tf3(void* ch) { return tx_thread(ch); }
void* mm_fcdTX_tf4(void* ch) { return tx_thread(ch); }
void* mm_fcdTX_tf5(void* ch) { return tx_thread(ch); }
void* mm_fcdTX_tf6(void* ch) { return tx_thread(ch); }
void* mm_fcdTX_tf7(void* ch) { return tx_thread(ch); }
void* mm_fcdTX_tf8(void* ch) { return tx_thread(ch); }
u8 mm_fcdTX1(int ch) { return mm_fcdTX(ch); }
u8 mm_fcdTX2(int ch) { return mm_fcdTX(ch); }
u8 mm_fcdTX3(int ch) { return mm_fcdTX(ch); }
u8 mm_fcdTX4(int ch) { return mm_fcdTX(ch); }
u8 mm_fcdTX5(int ch) { return mm_fcdTX(ch); }
u8 mm_fcdTX6(int ch) { return mm_fcdTX(ch); }
u8 mm_fcdTX7(int ch) { return mm_fcdTX(ch); }
u8 mm_fcdTX8(int ch) { return mm_fcdTX(ch); }

u16& vsf_frame_cnt(int ch) { return vsf_chan[valid(ch) ? ch : 0].frame_cnt; }
i32 vsf_play_fd(int ch) { return valid(ch) ? vsf_chan[ch].fd : -1; }

void vsf_set_synceof_send(vsf_synceof_send_fn fn) { g_synEofSend = fn; }

// ---- one frame -------------------------------------------------------------------------------

u8 mm_fcdTX(int ch) {
  if (!valid(ch)) return 0;
  u16 s;
  if (build_frame(ch, &s, false) == kEnd) return 0;
  return static_cast<u8>(send_synceof_data(ch, s));
}

int send_synceof_data(int ch, u16 size) {
  if (!valid(ch)) return 1;
  pack_row(ch, size);
  const vsf_synceof_send_fn send = g_synEofSend.load();
  (send != nullptr ? send : Set_PassThru_CmdSynEof)(ch, kSynEofType);
  after_send(ch);
  return 1;
}

// ---- the main loop's side --------------------------------------------------------------------

namespace {
// What follows a play's first block (read into buf_a, r its result): the next refill state.
u8 took_first_block(int ch, int r) {
  vsf_chan_info& c = vsf_chan[ch];
  c.nand_rd_result = r;
  if (r <= 0) {
    printf("[VSF] ch(%d), Play start failed\r\n", ch);
    return 8;
  }
  c.buf_a_len = static_cast<u32>(r);
  // A short first block holds the whole rest of the file.
  return static_cast<u32>(r) < c.read_block ? 4 : 2;
}
}  // namespace

void process_NAND_read(u32 chan) {
  if (chan >= VSF_CH_COUNT) return;
  const int ch = static_cast<int>(chan);
  vsf_chan_info& c = vsf_chan[ch];
  if (!c.tx_flag) return;
  u8 state = c.nand_rd_state.load();
  u8 next;
  switch (state) {
    case VSF_RD_SEEK: {
      // The read of a move runs in a state of its own: a move that the stream makes while
      // it runs stores VSF_RD_SEEK again, and the block read for the earlier one is
      // dropped and read again from the new position. A stream that keeps moving is left
      // to the next slot.
      for (int tries = 0; tries < 4; ++tries) {
        state = VSF_RD_SEEK;
        if (!c.nand_rd_state.compare_exchange_strong(state, VSF_RD_MOVING)) return;
        const u32 pos = c.play_pos.load();
        VmFileSeek(c.fd, static_cast<long>(pos), SEEK_SET);
        set_vm_crypt_sequence(ch, c.fd, pos);
        const int r = file_read_vm_message(ch, c.fd, c.read_block, c.buf_a);
        if (c.nand_rd_state.load() != VSF_RD_MOVING) continue;
        next = took_first_block(ch, r);
        state = VSF_RD_MOVING;
        if (c.nand_rd_state.compare_exchange_strong(state, next)) return;
      }
      return;
    }
    case 1:
      next = took_first_block(ch, file_read_vm_message(ch, c.fd, c.read_block, c.buf_a));
      break;
    case 2: {
      const int r = file_read_vm_message(ch, c.fd, c.read_block, c.buf_b);
      c.nand_rd_result = r;
      next = r > 0 ? 3 : 4;
      break;
    }
    case 5: {
      const int r = file_read_vm_message(ch, c.fd, c.read_block, c.buf_a);
      c.nand_rd_result = r;
      next = r > 0 ? 6 : 7;
      break;
    }
    default:
      return;
  }
  // The thread may have asked for a move meanwhile: that request wins.
  c.nand_rd_state.compare_exchange_strong(state, next);
}

void check_fcdTxRx_reset(void) {
  for (int ch = 0; ch < VSF_CH_COUNT; ++ch) {
    vsf_chan_info& c = vsf_chan[ch];
    // A report that a stop has already overtaken has no play left to end.
    if (c.end_play.exchange(0) && c.state == VSF_CH_PLAY) sorn_end_play(ch);
    if (!c.tx_flag && c.tx_thread) mm_fcdTX_reset(ch);
  }
}

int mm_fcdTX_reset(int ch) {
  if (!valid(ch)) return 1;
  vsf_chan_info& c = vsf_chan[ch];
  c.tx_flag = 0;
  wake_post(g_playWake[ch]);
  if (c.tx_thread && !pthread_equal(fcdTXThread_g[ch], pthread_self())) {
    pthread_join(fcdTXThread_g[ch], nullptr);
    c.tx_thread = 0;
  }
  return 1;
}

// ---- the DSP receive thread's hooks ----------------------------------------------------------

void mm_fcdMemFull(void) {
  for (vsf_chan_info& c : vsf_chan)
    if (c.tx_flag) c.end_play = 1;
}

void mm_fcdHandleAck(u32, u8 ok) {
  if (ok) return;
  mt_printf("mm_fcdHandleAck: Fail \r\n");
  host_sleep_usec(100000);  // holds the DSP receive thread after a failed frame
}
