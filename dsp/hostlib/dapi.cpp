// The DSP host library's public interface (see dapi.h).
//
// Every call follows one frame: refused before DAPI_Init; arguments checked (null
// pointers -68005, values -68004) before anything is allocated; the target found (device
// -68001, connection -68002, conference -68023) and its device up; a request and its
// parameter record allocated and handed to the engine on the target's channel.
//
// Ownership: a blocking request, and any request the engine refused before taking it,
// stays the call's and is freed here once; a callback-mode request the engine took is the
// engine's to complete and free (dcore.h).
// Threads: callers' threads; the library's start and stop, and a device's open and close,
// one at a time.
#include "dsp/hostlib/dapi.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>

#include "dsp/hostlib/dcore_msg.h"
#include "dsp/hostlib/deth.h"
#include "dsp/hostlib/dmgr.h"

using namespace dcore_msg;

namespace {

constexpr int kMod = UT_MOD_DAPI;
constexpr const char* kVersion = "DAPI Library Release 2.3.2, API Version 3.1";
constexpr const char* kStars = "*************************************************************";
static_assert(__builtin_strlen(kStars) == 61);

std::atomic<bool> g_bInit{false};  // set by DAPI_Init, cleared by DAPI_Close

// True means the library is not up and the caller must return DAPI_ERR_NOT_INIT at once. The line
// ends in a carriage return without a newline, so line-buffered output would hold it back; the
// explicit flush makes it appear.
bool not_init(const char* name) {
  if (g_bInit.load()) return false;
  printf("%s: DAPI library not initialized.\r", name);
  fflush(stdout);
  return true;
}

void entered(const char* name) { UT_LOG(kMod, 1, "Entered %s\r\n", name); }

// Returns the code as well as logging it, so an allocation failure can be reported with one return
// statement once the caller has freed what it holds.
int32_t no_memory() {
  UT_ErrorLog(kMod, "No memory avilable\r\n");
  return DAPI_ERR_NO_MEMORY;
}

// The device, or null after its error line.
DspDevice* find_device(const char* name, uint32_t id) {
  // Returns null without choosing an error code; each caller picks its own.
  DspDevice* dev = DMGR_GetDevice(id);
  if (dev == nullptr) UT_ErrorLog(kMod, "%s: Invalid device id %u\r\n", name, id);
  return dev;
}

DcoreChannel* find_conn(const char* name, uint32_t id) {
  DcoreChannel* ch = DMGR_GetConnection(id);
  if (ch == nullptr) UT_ErrorLog(kMod, "%s: Invalid connection id %u\r\n", name, id);
  return ch;
}

// 0 when the device is up, else `code` after its line.
int32_t device_up(const char* name, const DspDevice* dev, int32_t code = DAPI_ERR_DEV_DOWN) {
  // The default code is DAPI_ERR_DEV_DOWN. DAPI_SetTDMParams and DAPI_CreateConference pass
  // DAPI_ERR_DEV_NOT_UP instead, so the same condition reaches callers under two codes.
  if (dev->ucState == DAPI_DEV_UP) return 0;
  UT_ErrorLog(kMod, "%s: Device is not up\r\n", name);
  return code;
}

// A cleared parameter record, optionally a copy of `from`.
template <typename P>
P* new_params(const P* from = nullptr) {
  // calloc matches the plain free() in release(), and no constructor runs, so each field starts as
  // zero bytes. The copy is shallow: a pointer inside the record still points at the caller's
  // memory, and a call that needs that memory later must copy it separately.
  auto* p = static_cast<P*>(calloc(1, sizeof(P)));
  if (p != nullptr && from != nullptr) memcpy(static_cast<void*>(p), from, sizeof(P));
  return p;
}

// Without a block the callback stays null, and that is what makes a request blocking in submit().
// The block's two fields are copied, so the block need not outlive the call. On failure params is
// not freed here; the caller still owns it.
DcoreRequest* new_request(uint32_t id, uint8_t level, DcoreHandler handler, void* params, const DapiReqBlock* block) {
  auto* r = static_cast<DcoreRequest*>(calloc(1, sizeof(DcoreRequest)));
  if (r == nullptr) return nullptr;
  r->ulId = id;
  r->ucLevel = level;
  r->pfnHandler = handler;
  r->pvParams = params;
  if (block != nullptr) {
    r->ulReqId = block->ulReqId;
    r->pfnCallback = block->pfnCallback;
  }
  return r;
}

// Frees one level only. Memory that hangs below the parameter record, such as a connection's
// parameter block, a media buffer or a boot image, has to be dealt with by the hook given to
// submit() before this runs.
void release(DcoreRequest* r) {
  free(r->pvRespData);
  free(r->pvParams);
  free(r);
}

// Hands the request to the engine on the channel and frees what stays the call's. `owned`
// runs first on a request the call still owns, with the call's result and whether the
// engine took it. The call's result.
template <typename Owned>
int32_t submit(const char* name, DcoreChannel* ch, DcoreRequest* r, Owned owned) {
  // Read before the request is handed over: the engine may complete and free a callback request at
  // any moment once it has taken it, so r must not be touched after that.
  const bool callback = r->pfnCallback != nullptr;
  uint8_t taken = 0;
  int32_t rc = DCORE_SubmitRequest(ch, r, &taken);
  if (callback && taken) {
    UT_LOG(kMod, 1, "Exiting %s Status = %d\r\n", name, static_cast<int>(rc));
    return rc;
  }
  // Two results meet here: the submission's own and the operation's. If the submission gives 0 and
  // the blocking request ended with lStatus -5, the call returns -5; a failed submission keeps its
  // own code.
  if (rc == 0 && !callback) rc = r->lStatus;
  // The hook must come before release(), because it reads the parameter record and the response
  // data that release() frees.
  owned(r, rc, taken != 0);
  release(r);
  UT_LOG(kMod, 1, "Exiting %s Status = %d\r\n", name, static_cast<int>(rc));
  return rc;
}

// For requests whose parameter record owns nothing further; release() alone is enough for them.
int32_t submit(const char* name, DcoreChannel* ch, DcoreRequest* r) {
  return submit(name, ch, r, [](DcoreRequest*, int32_t, bool) {});
}

// The common frame's last steps for a request of `params` on `ch`.
int32_t request(const char* name, DcoreChannel* ch, uint32_t id, uint8_t level, DcoreHandler handler, void* params,
                const DapiReqBlock* block) {
  // Takes over params in every case: on failure it is freed here, otherwise submit() or the engine
  // frees it. A caller must not touch params after this call. A null params is fine, since free()
  // ignores null.
  DcoreRequest* r = new_request(id, level, handler, params, block);
  if (r == nullptr) {
    free(params);
    return no_memory();
  }
  return submit(name, ch, r);
}

// A connection call's target: the connection's channel, its device up. Null with `*rc`.
DcoreChannel* conn_target(const char* name, uint32_t connId, int32_t* rc) {
  // The lookup comes before the state test because the device is reached through the channel. On a
  // null return *rc holds the code to return; on success it is 0.
  DcoreChannel* ch = find_conn(name, connId);
  if (ch == nullptr) {
    *rc = DAPI_ERR_NO_CONN;
    return nullptr;
  }
  *rc = device_up(name, ch->pstDevice);
  return *rc == 0 ? ch : nullptr;
}

// A connection request with a parameter record of type P (null: none).
template <typename P>
int32_t conn_request(const char* name, uint32_t connId, DcoreHandler handler, const P* params,
                     const DapiReqBlock* block) {
  // Left unset on purpose: conn_target() writes it on each of its paths.
  int32_t rc;
  DcoreChannel* ch = conn_target(name, connId, &rc);
  if (ch == nullptr) return rc;
  P* p = nullptr;
  // The allocation is tried only when there is something to copy, so a call without parameters
  // goes on with a null p instead of being taken for an allocation failure. The caller's record is
  // copied, so it may live on the caller's stack even in callback mode.
  if (params != nullptr && (p = new_params(params)) == nullptr) return no_memory();
  return request(name, ch, connId, DCORE_LEVEL_CONN, handler, p, block);
}

// Stands in for P in calls that pass nullptr, from which the compiler cannot deduce the record
// type.
struct NoParams {};

const DapiCountryInfo* country_of(uint32_t country) {
  const DapiCountryInfo* c = DMGR_GetCountryDefaults(country);
  if (c == nullptr) UT_ErrorLog(kMod, "Invalid Country Code \r\n");
  return c;
}

// The codec entry of the connection's device type, or null when the codec is not there.
const DapiCodecEntry* codec_entry(const DcoreChannel* ch, uint32_t codec) {
  // The index test stands before the table access in the condition, so a codec number beyond the
  // table never reads past it. Only a ucSupported of exactly 1 counts as present.
  const DapiDeviceConfig* cfg = DMGR_GetDAPIDeviceConfig(ch->pstDevice->ucDevType);
  if (cfg == nullptr || codec >= DAPI_CODECS || cfg->astCodec[codec].ucSupported != 1) return nullptr;
  return &cfg->astCodec[codec];
}

}  // namespace

// ---- the library ----------------------------------------------------------------------------------

