// The Greek set: the English set apart from its message counts, which read no urgent
// count, and the seven numbers 264, 269, 271, 292, 297, 309 and 318, which play alone.
//
// Pure (see pptbuild.h).
#include "prompts/pptwords.h"

void ppt_YOU_HAVE_GR(const PptArgs& a, PptList& out) {
  ppt_you_have_common(a, out, vsf_count_message_US, false, true);
}

namespace {

constexpr PptEntry kOwnGR[] = {{19, ppt_YOU_HAVE_GR}};

}  // namespace

PptAction process_ppt_GR(const PptArgs& a, PptList& out) {
  return ppt_dispatch_over(kOwnGR, kPptLongAlone, process_ppt_US, a, out);
}
