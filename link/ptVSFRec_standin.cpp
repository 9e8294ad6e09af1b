// Stand-in for the transfer endpoint until it is built: no listening socket.
#include "link/ptVSFRec.h"

int ptVSFRecInitialize(void) { return 0; }
int ptVSFRecTerminate(void) { return 0; }
