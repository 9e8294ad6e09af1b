// The DSP host library's transport layer (see dtl.h).
//
// The configured devices come from the fixed table astDSPEUserData; each is bound to the
// first adapter row of its interface type. The layer keeps one entry per device in
// pastDevList and a heap copy of it, keyed by device id, in the sorted array
// pstDeviceList; the copies carry the open state and the adapter's handle.
//
// DTL_Init, DTL_Shutdown, DTL_Open and DTL_Close run in one thread at a time (start-up and
// close); DTL_Write in any thread. Everything logs as module 2; entry and exit at level 1.
#include "dsp/hostlib/dtl.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <linux/if_ether.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "dsp/hostlib/deth.h"
#include "host/host_net.h"
#include "host/host_raw.h"

namespace {

constexpr int kMod = UT_MOD_DTL;
constexpr size_t kNameBuf = 17;  // an interface name of at most 16 characters and its NUL

// The row with a null pfnInit ends the count in DTL_Init, so a new adapter goes before it. pstOps
// is allocated by DTL_Init and released by shutdown_adapters. No row serves DTL_ITF_PCI, so such a
// device can be configured but not opened.
DtlItf astItfList[] = {
    {DTL_ITF_DSPE, DETH_Init, nullptr},
    {0, nullptr, nullptr},
};

uint32_t uiMaxInterfaces_g;                 // rows of astItfList in use
// Atomic because DTL_Write tests it from any thread.
std::atomic<bool> bDtlInit{false};          // set by DTL_Init, cleared by DTL_Shutdown
// Both pointers get the head of the same list, which lies in the static table and is not freed.
DspeDeviceConfig* pstDeviceHeader_g;        // the configured-device list
DspeDeviceConfig* pstUsrDeviceList_g;
struct {
  uint32_t ulDevCount;                      // devices in the configuration
} stDtlConfigData;
// These entries own the adapter data; the copies in pstDeviceList only share the pointer.
DtlDeviceEntry* pastDevList;                // one per configured device
UtSortedArray* pstDeviceList;               // copies with the open state, by device id

// The live entry of a device, or null.
DtlDeviceEntry* find_device(uint32_t devId) {
  // Yields the heap copy, not the pastDevList entry. Open state and handle must be read and
  // changed through it, since the two are not kept in step.
  UtArrayEntry* e = UT_SearchElement(devId, pstDeviceList);
  return e ? static_cast<DtlDeviceEntry*>(e->pvData) : nullptr;
}

// Needs an entry bound to an adapter. Entries from find_device are, because DTL_Init adds no
// unbound device to the sorted array.
DtlAdapterOps* ops_of(const DtlDeviceEntry* d) { return astItfList[d->ulAdapterIdx].pstOps; }

// Copies at most 16 characters into a zeroed buffer of 17, so the result is always terminated. A
// null name gives an empty string, and a null result means only that memory ran out. The caller
// frees it.
char* name_copy(const char* name) {
  auto* buf = static_cast<char*>(calloc(kNameBuf, 1));
  if (buf != nullptr && name != nullptr) memcpy(buf, name, strnlen(name, kNameBuf - 1));
  return buf;
}

// ucItfType decides which struct the untyped pointer is, so it must not change once the data is
// attached. The name goes before the struct that holds it, and the pointer is cleared so that a
// second call does nothing.
void free_adapter_data(DtlDeviceEntry& d) {
  if (d.pvAdapterData == nullptr) return;
  if (d.ucItfType == DTL_ITF_DSPE) free(static_cast<DspeAdapterData*>(d.pvAdapterData)->pcItfName);
  else free(static_cast<PciAdapterData*>(d.pvAdapterData)->pcName);
  free(d.pvAdapterData);
  d.pvAdapterData = nullptr;
}

// Frees what DTL_Init built (adapters already shut down).
void free_devices() {
  // Also used when DTL_Init fails midway, so the entry array and the sorted array may each still
  // be missing.
  for (uint32_t i = 0; pastDevList != nullptr && i < stDtlConfigData.ulDevCount; ++i) {
    DtlDeviceEntry& d = pastDevList[i];
    if (pstDeviceList != nullptr) {
      if (DtlDeviceEntry* copy = find_device(d.ulDevId)) {
        UtArrayEntry key{d.ulDevId, nullptr};
        // Taken out of the array before the delete, so the array does not hold a pointer to freed
        // memory. The key carries the id alone.
        UT_RemElement(pstDeviceList, &key);
        delete copy;
      } else {
        UT_LOG(kMod, 1, "DTL_Shutdown: Device %d does not exist\r\n", static_cast<int>(d.ulDevId));
      }
    }
    // Freed through the master entry only; the copy held the same pointer, and freeing it there
    // too would be a double free.
    free_adapter_data(d);
  }
  delete[] pastDevList;
  pastDevList = nullptr;
  UT_DeleteSortedArray(pstDeviceList);
  pstDeviceList = nullptr;
}

void shutdown_adapters() {
  for (uint32_t i = 0; i < uiMaxInterfaces_g; ++i) {
    DtlItf& row = astItfList[i];
    // A row without a table was not started, or has already been stopped, so this also works on a
    // half-finished DTL_Init.
    if (row.pstOps == nullptr) continue;
    if (row.pstOps->shutdown != nullptr) row.pstOps->shutdown();
    free(row.pstOps);
    row.pstOps = nullptr;
  }
}

// Fills one entry from the configuration; 0, DTL_ERR_BAD_ITF or DTL_ERR_NO_MEMORY.
int fill_entry(DtlDeviceEntry& d, const DspeDeviceConfig& c) {
  d.ulDevId = c.ulDevId;
  d.ucItfType = c.ucItfType;
  d.ucBootMode = c.ucBootMode;
  d.ucDevType = c.ucDevType;
  d.ucOpen = 0;
  // Marks the entry as bound to no adapter until DTL_Init finds a row for its type. It must not
  // reach ops_of, which would use it as an index.
  d.ulAdapterIdx = 0xFFFFFFFF;
  // With the default flag set, the device type decides and usMaxChnls is ignored: type 2 gets 256
  // channels whatever the configuration says.
  const uint16_t chnls = c.ucDefaultChnls ? GetDefaultMaxChnls(c.ucDevType) : c.usMaxChnls;
  d.usMaxChnls = chnls;
  if (c.ucItfType == DTL_ITF_DSPE) {
    UT_LOG(kMod, 2, "Adding a DSPE device %d\r\n", static_cast<int>(c.ulDevId));
    auto* a = static_cast<DspeAdapterData*>(calloc(1, sizeof(DspeAdapterData)));
    if (a == nullptr) return DTL_ERR_NO_MEMORY;
    memcpy(a->aucDevMac, c.aucDevMac, 6);
    memcpy(a->aucHostMac, c.aucHostMac, 6);
    a->ulAckFlag = c.ucAckFlag;
    a->usMaxChnls = chnls;
    a->pcItfName = name_copy(c.pcItfName);
    // Attached before the name is checked, so that free_devices can release the struct when
    // name_copy has failed.
    d.pvAdapterData = a;
    return a->pcItfName ? 0 : DTL_ERR_NO_MEMORY;
  }
  if (c.ucItfType == DTL_ITF_PCI) {
    UT_LOG(kMod, 2, "Adding a PCI device %d\r\n", static_cast<int>(c.ulDevId));
    auto* p = static_cast<PciAdapterData*>(calloc(1, sizeof(PciAdapterData)));
    if (p == nullptr) return DTL_ERR_NO_MEMORY;
    p->pcName = name_copy(c.pcItfName);
    p->usMaxChnls = chnls;
    d.pvAdapterData = p;
    return p->pcName ? 0 : DTL_ERR_NO_MEMORY;
  }
  // An unknown type makes the whole DTL_Init fail, whereas a known type without an adapter row is
  // merely left out of the sorted array.
  return DTL_ERR_BAD_ITF;
}

// Copies field by field because the atomic members rule out a plain struct copy; a field added to
// the struct has to be added here too. pvAdapterData is shared, not duplicated. The caller owns
// the result and releases it with delete.
DtlDeviceEntry* copy_entry(const DtlDeviceEntry& d) {
  auto* c = new (std::nothrow) DtlDeviceEntry{};
  if (c == nullptr) return nullptr;
  c->ulDevId = d.ulDevId;
  c->ucItfType = d.ucItfType;
  c->ulAdapterIdx = d.ulAdapterIdx;
  c->ucBootMode = d.ucBootMode;
  c->ucOpen = d.ucOpen.load();
  c->usMaxChnls = d.usMaxChnls;
  c->ucDevType = d.ucDevType;
  c->pvAdapterData = d.pvAdapterData;
  c->pvHandle = d.pvHandle.load();
  return c;
}

}  // namespace

