// The voice-mail engine as start-up, the main loop, the link layer and the console see it:
// the channel records, their resets and mode switches, and the handlers of the main control
// module's voice-mail commands. Message-file encryption (key, mode, enciphered voice and
// the exporters' plain copies) is vmcrypt.h, the header vmheader.h, and where and how the
// files are stored vmstore.h.
#pragma once

#include <atomic>
#include <pthread.h>

#include "dsp/channel/dspchan.h"
#include "dsp/hostlib/dtl.h"
#include "platform/types.h"
#include "voicemail/vmcrypt.h"
#include "voicemail/vmheader.h"
#include "voicemail/vmstore.h"
#include "voicemail/vsfmem.h"

// The console's endless-play test: request and remaining count; written by the console,
// read by the main loop every tick.
extern std::atomic<u8> g_endless_play;
extern std::atomic<int> g_endless_cnt;

// The record-stop thread: started once at start-up, a pass every 10 ms while a channel
// records and gbRecordMsg is set (never cleared on the board); between records it sleeps
// until a record starts or a stop is requested.
int RecordThreadStart(void);
void* _RecordMsgThread(void*);
extern pthread_t g_RecordMsgThread;
extern std::atomic<u8> gbRecordMsg;
// One pass of that thread: each recording channel with a raised stop request is stopped.
void record_stop_pass(void);
void test_endless_play(void);
void check_fcdTxRx_reset(void);
void ch_based_record_start(u32 ch);
void ch_based_play_start(u32 ch);
void process_NAND_read(u32 ch);

// Console views.
void display_vsfchaninfo(void);     // dump of each active channel record
void display_vsfchanstat(void);     // one status line per channel
void sorn_show_prompt_ver(void);    // version and codec of each prompt set
// The prompt store lies above this folder: start-up registers its reader of a slot's
// version text (index 0-5, 12 bytes; it also refreshes the slot's law), which the console
// view calls.
using vsf_ppt_version_fn = void (*)(u8 index, char* text);
void vsf_set_ppt_version_reader(vsf_ppt_version_fn fn);

// Law of each prompt-set slot (index slot - 1): 129 A-law and 128 mu-law from the slot's
// codec file, 1 A-law and 0 mu-law guessed; bit 0 set means A-law. Kept here, beside its
// readers (the playback threads, the console), and written by the prompt store in the
// main thread; the web and console threads refresh single slots.
extern std::atomic<u8> g_ppt_pcm_type[6];

// ---- channel records -----------------------------------------------------------------

constexpr int VSF_CH_COUNT = 8;
constexpr u32 VSF_BLOCK_SIZE = 16000;  // voice block buffers, record and read blocks

// Message types (byte 3 of the play, record and delete commands).
enum : u8 {
  MSG_TYPE_SYS_GREETING = 0,
  MSG_TYPE_USER = 1,
  MSG_TYPE_USER_GREETING = 6,
  MSG_TYPE_CDN = 7,
  MSG_TYPE_PROMPT = 17,
};
// Channel states.
enum : u8 { VSF_CH_IDLE = 0, VSF_CH_PLAY = 1, VSF_CH_RECORD = 2, VSF_CH_DATA = 3 };

