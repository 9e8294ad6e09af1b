// The DSP host library's registry (DMGR_): the table of open DSP devices, each device's
// channels and conferences, the look-up of channels by connection id and of conferences
// by conference id, and the library's configuration defaults: per-device-type codec
// tables and device bytes, the VoIP and FoIP channel defaults, the conference defaults and
// the country tone tables.
//
// The records' request-engine fields belong to dcore.h; this module only adds, finds and
// removes them. Places in the device table are taken and freed under pstSemDevArr_g; the
// look-ups go through the sorted array and the two trees, each under its own semaphore, so
// any thread may look up. Channels and conferences are added and removed by the request
// machines that create and destroy them.
// Limits: stDAPIConfig_g's maximum of devices (20); 64 conferences per device; 128
// participants per conference.
#pragma once

#include <atomic>
#include <cstdint>

#include "dsp/hostlib/dcore.h"
#include "dsp/hostlib/dspcmds.h"

// ---- channel parameters --------------------------------------------------------------------

// The parameters of a voice-over-IP connection (280 bytes): the records its commands are
// built from, kept in step with what the DSP was told.
struct DapiVoipParams {
  uint32_t ulVoiceOpen;          // 0 closed, 1 open, 10 open as a TDM-side participant
  uint8_t ucLaw;                 // TDM law: 0 mu-law, 1 A-law
  uint8_t ucCodec;               // current codec number
  uint8_t ucFaxAutoSwitch;       // non-zero: fax tones switch the connection to T.38
  uint8_t ucPad0;
  uint16_t usFaxToneMask;        // which fax tones switch (bits 0x01-0x20)
  uint8_t aucPad1[2];
  DcoreVopena stVopena;          // voice operation and RTP header
  DcoreVceopt stVceopt;          // voice options (the coder options)
  DcoreEchoCan stEchoCan;
  DcoreDtmfOpt stDtmf;
  uint8_t ucPad2;
  DcoreDgain stDgain;
  DcoreJbopt stJbopt;
  DcoreToneCtrl stToneCtrl;
  DcoreToneRelay stToneRelay;
  uint8_t ucBeforeMap;           // 4
  uint8_t aucPayloadType[32];    // RTP payload type by codec number, 0xFF none
  uint8_t ucAfterMap;            // 8
  uint8_t aucMisc[10];           // 1, 4, 5, 64, 17, 0x80, 3, 1, 10, 3
  uint8_t aucPad3[2];
  DcoreIpParams stIpHdr;         // the media's IP/UDP header values
  DcoreFaxOpt stT38FaxOpt;       // fax options for a later switch to T.38
  uint8_t ucT38FaxLevel;         // fax level for it
  uint8_t ucT38Stored;           // 1 once the two above were configured; else the FoIP defaults'
  uint8_t aucReserved[105];
};
static_assert(sizeof(DapiVoipParams) == 280);

// The parameters of a fax-over-IP connection (96 bytes).
struct DapiFoipParams {
  uint32_t ulVoiceOpen;          // 0 closed, 2 open for fax over IP
  uint8_t ucLaw;
  uint8_t aucPad0[3];
  DcoreVceopt stVceopt;
  DcoreFaxOpt stFaxOpt;
  uint8_t ucFaxLevel;            // 10
  uint8_t aucMisc[7];            // 4, 1, 4, 5, 64, 17, 0x80
  uint8_t aucReserved[47];
};
static_assert(sizeof(DapiFoipParams) == 96);

// The conference defaults (44 bytes as stored): the DTS block (six u32 words, its first
// byte enabling DTS) at bytes 0-23, a participant gain word at 24-25, and the participant
// AGC block at 26-43: u16 enable, then the AGC command's type, two flags, two modes and
// two levels, one byte each. The stored defaults enable neither.
constexpr int DAPI_CONF_DTS_BYTES = 24;
constexpr int DAPI_CONF_AGC = 26;
struct DapiConfParams {
  uint8_t aucBytes[44];
};
static_assert(sizeof(DapiConfParams) == 44);

// A country's tone table (5588 bytes): 82 tone definitions by tone id, then the
// caller-identity defaults of the country.
constexpr int DAPI_TONES = 82;
struct DapiCidDefaults {
  uint8_t ucStandard;            // caller-identity standard of the country
  uint8_t ucDetMode;             // detection mode the country starts with
  uint16_t ausWord[5];           // timing words handed to the set-up commands
};
struct DapiCountryInfo {
  DcoreToneDef astTone[DAPI_TONES];
  DapiCidDefaults stCid;
};
static_assert(sizeof(DapiCountryInfo) == 5588);

// ---- configuration ----------------------------------------------------------------------------

struct DapiConfig {
  uint32_t ulRespTimeout;            // seconds, the request engine's response timer
  uint32_t ulMaxDevices;
  uint32_t ulCountries;
  DapiCountryInfo* pstCountries;     // astCountryInfoList_g
  DapiConfParams* pstConfParams;     // stConfParams_g
  DapiVoipParams* pstVoipDefaults;   // stVoipDefaultParams_g
  DapiFoipParams* pstFoipDefaults;   // stFoipDefaultParams_g
};
extern DapiConfig stDAPIConfig_g;
extern DapiCountryInfo astCountryInfoList_g[2];
extern DapiConfParams stConfParams_g;
extern DapiVoipParams stVoipDefaultParams_g;
extern DapiFoipParams stFoipDefaultParams_g;

// Optional hooks (tests install them): the first may change the defaults once they are
// set; the second cleans up at close (a non-zero result is traced).
extern int (*pfnUsrQueryDapiDefaultsEnumerate)(DapiConfig* config);
extern int (*pfnUsrDefaultsClose)(void);

