// The DSP host library's transport layer (DTL_): the configured DSP devices, each bound
// to the adapter of its interface type, opened, closed and written to; and DtlMessage,
// the record of every exchange with the DSP.
//
// Received messages do not pass here: the adapter calls the read callback given to
// DTL_Init, in its receive thread. The device list is built once by DTL_Init; open, close
// and write may then come from any thread (open and close from one at a time).
// Limits: 10 configured devices; one adapter (Ethernet, deth.h).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "dsp/hostlib/ut_cont.h"

// Result codes of the layer.
enum : int {
  DTL_ERR_NO_DEVICE = -66001,       // device does not exist
  DTL_ERR_NO_MEMORY = -66003,
  DTL_ERR_NULL = -66005,            // null callback, message or information record
  DTL_ERR_ADAPTER = -66008,         // the adapter's operation failed, or a device not added
  DTL_ERR_ALREADY_INIT = -66009,
  DTL_ERR_ALREADY_OPEN = -66011,
  DTL_ERR_NOT_OPEN = -66012,        // close, write
  DTL_ERR_NOT_INIT = -66014,
  DTL_ERR_BAD_ITF = -66016,         // unknown interface type in the configuration
  DTL_ERR_NO_CONFIG = -66017,
};

// Message flags.
constexpr uint16_t DTL_FLAG_MULTI = 0x0001;  // multi-command form (host word order)
constexpr uint16_t DTL_FLAG_VALID = 0x0002;  // a valid message from the DSP
constexpr uint16_t DTL_CHANNEL_DEVICE = 0xFFFF;

// One exchange with the DSP.
struct DtlMessage {
  uint16_t usFlags;      // DTL_FLAG_*
  uint16_t usBlockLen;   // command block length in bytes
  uint16_t usChannel;    // DSP channel; DTL_CHANNEL_DEVICE for the device itself
  uint16_t usReserved;   // 0
  uint32_t ulLength;     // command block length in bytes (what the adapter uses)
  uint8_t* fifo;         // the command block
};

// Interface types.
enum : uint8_t { DTL_ITF_DSPE = 0, DTL_ITF_PCI = 1 };

// One configured device of astDSPEUserData.
struct DspeDeviceConfig {
  DspeDeviceConfig* pNext;  // linked at start-up
  uint8_t ucItfType;        // DTL_ITF_*
  uint32_t ulDevId;         // 0-9
  uint8_t ucBootMode;       // 0 for device 0, 1 for the others
  uint8_t ucDevType;        // selects the default channel count
  uint8_t ucDefaultChnls;   // 1: channel count from the device type
  uint16_t usMaxChnls;      // used when ucDefaultChnls is 0
  uint8_t aucDevMac[6];
  uint8_t aucHostMac[6];    // replaced at start-up by the interface's own MAC when readable
  const char* pcItfName;    // "eth1" for device 0, "eth0" for the others
  uint8_t ucAckFlag;        // 1: the DSP acknowledges
};

constexpr int DTL_CONFIG_DEVICES = 10;
extern DspeDeviceConfig astDSPEUserData[DTL_CONFIG_DEVICES];

// The PCI device's adapter data (no PCI adapter exists in this system).
struct PciAdapterData {
  char* pcName;        // 17-byte name buffer
  uint16_t usMaxChnls;
};

using DtlReadCb = void (*)(uint32_t devId, DtlMessage* msg);

// An adapter's operations, in slot order.
struct DtlAdapterOps {
  int (*open)(uint32_t devId, void* adapterData, void** handle);
  int (*close)(void* handle);
  int (*reset)(void* handle);
  int (*write)(void* handle, DtlMessage* msg);
  int (*shutdown)(void);
};

// The layer's entry per device.
struct DtlDeviceEntry {
  uint32_t ulDevId;
  uint8_t ucItfType;
  uint32_t ulAdapterIdx;          // row of astItfList; 0xFFFFFFFF when none
  uint8_t ucBootMode;
  std::atomic<uint8_t> ucOpen;    // written by open and close, read by writers
  uint16_t usMaxChnls;
  uint8_t ucDevType;
  void* pvAdapterData;            // DspeAdapterData or PciAdapterData
  std::atomic<void*> pvHandle;    // the adapter's handle while open
};

using DtlAdapterInit = int (*)(DtlReadCb cb, DtlAdapterOps* ops, DtlDeviceEntry* devs, uint32_t count);

struct DtlItf {
  uint8_t ucItfType;
  DtlAdapterInit pfnInit;  // null ends the table
  DtlAdapterOps* pstOps;
};

// What DTL_QueryInterface fills.
struct DtlItfInfo {
  uint8_t ucItfType;
  uint8_t ucBootMode;
  void* pvAdapterData;  // the caller's buffer: 28 bytes for Ethernet, 8 for PCI
  uint8_t ucDevType;
  uint16_t usMaxChnls;
};

int DTL_Init(DtlReadCb cb);
int DTL_Open(uint32_t devId);
int DTL_Close(uint32_t devId);
int DTL_Reset(uint32_t devId);
int DTL_Write(uint32_t devId, DtlMessage* msg);
int DTL_QueryInterface(uint32_t devId, DtlItfInfo* info);
int DTL_Shutdown(void);

// 400 for types 0 and 1, 256 for type 2, else 0.
uint16_t GetDefaultMaxChnls(uint8_t devType);
// The interface's hardware address; 0, or -1 with an error line.
int GetHostMac(const char* ifName, uint8_t* mac);
// Links the configured devices, reads their host MACs; the head of the list.
DspeDeviceConfig* USR_QueryDeviceEnumerate(void);
// Level-1 trace of a multi-command message: its header and at most 30 block bytes.
void printMessage(const DtlMessage* msg);
