// The DSP host library's raw-Ethernet adapter (see deth.h).
//
// Send: the command block becomes slots on the sender's stack and goes out in one
// sendmsg, never blocking. The multi-command walk takes a command while 6 <= L and
// offset + L <= length, at most 11, and stops when the offset reaches the length; a
// command occupies L rounded up to 4. Its slot gets at most the bytes the block holds,
// the rest of the slot is zero. A voice-data command over 255 bytes (only the host-made
// ones: the board's frames are 180 bytes) carries the low 8 bits of its size in the length
// byte; the walk knows it by its function code and the message length.
//
// Receive: one frame per recvmsg; the slot count is clamped to 11 and to the whole slots
// that arrived; a slot with L < 6 drops the frame, except a boot-ROM answer (class 4 in
// slot 0), which is sized from its parameter count within its slot; the block is sized
// from what is copied, so nothing is read past a slot nor written past the block.
//
// The MAC hash is written by DETH_Open and read by the receive thread, under one mutex.
#include "dsp/hostlib/deth.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <linux/if_ether.h>
#include <mutex>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <unistd.h>

#include "host/host_net.h"
#include "host/host_raw.h"
#include "host/host_sys.h"

std::atomic<int> iSockFd_g{-1};
std::atomic<uint8_t> startedEncaps{0};
std::atomic<uint8_t> bStartedCbThread_g{0};
std::atomic<DtlReadCb> dtl_read_cb{nullptr};
std::atomic<uint32_t> ulDethRxDropped_g{0};

