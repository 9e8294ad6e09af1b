// The application link layer as the rest of the board sees it: the link message and its
// information elements, the command dispatcher, the events to the main control module
// (the Kebo), registration and polling supervision, the link command handlers, and the
// start-up and network values.
//
// Everything runs in the main thread (start-up, the per-tick message service, the
// handlers) except the event senders, which any thread may call: they only post to the
// link's transmit queue. Globals that other threads read are atomic, with a note of who
// writes them. What the layer uses of the subsystems above it comes through its hooks
// (vexilhooks.h); the voice connect and disconnect handlers live with the channel records
// (voicemail/vsf_voicepath.h).
#pragma once

#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <mutex>

#include "link/linkcode.h"
#include "link/ptMsgQ.h"
#include "platform/types.h"

// ---- link message ------------------------------------------------------------------------
//
// u32 call id (four raw bytes), u8 slot and flags, u8 2, u8 code, u16 big-endian body
// length, then the body: information elements. A tag above 127 stands alone; any other
// tag is followed by a length byte and that many value bytes.

constexpr size_t LINK_MSG_BUF = 1024;  // a built message never passes this
constexpr u16 LINK_UDP_PORT = 5588;
constexpr int LINK_CALLIDS = 9;        // entries 0-7 are the voice channels

// Call ids are the four bytes as received, held in a u32 in the machine's order.
constexpr u32 callid_from_bytes(u8 a, u8 b, u8 c, u8 d) {
  return std::bit_cast<u32>(std::array<u8, 4>{a, b, c, d});
}
constexpr u32 CALLID_ANY = callid_from_bytes(0xAA, 0xBB, 0xCC, 0xDD);    // addresses channel 0
constexpr u32 CALLID_UNSET = callid_from_bytes(0xFE, 0xFE, 0xFE, 0xFE);  // not assigned

// Call ids from the registration answer. Written by the main thread, read by any event
// sender.
extern std::atomic<u32> g_call_id[LINK_CALLIDS];
// Slot and flags byte of the last accepted registration answer, and the slot number that
// the builder adds as element 0x48 (0: none). Written by the main thread.
extern std::atomic<u8> g_oslot;
extern std::atomic<u16> g_wslot;
// The registration answer asked for the call id in every message (element 0x60).
extern std::atomic<u8> g_callid_send;
// Networking ids of the registration answer or the restart command (elements 113, 114,
// 116). Written by the main thread, read by the builder in any thread.
struct NolbXlnkInfo {
  std::atomic<u32> id;       // network id
  std::atomic<u16> index;    // networking index
  std::atomic<u16> gateway;  // networking gateway
  std::atomic<u8> has_id, has_index, has_gateway;
};
extern NolbXlnkInfo g_nolb_xlnk_info;
void xlnk_clear(void);
bool xlnk_ids_set(void);  // index and gateway both present

// Builds a link message and posts it to PROT_TX for the address `dst` (dotted text; null
// with code 0x1F: the multicast group; null otherwise: the Kebo). 0, or -1 when the queue
// refuses it or the message would pass 1024 bytes. Any thread.
int send_vexil_msg(u32 callid, u8 code, u16 len, const u8* body, const char* dst);
// Takes a received record apart, maps its call id to a channel and dispatches it; the body
// length is cut to the bytes received. Main thread.
void process_vexil_msg(MsgQMsg* record);
// The dispatcher: `msg` is a whole link message whose body holds `len` bytes.
void process_sorn_cmdevt(int ch, const u8* msg, u16 len);
// The first element with the tag that lies wholly within the body (pointer at its tag),
// or null. search_ie_len: the offset just behind it, or 0.
const u8* search_ie(const u8* body, u8 tag, u16 len);
int search_ie_len(const u8* body, u8 tag, u16 len);
// 12 hexadecimal digits (either case) to 6 bytes; 0, or -1 when the text is not that.
int MacStrtoHex(u8* out, const char* text);
// The 10-byte AddrInfo of a dotted address and a port (type 2 address, type 7 port, both
// in the machine's order); 10, or -1 for an address that does not parse.
int MakeAddInfo_M(u8* list, const char* addr, u16 port);

// ---- events to the Kebo --------------------------------------------------------------------

// The event call of every service: the call id of channel ch, to the Kebo. Code 0xA4
// clears the channel's prompt mute bit first. The queue result. Any thread.
int send_event_to_kebo(int ch, u8 code, u16 len, const u8* body);
// Board status (code 0x00); then every existing DSP connection is destroyed.
int send_vstatus_msg(void);
// Registration request (code 0x1F) with the reset cause; unicast to the Kebo.
int send_vexil_regmsg(int unicast, int reset_cause);
int send_prompt_version_event(void);
int vm_filecrypt_result(u8 result);
int Polling_Event(void);     // the board's own poll
int polling_ack(int ch);     // answer to a poll of the Kebo
int Send_CabinetCheck_Msg(u8 len, const u8* data);
// Per-channel media ports 8002 + 4 x channel, network order (set by the status builder).
extern std::atomic<u16> g_wlocal_rtpport[8];
extern std::atomic<u8> g_CabinetCheck;

