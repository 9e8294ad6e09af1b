// Stand-in for the diagnostic memory windows until they are built: nothing to map.
#include "console/buls.h"

void BULS_Initialize(void) {}
