// Transfer endpoint of the link stack (TCP port 7176). Only the start and stop that the
// stack's entry calls are declared here.
#pragma once

// Opens the listening socket; 0 whatever happened (the endpoint never fails the stack).
int ptVSFRecInitialize(void);
// Closes the listening socket and any client.
int ptVSFRecTerminate(void);