int32_t DAPI_Init(void) {
  // A second start is refused before anything is touched, so the running library keeps its layers
  // and counters.
  if (g_bInit.load()) {
    UT_ErrorLog(kMod, "DAPI_Init: DAPI library already initialized.\r");
    return DAPI_ERR_STATE;
  }
  // Comes first so that the statistics' semaphore exists before DTL_Init is given the read
  // callback.
  DAPI_InitStatisticsCounters();
  int32_t rc = UT_Init();
  if (rc != 0) {
    UT_ErrorLog(kMod, "UT_Init Module Failed to initialize\r");
    return rc;
  }
  // What started is stopped again on a later failure, so that the call may be repeated.
  rc = DTL_Init(DCORE_DTLReadCallback);
  if (rc != 0) {
    UT_ErrorLog(kMod, "Failed to initialize DTL Layer\r\n");
    UT_Close();
    return rc;
  }
  rc = DMGR_Init();
  if (rc != 0) {
    UT_ErrorLog(kMod, "Failed to initilize DMGR Module\r\n");
    DTL_Shutdown();
    UT_Close();
    return rc;
  }
  rc = DCORE_Init();
  if (rc != 0) {
    UT_ErrorLog(kMod, "Failed to initilize DCORE Module\r\n");
    // Same order as in DAPI_Close: the transport stops before the registry is closed, so its
    // receive thread cannot look up a device in a registry that is going away.
    DTL_Shutdown();
    DMGR_Close();
    UT_Close();
    return rc;
  }
  DCORE_BoardPrint("%s\r\n", kStars);
  DCORE_BoardPrint("%s\r\n", kVersion);
  DCORE_BoardPrint("%s\r\n", kStars);
  // Raised only after all layers have started, so a call made during start-up is refused by
  // not_init() instead of meeting a half-built registry.
  g_bInit = true;
  UT_LOG(kMod, 2, "DAPI Initilized sucessfully\r\n");
  return 0;
}

int32_t DAPI_Close(void) {
  if (not_init("DAPI_Close")) return DAPI_ERR_NOT_INIT;
  entered("DAPI_Close");
  uint32_t cursor = 0xFFFFFFFF;
  while (DspDevice* dev = DMGR_GetNextDevice(&cursor)) {
    // Mode 0 is the only one APPITF_CloseDevice accepts. The result is not looked at, so trouble
    // with one device does not keep the remaining ones open.
    APPITF_CloseDevice(dev, 0);
    ++cursor;
  }
  // The transport (with its receive thread) before the registry it looks devices up in.
  const int32_t rc = DTL_Shutdown();
  if (rc != 0) UT_ErrorLog(kMod, "Failed to shutdown DTL Layer\r\n");
  DMGR_Close();
  DCORE_Close();  // also the statistics' semaphore
  UT_Close();
  g_bInit = false;
  // The call's result is the transport's. Even when that is an error, the other layers have been
  // closed and the flag cleared, so the library counts as closed and DAPI_Init may be called
  // again.
  return rc;
}

const char* DAPI_GetVersion(void) { return kVersion; }

void DAPI_InitStatisticsCounters(void) {
  // The semaphore is created only if there is none, so repeated calls, or a start repeated after a
  // failed one, keep using the same one. There is no initialised check, because DAPI_Init itself
  // calls this before the flag is set.
  if (dapi_stat.pstSem == nullptr) dapi_stat.pstSem = UT_SemInit(1);
  DCORE_ClearStats();
}

void DAPI_PrintStatistics(void) {
  // Works on a copy taken once, so the five numbers printed come from the same reading and the
  // printing itself works on local data.
  const DapiStat s = DCORE_GetStats();
  DCORE_BoardPrint("DAPI statistics: received %u, errors %u, completed %u, sent %u, pending %u\r\n", s.ulRcvd,
                   s.ulErrors, s.ulCompleted, s.ulSent, s.ulPending);
}

int32_t DAPI_SetDebugLevel(int module, int level) {
  if (not_init("DAPI_SetDebugLevel")) return DAPI_ERR_NOT_INIT;
  UT_SetDebugLevel(module, level);
  return 0;
}

int32_t DAPI_RegisterEventCallback(uint32_t id, uint8_t level, DcoreEventCb callback) {
  if (not_init("DAPI_RegisterEventCallback")) return DAPI_ERR_NOT_INIT;
  entered("DAPI_RegisterEventCallback");
  return DCORE_RegisterEventCallback(id, level, callback);
}

// ---- devices ------------------------------------------------------------------------------------

int32_t DAPI_OpenDevice(uint32_t devId, uint8_t mode) {
  if (not_init("DAPI_OpenDevice")) return DAPI_ERR_NOT_INIT;
  entered("DAPI_OpenDevice");
  if (DMGR_GetDevice(devId) != nullptr) {
    UT_ErrorLog(kMod, "Device is already Open\r\n");
    return DAPI_ERR_DEV_OPEN;
  }
  int32_t rc = DTL_Open(devId);
  if (rc != 0) {
    UT_ErrorLog(kMod, "DTL Open device Failed\r\n");
    // The registry and the transport each keep track of open devices. Both findings are reported
    // as DAPI_ERR_DEV_OPEN, so the caller sees one code whichever layer noticed; other transport
    // codes pass through unchanged.
    return rc == DTL_ERR_ALREADY_OPEN ? DAPI_ERR_DEV_OPEN : rc;
  }
  // Any later refusal closes the transport again, so that the device can be opened anew.
  union {
    DspeAdapterData eth;
    PciAdapterData pci;
  } adapter{};
  DtlItfInfo info{};
  // The query fills the union through this pointer. Which member holds valid data is known only
  // from ucItfType afterwards, so the Ethernet addresses are read only for DTL_ITF_DSPE.
  info.pvAdapterData = &adapter;
  rc = DTL_QueryInterface(devId, &info);
  if (rc != 0) {
    UT_ErrorLog(kMod, "DAPI_OpenDevice: DTL_QueryInterface Failed %d\r\n", static_cast<int>(rc));
    DTL_Close(devId);
    return rc;
  }
  const DapiDeviceConfig* cfg = DMGR_GetDAPIDeviceConfig(info.ucDevType);
  if (cfg == nullptr) {
    UT_ErrorLog(kMod, "DAPI_OpenDevice: No configuration for device type %u\r\n", info.ucDevType);
    DTL_Close(devId);
    return DAPI_ERR_NO_DEVICE;
  }
  DspDevice rec{};
  rec.ulDevId = devId;
  rec.ucMode = mode;
  rec.ucItfType = info.ucItfType;
  rec.ucBootMode = info.ucBootMode;
  rec.ucDevType = info.ucDevType;
  rec.usMaxChnls = info.usMaxChnls;
  memcpy(rec.aucDevParams, cfg->aucDevParams, sizeof rec.aucDevParams);
  if (info.ucItfType == DTL_ITF_DSPE) {
    memcpy(rec.aucDevMac, adapter.eth.aucDevMac, 6);
    memcpy(rec.aucHostMac, adapter.eth.aucHostMac, 6);
  }
  rec.ulMaxMsg = info.ucItfType == 0 ? 1360 : info.ucItfType == 2 ? 500 : 65520;
  // A device that needs no boot is up at once.
  rec.ucState = info.ucBootMode == 0 ? DAPI_DEV_UP : 0;
  rec.papstChnls = new (std::nothrow) std::atomic<DcoreChannel*>[rec.usMaxChnls]();
  // The supervisor channel is set up only if the table was allocated, thanks to the short-circuit.
  // Either failure lands in the same clean-up, where delete[] on a null table does nothing.
  if (rec.papstChnls == nullptr || DCORE_InitChannel(&rec, DCORE_SUPERVISOR, nullptr) == nullptr) {
    delete[] rec.papstChnls;
    DTL_Close(devId);
    return no_memory();
  }
  // Registration is the last step, so a lookup by id cannot find a half-filled device. If it is
  // refused, the supervisor channel, the table and the transport are undone in that order.
  rc = DMGR_AddDevice(&rec);
  if (rc != 0) {
    UT_ErrorLog(kMod, "DMGR failed to add device\r\n");
    DCORE_CloseChnl(&rec.stSupervisor);
    delete[] rec.papstChnls;
    DTL_Close(devId);
    return rc;
  }
  UT_LOG(kMod, 1, "Exiting DAPI_OpenDevice Status = 0\r\n");
  return 0;
}

int32_t DAPI_CloseDevice(uint32_t devId, uint8_t mode) {
  if (not_init("DAPI_CloseDevice")) return DAPI_ERR_NOT_INIT;
  entered("DAPI_CloseDevice");
  DspDevice* dev = DMGR_GetDevice(devId);
  if (dev == nullptr || dev->ulDevId != devId) {
    UT_ErrorLog(kMod, "Invalid device id\r\n");
    return DAPI_ERR_NO_DEVICE;
  }
  return APPITF_CloseDevice(dev, mode);
}

// The order matters: the device is quiesced, the transport closed, then the channels and the
// conferences go, and the registry entry and channel table last. Used by DAPI_CloseDevice and, for
// each open device, by DAPI_Close.
int32_t APPITF_CloseDevice(DspDevice* dev, uint8_t mode) {
  if (dev == nullptr) return DAPI_ERR_NO_DEVICE;
  // Refused before anything changes.
  if (mode != 0) {
    UT_ErrorLog(kMod, "APPITF_CloseDevice: Unsupported mode\r\n");
    return DAPI_ERR_UNSUPPORTED;
  }
  // Kept in a local, since the id is still needed for the log lines and the removal while the
  // record is being taken apart.
  const uint32_t id = dev->ulDevId;
  DCORE_QuiesceDevice(dev);
  const int rc = DTL_Close(id);
  // A transport error is only logged. The channels and the record are released all the same, and
  // the call returns 0.
  if (rc != 0) UT_ErrorLog(kMod, "DTL_Close Failed %d\r\n", rc);
  // The supervisor channel first: a destroy's copy queued there shares its records with
  // the request it left on its connection.
  DCORE_CloseChnl(&dev->stSupervisor);
  for (uint32_t i = 0; i < dev->usMaxChnls; ++i) {
    // The table has one slot for each possible channel and unused ones are null, so gaps are
    // skipped rather than ending the loop. The supervisor channel was closed separately above.
    DcoreChannel* ch = dev->papstChnls[i].load();
    if (ch == nullptr) continue;
    UT_LOG(kMod, 2, "DAPI_CloseDevice(%u) Closing channel at index %u", id, i);
    DCORE_CloseChnl(ch);
  }
  // Conferences go after the channels, because a participant's channel points to its conference.
  // Each possible number is tried, whether or not a conference exists under it.
  for (uint16_t c = 0; c < DAPI_MAX_CONF; ++c) DMGR_RemoveConf(dev, c);
  // The pointer is saved first because the record cannot be relied on once DMGR_RemoveDevice has
  // run. The array is freed only after the registry has dropped the device, so a lookup cannot go
  // through a freed table.
  std::atomic<DcoreChannel*>* table = dev->papstChnls;
  DMGR_RemoveDevice(id);
  delete[] table;
  return 0;
}

