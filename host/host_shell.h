// The board's shell, interpreted by the host layer. The application never runs /bin/sh.
//
// host_system takes what the board passes to system() and answers as system() would (a
// wait status: 0 for success, the exit code in bits 8-15). One command line may hold
// commands joined by ";" or "&&", "> file" or ">> file" for standard output, "2>..." and
// a trailing "&", which are accepted and ignored.
//
//   file commands, done natively under the board root:
//     cp [-rRfap] src... dst   mv src dst   rm [-rf] path...   mkdir [-p] dir...
//     rmdir dir   touch file   chmod mode path...   ls [-l] [path...]   cat file...
//     echo text...   df [-k] [path]   sync   mount (the table)   sh file (its lines, here)
//   recorded in <root>/host/commands.log and logged, never applied to the machine:
//     ifconfig, route, ping, sysctl, insmod, rmmod, hwclock, udhcpc, killall, mount and
//     umount with arguments (they change only the root's /proc/mounts), echo into /proc
//     or /sys
//   the USB stick: while <root>/host/usb.inserted exists, "mount [-t vfat] /dev/sda[1]
//     /mnt/usb" adds its line to the mount table and makes "/mnt/usb" lead into the
//     stick's content, <root>/host/usbstick; "umount /mnt/usb" undoes both. A mount on a
//     mount point already in the table fails; a board that starts has no stick mounted.
//   reboot: the host's reboot hook
//   anything else: refused with a log line and the status of a command not found (127).
//
// Wildcards (*, ? and [...]) expand as a shell expands them, never to "." or "..". Every
// path a command touches, after expansion and the symbolic links the kernel would follow,
// lies under the root: a command that names anything else is refused whole, with a log
// line, before it touches anything. Links inside a tree that cp -r copies are copied as
// links.
//
// Thread-safe; output goes to the process's standard output or the redirection. Each
// command line runs on a thread of its own with a stack the size of a process's, as a
// board's shell runs as a process of its own; the caller waits for it, so a caller with a
// small stack (the maintenance task's 32 KB) can run any command. A "reboot" in a line
// ends what follows it and reboots from the caller's thread.
#pragma once

int host_system(const char* command);
