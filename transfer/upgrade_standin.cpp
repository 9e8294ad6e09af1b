// Stand-in for the image download clients until they are built.
#include "transfer/upgrade.h"

std::atomic<u8> g_bDownloading{0};
