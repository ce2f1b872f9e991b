// The run-time environment of scripts: the only road from a script to its
// host. The host offers symbols (named process data a script reads and
// writes), functions and RPC methods; each is found by name, giving a
// non-zero 64-bit handle, and later operations name the handle. Symbol,
// function and RPC method handles are separate name spaces.
//
// Entries returned through out arguments carry a reference for the caller,
// who releases it. Out arguments are written only on success.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "measlib/foundation/result.h"
#include "measlib/foundation/rt_interfaces.h"

namespace QvMeasSrv {

class IQvMeasSymbolEntry;
class IQvMeasTypeEntry;
class IQvMeasMethodEntry;
class Object;

// A name: characters (not terminated) and a length.
struct RteName {
    const char* characters = "";
    std::uint32_t length = 0;
};

// Access values of a symbol request.
namespace RteAccess {
inline constexpr std::uint32_t Read = 0;
inline constexpr std::uint32_t Write = 1;
inline constexpr std::uint32_t ReadWrite = 3;
}  // namespace RteAccess

struct RteSymbolRequest {
    const char* characters = "";
    std::uint32_t length = 0;
    std::uint32_t access = RteAccess::ReadWrite;
    std::uint32_t reserved = 0;
};

class IScriptRTE {
  public:
    virtual ~IScriptRTE() = default;

    virtual Result ReleaseSymbolHandle(std::uint64_t handle) = 0;
    // Exact, case-sensitive name comparison; not found: 0x70C.
    virtual Result GetSymbolHandle(const RteSymbolRequest* request, std::uint64_t* handle) = 0;
    // Copies at most *size bytes into the buffer when there is one and sets
    // *size to the symbol's full byte size; a null buffer asks for the size.
    virtual Result ReadSymbol(std::uint64_t handle, void* buffer, std::uint32_t* size) = 0;
    // Copies at most *size bytes into the symbol and sets *size to the
    // symbol's byte size; a symbol that cannot be written: 0x701.
    virtual Result WriteSymbol(std::uint64_t handle, const void* data, std::uint32_t* size) = 0;
    // Either out pointer may be null when that entry is not wanted; the type
    // entry may come back empty when the type is unknown.
    virtual Result GetSymbolInfo(std::uint64_t handle, IQvMeasSymbolEntry** symbol, IQvMeasTypeEntry** type) = 0;
    virtual Result ResizeSymbol(std::uint64_t handle, std::uint32_t size) = 0;

    virtual Result ReleaseFunctionHandle(std::uint64_t handle) = 0;
    virtual Result GetFunctionHandle(const RteName* name, std::uint64_t* handle) = 0;
    virtual Result GetFunctionInfo(std::uint64_t handle, IQvMeasMethodEntry** method) = 0;
    // The arguments followed by one empty value that receives the result;
    // the count includes it.
    virtual Result CallFunction(std::uint64_t handle, std::uint32_t count, Object* values) = 0;

    virtual Result ReleaseRpcMethodHandle(std::uint64_t handle) = 0;
    virtual Result GetRpcMethodHandle(const RteName* name, std::uint64_t* handle) = 0;
    virtual Result GetRpcMethodInfo(std::uint64_t handle, IQvMeasMethodEntry** method) = 0;
    virtual Result CallRpcMethod(std::uint64_t handle, const void* input, std::uint32_t* inputSize, void* output,
                                 std::uint32_t* outputSize) = 0;

    // Script output, printf style.
    virtual Result PrintMessage(std::int32_t level, const char* format, ...) = 0;
    // The script ends with the code (a 16-bit library code) and the message.
    virtual Result ExitScript(std::uint64_t value, std::uint32_t code, const char* message, std::uint32_t length) = 0;
};

// Owns one handle of an environment and gives it back when told to and when
// destroyed. A handle of 0 or a null environment release nothing.
class RteHandleGuard {
  public:
    enum class Kind : std::uint8_t { Symbol, Function, RpcMethod };

    RteHandleGuard(const RteHandleGuard&) = delete;
    RteHandleGuard& operator=(const RteHandleGuard&) = delete;

    // Where a lookup writes the handle.
    std::uint64_t* HandleAddress() noexcept { return &handle_; }
    std::uint64_t Handle() const noexcept { return handle_; }
    // Releases the handle; on success it becomes 0, on failure it is kept so
    // that a later release may try again.
    Result Release();
    // Hands the handle over; nothing is released any more.
    std::uint64_t Detach() noexcept;

  protected:
    RteHandleGuard(IScriptRTE* rte, Kind kind) noexcept : rte_(rte), kind_(kind) {}
    // Releases and drops the result; nothing escapes.
    ~RteHandleGuard();