int32_t DAPI_SetTDMParams(uint32_t devId, const DcoreTdmParams* tdm, const DapiReqBlock* block) {
  static constexpr const char* kName = "DAPI_SetTDMParams";
  if (not_init(kName)) return DAPI_ERR_NOT_INIT;
  entered(kName);
  if (tdm == nullptr) {
    UT_ErrorLog(kMod, "DAPI_SetTDMParams: Invalid TDM parameters\r\n");
    return DAPI_ERR_BAD_ARG;
  }
  DspDevice* dev = find_device(kName, devId);
  if (dev == nullptr) return DAPI_ERR_NO_DEVICE;
  if (const int32_t rc = device_up(kName, dev, DAPI_ERR_DEV_NOT_UP)) return rc;
  // The request carries its own copy, so in callback mode the caller's structure may be gone
  // before the engine uses it.
  DcoreTdmParams* p = new_params(tdm);
  if (p == nullptr) return no_memory();
  // Device-level requests run on the device's supervisor channel, since they belong to no
  // connection.
  return request(kName, &dev->stSupervisor, devId, DCORE_LEVEL_DEVICE, DCORE_SetTDMParams, p, block);
}

int32_t DAPI_SetEthMac(uint32_t id, uint8_t level, const uint8_t* srcMac, const uint8_t* dstMac,
                       const DapiReqBlock* block) {
  static constexpr const char* kName = "DAPI_SetEthMac";
  if (not_init(kName)) return DAPI_ERR_NOT_INIT;
  entered(kName);
  if (srcMac == nullptr || dstMac == nullptr) {
    UT_ErrorLog(kMod, "DAPI_SetEthMac: Invalid MAC address\r\n");
    return DAPI_ERR_NULL;
  }
  if (level > DCORE_LEVEL_DEVICE) {
    UT_ErrorLog(kMod, "DAPI_SetEthMac: Invalid Cmd Level %u\r\n", level);
    return DAPI_ERR_BAD_ARG;
  }
  DcoreChannel* ch;
  // The level decides how id is read: DCORE_LEVEL_DEVICE makes it a device id, served on the
  // supervisor channel, and any lower value a connection id, served on that connection's channel.
  if (level == DCORE_LEVEL_DEVICE) {
    DspDevice* dev = find_device(kName, id);
    if (dev == nullptr) return DAPI_ERR_NO_DEVICE;
    ch = &dev->stSupervisor;
  } else if ((ch = find_conn(kName, id)) == nullptr) {
    return DAPI_ERR_NO_CONN;
  }
  if (const int32_t rc = device_up(kName, ch->pstDevice)) return rc;
  auto* p = new_params<DcoreEthMacParams>();
  if (p == nullptr) return no_memory();
  // Both addresses are read as exactly six bytes, so the caller's arrays must be at least that
  // long.
  memcpy(p->aucSrc, srcMac, 6);
  memcpy(p->aucDst, dstMac, 6);
  return request(kName, ch, id, level, DCORE_SetEthMac, p, block);
}

int32_t DAPI_SetDeviceIPAddr(uint32_t devId, const DcoreIpAddrInfo* info, const DapiReqBlock* block) {
  static constexpr const char* kName = "DAPI_SetDeviceIPAddr";
  if (not_init(kName)) return DAPI_ERR_NOT_INIT;
  entered(kName);
  if (info == nullptr) {
    UT_ErrorLog(kMod, "DAPI_SetDeviceIPAddr: Invalid IP address information\r\n");
    return DAPI_ERR_NULL;
  }
  // A list of at most ten, every address in use non-zero.
  const uint32_t used = info->ucMode == 0 ? 1 : info->ucCount;
  // In mode 0 only the first address counts, whatever ucCount says within its limit. In mode 1
  // with a count of 3, addresses 0 to 2 must be non-zero, and a count of 0 is refused. The count
  // is checked before the loop runs, so the loop cannot read beyond the list.
  bool ok = info->ucMode <= 1 && info->ucCount <= DCORE_IP_ADDRS && used >= 1;
  for (uint32_t i = 0; ok && i < used; ++i) ok = info->aulAddr[i] != 0;
  if (!ok) {
    UT_ErrorLog(kMod, "DAPI_SetDeviceIPAddr: Invalid IP address information\r\n");
    return DAPI_ERR_BAD_ARG;
  }
  DspDevice* dev = find_device(kName, devId);
  if (dev == nullptr) return DAPI_ERR_NO_DEVICE;
  // One address or a list, for good once either is set.
  const uint8_t want = info->ucMode == 1 ? 1 : 2;
  // ucAddrMode is 0 until an address mode has been set, then 1 for a list or 2 for a single
  // address. A device at 2 that is given ucMode 1 yields want 1 and is refused. This call only
  // compares the value and does not write it.
  if (dev->ucAddrMode != 0 && dev->ucAddrMode != want) {
    UT_ErrorLog(kMod, "DAPI_SetDeviceIPAddr: Cannot change the IP address mode\r\n");
    return DAPI_ERR_BAD_ARG;
  }
  if (const int32_t rc = device_up(kName, dev)) return rc;
  DcoreIpAddrInfo* p = new_params(info);
  if (p == nullptr) return no_memory();
  return request(kName, &dev->stSupervisor, devId, DCORE_LEVEL_DEVICE, DCORE_SetDeviceIPAddr, p, block);
}

// ---- pass-through ----------------------------------------------------------------------------------

int32_t DAPI_GiveUpRequest(uint32_t connId, uint32_t reqId) {
  if (!g_bInit.load()) return DAPI_ERR_NOT_INIT;
  DcoreChannel* ch = DMGR_GetConnection(connId);
  if (ch == nullptr) return DAPI_ERR_NO_CONN;
  // Unlike the connection calls, this one neither looks at the device's state nor creates a
  // request of its own; it passes the id straight to the engine.
  return DCORE_GiveUpRequest(ch, reqId);
}

int32_t DAPI_PassThru(uint32_t id, uint8_t level, const DtlMessage* message, const DapiReqBlock* block,
                      void* respBuf, uint32_t* respLen) {
  static constexpr const char* kName = "DAPI_PassThru";
  if (not_init(kName)) return DAPI_ERR_NOT_INIT;
  entered(kName);
  // A message without a block is legal: a null fifo is an error only when the length is not 0.
  if (message == nullptr || (message->ulLength != 0 && message->fifo == nullptr)) {
    UT_ErrorLog(kMod, "DAPI_PassThru: Invalid pstMsg\r\n");
    return DAPI_ERR_NULL;
  }
  const uint32_t len = message->ulLength;
  // This is only a warning. A block of 4 or 300 bytes is logged and still sent, while 70000 bytes
  // is logged and then refused by the next test.
  if (len < 8 || len > 252) UT_ErrorLog(kMod, "DAPI_PassThru: Warning fifo lenght out of range (%d)\r\n", static_cast<int>(len));
  // A block length is 16 bits: a longer message could not be told to the transport.
  if (len > 0xFFFF) return DAPI_ERR_BAD_ARG;
  DcoreChannel* ch;
  DspConference* conf = nullptr;
  switch (level) {
    case DCORE_LEVEL_DEVICE: {
      DspDevice* dev = DMGR_GetDevice(id);
      if (dev == nullptr) {
        UT_ErrorLog(kMod, "Invalid device id %u\r\n", id);
        return DAPI_ERR_NO_DEVICE;
      }
      ch = &dev->stSupervisor;
      break;
    }
    case DCORE_LEVEL_CONN:
      ch = DMGR_GetConnection(id);
      if (ch == nullptr) {
        UT_ErrorLog(kMod, "PT Invalid Conn id %u, 0x%x, 0x%x\r\n", id, word_or0(message, 2), word_or0(message, 4));
        return DAPI_ERR_NO_CONN;
      }
      break;
    case DCORE_LEVEL_CONF:
      conf = DMGR_GetConfById(id);
      if (conf == nullptr) {
        UT_ErrorLog(kMod, "Invalid Conf id %u\r\n", id);
        return DAPI_ERR_NO_CONF;
      }
      // At conference level only function code 0x9316 is let through. The length test stands
      // first, so the code is not read from a block too short to hold the two bytes at offset 4.
      if (!has(message, 4, 2) || fcode_of(message) != 0x9316) {
        UT_ErrorLog(kMod, "This conference command is not supp thru DAPI_PassThru\r\n");
        return DAPI_ERR_UNSUPPORTED;
      }
      ch = &conf->pstDevice->stSupervisor;
      break;
    default:
      UT_ErrorLog(kMod, "DAPI_PassThru: Invalid Cmd Level %u\r\n", level);
      return DAPI_ERR_BAD_ARG;
  }
  if (ch->pstDevice->ucState != DAPI_DEV_UP) {
    UT_ErrorLog(kMod, "DAPI_PassThru: Device is not up\r\n");
    return DAPI_ERR_DEV_DOWN;
  }
  // A private copy of the header and the block (one allocation), with room for the 4
  // zero bytes the engine adds behind a block; the caller's message is never written.
  const size_t room = DCORE_Round4(len) + DCORE_CMD_TAIL;
  // For a 10-byte block the length is rounded up to 12 before the tail is added. calloc leaves the
  // padding and the tail zero.
  auto* p = static_cast<DcorePassThruParams*>(calloc(1, sizeof(DcorePassThruParams) + room));
  if (p == nullptr) return no_memory();
  p->stMsg = *message;
  // The header copy above brought the caller's fifo pointer with it, so it is pointed at the bytes
  // just behind the record instead. Record and block are one allocation: the free of pvParams in
  // release() covers both, and fifo must never be freed on its own.
  p->stMsg.fifo = reinterpret_cast<uint8_t*>(p + 1);
  if (len != 0) memcpy(p->stMsg.fifo, message->fifo, len);
  if (conf != nullptr) {
    // A conference command goes to the device, for the conference's DSP number.
    p->stMsg.usChannel = DCORE_SUPERVISOR;
    // A block too short to hold the number at offset 8 goes out unchanged.
    if (has(&p->stMsg, 8, 2)) {
      const uint16_t n = conf->usDspConf;
      // Where multi() holds, the number is stored in the host's own byte order; otherwise the high
      // byte goes first, so 0x0102 becomes 0x01 at offset 8 and 0x02 at offset 9.
      if (multi(&p->stMsg)) memcpy(p->stMsg.fifo + 8, &n, 2);
      else p->stMsg.fifo[8] = static_cast<uint8_t>(n >> 8), p->stMsg.fifo[9] = static_cast<uint8_t>(n);
    }
  }
  DcoreRequest* r = new_request(id, level, DCORE_PassThru, p, block);
  if (r == nullptr) {
    free(p);
    return no_memory();
  }
  // *respLen is the buffer's size on entry and the answer's length on return. With a 12-byte
  // answer and *respLen 8, both buffer and length stay untouched while the call still returns 0. A
  // null respBuf gets the length alone. Once the engine has taken a callback request this hook
  // does not run, so neither is written.
  const int32_t rc = submit(kName, ch, r, [respBuf, respLen](DcoreRequest* req, int32_t result, bool) {
    // The answer only when it fits whole.
    if (result != 0 || req->ulRespLen == 0 || respLen == nullptr || req->ulRespLen > *respLen) return;
    if (respBuf != nullptr) memcpy(respBuf, req->pvRespData, req->ulRespLen);
    *respLen = req->ulRespLen;
  });
  UT_LOG(kMod, 1, "Exiting DAPI_PassThru Ststus = %d\r\n", static_cast<int>(rc));
  return rc;
}

