// The DSP host library's registry (see dmgr.h): devices, channels and conferences.
//
// A device is copied into its place of pastDevices_g; the copy's supervisor channel then
// points at the copy, and the sorted array finds it by id. Channels are found through the
// device's channel table (atomic places: the receive thread looks them up while a request
// machine adds or removes them) and through the connection tree; conferences through the
// device's conference table and the conference tree.
#include "dsp/hostlib/dmgr.h"

#include <cstdlib>
#include <cstring>

namespace {

// Keeps the open devices in a fixed table and hangs separately allocated channel and conference
// records off each one, so that a record can be found by number or by id. DMGR_Init must succeed
// before anything is added, because its configuration decides the table's size. Device calls run
// under one semaphore, but the pointers they return are used after it is released, so a device
// must stay open while a caller works with it. A new channel or conference takes its place on the
// device first and its tree entry second, and gives the place back if the tree refuses it.
constexpr int kMod = UT_MOD_CORE;

DspDevice* pastDevices_g;              // the device table
uint8_t* pabIsDevNodeAllocated_g;      // 1 per taken place
// Zero before DMGR_Init and after DMGR_Close, so loops over the places do nothing then.
uint32_t ulPlaces_g;                   // places in the table
UtSortedArray* pstDeviceArr_g;         // device id -> record
UtSem* pstSemDevArr_g;                 // the table's places
UtAvlTree* pstConnTree_g;              // connection id -> channel
UtAvlTree* pstConfTree_g;              // conference id -> conference

// Holds the semaphore for a scope, so the early returns in DMGR_AddDevice and DMGR_RemoveDevice
// release it too.
class SemLock {
 public:
  explicit SemLock(UtSem* s) : s_(s) { UT_SemWait(s_, UT_WAIT_FOREVER); }
  ~SemLock() { UT_SemPost(s_); }
  SemLock(const SemLock&) = delete;
  SemLock& operator=(const SemLock&) = delete;

 private:
  UtSem* s_;
};

// The sorted array hands out the address of an entry, which an addition or a removal moves
// (re-sorts) under the array's own lock only. So the index is changed, and its entries
// read, under the table's semaphore too: the receive thread looks a device up while a
// close takes it out.
DspDevice* find_device(uint32_t devId) {
  // Takes no lock itself: the callers already hold the semaphore, and a second wait in the same
  // thread would block for ever.
  UtArrayEntry* e = UT_SearchElement(devId, pstDeviceArr_g);
  return e != nullptr ? static_cast<DspDevice*>(e->pvData) : nullptr;
}

}  // namespace

int (*pfnUsrQueryDapiDefaultsEnumerate)(DapiConfig* config) = nullptr;
int (*pfnUsrDefaultsClose)(void) = nullptr;

int32_t DMGR_Init(void) {
  pstConnTree_g = UT_CreateAVLTree();
  pstConfTree_g = UT_CreateAVLTree();
  pstSemDevArr_g = UT_SemInit(1);
  if (pstConnTree_g == nullptr || pstConfTree_g == nullptr || pstSemDevArr_g == nullptr) {
    DMGR_Close();
    return DCORE_ERR_RESOURCE;
  }
  DMGR_SetDAPIDefaults(&stDAPIConfig_g);
  // The hook runs after the defaults are set and before ulMaxDevices is read, so a table size it
  // chooses takes effect. The device configuration is filled later, and changes made to it here
  // would be overwritten.
  if (pfnUsrQueryDapiDefaultsEnumerate != nullptr) pfnUsrQueryDapiDefaultsEnumerate(&stDAPIConfig_g);
  DMGR_SetDAPIDeviceConfig(astDeviceConfig_g);
  ulPlaces_g = stDAPIConfig_g.ulMaxDevices;
  pabIsDevNodeAllocated_g = static_cast<uint8_t*>(calloc(ulPlaces_g, 1));
  pastDevices_g = static_cast<DspDevice*>(calloc(ulPlaces_g, sizeof(DspDevice)));
  if (pabIsDevNodeAllocated_g == nullptr || pastDevices_g == nullptr) {
    DMGR_Close();
    return DCORE_ERR_NO_MEMORY;
  }
  pstDeviceArr_g = UT_CreateSortedArray(ulPlaces_g);
  if (pstDeviceArr_g == nullptr) {
    DMGR_Close();
    return DCORE_ERR_RESOURCE;
  }
  return 0;
}

