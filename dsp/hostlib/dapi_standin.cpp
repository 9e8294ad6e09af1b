// The public interface (DAPI_) and the request engine are not built yet; the layers below
// them (ut_osw, ut_cont, dtl, deth) are.
#include "dsp/hostlib/dapi.h"
