// The DSP host library's configuration defaults (see dmgr.h): the library configuration,
// the per-device-type codec tables and device bytes, the VoIP and FoIP channel defaults,
// the conference defaults and the two country tone tables.
//
// Set once by DMGR_Init (before any device opens); read by any thread afterwards. Values
// the channel defaults do not name are 0, among them the fax auto-switch byte and the
// fax-tone mask, so no connection switches to T.38 by itself.
#include <cstring>

#include "dsp/hostlib/dmgr.h"

DapiConfig stDAPIConfig_g;
DapiConfParams stConfParams_g = {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3c, 0x00, 0x48, 0xfe, 0xc0,
                                  0xfe, 0xe8, 0x03, 0x02, 0x00, 0x00, 0x00, 0x02, 0x00, 0x64, 0x00,
                                  0x02, 0x00, 0xc8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x02, 0xb0,
                                  0x00, 0xb0, 0x00, 0x50, 0x00, 0xb0, 0xff, 0x50, 0x00, 0xb0, 0xff}};
DapiVoipParams stVoipDefaultParams_g;
DapiFoipParams stFoipDefaultParams_g;
DapiDeviceConfig astDeviceConfig_g[DAPI_DEVICE_TYPES];

namespace {

// ---- country tone tables --------------------------------------------------------------------
//
// Each table holds 82 tone definitions by tone id (DcoreToneDef: the parts used, a repeat
// flag, and per part up to three frequencies in Hz with their levels in 0.1 dB below the
// reference, then the on and off times in ms; a part with an off time of 0 is steady),
// followed by the country's caller-identity defaults. Tone ids used here: 0 dial, 1
// ring-back, 2 busy, 3 congestion, 4 call waiting, 5 confirmation; the others are empty
// (no parts), and a request for them is refused by the tone builder.
// Table 0 follows the North American plan, table 1 the common European one.

constexpr uint16_t kLevel = 130;

constexpr DcoreToneDef tone(uint16_t f1, uint16_t f2, uint16_t on, uint16_t off, uint16_t parts = 1) {
  DcoreToneDef t{};
  t.usParts = parts;
  t.usRepeat = off != 0 ? 1 : 0;
  for (int i = 0; i < parts; ++i) {
    t.astPart[i].usFreq1 = f1;
    t.astPart[i].usLevel1 = kLevel;
    t.astPart[i].usFreq2 = f2;
    t.astPart[i].usLevel2 = f2 != 0 ? kLevel : 0;
    t.astPart[i].usOnMs = on;
    t.astPart[i].usOffMs = off;
  }
  return t;
}

constexpr DapiCountryInfo country(bool european) {
  DapiCountryInfo c{};
  if (!european) {
    c.astTone[0] = tone(350, 440, 0, 0);
    c.astTone[1] = tone(440, 480, 2000, 4000);
    c.astTone[2] = tone(480, 620, 500, 500);
    c.astTone[3] = tone(480, 620, 250, 250);
    c.astTone[4] = tone(440, 0, 300, 9700);
    c.astTone[5] = tone(350, 440, 100, 100, 3);
    c.stCid = {1, 1, {0, 0, 0, 0, 0}};  // FSK after the first ring
  } else {
    c.astTone[0] = tone(425, 0, 0, 0);
    c.astTone[1] = tone(425, 0, 1000, 4000);
    c.astTone[2] = tone(425, 0, 500, 500);
    c.astTone[3] = tone(425, 0, 250, 250);
    c.astTone[4] = tone(425, 0, 200, 9800);
    c.astTone[5] = tone(425, 0, 100, 100, 3);
    c.stCid = {2, 1, {0, 0, 0, 0, 0}};  // FSK before the first ring
  }
  return c;
}

// ---- codec tables ---------------------------------------------------------------------------

constexpr uint16_t kNone = 0xFFFF;  // no codec code: an empty entry

// The DSP's codec code by codec number, per device type.
constexpr uint16_t kCodes[DAPI_DEVICE_TYPES][DAPI_CODECS] = {
    {4, 0, 9, 0x13, 6, 1, 2, 0x0C, 5, 3, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 7, 0x14, 0x15, 8, 0x16, 0x17, 0x18,
     0x19, 0x1A, 0x1B, 0x1C, 0x1E, kNone, kNone, kNone, kNone, kNone},
    {4, 0, 9, 0x13, 6, 1, 2, 0x0C, 5, 3, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 7, 0x14, 0x15, 8, 0x16, 0x17, 0x18,
     kNone, kNone, 0x1A, 0x1B, kNone, 0x0B, 0x19, 0x1C, 0x1D, 0x1E},
    {4, 0, 9, 0x13, 6, 1, 2, 0x0C, 5, 3, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 7, 0x14, 0x15, 8, 0x16, 0x17, 0x18,
     0x19, 0x1A, 0x1B, 0x1C, 0x1E, 0x0B, kNone, kNone, kNone, kNone},
};

struct Rule {
  uint8_t codec;
  uint8_t ranges;       // 0-2; 0xFF: not supported
  DapiCodecRange r[2];  // {upper, lower}
};
constexpr uint8_t kOff = 0xFF;

constexpr Rule kType0[] = {
    {0, 1, {{30, 20}}},  {2, 1, {{30, 20}}},  {7, 1, {{30, 20}}},  {8, 1, {{30, 20}}},  {10, 1, {{30, 20}}},
    {11, 1, {{30, 20}}}, {12, 1, {{30, 20}}}, {13, 1, {{30, 20}}}, {14, 1, {{30, 20}}},
    {4, 2, {{30, 30}, {60, 60}}}, {15, 1, {{30, 5}}}, {18, 1, {{80, 10}}},
    {1, 0, {}}, {5, 0, {}}, {6, 0, {}}, {9, 0, {}}, {17, 0, {}}, {22, 0, {}}, {23, 0, {}}, {25, 0, {}}, {26, 0, {}},
    {3, kOff, {}}, {16, kOff, {}}, {19, kOff, {}}, {20, kOff, {}}, {21, kOff, {}}, {24, kOff, {}},
};
constexpr Rule kType1[] = {
    {0, 1, {{30, 5}}},   {2, 1, {{30, 5}}},   {7, 1, {{30, 5}}},   {8, 1, {{30, 5}}},   {10, 1, {{30, 5}}},
    {11, 1, {{30, 5}}},  {12, 1, {{30, 5}}},  {13, 1, {{30, 5}}},  {14, 1, {{30, 5}}},  {15, 1, {{30, 5}}},
    {3, 1, {{30, 20}}},  {16, 1, {{30, 20}}}, {19, 1, {{30, 20}}}, {20, 1, {{30, 20}}}, {21, 1, {{30, 20}}},
    {4, 2, {{30, 30}, {60, 60}}}, {18, 1, {{30, 10}}}, {24, 1, {{30, 10}}},
    {1, 0, {}}, {5, 0, {}}, {6, 0, {}}, {9, 0, {}}, {17, 0, {}}, {25, 0, {}},
    {27, 0, {}}, {28, 0, {}}, {29, 0, {}}, {30, 0, {}}, {31, 0, {}},
};
constexpr Rule kType2Extra[] = {
    {24, 1, {{30, 10}}}, {22, 0, {}}, {23, 0, {}}, {25, 0, {}}, {26, 0, {}}, {27, kOff, {}},
};

void apply(DapiDeviceConfig& cfg, const Rule& rule) {
  DapiCodecEntry& e = cfg.astCodec[rule.codec];
  if (rule.ranges == kOff) {
    e.ucSupported = 0;
    e.ucRanges = 0;
    return;
  }
  e.ucSupported = 1;
  e.ucRanges = rule.ranges;
  e.astRange[0] = rule.r[0];
  e.astRange[1] = rule.r[1];
}

void fill_type(DapiDeviceConfig& cfg, int type) {
  memset(&cfg, 0, sizeof cfg);
  for (int n = 0; n < DAPI_CODECS; ++n) cfg.astCodec[n].usDspCode = kCodes[type][n] == kNone ? 0 : kCodes[type][n];
  if (type == 0) {
    for (const Rule& r : kType0) apply(cfg, r);
  } else {
    // Type 2 is type 1 up to codec 21.
    for (const Rule& r : kType1)
      if (type == 1 || r.codec <= 21) apply(cfg, r);
    if (type == 2)
      for (const Rule& r : kType2Extra) apply(cfg, r);
  }
  uint8_t* d = cfg.aucDevParams;
  d[11] = 9;
  d[15] = 8;
  d[23] = 1;
  d[25] = 0x20;
  if (type == 1) {
    d[0] = 4;
    d[18] = 0xA0;
    d[26] = 2;
    d[30] = 0x18;
    d[34] = 2;
  } else {
    d[0] = 3;
    d[30] = 0x10;
  }
}

}  // namespace