// Frees the table and the indexes, but not the channel and conference records, which are blocks of
// their own. DMGR_Init also comes here when it fails half-way, so the close hook runs in that case
// as well.
void DMGR_Close(void) {
  if (pfnUsrDefaultsClose != nullptr && pfnUsrDefaultsClose() != 0)
    UT_LOG(UT_MOD_UT, 4, " PFNUSRQueryDAPIDefaultsClose returned error\r\n");
  free(pastDevices_g);
  free(pabIsDevNodeAllocated_g);
  pastDevices_g = nullptr;
  pabIsDevNodeAllocated_g = nullptr;
  ulPlaces_g = 0;
  UT_DeleteSortedArray(pstDeviceArr_g);
  UT_DeleteAVLTree(pstConnTree_g);
  UT_DeleteAVLTree(pstConfTree_g);
  UT_SemDestroy(pstSemDevArr_g);
  // The cleared pointers are what the look-ups test, so after a close they return null instead of
  // using freed memory.
  pstDeviceArr_g = nullptr;
  pstConnTree_g = pstConfTree_g = nullptr;
  pstSemDevArr_g = nullptr;
}

// ---- devices ----------------------------------------------------------------------------------

int32_t DMGR_AddDevice(const DspDevice* record) {
  if (record == nullptr || pstSemDevArr_g == nullptr) return DCORE_ERR_BAD_ARG;
  SemLock lock(pstSemDevArr_g);
  uint32_t free_place = ulPlaces_g;
  // The search goes on past the first free place because a duplicate may lie behind it. With place
  // 0 free and id 7 in place 1, adding id 7 notes place 0, then finds the duplicate and is
  // refused.
  for (uint32_t i = 0; i < ulPlaces_g; ++i) {
    if (pabIsDevNodeAllocated_g[i]) {
      if (pastDevices_g[i].ulDevId == record->ulDevId) return DCORE_ERR_DEV_EXISTS;
    } else if (free_place == ulPlaces_g) {
      free_place = i;
    }
  }
  if (free_place == ulPlaces_g) return DCORE_ERR_NO_MEMORY;
  DspDevice* copy = &pastDevices_g[free_place];
  // The whole record is overwritten, so nothing is left of a device that held this place earlier.
  memcpy(static_cast<void*>(copy), record, sizeof *copy);
  pabIsDevNodeAllocated_g[free_place] = 1;
  copy->ulPlace = free_place;
  // The copied pointer still names the caller's record; it must name the table's copy before the
  // supervisor channel's armings are bound.
  copy->stSupervisor.pstDevice = copy;
  DCORE_BindArmings(&copy->stSupervisor);
  const UtArrayEntry e{copy->ulDevId, copy};
  return UT_AddElement(pstDeviceArr_g, &e) == 0 ? 0 : DCORE_ERR_NO_MEMORY;
}

int32_t DMGR_RemoveDevice(uint32_t devId) {
  if (pstSemDevArr_g == nullptr) return DCORE_ERR_NO_DEVICE;
  SemLock lock(pstSemDevArr_g);
  const DspDevice* dev = find_device(devId);
  if (dev == nullptr) {
    UT_ErrorLog(kMod, "DMGR_RemoveDevice: Dev does not exist\r\n");
    return DCORE_ERR_NO_DEVICE;
  }
  // Only the flag is cleared. The record's bytes stay until a later device takes the place, and
  // ulPlace is read while the semaphore still keeps the place from being reused.
  pabIsDevNodeAllocated_g[dev->ulPlace] = 0;
  const UtArrayEntry e{devId, nullptr};
  return UT_RemElement(pstDeviceArr_g, &e);
}

DspDevice* DMGR_GetDevice(uint32_t devId) {
  if (pstDeviceArr_g == nullptr || pstSemDevArr_g == nullptr) return nullptr;
  SemLock lock(pstSemDevArr_g);
  return find_device(devId);
}

