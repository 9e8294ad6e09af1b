// The DSP host library's request engine (DCORE_): every public call becomes a request that
// is queued on one DSP channel and carried out by its handler, a step machine driven by
// the DSP's responses, the response time-out or the recording/playing terminator. Also the
// receive side: the transport's read callback, response matching by sequence index, and
// indications turned into hook calls and numbered events.
//
// The handlers of the public calls live with their own modules; this engine queues,
// launches, sends, matches, times out and completes. The command builders are in
// dspcmds.h, the device registry in dmgr.h.
//
// Threads: a request's first step runs in its caller's thread, later steps in the DSP
// receive thread (responses, indications) or the one-second timer thread (time-outs,
// terminators). Requests of one channel run one at a time in queue order. Locks: the
// request-list lock guards the list, the in-progress marks and the state counters; the
// sequence lock the sequence index and the response timer's arming; the handler lock
// serialises handler runs from responses and time-outs. None is held while a handler runs
// from its caller or a message is sent.
// Limits: the response time-out is whole seconds (stDAPIConfig_g's first word, 30), so a
// request times out 29 to 31 s after its command went.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "dsp/hostlib/dtl.h"
#include "dsp/hostlib/ut_cont.h"
#include "dsp/hostlib/ut_osw.h"

struct DspDevice;
struct DspConference;
struct DcoreChannel;

// ---- result codes ---------------------------------------------------------------------------

enum : int32_t {
  DCORE_OK = 0,
  DCORE_ERR_NO_DEVICE = -68001,
  DCORE_ERR_NO_CONN = -68002,
  DCORE_ERR_NO_MEMORY = -68003,
  DCORE_ERR_BAD_ARG = -68004,      // bad argument, null channel, nothing to launch, missing message
  DCORE_ERR_NULL_PTR = -68005,
  DCORE_ERR_TIMEOUT = -68006,      // no response within the response time-out
  DCORE_ERR_UNSUPPORTED = -68007,
  DCORE_ERR_DEV_EXISTS = -68008,
  DCORE_ERR_RESOURCE = -68009,     // a container could not be created
  DCORE_ERR_STATE = -68011,        // empty request list, wrong interface, already initialised
  DCORE_PENDING = -68012,          // accepted; the completion follows through the callback
  DCORE_ERR_MISMATCH = -68013,     // a response that does not answer its command
  DCORE_ERR_CLOSING = -68027,      // the connection is being destroyed or closed
  DCORE_DONE_IN_CALL = -68043,     // internal: completed within the first step
  DCORE_TERMINATOR_STATUS = 0xEEEE,  // a check made on the recording/playing terminator
};

// Command classes and message types (the DSP's).
enum : uint8_t {
  DCORE_CLASS_CHANNEL = 2,
  DCORE_CLASS_READY = 3,     // the supervisor-ready message: always a response
  DCORE_CLASS_BOOT = 4,
  DCORE_CLASS_DEVICE = 6,
  DCORE_CLASS_ALARM = 0xC1,
};
enum : uint8_t {
  DCORE_TYPE_COMMAND = 0,
  DCORE_TYPE_QUERY = 1,
  DCORE_TYPE_RESPONSE = 2,
  DCORE_TYPE_INDICATION = 3,
  DCORE_TYPE_QUERY_RESPONSE = 4,
  DCORE_TYPE_HOST_IND = 5,   // an indication to the DSP: no response
  DCORE_TYPE_ALARM = 0x75,
};
constexpr uint16_t DCORE_SUPERVISOR = 0xFFFF;      // DSP channel number of a device's own channel
constexpr uint16_t DCORE_FC_SYNCDAT = 0x9402;      // voice data, more follows
constexpr uint16_t DCORE_FC_SYNCEOF = 0x9403;      // voice data, end of block
constexpr uint16_t DCORE_FC_LINK_STATUS = 0x9333;

