// Stand-in for the application link layer until it is built: the board stays
// unregistered; the message service pulses the watchdog and runs the LED cadence.
#include "link/linkapp.h"

#include "platform/board.h"

std::atomic<u8> g_bset_callid{0};
std::atomic<u8> g_bset_cadence{0};
char sysupstring[51];
u8 g_bdhcp_mode;
std::atomic<u8> g_oSystem{0};
std::atomic<u16> g_nation{0};
std::atomic<u8> g_PLD_version{0};
std::atomic<u32> g_local_ip{0};
std::atomic<u32> g_router_ip{0};
std::atomic<u32> g_netmask{0};
std::atomic<u8> g_IPtable{0};
char str_tovi_ipaddr[20] = "10.1.1.1";
std::atomic<u32> g_kebo_ipaddr{0x0101010A};  // 10.1.1.1 in network order
u8 g_ucDSCP;
u32 g_dw2ndLocalIpAddr;
u8 g_o2ndMacAddress[6];

int _InitVal(void) {
  g_watchdog = 1;
  return 0;
}

int init_vexilprot(void) { return 0; }

void message_service(void) {
  if (g_watchdog) watchdog_pulse(1);
  s1_led_control();
}

void check_ProcessIndUG(void) {}

void all_led_off(void) { WriteLED(LED_ALL, 0); }

void polling_ack(int) {}

int send_vexil_regmsg(int, int) { return 0; }

int GetKebo_MacSearch(u32, u8*) { return 0; }
