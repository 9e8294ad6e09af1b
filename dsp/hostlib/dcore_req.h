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

// ---- recording, playing and conversion -----------------------------------------------------------

// A recording's frame handler: (connection id, level, status 0, frame, frame length,
// request id), once per complete frame; the frame is freed when it returns.
using DcoreFrameHandler = void (*)(uint32_t connId, uint8_t level, int32_t status, uint8_t* frame, uint32_t length,
                                   uint32_t reqId);

// The send side of a transfer: frames of the buffer, each sent in chunks.
struct DcoreXferSend {
  uint32_t ulFrameLeft;        // bytes of the current frame still to send
  uint32_t ulNotTaken;         // bytes of the buffer not yet taken
  uint8_t ucFirst;             // 1: the next chunk is its frame's first
  const uint8_t* pucNext;      // next byte of the current frame; null between frames
  uint16_t usLastFc;           // the data command last sent (0x9402 or 0x9403)
};

// The receive side: frames assembled from the DSP's data indications.
struct DcoreXferRecv {
  uint8_t ucMade;              // 1 once the first valid indication came
  uint32_t ulRoom;             // room left in the destination
  DcoreFrameState stFrame;     // the frame being assembled
};

// The parameters of the three media requests; the duration timer comes first, where the
// terminator stops it.
struct DcoreMediaParams {
  UtTimer* pstDurationTimer;   // recording and playing; null for conversion
  uint8_t ucMediaHost;         // 0 or 1
  uint8_t ucCoding;            // the DSP's codec code
  uint8_t ucPad;
  uint8_t ucSourceType;        // 1-3
  uint32_t ulDuration;         // seconds
  uint8_t ucCodingOpt;
  uint8_t* pucBuf;             // recording: the caller's; playing, conversion: the call's copy
  uint32_t ulBufLen;
  uint8_t* pucOut;             // conversion: the caller's output buffer
  uint32_t ulOutSize;
  DcoreFrameHandler pfnFrame;  // recording: frames go here instead of the buffer
  DcoreXferSend stSend;
  DcoreXferRecv stRecv;
};

// Frames in a host buffer: an 8-byte header whose u16 at byte 6 is the payload length.
constexpr uint32_t DCORE_FRAME_HDR = 8;
// The most frame bytes one chunk carries: the first chunk of a frame, and the others.
constexpr uint32_t DCORE_CHUNK_FIRST = 240;
constexpr uint32_t DCORE_CHUNK_NEXT = 244;

int32_t DCORE_StartRecording(DcoreChannel* channel, DtlMessage* message);
int32_t DCORE_StartPlaying(DcoreChannel* channel, DtlMessage* message);
int32_t DCORE_ConvertHostSpeechData(DcoreChannel* channel, DtlMessage* message);

// ---- T.38 -----------------------------------------------------------------------------------------

// The options of a switch to T.38 and of DAPI_ConfigureT38Options.
struct DcoreT38Options {
  uint8_t ucUseStored;         // 0: the options and level below apply
  DcoreFaxOpt stFaxOpt;
  uint8_t ucFaxLevel;
  uint8_t ucAutoSwitch;        // non-zero: fax tones switch a voice connection by themselves
  uint16_t usToneMask;         // which tones (bits 0x01-0x20)
};

// A switch's parameters, shared by the switch request on the connection and its device
// step copy on the supervisor channel.
struct DcoreT38Params {
  DcoreT38Options stOpts;
  uint8_t ucHasOpts;           // 0 for the automatic switch
  DcoreChannel* pstConn;       // the connection's channel
  DcoreRequest* pstSwitch;     // the switch request (the connection's front)
  DcoreRequest* pstStep;       // the device step copy while it runs
};

struct DcoreT38OptParams {
  DcoreT38Options stOpts;
  uint8_t ucSentOpt;           // 1 when FAX_OPT went
};

int32_t DCORE_SwitchToT38(DcoreChannel* channel, DtlMessage* message);
int32_t DCORE_SetT38Options(DcoreChannel* channel, DtlMessage* message);
// Queues the automatic switch of the channel's connection (callback mode, event 13).
void DCORE_SendProcessFaxEvent(DcoreChannel* channel, uint32_t faxBits);
void DCORE_NotifyT38Switchover(uint32_t id, uint8_t level, int32_t status, void* data, uint32_t length,
                               uint32_t reqId);

// ---- conferences -----------------------------------------------------------------------------------

// What a conference starts from (DCORE_InitConference) and the create request's parameters.
struct DcoreConfTemplate {
  uint32_t ulConfId;
  uint32_t ulConfParam;        // the create command's parameter word
  uint8_t ucDtsFlag;           // 1: DTS on, with the block below or the defaults'
  uint8_t ucHasDts;            // 1: aucDts holds the caller's block
  uint8_t aucDts[DAPI_CONF_DTS_BYTES];
};