// Not constant: USR_QueryDeviceEnumerate links the rows through pNext and overwrites the host MAC,
// the second address of a row, when it can read the real one. The listed host MAC serves as the
// fallback.
DspeDeviceConfig astDSPEUserData[DTL_CONFIG_DEVICES] = {
    {nullptr, DTL_ITF_DSPE, 0, 0, 0, 1, 0, {0x00, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e}, {0x00, 0x00, 0x0a, 0x01, 0xb7, 0xda}, "eth1", 1},
    {nullptr, DTL_ITF_DSPE, 1, 1, 0, 1, 0, {0x00, 0x11, 0x22, 0x33, 0x44, 0x56}, {0x00, 0x00, 0x0a, 0x01, 0xb7, 0xda}, "eth0", 1},
    {nullptr, DTL_ITF_DSPE, 2, 1, 0, 1, 0, {0x00, 0x11, 0x22, 0x33, 0x44, 0x57}, {0x00, 0x00, 0x0a, 0x01, 0xb7, 0xda}, "eth0", 1},
    {nullptr, DTL_ITF_DSPE, 3, 1, 0, 1, 0, {0x00, 0x11, 0x22, 0x33, 0x44, 0x58}, {0x00, 0x00, 0x0a, 0x01, 0xb7, 0xda}, "eth0", 1},
    {nullptr, DTL_ITF_DSPE, 4, 1, 0, 1, 0, {0x00, 0x11, 0x22, 0x33, 0x44, 0x59}, {0x00, 0x00, 0x0a, 0x01, 0xb7, 0xda}, "eth0", 1},
    {nullptr, DTL_ITF_DSPE, 5, 1, 0, 1, 0, {0x00, 0x11, 0x22, 0x33, 0x44, 0x5a}, {0x00, 0x00, 0x0a, 0x01, 0xb7, 0xda}, "eth0", 1},
    {nullptr, DTL_ITF_DSPE, 6, 1, 0, 1, 0, {0x00, 0x11, 0x22, 0x33, 0x44, 0x5b}, {0x00, 0x00, 0x0a, 0x01, 0xb7, 0xda}, "eth0", 1},
    {nullptr, DTL_ITF_DSPE, 7, 1, 0, 1, 0, {0x00, 0x11, 0x22, 0x33, 0x44, 0x5c}, {0x00, 0x00, 0x0a, 0x01, 0xb7, 0xda}, "eth0", 1},
    {nullptr, DTL_ITF_DSPE, 8, 1, 0, 1, 0, {0x00, 0x11, 0x22, 0x33, 0x44, 0x5d}, {0x00, 0x00, 0x0a, 0x01, 0xb7, 0xda}, "eth0", 1},
    {nullptr, DTL_ITF_DSPE, 9, 1, 0, 1, 0, {0x00, 0x11, 0x22, 0x33, 0x44, 0x5e}, {0x00, 0x00, 0x0a, 0x01, 0xb7, 0xda}, "eth0", 1},
};

