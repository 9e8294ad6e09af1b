// One address that a door keeps across starts (the console: the address that logged in
// last), in a small file of its own: written only when the address changes, and whole at
// any power loss (a temporary under the unfinished mark beside it, synced, put in place by
// a rename, its folder synced). A record that is missing or broken gives no address.
//
// The record is one line, "A.B.C.D XXXX\n": the address and the CRC-16 (EccCrc16, four
// upper-case hex digits) of its dotted text. Any thread; no state. The write blocks for
// the syncs: callers write only on a change.
#pragma once

#include "platform/types.h"

// Writes addr (IPv4, host order, not 0) as the record at path. 0 when it is lasting, -1
// when a step failed (the old record, or none, then stands: the temporary is removed).
int doormemo_save(const char* path, u32 addr);
// The address of the record at path: 0 with *addr set when the record is whole, -1 when
// it is missing or broken (then *addr is 0).
int doormemo_load(const char* path, u32* addr);
