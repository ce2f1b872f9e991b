// Handle guards of the run-time environment.
#include "measlib/script/script_rte.h"

#include <exception>

#include "measlib/foundation/error_conversions.h"
#include "measlib/script/tokens.h"

namespace QvMeasSrv {

Result RteHandleGuard::Release() {
    if (handle_ == 0 || rte_ == nullptr)
        return Result();
    Result released;
    switch (kind_) {
        case Kind::Symbol:
            released = rte_->ReleaseSymbolHandle(handle_);
            break;
        case Kind::Function:
            released = rte_->ReleaseFunctionHandle(handle_);
            break;
        case Kind::RpcMethod:
            released = rte_->ReleaseRpcMethodHandle(handle_);
            break;
    }
    if (released.IsOk())
        handle_ = 0;
    return released;
}

std::uint64_t RteHandleGuard::Detach() noexcept {
    const std::uint64_t handle = handle_;
    handle_ = 0;
    return handle;
}

RteHandleGuard::~RteHandleGuard() {
    try {
        (void)Release();
    } catch (const std::exception&) {
        (void)ResultFromCurrentException();
    } catch (...) {
        const char* context = kind_ == Kind::Symbol     ? "Failed to release symbol handle in destructor"
                              : kind_ == Kind::Function ? "Failed to release function handle in destructor"
                                                        : "Failed to release rpc method handle in destructor";
        (void)UnknownExceptionResult(context, QV_HERE);
    }
}

}  // namespace QvMeasSrv
