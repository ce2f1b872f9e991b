// Handle guards of the run-time environment.
#include "measlib/script/script_rte.h"

#include <cstring>
#include <exception>
#include <string>

#include "measlib/foundation/error_conversions.h"
#include "measlib/script/object.h"
#include "measlib/script/scalar_storage.h"
#include "measlib/script/tokens.h"
#include "measlib/foundation/strings.h"

namespace QvMeasSrv {

// Gives the handle back through the release call that matches its kind. A zero handle or a null
// environment counts as success with no call made. The handle is cleared only after a successful
// release, so after a failure the guard still holds it and a later call, or the destructor, tries
// again.
Result RteHandleGuard::Release() {
    if (handle_ == 0 || rte_ == nullptr)
        return Result();
    Result released;
    switch (kind_) {
        case Kind::Symbol: released = rte_->ReleaseSymbolHandle(handle_); break;
        case Kind::Function: released = rte_->ReleaseFunctionHandle(handle_); break;
        case Kind::RpcMethod: released = rte_->ReleaseRpcMethodHandle(handle_); break;
    }
    if (released.IsOk())
        handle_ = 0;
    return released;
}

// Hands the duty to release over to the caller. With the handle at zero, the destructor's Release
// returns at once.
std::uint64_t RteHandleGuard::Detach() noexcept {
    const std::uint64_t handle = handle_;
    handle_ = 0;
    return handle;
}

// The result of the release is dropped, since a destructor has nobody to return it to. Both catch
// clauses are needed because an exception leaving a destructor ends the process.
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

// --- ScriptRTERT ------------------------------------------------------------------------------

ScriptRTERT::ScriptRTERT(ILocalScriptRTE* local) noexcept : local_(local) {
    // The wrapper holds its own reference for its whole life, paired with the QvRelease in the
    // destructor. A null pointer is accepted here and reported later by each forwarded call.
    if (local_ != nullptr)
        local_->QvAddRef();
}

ScriptRTERT::~ScriptRTERT() {
    if (local_ != nullptr)
        local_->QvRelease();
}

// Turns a 32-bit status into a Result. Every non-negative status becomes plain success, so a
// positive value is not passed on. For a negative one, the 13 bits from bit 16 upward choose how
// the code is cut out: 0x98538001 gives 0x1853 and so code 0x8001, while 0x98110005 gives 0x1811
// and code 5.
Result ScriptRTERT::FromStatus(std::int32_t status) noexcept {
    if (status >= 0)
        return Result();
    const auto value = static_cast<std::uint32_t>(status);
    const std::uint32_t facility = (value >> 16) & 0x1FFF;
    if (facility == 0x1853)
        return Result::FromCode(value & 0xFFFF);
    if (facility == 0x1811)
        return Result::FromCode(value & 0xFFF);
    // A failure of any other facility loses its own number and is reported as 0x8000.
    return Result::FromCode(0x8000);
}

namespace {
Result NoLocal() { return Result::FromCodeText(0x718, "Local script rte is null.", QV_HERE); }
}  // namespace

// Expands to the whole body of a forwarding method: it returns from the method on both paths, and
// checks local_ before the arguments reach the call.
#define QV_FORWARD(call)                 \
    do {                                 \
        if (local_ == nullptr)           \
            return NoLocal();            \
        return FromStatus(local_->call); \
    } while (false)

Result ScriptRTERT::ReleaseSymbolHandle(std::uint64_t handle) { QV_FORWARD(ReleaseSymbolHandle(handle)); }
Result ScriptRTERT::GetSymbolHandle(const RteSymbolRequest* request, std::uint64_t* handle) {
    QV_FORWARD(GetSymbolHandle(request, handle));
}
Result ScriptRTERT::ReadSymbol(std::uint64_t handle, void* buffer, std::uint32_t* size) {
    QV_FORWARD(ReadSymbol(handle, buffer, size));
}
Result ScriptRTERT::WriteSymbol(std::uint64_t handle, const void* data, std::uint32_t* size) {
    QV_FORWARD(WriteSymbol(handle, data, size));
}
Result ScriptRTERT::GetSymbolInfo(std::uint64_t handle, IQvMeasSymbolEntry** symbol, IQvMeasTypeEntry** type) {
    QV_FORWARD(GetSymbolInfo(handle, symbol, type));
}
Result ScriptRTERT::ResizeSymbol(std::uint64_t handle, std::uint32_t size) { QV_FORWARD(ResizeSymbol(handle, size)); }
Result ScriptRTERT::ReleaseFunctionHandle(std::uint64_t handle) { QV_FORWARD(ReleaseFunctionHandle(handle)); }
Result ScriptRTERT::GetFunctionHandle(const RteName* name, std::uint64_t* handle) {
    QV_FORWARD(GetFunctionHandle(name, handle));
}
Result ScriptRTERT::GetFunctionInfo(std::uint64_t handle, IQvMeasMethodEntry** method) {
    QV_FORWARD(GetFunctionInfo(handle, method));
}
Result ScriptRTERT::CallFunction(std::uint64_t handle, std::uint32_t count, Object* values) {
    QV_FORWARD(CallFunction(handle, count, values));
}
Result ScriptRTERT::ReleaseRpcMethodHandle(std::uint64_t handle) { QV_FORWARD(ReleaseRpcMethodHandle(handle)); }
Result ScriptRTERT::GetRpcMethodHandle(const RteName* name, std::uint64_t* handle) {
    QV_FORWARD(GetRpcMethodHandle(name, handle));
}
Result ScriptRTERT::GetRpcMethodInfo(std::uint64_t handle, IQvMeasMethodEntry** method) {
    QV_FORWARD(GetRpcMethodInfo(handle, method));
}
Result ScriptRTERT::CallRpcMethod(std::uint64_t handle, const void* input, std::uint32_t* inputSize, void* output,
                                  std::uint32_t* outputSize) {
    QV_FORWARD(CallRpcMethod(handle, input, inputSize, output, outputSize));
}
Result ScriptRTERT::ExitScript(std::uint64_t value, std::uint32_t code, const char* message, std::uint32_t length) {
    // Builds the status form that FromStatus takes apart. Code 5 becomes 0x98110005 and 0x8001
    // becomes 0x98538001, both negative as signed values; 0 stays 0, which is success.
    const std::uint32_t status = code == 0 ? 0 : code >= 0x8000 ? 0x98530000u + code : 0x98110000u + code;
    QV_FORWARD(ExitScript(value, status, message, length));
}

#undef QV_FORWARD

// Written out instead of using QV_FORWARD, because va_end has to run between the call and the
// return.
Result ScriptRTERT::PrintMessage(std::int32_t level, const char* format, ...) {
    if (local_ == nullptr)
        return NoLocal();
    va_list arguments;
    va_start(arguments, format);
    const std::int32_t status = local_->PrintMessage(level, format, arguments);
    va_end(arguments);
    return FromStatus(status);
}

// --- reading and writing symbols ----------------------------------------------------------------

Result ReadHostSymbol(IScriptRTE& environment, std::uint64_t handle, Object& value) {
    std::uint32_t size = value.GetByteSize();
    // The first read passes no buffer and only asks for the size, so that the object can be fitted
    // before any data is copied.
    QV_TRY(environment.ReadSymbol(handle, nullptr, &size));
    if (size != value.GetByteSize())
        QV_TRY(Object::ResizeToByteSize(value, size));
    std::uint32_t available = value.GetByteSize();
    if (value.GetData() == nullptr || available == 0)
        return Result();
    QV_TRY(environment.ReadSymbol(handle, value.GetData(), &available));
    // Cuts text at its first terminator, so that a 10-character symbol holding "abc" and then
    // zeros ends up with length 3. Text without a terminator keeps its full length.
    auto endAtTerminator = [](auto& holder, auto zero) -> Result {
        const std::size_t length = BoundedStrlen(holder.Data(), holder.Length());
        return length < holder.Length() ? holder.Resize(static_cast<std::uint32_t>(length), zero) : Result();
    };
    if (auto* text = static_cast<StringHolder*>(value.Act(StorageAction::TypeQuery, nullptr, &kStringTag)))
        return endAtTerminator(*text, '\0');
    if (auto* wide = static_cast<WstringHolder*>(value.Act(StorageAction::TypeQuery, nullptr, &kWstringTag)))
        return endAtTerminator(*wide, u'\0');
    return Result();
}

Result WriteHostSymbol(IScriptRTE& environment, std::uint64_t handle, const Object& value) {
    const Object* source = Object::Deref(&value);
    // Bytes per character for text, or 0 for other values, which are written as they are with no
    // terminator.
    const std::uint32_t unit = source->IsString() ? 1u : source->IsWstring() ? 2u : 0u;
    std::uint32_t size = source->GetByteSize();
    if (unit == 0) {
        QV_TRY(environment.ResizeSymbol(handle, size));
        return environment.WriteSymbol(handle, source->GetData(), &size);
    }
    // The buffer is one character longer than the text and starts zeroed, so the terminator is
    // already in place after the copy: "abc" takes 4 bytes, or 8 as wide text.
    std::string bytes(static_cast<std::size_t>(size) + unit, '\0');
    if (size != 0 && source->GetData() != nullptr)
        std::memcpy(bytes.data(), source->GetData(), size);
    size = static_cast<std::uint32_t>(bytes.size());
    QV_TRY(environment.ResizeSymbol(handle, size));
    std::uint32_t room = size;
    QV_TRY(environment.WriteSymbol(handle, bytes.data(), &room));
    // WriteSymbol leaves in room the number of bytes taken. Nothing more is needed if all went in,
    // and nothing can be done if not even a terminator fits.
    if (room >= size || room < unit)
        return Result();
    // The symbol took the first characters and no terminator: write again,
    // as many as fit before one.
    room -= room % unit;
    // With "hello" (size 6) and room 4, byte 3 is zeroed and "hel" is written. For wide text, a
    // room of 5 is first rounded down to 4, so no character is split, leaving one character and
    // its terminator.
    std::memset(bytes.data() + room - unit, 0, unit);
    return environment.WriteSymbol(handle, bytes.data(), &room);
}

}  // namespace QvMeasSrv
