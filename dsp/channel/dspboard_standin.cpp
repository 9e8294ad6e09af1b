// Stand-in for the DSP start-up until it is built: the misc descriptors are opened as the
// start-up opens them, so that the time-slot commands and the registration reach the
// driver, and the relay and crypto driver is opened and its relays set up, so that the
// message encryption has its cipher; there is no DSP.
#include "dsp/channel/dspboard.h"

#include <cstdio>
#include <fcntl.h>

#include "console/mtprint.h"
#include "dsp/channel/dsphooks.h"
#include "dsp/channel/relay.h"
#include "dsp/hostlib/ut_osw.h"
#include "host/host_dev.h"
#include "platform/board.h"

char g_ascSPUCode[32];
char g_ascDSPCode[32];
char g_ascT38Code[32];
int fd_mute = -1;
int g_fdIpFilter = -1;
int fd_highway0_Start = -1, fd_highway0_End = -1;
int fd_highway1_Start = -1, fd_highway1_End = -1;
int fd_highway2_Start = -1, fd_highway2_End = -1;
int fd_brdtype = -1;
std::atomic<u16> g_usTxGain{0x003C};
std::atomic<u16> g_usRxGain{0xFF74};
std::atomic<u16> g_wVlanTag{0xFFFF};

namespace {

int open_bound(int function, int flags) {
  const int fd = host_dev_open("/dev/nolbmisc", flags | O_NONBLOCK);
  if (fd >= 0) host_dev_ioctl(fd, static_cast<unsigned long>(function), nullptr);
  return fd;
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

int Dapi_Init_Dev(void) {
  dsp_hooks_register();  // before the library starts: its lines and hooks reach the board
  g_fdIpFilter = host_dev_open("/dev/devNetc", O_RDWR | O_NONBLOCK);
  if (g_fdIpFilter < 0) mt_printf_or_stdout("VAINIT : dev(ipfilter) open fail!\r\n");
  else csp_initRelay(RELAY_CH_COUNT);
  g_wVlanTag = 0xFFFF;
  return 0;
}

// The console's entry to the library's log thresholds: the one piece of the glue that
// stands already.
void set_dbgmode(int module, int level) { UT_SetDebugLevel(module, level); }

void SetUserDebugLevel(int module, int level) { set_dbgmode(module, level); }
