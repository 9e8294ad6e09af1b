// Physical console lines: line 0 the UART, line 1 a second UART that is never opened,
// lines 2-6 user lines (remote-console connections) registered at run time with a table
// of operations. The channels and the line monitor reach the lines only through the
// COMM_ calls, which pick the UART code or the user line's operations by line number.
//
// Threads: the line monitor moves all channel text; the remote-console login threads read
// and write their own line directly. UART reads are serialised by the line's recursive
// mutex, which is never held across a wait; writes are single bytes and never block
// (a byte the terminal cannot take within a short wait is dropped).
#pragma once

#include <termios.h>

#include "platform/types.h"

constexpr int COMM_UART_LINE = 0;
constexpr int COMM_FIRST_USER_LINE = 2;
constexpr int COMM_USER_LINES = 5;  // lines 2-6
constexpr int COMM_PRINTF_BUFFER = 2048;

struct CommLineOps;
using CommRecvChar = int (*)(char* out, void* data);
using CommSendChar = int (*)(char character, void* data);
using CommRecvPacket = int (*)(char* buffer, int length, void* data, CommLineOps* table);
using CommSendPacket = int (*)(const char* buffer, int length, void* data, CommLineOps* table);
using CommCheckRx = int (*)(void* data, CommLineOps* table);
using CommClose = void (*)(void* data, CommLineOps* table);

// The operations of one user line, in the board's slot order.
struct CommLineOps {
  CommRecvChar recv_char;        // 1 when one byte was read; anything else: none
  CommSendChar send_char;        // the count sent
  CommRecvPacket recv_packet;    // the count read
  CommSendPacket send_packet;    // the count sent
  CommCheckRx check_rx_bytes;    // 1 input waits, 0 none, negative: the line is gone
  CommClose close;
  void* data;                    // the line's private copy of the registration data
};

// The line set-up: opens the UART ("/dev/ttyS0", else descriptor 0) with the board's
// settings, empties the user slots. 0.
int COMM_Initialize(void);
// The first free user line (2-6), or -ESRCH when all are taken.
int COMM_Get_Line_Free(void);
// Registers a user line (2-6) with a copy of data_length bytes of data; the table, or
// null for a bad line or when memory runs out.
CommLineOps* COMM_Open_Line_IF(int line, CommRecvChar recv_char, CommSendChar send_char,
                               CommRecvPacket recv_packet, CommSendPacket send_packet,
                               CommCheckRx check_rx_bytes, CommClose close, const void* data,
                               int data_length);
// Closes a user line: its close operation, then frees the table and the data copy.
void COMM_Close_Line_IF(int line);
// Empties a user slot without closing or freeing.
void COMM_Reset_Line_IF(int line);

// 1 and a byte; -1 when none waits (UART) or the line is unusable; a user line gives its
// recv_char result.
int COMM_Get_Char(int line, char* out);
// 0 (UART), the user line's send_char result, or -EL2HLT for an unusable line.
int COMM_Put_Char(int line, char character);
// The byte count written; 0 for an unusable line.
int COMM_Put_String(int line, const char* buffer, int length);
// UART: 1 when input waits, else -1. A user line gives check_rx_bytes (negative: gone).
int COMM_Recv_Bytes(int line);
// The bytes waiting, up to length (UART), or the user line's recv_packet.
int COMM_Get_String(int line, char* buffer, int length);
// Reads one character and echoes it; after a CR also LF when add_lf is set. 1 or -1.
int COMM_Get_Char_Echo(int line, char* out, int add_lf);
// Formats into a 2048-byte buffer (cut there) and writes to the line; the count written.
int COMM_printf(int line, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Discards the characters that wait on the UART.
void COMM_Reset_Receiver(int line);
// The descriptor that becomes readable when input arrives on the line (the UART's, or a
// remote line's socket), for a reader that sleeps in poll; -1 when the line has none
// that is known (a user line with adapters of its own), or is not open.
int COMM_Line_Fd(int line);
// 1 when the UART holds a character that it has already read ahead (its descriptor does
// not show it), else 0.
int COMM_Line_Held(int line);
int COMM_Get_PsuChar(char* out);      // line 0: 1 or -1
int COMM_Put_PsuChar(char character); // line 0: 0
void COMM_Uart_OnOff(int line, int on);
int COMM_Get_Baud_Rate(void);
int COMM_Set_Baud_Rate(int line, int rate);
int COMM_Get_Parity(int line);
int COMM_Get_Data_Bits(int line);
int COMM_Get_Stop_Bits(int line);
int COMM_Get_Flow_Control(int line);

// UART primitives (uart 0 or 1).
int tty_kbhit(int uart);                    // 1 when a character is available, else 0
int tty_readch(int uart);                   // one character; after tty_kbhit gave 1
void tty_writech(int uart, char character);

// The socket adapter of a remote-console line; data holds the socket descriptor.
int ETHER_Recv_Char(char* out, void* data);  // 1; 0 nothing waits or the peer closed; -1
int ETHER_Send_Char(char character, void* data);
int ETHER_Recv_Packet(char* buffer, int length, void* data);
int ETHER_Send_Packet(const char* buffer, int length, void* data);
// 1 readable, 0 nothing waits, -1 the peer has closed or the socket failed.
int ETHER_Check_Rx_Bytes(void* data);
void ETHER_Close(void* data);