// One voice channel. No lock: each hand-off between the main thread, the playback thread,
// the record-stop thread and the DSP receive thread is one atomic flag with one writer on
// each side.
struct vsf_chan_info {
  u16 pack;             // voice packet time, ms (20 once connected)
  u8 req_mtype;         // message type a play command asked for
  u8 mtype;             // message type played or recorded
  u8 ncode;             // second key of the file (prompt set, greeting set or index)
  u16 num;              // message, greeting or prompt number; non-zero while taken by a play
  char fname[40];       // path of the file played or recorded
  i32 fd;               // its open descriptor, -1 none
  u32 flen;             // voice bytes in the file
  u8 nand_id;           // partition of the file (1, 21, 22, 31, 32; 0 none)
  char callee_str[6];   // callee station number, decimal text
  char caller_str[6];   // caller station number, decimal text
  u8 cli_info[24];      // caller-id text and its NUL
  char preamble_memo[40];  // "empty" when the message has no preamble
  u8 rec_day, rec_month, rec_year, rec_wday;  // record date
  u8 rec_hour, rec_min, rec_sec;              // record time
  u8 msg_status;        // message status byte
  u16 chg_num;          // user message whose header a change command rewrites
  u32 callee;           // callee number, packed BCD
  u32 caller;           // caller number, packed BCD
  u8 preamble_on;       // play or record of a preamble
  u8 moh_loop;          // music on hold: the file is played again at its end
  u16 ppt_idx;          // entry of ppt_list being played
  u16 ppt_cnt;          // entries in ppt_list (at most 255)
  u16 ppt_list[255];    // prompt numbers to play in order
  std::atomic<u8> rx_flag;       // 1 while recording (main thread clears it to stop)
  std::atomic<u8> tx_flag;       // 1 while the playback thread runs (cleared to stop it)
  std::atomic<u8> state;         // VSF_CH_*
  u16 frame_len;        // bytes per voice frame (160 once connected)
  u16 frame_cnt;        // voice frame counter of the playback and record paths
  std::atomic<u8> rec_stop_req;  // DSP receive thread -> record-stop thread
  std::atomic<u8> tx_thread;     // 1 while the channel's playback thread exists
  u16 fcode;            // DSP function code of the last recorded voice packet
  u8 multi_lang;        // a system greeting in several languages from ppt_list
  u8 buf_a[VSF_BLOCK_SIZE];  // voice block A (record: the block being filled)
  u8 buf_b[VSF_BLOCK_SIZE];  // voice block B
  u32 buf_a_len;        // play: bytes valid in the buffer being played
  u32 buf_pos;          // play: read position; record: fill of buf_a
  std::atomic<u8> paused;        // play paused
  std::atomic<u8> rew_req;       // rewind request for the playback thread
  std::atomic<u8> fwd_req;       // forward request for the playback thread
  std::atomic<u8> move_sec;      // seconds to rewind or forward
  std::atomic<u32> play_pos;     // file position of the voice sent so far (thread; main loop seeks to it)
  std::atomic<i32> vvm_listen_sock;  // visual-voice-mail listen socket, -1 none (resets meet its thread)
  std::atomic<i32> vvm_sock;         // visual-voice-mail session socket, -1 none
  u32 rec_block;        // record block size
  u32 read_block;       // read block size
  std::atomic<u8> rec_start_pend;   // command -> main loop: deferred record start
  std::atomic<u8> play_start_pend;  // command -> main loop: deferred play start
  std::atomic<u8> nand_rd_state;    // NAND read state 0-8
  i32 nand_rd_result;   // result of the last block read
  std::atomic<u8> end_play;  // playback side -> main loop: end of play reached
  u8 fb_set;            // prompt set of the fallback prompts of a missing greeting
  u8 crypt;             // the open message file is encrypted
  u8 crypt_ch;          // channel byte of the message header
  u32 crypt_seed1, crypt_seed2;  // crypt seeds of the message header
};
extern vsf_chan_info vsf_chan[VSF_CH_COUNT];

// The voice frame that a playback thread copies into the DSP's end-of-file synchronised
// data command; its layout is the command's.
struct host_speech_frame {
  u32 byte_pos;     // frame_cnt x frame_len before this frame
  u16 flag;         // 1 in a sent frame
  u16 size;         // payload bytes
  u8 payload[720];  // G.711 voice or silence
  u8 tail;          // 0
};
static_assert(sizeof(host_speech_frame) == 732);
extern host_speech_frame gHostSpeechFrame[VSF_CH_COUNT];

// Per-channel file counters; cleared at link start-up (the trace switches g_udtrace and
// g_udSPU cleared beside them are the DSP side's, dspchan.h).
extern std::atomic<u32> g_total_fnum[VSF_CH_COUNT];

