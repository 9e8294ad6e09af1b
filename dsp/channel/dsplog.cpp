// The DSP host library's log lines on the console (see dsplog.h). Any thread may print;
// mt_printf never blocks.
#include "dsp/channel/dsplog.h"

#include "console/mtprint.h"
#include "dsp/hostlib/ut_osw.h"

namespace {

void dsp_print(const char* text) { mt_printf("%s", text); }

}  // namespace

void dsp_log_register(void) { UT_RegisterPrint(dsp_print); }
