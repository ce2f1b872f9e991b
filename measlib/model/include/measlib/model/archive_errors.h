// How the archives of the type model turn an exception that leaves a reading
// or writing step into a Result.
#pragma once

#include "measlib/foundation/result.h"

namespace QvMeasSrv {

// Code 0x72C, the context followed by ". Unknown exception was thrown.".
Result OtherExceptionResult(const char* context) noexcept;

// Call inside a catch handler: the exception in flight as a Result: a KPW
// client error, an archive error and a stream error by their own
// conversions, any other standard exception as code 0x72C with its text,
// anything else as OtherExceptionResult("Exception"). Never throws (a failure
// to build the message leaves the bare code 0x8000).
Result ArchiveExceptionResult() noexcept;

}  // namespace QvMeasSrv
