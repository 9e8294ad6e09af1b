// The language set of a prompt-set slot, by the nation id of its "prompt.ver", and the
// empty set HL, which answers nothing.
//
// Pure. Nation ids without a set of their own, 0 and 255 (no set) get the English set.
#include "prompts/pptbuild.h"

PptAction process_ppt_HL(const PptArgs&, PptList&) { return PPT_ACT_NONE; }

PptDispatch ppt_set_of_nation(u8 nation_id) {
  switch (nation_id) {
    case 3: return process_ppt_AS;
    case 8: return process_ppt_BZ;
    case 13: return process_ppt_CH;
    case 19: return process_ppt_DM;
    case 26: return process_ppt_FR;
    case 28: return process_ppt_GM;
    case 30: return process_ppt_GR;
    case 42: return process_ppt_IS;
    case 43: return process_ppt_IT;
    case 44: return process_ppt_JP;
    case 45: return process_ppt_JD;
    case 47: return process_ppt_KR;
    case 60: return process_ppt_NW;
    case 68: return process_ppt_PL;
    case 69: return process_ppt_PT;
    case 76: return process_ppt_SP;
    case 79: return process_ppt_SW;
    case 81: return process_ppt_TH;
    case 83: return process_ppt_TK;
    case 89: return process_ppt_CIS;
    case 90: return process_ppt_HL;
    default: return process_ppt_US;
  }
}
