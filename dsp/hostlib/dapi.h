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
// Not here yet: recording, playing and speech conversion, T.38, conferences and
// participants, loop-back, boot, boot MAC and core dump.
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
