// The console's memory windows (see buls.h).
//
// On the host "/dev/mem" is a set of file-backed windows under the root, never the host's
// own memory (host_dev.h). The windows are mapped once and stay mapped for the process's
// life. Limits: three windows; the register window is 2 MB.
#include "console/buls.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <sys/mman.h>

#include "host/host_dev.h"
#include "host/host_eth.h"

namespace {

constexpr u32 kPageSize = 4096;  // the board's page

struct Window {
  u32 pa;            // physical base
  volatile u8* va;   // mapped address, null when not mapped
  u32 size;          // bytes mapped
};
Window g_reg{BULS_REG_PA, nullptr, BULS_REG_SIZE};
Window g_dsp{0, nullptr, 0};
Window g_smi{0, nullptr, 0};

void put_be32(u8* b, u32 v) {
  for (int i = 0; i < 4; ++i) b[i] = static_cast<u8>(v >> (24 - 8 * i));
}
u32 le32(const u8* b) { return u32{b[0]} | (u32{b[1]} << 8) | (u32{b[2]} << 16) | (u32{b[3]} << 24); }

// Request 0x89FB on "eth0" in the host's form: the answer block travels in the request.
int region(u8 command, u32* base, u32* size) {
  u8 r[HOST_ETH_DSP_MEM_HDR + 8] = {};
  memcpy(r, "eth0", 4);
  r[16] = command;
  put_be32(r + 21, 8);
  if (host_eth_ioctl(HOST_ETH_DSP_MEMORY, r, sizeof r) != 0) return -errno;
  *base = le32(r + HOST_ETH_DSP_MEM_HDR);
  *size = le32(r + HOST_ETH_DSP_MEM_HDR + 4);
  return 0;
}

void map(int fd, Window& w, u32 pa, u32 size, int prot) {
  void* va = host_dev_mmap(fd, pa, size, prot);
  if (va == MAP_FAILED) return;
  w = {pa, static_cast<volatile u8*>(va), size};
}

}  // namespace

void BULS_Initialize(void) {
  // Set up once on the board; a second call (tests) starts from no windows.
  for (Window* w : {&g_reg, &g_dsp, &g_smi}) {
    if (w->va != nullptr) host_dev_munmap(const_cast<u8*>(w->va), w->size);
    w->va = nullptr;
  }
  g_dsp.size = g_smi.size = 0;
  const int fd = host_dev_open("/dev/mem", O_RDWR | O_SYNC);
  if (fd < 0) return;
  map(fd, g_reg, BULS_REG_PA, BULS_REG_SIZE, PROT_READ | PROT_WRITE);
  u32 base = 0, size = 0;
  if (getmemorydspnotused(&base, &size) == 0 && base != 0 && size >= BULS_DSP_MIN_SIZE)
    map(fd, g_dsp, base, size & ~(kPageSize - 1), PROT_READ | PROT_WRITE);
  // A region smaller than a page rounds down to nothing and stays unmapped.
  if (getmemorydspsmi(&base, &size) == 0 && base != 0 && size >= 1 && (size & ~(kPageSize - 1)) != 0)
    map(fd, g_smi, base, size & ~(kPageSize - 1), PROT_READ);
  host_dev_close(fd);  // the mappings stay
}

u32 buls_getregmemory_pa(void) { return g_reg.pa; }
volatile u8* buls_getregmemory_va(void) { return g_reg.va; }
u32 buls_getregmemory_size(void) { return BULS_REG_SIZE; }
u32 buls_getdspmemory_pa(void) { return g_dsp.pa; }
volatile u8* buls_getdspmemory_va(void) { return g_dsp.va; }
u32 buls_getdspmemory_size(void) { return g_dsp.size; }
int buls_valid_dspmemory(void) { return g_dsp.va != nullptr && g_dsp.size > 0; }
u32 buls_getdspsmi_pa(void) { return g_smi.pa; }
volatile u8* buls_getdspsmi_va(void) { return g_smi.va; }
u32 buls_getdspsmi_size(void) { return g_smi.size; }
int buls_valid_dspsmi(void) { return g_smi.va != nullptr && g_smi.size > 0; }

int getmemorydspnotused(u32* base, u32* size) { return region(0, base, size); }
int getmemorydspsmi(u32* base, u32* size) { return region(1, base, size); }