namespace {

constexpr int kMod = UT_MOD_DTL;
constexpr uint16_t kFcSyncDat = 0x9402;
constexpr uint16_t kFcSyncEof = 0x9403;
constexpr uint8_t kClassBoot = 4;
constexpr uint8_t kTypeMassAssign = 0x1B;
constexpr uint32_t kEngineTail = 4;  // zero bytes the request engine puts behind a block
constexpr uint32_t kMaxWords = DETH_SLOT_PARAMS / 2;

UtThread* pstCbThread_g;  // the receive thread; set and cleared by init and shutdown
std::mutex g_mtxEth;      // guards apstEthTable
EthDeviceEntry* apstEthTable[DETH_HASH_BUCKETS];

uint32_t round4(uint32_t n) { return (n + 3u) & ~3u; }

uint16_t get16(const uint8_t* p) {
  uint16_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

int bucket_of(const uint8_t* m) {
  return (((m[2] << 8) | m[3]) ^ ((m[4] << 8) | m[5])) & (DETH_HASH_BUCKETS - 1);
}

void drop_frame() { ulDethRxDropped_g.fetch_add(1, std::memory_order_relaxed); }

// Fills one slot from a command in the multi-command form; `size` is the command's true
// size, `room` the block bytes from the command's start.
void fill_multi(DspeSlot& s, const uint8_t* cmd, uint32_t size, uint32_t room) {
  memset(&s, 0, sizeof s);
  s.ucIndex = cmd[1];
  s.ucLength = static_cast<uint8_t>(size);  // the low 8 bits of a long voice-data command
  s.ucClass = cmd[3];
  s.ucType = cmd[2];
  s.usFCode = get16(cmd + 4);
  uint32_t words = (round4(size) - 6) / 2;
  if (words > kMaxWords) words = kMaxWords;
  s.usCount = static_cast<uint16_t>(words);
  uint32_t bytes = words * 2;
  if (bytes > room - 6) bytes = room - 6;
  memcpy(s.aucParams, cmd + 6, bytes);
}

// The multi-command walk; the slots filled.
uint32_t pack_multi(const uint8_t* block, uint32_t len, DspeSlot* slots) {
  if (len > 255 && len >= 6 + kEngineTail) {
    const uint16_t fc = get16(block + 4);
    if (fc == kFcSyncDat || fc == kFcSyncEof) {
      fill_multi(slots[0], block, len - kEngineTail, len);
      return 1;
    }
  }
  uint32_t off = 0, n = 0;
  while (n < DETH_MAX_SLOTS && off < len) {
    const uint32_t l = block[off];
    // A length of 0, or one that runs past the block, ends the walk.
    if (l < 6 || off + l > len) break;
    fill_multi(slots[n++], block + off, l, len - off);
    off += round4(l);
  }
  return n;
}

// The single-command form: big-endian words, swapped back into the slot.
uint32_t pack_single(const uint8_t* block, uint32_t len, DspeSlot& s) {
  if (len < 6) return 0;
  memset(&s, 0, sizeof s);
  s.ucIndex = block[0];
  s.ucLength = 0;
  s.ucClass = block[2];
  s.ucType = block[3];
  s.usFCode = get16(block + 4);
  uint32_t words = (len - 6) / 2;
  if (words > kMaxWords) words = kMaxWords;
  s.usCount = static_cast<uint16_t>(words);
  for (uint32_t i = 0; i < words; ++i) {
    s.aucParams[2 * i] = block[6 + 2 * i + 1];
    s.aucParams[2 * i + 1] = block[6 + 2 * i];
  }
  return 1;
}

}  // namespace

// ---- MAC hash ----------------------------------------------------------------------------

int add_eth_deviceId(const uint8_t* mac, uint32_t devId) {
  std::lock_guard<std::mutex> lock(g_mtxEth);
  EthDeviceEntry** at = &apstEthTable[bucket_of(mac)];
  for (; *at != nullptr; at = &(*at)->pNext)
    if (memcmp((*at)->aucMac, mac, 6) == 0) return 0;  // keeps its first id
  auto* e = static_cast<EthDeviceEntry*>(calloc(1, sizeof(EthDeviceEntry)));
  if (e == nullptr) return DETH_ERR_MEMORY;
  memcpy(e->aucMac, mac, 6);
  e->ulDevId = devId;
  *at = e;
  return 0;
}

int eth_deviceId_lookup(const uint8_t* mac, uint32_t* devId) {
  std::lock_guard<std::mutex> lock(g_mtxEth);
  for (EthDeviceEntry* e = apstEthTable[bucket_of(mac)]; e != nullptr; e = e->pNext) {
    if (memcmp(e->aucMac, mac, 6) != 0) continue;
    *devId = e->ulDevId;
    return 0;
  }
  return DETH_ERR_NO_MAC;
}

void rem_all_devices(void) {
  std::lock_guard<std::mutex> lock(g_mtxEth);
  for (EthDeviceEntry*& head : apstEthTable) {
    while (EthDeviceEntry* e = head) {
      head = e->pNext;
      free(e);
    }
  }
}

// ---- traces ------------------------------------------------------------------------------

void DETH_PrintDspeMsg(const DspeSlot* slot) {
  if (slot == nullptr || !UT_LogOn(kMod, 1)) return;
  UT_VxLog(kMod, 1, "Index:%x Length:%x\r\n", slot->ucIndex, slot->ucLength);
  UT_VxLog(kMod, 1, "cmdclass:%x cmdtype:%x\r\n", slot->ucClass, slot->ucType);
  UT_VxLog(kMod, 1, "fcode:%x\r\n", slot->usFCode);
}

void print_devinfo(const DspeAdapterData* data) {
  if (!UT_LogOn(kMod, 2)) return;
  if (data == nullptr) {
    UT_VxLog(kMod, 2, "Device Info is NULL\r\n");
    return;
  }
  UT_VxLog(kMod, 2, "Device Info: \r\n");
  UT_VxLog(kMod, 2, "Device MAC: ");
  for (int i = 0; i < 5; ++i) UT_VxLog(kMod, 2, "%x:", data->aucDevMac[i]);
  UT_VxLog(kMod, 2, "%x\r\n", data->aucDevMac[5]);
  UT_VxLog(kMod, 2, "is Ack required: %x\r\n", data->ulAckFlag);
}

// ---- the adapter -------------------------------------------------------------------------

int DETH_GetInterfaceMac(const char* ifName, uint8_t* mac) {
  if (ifName == nullptr || mac == nullptr) return -1;
  const int fd = host_socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
  if (fd < 0) return -1;
  struct ifreq ifr{};
  memcpy(ifr.ifr_name, ifName, strnlen(ifName, IFNAMSIZ - 1));
  const int rc = host_if_ioctl(SIOCGIFHWADDR, &ifr);
  if (rc == 0) memcpy(mac, ifr.ifr_hwaddr.sa_data, 6);
  host_close(fd);
  return rc == 0 ? 0 : -1;
}

int DETH_Init(DtlReadCb cb, DtlAdapterOps* ops, DtlDeviceEntry* devs, uint32_t count) {
  (void)devs;
  (void)count;
  UT_LOG(kMod, 1, "DETH_Init: ENTRY\r\n");
  if (startedEncaps) {
    UT_ErrorLog(kMod, " DETH_Init : DSPE Already Started.....\r\n");
    return DETH_ERR_STARTED;
  }
  if (cb == nullptr || ops == nullptr) {
    UT_ErrorLog(kMod, " DETH_Init : DTL Call back is NULL.\r\n");
    return DETH_ERR_NULL;
  }
  const int fd = host_socket(DETH_AF, SOCK_RAW, DETH_PROTOCOL);
  if (fd < 0) {
    UT_ErrorLog(kMod, "DETH_Init : DSPE Start failed\r\n");
    return DETH_ERR_START;
  }
  iSockFd_g = fd;
  dtl_read_cb = cb;
  ops->open = DETH_Open;
  ops->close = DETH_Close;
  ops->reset = DETH_Reset;
  ops->write = DETH_Write;
  ops->shutdown = DETH_Shutdown;
  startedEncaps = 1;
  if (pstCbThread_g == nullptr) {
    bStartedCbThread_g = 1;
    pstCbThread_g = UT_ThreadCreate(DETH_RcvThread, nullptr);
    if (pstCbThread_g == nullptr) {
      bStartedCbThread_g = 0;
      // Not left half started: a later start must be able to try again.
      startedEncaps = 0;
      dtl_read_cb = nullptr;
      host_close(iSockFd_g.exchange(-1));
      UT_ErrorLog(kMod, "DETH_Init : Thread creation FAILED\r\n");
      return DETH_ERR_START;
    }
  }
  UT_LOG(kMod, 2, "DETH_Init : DSPE  Started .....\r\n");
  return 0;
}

int DETH_Open(uint32_t devId, void* adapterData, void** handle) {
  UT_LOG(kMod, 1, "DETH_Open: ENTRY\r\n");
  if (!startedEncaps) {
    UT_ErrorLog(kMod, " DETH_Open : DSPE Not Started\r\n");
    return DETH_ERR_NOT_STARTED;
  }
  if (adapterData == nullptr || handle == nullptr) {
    UT_ErrorLog(kMod, " DETH_Open : Device Info is NULL\r\n");
    return DETH_ERR_NULL;
  }
  const auto* data = static_cast<const DspeAdapterData*>(adapterData);
  auto* addr = static_cast<DspeTargetAddr*>(calloc(1, sizeof(DspeTargetAddr)));
  if (addr == nullptr) {
    UT_ErrorLog(kMod, " DETH_Open : Error Allocating Memory\r\n");
    return DETH_ERR_MEMORY;
  }
  if (DETH_GetInterfaceMac(data->pcItfName, addr->aucSrcMac) != 0) {
    UT_ErrorLog(kMod, " DETH_Open : Can not get Interface Mac\r\n");
    free(addr);
    return DETH_ERR_ITF;
  }
  addr->usFamily = DETH_AF;
  addr->aucProto[0] = DETH_PROTOCOL >> 8;
  addr->aucProto[1] = DETH_PROTOCOL & 0xFF;
  memcpy(addr->aucDstMac, data->aucDevMac, 6);
  addr->usMsgType = 1;
  addr->usChannel = 0;
  addr->ulIfIndex = host_if_nametoindex(data->pcItfName);
  if (add_eth_deviceId(data->aucDevMac, devId) != 0) {
    UT_ErrorLog(kMod, "DETH_Open : Unable to add target \r\n");
    free(addr);
    return DETH_ERR_ADD;
  }
  DspeRegRecord reg{};
  memcpy(reg.aucDevMac, data->aucDevMac, 6);
  reg.ulIfIndex = addr->ulIfIndex;
  reg.ucNoAck = data->ulAckFlag == 0 ? 1 : 0;
  if (host_setsockopt(iSockFd_g, DETH_SOL, DETH_OPT_REGISTER, &reg, sizeof reg) != 0) {
    UT_ErrorLog(kMod, "DETH_Open :cannot set  DSPE socket option\r\n");
    // The caller gets no handle that is freed behind its back.
    *handle = nullptr;
    free(addr);
    return DETH_ERR_ITF;
  }
  *handle = addr;
  UT_LOG(kMod, 1, "DETH_Open: EXIT\r\n");
  return 0;
}

int DETH_Close(void* handle) {
  UT_LOG(kMod, 1, "DETH_Close: ENTRY\r\n");
  free(handle);
  UT_LOG(kMod, 1, "DETH_Close: EXIT\r\n");
  return 0;
}

int DETH_Reset(void* handle) {
  (void)handle;
  UT_LOG(kMod, 1, "DETH_Reset: ENTRY\r\n");
  UT_LOG(kMod, 1, "DETH_Reset: EXIT\r\n");
  return 0;
}

int DETH_Write(void* handle, DtlMessage* msg) {
  UT_LOG(kMod, 1, "DETH_Write: ENTRY\r\n");
  if (msg == nullptr || msg->fifo == nullptr || handle == nullptr) {
    UT_ErrorLog(kMod, "DETH_Write : DTL Message is NULL \r\n");
    return DETH_ERR_NULL;
  }
  DspeTargetAddr addr;
  memcpy(&addr, handle, sizeof addr);
  DspeSlot slots[DETH_MAX_SLOTS];
  uint32_t n;
  if (msg->usFlags & DTL_FLAG_MULTI) {
    n = pack_multi(msg->fifo, msg->ulLength, slots);
  } else {
    n = pack_single(msg->fifo, msg->ulLength, slots[0]);
    if (n == 1 && slots[0].ucType == kTypeMassAssign) {
      UT_LOG(kMod, 2, "Mass Assign Command \r\n");
      memset(addr.aucDstMac, 0xFF, 6);
    }
  }
  if (n == 0) {
    // Nothing the DSP could take: refused, not reported as sent.
    UT_ErrorLog(kMod, "DETH_Write : DTL Message has no command \r\n");
    return DETH_ERR_NULL;
  }
  struct iovec iov[DETH_MAX_SLOTS];
  for (uint32_t i = 0; i < n; ++i) {
    DETH_PrintDspeMsg(&slots[i]);
    iov[i] = {&slots[i], DETH_SLOT_SIZE};
  }
  addr.usChannel = msg->usChannel;
  printMessage(msg);
  struct msghdr mh{};
  mh.msg_name = &addr;
  mh.msg_namelen = sizeof addr;
  mh.msg_iov = iov;
  mh.msg_iovlen = n;
  if (host_sendmsg(iSockFd_g, &mh, MSG_DONTWAIT) < 0) {
    UT_ErrorLog(kMod, "DETH_Write: sendmsg Failed\r\n");
    return DTL_ERR_ADAPTER;
  }
  UT_LOG(kMod, 1, "DETH_Write: EXIT\r\n");
  return 0;
}

void DETH_RcvHandler(int sock) {
  DspeSlot slots[DETH_MAX_SLOTS];
  struct iovec iov[DETH_MAX_SLOTS];
  for (uint32_t i = 0; i < DETH_MAX_SLOTS; ++i) iov[i] = {&slots[i], DETH_SLOT_SIZE};
  DspeTargetAddr from{};
  int32_t declared = 0;  // the driver writes the slot count here
  struct msghdr mh{};
  mh.msg_name = &from;
  mh.msg_namelen = sizeof from;
  mh.msg_iov = iov;
  mh.msg_iovlen = DETH_MAX_SLOTS;
  mh.msg_control = &declared;
  mh.msg_controllen = 0;
  const ssize_t got = host_recvmsg(sock, &mh, 0x20);
  if (got <= 0) return;
  if (declared <= 0) {
    drop_frame();
    return;
  }
  // Only slots that arrived whole are read.
  uint32_t n = static_cast<uint32_t>(declared);
  if (n > DETH_MAX_SLOTS) n = DETH_MAX_SLOTS;
  if (n > static_cast<uint64_t>(got) / DETH_SLOT_SIZE) n = static_cast<uint32_t>(got / DETH_SLOT_SIZE);
  if (n == 0) {
    UT_ErrorLog(kMod, "DETH_RcvHandler : Truncated frame of %ld bytes\r\n", static_cast<long>(got));
    drop_frame();
    return;
  }
  auto* msg = static_cast<DtlMessage*>(calloc(1, sizeof(DtlMessage)));
  if (msg == nullptr) {
    UT_ErrorLog(kMod, "DETH_RcvHandler : Memory is Not avilable \r\n");
    drop_frame();
    return;
  }
  uint32_t devId = 0;
  if (eth_deviceId_lookup(from.aucDstMac, &devId) != 0) {
    UT_ErrorLog(kMod, "DETH_RcvHandler : Unable to lookup device MAC \r\n");
    free(msg);
    drop_frame();
    return;
  }
  const bool boot = slots[0].ucClass == kClassBoot;
  uint32_t bootWords = 0, blockLen = 0;
  if (boot) {
    bootWords = slots[0].usCount < kMaxWords ? slots[0].usCount : kMaxWords;
    blockLen = 6 + 2 * bootWords;
    n = 1;
  } else {
    for (uint32_t i = 0; i < n; ++i) {
      if (slots[i].ucLength < 6) {
        UT_ErrorLog(kMod, "DETH_RcvHandler : Bad command length %u in slot %u\r\n", slots[i].ucLength, i);
        free(msg);
        drop_frame();
        return;
      }
      blockLen += round4(slots[i].ucLength);
    }
    if (n > 1) blockLen += 4;
  }
  uint16_t flags;
  switch (from.usMsgType) {
    case 1:
      flags = boot ? DTL_FLAG_VALID : DTL_FLAG_VALID | DTL_FLAG_MULTI;
      break;
    case 2:
      flags = DTL_FLAG_MULTI;
      break;
    case 3:
      flags = 0;
      break;
    default:
      UT_ErrorLog(kMod, "Invalid Message from DSP\r\n");
      free(msg);
      drop_frame();
      return;
  }
  auto* block = static_cast<uint8_t*>(calloc(blockLen, 1));
  if (block == nullptr) {
    UT_ErrorLog(kMod, "DETH_RcvHandler : Memory is Not avilable \r\n");
    free(msg);
    drop_frame();
    return;
  }
  uint32_t off = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const DspeSlot& s = slots[i];
    uint8_t* c = block + off;
    if (flags & DTL_FLAG_MULTI) {
      c[0] = s.ucLength;
      c[1] = s.ucIndex;
      c[2] = s.ucType;
      c[3] = s.ucClass;
    } else {
      memcpy(c, &s, 4);
    }
    memcpy(c + 4, &s.usFCode, 2);
    uint32_t words = bootWords;
    if (!boot) {
      const uint32_t room = (round4(s.ucLength) - 6) / 2;
      words = s.usCount < room ? s.usCount : room;
    }
    memcpy(c + 6, s.aucParams, words * 2);
    off += boot ? blockLen : round4(s.ucLength);
  }
  msg->usFlags = flags;
  msg->usBlockLen = static_cast<uint16_t>(blockLen);
  msg->ulLength = blockLen;
  msg->usChannel = from.usChannel;
  msg->fifo = block;
  UT_LOG(kMod, 1, "DETH_RcvHandler : Rcv Messge:\r\n");
  printMessage(msg);
  if (DtlReadCb cb = dtl_read_cb.load()) cb(devId, msg);
  free(block);
  free(msg);
}