// Searches from place *cursor, that place included, and stores the place it finds. With places 0
// and 3 taken, a cursor of 1 returns place 3 and becomes 3. 0xFFFFFFFF starts at place 0; when
// nothing is found the cursor is unchanged.
DspDevice* DMGR_GetNextDevice(uint32_t* cursor) {
  UT_LOG(kMod, 1, "\nDMGR_GetNextDevice:Entry\r\n");
  if (cursor == nullptr || pstSemDevArr_g == nullptr) return nullptr;
  SemLock lock(pstSemDevArr_g);
  for (uint32_t i = *cursor == 0xFFFFFFFF ? 0 : *cursor; i < ulPlaces_g; ++i) {
    UT_LOG(kMod, 1, "\nDMGR_GetNextDevice:Inside for\r\n");
    if (!pabIsDevNodeAllocated_g[i]) continue;
    *cursor = i;
    UT_LOG(kMod, 1, "\nDMGR_GetNextDevice:Exit\r\n");
    return &pastDevices_g[i];
  }
  UT_LOG(kMod, 1, "\nDMGR_GetNextDevice:Exit\r\n");
  return nullptr;
}

// ---- channels ---------------------------------------------------------------------------------

DcoreChannel* DMGR_GetChannel(uint32_t devId, uint16_t channel) {
  DspDevice* dev = DMGR_GetDevice(devId);
  if (dev == nullptr) return nullptr;
  // This test must come before the range check: 0xFFFF is never below a 16-bit channel count and
  // would be refused there.
  if (channel == DCORE_SUPERVISOR) return &dev->stSupervisor;
  if (channel >= dev->usMaxChnls || dev->papstChnls == nullptr) return nullptr;
  return dev->papstChnls[channel].load();
}

DcoreChannel* DMGR_GetConnection(uint32_t connId) {
  if (pstConnTree_g == nullptr) return nullptr;
  // Ids are cast to the tree's signed key in the same way when adding, searching and removing, so
  // ids from 0x80000000 up still match.
  return static_cast<DcoreChannel*>(UT_SearchInAVLTree(pstConnTree_g, static_cast<int32_t>(connId)));
}

DcoreChannel* DMGR_AddChnl(DspDevice* device, uint16_t channel, uint32_t connId) {
  if (device == nullptr || device->papstChnls == nullptr || channel >= device->usMaxChnls) {
    UT_ErrorLog(kMod, "DMGR_AddChnl: Could not add, Invalid channel id\r\n");
    return nullptr;
  }
  auto* ch = static_cast<DcoreChannel*>(calloc(1, sizeof(DcoreChannel)));
  if (ch == nullptr) {
    UT_ErrorLog(kMod, "DMGR_AddChnl: Insufficient memory \r\n");
    return nullptr;
  }
  // Set before the record is published, because another thread can find the channel as soon as its
  // place is filled.
  ch->ulConnId = connId;
  DcoreChannel* empty = nullptr;
  // Claims the place in one atomic step, so of two requests for the same number one wins and the
  // other frees its own record.
  if (!device->papstChnls[channel].compare_exchange_strong(empty, ch)) {
    UT_ErrorLog(kMod, "Channel %u already exists on dev. %u\r\n", channel, device->ulDevId);
    free(ch);
    return nullptr;
  }
  if (UT_AddToAVLTree(pstConnTree_g, static_cast<int32_t>(connId), ch) != 0) {
    UT_ErrorLog(kMod, "Could not add channel, Invalid ConnId");
    device->papstChnls[channel].store(nullptr);
    free(ch);
    return nullptr;
  }
  return ch;
}

void DMGR_RemoveChnl(DspDevice* device, uint16_t channel) {
  if (device == nullptr || device->papstChnls == nullptr || channel >= device->usMaxChnls) return;
  // The exchange hands the record to one caller only, so two removals of the same number cannot
  // both free it.
  DcoreChannel* ch = device->papstChnls[channel].exchange(nullptr);
  if (ch == nullptr) return;
  UT_RemFromAVLTree(pstConnTree_g, static_cast<int32_t>(ch->ulConnId));
  free(ch);
}