// Station number query: armed by a greeting upload (any thread), answered by command 0x29
// or timed out by the main loop.
extern std::atomic<u8> g_bWaitforIndUg;
extern std::atomic<u32> g_iCountIndUg;
extern std::atomic<int> g_iPhysicalNum;
void vm_SetCountIndUG(void);
int vm_SendLogicalNumber(const char* number);
u8 vm_GetStatusIndUg(void);
int vm_GetPhysicalNumber(void);
void rcv_physical_num(int ch, const u8* msg, u16 len);
// Per tick: time-out of the station-number query (300 ticks).
void check_ProcessIndUG(void);

// ---- message service, registration and polling ----------------------------------------

// Registration state: UNREGISTERED (callid 0), CALLID_SET (callid 1, cadence 0),
// REGISTERED (both 1). Written by the main thread, read by any thread.
extern std::atomic<u8> g_bset_callid;
extern std::atomic<u8> g_bset_cadence;
// Main thread only (the console's "reg" runs the request builder, which reads them).
extern i32 retry_interval;   // ticks until the next registration request
extern u32 retry_cnt;        // requests since the count was last reset
extern u8 g_reset_cause;     // reset cause of the next request
extern u8 g_bunicast;        // requests go to the Kebo's address (always 1)
extern std::atomic<u8> g_bremote_mode;  // the board polls the Kebo
extern u16 g_wtovi_polling;  // 0: no Kebo poll since registering; else 1 + ticks since it
extern u16 g_wEventPolling;  // ticks of the board's own unanswered polling cycle
extern MsgQMsg g_main_msgq_recvbuf;  // the main loop's receive record

// Per tick: watchdog pulse, one link command, registration, polling, LED cadence.
void message_service(void);
void process_registration(void);
void process_polling(void);
void callid_set_ack(int ch, u8 slot_flags, const u8* body, u16 len);
void Cmd_Polling(int ch, const u8* body, u16 len);
void end_of_recv_cmd(void);
void kebo_restart(int ch, const u8* body, u16 len);
// 1 when a channel has a DSP connection or a backup FTP connection is open (printing
// which), else 0.
int check_all_dsp_ch_state(void);
void init_flashing_control(void);

// ---- link command handlers ---------------------------------------------------------------

extern std::atomic<u8> g_base_codec;      // RTP payload type of the base codec
extern std::atomic<u8> g_base_packet;     // its packet time, ms
extern std::atomic<u8> g_711_packet;      // G.711 packet time, ms (1-20)
extern std::atomic<u8> g_cxcodec_packet;  // the compressed codec's packet time, ms
extern char sysupstring[51];  // start time of the system, set once from the first date
// sysupstring is written: stored (release) by the main thread after writing it; the web
// thread reads sysupstring only once this is set (acquire).
extern std::atomic<bool> g_sysupSet;
// Time-slot assignments (main thread).
extern u32 g_maxTdmAssgin;
extern u8 g_usTdmTsUse[8];
extern u8 fxs_TimeSlot[8];
extern u8 g_bus0_Start, g_bus0_end, g_bus1_Start, g_bus1_end, g_bus2_Start, g_bus2_end;

void cmd_restart(int ch, const u8* body, u16 len);
void set_board_attributes(const u8* body, u16 len);
void config_upgrade(const u8* body, u16 len, int commit);
void parse_kebo_info(u16 len, const u8* body);
void cmd_dev_rtp_band(int ch, const u8* cmd, u16 len);
// 1, or -1 when the body is too short to name a mode and a time slot.
int FXS_Cmd_Ptt_Attrubute_process(int ch, const u8* cmd, u16 len);
int record_connect_voice(int ch);
// The 7-byte date and time record of element 29; a record out of range is ignored.
void setSystemTime(const u8* record);
void set_systemUptime(const u8* record);
void all_led_off(void);
void play_record_led_off(void);
u16 find_msg_num(const u8* cmd);
u8 Convert_MpTs_to_DspTs(u8 slot);

// ---- start-up and network values -----------------------------------------------------

