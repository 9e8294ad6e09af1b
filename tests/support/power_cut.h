// A cut of the board's power, or a kill of its process, at a chosen step of the storage,
// for tests that check what stored files a cut leaves. Meant for a forked child that
// makes one write and ends at its nth step; the parent then starts the board again on
// the same root and looks at what is there.
//
// Steps are the host layer's writes to regular files, syncs of a file or folder, whole
// file-system syncs, renames (trades of two names among them) and removals. The cut comes in place of the nth one (in a
// write, after half of it) and ends the process with power_cut::kExit:
// - kill: what the process wrote stays, as after SIGKILL or a crash: the kernel still holds
//   it and writes it out;
// - power: what no sync made lasting is lost, as after a power loss before the kernel wrote
//   anything back: a file's content goes back to what it held at its last sync (a file
//   never synced is empty), a folder's names to those it held at its last sync (renames,
//   new names and removals since are undone), and a whole file-system sync makes
//   everything lasting. A file is followed by its inode (number and birth), not its name.
// What lies under the board root when the watch starts counts as lasting.
//
// One process, one thread: the hooks are the host layer's (host_set_io), installed by
// arm and removed by disarm. Limits: the root is read whole at the start and at each
// whole sync, so it should hold megabytes, not gigabytes; folders, regular files and
// nothing else (links, sockets and devices are left as they are).
#pragma once

namespace power_cut {

enum Mode { KILL, POWER };

constexpr int kExit = 3;  // the process's exit when the cut came

// Starts counting steps in this process; the cut comes at step `at` (0: never). With
// no_exchange, trading two paths in one step fails with EINVAL, as on a file system that
// cannot.
void arm(int at, Mode mode, bool no_exchange = false);
// After arm: the nth sync from now on (of a file or folder, or of the whole file system;
// 1 = the next) fails with EIO and syncs nothing, as a flash whose write-back failed.
void fail_sync(int nth);
// After arm: the next write to a file whose board path starts with `prefix` fails with EIO
// and writes nothing, as a flash that refused it; later writes go through.
void fail_write(const char* prefix);
// Stops counting and removes the hooks; the steps taken so far.
int disarm();
// The syncs made since arm.
int syncs();
// A cut now, whatever the step: with POWER, what no sync made lasting is undone. Ends the
// process with kExit.
[[noreturn]] void cut_now();

}  // namespace power_cut