DapiCountryInfo astCountryInfoList_g[2] = {country(false), country(true)};

void DMGR_SetDAPIDefaults(DapiConfig* config) {
  if (config == nullptr) return;
  config->ulRespTimeout = 30;
  config->ulMaxDevices = 20;
  config->ulCountries = 2;
  config->pstCountries = astCountryInfoList_g;
  config->pstConfParams = &stConfParams_g;
  config->pstVoipDefaults = &stVoipDefaultParams_g;
  config->pstFoipDefaults = &stFoipDefaultParams_g;
  DMGR_SetVoIPDefaults(config->pstVoipDefaults);
  DMGR_SetFoIPDefaults(config->pstFoipDefaults);
}

void DMGR_SetDAPIDeviceConfig(DapiDeviceConfig* table) {
  if (table == nullptr) return;
  for (int t = 0; t < DAPI_DEVICE_TYPES; ++t) fill_type(table[t], t);
}

namespace {

// The voice options both channel kinds start from: 20 ms, options 2-4 and 10 on, 11 at 7.
void voice_options(DcoreVceopt& o) {
  memset(&o, 0, sizeof o);
  o.ucPktInterval = 20;
  o.aucOpt[1] = o.aucOpt[2] = o.aucOpt[3] = 1;  // options 2, 3, 4
  o.aucOpt[9] = 1;                              // option 10
  o.aucOpt[10] = 7;                             // option 11
}

}  // namespace

