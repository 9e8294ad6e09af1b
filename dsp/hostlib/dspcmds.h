// The DSP command builders (module dspcmds, prefix DCORE_): one function per DSP command.
// Each checks its parameter record, lays the command out and either sends it through the
// request engine or appends it to a command block that its caller is assembling.
//
// A command in the multi-command form: byte 0 its length L (the 6-byte header and the
// parameter words used), byte 1 the sequence index (stamped by the engine), byte 2 the
// type, byte 3 the class, bytes 4-5 the function code, bytes 6-7 parameter word 0 (0 from
// every channel and device builder), then parameter words 1 and up, all in host order; it
// occupies L rounded up to 4. A block sent alone is allocated with 4 zero bytes more, so
// that the 4 bytes the engine adds behind it lie inside it.
// Boot-ROM commands (class 4) use the single-command form: one command per message, flags
// 2, big-endian words on the Ethernet interface (the adapter swaps the parameters back).
//
// Results: the engine's send result; 0 when the command was only appended; -68004 for a
// parameter out of range and -68003 when the block has no room (nothing built either
// way); -68011 for a boot command on the wrong interface. A null channel or record is a
// programming error (an assertion naming dspcmds and the builder).
// Threads: the thread of the request machine that calls them; the only shared state they
// write is an aggregate's first sequence index, under the channel's sequence lock.
#pragma once

#include <cstdint>

#include "dsp/hostlib/dcore.h"

// ---- command layout ---------------------------------------------------------------------------

constexpr uint32_t DCORE_CMD_HDR = 6;          // length, index, type, class, function code
constexpr uint32_t DCORE_CMD_TAIL = 4;         // zero bytes the engine puts behind a block
constexpr uint32_t DCORE_STATUS_OFFSET = 8;    // a response's status word
constexpr uint32_t DCORE_MAX_CMD = 6 + 1500;   // the longest command one adapter slot carries

inline uint32_t DCORE_Round4(uint32_t n) { return (n + 3u) & ~3u; }

// A command block being assembled: the message and the room of its block.
struct DcoreAggregate {
  DtlMessage stMsg;    // usBlockLen: bytes in use; fifo: the block
  uint32_t ulRoom;     // bytes the block holds, the 4-byte tail included
};
// Sets up an empty aggregate over the caller's cleared buffer.
void DCORE_InitAggregate(DcoreAggregate* agg, uint8_t* buffer, uint32_t room);

// ---- parameter records (also the sub-records of the channel parameters, dmgr.h) ---------------

struct DcoreVopena {         // voice operation (0x8000)
  uint8_t ucMode;            // 0-10; 1 voice over RTP
  uint8_t ucRtpV;            // RTP version, at most 3
  uint8_t ucRtpP;            // padding bit
  uint8_t ucRtpX;            // extension bit
  uint8_t ucRtpCC;           // CSRC count, at most 2
  uint8_t ucRtpPT;           // payload type, below 128
  uint8_t aucPad[2];
  uint32_t ulSsrc;
  uint32_t aulCsrc[2];
};
static_assert(sizeof(DcoreVopena) == 20);

struct DcoreVceopt {         // voice options (0x8001); "the coder options"
  uint8_t ucPktInterval;     // ms, 5-200
  uint8_t aucOpt[18];        // options 1-18 at [0]-[17]; [3] (the fifth byte) is option 4
  uint8_t ucWord4High;       // word 4, written into the padding behind the command
  uint8_t ucWord4Low;
  uint8_t ucPad;
  uint16_t usWord3;
};
static_assert(sizeof(DcoreVceopt) == 24);

struct DcoreEchoCan {        // echo canceller (0x8006)
  uint8_t aucOpt[10];        // on/off options for bits 15, 14, 12, 11, 10, 9, 8, 7, 6, 4
  uint8_t ucTail;            // tail code 0, 1, 3, 5, 7 or 15
};

struct DcoreDgain {          // digital gains (0x8005), 0.1 dB
  int16_t sRxGain;           // -140 to +60
  int16_t sTxGain;
};

struct DcoreDtmfOpt {        // DTMF options (0x8002)
  uint8_t aucOpt[6];         // options 0-5 for bits 5, 4, 3, 2, 1, 0
};

struct DcoreJbopt {          // jitter buffer (0x8090)
  uint16_t ausDelay[3];      // at most 200 each
  uint16_t usValue;          // at least 1000
  uint16_t usFlag;           // 0 or 1
  uint16_t usLimit;          // at most 500
};

