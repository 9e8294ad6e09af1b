// The board's DSP start-up: the TDM highway controls, then the DSP host library, device 0,
// the relay and crypto driver and the fixed sequence of device commands (TDM side,
// Ethernet and IP identity, RTP port range, packet rules, default destinations). Also the
// glue state the connection routines share, its one-time clean-up and the console's
// debug-level entry.
//
// Runs once in the main thread before the link starts. A failure never stops the board:
// each step logs it and the sequence goes on; channel connects then fail with the
// library's codes. Each step blocks until the DSP answers or the library's time-out.
#include "dsp/channel/dspboard.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <semaphore.h>

#include "console/mtprint.h"
#include "dsp/channel/dspchan.h"
#include "dsp/channel/dsphooks.h"
#include "dsp/channel/relay.h"
#include "dsp/hostlib/dapi.h"
#include "host/host_dev.h"
#include "host/host_shell.h"
#include "host/host_sys.h"
#include "link/linkapp.h"
#include "platform/board.h"
#include "platform/timebase.h"

char g_ascSPUCode[32];
char g_ascDSPCode[32];
char g_ascT38Code[32];
// A negative value in these descriptors means the control is not open.
// tdm_Init_Highway_Control_Register fills them once, and code using them has to expect -1 after a
// failed open.
int fd_mute = -1;
int g_fdIpFilter = -1;
int fd_highway0_Start = -1, fd_highway0_End = -1;
int fd_highway1_Start = -1, fd_highway1_End = -1;
int fd_highway2_Start = -1, fd_highway2_End = -1;
int fd_brdtype = -1;
std::atomic<u16> g_usTxGain{0x003C};
std::atomic<u16> g_usRxGain{0xFF74};
std::atomic<u16> g_wVlanTag{0xFFFF};
// -1 matches none of the interface indexes 0 to 5, so the first dapi_selectNIF with a real index
// sends its command instead of taking it for already selected.
std::atomic<i32> g_lastLanId{-1};

UtAvlTree* pstTree_g;
u32 uiReqId_g;
u32 uiCmdRecvd_g;
u32 uiCleanUpFlag_g;
// Both mutexes exist or neither does: GlobalInit frees the first when the second cannot be made.
// Null therefore means set-up failed or has not run.
UtMutex* mutex_g;
UtMutex* mutex_connection_g;

namespace {

constexpr int kMod = UT_MOD_APP;

sem_t mainSemId;         // initialised, never waited on
int iFifoPrioMin, iFifoPrioMax;

// The twelve words of the board's TDM record.
DcoreTdmParams tdm_params() {
  // The words are copied over the start of the record as raw memory, so their order must follow
  // the layout of DcoreTdmParams; fields past the twelfth word stay zero.
  static constexpr u16 kWords[12] = {1, 1, 0x0100, 0, 0, 0x0100, 0, 32, 0x0100, 0, 0, 0};
  DcoreTdmParams t{};
  memcpy(&t, kWords, sizeof kWords);
  return t;
}

DcoreTdmParams astTdmSetupParams_g = tdm_params();
u8 aucSrcMacAddr1_g[6];
u8 aucDesMacAddr1_g[6] = {0x00, 0x13, 0x5f, 0xa0, 0x6c, 0x00};
DcoreIpAddrInfo stIPAddrInfo1_g;

// A pending result counts as success, since the request was taken and only its answer is
// outstanding.
bool ok(int32_t r) { return r == 0 || r == DAPI_PENDING; }

// Opens its own descriptor on the shared misc device and ties it to one function with the ioctl,
// so later users need only the descriptor. Returns the negative open result on failure.
int open_bound(int function, int flags) {
  const int fd = host_dev_open("/dev/nolbmisc", flags | O_NONBLOCK);
  if (fd >= 0) host_dev_ioctl(fd, static_cast<unsigned long>(function), nullptr);
  return fd;
}

// Parameter 0 sits at bytes 6 and 7 of the row's block and words are stored low byte first:
// parameter 1 set to 0x0901 puts 0x01 in byte 8 and 0x09 in byte 9.
void put16(PassThruCmd& r, int param, u16 v) {
  r.block[6 + 2 * param] = static_cast<u8>(v);
  r.block[7 + 2 * param] = static_cast<u8>(v >> 8);
}

// Row 33 as the RTP port range sets it.
void rtp_range_words(u16 low, u16 high) {
  // Only the shared row changes here; the caller must still send it. The low port lands in
  // parameter 7 and the high port in parameter 9, so 60000 (0xEA60) becomes bytes 0x60, 0xEA at
  // offset 20.
  const u16 w[13] = {0x0901, 1, 2, 0, 0xFFFF, 0, low, 0, high, 1, 5, 1, 0};
  for (int i = 0; i < 13; ++i) put16(g_stPassThruCmds[33], 1 + i, w[i]);
}

UtMutex* new_mutex() {
  auto* m = static_cast<UtMutex*>(malloc(sizeof(UtMutex)));
  if (m == nullptr) return nullptr;
  const int rc = pthread_mutex_init(&m->mtx, nullptr);
  if (rc == 0) return m;
  if (rc == EINVAL) UT_LOG(kMod, 7, "Invalid mutex.\n");
  if (rc == EBUSY) UT_LOG(kMod, 7, "Busy mutex.\n");
  free(m);
  return nullptr;
}

// Takes the pointer by reference to null it, which makes a repeated call harmless. The mutex must
// not be held by anyone.
void free_mutex(UtMutex*& m) {
  if (m == nullptr) return;
  pthread_mutex_destroy(&m->mtx);
  free(m);
  m = nullptr;
}

}  // namespace