extern u8 g_bdhcp_mode;  // LAN address by DHCP (main thread)
extern std::atomic<u8> g_blRtpDiffServEnabled;
extern std::atomic<u8> g_ucRtpDSCPParam;  // IP type of service of voice and link packets
// The board's address (network order) and MAC on the internal interface toward the Kebo;
// set at start-up before the link stack starts.
extern u32 g_dw2ndLocalIpAddr;
extern u8 g_o2ndMacAddress[6];
extern u8 g_macaddr[6];  // LAN MAC (start-up)

// System values from the Kebo; written by the main thread, read by any thread.
extern std::atomic<u8> g_oSystem;      // system type: 7 Ko, 9 Dru800
extern std::atomic<u16> g_nation;      // nation code, country calling code in BCD (0x1FFF: 1)
extern std::atomic<u8> g_TDMCodec;     // 1 mu-law, 0 A-law
extern std::atomic<u8> NULL_DATA;      // silence byte: 0xFF mu-law, 0xD5 A-law
extern std::atomic<u16> g_MaxUsrMsg;   // highest user message number
extern std::atomic<u8> g_NumOfPort;
extern std::atomic<u8> g_oPriorityTag;
extern std::atomic<u8> g_PLD_version;  // PLD version byte, read for the registration request
extern char g_reset_cnt[5];            // the Kebo's reset count, 4 hex digits (main thread)
// Private addresses and masks of the registration answer (network order).
extern std::atomic<u32> g_priv_ipaddr, g_priv_netmask;
extern std::atomic<u32> g_dw2ndPrivateIpAddr, g_dw2ndPrivateNetMaskAddr;
// LAN values of eth0, network order.
extern std::atomic<u32> g_local_ip;
extern std::atomic<u32> g_router_ip;
extern std::atomic<u32> g_netmask;

// Internal address table: 0 table A (Kebo 10.1.1.1), 1 table B (Kebo 172.31.1.1). The
// Kebo's address as text and number (network order). The text is changed only through
// set_tovi_ipaddr and read under g_mtxToviAddr (the console's "iptable" and the main
// thread write it; every event sender reads it).
extern std::atomic<u8> g_IPtable;
extern char str_tovi_ipaddr[20];
extern std::atomic<u32> g_kebo_ipaddr;
extern std::mutex g_mtxToviAddr;
void set_tovi_ipaddr(const char* text);
// Switches the internal address table (0 A, 1 B): wan0's address, the Kebo's address and
// "TOVIIPADDRESS" (not committed). Main thread and the console.
void vexil_change_ip_table(u8 table);
extern std::atomic<u32> g_kebo_netmask;  // the Kebo's mask (network order)
// The Kebo's configured MAC as text and bytes, and the direct-send switch (never set by
// any path: the transmit path then uses the ordinary socket).
extern char str_tovi_macaddr[13];
extern u8 g_oTOVIMacAddr[7];
extern std::atomic<u8> g_bDirectSend;
extern std::atomic<u8> g_use_direct_send;

// Start-up values; 0, or -1 when the network values cannot be read.
int _InitVal(void);
int GetLocalNetInfo(void);
void _InitializeMiscConfigParams(void);
void _InitializeDiffServParam(void);
void part_initchannel(void);
// eth0's address, mask and gateway from the kernel (network order): 1, or -1.
int get_my_ip_addr(u32* out);
int get_my_netmask_addr(u32* out);
int get_my_gateway_addr(u32* out);
// Interface wan0, the link protocol stack and its queues.
int init_vexilprot(void);
// The queue part of init_vexilprot: APP_MAIN to receive, PROT_TX to send. 0, or -1.
int vexil_msgq_open(void);
// Their handles (-1 until open); written once by the start-up, read by every sender.
extern std::atomic<int> g_vexilAppMain;
extern std::atomic<int> g_vexilProtTx;
void parse_callid_set(int ch, u16 len, const u8* body);
void SetDiffServCodePointAll(u8 dscp);
// Boot-environment network values (network order): 0, or -1.
int SetLocalNetwork(u32 address, u32 mask, u32 gateway);
int GetLocalNetwork(u32* address, u32* mask, u32* gateway);
int SetLocalServerIP(u32 address);
int GetLocalServerIP(u32* address);
int SetLocalMacAddress(const u8* mac);
// The Kebo's address from a "kebo ... keboip ADDRESS" comment line of "/etc/rc"; 0, or -1.
int GetKeboIPAddrInfo(char* out, size_t size);
// The Kebo's MAC for direct sending: 1 and the MAC when direct sending is on and address
// (host order) is the Kebo's, else 0. Called by the link's transmit thread.
int GetKebo_MacSearch(u32 address, u8* mac);
// For the console's trace redirect: 1 when dst (network order) is on the LAN, or its
// gateway's MAC was found (into mac); else 0.
int check_netmask_with_dstip(u32 dst, u8* mac);
void vexil_setparams(void);