// An unknown type gets 0 channels, not an error.
uint16_t GetDefaultMaxChnls(uint8_t devType) {
  switch (devType) {
    case 0:
    case 1:
      return 400;
    case 2:
      return 256;
    default:
      return 0;
  }
}

// Writes mac only on success, so on failure the caller's buffer is unchanged.
int GetHostMac(const char* ifName, uint8_t* mac) {
  if (ifName == nullptr || mac == nullptr) {
    UT_ErrorLog(kMod, "GetHostMac: EthName/pcHostMacAddr passed to the function is NULL\r\n");
    return -1;
  }
  const int fd = host_socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
  if (fd < 0) {
    UT_ErrorLog(kMod, "GetHostMac: Socket:%s errno = %d", strerror(errno), errno);
    return -1;
  }
  struct ifreq ifr{};
  // The struct is zeroed and at most IFNAMSIZ - 1 characters are copied, so the name stays
  // terminated; a longer one is cut.
  memcpy(ifr.ifr_name, ifName, strnlen(ifName, IFNAMSIZ - 1));
  const int rc = host_if_ioctl(SIOCGIFHWADDR, &ifr);
  // Logged before the socket is closed, because closing could change errno.
  if (rc != 0) UT_ErrorLog(kMod, "GetHostMac: IOCTL:%s", strerror(errno));
  else memcpy(mac, ifr.ifr_hwaddr.sa_data, 6);
  host_close(fd);
  return rc == 0 ? 0 : -1;
}