void tdm_Init_Highway_Control_Register(void) {
  struct Control {
    int* fd;
    int function;
    const char* name;
  };
  static constexpr Control kControls[] = {
      {&fd_highway0_Start, MISC_HIGHWAY0_START, "Highway0 START"},
      {&fd_highway0_End, MISC_HIGHWAY0_END, "Highway0 END"},
      {&fd_highway1_Start, MISC_HIGHWAY1_START, "Highway1 START"},
      {&fd_highway1_End, MISC_HIGHWAY1_END, "Highway1 END"},
      {&fd_highway2_Start, MISC_HIGHWAY2_START, "Highway2 START"},
      {&fd_highway2_End, MISC_HIGHWAY2_END, "Highway2 END"},
      {&fd_mute, MISC_PROMPT_MUTE, "fd_mute"},
  };
  for (const Control& c : kControls) {
    *c.fd = open_bound(c.function, O_RDWR);
    if (*c.fd < 0) printf("[QUILL][TDM] %s control FD open fail", c.name);
  }
  fd_brdtype = open_bound(MISC_BOARD_TYPE, O_RDONLY);
  if (fd_brdtype < 0) mt_printf_or_stdout("[ERROR] fd_brdtype open failed\n\r");
  else mt_printf_or_stdout("[DEBUG] fd_brdtype open SUCCESS\n\r");
}

// Resets the shared state for a start-up. The local address and MAC are copied here, so both must
// be known before the call, and the device commands that send them must come after it.
void GlobalInit(void) {
  stIPAddrInfo1_g = DcoreIpAddrInfo{};
  stIPAddrInfo1_g.ucCount = 1;
  stIPAddrInfo1_g.ucMode = 0;
  stIPAddrInfo1_g.aulAddr[0] = g_local_ip.load();
  stIPAddrInfo1_g.ucServiceOn = 1;
  stIPAddrInfo1_g.ucServiceMode = 2;
  // The network start-up has the board's MAC by now.
  memcpy(aucSrcMacAddr1_g, g_macaddr, 6);
  uiReqId_g = 0;
  uiCmdRecvd_g = 0;
  uiCleanUpFlag_g = 0;
  sem_init(&mainSemId, 0, 0);
  iFifoPrioMin = sched_get_priority_min(SCHED_FIFO);
  iFifoPrioMax = sched_get_priority_max(SCHED_FIFO);
  // On a repeated start-up the old mutexes are released before new ones replace the pointers; on
  // the first run both are null and nothing happens.
  free_mutex(mutex_g);
  free_mutex(mutex_connection_g);
  mutex_g = new_mutex();
  mutex_connection_g = mutex_g != nullptr ? new_mutex() : nullptr;
  if (mutex_g == nullptr || mutex_connection_g == nullptr) {
    UT_LOG(kMod, 7, "mutex initialization failed.\n");
    sem_destroy(&mainSemId);
    free_mutex(mutex_g);
    free_mutex(mutex_connection_g);
  }
}

// Only the first call after GlobalInit does any work, under mutex_g; later calls find the flag set
// and leave everything, including request, untouched. The call that does the work takes ownership
// of request and frees it.
void CleanUp(void* request, int tree, int close_lib) {
  if (mutex_g == nullptr) return;
  UT_MutexLock(mutex_g);
  if (uiCleanUpFlag_g == 0) {
    free(request);
    if (tree && pstTree_g != nullptr) {
      UT_DeleteAVLTree(pstTree_g);
      pstTree_g = nullptr;  // its users find no tree rather than a freed one
    }
    if (close_lib) DAPI_Close();
    uiCleanUpFlag_g = 1;
  }
  UT_MutexUnLock(mutex_g);
}

