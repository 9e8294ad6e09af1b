// The board's serial console on the host: a null-modem cable between two pseudo-terminals.
//
// The application opens "/dev/ttyS0" with host_tty_open and gets the slave of the first
// pseudo-terminal: a real terminal, so its settings work as on the UART: CR to LF, raw, no
// echo on input, and on output what the board asks for (its OPOST | ONLCR sends every LF
// as CR LF; host_tty_setattr). The slave of the second one is linked at
// <root>/dev/ttyS0 for a person's terminal program (picocom, screen) or a test. A host
// thread joins the two masters like the cable: bytes typed at the far end reach the
// application, and its output reaches the far end.
//
// Under the run command the far end belongs to the serial-line holder (tools/serialline),
// which links <root>/dev/ttyS0 and hands its master to each board that starts, so that a
// terminal program stays attached across the board's restarts; without the holder the
// far end is made here.
//
// The far end is held open by the host, in raw mode, so nothing changes when a terminal
// program attaches or leaves. Output that nobody reads piles up to what the two
// pseudo-terminals and the cable's buffer hold (a few KB), and the rest is dropped: the
// application's writes never wait for a person. Input waits in the cable while the
// application is slow to read (the person's terminal is held back, as by flow control).
#pragma once

#include <termios.h>

// Opens a serial device of the board by its board path; only "/dev/ttyS0" exists. The
// first call sets up the cable, the link and the thread; each call gives a new descriptor
// on the application's end, opened with `flags` (O_NONBLOCK, O_NOCTTY are honoured).
// A descriptor, or -1 with errno: ENOENT for another path, or the error of the
// pseudo-terminal calls when the host has none.
int host_tty_open(const char* path, int flags);

// The host path of the far end's link ("" before the cable exists).
const char* host_tty_link();

// Applies line settings to a descriptor from host_tty_open, as the serial driver does,
// output processing included: the far end gets what the UART would put on the wire for
// those settings. tcsetattr's result.
int host_tty_setattr(int fd, const struct termios* settings);
// tcgetattr and tcflush on a descriptor from host_tty_open: the libc calls' results and errno.
int host_tcgetattr(int fd, struct termios* settings);
int host_tcflush(int fd, int queue);