struct DcoreToneCtrl {       // tone control (0x805B)
  uint8_t aucOpt[8];         // bits 7 down to 0
};

struct DcoreToneRelay {      // tone relay (0x8092)
  uint8_t aucOpt[3];         // bits 8, 4, 0
};

struct DcoreRpph {           // RTP payload handling (0x8007)
  uint16_t ausValue[7];      // [0] a payload type, at most 63
};

struct DcoreLoopback {       // loop-back (0x8012)
  uint16_t usType;           // 8-10 carried in word 1; 5 and 6 take the peer too
  uint16_t usPeer;
};

// The IP and UDP header of a channel's media (0x9000, device form 0x0300): word 1, then an
// IPv4 header (version 4, IHL 5, TOS, the rest the DSP's) and a UDP header, network order.
struct DcoreIpParams {
  uint32_t ulSrcIp;          // stored form
  uint32_t ulDstIp;
  uint16_t usSrcPort;
  uint16_t usDstPort;
  uint8_t ucTos;
  uint8_t ucTtl;
  uint8_t aucPad[2];
};
static_assert(sizeof(DcoreIpParams) == 16);

struct DcoreFaxOpt {         // fax options (0x8003)
  uint8_t aucOpt[9];         // seven for word 1 (bits 15-14, 13, 12-11, 10-8, 5-3, 1, 0), two for word 3 (4-3, 2-0)
};

struct DcoreTdmBus {         // one bus entry of the TDM record (0x0407)
  uint8_t ucBusNo;           // below the bus count
  uint8_t aucFlag[8];        // flags 1-8, each 0 or 1; flag 1 goes to bit 15
  uint8_t ucPad;
  uint16_t usFrameLen;       // 3-1023 (the slot count)
  uint8_t ucFlag9;
  uint8_t ucFlag10;
  uint16_t usValueA;         // at most 4095
  uint16_t usValueB;         // at most 4095
};
static_assert(sizeof(DcoreTdmBus) == 18);
struct DcoreTdmParams {      // the TDM record (0x0417, 0x0405, 0x0407 per entry)
  uint16_t usBusMode;        // the device's TDM buses: 1, 2 or 4
  uint8_t ucBusCount;        // bus entries to set up, at most usBusMode
  uint8_t ucPad;
  DcoreTdmBus astBus[4];
};
static_assert(sizeof(DcoreTdmParams) == 76);

struct DcoreChnlModeOpts {   // options of the channel mode (0x9400)
  uint8_t aucOpt[16];        // by option number: [1], [2], [3] and [12] are sent
};

struct DcoreSendData {       // voice data to the DSP (0x9402, 0x9403)
  uint8_t ucHdrFlag;         // 1: two more zero words before the data
  uint32_t ulLen;            // data bytes
  const uint8_t* pucData;
};

struct DcoreNte {            // named telephone event (0x801E)
  uint32_t ulEvent;
  uint16_t usB;
  uint16_t usC;
  uint32_t ulD;              // 0: the short form, the event alone
  uint16_t usE;
};

struct DcoreTonePart {       // one part of a tone
  uint16_t usFreq1, usLevel1;  // Hz (at most 4000), level (below 693)
  uint16_t usFreq2, usLevel2;
  uint16_t usFreq3, usLevel3;
  uint16_t usOnMs, usOffMs;
};
struct DcoreToneDef {        // a tone definition (0x8009): one entry of a country table
  uint16_t usParts;          // parts used, 1-4 (0: no such tone)
  uint16_t usRepeat;         // 0 once, else the cadence repeats
  DcoreTonePart astPart[4];
};
static_assert(sizeof(DcoreToneDef) == 68);

struct DcoreCndSetup {       // caller-identity generation set-up (0x803A)
  uint8_t ucLong;            // 1: the 86-byte form
  uint8_t ucPad;
  uint16_t ausWord[39];      // 21 words in the short form, 39 in the long
};
struct DcoreCndGen {         // caller-identity generation on or off (0x8039 / 0x803B)
  uint8_t ucOn;              // non-zero: 0x8039 with the text
  uint8_t ucTextLen;         // at most 64
  uint8_t aucText[64];
};
struct DcoreCidDetect {      // caller-identity detection (0x80B1 control, 0x80AE set-up)
  uint8_t ucMode;            // 0 off, 1 on, 2 restart (the machine's)
  uint8_t ucPad;
  uint16_t ausWord[17];
};