constexpr int DAPI_CODECS = 32;
struct DapiCodecRange {
  uint16_t usUpper;                  // ms
  uint16_t usLower;
};
struct DapiCodecEntry {
  uint8_t ucSupported;               // 1 supported
  uint16_t usDspCode;                // the DSP's codec code
  uint8_t ucRanges;                  // allowed packet-interval ranges, 0-2
  DapiCodecRange astRange[2];
};
constexpr int DAPI_DEV_PARAM_BYTES = 36;
// Device byte 23: 1 when the device type detects caller identity (every configured type).
constexpr int DAPI_DEV_CID_DETECT = 23;
struct DapiDeviceConfig {
  DapiCodecEntry astCodec[DAPI_CODECS];
  uint8_t aucDevParams[DAPI_DEV_PARAM_BYTES];  // copied into the device record at open
};
constexpr int DAPI_DEVICE_TYPES = 3;
extern DapiDeviceConfig astDeviceConfig_g[DAPI_DEVICE_TYPES];

// ---- devices, conferences --------------------------------------------------------------------

constexpr int DAPI_MAX_CONF = 64;
constexpr int DAPI_MAX_PART = 128;

struct DspConference {
  uint32_t ulConfId;
  DspDevice* pstDevice;
  uint16_t usDspConf;                   // the DSP's conference number
  DcoreChannel* apstPart[DAPI_MAX_PART];  // participants by DSP channel number
  uint32_t ulConfParam;                 // the parameter word the create command sent
  uint8_t ucDtsFlag;                    // 1: DTS asked for by the creating call
  uint8_t aucDts[24];                   // the DTS block; its first byte enables DTS
};

enum : uint8_t {
  DAPI_DEV_BOOTING = 2,
  DAPI_DEV_UP = 3,
  DAPI_DEV_DOWN = 4,
  DAPI_DEV_BOOT_MAC = 5,
};

// One open DSP device. The record is built by the opening call and copied into the
// registry's table; from then on the copy is the device.
struct DspDevice {
  uint32_t ulDevId;
  uint32_t ulPlace;                     // its place in the device table
  uint8_t ucMode;                       // the open mode
  uint8_t ucItfType;                    // DCORE_ITF_*
  uint8_t ucBootMode;                   // 1: needs a boot
  uint8_t ucDevType;                    // 0, 1 or 2
  uint8_t ucState;                      // DAPI_DEV_*
  uint8_t ucMultiCmd;                   // 1 once the DSP accepts command blocks
  uint8_t ucSpuState;                   // 0 not set, 1 set, 2 refused
  uint8_t ucIpMode;                     // IP service: 1 after 0x0302, 2 after 0x0500
  uint8_t ucIpHdr;                      // 1 after 0x010F, 2 after 0x0303
  uint8_t ucAddrMode;                   // 0 not set, 1 several addresses, 2 one address
  uint8_t ucEthHdr;                     // 1 after 0x0100
  uint8_t ucArpIcmp;                    // 1: the IP request enables ARP and ICMP; 0 at open
  uint32_t ulIpAddr;                    // the device's IPv4 address, stored form
  uint8_t aucDevMac[6];
  uint8_t aucHostMac[6];
  uint32_t ulMaxMsg;                    // largest message in bytes
  uint16_t usMaxChnls;                  // places in papstChnls
  std::atomic<DcoreChannel*>* papstChnls;  // the connections' channels by DSP channel number
  DcoreEventCb pfnEventCb;              // the device's event callback
  uint8_t aucDevParams[DAPI_DEV_PARAM_BYTES];
  DspConference* apstConf[DAPI_MAX_CONF];
  DcoreChannel stSupervisor;            // the device's own channel (0xFFFF)
};

// ---- interface ---------------------------------------------------------------------------------

int32_t DMGR_Init(void);
void DMGR_Close(void);
int32_t DMGR_AddDevice(const DspDevice* record);
int32_t DMGR_RemoveDevice(uint32_t devId);
DspDevice* DMGR_GetDevice(uint32_t devId);
DspDevice* DMGR_GetNextDevice(uint32_t* cursor);
DcoreChannel* DMGR_GetChannel(uint32_t devId, uint16_t channel);
DcoreChannel* DMGR_GetConnection(uint32_t connId);
DcoreChannel* DMGR_AddChnl(DspDevice* device, uint16_t channel, uint32_t connId);
void DMGR_RemoveChnl(DspDevice* device, uint16_t channel);
int32_t DMGR_MoveChnl(DspDevice* device, uint16_t from, uint16_t to);
DspConference* DMGR_AddConf(DspDevice* device, uint16_t number, uint32_t confId);
void DMGR_RemoveConf(DspDevice* device, uint16_t number);
DspConference* DMGR_GetConfByNo(uint32_t devId, uint16_t number);
DspConference* DMGR_GetConfById(uint32_t confId);
void* DMGR_GetChnlDefaults(uint16_t type);
DapiCountryInfo* DMGR_GetCountryDefaults(uint32_t index);
DapiConfParams* DMGR_GetConfDefaults(void);
DapiDeviceConfig* DMGR_GetDAPIDeviceConfig(uint8_t type);
void DMGR_SetDAPIDefaults(DapiConfig* config);
void DMGR_SetDAPIDeviceConfig(DapiDeviceConfig* table);
void DMGR_SetVoIPDefaults(DapiVoipParams* record);
void DMGR_SetFoIPDefaults(DapiFoipParams* record);
