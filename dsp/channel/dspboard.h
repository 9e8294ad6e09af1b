// The board's DSP start-up: TDM highway and prompt-mute descriptors, the DSP device.
#pragma once

#include <atomic>
#include <cstddef>

#include "dsp/hostlib/dtl.h"
#include "dsp/hostlib/ut_cont.h"
#include "dsp/hostlib/ut_osw.h"
#include "platform/types.h"

extern char g_ascSPUCode[32];  // DSP firmware version texts
extern char g_ascDSPCode[32];
extern char g_ascT38Code[32];
extern int fd_mute;            // misc descriptor of the prompt mute mask (-1 until open)
extern int g_fdIpFilter;       // relay and crypto driver "/dev/devNetc", -1 when not open
// Misc descriptors of the TDM highway controls (start and end of highways 0-2) and of the
// PLD and board type; -1 when not open. Opened at start-up, then only used by the main
// thread (time-slot commands, registration request).
extern int fd_highway0_Start, fd_highway0_End;
extern int fd_highway1_Start, fd_highway1_End;
extern int fd_highway2_Start, fd_highway2_End;
extern int fd_brdtype;
// Gains that the next gain command sends to the DSP; set by the main control module and
// the console ("gain"), read by the main thread.
extern std::atomic<u16> g_usTxGain;  // starts at 0x003C
extern std::atomic<u16> g_usRxGain;  // starts at 0xFF74
// VLAN tag of the DSP's packets: 0xFFFF (no tag) from start-up; the registration answer
// sets it (main thread); read by the console.
extern std::atomic<u16> g_wVlanTag;

constexpr u32 g_uiDevID = 0;   // the DSP device
extern std::atomic<i32> g_lastLanId;  // network interface last selected on the DSP, -1 at start

// Glue state of the connection routines (start-up sets it up; main thread, and the
// library's threads for a completion routine). mutex_g guards the request ids and the
// result tree; without it (a failed set-up) the glue runs unlocked.
extern UtAvlTree* pstTree_g;          // expected results by request id; null once cleaned up
extern u32 uiReqId_g;                 // last request id
extern u32 uiCmdRecvd_g;              // results found in the tree
extern u32 uiCleanUpFlag_g;           // 1 once CleanUp has run
extern UtMutex* mutex_g;
extern UtMutex* mutex_connection_g;   // allocated, never used

// Binds the TDM highway, prompt-mute and board-type descriptors of the misc device.
void tdm_Init_Highway_Control_Register(void);
// The DSP start-up sequence.
int Dapi_Init_Dev(void);
// Glue set-up: the device IP record, counters, the semaphore, the mutexes.
void GlobalInit(void);
// One-time clean-up under mutex_g: frees `request` when given, deletes the result tree
// when `tree` (pstTree_g becomes null), closes the library when `close_lib`. Later calls,
// and calls without mutexes, do nothing.
void CleanUp(void* request, int tree, int close_lib);
// Selects network interface n (0-5) on the DSP; nothing is sent for the one selected
// last. 0, -1 for n out of range, else the send's result.
int dapi_selectNIF(int n);
int dapi_setupRtpPortRange(int nif, u16 low, u16 high);
// address: first octet in the top byte.
int dapi_pktRuleConfigDestIpUdpPort(int nif, u32 address, u16 low, u16 high);
int dapi_setDefaultDest(int nif, u16 kind);
int dapi_setDefaultPktDest(int nif, u16 kind, u16 value);
// One device command of class, type and function code with `count` parameters from
// parameter 1, sent and checked. Result of the send.
int dapi_sendPassThru(u8 cls, u8 type, u16 fcode, const u16* params, int count);
// Multicast group (first octet in the top byte) on or off at the DSP; no caller.
int dapi_addMcIpAddr(int on, u32 group);
// The alarm of a DSP that is down: blinks the LEDs and prints for ever; no caller.
[[noreturn]] void dapi_initProcFault(void);
int set_tsmode(int x);  // x

// The firmware-version query (no caller): sends device query 0x0022 straight to the
// transport and waits 2000 ms for its answer; the text's length when the fields after
// its first three '_' each begin with a non-zero number, else 0.
int va_veryfySpuCodeVersion(char* text, size_t size);
// One command to the transport with a waiter of its own; 0 answered, -1 no memory or
// time-out, -3 write failed, -4 the same key already waits. `result` by function code.
int dapi_sendPassThruData(u32 device, u8 cls, u8 type, u16 channel, u16 fcode, const u16* params, int count,
                          u16 flags, void* result);
void vp_dtlReadCB(u32 devId, DtlMessage* message);  // the query's receive routine, never installed
u32 RTC_RetrieveMS(void);                            // milliseconds of the time of day
u32 RTC_GetInterval(u32 start, u32 end, u32 wrap);
int dapi_semWaitMS(UtSem* sem, u32 ms);              // UT_WAIT_FOREVER waits for ever
int dapi_getRespondedPara(const u8* answer, int k, u16* out);
int dapi_btVersionDelimiter(const char* text, char separator, int n, char* out, size_t size);

// Sets the log threshold of one module of the DSP host library (the console's "dbg").
void set_dbgmode(int module, int level);
void SetUserDebugLevel(int module, int level);  // the same entry
