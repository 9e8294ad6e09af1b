// The DSP host library's public interface (DAPI_): start and stop the library, open and
// close a DSP device, set its TDM, Ethernet and IP identity, create, enable, disable and
// destroy connections, change a connection's settings, and send any DSP command.
//
// Every call checks its arguments before anything is allocated or queued, finds its
// target in the registry (dmgr.h), packs a request and hands it to the request engine
// (dcore.h), whose machines (dcore_req.h) carry it out. Without a request block, or with a
// block whose routine is null, a call returns when the request is done, with its status.
// With a routine, it returns -68012 (pending) and the routine gets the outcome later, in
// the library's receive or timer thread; a request that is done within the call returns
// its result instead, and then the routine is not called.
//
// Results: 0, -68012, or a code of the list below (the engine's, the transport's
// -66001..., the adapter's -69001..., or a DSP's failure status s as -s). A call made
// before DAPI_Init prints "<name>: DAPI library not initialized." and returns -68015.
// Threads: any thread; a blocking call holds no lock while it waits. DAPI_Init and
// DAPI_Close, DAPI_OpenDevice and DAPI_CloseDevice run one at a time, with no other call
// in flight on the device they close.
//
#pragma once

#include <cstdint>

#include "dsp/hostlib/dcore.h"
#include "dsp/hostlib/dcore_req.h"

enum : int32_t {
  DAPI_ERR_NO_DEVICE = -68001,
  DAPI_ERR_NO_CONN = -68002,       // or the connection already exists
  DAPI_ERR_NO_MEMORY = -68003,
  DAPI_ERR_BAD_ARG = -68004,
  DAPI_ERR_NULL = -68005,
  DAPI_ERR_TIMEOUT = -68006,
  DAPI_ERR_UNSUPPORTED = -68007,
  DAPI_ERR_STATE = -68011,         // already initialised; no channel defaults
  DAPI_PENDING = -68012,
  DAPI_ERR_NOT_VOIP = -68014,
  DAPI_ERR_NOT_INIT = -68015,
  DAPI_ERR_DEV_NOT_UP = -68016,    // TDM parameters
  DAPI_ERR_DEV_DOWN = -68017,
  DAPI_ERR_NO_CONF = -68023,
  DAPI_ERR_NO_REC = -68032,        // stop without a running recording
  DAPI_ERR_NO_PLAY = -68033,       // stop without a running playing
  DAPI_ERR_DUMP_STATE = -68024,    // the device's state allows no core dump
  DAPI_ERR_MEM_INDEX = -68025,
  DAPI_ERR_MEM_OFFSET = -68026,
  DAPI_ERR_BOOT_MAC = -68039,      // boot MAC not assigned, or already
  DAPI_ERR_NOT_ETH = -68040,
  DAPI_ERR_NO_FEATURE = -68029,    // caller-identity detection
  DAPI_ERR_DEV_OPEN = -68042,
};

// The caller's request block. A null routine makes the call blocking.
struct DapiReqBlock {
  uint32_t ulReqId;                // handed to the routine
  DcoreCompletion pfnCallback;     // (id, level, status, data, length, request id)
};

// ---- the library -------------------------------------------------------------------------------

int32_t DAPI_Init(void);
int32_t DAPI_Close(void);
const char* DAPI_GetVersion(void);
void DAPI_InitStatisticsCounters(void);
void DAPI_PrintStatistics(void);
int32_t DAPI_SetDebugLevel(int module, int level);
// Level 0 a connection's callback, 1 a device's, 2 the library's.
int32_t DAPI_RegisterEventCallback(uint32_t id, uint8_t level, DcoreEventCb callback);

// ---- devices ----------------------------------------------------------------------------------

int32_t DAPI_OpenDevice(uint32_t devId, uint8_t mode);
int32_t DAPI_CloseDevice(uint32_t devId, uint8_t mode);
// Takes the device down: its transport, every channel (waiting callers wake with -68027)
// and its registry entry. Mode 0 only.
int32_t APPITF_CloseDevice(DspDevice* device, uint8_t mode);

int32_t DAPI_SetTDMParams(uint32_t devId, const DcoreTdmParams* tdm, const DapiReqBlock* block);
// Level 0 a connection's Ethernet header, 1 the device's.
int32_t DAPI_SetEthMac(uint32_t id, uint8_t level, const uint8_t* srcMac, const uint8_t* dstMac,
                       const DapiReqBlock* block);
int32_t DAPI_SetDeviceIPAddr(uint32_t devId, const DcoreIpAddrInfo* info, const DapiReqBlock* block);