// ---- connections ----------------------------------------------------------------------------------

int32_t DAPI_CreateConnection(uint32_t devId, uint32_t connId, uint16_t type, uint16_t timeSlot, uint8_t law,
                              const DapiReqBlock* block, uint8_t mode) {
  static constexpr const char* kName = "DAPI_CreateConnection";
  if (not_init(kName)) return DAPI_ERR_NOT_INIT;
  entered(kName);
  // An id must be new. One already in use gets the same code that other calls return for a missing
  // connection; the log line tells the two cases apart.
  if (DMGR_GetConnection(connId) != nullptr) {
    UT_ErrorLog(kMod, "Connection %u already exists\r\n", connId);
    return DAPI_ERR_NO_CONN;
  }
  DspDevice* dev = find_device(kName, devId);
  if (dev == nullptr) return DAPI_ERR_NO_DEVICE;
  if (const int32_t rc = device_up(kName, dev)) return rc;
  if (law > 1) {
    UT_ErrorLog(kMod, "DAPI_CreateConnection: Invalid ucAU_Law. \r\n");
    return DAPI_ERR_BAD_ARG;
  }
  auto* t = new_params<DcoreConnTemplate>();
  if (t == nullptr) return no_memory();
  t->ulConnId = connId;
  t->usConnType = type;
  t->usTimeSlot = timeSlot;
  t->ucMode = mode;
  // Types 2 and 7 start from a default parameter block, a DapiVoipParams for 2 and a
  // DapiFoipParams for 7. Other types are sent with a null pvConnParams.
  if (type == 2 || type == 7) {
    const void* defaults = DMGR_GetChnlDefaults(type);
    if (defaults == nullptr) {
      free(t);
      UT_ErrorLog(kMod, "DAPI_CreateConnection: No defaults for type %u\r\n", type);
      return DAPI_ERR_STATE;
    }
    if (type == 2) {
      // The defaults are copied before the law is set, so the shared defaults stay as they are for
      // the next connection.
      auto* v = new_params(static_cast<const DapiVoipParams*>(defaults));
      if (v != nullptr) v->ucLaw = law;
      t->pvConnParams = v;
    } else {
      auto* f = new_params(static_cast<const DapiFoipParams*>(defaults));
      if (f != nullptr) f->ucLaw = law;
      t->pvConnParams = f;
    }
    if (t->pvConnParams == nullptr) {
      free(t);
      return no_memory();
    }
  }
  DcoreRequest* r = new_request(connId, DCORE_LEVEL_CONN, DCORE_CreateConnection, t, block);
  if (r == nullptr) {
    // No request exists yet, so no hook will run; the inner block has to be freed by hand before
    // the template that points to it.
    free(t->pvConnParams);
    free(t);
    return no_memory();
  }
  // A parameter block that no channel record took goes with the template.
  const int32_t rc = submit(kName, &dev->stSupervisor, r, [](DcoreRequest* req, int32_t, bool) {
    // Runs before release() frees the template. It relies on pvConnParams being null once a
    // channel record has taken the block over; a pointer left in place would free memory the
    // channel is using.
    free(static_cast<DcoreConnTemplate*>(req->pvParams)->pvConnParams);
  });
  UT_LOG(kMod, 1, "Exiting DAPI_CreateConnection, Conn Id = %u, Status = %d\r\n", connId, static_cast<int>(rc));
  return rc;
}

// Marks running playbacks as stopped, moves the connection to state 3 and then submits the
// destroy. If the engine does not take the request, the earlier state is put back and the
// connection goes on as before.
int32_t DAPI_DestroyConnection(uint32_t connId, const DapiReqBlock* block) {
  static constexpr const char* kName = "DAPI_DestroyConnection";
  if (not_init(kName)) return DAPI_ERR_NOT_INIT;
  entered(kName);
  int32_t rc;
  DcoreChannel* ch = conn_target(kName, connId, &rc);
  if (ch == nullptr) return rc;
  auto* p = new_params<DcoreDestroyParams>();
  // If either allocation fails r is null, so a single test covers both and free() accepts a null
  // p.
  DcoreRequest* r = p != nullptr ? new_request(connId, DCORE_LEVEL_CONN, DCORE_DestroyConnection, p, block) : nullptr;
  if (r == nullptr) {
    free(p);
    return no_memory();
  }
  // A playing request still running ends at its next step.
  UT_SemWait(ch->pstMediaSem, UT_WAIT_FOREVER);
  // Marks all playbacks started so far as stopped: with 3 started and 1 stop noted, the stop count
  // becomes 3. It is never lowered. pstMediaSem also guards these counts in media_request() and
  // media_stop().
  if (ch->ulStopPlayPending < ch->ulPlayStarted) ch->ulStopPlayPending = ch->ulPlayStarted;
  UT_SemPost(ch->pstMediaSem);
  // From here the connection takes no other request.
  UT_SemWait(ch->pstReqSem, UT_WAIT_FOREVER);
  // Saving the old state and setting the new one happen under one hold of pstReqSem, so no other
  // change can slip between them. The old value travels in the request's own record, where whoever
  // has to restore it can find it.
  p->ucSavedState = ch->ucState;
  ch->ucState = 3;
  UT_SemPost(ch->pstReqSem);
  return submit(kName, ch, r, [ch](DcoreRequest* req, int32_t, bool taken) {
    if (taken) return;  // the machine restored the state on failure, or the channel is gone
    UT_SemWait(ch->pstReqSem, UT_WAIT_FOREVER);
    // The channel still exists here, because a destroy that was not taken has changed nothing. The
    // saved state is read from the record before release() frees it.
    ch->ucState = static_cast<DcoreDestroyParams*>(req->pvParams)->ucSavedState;
    UT_SemPost(ch->pstReqSem);
  });
}

int32_t DAPI_EnableConnection(uint32_t connId, const DapiReqBlock* block) {
  // Enabling and disabling use the same handler; only the wanted state in this record differs.
  const DcoreChngParams p{DCORE_CONN_ENABLE};
  if (not_init("DAPI_EnableConnection")) return DAPI_ERR_NOT_INIT;
  entered("DAPI_EnableConnection");
  return conn_request("DAPI_EnableConnection", connId, DCORE_ChngConnState, &p, block);
}

int32_t DAPI_DisableConnection(uint32_t connId, const DapiReqBlock* block) {
  const DcoreChngParams p{DCORE_CONN_DISABLE};
  if (not_init("DAPI_DisableConnection")) return DAPI_ERR_NOT_INIT;
  entered("DAPI_DisableConnection");
  return conn_request("DAPI_DisableConnection", connId, DCORE_ChngConnState, &p, block);
}

// ---- connection settings -----------------------------------------------------------------------------

int32_t DAPI_SetConnDestIpUdp(uint32_t connId, uint32_t destIp, uint16_t destPort, const DapiReqBlock* block) {
  // Destination and source share one handler. The last member is 1 here, where address and port
  // are the destination's, and 0 in DAPI_SetConnSrcUdp, where only the source port is filled in.
  const DcoreIpUdpParams p{destIp, destPort, 0, 1};
  if (not_init("DAPI_SetConnDestIpUdp")) return DAPI_ERR_NOT_INIT;
  entered("DAPI_SetConnDestIpUdp");
  return conn_request("DAPI_SetConnDestIpUdp", connId, DCORE_SetSrcDestConIpUdp, &p, block);
}

int32_t DAPI_SetConnSrcUdp(uint32_t connId, uint16_t srcPort, const DapiReqBlock* block) {
  const DcoreIpUdpParams p{0, 0, srcPort, 0};
  if (not_init("DAPI_SetConnSrcUdp")) return DAPI_ERR_NOT_INIT;
  entered("DAPI_SetConnSrcUdp");
  return conn_request("DAPI_SetConnSrcUdp", connId, DCORE_SetSrcDestConIpUdp, &p, block);
}