// Resets the whole record of channel 0-7 (larger values do nothing) and its connection id.
void init_channel(int ch);
// The reset after a play, record or failed command; leaves the connection id, tx_thread
// and fcode, does not close fd.
void init_channel_flags(int ch);
// The block read state of a play: no read (init), the first block to be read (start).
void nand_read_op_init(int ch);
void nand_read_op_start(int ch);
// Channels in state idle; 1 when any channel is not idle, else 0.
int how_many_idle_ch(void);
int vsf_check_all_ch_idle(void);
// DSP channel modes, each one pass-through row and its result: idle (voice over packet
// off), voice over packet (packet mode), record, flow control on and off, and the
// indication response with the channel's fcode.
int set_channel_to_idle_mode(int ch);
int set_channel_mode_vop(int ch);
int set_channel_mode_to_record(int ch);
int set_flow_control_enable(int ch);
int set_flow_control_disable(int ch);
int send_indication_response_data(int ch);
// Whether the channel plays or records, or has a play or record accepted and waiting for
// its start in the main loop's slot.
bool vsf_chan_taken(int ch);
// Forces a busy channel idle: a play is stopped, a recording has its last block written, a
// play or record not yet begun will not begin; the file is closed and the record reset.
void init_vsf_chan_state(int ch);
// Ends whatever the channel holds before its connection is destroyed under it (the board
// status): a recording as its stop ends it, a play as its end does, each with its event.
// Main thread.
void vsf_end_on_path_loss(int ch);
void vsf_remove_play_lock_state(int ch);
void vsf_remove_record_lock_state(int ch);
// kind 1 play, 2 record; other kinds do nothing.
void vsf_set_channel_busy(int ch, int kind);
void vsf_set_channel_idle(int ch, int kind);
void vsf_display_channel_state(void);
// Ends the channel's playback thread when it exists: clears tx_flag and waits for the
// thread to leave (after at most the DSP request it is in); 1. Main thread.
int mm_fcdTX_reset(int ch);
// Hooks of the DSP receive thread, registered with the DSP side at start-up. A recorded
// voice indication (valid during the call only) goes to the record path of the channel
// holding the connection: that call's result, or 7 when no channel holds it.
int mm_fcdRxHandle(i32 connId, DtlMessage* message);
// The DSP's answer to a voice-data command: on failure prints and pauses the calling
// thread for 100 ms.
void mm_fcdHandleAck(u32 connId, u8 ok);
// The DSP's memory is full: every playing channel ends its play.
void mm_fcdMemFull(void);
// The play and record LEDs go off unless another channel still plays or records.
void turnoff_play_led(void);
void turnoff_record_led(void);
void turnon_play_led(void);
void turnon_record_led(void);

// ---- playing -------------------------------------------------------------------------------
// The console's play test: a bit per channel; a play that ends on a marked channel also
// disconnects its voice path. Console writes, main loop reads and clears.
extern std::atomic<u32> test_flag_play;

// Opens the file of a play (type, set, number) on the channel and marks it for the deferred
// start; a file that opens nowhere resets the record and sends events 166 and 164. Also the
// prompt player's entry. Main thread.
void set_channel_flag_to_play(int ch, u8 type, u8 set, u16 num);
// The next file of a play, run by the channel's playback thread at the end of a file: each
// leaves fd open with flen set and the file at its voice start, or sets end_play.
void vsf_get_next_ppt_link(int ch);
void vsf_get_next_sg_link(int ch);
void vsf_get_usr_msg(int ch);
void vsf_rewind_moh_msg(int ch);
void vsf_get_preamble_link(int ch);
// Ends the play (modes, thread, file, record, LED, event 164); main loop.
void sorn_end_play(int ch);
// Stops the channel's play without an event: thread ended, DSP modes back, file closed,
// record reset, LED. The stop commands, the voice disconnect and the forced idle use it.
void vsf_stop_play(int ch);
// Ends a play, pending or running, as its end does (event 164), before the channel's
// connection is destroyed under it (the board status); nothing on a channel that does
// not play.
void vsf_end_play_on_path_loss(int ch);
// The first channel in play state (0 when none), with its line.
int search_play_ch(void);

