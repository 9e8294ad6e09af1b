// The console's memory windows: the processor's register space and the DSP's memory,
// mapped from "/dev/mem" once at console start-up, for the "mr" and "mw" commands.
//
// BULS_Initialize runs in the console start-up task before the maintenance task may read
// a key; the windows never change afterwards, so the readers take no lock.
#pragma once

#include "platform/types.h"

constexpr u32 BULS_REG_PA = 0x10000000;    // internal registers
constexpr u32 BULS_REG_SIZE = 0x200000;    // 2 MB
constexpr u32 BULS_DSP_MIN_SIZE = 0x100000;  // a smaller DSP memory region is not mapped

// Maps the windows: the registers when "/dev/mem" opens, the DSP memory and SMI memory
// regions when the Ethernet driver reports them (a base of 0 or a too small size maps
// nothing). Sizes are rounded down to whole pages.
void BULS_Initialize(void);

// Physical base, mapped address (null when not mapped) and size of each window.
u32 buls_getregmemory_pa(void);
volatile u8* buls_getregmemory_va(void);
u32 buls_getregmemory_size(void);
u32 buls_getdspmemory_pa(void);
volatile u8* buls_getdspmemory_va(void);
u32 buls_getdspmemory_size(void);
int buls_valid_dspmemory(void);  // non-zero when mapped with a size
u32 buls_getdspsmi_pa(void);     // read-only
volatile u8* buls_getdspsmi_va(void);
u32 buls_getdspsmi_size(void);
int buls_valid_dspsmi(void);

// The Ethernet driver's DSP memory region (command 0) and SMI region (command 1): 0 with
// base and size, or the negative errno of the driver.
int getmemorydspnotused(u32* base, u32* size);
int getmemorydspsmi(u32* base, u32* size);
