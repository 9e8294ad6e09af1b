// Physical console lines: line 0 the UART, line 1 a second UART that is never opened,
// lines 2-6 user lines (remote-console connections) registered at run time.
// Only the line monitor moves channel text over them.
#pragma once

int COMM_Initialize(void);
// 1 and a byte, or -1 when none waits (or the line is unusable).
int COMM_Get_Char(int line, char* out);
// 0 (UART), the user line's count, or -EL2HLT for an unusable line.
int COMM_Put_Char(int line, char character);
// The byte count written; 0 for an unusable line.
int COMM_Put_String(int line, const char* buffer, int length);
// 1 when input waits, -1 (UART) or 0 when none; negative for a lost user line.
int COMM_Recv_Bytes(int line);
