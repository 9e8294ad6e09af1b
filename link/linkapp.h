// The application link layer as the rest of the board sees it: start-up values, the link
// bring-up, the per-tick message service and the registration state.
#pragma once

#include <atomic>

#include "platform/types.h"

// Registration state: UNREGISTERED (callid 0), CALLID_SET (callid 1, cadence 0),
// REGISTERED (both 1). Written by the main thread, read by any thread.
extern std::atomic<u8> g_bset_callid;
extern std::atomic<u8> g_bset_cadence;
extern char sysupstring[51];  // start time of the system, set once from the first date
extern u8 g_bdhcp_mode;       // LAN address by DHCP (main thread)
extern u8 g_ucDSCP;           // DSCP of the board's own packets, from the DiffServ settings
// The board's address (network order) and MAC on the internal interface toward the main
// control module; set at start-up before the link stack starts.
extern u32 g_dw2ndLocalIpAddr;
extern u8 g_o2ndMacAddress[6];

// System values from the main control module; written by the main thread, read by the
// console.
extern std::atomic<u8> g_oSystem;      // system type: 7 Ko, 9 Dru800
extern std::atomic<u16> g_nation;      // nation code, country calling code in BCD (0x1FFF: 1)
extern std::atomic<u8> g_PLD_version;  // PLD version byte, read for the registration request
// LAN values of eth0, network byte order.
extern std::atomic<u32> g_local_ip;
extern std::atomic<u32> g_router_ip;
extern std::atomic<u32> g_netmask;
// Internal address table: 0 table A (Kebo 10.1.1.1), 1 table B (Kebo 172.31.1.1). The
// Kebo's address as text and number (network order); the console's "iptable" changes them.
extern std::atomic<u8> g_IPtable;
extern char str_tovi_ipaddr[20];
extern std::atomic<u32> g_kebo_ipaddr;

// Network values and the link's start-up configuration; 0, or -1 when no network values.
int _InitVal(void);
// Interface wan0, the link protocol stack and its queues.
int init_vexilprot(void);
// Per tick: watchdog pulse, one link command, registration, polling, LED cadence.
void message_service(void);
// Per tick: time-out of the station-number query.
void check_ProcessIndUG(void);
// All LEDs dark.
void all_led_off(void);
// Answers a poll of the main control module.
void polling_ack(int arg);
// Builds and sends the registration request to str_tovi_ipaddr; the queue result.
int send_vexil_regmsg(int unicast, int reset_cause);
// The main control module's MAC for direct sending: 1 and the MAC when direct sending is on
// and address (host order) is the module's, else 0. Called by the link's transmit side.
int GetKebo_MacSearch(u32 address, u8* mac);
