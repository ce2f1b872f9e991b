// The compiler's entry point. This build carries no script compiler: a
// compile request is refused, so that callers get a clear result instead of
// an empty chunk.
#include "measlib/script/compiler.h"

#include "storage_internal.h"

namespace QvMeasSrv {

Result Compiler::Compile(const char*, std::size_t, const std::shared_ptr<ByteCode>&, IScriptRTE*) {
    return ScriptDetail::Fail(ErrorCode::ServiceNotSupported, "The script compiler is not available.", QV_HERE);
}

}  // namespace QvMeasSrv
