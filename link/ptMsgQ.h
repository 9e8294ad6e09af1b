// Typed queues between the link threads and the main loop.
//
// Seven queues (APP_MAIN ... PROT_TMR) carry MsgQMsg records of at most 1024 bytes. Each
// queue has four open roles (receive, receive non-blocking, send, send non-blocking); a
// record is accepted only while the queue's receiving role is open, and a queue has one
// reader. Every send and receive returns at once: a full queue refuses the record, an
// empty one gives -1.
//
// Underneath, a small layer offers mq_open/mq_send/mq_receive-style calls on System V
// queues (namespace ptmq, so that it never meets the C library's POSIX queue calls): the
// board's key of a queue is 100 plus its name slot, which the host layer maps per
// instance; each queue has one mutex held around each send and receive.
//
// Any thread may send; APP_MAIN is read by the main thread, PROT_TX by the transmit
// thread, PROT_RX by the receive thread. Opening and closing run under the table lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <span>
#include <sys/types.h>

#include "platform/types.h"

// ---- queue table ---------------------------------------------------------------------

enum PtMsgQId : int {
  APP_MAIN = 0,  // received link commands, read by the main loop
  APP_SUB1 = 1,
  APP_SUB2 = 2,
  APP_SUB3 = 3,  // has no name slot below: can never be opened
  PROT_TX = 4,   // link messages to send, read by the transmit thread
  PROT_RX = 5,   // requests to the receive thread
  PROT_TMR = 6,
};
constexpr int PT_MSGQ_COUNT = 7;

// Open roles.
enum PtMsgQRole : int {
  PT_MSGQ_RCV = 0,
  PT_MSGQ_RCV_NB = 1,
  PT_MSGQ_SND = 2,
  PT_MSGQ_SND_NB = 3,
};
constexpr int PT_MSGQ_ROLES = 4;

// Message codes of a record.
enum : u8 {
  PT_MSG_GEN_CMD = 0,
  PT_MSG_GEN_EVT = 1,
  PT_MSG_GEN_REQ = 2,
  PT_MSG_GEN_REP = 3,
  PT_MSG_MPPP_CMD = 4,
  PT_MSG_MPPP_EVT = 5,
  PT_MSG_MPPP_REQ = 6,
  PT_MSG_MPPP_REP = 7,
};

// Sub-messages of the records that pass between the application and the packet layer's
// threads (the first u32 of the parameters).
enum : u32 {
  PT_SUB_TERMINATE = 0,      // a thread's termination record, with its two values
  PT_SUB_UNICAST = 1,        // a link message to the address the record names
  PT_SUB_RX_UNICAST = 2,     // a link message received on the unicast socket
  PT_SUB_MULTICAST = 3,      // a link message to the multicast group
  PT_SUB_RX_MULTICAST = 4,   // a link message received on the multicast socket
  PT_SUB_ACK = 14,           // the data: the acknowledged sequence number
  PT_SUB_NAK = 15,
  PT_SUB_ECHO_REPLY = 31,    // the data: the echo request's payload
};

constexpr size_t MSGQ_MSG_SIZE = 1024;  // a whole record
constexpr size_t MSGQ_HDR_LEN = 4;
constexpr size_t MSGQ_MAX_PARAM = MSGQ_MSG_SIZE - MSGQ_HDR_LEN;
constexpr u8 MSGQ_MAX_SENDER = 6;  // senders are queue ids
constexpr int MSGQ_DEF_PRIO = 16;  // every record of the system
constexpr int MSGQ_MAX_PRIO = 32;  // the record layer's limit; the queue layer takes 0-31

// The record of every queue. Parameters are in the machine's byte order, except the
// header's parameter length, which is big-endian.
struct MsgQMsg {
  u8 sender;        // queue id of the sender's own queue (0-6)
  u8 message;       // message code (PT_MSG_*)
  u8 param_len[2];  // parameter bytes that follow, big-endian; at most 1020
  u8 params[MSGQ_MAX_PARAM];  // one of the five layouts
};
static_assert(sizeof(MsgQMsg) == MSGQ_MSG_SIZE);

// One role of one queue.
struct MsgQMngInfo {
  u32 handle;                // queue id << 16 | role
  std::atomic<int> desc{-1};  // System V queue id while open, -1 when closed
};
extern MsgQMngInfo g_astrMsgQMngInfo[PT_MSGQ_COUNT][PT_MSGQ_ROLES];
// Set while a receiving role of the queue is open. Written under the table lock, read by
// every sender.
extern std::atomic<u8> g_ablRcvMsgQOpened[PT_MSGQ_COUNT];
extern std::atomic<u8> g_blMsgQInited;  // written by start and stop, read by every call
extern std::mutex g_tMsgQSema;          // the table lock

// ---- queue operations (a handle, 0 or a count; -1 with errno EINVAL) -----------------

int ptMsgQInitialize(void);  // later calls do nothing until ptMsgQTerminate
int ptMsgQTerminate(void);   // marks every role closed
int ptMsgQOpen(int queue, int role, int flag);  // flag: role 0 opens read-write
// Marks the role closed; the System V queue itself stays until the process ends.
int ptMsgQClose(int handle);
int ptMsgQSendPrio(int handle, const MsgQMsg* record, int priority);
int ptMsgQSend(int handle, const MsgQMsg* record);
// The record's byte count, or -1 when the queue is empty or on error. A record longer than
// size is taken off the queue and refused (EMSGSIZE); nothing is written past size.
int ptMsgQReceivePrio(int handle, void* buffer, size_t size, int* priority);
int ptMsgQReceive(int handle, void* buffer, size_t size);
int ptMsgQCheckRcvMsgQOpened(int queue);