void* DETH_RcvThread(void* arg) {
  (void)arg;
  while (bStartedCbThread_g) {
    struct pollfd p{iSockFd_g.load(), POLLIN, 0};
    const int r = host_poll(&p, 1, DETH_RCV_WAIT_MS);
    if (r > 0 && (p.revents & POLLIN)) {
      DETH_RcvHandler(p.fd);
    } else if (r > 0 || (r < 0 && errno != EINTR)) {
      host_sleep_usec(100000);  // a socket in error: do not spin
    }
  }
  return nullptr;
}

int DETH_Shutdown(void) {
  UT_LOG(kMod, 1, "DETH_Shutdown: ENTRY\r\n");
  if (!startedEncaps) {
    UT_ErrorLog(kMod, "DETH_Shutdown : DSPE Not Started.....\r\n");
    return DETH_ERR_NOT_STARTED;
  }
  bStartedCbThread_g = 0;
  // The thread ends within its wait before the socket goes, so it never reads a closed
  // (or reused) descriptor.
  if (pstCbThread_g != nullptr) {
    UT_ThreadJoin(pstCbThread_g);
    free(pstCbThread_g);
    pstCbThread_g = nullptr;
  }
  if (host_close(iSockFd_g.exchange(-1)) != 0) {
    UT_ErrorLog(kMod, "DETH_Shutdown : DSPE Sock close Failed\r\n");
    return DETH_ERR_CLOSE;
  }
  startedEncaps = 0;
  rem_all_devices();
  UT_LOG(kMod, 2, "DETH_Shutdown : DSPE  Shutdown Successful .....\r\n");
  dtl_read_cb = nullptr;
  return 0;
}