int32_t DAPI_SetConnIpParams(uint32_t connId, const DcoreIpParams* params, const DapiReqBlock* block) {
  static constexpr const char* kName = "DAPI_SetConnIpParams";
  if (not_init(kName)) return DAPI_ERR_NOT_INIT;
  entered(kName);
  if (params == nullptr) {
    UT_ErrorLog(kMod, "DAPI_SetConnIpParams: Invalid IP parameters\r\n");
    return DAPI_ERR_BAD_ARG;
  }
  return conn_request(kName, connId, DCORE_SetConnIPParams, params, block);
}

int32_t DAPI_SetCodecType(uint32_t connId, uint8_t codec, const DapiReqBlock* block) {
  static constexpr const char* kName = "DAPI_SetCodecType";
  if (not_init(kName)) return DAPI_ERR_NOT_INIT;
  entered(kName);
  DcoreChannel* ch = find_conn(kName, connId);
  if (ch == nullptr) return DAPI_ERR_NO_CONN;
  // Support depends on the type of the device behind the connection, so the connection has to be
  // found before the codec can be judged.
  if (codec_entry(ch, codec) == nullptr) {
    UT_ErrorLog(kMod, "DAPI_SetCodecType: Codec %u not supported on device %u of type %u\r\n", codec,
                ch->pstDevice->ulDevId, ch->pstDevice->ucDevType);
    return DAPI_ERR_BAD_ARG;
  }
  const DcoreCodecParams p{codec, 0, 0, 0};
  // conn_request() looks the connection up again and makes the device-up check that has not been
  // made so far.
  return conn_request(kName, connId, DCORE_SetCodecType, &p, block);
}

int32_t DAPI_SetPacketInterval(uint32_t connId, uint32_t intervalMs, const DapiReqBlock* block) {
  static constexpr const char* kName = "DAPI_SetPacketInterval";
  if (not_init(kName)) return DAPI_ERR_NOT_INIT;
  entered(kName);
  // 5 ms, or a multiple of 10 up to the voice options' 200.
  if (!(intervalMs == 5 || (intervalMs % 10 == 0 && intervalMs >= 10 && intervalMs <= 200))) {
    // Reached by 15, which is no multiple of 10, by 210, which is too long, and by 0, which
    // divides by 10 but misses the lower bound.
    UT_ErrorLog(kMod, "DAPI_SetPacketInterval: Invalid packet interval %u\r\n", intervalMs);
    return DAPI_ERR_BAD_ARG;
  }
  DcoreChannel* ch = find_conn(kName, connId);
  if (ch == nullptr) return DAPI_ERR_NO_CONN;
  // Within a range of the connection's codec, when its device type gives ranges.
  if (ch->usConnType == 2 && ch->pvConnParams != nullptr) {
    // The codec is taken from the connection's own parameter block, which has the DapiVoipParams
    // layout only for type 2; hence the type test before the cast.
    const DapiCodecEntry* e = codec_entry(ch, static_cast<const DapiVoipParams*>(ch->pvConnParams)->ucCodec);
    // Without a codec entry or without ranges there is nothing to compare, so the interval passes.
    // Otherwise one matching range is enough, and at most two are looked at. With a single range
    // of 10 to 60, an interval of 80 is refused.
    bool ok = e == nullptr || e->ucRanges == 0;
    for (int i = 0; !ok && e != nullptr && i < e->ucRanges && i < 2; ++i)
      ok = intervalMs >= e->astRange[i].usLower && intervalMs <= e->astRange[i].usUpper;
    if (!ok) {
      UT_ErrorLog(kMod, "DAPI_SetPacketInterval: Invalid packet interval %u\r\n", intervalMs);
      return DAPI_ERR_BAD_ARG;
    }
  }
  // The narrowing loses nothing, since the interval was limited to 200 above.
  const DcorePktIntParams p{static_cast<uint8_t>(intervalMs), 0};
  return conn_request(kName, connId, DCORE_SetPacketInterval, &p, block);
}

int32_t DAPI_SetPayloadType(uint32_t connId, uint8_t codec, uint16_t payloadType, uint8_t direction,
                            const DapiReqBlock* block) {
  static constexpr const char* kName = "DAPI_SetPayloadType";
  if (not_init(kName)) return DAPI_ERR_NOT_INIT;
  entered(kName);
  if (codec >= DAPI_CODECS || direction > 2) {
    UT_ErrorLog(kMod, "DAPI_SetPayloadType: Invalid codec %u or direction %u\r\n", codec, direction);
    return DAPI_ERR_BAD_ARG;
  }
  DcoreChannel* ch = find_conn(kName, connId);
  if (ch == nullptr) return DAPI_ERR_NO_CONN;
  if (codec_entry(ch, codec) == nullptr) {
    UT_ErrorLog(kMod, "DAPI_SetPayloadType: Codec %u not supported on device %u\r\n", codec, ch->pstDevice->ulDevId);
    return DAPI_ERR_BAD_ARG;
  }
  const DcorePayloadParams p{payloadType, codec, direction};
  return conn_request(kName, connId, DCORE_SetPayloadType, &p, block);
}

int32_t DAPI_EchoCancellorReset(uint32_t connId, const DapiReqBlock* block) {
  if (not_init("DAPI_EchoCancellorReset")) return DAPI_ERR_NOT_INIT;
  entered("DAPI_EchoCancellorReset");
  return conn_request<NoParams>("DAPI_EchoCancellorReset", connId, DCORE_EchoCancellorReset, nullptr, block);
}

int32_t DAPI_SendNteEvent(uint32_t connId, const DcoreNte* event, const DapiReqBlock* block) {
  static constexpr const char* kName = "DAPI_SendNteEvent";
  if (not_init(kName)) return DAPI_ERR_NOT_INIT;
  entered(kName);
  if (event == nullptr) {
    UT_ErrorLog(kMod, "DAPI_SendNteEvent: Invalid event\r\n");
    return DAPI_ERR_NULL;
  }
  return conn_request(kName, connId, DCORE_SendNte, event, block);
}

int32_t DAPI_SetRtpSsrcHeader(uint32_t connId, uint32_t ssrc, const DapiReqBlock* block) {
  const DcoreSsrcParams p{ssrc};
  if (not_init("DAPI_SetRtpSsrcHeader")) return DAPI_ERR_NOT_INIT;
  entered("DAPI_SetRtpSsrcHeader");
  return conn_request("DAPI_SetRtpSsrcHeader", connId, DCORE_SetRtpSsrcHeader, &p, block);
}

// ---- tones and caller identity -------------------------------------------------------------------------

int32_t DAPI_StartTone(uint32_t connId, uint8_t direction, uint8_t toneId, uint32_t country,
                       const DapiReqBlock* block) {
  static constexpr const char* kName = "DAPI_StartTone";
  if (not_init(kName)) return DAPI_ERR_NOT_INIT;
  entered(kName);
  // Must come before the table access below, which uses toneId as its index.
  if (toneId >= DAPI_TONES || direction >= 2) {
    UT_ErrorLog(kMod, "DAPI_StartTone: Invalid tone %u or direction %u\r\n", toneId, direction);
    return DAPI_ERR_BAD_ARG;
  }
  const DapiCountryInfo* c = country_of(country);
  if (c == nullptr) return DAPI_ERR_BAD_ARG;
  DcoreToneParams p{};
  // The tone's whole description is copied out of the country's table, so the request carries the
  // tone itself and not a country and an index.
  p.stTone = c->astTone[toneId];
  p.ucDirection = direction;
  return conn_request(kName, connId, DCORE_StartTone, &p, block);
}

int32_t DAPI_StopTone(uint32_t connId, uint16_t argument, const DapiReqBlock* block) {
  const DcoreStopToneParams p{argument};
  if (not_init("DAPI_StopTone")) return DAPI_ERR_NOT_INIT;
  entered("DAPI_StopTone");
  return conn_request("DAPI_StopTone", connId, DCORE_StopTone, &p, block);
}

int32_t DAPI_StartCallerId(uint32_t connId, const char* text, uint8_t generate, uint32_t country,
                           const DapiReqBlock* block) {
  static constexpr const char* kName = "DAPI_StartCallerId";
  if (not_init(kName)) return DAPI_ERR_NOT_INIT;
  entered(kName);
  DcoreCidGenParams p{};
  // strnlen stops one byte past the capacity, which is enough to recognise a text that is too long
  // without reading all of it. A text that fills aucText exactly is accepted; it then has no
  // terminating zero, and ucTextLen gives its length.
  const size_t len = text != nullptr ? strnlen(text, sizeof p.stGen.aucText + 1) : 0;
  if (text == nullptr || len > sizeof p.stGen.aucText) {
    UT_ErrorLog(kMod, "DAPI_StartCallerId: Invalid message\r\n");
    return DAPI_ERR_BAD_ARG;
  }
  const DapiCountryInfo* c = country_of(country);
  if (c == nullptr) return DAPI_ERR_BAD_ARG;
  // The set-up carries the country's standard and timing words.
  p.ucGenerate = generate;
  p.stSetup.ausWord[0] = c->stCid.ucStandard;
  // Word 0 holds the standard, so the country's words 0 to 4 move up to places 1 to 5.
  // DAPI_EnableCIDDetection lays out its words the same way.
  for (int i = 0; i < 5; ++i) p.stSetup.ausWord[1 + i] = c->stCid.ausWord[i];
  p.stGen.ucOn = generate;
  p.stGen.ucTextLen = static_cast<uint8_t>(len);
  memcpy(p.stGen.aucText, text, len);
  return conn_request(kName, connId, DCORE_StartCallerId, &p, block);
}

int32_t DAPI_StopCallerId(uint32_t connId, const DapiReqBlock* block) {
  if (not_init("DAPI_StopCallerId")) return DAPI_ERR_NOT_INIT;
  entered("DAPI_StopCallerId");
  return conn_request<NoParams>("DAPI_StopCallerId", connId, DCORE_StopCallerId, nullptr, block);
}

