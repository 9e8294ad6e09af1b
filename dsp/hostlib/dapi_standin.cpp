// Stand-in for the public interface (DAPI_) and the connection machines until they are
// built: only the destroy machine's name exists, because the request engine lets it
// through to a channel being destroyed. It completes its request at once with 0 and sends
// nothing.
#include "dsp/hostlib/dapi.h"
#include "dsp/hostlib/dcore.h"

int32_t DCORE_DestroyConnection(DcoreChannel* channel, DtlMessage* message) {
  (void)message;
  if (channel == nullptr) return DCORE_ERR_BAD_ARG;
  uint16_t state;
  DcoreRequest* r = DCORE_FrontRequestStep(channel, "DCORE_DestroyConnection", &state);
  if (r == nullptr) return DCORE_ERR_STATE;
  return DCORE_Complete(channel, r, 0);
}