// Playback threads, one per playing channel: starters (0, or 255 when the thread could not
// be created), thread routines and the one-frame step, each a copy per channel 0-7 as the
// DSP side calls them.
int mm_fcdTX_Init1(int ch);
int mm_fcdTX_Init2(int ch);
int mm_fcdTX_Init3(int ch);
int mm_fcdTX_Init4(int ch);
int mm_fcdTX_Init5(int ch);
int mm_fcdTX_Init6(int ch);
int mm_fcdTX_Init7(int ch);
int mm_fcdTX_Init8(int ch);
void* mm_fcdTX_tf1(void* ch);
void* mm_fcdTX_tf2(void* ch);
void* mm_fcdTX_tf3(void* ch);
void* mm_fcdTX_tf4(void* ch);
void* mm_fcdTX_tf5(void* ch);
void* mm_fcdTX_tf6(void* ch);
void* mm_fcdTX_tf7(void* ch);
void* mm_fcdTX_tf8(void* ch);
u8 mm_fcdTX1(int ch);
u8 mm_fcdTX2(int ch);
u8 mm_fcdTX3(int ch);
u8 mm_fcdTX4(int ch);
u8 mm_fcdTX5(int ch);
u8 mm_fcdTX6(int ch);
u8 mm_fcdTX7(int ch);
u8 mm_fcdTX8(int ch);
// Builds and sends one frame of the channel's stream: 0 when the play is over, else 1.
u8 mm_fcdTX(int ch);
// Copies the channel's frame into its SYNCEOF row, sends it and does the position
// bookkeeping (moves asked for are handed to the main loop); 1.
int send_synceof_data(int ch, u16 size);
// The sender behind send_synceof_data (Set_PassThru_CmdSynEof); tests replace it to see
// the stream frame by frame. Null restores it.
using vsf_synceof_send_fn = int (*)(int ch, int type);
void vsf_set_synceof_send(vsf_synceof_send_fn fn);
// Read state "seek to play_pos, then fill buffer A": set by the playback thread for a
// rewind or forward, taken by the main loop's refill, which does the seek.
constexpr u8 VSF_RD_SEEK = 9;
// Read state "the refill seeks and reads for a move": the main loop's while it reads; a
// further move meanwhile sets VSF_RD_SEEK again and the read is done anew.
constexpr u8 VSF_RD_MOVING = 10;
// Accessors for the DSP side's play start (registered at start-up).
u16& vsf_frame_cnt(int ch);
i32 vsf_play_fd(int ch);

// ---- recording ---------------------------------------------------------------------------

// The elements of a record command (callee, caller, caller id, date, time, status) into
// the channel record; an element of another length than its own counts as absent.
void set_channel_record_info(int ch, const u8* cmd);
// Removes the older file of a number before it is recorded again (for a message its
// preamble and the message, the first of each found); 1 when one was removed.
int msg_delete_before_record(u8 type, u8 set, u16 num);
// Creates the file of a record (with its header for a message) and puts the channel into
// the record state; a file that cannot be made resets the record and sends 162 and 167.
void set_channel_flag_to_record(int ch, u8 type, u8 set, u16 num);
// The DSP side of a record start: voice path, frame counter, flow control off, record mode.
void mm_set_channel_record(int ch);
// The record-stop thread's stop of a record whose partition filled: 162 and 167 with the
// status of the partitions; acts only on a raised rec_stop_req, which it clears.
void rx_stop_record(int ch);
// Ends a recording (begun or waiting for its start) as its stop command ends it, with the
// record end, before its connection is destroyed; nothing on a channel that does not
// record, or whose stop another side owns (that stop is waited out).
void vsf_end_record_on_path_loss(int ch);
// Record end in its 8-byte form: seconds and tenths of `bytes` at 8000 a second.
void send_record_end_evt(int ch, u8 type, u16 num, u32 bytes);
// One recorded voice packet of the connection into the channel's block: taken only while
// the channel records; a full partition raises rec_stop_req and drops it. 1 when taken.
int write_msg_buf(int ch, i32 id, const DtlMessage* packet);

// What a stop found. `owned`: this stop cleared rx_flag, wrote the last partial block and
// closed the file; the record is then reset. Without a record, the channel's record is
// reset when `reset_idle` is set and the channel does not play. Every path that ends a
// record goes through it (the stops, the voice disconnect, the forced idle, a new record).
// Main thread or the record-stop thread; sends the DSP the idle modes when it owns.
struct VsfRecEnd {
  bool owned;
  u8 mtype;
  u16 num;
  u8 nand_id;
  char fname[40];
};
VsfRecEnd vsf_rec_end(int ch, bool reset_idle);

