// The request machines of the DSP host library's core: the handlers that the public calls
// (dapi.h) install in their requests, with the parameter records they read. Connections
// and pass-through commands are in dcore_conn.cpp, device and connection settings in
// dcore_feat.cpp; the engine that queues, launches and completes them is dcore.h.
//
// Each handler follows the engine's handler frame: it advances its request's state, checks
// the answer to its previous step, and either sends its next command and returns 0 or
// completes the request. Once a command went, the request belongs to whichever thread its
// answer reaches, so a step touches nothing of it after a successful send.
//
// Records that a machine changes while it runs (its own working fields) live in its
// parameter record, allocated by the public call and freed with the request.
#pragma once

#include <cstdint>

#include "dsp/hostlib/dcore.h"
#include "dsp/hostlib/dmgr.h"
#include "dsp/hostlib/dspcmds.h"

// ---- connections and pass-through ---------------------------------------------------------------

// A pass-through request's parameters: the caller's message header followed, in the same
// allocation, by a private copy of its command block (the message's fifo points there).
struct DcorePassThruParams {
  DtlMessage stMsg;
};

// Enable (2) or disable (1) a connection.
enum : uint8_t { DCORE_CONN_DISABLE = 1, DCORE_CONN_ENABLE = 2 };
struct DcoreChngParams {
  uint8_t ucTarget;            // DCORE_CONN_ENABLE or DCORE_CONN_DISABLE
};

// A destroy: it runs first on the connection's channel, then a copy of its request runs
// on the device's supervisor channel; both share this record.
struct DcoreDestroyParams {
  uint8_t ucSavedState;        // the channel state before the destroy; back on failure
  DcoreChannel* pstConn;       // the connection's channel
  DcoreRequest* pstQueued;     // the request queued on the connection (the caller's)
};

// The voice-options byte a connection's enable or disable sets: option 1, 1 idle, 0 active.
constexpr int DCORE_VCEOPT_MODE = 0;

// ---- device settings ---------------------------------------------------------------------------

constexpr int DCORE_IP_ADDRS = 10;
// The device's IP identity.
struct DcoreIpAddrInfo {
  uint8_t ucCount;                      // addresses used
  uint8_t ucMode;                       // 0 one address, 1 a list
  uint8_t aucPad[2];
  uint32_t aulAddr[DCORE_IP_ADDRS];     // IPv4 addresses in stored (network) order
  uint8_t ucServiceOn;                  // IP_SERVICE_CONFIG: bit 0 sent as bit 0
  uint8_t ucServiceMode;                // IP_SERVICE_CONFIG: two low bits sent as bits 8-9
  uint8_t aucPad2[2];
};
static_assert(sizeof(DcoreIpAddrInfo) == 48);

struct DcoreEthMacParams {
  uint8_t aucSrc[6];
  uint8_t aucDst[6];
  uint8_t ucReopen;            // 1 when the voice path was closed for the change
};

// ---- connection settings -----------------------------------------------------------------------

// One half of a connection's IP/UDP header (the destination, or the source port).
struct DcoreIpUdpParams {
  uint32_t ulDestIp;           // stored (network) order
  uint16_t usDestPort;
  uint16_t usSrcPort;
  uint8_t ucDest;              // 1: the destination half; 0: the source port
};

struct DcoreCodecParams {
  uint8_t ucCodec;             // the library's codec number, checked by the call
  uint8_t ucChanged;           // 1 once the new payload type holds
  uint8_t ucSavedPt;           // the payload type before the change
  int32_t lSavedError;         // the failure of the reopening, reported over the rollback
};

struct DcorePktIntParams {
  uint8_t ucInterval;          // ms
  uint8_t ucReopen;
};

struct DcorePayloadParams {
  uint16_t usPayloadType;
  uint8_t ucCodec;
  uint8_t ucDirection;         // 0 transmit (0x802B), 1 receive (0x802D), 2 both
};

struct DcoreSsrcParams {
  uint32_t ulSsrc;
};

struct DcoreToneParams {
  DcoreToneDef stTone;         // the country's definition of the tone
  uint8_t ucDirection;         // checked by the call (below 2)
};

struct DcoreStopToneParams {
  uint16_t usValue;
};

// Caller-identity generation: the set-up and the text, from the country's defaults.
struct DcoreCidGenParams {
  uint8_t ucGenerate;          // non-zero: 0x8039 with the text; 0: 0x803B
  DcoreCndSetup stSetup;
  DcoreCndGen stGen;
};

// ---- the handlers --------------------------------------------------------------------------------

int32_t DCORE_PassThru(DcoreChannel* channel, DtlMessage* message);
int32_t DCORE_CreateConnection(DcoreChannel* channel, DtlMessage* message);
int32_t DCORE_ChngConnState(DcoreChannel* channel, DtlMessage* message);
// DCORE_DestroyConnection is declared with the engine (dcore.h).

int32_t DCORE_SetTDMParams(DcoreChannel* channel, DtlMessage* message);
int32_t DCORE_SetEthMac(DcoreChannel* channel, DtlMessage* message);
int32_t DCORE_SetDeviceIPAddr(DcoreChannel* channel, DtlMessage* message);
int32_t DCORE_SetSrcDestConIpUdp(DcoreChannel* channel, DtlMessage* message);
int32_t DCORE_SetConnIPParams(DcoreChannel* channel, DtlMessage* message);
int32_t DCORE_SetCodecType(DcoreChannel* channel, DtlMessage* message);
int32_t DCORE_SetPacketInterval(DcoreChannel* channel, DtlMessage* message);
int32_t DCORE_SetPayloadType(DcoreChannel* channel, DtlMessage* message);
int32_t DCORE_EchoCancellorReset(DcoreChannel* channel, DtlMessage* message);
int32_t DCORE_SendNte(DcoreChannel* channel, DtlMessage* message);
int32_t DCORE_SetRtpSsrcHeader(DcoreChannel* channel, DtlMessage* message);
int32_t DCORE_StartTone(DcoreChannel* channel, DtlMessage* message);
int32_t DCORE_StopTone(DcoreChannel* channel, DtlMessage* message);
int32_t DCORE_StartCallerId(DcoreChannel* channel, DtlMessage* message);
int32_t DCORE_StopCallerId(DcoreChannel* channel, DtlMessage* message);
int32_t DCORE_EnableCIDDetection(DcoreChannel* channel, DtlMessage* message);

// ---- shared by the machines ----------------------------------------------------------------------

// The voice-open state of a VoIP or FoIP connection (the first word of either parameter
// block); 0 without parameters.
uint32_t DCORE_VoiceOpen(const DcoreChannel* channel);
// Sets it; for VoIP also the mode the voice-operation command sends, so both stay one.
void DCORE_SetVoiceOpen(DcoreChannel* channel, uint32_t state);
// The voice-operation command for the connection's current state (VoIP: its record; FoIP:
// the mode alone).
int32_t DCORE_SendVopena(DcoreChannel* channel);
