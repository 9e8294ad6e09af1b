// The console's line editor and argument parser.
//
// PAR_GetArguments reads one line from an input channel and echoes it on a print channel:
// backspace, masked passwords, a time-out, and (with a history) recall of earlier lines
// with cursor up and down. par_parse splits a line into at most 20 words in place.
//
// Thread: the caller's (the maintenance task; the remote-console login threads use only
// the splitter). A history belongs to one thread. Limits: 1600 characters a line, 20
// words; a longer line ends at its 1600th character.
#pragma once

#include "platform/types.h"

constexpr int PAR_MAX_ARGS = 20;
constexpr int PAR_LINE_SIZE = 1600;

// One parsed command line. argv points into line, so a record is copied with par_assign.
struct ParArgs {
  i32 argc;                          // words (0-20)
  char* argv[PAR_MAX_ARGS];          // the words; from argc on, the empty end of the line
  char line[PAR_LINE_SIZE + 1];      // the line, words cut in place
  char raw[PAR_LINE_SIZE + 1];       // as typed (a leading blank is not kept); after
                                     // splitting, the whole line as stored
  i32 raw_length;
};

// A ring of earlier lines.
struct ParHist {
  char* prompt;        // private copy of the prompt
  i32 capacity;        // slots
  i32 count;           // lines stored (at most capacity)
  i32 current;         // slot of the newest line
  ParArgs* entries;    // capacity records
};

// 0 a line was read; -1 null arguments; -4 the input channel is closed; -5 no key for
// time_out ticks of 10 ms (-1: no time-out). history may be null.
int PAR_GetArguments(int print_channel, int input_channel, int mask, int lower,
                     ParArgs* arguments, int time_out, ParHist* history);

// Splits the line into words; argc.
int par_parse(ParArgs* arguments);
// Copies a record, its words pointing into the copy's own line.
void par_assign(ParArgs* to, const ParArgs* from);

// 0; -ENOENT when memory runs out (the old history stays); -1 null history or capacity < 1.
int par_init(ParHist* history, const char* prompt, int capacity);
// 1 when the 10 ms clock is past start + span; span -1 never times out.
int par_checktimeout(i32 start, i32 span);

// Echo on a print channel; a channel below 0 makes each of them do nothing.
void par_putc(int print_channel, char character);
void par_puts(int print_channel, const char* text);
void par_deletechar(int print_channel);
void par_newline(int print_channel);
void par_delete(int print_channel, const ParArgs* arguments);
void par_updatecmdline(int print_channel, const ParArgs* old_line, const ParArgs* new_line);
int par_lflongcmdline(int print_channel, const ParHist* history, const ParArgs* arguments);

// History ring.
int par_count(ParHist* history, int add);
int par_move(ParHist* history, int delta);
ParArgs* par_current(ParHist* history);
int par_copy(ParHist* history, ParArgs* record, int slot, int direction);
int par_putkey(ParHist* history, const ParArgs* arguments);
int par_getkey(ParHist* history, ParArgs* out, int position);
int par_compare(const ParArgs* a, const ParArgs* b);
int par_rawpush(ParArgs* arguments, char character);
void par_rawpop(ParArgs* arguments);
void par_rawreset(ParArgs* arguments);
void par_reset(ParHist* history);
int par_getindex(const ParHist* history, const ParArgs* entry);