struct DcorePart {           // a conference participant (0x9312-0x9315)
  uint16_t usConf;           // the conference's DSP number
  uint16_t usPart;           // the participant's DSP channel
  uint16_t usMode;           // create: 0 or 1; mute and hold: the state
  uint16_t usSource;         // hold: the source participant
};
struct DcoreAgc {            // automatic gain control (0x80D1)
  uint8_t ucType;            // message type 0-7
  uint8_t aucFlag[2];        // 0 or 1
  uint8_t aucMode[2];        // 0-2
  uint8_t aucLevel[2];       // at most 120
};

// ---- channel and device builders --------------------------------------------------------------

int32_t DCORE_VoipVopena(DcoreChannel* ch, const DcoreVopena* rec, DcoreAggregate* agg);
int32_t DCORE_VoipVceopt(DcoreChannel* ch, const DcoreVceopt* rec, DcoreAggregate* agg);
int32_t DCORE_VoipEchoCancel(DcoreChannel* ch, const DcoreEchoCan* rec, DcoreAggregate* agg);
int32_t DCORE_VoipDgain(DcoreChannel* ch, const DcoreDgain* rec, DcoreAggregate* agg);
int32_t DCORE_VoipDtmfOpt(DcoreChannel* ch, const DcoreDtmfOpt* rec, DcoreAggregate* agg);
int32_t DCORE_VoipJbopt(DcoreChannel* ch, const DcoreJbopt* rec, DcoreAggregate* agg);
int32_t DCORE_VoipRPPH(DcoreChannel* ch, const DcoreRpph* rec, DcoreAggregate* agg);
int32_t DCORE_VoIPLoopback(DcoreChannel* ch, const DcoreLoopback* rec, DcoreAggregate* agg);
int32_t DCORE_ThcModeEnable(DcoreChannel* ch, uint8_t on, DcoreAggregate* agg);
int32_t DCORE_ThcRedirectRx(DcoreChannel* ch, uint16_t target, DcoreAggregate* agg);
// Class 6 0x0100 on a supervisor channel, else class 2 0x9010; the VLAN tag and priority
// come from the board's hooks.
int32_t DCORE_SendEthMacAddr(DcoreChannel* ch, const uint8_t* srcMac, const uint8_t* dstMac);
// With a null record the header is built from the channel (its destination and source
// port, the device's address, the TOS and TTL of its stored IP parameters).
int32_t DCORE_SetIpHdrChnl(DcoreChannel* ch, const DcoreIpParams* rec);
int32_t DCORE_IpServiceConfig(DcoreChannel* ch, uint8_t on, uint8_t mode);
int32_t DCORE_SetIpAddr(DcoreChannel* ch, uint32_t address);
int32_t DCORE_SetIpAddrList(DcoreChannel* ch, const uint32_t* addresses, uint32_t count);
int32_t DCORE_EnableARP(DcoreChannel* ch);
int32_t DCORE_EnableICMP(DcoreChannel* ch);
int32_t DCORE_PlTypSet(DcoreChannel* ch, uint16_t payloadType, uint8_t codec, uint8_t direction);
int32_t DCORE_SendNteCmd(DcoreChannel* ch, const DcoreNte* rec);
int32_t DCORE_CNDSetp(DcoreChannel* ch, const DcoreCndSetup* rec);
int32_t DCORE_CNDOnOffGen(DcoreChannel* ch, const DcoreCndGen* rec);
int32_t DCORE_CNDStop(DcoreChannel* ch);
int32_t DCORE_CIDDetectionSetp(DcoreChannel* ch, const DcoreCidDetect* rec);
int32_t DCORE_CNDDETCtrlSend(DcoreChannel* ch, uint8_t mode);
int32_t DCORE_StartTonGen(DcoreChannel* ch, const DcoreToneDef* rec);
int32_t DCORE_ToneOff(DcoreChannel* ch, uint16_t value);
int32_t DCORE_SetFaxOptions(DcoreChannel* ch, const DcoreFaxOpt* rec, DcoreAggregate* agg);
int32_t DCORE_SetFaxLvl(DcoreChannel* ch, uint8_t level, DcoreAggregate* agg);
int32_t DCORE_SetToneCtrlOptions(DcoreChannel* ch, const DcoreToneCtrl* rec, DcoreAggregate* agg);
int32_t DCORE_SetToneRelayOptions(DcoreChannel* ch, const DcoreToneRelay* rec, DcoreAggregate* agg);
int32_t DCORE_SetChnlMode(DcoreChannel* ch, uint8_t mode, const DcoreChnlModeOpts* options);
int32_t DCORE_SetFlowControl(DcoreChannel* ch);
int32_t DCORE_SetMediaHost(DcoreChannel* ch, uint16_t value);
int32_t DCORE_SendData(DcoreChannel* ch, const DcoreSendData* rec, uint16_t fcode);
int32_t DCORE_SendDataInd(DcoreChannel* ch, uint16_t fcode, uint16_t value1, uint16_t value2);
int32_t DCORE_SelectTdm(DcoreChannel* ch, const DcoreTdmParams* rec);
int32_t DCORE_TdmEnableBus(DcoreChannel* ch, uint16_t value);
int32_t DCORE_SetupTdmParam(DcoreChannel* ch, const DcoreTdmBus* bus);
int32_t DCORE_SPUFeatureControl(DcoreChannel* ch);
int32_t DCORE_EnableMultiCmds(DcoreChannel* ch, uint8_t value);
int32_t DCORE_CreateConf(DcoreChannel* ch, uint16_t confId);
int32_t DCORE_DestroyConf(DcoreChannel* ch, uint16_t confId);
int32_t DCORE_CreatePart(DcoreChannel* ch, const DcorePart* rec);
int32_t DCORE_DestroyPart(DcoreChannel* ch, const DcorePart* rec);
int32_t DCORE_MuteParticipant(DcoreChannel* ch, const DcorePart* rec);
int32_t DCORE_HoldParticipant(DcoreChannel* ch, const DcorePart* rec);
int32_t DCORE_ConfSetDTS(DcoreChannel* ch, const uint16_t* words12);
int32_t DCORE_ConfSetPartDgain(DcoreChannel* ch, uint8_t selector);
int32_t DCORE_PartAGCSET(DcoreChannel* ch, const DcoreAgc* rec);