// Can be called again: it relinks the same static rows and asks for the MAC addresses anew. A
// failed query does not stop the enumeration; the row keeps the address it had, be it the listed
// one or one read by an earlier call.
DspeDeviceConfig* USR_QueryDeviceEnumerate(void) {
  for (int i = 0; i < DTL_CONFIG_DEVICES; ++i) {
    DspeDeviceConfig& c = astDSPEUserData[i];
    c.pNext = i + 1 < DTL_CONFIG_DEVICES ? &astDSPEUserData[i + 1] : nullptr;
    uint8_t mac[6];
    if (GetHostMac(c.pcItfName, mac) == 0) memcpy(c.aucHostMac, mac, 6);
    else UT_LOG(UT_MOD_APP, 4, "GetHostMac returned FAILURE so using default HostMAC\r\n");
    UT_LOG(UT_MOD_APP, 4, "Devid = %d Host Mac = %x %x %x %x %x %x ", static_cast<int>(c.ulDevId),
           c.aucHostMac[0], c.aucHostMac[1], c.aucHostMac[2], c.aucHostMac[3], c.aucHostMac[4], c.aucHostMac[5]);
  }
  return &astDSPEUserData[0];
}

void printMessage(const DtlMessage* msg) {
  // The log level is tested first so that the byte loop costs nothing when level 1 is off.
  // Messages without DTL_FLAG_MULTI are not printed.
  if (msg == nullptr || !(msg->usFlags & DTL_FLAG_MULTI) || !UT_LogOn(kMod, 1)) return;
  UT_VxLog(kMod, 1, "msg_id:%04x, param1:%04x, param2:%04x, param3:%04x\r\n", msg->usFlags, msg->usBlockLen,
           msg->usChannel, msg->usReserved);
  // At most 30 bytes are dumped: a length of 12 prints 12, a length of 100 prints 30, and a null
  // fifo prints none.
  const uint32_t n = msg->fifo == nullptr ? 0 : msg->ulLength < 30 ? msg->ulLength : 30;
  for (uint32_t i = 0; i < n; ++i) UT_VxLog(kMod, 1, "%#02x ", msg->fifo[i]);
  UT_VxLog(kMod, 1, "\r\n\r\n");
}

