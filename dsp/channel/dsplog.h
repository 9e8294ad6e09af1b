// The board's side of the DSP host library's logging: the library knows nothing of the
// console, so the board hands it a print function at start-up.
#pragma once

// Sends the library's lines (UT_VxLog) to the console through mt_printf. Called by the
// DSP start-up before the library starts; until then the lines go to standard output.
void dsp_log_register(void);