// Reads the voice settings of a block passed through unchanged back into the channel's
// VoIP parameters (0x8000, 0x8001, 0x8005, 0x8002, 0x8006, 0x8090, 0x9000); every read
// stays inside the block.
void DCORE_ExtractVoIPParams(DcoreChannel* ch, const DtlMessage* message);

// ---- boot-ROM builders (class 4, single-command form) -------------------------------------------

enum : uint8_t { DCORE_ITF_ETH = 0, DCORE_ITF_PCI = 1, DCORE_ITF_POS = 2 };

int32_t DCORE_MassAssign(DcoreChannel* ch);
int32_t DCORE_BRMSetClock(DcoreChannel* ch);
int32_t DCORE_BRMArmSetClkMode(DcoreChannel* ch);
int32_t DCORE_BRMSetCSParam(DcoreChannel* ch);
int32_t DCORE_BRMSetSdramParam(DcoreChannel* ch);
int32_t DCORE_BRMSetSdramParam2(DcoreChannel* ch);
int32_t DCORE_CsmDownload(DcoreChannel* ch, const uint8_t* data, uint32_t length, uint32_t address);
int32_t DCORE_SendBRMZeroFill(DcoreChannel* ch, uint32_t length, uint32_t address);
int32_t DCORE_BRMFifoRead(DcoreChannel* ch, uint32_t address, uint16_t count);
int32_t DCORE_WordWrite(DcoreChannel* ch, uint32_t address, uint16_t value);
int32_t DCORE_WordRead(DcoreChannel* ch, uint32_t address);
int32_t DCORE_RunCheckSum(DcoreChannel* ch, uint32_t value);
int32_t DCORE_RunDsp(DcoreChannel* ch, uint32_t start);
int32_t DCORE_DwordWrite(DcoreChannel* ch, uint32_t address, uint32_t value);
int32_t DCORE_BRMDwordWriteAddr(DcoreChannel* ch, uint32_t address);
int32_t DCORE_BRMDwordWriteData(DcoreChannel* ch, uint32_t value);
// Boot steps of devices on interface type 2; each carries its step number (1-8) as its
// first parameter word.
int32_t DCORE_POSPhyIdAssign(DcoreChannel* ch, uint32_t phyId);
int32_t DCORE_POSSetPLL(DcoreChannel* ch);
int32_t DCORE_POSSetSDRAM(DcoreChannel* ch);
int32_t DCORE_POSMemFill(DcoreChannel* ch, uint32_t address, uint32_t length);
int32_t DCORE_POSChksum(DcoreChannel* ch, uint32_t value);
int32_t DCORE_POSProgStart(DcoreChannel* ch, uint32_t address);
int32_t DCORE_POSDownload(DcoreChannel* ch, const uint8_t* data, uint32_t length, uint32_t address);
int32_t DCORE_POSMemRead(DcoreChannel* ch, uint32_t address, uint16_t count);