// Selects the interface that the following device commands apply to, skipping the command when it
// is already current. Index 2 gives code 5 with parameter 2 set to 1; index 4 gives code 17 with
// parameter 2 at 0. Other indexes return -1.
int dapi_selectNIF(int n) {
  if (n == g_lastLanId.load()) return 0;
  static constexpr u16 kCode[6] = {1, 2, 5, 16, 17, 18};
  if (n < 0 || n > 5) return -1;
  const u16 code = kCode[n];
  g_lastLanId = n;
  put16(g_stPassThruCmds[50], 1, code);
  put16(g_stPassThruCmds[50], 2, code == 5 ? 1 : 0);
  put16(g_stPassThruCmds[50], 3, 0);
  return Set_PassThru_Cmd_Device(50);
}

// The range words carry no interface number, so the selection has to go out first.
int dapi_setupRtpPortRange(int nif, u16 low, u16 high) {
  dapi_selectNIF(nif);
  rtp_range_words(low, high);
  return Set_PassThru_Cmd_Device(33);
}

// Sends two commands through the same row 33: the address rule, then the port range. The address
// must be in host order, as it is split by shifts: 0x12345678 gives 0x1234 and 0x5678.
int dapi_pktRuleConfigDestIpUdpPort(int nif, u32 address, u16 low, u16 high) {
  dapi_selectNIF(nif);
  const u16 hi = static_cast<u16>(address >> 16), lo = static_cast<u16>(address);
  const u16 w[13] = {0x0301, 1, 16, 0xFFFF, 0xFFFF, hi, lo, hi, lo, 2, 0x0900, 0, 0};
  for (int i = 0; i < 13; ++i) put16(g_stPassThruCmds[33], 1 + i, w[i]);
  // The row must be sent before rtp_range_words overwrites the address words in it.
  Set_PassThru_Cmd_Device(33);
  rtp_range_words(low, high);
  return Set_PassThru_Cmd_Device(33);
}

int dapi_setDefaultDest(int nif, u16 kind) {
  dapi_selectNIF(nif);
  put16(g_stPassThruCmds[48], 1, kind);
  put16(g_stPassThruCmds[48], 2, kind == 5 ? 1 : 0);
  put16(g_stPassThruCmds[48], 3, 0);
  return Set_PassThru_Cmd_Device(48);
}

// Here the extra flag follows value, not kind as in dapi_setDefaultDest: kind 3 with value 16
// sends 3, 16, 0, 0.
int dapi_setDefaultPktDest(int nif, u16 kind, u16 value) {
  dapi_selectNIF(nif);
  put16(g_stPassThruCmds[49], 1, kind);
  put16(g_stPassThruCmds[49], 2, value);
  put16(g_stPassThruCmds[49], 3, value == 5 ? 1 : 0);
  put16(g_stPassThruCmds[49], 4, 0);
  return Set_PassThru_Cmd_Device(49);
}

// Builds its command in a local block, leaving the shared rows alone. Parameter 0 is always zero
// and params start at byte 8, so four words make a 16-byte command.
int dapi_sendPassThru(u8 cls, u8 type, u16 fcode, const u16* params, int count) {
  // The limit of 32 keeps the writes inside block and the length, at most 72, inside its single
  // byte.
  if (count < 0 || count > 32 || (count > 0 && params == nullptr)) return -1;
  u8 block[8 + 2 * 32 + 4] = {};
  const int len = 8 + 2 * count;  // header, parameter 0 and the parameters
  block[0] = static_cast<u8>(len);
  block[2] = type;
  block[3] = cls;
  block[4] = static_cast<u8>(fcode);
  block[5] = static_cast<u8>(fcode >> 8);
  for (int i = 0; i < count; ++i) {
    block[8 + 2 * i] = static_cast<u8>(params[i]);
    block[9 + 2 * i] = static_cast<u8>(params[i] >> 8);
  }
  DtlMessage m{};
  m.usFlags = DTL_FLAG_MULTI | DTL_FLAG_VALID;
  m.usChannel = DTL_CHANNEL_DEVICE;
  m.usBlockLen = static_cast<u16>(len);
  m.ulLength = static_cast<u32>(len);
  m.fifo = block;
  u32 resp_len = 0;
  const int32_t rc = dsp_glue_calls().passthru(g_uiDevID, DCORE_LEVEL_DEVICE, &m, nullptr, nullptr, &resp_len);
  if (ok(rc)) UT_LOG(kMod, 1, "dapi_sendPassThru Completed\n");
  else UT_LOG(kMod, 7, "dapi_sendPassThru Failed\n");
  return rc;
}

// The group is in host order: 0xE0010203 gives the address words 0x0100, 0x5e01 and 0x0203. The
// result is that of the second command only.
int dapi_addMcIpAddr(int on, u32 group) {
  const u16 nif[1] = {static_cast<u16>(on ? 2 : 1)};
  dapi_sendPassThru(6, 0, 0x0701, nif, 1);
  // 01:00:5e and the group's last three bytes.
  const u16 mac[4] = {static_cast<u16>(on ? 1 : 0), 0x0100, static_cast<u16>(0x5e00 | ((group >> 16) & 0xFF)),
                      static_cast<u16>(group & 0xFFFF)};
  return dapi_sendPassThru(6, 0, 0x0111, mac, 4);
}

