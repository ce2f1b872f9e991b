// Shared by the plain and real-time waitable primitives.
#pragma once

#include "measlib/foundation/result.h"

namespace QvMeasSrv::EventsInternal {

// Call inside a catch handler. The library's own exceptions and standard
// exceptions become results by their type; anything else becomes code 0x72C
// with `unknownMessage` followed by ". Unknown exception was thrown.".
Result ResultFromCaughtException(const char* unknownMessage) noexcept;

}  // namespace QvMeasSrv::EventsInternal
