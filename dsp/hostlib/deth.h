// The DSP host library's raw-Ethernet adapter (DETH_): DtlMessages to and from the DSP
// transport driver's socket as frames of fixed-size command slots.
//
// Each DSP device is registered on the driver's socket by MAC and interface index; each
// outgoing message becomes one sendmsg of up to 11 slots; the receive thread turns each
// incoming frame back into a DtlMessage and hands it to the transport's read callback. The
// socket, its option and its messages go through host/ (host_dsp.h on the host).
//
// Threads: DETH_RcvThread is the only reader of the socket and runs the read callback;
// sends come from any thread, one sendmsg each, never blocking, nothing allocated. Bad
// frames from the socket are dropped with a line and counted; nothing is read or written
// past a slot, a frame or a block.
// Limits: 11 slots of 1508 bytes per frame; 1024 MAC hash buckets.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "dsp/hostlib/dtl.h"

// Result codes of the adapter.
enum : int {
  DETH_ERR_START = -69001,      // socket or receive thread could not be started
  DETH_ERR_CLOSE = -69002,      // socket close failed
  DETH_ERR_STARTED = -69003,    // already started
  DETH_ERR_NOT_STARTED = -69004,
  DETH_ERR_NULL = -69005,       // null callback, table or message
  DETH_ERR_ADD = -69006,        // device could not be added to the MAC hash
  DETH_ERR_ITF = -69007,        // interface MAC or socket option failed
  DETH_ERR_MEMORY = -69008,
  DETH_ERR_NO_MAC = -69009,     // MAC not found
};

constexpr int DETH_AF = 27;              // the driver's address family
constexpr int DETH_PROTOCOL = 0x889B;    // the DSP's Ethernet type
constexpr int DETH_SOL = 269;            // registration option level
constexpr int DETH_OPT_REGISTER = 1;
constexpr size_t DETH_SLOT_SIZE = 1508;
constexpr size_t DETH_SLOT_PARAMS = DETH_SLOT_SIZE - 8;  // parameter bytes a slot holds
constexpr uint32_t DETH_MAX_SLOTS = 11;
constexpr int DETH_HASH_BUCKETS = 1024;
constexpr int DETH_RCV_WAIT_MS = 3000;   // the receive thread's longest wait

// The socket address of one DSP device: the driver's target address.
struct DspeTargetAddr {
  uint16_t usFamily;     // 27
  uint8_t aucProto[2];   // 0x88 0x9B
  uint32_t ulIfIndex;    // host interface
  uint8_t aucDstMac[6];  // sent: the DSP's MAC; received: the DSP's MAC (the source)
  uint8_t aucSrcMac[6];  // the host interface's MAC
  uint16_t usMsgType;    // 1 on every sent frame
  uint16_t usChannel;    // the message's channel
};
static_assert(sizeof(DspeTargetAddr) == 24);
static_assert(offsetof(DspeTargetAddr, aucDstMac) == 8 && offsetof(DspeTargetAddr, aucSrcMac) == 14);
static_assert(offsetof(DspeTargetAddr, usMsgType) == 20 && offsetof(DspeTargetAddr, usChannel) == 22);

// The registration record: the option value.
struct DspeRegRecord {
  uint8_t aucDevMac[6];
  uint8_t aucPad1[2];
  uint32_t ulIfIndex;
  uint8_t ucNoAck;  // 1 when the device does not acknowledge
  uint8_t aucPad2[3];
};
static_assert(sizeof(DspeRegRecord) == 16);

// One command slot as it crosses the socket (host order).
struct DspeSlot {
  uint8_t ucIndex;   // sequence index
  uint8_t ucLength;  // command length (header and parameters); 0 from the single form
  uint8_t ucClass;
  uint8_t ucType;
  uint16_t usFCode;
  uint16_t usCount;  // 16-bit parameters that follow
  uint8_t aucParams[DETH_SLOT_PARAMS];
};
static_assert(sizeof(DspeSlot) == DETH_SLOT_SIZE);

// The adapter data of an Ethernet device, built by the transport layer.
struct DspeAdapterData {
  uint8_t aucDevMac[6];
  uint8_t aucHostMac[6];
  uint32_t ulAckFlag;
  uint16_t usMaxChnls;
  char* pcItfName;  // 17-byte buffer, at most 16 characters
};

// One entry of the MAC hash.
struct EthDeviceEntry {
  uint8_t aucMac[6];
  uint32_t ulDevId;
  EthDeviceEntry* pNext;
};

// Adapter state.
extern std::atomic<int> iSockFd_g;                 // the driver's socket, -1 when closed
extern std::atomic<uint8_t> startedEncaps;         // 1 while started
extern std::atomic<uint8_t> bStartedCbThread_g;    // 1 while the receive thread is to run
extern std::atomic<DtlReadCb> dtl_read_cb;         // the transport's read callback
extern std::atomic<uint32_t> ulDethRxDropped_g;    // received frames dropped as bad

// The transport's initialisation function of the Ethernet row: starts the adapter and
// fills the operation table. The device list and count are not used.
int DETH_Init(DtlReadCb cb, DtlAdapterOps* ops, DtlDeviceEntry* devs = nullptr, uint32_t count = 0);
int DETH_Open(uint32_t devId, void* adapterData, void** handle);
int DETH_Close(void* handle);
int DETH_Reset(void* handle);
int DETH_Write(void* handle, DtlMessage* msg);
int DETH_Shutdown(void);
void* DETH_RcvThread(void* arg);
// Reads and hands on one frame from the socket.
void DETH_RcvHandler(int sock);
int DETH_GetInterfaceMac(const char* ifName, uint8_t* mac);

// The MAC hash. add: 0 (a MAC already there keeps its id), or DETH_ERR_MEMORY; lookup: 0,
// or DETH_ERR_NO_MAC.
int add_eth_deviceId(const uint8_t* mac, uint32_t devId);
int eth_deviceId_lookup(const uint8_t* mac, uint32_t* devId);
void rem_all_devices(void);

void DETH_PrintDspeMsg(const DspeSlot* slot);
void print_devinfo(const DspeAdapterData* data);
