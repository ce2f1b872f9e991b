// Script-driven filters, transforms and join predicates run on the script
// compiler and virtual machine with the dataset run-time environments. A
// build of the script module without them still builds the query engine;
// the script-driven kinds then answer "not supported".
#pragma once

#if __has_include("measlib/script/sample_rte.h")
#define QV_QUERY_SCRIPTS 1
#include "measlib/script/interpreter.h"
#include "measlib/script/sample_rte.h"
#else
#define QV_QUERY_SCRIPTS 0
#include "measlib/script/interpreter.h"

namespace QvMeasSrv {
class SampleScriptRTE {};
class JoinScriptRTE {};
}  // namespace QvMeasSrv
#endif

#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/result.h"

namespace QvMeasSrv::Detail {

inline Result ScriptsNotAvailable() {
    return Result::FromCodeText(ErrorCode::ServiceNotSupported,
                                "Scripts are not available in this build of the query engine.", QV_HERE);
}

}  // namespace QvMeasSrv::Detail