// Function codes of the indications the receive side turns into events. The firmware
// gives those of the last group no meaning the library relies on: their names carry the
// code, and each is reported with its own event layout.
enum : uint16_t {
  DCORE_FC_IND_GENERAL = 0x0000,  // a device or channel indication; w6 names the channel
  DCORE_FC_DEVICE_IND = 0x9305,
  DCORE_FC_TONE_IND = 0x800D,     // a tone detected (the local fax tones among them)
  DCORE_FC_CND_DONE = 0x803D,     // caller-identity generation done
  DCORE_FC_CNDRXMSG = 0x80AD,     // caller identity received
  DCORE_FC_REMDET = 0x805C,       // remote detection (the remote fax tones among them)
  DCORE_FC_IND_8010 = 0x8010,
  DCORE_FC_IND_800F = 0x800F,
  DCORE_FC_IND_800E = 0x800E,
  DCORE_FC_IND_8027 = 0x8027,
  DCORE_FC_IND_801F = 0x801F,
  DCORE_FC_IND_8020 = 0x8020,
  DCORE_FC_IND_8017 = 0x8017,     // two events, by its first parameter
};
constexpr uint16_t DCORE_MEMFULL_WORD = 0xC175;    // w1 of the DSP's memory-full alarm

// ---- requests and channels --------------------------------------------------------------------

using DcoreHandler = int32_t (*)(DcoreChannel* channel, DtlMessage* message);
// (id, level, status, response data, response length, request id)
using DcoreCompletion = void (*)(uint32_t id, uint8_t level, int32_t status, void* data, uint32_t length,
                                 uint32_t reqId);
// (event code, event data); the data lives only during the call.
using DcoreEventCb = void (*)(uint32_t code, void* data);

enum : uint8_t { DCORE_LEVEL_CONN = 0, DCORE_LEVEL_DEVICE = 1, DCORE_LEVEL_CONF = 2 };

// One request. The record is its channel list's node. A blocking request (no callback)
// belongs to its waiting caller once completed; a callback-mode one is freed by the engine.
struct DcoreRequest {
  UtListNode stNode;             // link to the next request of the channel
  uint32_t ulId;                 // connection, device or conference id; the callback's first argument
  uint16_t usState;              // step counter: 0 not started, 1 launched, 2... answered steps
  DtlMessage* pstCmdMsg;         // built by a multi-command step; freed with its block at completion
  void* pvParams;                // the call's own data; freed at completion in callback mode
  void* pvRespData;              // filled by handlers that return data
  uint32_t ulRespLen;            // bytes of pvRespData
  int32_t lStatus;               // the result, written before completion
  UtSem* pstSem;                 // completion semaphore of a blocking request
  DcoreCompletion pfnCallback;   // null for a blocking request
  uint32_t ulReqId;              // the caller's request id
  DcoreHandler pfnHandler;       // the step machine
  uint8_t ucInProgress;          // set when launched
  uint8_t ucLevel;               // DCORE_LEVEL_*
  uint8_t ucStartedByCaller;     // launched at once by the call that queued it, in state 0
};

// One arming of the response timer: the timer's argument names the channel and the index
// the command went with, so that a firing left over from an earlier arming is known.
struct DcoreArming {
  DcoreChannel* pstChnl;
  uint8_t ucIndex;
};

