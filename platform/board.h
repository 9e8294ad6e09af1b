// Board devices: LEDs, watchdog, board kind and the prompt mute mask on the misc driver
// "/dev/nolbmisc", the boot-environment device for the network values, the LED cadences
// that show the registration state, and the board's reboot request (reset_gw).
//
// Called from the main thread (start-up, link commands, cadences), the console and the
// voice-mail engine's threads. The LED and mute images are shared between threads; each
// update is an atomic read-modify-write, written to the driver under a lock, so no
// thread's change is lost.
//
// The cadences and the link-status indication reach the subsystems above through
// BoardHooks, registered at start-up (app/): the registration state and the poll answer
// of the link layer, the memory-full check of the voice-mail engine, the random-device
// check of message delivery and the prompt mute descriptor of the DSP start-up. Each
// member carries the name its owner gives it, so a test's own table reads like the real
// one; every member is a reference, so a table that leaves one out does not compile.
#pragma once

#include <atomic>

#include "platform/types.h"

// Misc-driver functions, bound to a descriptor by ioctl(fd, n, 0).
enum NolbMiscFunction : int {
  MISC_LED = 0,
  MISC_WATCHDOG = 1,
  MISC_BOARD_KIND = 2,
  MISC_SERVICE_SWITCH = 3,
  MISC_HIGHWAY0_START = 4,
  MISC_HIGHWAY0_END = 5,
  MISC_HIGHWAY1_START = 6,
  MISC_HIGHWAY1_END = 7,
  MISC_HIGHWAY2_START = 8,
  MISC_HIGHWAY2_END = 9,
  MISC_PROMPT_MUTE = 10,
  MISC_BOARD_TYPE = 11,
};

// LED bits; active-low, a set bit darkens its LED.
constexpr u8 LED_STATUS = 1;
constexpr u8 LED_MEMFULL = 2;
constexpr u8 LED_RECORD = 4;
constexpr u8 LED_PLAY = 8;
constexpr u8 LED_ALL = 15;

extern u8 g_oboard_type;          // 0 Pelt (auto attendant), 1 Nolb (voice mail); read once at start
extern char g_ascUtilName[5];     // "NOLB", or "PELT" on board kind 0
extern std::atomic<u32> led_bits;  // LED byte last written (low byte)
extern std::atomic<u32> mute_bits; // prompt mute mask, bit per channel (low byte written)
// Watchdog pulsing enabled; written by start-up, commits and link commands (main thread)
// and the console, read by the main loop.
extern std::atomic<u8> g_watchdog;
extern std::atomic<u8> g_led_function;  // console "ledf": load indicator on LED 1
extern u8 reg_flash_count;        // ticks in the unregistered cadence (1-101)
extern u8 s1_flash_count;         // ticks in the registered blink (1-51)
extern u8 led_flash_cnt;          // ticks in the flash request cadence (1-51)
extern u8 stop_reg_flash;         // the registered state has been entered once
extern std::atomic<u8> req_led_flash;  // flash request of the main control module (command 0x04)
extern std::atomic<u8> led_once_flag;  // all LEDs dark once when the request ends
// Set while a download or upload into flash runs: written by the transfer threads and the
// link layer's start-up; read by the link service (which then holds back most commands
// and the registration) and the e-mail thread (which holds back sending).
extern std::atomic<u8> g_bDownloading;
// Last link-status indication: written by the DSP receive thread, read by the console.
extern std::atomic<u8> g_LinkStatus;
extern int fd_led, fd_wdog, fd_svcsw;  // misc descriptors owned here (negative when not open)
extern int devBootEnv;            // "/dev/bootenv" for the network-value ioctls

void _InitGpio(void);
void StartLedTest(void);
void WriteLED(u8 mask, u8 off);
void write_prompt_start(u8 ch, u8 on);
void _InitDev(void);
void uart_watchdog_high(void);  // watchdog byte 1
void uart_watchdog_low(void);   // watchdog byte 2: after a 1, one pulse
void watchdog_pulse(int arg);
void watchdog_disable(void);
void watchdog_enable(void);
void timed_service(void);
void timed_led_service(void);
void s1_led_control(void);
void check_link_status(u8 status);
// The board's reboot: prints " reset ...", syncs, arms the watchdog, stops pulsing it, lets
// the console drain for 1.4 s and reboots.
[[noreturn]] void reset_gw(void);

// What the board devices use of the subsystems above them.
struct BoardHooks {
  void (&create_tls_dev_node)(void);       // message delivery: "/dev/urandom" for TLS
  void (&flash_mem_full_check)(void);      // voice-mail engine: memory-full LED on registering
  void (&all_led_off)(void);               // link layer
  int (&polling_ack)(int ch);              // link layer: answers a poll
  const std::atomic<u8>& g_bset_callid;    // link layer: registration answer accepted
  const std::atomic<u8>& g_bset_cadence;   // link layer: command 0x21 followed it
  const int& fd_mute;                      // DSP start-up: prompt mute descriptor (-1 none)
};
// Registers the hooks; called once at start-up before any thread starts.
void board_set_hooks(const BoardHooks* hooks);
const BoardHooks& board_hooks(void);
