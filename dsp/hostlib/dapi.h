// The DSP host library's public interface.
#pragma once
// The public interface (DAPI_) and the connection and feature machines are not built yet;
// the request engine (dcore.h), the command builders (dspcmds.h), the registry (dmgr.h)
// and the layers below them (ut_osw, ut_cont, dtl, deth) are.