// Any DSP command block, to a connection (level 0), the device (1) or a conference (2).
// The caller's message is copied and stays untouched. When the request succeeds and
// `respLen` is given, an answer of at most *respLen bytes is copied into `respBuf` (when
// given) and its length into *respLen; a longer one leaves both as they were.
int32_t DAPI_PassThru(uint32_t id, uint8_t level, const DtlMessage* message, const DapiReqBlock* block,
                      void* respBuf, uint32_t* respLen);

// Gives up the connection's callback-mode request `reqId` whose command is sent and not yet
// answered: it completes at once (as a time-out, in the caller's thread) and the next
// request of the connection goes. 0; DAPI_ERR_STATE when that request is not waiting on
// the DSP (answered meanwhile); DAPI_ERR_NO_CONN, DAPI_ERR_NOT_INIT. Prints nothing.
int32_t DAPI_GiveUpRequest(uint32_t connId, uint32_t reqId);

// ---- connections ------------------------------------------------------------------------------

// Type 2 voice over IP, 7 fax over IP (each from its defaults), any other with none; law
// 0 mu-law, 1 A-law.
int32_t DAPI_CreateConnection(uint32_t devId, uint32_t connId, uint16_t type, uint16_t timeSlot, uint8_t law,
                              const DapiReqBlock* block, uint8_t mode);
int32_t DAPI_DestroyConnection(uint32_t connId, const DapiReqBlock* block);
int32_t DAPI_EnableConnection(uint32_t connId, const DapiReqBlock* block);
int32_t DAPI_DisableConnection(uint32_t connId, const DapiReqBlock* block);

// The halves of a connection's IP/UDP header, in either order; the header goes to the DSP
// once both are there. Addresses in stored (network) order.
int32_t DAPI_SetConnDestIpUdp(uint32_t connId, uint32_t destIp, uint16_t destPort, const DapiReqBlock* block);
int32_t DAPI_SetConnSrcUdp(uint32_t connId, uint16_t srcPort, const DapiReqBlock* block);
int32_t DAPI_SetConnIpParams(uint32_t connId, const DcoreIpParams* params, const DapiReqBlock* block);
// Codec numbers of the device type's codec table (below 32, supported).
int32_t DAPI_SetCodecType(uint32_t connId, uint8_t codec, const DapiReqBlock* block);
// 5 ms or a multiple of 10, within a range of the connection's codec.
int32_t DAPI_SetPacketInterval(uint32_t connId, uint32_t intervalMs, const DapiReqBlock* block);
// Direction 0 transmit, 1 receive, 2 both.
int32_t DAPI_SetPayloadType(uint32_t connId, uint8_t codec, uint16_t payloadType, uint8_t direction,
                            const DapiReqBlock* block);
int32_t DAPI_EchoCancellorReset(uint32_t connId, const DapiReqBlock* block);
int32_t DAPI_SendNteEvent(uint32_t connId, const DcoreNte* event, const DapiReqBlock* block);
int32_t DAPI_SetRtpSsrcHeader(uint32_t connId, uint32_t ssrc, const DapiReqBlock* block);

// Tone `toneId` (below 82) of the country's table (index below its count), direction 0
// or 1.
int32_t DAPI_StartTone(uint32_t connId, uint8_t direction, uint8_t toneId, uint32_t country,
                       const DapiReqBlock* block);
int32_t DAPI_StopTone(uint32_t connId, uint16_t argument, const DapiReqBlock* block);
// Caller-identity generation of `text` (at most 64 characters) with the country's
// set-up; `generate` 0 sends the generation-off command instead of the text. The request
// ends with the DSP's done indication.
int32_t DAPI_StartCallerId(uint32_t connId, const char* text, uint8_t generate, uint32_t country,
                           const DapiReqBlock* block);
int32_t DAPI_StopCallerId(uint32_t connId, const DapiReqBlock* block);
// Detection mode 0 off, 1 on, 2 (or above) restart.
int32_t DAPI_EnableCIDDetection(uint32_t connId, uint32_t country, uint8_t mode, const DapiReqBlock* block);

// ---- recording, playing and conversion -------------------------------------------------------------

// What the mode command carries for a media request.
struct DapiMediaArgs {
  uint8_t ucMediaHost;             // 0 or 1
  uint8_t ucCoding;                // the library's codec number, supported by the device type
  uint8_t ucSourceType;            // recording 1-3, playing 0-1
  uint8_t ucCodingOpt;
  uint32_t ulDuration;             // seconds until the terminator; 0 none
};