int32_t DAPI_EnableCIDDetection(uint32_t connId, uint32_t country, uint8_t mode, const DapiReqBlock* block) {
  static constexpr const char* kName = "DAPI_EnableCIDDetection";
  if (not_init(kName)) return DAPI_ERR_NOT_INIT;
  entered(kName);
  const DapiCountryInfo* c = country_of(country);
  if (c == nullptr) return DAPI_ERR_BAD_ARG;
  DcoreChannel* ch = find_conn(kName, connId);
  if (ch == nullptr) return DAPI_ERR_NO_CONN;
  // Read from the feature bytes that DAPI_OpenDevice copied from the device type's configuration.
  if (ch->pstDevice->aucDevParams[DAPI_DEV_CID_DETECT] == 0) {
    UT_ErrorLog(kMod, "DAPI_EnableCIDDetection: Caller Id detection not enabled on device %u\r\n",
                ch->pstDevice->ulDevId);
    return DAPI_ERR_NO_FEATURE;
  }
  DcoreCidDetect p{};
  p.ucMode = mode;
  p.ausWord[0] = c->stCid.ucStandard;
  for (int i = 0; i < 5; ++i) p.ausWord[1 + i] = c->stCid.ausWord[i];
  return conn_request(kName, connId, DCORE_EnableCIDDetection, &p, block);
}

// ---- recording, playing and conversion -------------------------------------------------------------

namespace {

// Selects the counter a request uses, with none for a conversion, and tells who owns pucBuf: a
// recording writes into the caller's buffer, while playing and conversion hold a copy that must be
// freed with the request.
enum class MediaKind : uint8_t { record, play, convert };

// Queues a media request; the counts of a recording or playing are raised first, and
// lowered again when the request never reached the engine.
int32_t media_request(const char* name, DcoreChannel* ch, uint32_t connId, DcoreHandler handler, DcoreMediaParams* p,
                      MediaKind kind, const DapiReqBlock* block) {
  // Takes over p with its timer and any buffer copy. If no request can be made they are freed
  // here; otherwise the hook below or the engine does it.
  DcoreRequest* r = new_request(connId, DCORE_LEVEL_CONN, handler, p, block);
  if (r == nullptr) {
    UT_DeleteTimer(p->pstDurationTimer);
    if (kind != MediaKind::record) free(p->pucBuf);
    free(p);
    return no_memory();
  }
  auto count = [ch, kind](int delta) {
    if (kind == MediaKind::convert) return;
    UT_SemWait(ch->pstMediaSem, UT_WAIT_FOREVER);
    uint32_t& started = kind == MediaKind::record ? ch->ulRecStarted : ch->ulPlayStarted;
    // The sum is formed in 64 signed bits so that a delta of -1 works on the unsigned counter: 2
    // becomes 1.
    started = static_cast<uint32_t>(static_cast<int64_t>(started) + delta);
    UT_SemPost(ch->pstMediaSem);
  };
  // Raised before the submission, because a blocking call does not return until its request has
  // ended. A stop from another thread must find the request counted by then, or it would be
  // refused.
  count(1);
  // Undoes everything for a request the engine refused: timer, buffer copy and count. The
  // parameter record itself is left to release(), which runs right after.
  return submit(name, ch, r, [count, kind](DcoreRequest* req, int32_t, bool taken) {
    if (taken) return;  // the machine cleaned up at its completion
    auto* mp = static_cast<DcoreMediaParams*>(req->pvParams);
    UT_DeleteTimer(mp->pstDurationTimer);
    if (kind != MediaKind::record) free(mp->pucBuf);
    count(-1);
  });
}

// The codec's DSP code, or -1 when the device type does not support it.
int32_t dsp_codec(const DcoreChannel* ch, uint8_t codec) {
  // Callers treat any negative value as unsupported and answer DAPI_ERR_BAD_ARG.
  const DapiCodecEntry* e = codec_entry(ch, codec);
  return e == nullptr ? -1 : e->usDspCode;
}

// Fills what the three media calls have in common; the caller adds the buffers. ucCoding receives
// the DSP's code for the codec, not the codec number in the arguments. A conversion passes timed
// as false and gets no duration timer.
DcoreMediaParams* media_params(const DapiMediaArgs& a, int32_t code, bool timed) {
  auto* p = new_params<DcoreMediaParams>();
  if (p == nullptr) return nullptr;
  p->ucMediaHost = a.ucMediaHost;
  p->ucCoding = static_cast<uint8_t>(code);
  p->ucSourceType = a.ucSourceType;
  p->ulDuration = a.ulDuration;
  p->ucCodingOpt = a.ucCodingOpt;
  // A missing timer is reported as null just like a missing record, so callers answer both with
  // no_memory().
  if (timed && (p->pstDurationTimer = UT_CreateTimer()) == nullptr) {
    free(p);
    return nullptr;
  }
  return p;
}

// A stop of a running recording or playing: counted, no request.
int32_t media_stop(const char* name, uint32_t connId, bool record, int32_t refused, const char* text) {
  if (not_init(name)) return DAPI_ERR_NOT_INIT;
  entered(name);
  DcoreChannel* ch = find_conn(name, connId);
  if (ch == nullptr) return DAPI_ERR_NO_CONN;
  UT_SemWait(ch->pstMediaSem, UT_WAIT_FOREVER);
  uint32_t& stop = record ? ch->ulStopRecPending : ch->ulStopPlayPending;
  const uint32_t started = record ? ch->ulRecStarted : ch->ulPlayStarted;
  // With 2 started and 1 stop noted, a stop is accepted and the count becomes 2; the next one
  // finds 2 against 2 and is refused. The comparison and the increment share one hold of the
  // semaphore, so two threads cannot both use up the last open start.
  const bool running = stop < started;
  if (running) ++stop;
  UT_SemPost(ch->pstMediaSem);
  // 0 means that the stop has been noted, not that the recording or playing has already ended.
  if (running) return 0;
  UT_ErrorLog(kMod, "%s", text);
  return refused;
}

}  // namespace

int32_t DAPI_StartRecording(uint32_t connId, const DapiMediaArgs* args, uint8_t* buffer, uint32_t bufLen,
                            DcoreFrameHandler frameHandler, const DapiReqBlock* block) {
  static constexpr const char* kName = "DAPI_StartRecording";
  if (not_init(kName)) return DAPI_ERR_NOT_INIT;
  entered(kName);
  if (args == nullptr) return DAPI_ERR_NULL;
  // A recording needs somewhere to put its data: a frame handler, or a buffer with a length above
  // 0. Its source types run from 1 to 3, while playing accepts only 0 and 1.
  if (args->ucSourceType < 1 || args->ucSourceType > 3 || args->ucCoding >= DAPI_CODECS ||
      (frameHandler == nullptr && (buffer == nullptr || bufLen == 0)))
    return DAPI_ERR_BAD_ARG;
  int32_t rc;
  DcoreChannel* ch = conn_target(kName, connId, &rc);
  if (ch == nullptr) return rc;
  const int32_t code = dsp_codec(ch, args->ucCoding);
  if (code < 0) return DAPI_ERR_BAD_ARG;
  DcoreMediaParams* p = media_params(*args, code, true);
  if (p == nullptr) return no_memory();
  // This is the caller's own buffer, not a copy. It must stay valid until the request completes,
  // which in callback mode is after this call has returned.
  p->pucBuf = buffer;
  p->ulBufLen = bufLen;
  p->pfnFrame = frameHandler;
  return media_request(kName, ch, connId, DCORE_StartRecording, p, MediaKind::record, block);
}

int32_t DAPI_StopRecording(uint32_t connId) {
  return media_stop("DAPI_StopRecording", connId, true, DAPI_ERR_NO_REC,
                    "DAPI_StopRecording: No start recording called w.r.t. to stop recording\r\n");
}

int32_t DAPI_StartPlaying(uint32_t connId, const DapiMediaArgs* args, const uint8_t* buffer, uint32_t size,
                          const DapiReqBlock* block) {
  static constexpr const char* kName = "DAPI_StartPlaying";
  if (not_init(kName)) return DAPI_ERR_NOT_INIT;
  entered(kName);
  if (args == nullptr || buffer == nullptr) return DAPI_ERR_NULL;
  if (args->ucSourceType >= 2 || args->ucCoding >= DAPI_CODECS || size == 0) return DAPI_ERR_BAD_ARG;
  int32_t rc;
  DcoreChannel* ch = conn_target(kName, connId, &rc);
  if (ch == nullptr) return rc;
  const int32_t code = dsp_codec(ch, args->ucCoding);
  if (code < 0) return DAPI_ERR_BAD_ARG;
  DcoreMediaParams* p = media_params(*args, code, true);
  if (p == nullptr) return no_memory();
  // The caller's buffer is free again when the call returns.
  p->pucBuf = static_cast<uint8_t*>(malloc(size));
  if (p->pucBuf == nullptr) {
    // No request exists yet, so the timer made by media_params() has to be deleted here; freeing
    // the record alone would lose it.
    UT_DeleteTimer(p->pstDurationTimer);
    free(p);
    return no_memory();
  }
  memcpy(p->pucBuf, buffer, size);
  p->ulBufLen = size;
  return media_request(kName, ch, connId, DCORE_StartPlaying, p, MediaKind::play, block);
}

int32_t DAPI_StopPlaying(uint32_t connId) {
  return media_stop("DAPI_StopPlaying", connId, false, DAPI_ERR_NO_PLAY,
                    "DAPI_StopPlaying: No Start_Playing called w.r.t. to stop playing\r\n");
}

