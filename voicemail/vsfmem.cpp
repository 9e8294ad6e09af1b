// Free-space supervision: when memory is full, the memory-full LED, the Kebo's memory
// queries and the console's view of free memory, from the store's figures (vmstore.h).
//
// Main thread (start-up, link commands, the LED cadence), the console task (dispnd) and
// the record path (drv_memory_check). Sums are 64-bit: four partitions of a large host
// disk pass 2^31 KB.
#include "voicemail/vsfmem.h"

#include <cstdint>

#include "console/mtprint.h"
#include "link/linkapp.h"
#include "platform/board.h"
#include "voicemail/vsf.h"

std::atomic<u8> g_mem_full{0};

namespace {

using i64 = int64_t;

constexpr i64 kSysMbCap = 15;
constexpr i64 kUsrMbCap = 3200;

// A user partition there is: none but on the voice-mail board.
bool present(int id) {
  if (!vsf_user_board()) return false;
  int ids[VSF_USER_PARTS];
  const int n = vsf_scan_ids(VSF_SCAN_PRESENT, ids);
  for (int i = 0; i < n; ++i)
    if (ids[i] == id) return true;
  return false;
}

// Free (or total) KB of the user partitions there are.
VsfSpace user_space(bool total = false) { return vsf_user_board() ? vsf_user_space(VSF_SCAN_PRESENT, total) : VsfSpace{}; }

// Free KB of a user partition; 0 when it is not there.
i64 user_free(int id) { return present(id) ? drv_free_memory_size(id) : 0; }

i64 user_free_sum() { return user_space().sum; }

bool user_full() { return user_free_sum() <= VSF_USR_FULL_KB; }
bool sys_full() { return SORN_DiskFreeSize(VSF_SG_DIR) <= VSF_SYS_FULL_KB; }

// Whole megabytes of a KB value, 0 when it is not positive, capped.
u16 to_mb(i64 kb, i64 cap) {
  const i64 mb = kb > 0 ? kb / 1024 : 0;
  return static_cast<u16>(mb < cap ? mb : cap);
}

// Event 40: the full flag, as the Kebo's query and the deletes report it.
int report_full(int ch) {
  bool full;
  if (g_oboard_type == 1) {
    full = user_full();
    if (full) memory_led_control(1);
  } else {
    full = sys_full();  // the system partition never lights the LED
  }
  const u8 flag = full ? 1 : 0;
  send_event_to_kebo(ch, 40, 1, &flag);
  return flag;
}

}  // namespace

int drv_memory_check(int id) {
  if (id == NAND_SYS) return sys_full() ? 1 : 0;
  const i64 free_kb = user_free(id);
  const i64 limit = nand31_exist ? VSF_USR4_FULL_KB : nand22_exist ? VSF_USR2_FULL_KB : VSF_USR_FULL_KB;
  return free_kb <= limit ? 1 : 0;
}

int memory_check(int, u8* status, int kind) {
  if (kind != 0) {
    if (!user_full()) {
      if (status) *status = 0;
      turnoff_memfull_led();
      return 0;
    }
    memory_led_control(1);
    if (status) *status = 3;
  } else {
    if (!sys_full()) {
      turnoff_memfull_led();
      return 0;
    }
    if (status) *status = 1;
  }
  mt_printf("[memory_check] : type=%s, full=%s\r\n", kind != 0 ? "USR" : "SYS", "full");
  return 1;
}

int mem_full_check(int ch) {
  report_full(ch);
  return 0;
}

int mem_full_check_after_delete(int ch) { return report_full(ch); }

void flash_mem_full_check(void) {
  if (g_oboard_type == 1 && user_full()) memory_led_control(1);
}

int check_current_memory(int) {
  const i64 sys_total = static_cast<i64>(VSF_DiskMaxSize(VSF_SG_DIR)) - VSF_SYS_RESERVE_KB;
  const i64 sys_free = static_cast<i64>(SORN_DiskFreeSize(VSF_SG_DIR)) - VSF_SYS_RESERVE_KB;
  i64 usr_free = 0, usr_total = 0;
  if (vsf_user_board()) {
    usr_free = user_space().sum - VSF_USR_FULL_KB;
    usr_total = user_space(true).sum - VSF_USR_FULL_KB;
  }
  const u16 sys_free_mb = to_mb(sys_free, kSysMbCap), sys_total_mb = to_mb(sys_total, kSysMbCap);
  const u16 usr_free_mb = to_mb(usr_free, kUsrMbCap), usr_total_mb = to_mb(usr_total, kUsrMbCap);
  mt_printf("[Check Memory]\r\n");
  mt_printf("SYS Memory : (%d) MB free, (%d) MB total\r\n", sys_free_mb, sys_total_mb);
  mt_printf("USR Memory : (%d) MB free, (%d) MB total\r\n", usr_free_mb, usr_total_mb);

  u8 body[8] = {1, 2, static_cast<u8>(usr_free_mb >> 8), static_cast<u8>(usr_free_mb),
                2, 2, static_cast<u8>(usr_total_mb >> 8), static_cast<u8>(usr_total_mb)};
  const u16 len = g_oSystem == 9 ? 8 : 4;  // the total only for the Dru system
  return send_vexil_msg(g_call_id[0], 39, len, body, str_tovi_ipaddr);
}

void display_current_memory(void) {
  const i64 sys_free = SORN_DiskFreeSize(VSF_SG_DIR);
  mt_printf("dsize1  = %dMB free\n", static_cast<int>((sys_free - VSF_SYS_RESERVE_KB) / 1024));
  i64 d[4] = {};
  if (vsf_user_board()) {
    const VsfSpace u = user_space();
    for (int i = 0; i < VSF_USER_PARTS; ++i) d[i] = u.kb[i];
    // Each partition gives up its share of the user reserve.
    if (nand31_exist) {
      for (i64& v : d) v -= VSF_USR4_FULL_KB;
    } else if (nand22_exist) {
      d[0] -= VSF_USR2_FULL_KB;
      d[1] -= VSF_USR2_FULL_KB;
    } else {
      d[0] -= VSF_USR_FULL_KB;
    }
  }
  mt_printf("dsize21 = %dMB free\r\n", static_cast<int>(d[0] / 1024));
  mt_printf("dsize22 = %dMB free\r\n", static_cast<int>(d[1] / 1024));
  mt_printf("dsize31 = %dMB free\r\n", static_cast<int>(d[2] / 1024));
  mt_printf("dsize32 = %dMB free\r\n", static_cast<int>(d[3] / 1024));
  const i64 sum = d[0] + d[1] + d[2] + d[3];
  const i64 usr_mb = sum <= 0 ? 0 : sum < 1024 ? 1 : sum / 1024;
  mt_printf("[Memory]\r\n");
  mt_printf("System Greeting : %d MB free\r\n", static_cast<int>((sys_free - VSF_SYS_RESERVE_KB) / 1024));
  mt_printf("User message    : %d MB free\r\n", static_cast<int>(usr_mb));
}

void memory_led_control(int on) {
  WriteLED(LED_MEMFULL, on ? 1 : 0);
  if (on) g_mem_full = 1;
}

void turnoff_memfull_led(void) {
  if (g_mem_full != 1) return;
  WriteLED(LED_MEMFULL, 0);
  g_mem_full = 0;
}

u16 get_msg_type_lang(const u8* cmd, u8* type, u8* set) {
  *type = cmd[3];
  *set = *type == MSG_TYPE_USER ? 0 : cmd[6];
  return static_cast<u16>(cmd[4] << 8 | cmd[5]);
}