// ---- record writers ----------------------------------------------------------------
// Header writers give 0, or -1 for a null record or a bad field. Parameter writers give
// the record's total length, or 0 when a part is missing or the record would pass 1024.

int ptMsgQWriteHeaderSenderID(MsgQMsg* record, u8 sender);
int ptMsgQWriteHeaderMessage(MsgQMsg* record, u8 message);
int ptMsgQWriteHeaderParamLen(MsgQMsg* record, u16 length);
int ptMsgQWriteHeaderAll(MsgQMsg* record, u8 sender, u8 message, u16 length);
int ptMsgQGetHeaderLength(void);
int ptMsgQWriteParamPart(MsgQMsg* record, size_t offset, const void* data, size_t length);
int ptMsgQWriteParamType0(MsgQMsg* record, const void* data, size_t n);
int ptMsgQWriteParamType1(MsgQMsg* record, u32 sub, const void* data, size_t n);
int ptMsgQWriteParamType2(MsgQMsg* record, u32 sub, u32 value1, u32 value2);
int ptMsgQWriteParamType3(MsgQMsg* record, u32 sub, const void* addr, size_t a, const void* data,
                          size_t d);
int ptMsgQWriteParamType4(MsgQMsg* record, u32 sub, u32 value, const void* data, size_t d);

// ---- record readers ----------------------------------------------------------------
// A record whose lengths do not fit its parameter length (or a parameter length above
// 1020) is refused with -1 and nothing is copied. Null outputs, and spans without storage
// ({}), are skipped; a part longer than its output span refuses the whole read.

int ptMsgQReadHeaderSenderID(const MsgQMsg* record);
int ptMsgQReadHeaderMessage(const MsgQMsg* record);
int ptMsgQReadHeaderParamLen(const MsgQMsg* record);
int ptMsgQReadHeaderAll(const MsgQMsg* record, u8* sender, u8* message, u16* length);  // 4
int ptMsgQReadParamSubMsg(const MsgQMsg* record, u32* sub);  // 0 or -1
// Each gives 0 or -1.
int ptMsgQReadParamType0(const MsgQMsg* record, std::span<u8> data, u16* n);
int ptMsgQReadParamType1(const MsgQMsg* record, u32* sub, std::span<u8> data, u16* n);
int ptMsgQReadParamType2(const MsgQMsg* record, u32* sub, u32* value1, u32* value2);
int ptMsgQReadParamType3(const MsgQMsg* record, u32* sub, std::span<u8> addr, u16* a,
                         std::span<u8> data, u16* d);
int ptMsgQReadParamType4(const MsgQMsg* record, u32* sub, u32* value, std::span<u8> data,
                         u16* d);
// Pointers into the record instead of copies; a part of length 0 gives a null pointer.
int ptMsgQGetParamType0(const MsgQMsg* record, const u8** data, u16* n);
int ptMsgQGetParamType1(const MsgQMsg* record, u32* sub, const u8** data, u16* n);
int ptMsgQGetParamType2(const MsgQMsg* record, u32* sub, u32* value1, u32* value2);
int ptMsgQGetParamType3(const MsgQMsg* record, u32* sub, const u8** addr, u16* a,
                        const u8** data, u16* d);
int ptMsgQGetParamType4(const MsgQMsg* record, u32* sub, u32* value, const u8** data, u16* d);

// ---- senders: build the record on the stack, post it with priority 16 ------------------

int ptMsgQSendType0Msg(int handle, u8 sender, u8 message, const void* data, size_t n);
int ptMsgQSendType1Msg(int handle, u8 sender, u8 message, u32 sub, const void* data, size_t n);
int ptMsgQSendType2Msg(int handle, u8 sender, u8 message, u32 sub, u32 value1, u32 value2);
int ptMsgQSendType3Msg(int handle, u8 sender, u8 message, u32 sub, const void* addr, size_t a,
                       const void* data, size_t d);
int ptMsgQSendType4Msg(int handle, u8 sender, u8 message, u32 sub, u32 value, const void* data,
                       size_t d);
// A link message to the multicast group: message 5, sub-message 3.
int ptMsgQSendMPPPEvtMC(int handle, u8 sender, const void* data, size_t d);

// ---- queue layer on System V queues ----------------------------------------------------

namespace ptmq {

constexpr int MQ_NAMES = 6;            // name slots
constexpr size_t MQ_MAX_BYTES = 4056;  // largest message the layer moves
constexpr long MQ_DEF_QBYTES = 32768;  // byte limit without (usable) attributes
constexpr int MQ_KEY_BASE = 100;       // board key = 100 + name slot

struct mq_attr {
  long mq_flags;
  long mq_maxmsg;   // depth
  long mq_msgsize;  // bytes per message
  long mq_curmsgs;  // records waiting
};

// The System V queue id, or -1 with a line on standard output.
int mq_open(const char* name, int flags, int mode, const mq_attr* attr);
int mq_send(int id, const void* data, size_t length, unsigned priority);
// The byte count; -1 when empty, on error, or when the record is longer than length.
int mq_receive(int id, void* buffer, size_t length, unsigned* priority);
int mq_getattr(int id, mq_attr* attr);
int mq_setattr(int id, const mq_attr* attr, mq_attr* old);
int mq_close(int id);    // -1, does nothing: queues live as long as the process
int mq_unlink(const char* name);
int mq_destroy(int id);
int call_mq_open(const char* name, int nonblock);

void InitMqMutex(void);
int create_mq_mutex(int slot, int id);  // the id, or -1 for a bad slot
void delete_mq_mutex(int slot);         // only while no thread uses the queue
std::recursive_mutex* get_mptr_of_mutex(int id);
int get_index_of_mutex(int id);
key_t get_msg_key(const char* name);
int get_msg_index(const char* name);
int get_msg_id(const char* name);

}  // namespace ptmq