// Never returns. The watchdog is turned off first because this loop does not service it; the LEDs
// change every 500 ms and the warning prints once a second.
void dapi_initProcFault(void) {
  watchdog_disable();
  for (unsigned tick = 0;; ++tick) {
    WriteLED(0x01 | 0x02 | 0x08 | 0x04, static_cast<u8>(tick & 1));
    if (tick % 2 == 0) mt_printf(" #### WARNNING, DSP IS IN DOWN STATE!!! CHECK BOARD!!! ####\r\n");
    msleep(500);
  }
}

int set_tsmode(int x) { return x; }

// The return value is that of the last command alone; earlier failures show only in the log.
int Dapi_Init_Dev(void) {
  dsp_hooks_register();  // before the library starts: its lines and hooks reach the board
  GlobalInit();
  if (pstTree_g != nullptr) UT_DeleteAVLTree(pstTree_g);  // a start-up run again in one process
  pstTree_g = UT_CreateAVLTree();
  if (pstTree_g == nullptr) UT_LOG(kMod, 7, "TEST Pots2Pots : Cannot Create AVL Tree\n");
  host_system("ifconfig eth1 0.0.0.1 netmask 255.255.255.255");
  if (DAPI_Init() != 0) {
    UT_LOG(kMod, 7, "DAPI_Init Failed\n");
    // The library did not start, so it is not closed. This also uses up the one clean-up, so a
    // failing DAPI_OpenDevice afterwards does not call DAPI_Close either.
    CleanUp(nullptr, 1, 0);
  }
  if (DAPI_OpenDevice(g_uiDevID, 0) != 0) {
    UT_LOG(kMod, 7, "DAPI_OpenDevice Failed\n");
    CleanUp(nullptr, 1, 1);
  }
  Set_PassThru_Cmd_Device(52);
  g_fdIpFilter = host_dev_open("/dev/devNetc", O_RDWR | O_NONBLOCK);
  if (g_fdIpFilter < 0) mt_printf_or_stdout("VAINIT : dev(ipfilter) open fail!\r\n");
  else csp_initRelay(RELAY_CH_COUNT);
  g_wVlanTag = 0xFFFF;
  if (ok(DAPI_SetTDMParams(g_uiDevID, &astTdmSetupParams_g, nullptr))) UT_LOG(kMod, 1, "DAPI_SetTdmParams SUCCESS\n");
  else UT_LOG(kMod, 7, "DAPI_SetTdmParams Failed\n");
  Set_PassThru_Cmd_Device(39);
  Set_PassThru_TSMode(38);
  if (ok(DAPI_SetEthMac(g_uiDevID, DCORE_LEVEL_DEVICE, aucSrcMacAddr1_g, aucDesMacAddr1_g, nullptr)))
    UT_LOG(kMod, 1, "Command Successful thru DAPI_SetEthmac  for Device\n");
  else
    UT_LOG(kMod, 7, "Error in sending Commands thru DAPI_SetEthMac for Device\n");
  UT_LOG(kMod, 1, "DAPI_SetDeviceIPAddr ===== ip[%08x]\n", stIPAddrInfo1_g.aulAddr[0]);
  const int32_t ip = DAPI_SetDeviceIPAddr(g_uiDevID, &stIPAddrInfo1_g, nullptr);
  if (!ok(ip))
    UT_LOG(kMod, 7, "Error in sending Commands thru DAPI_SetDeviceIPAddr[%08x], %d;\n", stIPAddrInfo1_g.aulAddr[0],
           static_cast<int>(ip));
  Set_PassThru_Cmd_Device(31);
  Set_PassThru_Cmd_Device(33);
  dapi_setupRtpPortRange(0, 60000, 64095);
  // ntohl is needed because the rule splits a host-order address. The range 8002 to 8990 takes in
  // the voice-mail download listeners, whose ports run from 8002 to 8030 for channels 0 to 7.
  dapi_pktRuleConfigDestIpUdpPort(4, ntohl(g_local_ip.load()), 8002, 8990);
  dapi_setDefaultDest(2, 16);
  // Interface 2 is still selected from the line before, so no new selection is sent; the next line
  // returns to interface 0 for the closing command.
  dapi_setDefaultPktDest(2, 3, 16);
  dapi_selectNIF(0);
  return Set_PassThru_Cmd_Device(45);
}

void set_dbgmode(int module, int level) { UT_SetDebugLevel(module, level); }

void SetUserDebugLevel(int module, int level) { set_dbgmode(module, level); }
