// The handler frame as the request machines (dcore_conn.cpp, dcore_feat.cpp) share it: the
// entry checks, the step counter, the answer check of a step and the completion, each
// with the machine's own log texts.
//
// Internal to the library core; any thread that runs a handler.
#pragma once

#include <cstdint>
#include <cstdio>

#include "dsp/hostlib/dcore.h"
#include "dsp/hostlib/dmgr.h"

namespace dcore_step {

// The two ways the machines word their completion and exit lines.
enum class Form : uint8_t {
  req,  // "<name> Completing req (state=%d status=%d conn=%u)", "Exiting <name>: Status = %d"
  Req,  // "<name>: Completing Req (State = %d) Status = %d", "<name>: Exiting with status %d"
};

struct Names {
  const char* name;     // in the state, completion and exit lines
  const char* entered;  // the whole entry line
  const char* invalid;  // the whole line for a null channel
  const char* empty;    // the name the empty-list line carries
  Form form;
  const char* eol;      // the machine's line end
};

// One run of a handler: its channel, its request and the step it runs.
struct Run {
  DcoreChannel* ch;
  DcoreRequest* r;
  uint16_t state;
  const Names* n;
};

constexpr int kMod = UT_MOD_CORE;

// Frame steps 1 to 3. False when the handler is to return `*rc` at once (a null channel,
// an empty list, a later step without its answer, which completes the request).
bool begin(const Names& n, DcoreChannel* ch, DtlMessage* msg, Run* run, int32_t* rc);

// The completion: status written, traces, DCORE_DoReqCompletion with the next request
// launched. The status (the record may be gone).
int32_t finish(Run& run, int32_t status);

// A step with nothing to wait for: the state moves on to the next step.
inline void skip(Run& run) { run.state = DCORE_NextStep(run.ch, run.r); }

// The answer to the command of the previous step: class 6 on a supervisor channel, else
// class 2; type 2 (a response) unless given.
int32_t check(const Run& run, const DtlMessage* msg, uint16_t fcode, uint8_t type = DCORE_TYPE_RESPONSE);

// A send's outcome as a step's result: 0 (waiting) or the completion with its failure.
inline int32_t sent(Run& run, int32_t rc) { return rc == 0 ? 0 : finish(run, rc); }

}  // namespace dcore_step