int32_t DAPI_ConvertHostSpeechData(uint32_t connId, const DapiMediaArgs* args, const uint8_t* data, uint32_t size,
                                   uint8_t* out, uint32_t outSize, const DapiReqBlock* block) {
  static constexpr const char* kName = "DAPI_ConvertHostSpeechData";
  if (not_init(kName)) return DAPI_ERR_NOT_INIT;
  entered(kName);
  if (args == nullptr || data == nullptr || out == nullptr) return DAPI_ERR_NULL;
  if (args->ucCoding >= DAPI_CODECS || size == 0) return DAPI_ERR_BAD_ARG;
  int32_t rc;
  DcoreChannel* ch = conn_target(kName, connId, &rc);
  if (ch == nullptr) return rc;
  const int32_t code = dsp_codec(ch, args->ucCoding);
  if (code < 0) return DAPI_ERR_BAD_ARG;
  DcoreMediaParams* p = media_params(*args, code, false);
  if (p == nullptr) return no_memory();
  p->pucBuf = static_cast<uint8_t*>(malloc(size));
  if (p->pucBuf == nullptr) {
    free(p);
    return no_memory();
  }
  memcpy(p->pucBuf, data, size);
  p->ulBufLen = size;
  // The input was copied above, but the output goes directly to the caller's memory, which must
  // therefore stay valid until the request completes.
  p->pucOut = out;
  p->ulOutSize = outSize;
  return media_request(kName, ch, connId, DCORE_ConvertHostSpeechData, p, MediaKind::convert, block);
}

// ---- T.38 ---------------------------------------------------------------------------------------------

int32_t DAPI_ConfigureT38Options(uint32_t connId, const DcoreT38Options* options, const DapiReqBlock* block) {
  static constexpr const char* kName = "DAPI_ConfigureT38Options";
  if (not_init(kName)) return DAPI_ERR_NOT_INIT;
  entered(kName);
  if (options == nullptr) return DAPI_ERR_NULL;
  DcoreT38OptParams p{};
  p.stOpts = *options;
  return conn_request(kName, connId, DCORE_SetT38Options, &p, block);
}

int32_t DAPI_SwitchToT38(uint32_t connId, const DcoreT38Options* options, const DapiReqBlock* block) {
  static constexpr const char* kName = "DAPI_SwitchToT38";
  if (not_init(kName)) return DAPI_ERR_NOT_INIT;
  entered(kName);
  if (DMGR_GetConnection(connId) == nullptr) {
    UT_ErrorLog(kMod, "Connection %u does not exist\r\n", connId);
    return DAPI_ERR_NO_CONN;
  }
  DcoreT38Params p{};
  // Options are optional here. Without them the record stays zero and ucHasOpts 0 tells the
  // handler that none were given, as opposed to options that happen to be zero.
  if (options != nullptr) {
    p.stOpts = *options;
    p.ucHasOpts = 1;
  }
  return conn_request(kName, connId, DCORE_SwitchToT38, &p, block);
}

// ---- conferences ----------------------------------------------------------------------------------------

int32_t DAPI_CreateConference(uint32_t devId, uint32_t confId, const DapiConfArgs* args, const DapiReqBlock* block) {
  static constexpr const char* kName = "DAPI_CreateConference";
  if (not_init(kName)) return DAPI_ERR_NOT_INIT;
  entered(kName);
  if (args == nullptr) return DAPI_ERR_BAD_ARG;
  DspDevice* dev = find_device(kName, devId);
  if (dev == nullptr) return DAPI_ERR_NO_DEVICE;
  if (const int32_t rc = device_up(kName, dev, DAPI_ERR_DEV_NOT_UP); rc != 0) return rc;
  if (DMGR_GetConfById(confId) != nullptr) {
    UT_ErrorLog(kMod, "%s: Conference %u already exists\r\n", kName, confId);
    return DAPI_ERR_NO_CONF;
  }
  DcoreConfTemplate t{};
  t.ulConfId = confId;
  t.ulConfParam = args->ulConfParam;
  // Any non-zero flag is sent as 1.
  t.ucDtsFlag = args->ucDtsFlag ? 1 : 0;
  if (args->pucDts != nullptr) {
    t.ucHasDts = 1;
    // The full size of aucDts is read, so pucDts must point to at least that many bytes. ucHasDts
    // separates a given table from an absent one.
    memcpy(t.aucDts, args->pucDts, sizeof t.aucDts);
  }
  DcoreConfTemplate* p = new_params(&t);
  if (p == nullptr) return no_memory();
  // The request is a device-level one under the device's id, because the conference does not exist
  // yet; its id travels in the template.
  return request(kName, &dev->stSupervisor, devId, DCORE_LEVEL_DEVICE, DCORE_CreateConference, p, block);
}

// Creates a conference member as an ordinary voice connection of type 2 with a side and a
// conference attached: side 0 for the TDM side, 1 for the IP side.
int32_t APPITF_CreateParticipant(uint32_t confId, uint32_t connId, uint16_t timeSlot, uint8_t law, uint8_t side,
                                 const DapiReqBlock* block, uint8_t mode) {
  static constexpr const char* kName = "APPITF_CreateParticipant";
  if (not_init(kName)) return DAPI_ERR_NOT_INIT;
  entered(kName);
  if (DMGR_GetConnection(connId) != nullptr) {
    UT_ErrorLog(kMod, "Connection %u already exists\r\n", connId);
    return DAPI_ERR_NO_CONN;
  }
  DspConference* conf = DMGR_GetConfById(confId);
  if (conf == nullptr) {
    UT_ErrorLog(kMod, "%s: Invalid Conf id %u\r\n", kName, confId);
    return DAPI_ERR_NO_CONF;
  }
  if (law > 1 || side > 1) return DAPI_ERR_BAD_ARG;
  if (const int32_t rc = device_up(kName, conf->pstDevice); rc != 0) return rc;
  const auto* defaults = static_cast<const DapiVoipParams*>(DMGR_GetChnlDefaults(2));
  // The conference defaults are only checked for presence here; the voice defaults are the ones
  // copied.
  if (defaults == nullptr || DMGR_GetConfDefaults() == nullptr) {
    UT_ErrorLog(kMod, "No defaults are avilable\r\n");
    return DAPI_ERR_STATE;
  }
  // malloc is enough, as the whole structure is overwritten with the defaults below. If only one
  // of the two allocations succeeds, both pointers can still be freed.
  auto* voip = static_cast<DapiVoipParams*>(malloc(sizeof(DapiVoipParams)));
  auto* p = new_params<DcorePartTemplate>();
  if (voip == nullptr || p == nullptr) {
    free(voip);
    free(p);
    return no_memory();
  }
  *voip = *defaults;
  voip->ucLaw = law;
  p->stConn = DcoreConnTemplate{connId, nullptr, 2, timeSlot, voip, mode};
  p->ucPartKind = side;
  p->pstConf = conf;
  DcoreRequest* r = new_request(connId, DCORE_LEVEL_CONN, DCORE_CreateParticipant, p, block);
  if (r == nullptr) {
    free(voip);
    free(p);
    return no_memory();
  }
  return submit(kName, &conf->pstDevice->stSupervisor, r, [](DcoreRequest* req, int32_t, bool) {
    // Parameters not handed to a channel record stay the call's.
    free(static_cast<DcorePartTemplate*>(req->pvParams)->stConn.pvConnParams);
  });
}

int32_t DAPI_CreateTdmSideParticipant(uint32_t confId, uint32_t connId, uint16_t timeSlot, uint8_t law,
                                      const DapiReqBlock* block, uint8_t mode) {
  return APPITF_CreateParticipant(confId, connId, timeSlot, law, 0, block, mode);
}

int32_t DAPI_CreateIpSideParticipant(uint32_t confId, uint32_t connId, const DapiReqBlock* block, uint8_t mode) {
  // The IP side has no time slot or law of its own to give, so both are passed as 0.
  return APPITF_CreateParticipant(confId, connId, 0, 0, 1, block, mode);
}

// A participant is a connection with a conference attached, so destroying, enabling and disabling
// one go through the plain connection calls and follow their rules.
int32_t DAPI_DestroyParticipant(uint32_t connId, const DapiReqBlock* block) {
  return DAPI_DestroyConnection(connId, block);
}

int32_t DAPI_EnableParticipant(uint32_t connId, const DapiReqBlock* block) {
  return DAPI_EnableConnection(connId, block);
}

int32_t DAPI_DisableParticipant(uint32_t connId, const DapiReqBlock* block) {
  return DAPI_DisableConnection(connId, block);
}

int32_t DAPI_DestroyConference(uint32_t confId, const DapiReqBlock* block) {
  static constexpr const char* kName = "DAPI_DestroyConference";
  if (not_init(kName)) return DAPI_ERR_NOT_INIT;
  entered(kName);
  DspConference* conf = DMGR_GetConfById(confId);
  if (conf == nullptr) {
    UT_ErrorLog(kMod, "%s: Invalid Conf id %u\r\n", kName, confId);
    return DAPI_ERR_NO_CONF;
  }
  if (const int32_t rc = device_up(kName, conf->pstDevice); rc != 0) return rc;
  auto* p = new_params<DcoreConfDestroyParams>();
  if (p == nullptr) return no_memory();
  // The record holds the conference's id and not a pointer to it.
  p->ulConfId = confId;
  return request(kName, &conf->pstDevice->stSupervisor, confId, DCORE_LEVEL_CONF, DCORE_DestroyConference, p, block);
}

namespace {

// A participant's connection with its device up; null with `*rc`.
DcoreChannel* participant(const char* name, uint32_t connId, int32_t* rc) {
  DcoreChannel* ch = conn_target(name, connId, rc);
  if (ch == nullptr) return nullptr;
  // Kinds 0 and 1 are the two sides set by APPITF_CreateParticipant; 2 and above mark a plain
  // connection. The conference pointer is tested as well because callers read through it without a
  // check of their own.
  if (ch->ucPartKind < 2 && ch->pstConf != nullptr) return ch;
  UT_ErrorLog(kMod, "%s: Connection %u is not a participant\r\n", name, connId);
  *rc = DAPI_ERR_BAD_ARG;
  return nullptr;
}

}  // namespace