// One DSP channel as the engine sees it: a connection's, or a device's supervisor channel
// (DSP channel 0xFFFF) kept inside the device record.
struct DcoreChannel {
  uint32_t ulConnId;             // connection id (0 for a supervisor channel)
  DspDevice* pstDevice;          // the owning device; its first field addresses the transport
  DcoreEventCb pfnEventCb;       // the connection's event callback; under the request-list lock
  uint16_t usConnType;           // 2 voice over IP, 7 fax over IP
  uint8_t ucState;               // 0 after set-up, 3 while destroyed; under the request-list lock
  uint16_t usDspChnl;            // DSP channel number; 0xFFFF for the supervisor channel
  uint16_t usTimeSlot;           // TDM time slot
  void* pvConnParams;            // the 280-byte VoIP or 96-byte FoIP parameters; freed at close
  UtList* pstReqList;            // front = the request being carried out
  UtSem* pstSeqSem;              // sequence lock
  UtSem* pstReqSem;              // request-list lock
  UtTimer* pstRespTimer;         // response timer
  uint8_t ucSeqIndex;            // index of the next command sent; 1-255
  uint8_t ucArmedIndex;          // index the response timer waits on an answer for; 0 none
  uint32_t ulDestIp;             // IPv4 destination of the media, stored form
  uint16_t usDestPort;           // UDP destination port
  uint16_t usSrcPort;            // UDP source port
  uint8_t ucIpHdrSet;            // 1 once the IP/UDP header command succeeded
  uint8_t ucPartKind;            // 0 TDM side, 1 IP side participant; 2 not a participant
  DspConference* pstConf;        // the conference of a participant
  uint8_t ucMediaState;          // 0 idle, 1 recording, 2 playing
  uint32_t ulStopRecPending;     // stop-recording calls counted
  uint32_t ulStopPlayPending;    // stop-playing calls counted
  uint32_t ulRecStarted;         // recording requests started
  uint32_t ulPlayStarted;        // playing requests started
  UtSem* pstMediaSem;            // media lock (the counts)
  UtSem* pstHandlerSem;          // handler lock
  DcoreArming astArm[256];       // one per sequence index; [i].ucIndex == i
};
// Points the channel's armings at the record where it now lives (after a copy).
void DCORE_BindArmings(DcoreChannel* channel);

// What a connection's channel record starts from (DCORE_InitChannel).
struct DcoreConnTemplate {
  uint32_t ulConnId;
  DcoreEventCb pfnEventCb;
  uint16_t usConnType;           // 2 VoIP, 7 FoIP
  uint16_t usTimeSlot;
  void* pvConnParams;            // handed over to the channel record
  uint8_t ucMode;                // the creating call's mode
};

// Requests that use the recording/playing terminator hold their duration timer in the
// first field of their parameters.
struct DcoreTimedParams {
  UtTimer* pstDurationTimer;
};

// ---- statistics --------------------------------------------------------------------------------

struct DapiStat {
  uint32_t ulRcvd;       // valid messages from the transport
  uint32_t ulErrors;     // invalid messages
  uint32_t ulCompleted;  // requests completed
  uint32_t ulSent;       // messages written to the transport
  uint32_t ulPending;    // requests queued and not yet completed
  UtSem* pstSem;         // guards the five counts
};
extern DapiStat dapi_stat;
// A consistent copy of the counts.
DapiStat DCORE_GetStats(void);
void DCORE_ClearStats(void);

// ---- the board's hooks -------------------------------------------------------------------------

// What the library uses of the board it runs on. The library includes nothing of the
// board's code: the board registers this table before DAPI_Init (and leaves it until the
// library is closed). A null member is skipped; without a table the print goes to
// standard output.
struct DcoreBoardHooks {
  void (*print)(const char* text);                        // the board's console print
  void (*check_link_status)(uint8_t up);                  // the DSP's link-status indication
  int (*rx_handle)(int32_t connId, DtlMessage* message);  // recorded voice indications
  void (*handle_ack)(uint32_t connId, uint8_t ok);        // answers to voice-data commands
  void (*mem_full)(void);                                 // the DSP's memory-full alarm
  uint16_t (*vlan_tag)(void);                             // 0xFFFF: no tag
  uint8_t (*priority_tag)(void);                          // VLAN priority, 0-7
};
void DCORE_RegisterBoardHooks(const DcoreBoardHooks* hooks);
const DcoreBoardHooks* DCORE_BoardHooks(void);
// Formats and prints through the board's print hook (standard output without one).
void DCORE_BoardPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Voice indications the record hook did not get because their voice length does not fit
// the command; counted by the receive thread.
extern std::atomic<uint32_t> ulDcoreVoiceDropped_g;

// ---- the engine ------------------------------------------------------------------------------

extern std::atomic<DcoreEventCb> pfnEventCallback_g;  // library-wide event callback (level 2)

int32_t DCORE_Init(void);
void DCORE_Close(void);
int32_t DCORE_RegisterEventCallback(uint32_t id, uint8_t level, DcoreEventCb callback);