void DMGR_SetVoIPDefaults(DapiVoipParams* p) {
  if (p == nullptr) return;
  memset(p, 0, sizeof *p);
  p->stVopena.ucMode = 0;
  p->stVopena.ucRtpV = 2;
  p->stVopena.ucRtpPT = 8;
  const uint16_t jb[6] = {0, 200, 0, 10000, 0, 500};
  memcpy(p->stJbopt.ausDelay, jb, 6);
  p->stJbopt.usValue = jb[3];
  p->stJbopt.usFlag = jb[4];
  p->stJbopt.usLimit = jb[5];
  const uint8_t dtmf[6] = {0, 1, 0, 0, 0, 0};
  memcpy(p->stDtmf.aucOpt, dtmf, sizeof dtmf);
  p->stDgain = {0, 0};
  const uint8_t echo[10] = {1, 0, 1, 0, 0, 0, 0, 0, 0, 0};
  memcpy(p->stEchoCan.aucOpt, echo, sizeof echo);
  p->stEchoCan.ucTail = 7;
  voice_options(p->stVceopt);
  memset(p->aucPayloadType, 0xFF, sizeof p->aucPayloadType);
  static constexpr uint8_t kMap[][2] = {{0, 0},  {1, 19},  {2, 2},   {4, 4},   {5, 96},   {6, 97}, {8, 8},
                                        {9, 98}, {15, 15}, {18, 18}, {22, 13}, {25, 100}, {27, 3}};
  for (const auto& m : kMap) p->aucPayloadType[m[0]] = m[1];
  p->ucBeforeMap = 4;
  p->ucAfterMap = 8;
  const uint8_t misc[10] = {1, 4, 5, 64, 17, 0x80, 3, 1, 10, 3};
  memcpy(p->aucMisc, misc, sizeof misc);
}

void DMGR_SetFoIPDefaults(DapiFoipParams* p) {
  if (p == nullptr) return;
  memset(p, 0, sizeof *p);
  voice_options(p->stVceopt);
  const uint8_t fax[9] = {0, 0, 0, 3, 0, 0, 1, 0, 0};
  memcpy(p->stFaxOpt.aucOpt, fax, sizeof fax);
  p->ucFaxLevel = 10;
  const uint8_t misc[7] = {4, 1, 4, 5, 64, 17, 0x80};
  memcpy(p->aucMisc, misc, sizeof misc);
}
