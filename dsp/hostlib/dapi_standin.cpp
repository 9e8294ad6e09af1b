// The DSP host library is not built yet.
#include "dsp/hostlib/dapi.h"
