// Stand-in for the prompt player until it is built: the play-prompt command only notes
// its call in the stand-ins' log.
#include "prompts/ppt.h"

#include "platform/standin.h"

int process_ppt_msg(int ch, const u8*) {
  standin_note("process_ppt_msg %d", ch);
  return 0;
}