  private:
    std::uint64_t handle_ = 0;
    IScriptRTE* rte_;
    Kind kind_;
};

class SymbolHandleGuard final : public RteHandleGuard {
  public:
    explicit SymbolHandleGuard(IScriptRTE* rte) noexcept : RteHandleGuard(rte, Kind::Symbol) {}
};

class FunctionHandleGuard final : public RteHandleGuard {
  public:
    explicit FunctionHandleGuard(IScriptRTE* rte) noexcept : RteHandleGuard(rte, Kind::Function) {}
};

class RpcMethodHandleGuard final : public RteHandleGuard {
  public:
    explicit RpcMethodHandleGuard(IScriptRTE* rte) noexcept : RteHandleGuard(rte, Kind::RpcMethod) {}
};

// A symbol's value as a script sees it. `value` is an object of the
// symbol's type: its byte size is made the symbol's size, then the bytes are
// read. A text symbol (STRING or WSTRING) is a fixed field holding the
// characters, a terminator and whatever lies after it; the value keeps the
// characters before the first terminator.
Result ReadHostSymbol(IScriptRTE& environment, std::uint64_t handle, Object& value);

// Writes a script value to a symbol: the environment is told the size, then
// given the bytes. A text goes out with its terminator; where the symbol is
// smaller than that, the characters that fit before a terminator in its last
// unit are written.
Result WriteHostSymbol(IScriptRTE& environment, std::uint64_t handle, const Object& value);

// The script environment of the real-time side: the operations of
// IScriptRTE as a component object, each answering an HRESULT-style status.
class ILocalScriptRTE : public IQvUnknown {
  public:
    virtual std::int32_t ReleaseSymbolHandle(std::uint64_t handle) = 0;
    virtual std::int32_t GetSymbolHandle(const RteSymbolRequest* request, std::uint64_t* handle) = 0;
    virtual std::int32_t ReadSymbol(std::uint64_t handle, void* buffer, std::uint32_t* size) = 0;
    virtual std::int32_t WriteSymbol(std::uint64_t handle, const void* data, std::uint32_t* size) = 0;
    virtual std::int32_t GetSymbolInfo(std::uint64_t handle, IQvMeasSymbolEntry** symbol, IQvMeasTypeEntry** type) = 0;
    virtual std::int32_t ResizeSymbol(std::uint64_t handle, std::uint32_t size) = 0;
    virtual std::int32_t ReleaseFunctionHandle(std::uint64_t handle) = 0;
    virtual std::int32_t GetFunctionHandle(const RteName* name, std::uint64_t* handle) = 0;
    virtual std::int32_t GetFunctionInfo(std::uint64_t handle, IQvMeasMethodEntry** method) = 0;
    virtual std::int32_t CallFunction(std::uint64_t handle, std::uint32_t count, Object* values) = 0;
    virtual std::int32_t ReleaseRpcMethodHandle(std::uint64_t handle) = 0;
    virtual std::int32_t GetRpcMethodHandle(const RteName* name, std::uint64_t* handle) = 0;
    virtual std::int32_t GetRpcMethodInfo(std::uint64_t handle, IQvMeasMethodEntry** method) = 0;
    virtual std::int32_t CallRpcMethod(std::uint64_t handle, const void* input, std::uint32_t* inputSize, void* output,
                                       std::uint32_t* outputSize) = 0;
    virtual std::int32_t PrintMessage(std::int32_t level, const char* format, va_list arguments) = 0;
    // The code in HRESULT form.
    virtual std::int32_t ExitScript(std::uint64_t value, std::uint32_t code, const char* message,
                                    std::uint32_t length) = 0;

  protected:
    ~ILocalScriptRTE() = default;
};

// Passes every operation on to a real-time environment (held with a
// counted reference); without one every operation answers 0x718.
class ScriptRTERT final : public IScriptRTE {
  public:
    explicit ScriptRTERT(ILocalScriptRTE* local) noexcept;
    ~ScriptRTERT() override;
    ScriptRTERT(const ScriptRTERT&) = delete;
    ScriptRTERT& operator=(const ScriptRTERT&) = delete;

    // A status as a result: non-negative is success; facility 0x1853 keeps
    // the low 16 bits, 0x1811 the low 12; any other failure is 0x8000.
    static Result FromStatus(std::int32_t status) noexcept;

    Result ReleaseSymbolHandle(std::uint64_t handle) override;
    Result GetSymbolHandle(const RteSymbolRequest* request, std::uint64_t* handle) override;
    Result ReadSymbol(std::uint64_t handle, void* buffer, std::uint32_t* size) override;
    Result WriteSymbol(std::uint64_t handle, const void* data, std::uint32_t* size) override;
    Result GetSymbolInfo(std::uint64_t handle, IQvMeasSymbolEntry** symbol, IQvMeasTypeEntry** type) override;
    Result ResizeSymbol(std::uint64_t handle, std::uint32_t size) override;
    Result ReleaseFunctionHandle(std::uint64_t handle) override;
    Result GetFunctionHandle(const RteName* name, std::uint64_t* handle) override;
    Result GetFunctionInfo(std::uint64_t handle, IQvMeasMethodEntry** method) override;
    Result CallFunction(std::uint64_t handle, std::uint32_t count, Object* values) override;
    Result ReleaseRpcMethodHandle(std::uint64_t handle) override;
    Result GetRpcMethodHandle(const RteName* name, std::uint64_t* handle) override;
    Result GetRpcMethodInfo(std::uint64_t handle, IQvMeasMethodEntry** method) override;
    Result CallRpcMethod(std::uint64_t handle, const void* input, std::uint32_t* inputSize, void* output,
                         std::uint32_t* outputSize) override;
    Result PrintMessage(std::int32_t level, const char* format, ...) override;
    Result ExitScript(std::uint64_t value, std::uint32_t code, const char* message, std::uint32_t length) override;

  private:
    ILocalScriptRTE* local_;
};

}  // namespace QvMeasSrv