// Works in stages: read the configuration, fill one entry per device, bind each to an adapter row,
// put copies in the sorted array, then start the adapters. The order matters, as each stage uses
// what the one before it built.
int DTL_Init(DtlReadCb cb) {
  UT_LOG(kMod, 1, "DTL_Init : ENTRY\r\n");
  uiMaxInterfaces_g = 0;
  while (astItfList[uiMaxInterfaces_g].pfnInit != nullptr) ++uiMaxInterfaces_g;
  UT_LOG(kMod, 2, "DTL_Init: Number of Interfaces = %d\r\n", static_cast<int>(uiMaxInterfaces_g));
  if (bDtlInit) {
    UT_ErrorLog(kMod, "DTL already initialized\r\n");
    return DTL_ERR_ALREADY_INIT;
  }
  if (cb == nullptr) {
    UT_ErrorLog(kMod, " DTL Call back is NULL\r\n");
    return DTL_ERR_NULL;
  }
  pstDeviceHeader_g = pstUsrDeviceList_g = USR_QueryDeviceEnumerate();
  if (pstUsrDeviceList_g == nullptr) {
    UT_ErrorLog(kMod, "Error while getting Device Configuration\r\n");
    return DTL_ERR_NO_CONFIG;
  }
  uint32_t count = 0;
  for (DspeDeviceConfig* c = pstUsrDeviceList_g; c != nullptr; c = c->pNext) ++count;
  stDtlConfigData.ulDevCount = count;
  // The braces clear every entry, so if fill_entry fails on the fourth device, free_devices finds
  // null adapter data in those not yet filled.
  pastDevList = new (std::nothrow) DtlDeviceEntry[count]{};
  if (pastDevList == nullptr) {
    UT_ErrorLog(kMod, " DTL_Init : Memory Alloc error\r\n");
    return DTL_ERR_NO_MEMORY;
  }
  uint32_t i = 0;
  for (DspeDeviceConfig* c = pstUsrDeviceList_g; c != nullptr; c = c->pNext, ++i) {
    const int rc = fill_entry(pastDevList[i], *c);
    if (rc != 0) {
      if (rc == DTL_ERR_NO_MEMORY) UT_ErrorLog(kMod, " DTL_Init : Memory Alloc error\r\n");
      free_devices();
      return rc;
    }
  }
  pstDeviceList = UT_CreateSortedArray(count);
  if (pstDeviceList == nullptr) {
    UT_ErrorLog(kMod, " DTL_Init : Memory Alloc error while creating device list\r\n");
    free_devices();
    return DTL_ERR_NO_MEMORY;
  }
  int result = 0;
  for (i = 0; i < count; ++i) {
    DtlDeviceEntry& d = pastDevList[i];
    // The first row of the same type wins. This comes before copy_entry so that the copy carries
    // the index that ops_of needs.
    for (uint32_t r = 0; r < uiMaxInterfaces_g; ++r) {
      if (astItfList[r].ucItfType != d.ucItfType) continue;
      d.ulAdapterIdx = r;
      break;
    }
    UT_LOG(kMod, 2, "DTL_Init: Adding Device(DevId %u,Itftype %d) to devlist\r\n", d.ulDevId, d.ucItfType);
    // As it never enters the sorted array, DTL_Open answers DTL_ERR_NO_DEVICE for it.
    if (d.ulAdapterIdx == 0xFFFFFFFF) continue;  // no adapter: listed, never opened
    DtlDeviceEntry* copy = copy_entry(d);
    if (copy == nullptr) {
      UT_ErrorLog(kMod, " DTL_Init : Memory Alloc error while adding device\r\n");
      free_devices();
      return DTL_ERR_NO_MEMORY;
    }
    const UtArrayEntry e{d.ulDevId, copy};
    if (UT_AddElement(pstDeviceList, &e) != 0) {
      UT_ErrorLog(kMod, " DTL_Init : ERROR while adding device\r\n");
      // The array did not take the copy, so it is still owned here.
      delete copy;
      if (result == 0) result = DTL_ERR_ADAPTER;
    }
  }
  for (uint32_t r = 0; r < uiMaxInterfaces_g; ++r) {
    DtlItf& row = astItfList[r];
    // Zeroed, so an operation the adapter does not fill in stays null; shutdown_adapters tests for
    // that before calling shutdown.
    row.pstOps = static_cast<DtlAdapterOps*>(calloc(1, sizeof(DtlAdapterOps)));
    if (row.pstOps == nullptr) {
      UT_ErrorLog(kMod, " DTL_Init : Memory Alloc error\r\n");
      shutdown_adapters();
      free_devices();
      return DTL_ERR_NO_MEMORY;
    }
    // The adapter is handed the master entries, not the copies, so open state set later is not
    // visible to it there.
    const int rc = row.pfnInit(cb, row.pstOps, pastDevList, count);
    if (rc < 0) {
      UT_ErrorLog(kMod, "Failed to initialize DTL Adapter\r\n");
      // Dropped here so that shutdown_adapters skips this row and does not call shutdown on an
      // adapter that failed to start.
      free(row.pstOps);
      row.pstOps = nullptr;
      // Nothing stays half built: an adapter started before this one stops again.
      shutdown_adapters();
      free_devices();
      return rc;
    }
  }
  // Set after the adapters have started; until then open, close, reset, write and query all return
  // DTL_ERR_NOT_INIT.
  if (result == 0) bDtlInit = true;
  UT_LOG(kMod, 1, "DTL_Init : EXIT\r\n");
  return result;
}