int32_t DCORE_ProcessRequest(DcoreChannel* channel, DcoreRequest* request);
// DCORE_ProcessRequest, telling the public calls whether the engine took the request into
// the channel's list (`taken` 1): from then on a callback-mode request is the engine's to
// complete and free; one refused before that (`taken` 0) is still the caller's.
int32_t DCORE_SubmitRequest(DcoreChannel* channel, DcoreRequest* request, uint8_t* taken);
void DCORE_DoReqCompletion(DcoreChannel* channel, DcoreRequest* request, uint8_t launchNext);
int32_t DCORE_SendDSPReq(DcoreChannel* channel, DtlMessage* message);
int32_t DCORE_SendIndToDsp(DcoreChannel* channel, DtlMessage* message);
// The response timer's handler; its argument is the DcoreArming of the firing.
void DCORE_RespTimeoutHdlr(void* arming);
// Gives up the channel's request `reqId` (callback mode, its command sent and unanswered):
// it completes at once as a time-out would, in the calling thread, and its answer, should
// it still come, is taken for a retransmission. 0 when given up; DCORE_ERR_STATE when that
// request is not the one waiting on the DSP (answered meanwhile, or never sent).
int32_t DCORE_GiveUpRequest(DcoreChannel* channel, uint32_t reqId);
// A duration timer's handler; its argument is the channel.
void DCORE_RecPlayTerminator(void* channel);

int32_t DCORE_CheckStatus(const DtlMessage* message, uint16_t dspChnl, uint8_t cls, uint8_t type, uint16_t fcode);
int32_t DCORE_CheckStatusMulti(DcoreChannel* channel, const DtlMessage* sent, const DtlMessage* response);
// Moves the view to the next command of its block; the view, or null at the end.
DtlMessage* DCORE_GetNextMsg(DtlMessage* view);

bool DCORE_IsTimeoutMessage(const DtlMessage* message);
bool DCORE_IsRecPlayTerminatorMsg(const DtlMessage* message);

DcoreChannel* DCORE_InitChannel(DspDevice* device, uint16_t dspChnl, const DcoreConnTemplate* tmpl);
void DCORE_CloseChnl(DcoreChannel* channel);

void DCORE_SetupCmdMsg(DtlMessage* message, uint16_t dspChnl, uint8_t cls, uint8_t type, uint16_t fcode,
                       uint16_t cmdLen);
int32_t DCORE_CreateChannel(DcoreChannel* channel, uint16_t connType, uint16_t timeSlot);
int32_t DCORE_DestroyChannel(DcoreChannel* channel, uint16_t dspChnl);

enum : uint8_t { DCORE_DIR_TX = 0, DCORE_DIR_RX = 1 };
void DCORE_DumpDTLMsg(const DtlMessage* message, uint8_t direction);

// The handler frame's step 2: the front request with its state advanced, or null (after
// the error line "<name>: Request list empty") when the list is empty. `state` gets the
// new state, read under the lock: a handler uses it rather than the record's field, which
// an answer handled in another thread may already have moved on.
DcoreRequest* DCORE_FrontRequestStep(DcoreChannel* channel, const char* name, uint16_t* state);
// The handler frame's completion: writes the status, completes the request and launches
// the channel's next one. The status, for the handler to return (the record may be gone).
int32_t DCORE_Complete(DcoreChannel* channel, DcoreRequest* request, int32_t status);
// A step that needs no answer: the front request's state advanced once more under the
// list lock, so that it always names the step that ran last. The new state.
uint16_t DCORE_NextStep(DcoreChannel* channel, DcoreRequest* request);

// The connection's destroy machine: the one request a channel being destroyed still takes.
int32_t DCORE_DestroyConnection(DcoreChannel* channel, DtlMessage* message);

// ---- the receive side --------------------------------------------------------------------------

void DCORE_DTLReadCallback(uint32_t devId, DtlMessage* message);
// Marks the device down (state 4) once no message of the transport is being handled:
// messages that arrive later for a device that is down are dropped, so its channels may
// be closed while the receive thread runs on.
void DCORE_QuiesceDevice(DspDevice* device);
void DCORE_ProcessResponse(uint32_t devId, DtlMessage* message, uint8_t flag);
void DCORE_ProcessEvent(uint32_t devId, DtlMessage* message);

