// Board devices on the misc driver: board kind, LEDs, watchdog, prompt mute mask, the LED
// cadences that the link service runs once per tick, and the reboot request.
//
// Descriptors are opened once by _InitGpio and never closed; a failed open leaves -1 and
// later writes fail silently, as on the board. The LED test takes about 1.9 s of start-up.
// LED and mute updates come from several threads; each update and its write to the
// driver happen under a small lock, so no thread's change is lost or shown out of order.
#include "platform/board.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>

#include "host/host_dev.h"
#include "host/host_sys.h"
#include "platform/bootenv.h"
#include "platform/mtlog.h"
#include "platform/timebase.h"

u8 g_oboard_type;
char g_ascUtilName[5] = "NOLB";
std::atomic<u32> led_bits{0};
std::atomic<u32> mute_bits{0};
std::atomic<u8> g_watchdog{0};
std::atomic<u8> g_led_function{0};
u8 reg_flash_count;
u8 s1_flash_count;
u8 led_flash_cnt;
u8 stop_reg_flash;
std::atomic<u8> req_led_flash{0};
std::atomic<u8> led_once_flag{0};
std::atomic<u8> g_bDownloading{0};
std::atomic<u8> g_LinkStatus{0};
int fd_led = -1;
int fd_wdog = -1;
int fd_svcsw = -1;
int devBootEnv = -1;

namespace {

constexpr const char* kMiscDevice = "/dev/nolbmisc";

int open_bound(int function) {
  int fd = host_dev_open(kMiscDevice, O_RDWR | O_NONBLOCK);
  if (fd < 0) return -1;
  if (host_dev_ioctl(fd, static_cast<unsigned long>(function), nullptr) != 0) {
    host_dev_close(fd);
    return -1;
  }
  return fd;
}

void write_byte(int fd, u8 b) {
  if (fd >= 0) (void)host_dev_write(fd, &b, 1);
}

std::atomic<const BoardHooks*> g_pstBoardHooks{nullptr};

std::mutex g_mtxLed;   // orders LED updates with their writes to the driver
std::mutex g_mtxMute;  // the same for the prompt mute mask

void print_rule() { printf("==========================================\n"); }

}  // namespace

void board_set_hooks(const BoardHooks* hooks) { g_pstBoardHooks = hooks; }

const BoardHooks& board_hooks(void) { return *g_pstBoardHooks.load(); }

void _InitGpio(void) {
  int fd = open_bound(MISC_BOARD_KIND);
  if (fd < 0) {
    printf("/dev/nolbmsic fd_config open fail");
  } else {
    u8 kind = 0;
    if (host_dev_read(fd, &kind, 1) == 1) g_oboard_type = kind;
    host_dev_close(fd);
    printf("read board type = %x\n", g_oboard_type);
  }

  print_rule();
  char name[] = "board_name";
  char value[32] = {};  // a longer name is cut to 31 characters
  getbootenv(name, value, -1, sizeof value);
  printf("boot_env Board Name : %s\r\n", value);

  if (g_oboard_type == 0) {
    printf("=    BOARD TYPE  ::   PELT               =\n");
    memcpy(g_ascUtilName, "PELT", 5);
    if (strcmp(value, "pelt") != 0) setbootenv("board_name", "pelt");
  } else if (g_oboard_type == 1) {
    if (strcmp(value, "pelt") == 0) {
      printf("Board Name was changed pelt => nolb \r");
      reset_gw();
    }
    printf("=    BOARD TYPE  ::   NOLB               =\n");
  } else {
    // Neither kind: nothing is written to the boot environment, so no reboot follows.
    printf("=    BOARD TYPE  ::   Unknown(%d) =\n", g_oboard_type);
  }
  print_rule();

  fd_led = open_bound(MISC_LED);
  if (fd_led < 0) printf("LED Open fail");
  fd_wdog = open_bound(MISC_WATCHDOG);
  fd_svcsw = open_bound(MISC_SERVICE_SWITCH);
  fflush(stdout);

  board_hooks().create_tls_dev_node();
  StartLedTest();
}

void StartLedTest(void) {
  // {mask, off, wait ms}: a walking dark LED, a walking lit LED, two flashes, play lit.
  static constexpr struct {
    u8 mask, off;
    unsigned wait;
  } kSteps[] = {
      {1, 0, 100}, {2, 0, 100}, {4, 0, 100}, {8, 0, 100}, {1, 1, 100}, {2, 1, 100},
      {4, 1, 100}, {8, 1, 100}, {LED_ALL, 0, 200}, {LED_ALL, 1, 200}, {LED_ALL, 0, 200},
      {8, 1, 300},
  };
  for (const auto& s : kSteps) {
    WriteLED(s.mask, s.off);
    msleep(s.wait);
  }
}

