// Stand-in for the physical console lines until they are built: line 0 writes to the
// process's standard output and reads nothing; there are no user lines.
#include "console/commline.h"

#include <cerrno>
#include <cstdio>

int COMM_Initialize(void) { return 0; }

int COMM_Get_Char(int, char*) { return -1; }

int COMM_Put_Char(int line, char character) {
  if (line != 0) return -EL2HLT;
  fputc(character, stdout);
  fflush(stdout);
  return 0;
}

int COMM_Put_String(int line, const char* buffer, int length) {
  if (line != 0 || length <= 0) return 0;
  size_t n = fwrite(buffer, 1, static_cast<size_t>(length), stdout);
  fflush(stdout);
  return static_cast<int>(n);
}

int COMM_Recv_Bytes(int line) { return line == 0 ? -1 : -EL2HLT; }
