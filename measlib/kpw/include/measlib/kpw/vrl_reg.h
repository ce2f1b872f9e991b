// Loader of the runtime's VRL registration library.
//
// Finds and loads "libQvMeasVrlReg.so" on first use, obtains its control
// object through MeasVrlRegGetCtrl, initialises it and offers it to the
// user-mode ports. It counts the ports created through it and refuses to
// unload the library while any of them is alive. The library is loaded only
// from a configured absolute path or from "Bin" below the measurement core's
// configuration directory, never from the working directory.
#pragma once

#include <string>

#include "measlib/foundation/result.h"
#include "measlib/kpw/vrl_reg_abi.h"

namespace QvMeasSrv {

// The process-wide control wrapper; loads the library on the first call and
// afterwards answers the stored result of that load.
ResultOr<IMeasVrlRegCtrl*> GetVrlRegCtrl();
// Unloads the library when no port is alive; the next GetVrlRegCtrl loads it
// again.
Result UnloadVrlRegCtrl();
// Names the registration library to try first (an absolute path); an empty
// text removes it. Takes effect at the next load.
Result SetVrlRegLibraryPath(const std::string& absolutePath);

}  // namespace QvMeasSrv