// Frames come into `buffer` (each with its 8-byte header) or, when given, to the frame
// handler. Ends at the duration, a DAPI_StopRecording, or a failure.
int32_t DAPI_StartRecording(uint32_t connId, const DapiMediaArgs* args, uint8_t* buffer, uint32_t bufLen,
                            DcoreFrameHandler frameHandler, const DapiReqBlock* block);
// Counts a stop for the running recording (-68032 without one); sends nothing.
int32_t DAPI_StopRecording(uint32_t connId);
// Plays a copy of the frames in `buffer` (8-byte header, u16 payload length at byte 6).
int32_t DAPI_StartPlaying(uint32_t connId, const DapiMediaArgs* args, const uint8_t* buffer, uint32_t size,
                          const DapiReqBlock* block);
int32_t DAPI_StopPlaying(uint32_t connId);
// Sends a copy of the frames in `data`; the frames that come back go into `out`.
int32_t DAPI_ConvertHostSpeechData(uint32_t connId, const DapiMediaArgs* args, const uint8_t* data, uint32_t size,
                                   uint8_t* out, uint32_t outSize, const DapiReqBlock* block);

// ---- T.38 ---------------------------------------------------------------------------------------------

// A fax connection's options and level go to the DSP where they differ; a voice
// connection keeps them for a later switch, with the automatic-switch byte and tone mask.
int32_t DAPI_ConfigureT38Options(uint32_t connId, const DcoreT38Options* options, const DapiReqBlock* block);
// A voice connection becomes a fax connection on a new DSP channel (-68037 for a fax
// connection or a conference participant). Null options: those stored, else the defaults.
int32_t DAPI_SwitchToT38(uint32_t connId, const DcoreT38Options* options, const DapiReqBlock* block);

// ---- conferences ----------------------------------------------------------------------------------------

struct DapiConfArgs {
  uint32_t ulConfParam;            // the create command's parameter word
  uint8_t ucDtsFlag;               // 1: dominant-talker settings on
  const uint8_t* pucDts;           // 24-byte DTS block, or null for the defaults'
};

int32_t DAPI_CreateConference(uint32_t devId, uint32_t confId, const DapiConfArgs* args, const DapiReqBlock* block);
// A participant of the conference with the VoIP defaults: side 0 TDM, 1 IP; law 0 or 1.
int32_t APPITF_CreateParticipant(uint32_t confId, uint32_t connId, uint16_t timeSlot, uint8_t law, uint8_t side,
                                 const DapiReqBlock* block, uint8_t mode);
int32_t DAPI_CreateTdmSideParticipant(uint32_t confId, uint32_t connId, uint16_t timeSlot, uint8_t law,
                                      const DapiReqBlock* block, uint8_t mode);
int32_t DAPI_CreateIpSideParticipant(uint32_t confId, uint32_t connId, const DapiReqBlock* block, uint8_t mode);
int32_t DAPI_DestroyParticipant(uint32_t connId, const DapiReqBlock* block);
int32_t DAPI_EnableParticipant(uint32_t connId, const DapiReqBlock* block);
int32_t DAPI_DisableParticipant(uint32_t connId, const DapiReqBlock* block);
// The conference with every participant, lowest DSP channel first.
int32_t DAPI_DestroyConference(uint32_t confId, const DapiReqBlock* block);
// Hold state below 3; state 2 names another participant as the source.
int32_t DAPI_PutParticipantOnHold(uint32_t connId, uint8_t state, uint32_t sourceConnId, const DapiReqBlock* block);
int32_t DAPI_MuteParticipant(uint32_t connId, uint16_t mute, const DapiReqBlock* block);

// ---- loop-back, boot, boot MAC and core dump ------------------------------------------------------------

// Loops two open G.711 voice connections onto each other (-68014 otherwise).
int32_t DAPI_Loopback(uint32_t connId1, uint32_t connId2, uint16_t type, const DapiReqBlock* block);
// The boot-ROM of a device that waits for its boot takes the device's MAC; read back.
int32_t DAPI_AssignBootMAC(uint32_t devId, const DapiReqBlock* block);
// Loads a firmware image (layout: DCORE_ProcessAifHeader) and starts it; done at the
// firmware's supervisor-ready message. Needs the boot MAC first.
int32_t DAPI_BootDevice(uint32_t devId, const uint8_t* image, uint32_t length, const DapiReqBlock* block);
// Reads `length` bytes at `offset` of DSP memory region `memIndex` (0 internal, 64 KiB;
// 1 SDRAM, 16 MiB) into `buffer`, through the boot-ROM.
int32_t DAPI_GetCoreDump(uint32_t devId, uint32_t memIndex, uint32_t offset, uint32_t length, uint8_t* buffer,
                         uint32_t bufLen, const DapiReqBlock* block);
