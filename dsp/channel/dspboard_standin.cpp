// Stand-in for the DSP start-up until it is built: no descriptors, no DSP.
#include "dsp/channel/dspboard.h"

char g_ascSPUCode[32];
char g_ascDSPCode[32];
char g_ascT38Code[32];
int fd_mute = -1;
int g_fdIpFilter = -1;
std::atomic<u16> g_usTxGain{0x003C};
std::atomic<u16> g_usRxGain{0xFF74};

void tdm_Init_Highway_Control_Register(void) {}
int Dapi_Init_Dev(void) { return 0; }