// ---- handlers of the main control module's commands ------------------------------------
// `cmd` points at the command's code byte, followed by the big-endian body length and the
// body; the dispatcher keeps the length within the bytes received.

int process_channel_state(u16 len, const u8* body);
int check_2277_compatibility(const u8* cmd);
int check_system_greeting(int ch);
int mem_full_check(int ch);
int check_message_exist(int ch, const u8* cmd);
int delete_all_usr_msg(void);
int check_current_memory(int ch);
int record_start(int ch, const u8* cmd);
int record_stop(int ch, const u8* cmd);
int play_start(int ch, const u8* cmd);
int play_stop(int ch, const u8* cmd);
int delete_msg(int ch, const u8* cmd);
int moh_play_start(int ch, const u8* cmd);
int preamble_record_start(int ch, const u8* cmd);
int preamble_record_stop(int ch, const u8* cmd);
int sorn_delete_vp_msg(int ch, const u8* cmd, u16 len);
int sorn_change_msg_info(int ch, const u8* cmd);
int del_msg_of_station(int ch, const u8* cmd);
int vsf_dvu_play_pause(int ch, const u8* cmd);
int vsf_dvu_play_msg_rew(int ch, const u8* cmd);
int vsf_dvu_play_msg_fwd(int ch, const u8* cmd);
int cdn_record_start(int ch, const u8* cmd);
int cdn_record_stop(int ch, const u8* cmd);
int cdn_play_start(int ch, const u8* cmd);
int cdn_play_stop(int ch, const u8* cmd);
int cdn_delete_message(int ch, const u8* cmd);
int random_access_msg(int ch, const u8* cmd);
int sorn_ko_specific(const u8* body, u16 len);
int sorn_delete_all_sg(int ch);
// Removes every system greeting of one set (1-6).
int sorn_rm_sg_msgs(int set);
int sorn_delete_all_usr(int ch, const u8* cmd);

// ---- greeting files, shared with the web pages -----------------------------------------

// Removes the system greeting "<set>_<name>.sys"; remove_file's result.
int web_delete_sg(int set, const char* name);
// The greeting state of one system greeting set as event 33 to the Kebo.
void web_check_system_greeting(int set);

// ---- message management: the operations behind the commands ------------------------------

// The same as sorn_rm_sg_msgs: greetings removed.
int remove_one_sys_msg_group(int set);
// 1 when the file opens, else 0.
int check_preamble_msg(const char* path);
// The user files of one partition directory (given with its trailing "/"): messages,
// preambles and directory-name greetings 1 to g_MaxUsrMsg, user greetings 1-2400.
void remove_all_messages(const char* dir);
// Removes every stored user message whose callee station lies in first .. first+count-1,
// with the preamble its memo names; messages removed. Main thread, watchdog off.
int callee_delete_msg(u16 first, int count);
// System greetings 21 and 22 of sets 1-3 renamed to 71 and 72 where those are missing,
// and the reverse.
void check_2122_and_rename_7172(void);
void check_7172_and_rename_2122(void);

// ---- the console's file views and deletions ------------------------------------------------

// Engine parameters selected by the word ("c", "s", "u", "cdn", "ug").
void sorn_show_params(const char* word);
// A directory's entries with their sizes and the free space.
void sorn_list_dir(const char* path);
// A stored file by path; a user message (kind "ui", "up", "um", "p1"-"p3", "s1"-"s3") by number.
void sorn_cat_file_path(const char* path);
void sorn_cat_file(const char* kind, int number);
// Deletes one file by path; the file of a kind and number, or all of the kind for 0.
void sorn_mon_remove_file_path(const char* path);
void sorn_mon_remove_file(const char* kind, int number);
// Deletes all system greetings.
void remove_all_sys(void);
// The names in the two directories where the first boards kept messages.
void search_flist(void);
// Test file: dir 100 the first user partition, 101 the second (when present); message
// `number` of kb kilobytes of 0x55.
void test_write_file(int dir, int number, int kb);