// A participant's create request: a connection template with its kind and conference.
struct DcorePartTemplate {
  DcoreConnTemplate stConn;    // VoIP parameters; handed to the channel record once made
  uint8_t ucPartKind;          // 0 TDM side, 1 IP side
  DspConference* pstConf;
  uint8_t ucAgcSent;           // 1 when the AGC block went
};

// The destroy requests of a conference or a participant; the step copy that closes a
// participant's voice path shares this record.
struct DcoreConfDestroyParams {
  uint32_t ulConfId;           // the conference (destroy conference)
  uint32_t ulConnId;           // the participant (destroy participant)
  DspConference* pstConf;
  DcoreChannel* pstPart;       // the participant being destroyed
  DcoreRequest* pstParent;     // the request on the supervisor channel
  int32_t lLast;               // the last participant's status
  uint8_t ucPhase;             // what the next answer on the supervisor channel is
};

DspConference* DCORE_InitConference(DspDevice* device, uint16_t dspConf, const DcoreConfTemplate* tmpl);
int32_t DCORE_CreateConference(DcoreChannel* channel, DtlMessage* message);
int32_t DCORE_CreateParticipant(DcoreChannel* channel, DtlMessage* message);
int32_t DCORE_DestroyConference(DcoreChannel* channel, DtlMessage* message);
int32_t DCORE_DestroyParticipant(DcoreChannel* channel, DtlMessage* message);
int32_t DCORE_PutParticipantOnHold(DcoreChannel* channel, DtlMessage* message);
int32_t DCORE_MutePartId(DcoreChannel* channel, DtlMessage* message);

// ---- loop-back, boot, boot MAC and core dump ----------------------------------------------------------

struct DcoreLoopParams {
  uint16_t usType;             // the loop-back command's type
  DcoreChannel* pstConn1;      // runs first; its request waits at the front meanwhile
  DcoreChannel* pstConn2;      // the copy of the request runs here
  DcoreRequest* pstOrig;       // the request queued on the first connection
  uint8_t ucPhase;             // 0 first connection, 1 its answer, 2 second, 3 its answer
};

// The areas of a firmware image: code, data and the FAT area, each within the image.
struct DcoreBootArea {
  uint32_t ulOffset;           // in the image
  uint32_t ulLength;           // bytes to load
  uint32_t ulAddr;             // load address on the DSP
};
struct DcoreBootImage {
  DcoreBootArea astArea[3];
  uint32_t ulEntry;            // where the firmware starts
  uint8_t ucHasChecksum;       // 1 when the FAT area holds a "CHECKSUM" record
  uint32_t ulChecksumAddr;
};
// The image layout: a 128-byte header of which the first 68 bytes are 17 little-endian
// words (4 entry address, 5 code size, 6 data size, 9 load address, 11 FAT offset, 0 for
// none); the code at byte 128, the data behind it (loaded behind the code); at the FAT
// offset a u32 load length and a u32 load address, optionally the 8 characters
// "CHECKSUM" and a u32 checksum address, then the FAT bytes. 0, or -68010 when any of it
// lies outside the image.
int32_t DCORE_ProcessAifHeader(const uint8_t* image, uint32_t length, DcoreBootImage* out);

struct DcoreBootParams {
  const uint8_t* pucImage;     // the call's copy
  uint32_t ulLength;
  DcoreBootImage stImage;
  uint8_t ucArea;              // area being downloaded
  uint32_t ulSent;             // bytes of it sent
  uint8_t ucPhase;             // the step whose answer comes next
};

struct DcoreBootMacParams {
  uint8_t ucWord;              // MAC word being written or read back (0-2)
  uint8_t ucPhase;
};

struct DcoreDumpParams {
  uint32_t ulAddr;             // DSP address of the first byte
  uint32_t ulLength;           // bytes asked for
  uint8_t* pucBuf;             // the caller's buffer
  uint32_t ulBufLen;
  uint32_t ulDone;             // bytes copied
  uint16_t usChunk;            // bytes of the read in flight
  uint8_t ucPhase;
};

int32_t DCORE_Loopback(DcoreChannel* channel, DtlMessage* message);
int32_t DCORE_SetDeviceForDump(DcoreChannel* channel, DtlMessage* message);
int32_t DCORE_ReadDeviceMemory(DcoreChannel* channel, DtlMessage* message);
int32_t DCORE_AssignBootMAC(DcoreChannel* channel, DtlMessage* message);
int32_t DCORE_BootDevice(DcoreChannel* channel, DtlMessage* message);

// Where the boot-ROM keeps the device MAC the boot MAC request writes (three words).
constexpr uint32_t DCORE_BOOT_MAC_ADDR = 0x00000040;
