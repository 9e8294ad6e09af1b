// Stand-in for the sub-control protocols of the link (the NAT probe and the parameter
// messages) until they are built: their packets are acknowledged and go no further.
#include "link/ptPktRx.h"

void ptPktRxProcessSubCtlSTUNMsg(PktRxBuf*) {}
void ptPktRxProcessSubCtlParamMsg(PktRxBuf*) {}