int32_t DAPI_PutParticipantOnHold(uint32_t connId, uint8_t state, uint32_t sourceConnId, const DapiReqBlock* block) {
  static constexpr const char* kName = "DAPI_PutParticipantOnHold";
  if (not_init(kName)) return DAPI_ERR_NOT_INIT;
  entered(kName);
  if (state >= 3) return DAPI_ERR_BAD_ARG;
  int32_t rc;
  DcoreChannel* ch = participant(kName, connId, &rc);
  if (ch == nullptr) return rc;
  DcorePart part{};
  // The command names conference and participant by their DSP numbers, not by the ids the caller
  // uses.
  part.usConf = ch->pstConf->usDspConf;
  part.usPart = ch->usDspChnl;
  part.usMode = state;
  // Only state 2 uses a source, which must be another participant; its DSP channel number goes
  // into usSource. In states 0 and 1 sourceConnId is ignored and usSource stays 0.
  if (state == 2) {
    const DcoreChannel* src = DMGR_GetConnection(sourceConnId);
    if (src == nullptr || src == ch || src->ucPartKind >= 2) return DAPI_ERR_BAD_ARG;
    part.usSource = src->usDspChnl;
  }
  DcorePart* p = new_params(&part);
  if (p == nullptr) return no_memory();
  // Runs on the supervisor channel although its level and id are the connection's;
  // DAPI_MuteParticipant does the same.
  return request(kName, &ch->pstDevice->stSupervisor, connId, DCORE_LEVEL_CONN, DCORE_PutParticipantOnHold, p, block);
}

int32_t DAPI_MuteParticipant(uint32_t connId, uint16_t mute, const DapiReqBlock* block) {
  static constexpr const char* kName = "DAPI_MuteParticipant";
  if (not_init(kName)) return DAPI_ERR_NOT_INIT;
  entered(kName);
  int32_t rc;
  DcoreChannel* ch = participant(kName, connId, &rc);
  if (ch == nullptr) return rc;
  DcorePart part{};
  part.usConf = ch->pstConf->usDspConf;
  part.usPart = ch->usDspChnl;
  // Uses the same record as the hold, with the caller's mute value passed on as given in usMode.
  part.usMode = mute;
  DcorePart* p = new_params(&part);
  if (p == nullptr) return no_memory();
  return request(kName, &ch->pstDevice->stSupervisor, connId, DCORE_LEVEL_CONN, DCORE_MutePartId, p, block);
}

// ---- loop-back, boot, boot MAC and core dump ------------------------------------------------------------

int32_t DAPI_Loopback(uint32_t connId1, uint32_t connId2, uint16_t type, const DapiReqBlock* block) {
  static constexpr const char* kName = "DAPI_Loopback";
  if (not_init(kName)) return DAPI_ERR_NOT_INIT;
  entered(kName);
  // Both ids are looked up before either result is tested, so two wrong ids give two log lines.
  DcoreChannel* a = find_conn(kName, connId1);
  DcoreChannel* b = find_conn(kName, connId2);
  if (a == nullptr || b == nullptr || a == b) return DAPI_ERR_NO_CONN;
  if (a->usConnType != 2 || b->usConnType != 2) return DAPI_ERR_NOT_VOIP;
  if (const int32_t rc = device_up(kName, a->pstDevice); rc != 0) return rc;
  auto* p = new_params<DcoreLoopParams>();
  if (p == nullptr) return no_memory();
  p->usType = type;
  p->pstConn2 = b;
  // The request queues on the first connection's channel; the second takes part only through the
  // pointer in the record.
  return request(kName, a, connId1, DCORE_LEVEL_CONN, DCORE_Loopback, p, block);
}

namespace {

// A boot-ROM request's device: it exists and sits on the Ethernet interface.
DspDevice* rom_device(const char* name, uint32_t devId, int32_t* rc) {
  // Does not ask for the device to be up, since boot requests are made for devices that are not.
  // Each caller tests the states it can accept.
  DspDevice* dev = find_device(name, devId);
  if (dev == nullptr) {
    *rc = DAPI_ERR_NO_DEVICE;
    return nullptr;
  }
  if (dev->ucItfType != DCORE_ITF_ETH) {
    UT_ErrorLog(kMod, "%s: Interface is not Ethernet\r\n", name);
    *rc = DAPI_ERR_NOT_ETH;
    return nullptr;
  }
  return dev;
}

// DSP memory a core dump may read, by index: internal memory, then the SDRAM.
struct DumpRegion {
  uint32_t ulBase;
  uint32_t ulSize;
};
constexpr DumpRegion kDumpRegions[] = {{0x00000000, 0x00010000}, {0x80000000, 0x01000000}};

}  // namespace

int32_t DAPI_AssignBootMAC(uint32_t devId, const DapiReqBlock* block) {
  static constexpr const char* kName = "DAPI_AssignBootMAC";
  if (not_init(kName)) return DAPI_ERR_NOT_INIT;
  entered(kName);
  int32_t rc;
  DspDevice* dev = rom_device(kName, devId, &rc);
  if (dev == nullptr) return rc;
  // Assigning the boot MAC is the first step of a boot and is refused once it has been done.
  // DAPI_BootDevice follows and insists on DAPI_DEV_BOOT_MAC.
  if (dev->ucState == DAPI_DEV_BOOT_MAC || dev->ucState == DAPI_DEV_UP || dev->ucState == DAPI_DEV_BOOTING) {
    UT_ErrorLog(kMod, "%s: Boot MAC already assigned\r\n", kName);
    return DAPI_ERR_BOOT_MAC;
  }
  auto* p = new_params<DcoreBootMacParams>();
  if (p == nullptr) return no_memory();
  return request(kName, &dev->stSupervisor, devId, DCORE_LEVEL_DEVICE, DCORE_AssignBootMAC, p, block);
}

int32_t DAPI_BootDevice(uint32_t devId, const uint8_t* image, uint32_t length, const DapiReqBlock* block) {
  static constexpr const char* kName = "DAPI_BootDevice";
  if (not_init(kName)) return DAPI_ERR_NOT_INIT;
  entered(kName);
  if (image == nullptr) return DAPI_ERR_NULL;
  int32_t rc;
  DspDevice* dev = rom_device(kName, devId, &rc);
  if (dev == nullptr) return rc;
  if (dev->ucState == DAPI_DEV_UP) {
    UT_ErrorLog(kMod, "%s: Device already booted\r\n", kName);
    return DAPI_ERR_DEV_NOT_UP;
  }
  if (dev->ucState != DAPI_DEV_BOOT_MAC) {
    UT_ErrorLog(kMod, "%s: Boot MAC not assigned\r\n", kName);
    return DAPI_ERR_BOOT_MAC;
  }
  auto* p = new_params<DcoreBootParams>();
  // At least one byte is requested, because malloc(0) may return null and an empty image would
  // then look like a lack of memory. The copy lets the caller drop its image as soon as the call
  // returns.
  auto* copy = static_cast<uint8_t*>(malloc(length > 0 ? length : 1));
  if (p == nullptr || copy == nullptr) {
    free(p);
    free(copy);
    return no_memory();
  }
  memcpy(copy, image, length);
  p->pucImage = copy;
  p->ulLength = length;
  DcoreRequest* r = new_request(devId, DCORE_LEVEL_DEVICE, DCORE_BootDevice, p, block);
  if (r == nullptr) {
    free(copy);
    free(p);
    return no_memory();
  }
  return submit(kName, &dev->stSupervisor, r, [](DcoreRequest* req, int32_t, bool taken) {
    // The image is freed here only if the engine never took the request. This hook also runs after
    // a blocking request that was taken, and then it must leave the image alone.
    if (!taken) free(const_cast<uint8_t*>(static_cast<DcoreBootParams*>(req->pvParams)->pucImage));
  });
}

int32_t DAPI_GetCoreDump(uint32_t devId, uint32_t memIndex, uint32_t offset, uint32_t length, uint8_t* buffer,
                         uint32_t bufLen, const DapiReqBlock* block) {
  static constexpr const char* kName = "DAPI_GetCoreDump";
  if (not_init(kName)) return DAPI_ERR_NOT_INIT;
  entered(kName);
  if (buffer == nullptr) return DAPI_ERR_NULL;
  int32_t rc;
  DspDevice* dev = rom_device(kName, devId, &rc);
  if (dev == nullptr) return rc;
  if (dev->ucState == DAPI_DEV_BOOTING || dev->ucState == DAPI_DEV_DOWN) {
    UT_ErrorLog(kMod, "%s: Invalid device state %u\r\n", kName, dev->ucState);
    return DAPI_ERR_DUMP_STATE;
  }
  if (memIndex >= std::size(kDumpRegions)) return DAPI_ERR_MEM_INDEX;
  const DumpRegion& m = kDumpRegions[memIndex];
  // Comparing with the space left avoids a sum that could wrap: offset 0x10 plus length 0xFFFFFFF8
  // would come to 8 in 32 bits. In region 1, offset 0x00FFFFF0 leaves 0x10 bytes, so a length of
  // 0x10 passes and 0x20 is refused.
  if (offset >= m.ulSize || length > m.ulSize - offset) return DAPI_ERR_MEM_OFFSET;
  // Comes after the argument checks, so that a wrong index or offset does not cost the device a
  // reset.
  if (DTL_Reset(devId) != 0) {
    UT_ErrorLog(kMod, "%s: Device reset failed\r\n", kName);
    return DAPI_ERR_STATE;
  }
  // The ROM is set up first, in the call; the read then goes as the caller asked.
  rc = request(kName, &dev->stSupervisor, devId, DCORE_LEVEL_DEVICE, DCORE_SetDeviceForDump, nullptr, nullptr);
  // The set-up request had no block and was therefore blocking, so the ROM is ready at this point
  // and the read can be submitted.
  if (rc != 0) return rc;
  auto* p = new_params<DcoreDumpParams>();
  if (p == nullptr) return no_memory();
  p->ulAddr = m.ulBase + offset;
  p->ulLength = length;
  // The dump goes straight into the caller's buffer, which must stay valid until the read
  // completes, in callback mode beyond this call's return.
  p->pucBuf = buffer;
  p->ulBufLen = bufLen;
  return request(kName, &dev->stSupervisor, devId, DCORE_LEVEL_DEVICE, DCORE_ReadDeviceMemory, p, block);
}