// The frame state of a recording request (DCORE_HandleFrame).
struct DcoreFrameState {
  uint32_t ulFill;      // bytes appended so far
  uint8_t ucFirst;      // 1: the next frame starts a block (its payload from byte 12)
  uint8_t* pucBuf;      // the frame buffer, allocated on the first frame
  uint32_t ulBufLen;    // its size in bytes
};
int32_t DCORE_HandleFrame(const DtlMessage* message, DcoreFrameState* state);

// Event codes of indications.
enum : uint32_t {
  DCORE_EVT_DEVICE = 0,      // DCORE_FC_DEVICE_IND
  DCORE_EVT_TONE = 1,        // DCORE_FC_TONE_IND
  DCORE_EVT_8010 = 2,        // DCORE_FC_IND_8010, and likewise to 7
  DCORE_EVT_800F = 3,
  DCORE_EVT_800E = 4,
  DCORE_EVT_8027 = 5,
  DCORE_EVT_801F = 6,
  DCORE_EVT_8020 = 7,
  DCORE_EVT_CID_DONE = 8,    // DCORE_FC_CND_DONE
  DCORE_EVT_8017_A = 9,      // DCORE_FC_IND_8017 with 0x40, 0x44 or 0x45
  DCORE_EVT_8017_B = 10,     // DCORE_FC_IND_8017 with 0x46, 0x47 or 0x48
  DCORE_EVT_CID_RX = 11,     // DCORE_FC_CNDRXMSG
  DCORE_EVT_REMDET = 12,     // DCORE_FC_REMDET
  DCORE_EVT_T38_DONE = 13,   // the automatic switch to T.38 has ended
  DCORE_EVT_FC0 = 14,        // DCORE_FC_IND_GENERAL
  DCORE_EVT_GENERIC = 15,    // any other indication
};
constexpr size_t DCORE_EVENT_BYTES = 272;
constexpr size_t DCORE_EVENT_WORDS = 128;  // parameters a generic event holds

// Event data layouts (natural alignment), one per code.
struct DcoreEvtGeneric {     // 15
  uint8_t ucSupervisor;      // 1 for the supervisor channel
  uint32_t ulId;             // device id (supervisor) or connection id
  uint8_t ucIndex;           // index byte
  uint8_t ucByte3;
  uint8_t ucByte2;
  uint16_t usFCode;
  uint16_t usCount;          // parameters copied
  uint16_t ausParams[DCORE_EVENT_WORDS];  // from w3 on
};
static_assert(sizeof(DcoreEvtGeneric) == DCORE_EVENT_BYTES);
struct DcoreEvtFc0 {         // 14
  uint8_t ucDevice;          // 1 when w6 is 0xFFFE
  uint32_t ulId;             // device id, or w6
  uint16_t usW4;
  uint8_t ucW5Low;
  uint16_t usW7;
  uint32_t ulW12W13;         // w12 low, w13 high
};
struct DcoreEvtConn {        // 2, 8, 9, 10: the connection and w4; 6: the connection alone
  uint32_t ulConnId;
  uint16_t usW4;
};
struct DcoreEvtConn32 {      // 0, 3, 4, 5: the id and a 32-bit value
  uint32_t ulId;
  uint32_t ulValue;
};
struct DcoreEvtTone {        // 1
  uint32_t ulConnId;
  uint16_t usW4;
  uint16_t usW7;
  uint32_t ulW5W6;           // w5 low, w6 high
};
struct DcoreEvt8020 {        // 7
  uint32_t ulConnId;
  uint32_t ulW4W5;           // w4 high, w5 low
  uint16_t usW6;
  uint32_t ulW8W9;           // w8 high, w9 low
  uint16_t usW7;
};
struct DcoreEvtCidRx {       // 11
  uint32_t ulConnId;
  uint16_t usW4;
  uint8_t ucW5High;
  const uint8_t* pucData;    // byte 10 of the command block on; valid during the call only
};
struct DcoreEvtRemDet {      // 12
  uint32_t ulConnId;
  uint8_t ucW4High;
  uint8_t ucW4Low;
  uint16_t usW5;
};
struct DcoreEvtT38 {         // 13
  uint32_t ulConnId;
  int32_t lStatus;
  uint32_t ulFaxBits;
};