void WriteLED(u8 mask, u8 off) {
  // The update and the write under one lock: two threads' writes cannot reach the driver
  // in the other order, so the LEDs always show the latest image.
  std::lock_guard<std::mutex> lock(g_mtxLed);
  u32 now = off == 0 ? led_bits.fetch_or(mask) | mask : led_bits.fetch_and(~u32{mask}) & ~u32{mask};
  write_byte(fd_led, static_cast<u8>(now));
}

void write_prompt_start(u8 ch, u8 on) {
  std::lock_guard<std::mutex> lock(g_mtxMute);
  u32 now = mute_bits.load();
  if (ch < 32) {
    u32 bit = 1u << ch;
    now = on ? mute_bits.fetch_or(bit) | bit : mute_bits.fetch_and(~bit) & ~bit;
  }
  write_byte(board_hooks().fd_mute, static_cast<u8>(now));
}

void _InitDev(void) {
  devBootEnv = host_dev_open("/dev/bootenv", O_RDWR | O_NONBLOCK);
  if (devBootEnv < 0) mt_printf_or_stdout("BootEnv device file open fail! err=%d\r\n", devBootEnv);
}

void uart_watchdog_high(void) { write_byte(fd_wdog, 1); }
void uart_watchdog_low(void) { write_byte(fd_wdog, 2); }

void watchdog_pulse(int) {
  if (!g_watchdog) return;
  uart_watchdog_high();
  // Pulsing may have been paused since the high byte: then the pulse is not completed.
  if (g_watchdog) uart_watchdog_low();
}

void watchdog_disable(void) {
  g_watchdog = 0;
  mt_printf_or_stdout("watchdog_disable\r\n");
  write_byte(fd_wdog, 1);
}

void watchdog_enable(void) {
  g_watchdog = 1;
  mt_printf_or_stdout("watchdog_enable\r\n");
  write_byte(fd_wdog, 1);
}

void timed_service(void) { timed_led_service(); }

void timed_led_service(void) {
  if (req_led_flash) {
    ++led_flash_cnt;
    if (led_flash_cnt <= 25) WriteLED(LED_ALL, 1);
    else if (led_flash_cnt <= 50) WriteLED(LED_ALL, 0);
    else led_flash_cnt = 0;
  } else if (led_once_flag == 1) {
    WriteLED(LED_ALL, 0);
    led_once_flag = 0;
    led_flash_cnt = 0;
  }
}

void s1_led_control(void) {
  const BoardHooks& h = board_hooks();
  if (!(h.g_bset_callid && h.g_bset_cadence)) {
    // A single lit LED walks status, memory full, play, record, 250 ms each.
    u8 c = ++reg_flash_count;
    if (c <= 25) {
      WriteLED(LED_RECORD, 0);
      WriteLED(LED_STATUS, 1);
    } else if (c <= 50) {
      WriteLED(LED_STATUS, 0);
      WriteLED(LED_MEMFULL, 1);
    } else if (c <= 75) {
      WriteLED(LED_MEMFULL, 0);
      WriteLED(LED_PLAY, 1);
    } else if (c <= 100) {
      WriteLED(LED_PLAY, 0);
      WriteLED(LED_RECORD, 1);
    } else {
      reg_flash_count = 0;
    }
    return;
  }
  if (!stop_reg_flash) {
    h.all_led_off();
    stop_reg_flash = 1;
    h.flash_mem_full_check();
  }
  if (req_led_flash || g_led_function) return;
  u8 c = ++s1_flash_count;
  if (c <= 25) WriteLED(LED_STATUS, 1);
  else if (c <= 50) WriteLED(LED_STATUS, 0);
  else s1_flash_count = 0;
}

void check_link_status(u8 status) {
  g_LinkStatus = status;
  if (status) board_hooks().polling_ack(0);
  mt_printf("L> detect link status  %d\r\n", status);
}

void reset_gw(void) {
  mt_printf("\r\n reset ...\r\n\r\n");
  host_sync();
  watchdog_enable();  // arms the hardware watchdog
  g_watchdog = 0;     // and nothing pulses it any more
  for (int i = 0; i < 14; ++i) msleep(100);  // let the console drain
  for (;;) {
    mt_printf("\r\n RB_AUTOBOOT\r\n");
    host_reboot("reset_gw");
  }
}