int32_t DMGR_MoveChnl(DspDevice* device, uint16_t from, uint16_t to) {
  if (device == nullptr || device->papstChnls == nullptr || from >= device->usMaxChnls || to >= device->usMaxChnls) {
    UT_ErrorLog(kMod, "DMGR_MoveChnl: Could not move, Invalid channel id\r\n");
    return -1;
  }
  // Without this, the exchange below would find the channel in its own place and report it as
  // already existing.
  if (from == to) return 0;
  DcoreChannel* ch = device->papstChnls[from].load();
  if (ch == nullptr) {
    UT_ErrorLog(kMod, "Channel %u does not exist on dev. %u\r\n", from, device->ulDevId);
    return -1;
  }
  DcoreChannel* empty = nullptr;
  // The new place is filled before the old one is cleared, so the channel can be found by number
  // throughout, for a moment under both. The connection tree needs no change since the record does
  // not move.
  if (!device->papstChnls[to].compare_exchange_strong(empty, ch)) {
    UT_ErrorLog(kMod, "Channel %u  already exists on dev. %u\r\n", to, device->ulDevId);
    return -1;
  }
  device->papstChnls[from].store(nullptr);
  return 0;
}

// ---- conferences ------------------------------------------------------------------------------

DspConference* DMGR_AddConf(DspDevice* device, uint16_t number, uint32_t confId) {
  if (device == nullptr || number >= DAPI_MAX_CONF) {
    UT_ErrorLog(kMod, "DMGR_AddConf: Could not add, Invalid conference id\r\n");
    return nullptr;
  }
  auto* conf = static_cast<DspConference*>(calloc(1, sizeof(DspConference)));
  if (conf == nullptr) {
    UT_ErrorLog(kMod, "DMGR_AddConf: Insufficient memory \r\n");
    return nullptr;
  }
  conf->ulConfId = confId;
  conf->pstDevice = device;
  if (device->apstConf[number] != nullptr) {
    UT_ErrorLog(kMod, "Conference %u already exists on dev. %u\r\n", number, device->ulDevId);
    free(conf);
    return nullptr;
  }
  device->apstConf[number] = conf;
  // If the tree refuses the id, the place is emptied before the record is freed, so the device
  // keeps no pointer to freed memory.
  if (UT_AddToAVLTree(pstConfTree_g, static_cast<int32_t>(confId), conf) != 0) {
    UT_ErrorLog(kMod, "Could not add conference, Invalid ConfId");
    device->apstConf[number] = nullptr;
    free(conf);
    return nullptr;
  }
  return conf;
}

void DMGR_RemoveConf(DspDevice* device, uint16_t number) {
  if (device == nullptr || number >= DAPI_MAX_CONF || device->apstConf[number] == nullptr) return;
  DspConference* conf = device->apstConf[number];
  UT_RemFromAVLTree(pstConfTree_g, static_cast<int32_t>(conf->ulConfId));
  device->apstConf[number] = nullptr;
  free(conf);
}

DspConference* DMGR_GetConfByNo(uint32_t devId, uint16_t number) {
  DspDevice* dev = DMGR_GetDevice(devId);
  return dev != nullptr && number < DAPI_MAX_CONF ? dev->apstConf[number] : nullptr;
}

DspConference* DMGR_GetConfById(uint32_t confId) {
  if (pstConfTree_g == nullptr) return nullptr;
  return static_cast<DspConference*>(UT_SearchInAVLTree(pstConfTree_g, static_cast<int32_t>(confId)));
}

// ---- defaults ---------------------------------------------------------------------------------

void* DMGR_GetChnlDefaults(uint16_t type) {
  // Returns the shared record itself, so a write through it changes the defaults for later users.
  // Type 2 gives a DapiVoipParams and type 7 a DapiFoipParams; the caller must cast to match.
  if (type == 2) return stDAPIConfig_g.pstVoipDefaults;
  if (type == 7) return stDAPIConfig_g.pstFoipDefaults;
  return nullptr;
}

DapiCountryInfo* DMGR_GetCountryDefaults(uint32_t index) {
  // The limit is the configured count: with two countries, indexes 0 and 1 give a table and 2
  // gives null.
  return index < stDAPIConfig_g.ulCountries && stDAPIConfig_g.pstCountries != nullptr
             ? &stDAPIConfig_g.pstCountries[index]
             : nullptr;
}

DapiConfParams* DMGR_GetConfDefaults(void) { return stDAPIConfig_g.pstConfParams; }

DapiDeviceConfig* DMGR_GetDAPIDeviceConfig(uint8_t type) {
  return type < DAPI_DEVICE_TYPES ? &astDeviceConfig_g[type] : nullptr;
}