int DTL_Open(uint32_t devId) {
  UT_LOG(kMod, 1, "DTL_Open : ENTRY\r\n");
  if (!bDtlInit) {
    UT_ErrorLog(kMod, "DTL_Open : DTL not initialized\r\n");
    return DTL_ERR_NOT_INIT;
  }
  DtlDeviceEntry* d = find_device(devId);
  if (d == nullptr) {
    UT_ErrorLog(kMod, "DTL_Open: Device %d does not exist\r\n", static_cast<int>(devId));
    return DTL_ERR_NO_DEVICE;
  }
  if (d->ucOpen) {
    UT_ErrorLog(kMod, "DTL_Open: Device %d is already open\r\n", static_cast<int>(devId));
    return DTL_ERR_ALREADY_OPEN;
  }
  void* handle = nullptr;
  // A failed open leaves the entry untouched, so the device stays closed and the call can be
  // repeated.
  if (ops_of(d)->open(devId, d->pvAdapterData, &handle) != 0) {
    UT_ErrorLog(kMod, "DTL_Open: Error opening Device %d\r\n", static_cast<int>(devId));
    return DTL_ERR_ADAPTER;
  }
  // Stored before ucOpen is set, so the device is not marked open while its handle is still
  // missing.
  d->pvHandle = handle;
  d->ucOpen = 1;
  UT_LOG(kMod, 2, "DTL_Open: Opened Device %d successfully\r\n", static_cast<int>(devId));
  UT_LOG(kMod, 1, "DTL_Open : EXIT\r\n");
  return 0;
}

int DTL_Close(uint32_t devId) {
  UT_LOG(kMod, 1, "DTL_Close : ENTRY\r\n");
  if (!bDtlInit) {
    UT_ErrorLog(kMod, "DTL_Close : DTL not initialized\r\n");
    return DTL_ERR_NOT_INIT;
  }
  DtlDeviceEntry* d = find_device(devId);
  if (d == nullptr) {
    UT_ErrorLog(kMod, "DTL_Close: Device %d does not exist\r\n", static_cast<int>(devId));
    return DTL_ERR_NO_DEVICE;
  }
  if (!d->ucOpen) {
    UT_ErrorLog(kMod, "DTL_Close: Device %d is already closed\r\n", static_cast<int>(devId));
    return DTL_ERR_NOT_OPEN;
  }
  // Closed to writers before the adapter frees the handle.
  d->ucOpen = 0;
  // Fetches the handle and clears it in one step; a DTL_Write that loads it from now on gets null
  // and is refused.
  void* handle = d->pvHandle.exchange(nullptr);
  if (ops_of(d)->close(handle) != 0) {
    // A failed close is undone, handle first and then the flag, so the device counts as open again
    // and can be closed later.
    d->pvHandle = handle;
    d->ucOpen = 1;
    UT_ErrorLog(kMod, "DTL_Close: Error closing Device %d\r\n", static_cast<int>(devId));
    return DTL_ERR_ADAPTER;
  }
  UT_LOG(kMod, 2, "DTL_Close: Closed Device %d successfully\r\n", static_cast<int>(devId));
  UT_LOG(kMod, 1, "DTL_Close : EXIT\r\n");
  return 0;
}

int DTL_Reset(uint32_t devId) {
  UT_LOG(kMod, 1, "DTL_Reset : ENTRY\r\n");
  if (!bDtlInit) {
    UT_ErrorLog(kMod, "DTL_Reset : DTL not initialized\r\n");
    return DTL_ERR_NOT_INIT;
  }
  DtlDeviceEntry* d = find_device(devId);
  if (d == nullptr) {
    UT_ErrorLog(kMod, "DTL_Reset: Device %d does not exist\r\n", static_cast<int>(devId));
    return DTL_ERR_NO_DEVICE;
  }
  // Leaves ucOpen and pvHandle as they are; a reset does not close or reopen the device.
  if (ops_of(d)->reset(d->pvHandle.load()) != 0) {
    UT_ErrorLog(kMod, "DTL_Reset: Error resetting Device %d\r\n", static_cast<int>(devId));
    return DTL_ERR_ADAPTER;
  }
  UT_LOG(kMod, 1, "DTL_Reset : EXIT\r\n");
  return 0;
}

int DTL_Write(uint32_t devId, DtlMessage* msg) {
  UT_LOG(kMod, 1, "DTL_Write : ENTRY\r\n");
  if (!bDtlInit) {
    UT_ErrorLog(kMod, "DTL_Write : DTL not initialized\r\n");
    return DTL_ERR_NOT_INIT;
  }
  if (msg == nullptr) {
    UT_ErrorLog(kMod, " DTL_Write : The message pointer is NULL \r\n");
    return DTL_ERR_NULL;
  }
  DtlDeviceEntry* d = find_device(devId);
  if (d == nullptr) {
    UT_ErrorLog(kMod, "DTL_Write: Device %d does not exist\r\n", static_cast<int>(devId));
    return DTL_ERR_NO_DEVICE;
  }
  // Loaded once into a local, so the value tested is the value passed to the adapter even if
  // DTL_Close clears the field in between.
  void* handle = d->pvHandle.load();
  if (!d->ucOpen || handle == nullptr) {
    UT_ErrorLog(kMod, "DTL_Write: Device %d is not open\r\n", static_cast<int>(devId));
    return DTL_ERR_NOT_OPEN;
  }
  // Any nonzero adapter result becomes DTL_ERR_ADAPTER; the adapter's own code is not passed on.
  if (ops_of(d)->write(handle, msg) != 0) {
    UT_ErrorLog(kMod, "DTL_Write: Error writing to device %d\r\n", static_cast<int>(devId));
    return DTL_ERR_ADAPTER;
  }
  UT_LOG(kMod, 1, "DTL_Write : EXIT\r\n");
  return 0;
}

// The caller provides the buffer behind info->pvAdapterData. It should have room for the larger of
// the two adapter structs, as the type is known only after the call.
int DTL_QueryInterface(uint32_t devId, DtlItfInfo* info) {
  UT_LOG(kMod, 1, "DTL_QueryInterface : ENTRY\r\n");
  if (!bDtlInit) {
    UT_ErrorLog(kMod, "DTL_QueryInterface : DTL not initialized\r\n");
    return DTL_ERR_NOT_INIT;
  }
  if (info == nullptr || info->pvAdapterData == nullptr) {
    UT_ErrorLog(kMod, " DTL_QueryInterface : The interface pointer is NULL \r\n");
    return DTL_ERR_NULL;
  }
  DtlDeviceEntry* d = find_device(devId);
  if (d == nullptr) {
    UT_ErrorLog(kMod, "DTL_QueryInterface: Device %d does not exist\r\n", static_cast<int>(devId));
    return DTL_ERR_NO_DEVICE;
  }
  info->ucItfType = d->ucItfType;
  info->ucBootMode = d->ucBootMode;
  info->ucDevType = d->ucDevType;
  info->usMaxChnls = d->usMaxChnls;
  // A flat copy: the name pointer inside still belongs to this layer. The caller must not free it
  // or use it after DTL_Shutdown.
  memcpy(info->pvAdapterData, d->pvAdapterData,
         d->ucItfType == DTL_ITF_DSPE ? sizeof(DspeAdapterData) : sizeof(PciAdapterData));
  UT_LOG(kMod, 1, "DTL_QueryInterface : EXIT DevId %d,ItfType %d\r\n", static_cast<int>(devId), d->ucItfType);
  return 0;
}

int DTL_Shutdown(void) {
  UT_LOG(kMod, 1, "DTL_Shutdown : ENTRY\r\n");
  if (!bDtlInit) {
    UT_ErrorLog(kMod, "DTL_Shutdown : DTL not initialized\r\n");
    return DTL_ERR_NOT_INIT;
  }
  // A device still open gives its handle back to its adapter first.
  for (uint32_t i = 0; i < stDtlConfigData.ulDevCount; ++i) {
    // The open state is in the copy, hence the lookup by id. Devices without an adapter have no
    // copy and are skipped.
    DtlDeviceEntry* d = find_device(pastDevList[i].ulDevId);
    if (d == nullptr || !d->ucOpen) continue;
    d->ucOpen = 0;
    // The result is ignored and the handle is given up in any case, unlike in DTL_Close, so one
    // failing device cannot stop the shutdown.
    ops_of(d)->close(d->pvHandle.exchange(nullptr));
  }
  // Adapters stop before the entries are freed, because they were given pastDevList at start-up.
  shutdown_adapters();
  free_devices();
  // With the flag cleared, DTL_Init can run again and builds everything anew.
  bDtlInit = false;
  UT_LOG(kMod, 1, "DTL_Shutdown : EXIT\r\n");
  return 0;
}
