// Run-time environments of the dataset layer.
//
// SampleScriptRTE binds script symbols to sample images in memory: inputs
// read from bound buffers, outputs written into caller memory. A symbol
// handle is the binding's position + 1; lookups search from the last
// binding backwards and honour the access asked (0 inputs, 1 outputs, 3
// both). JoinScriptRTE does the same for the two samples of a join
// predicate, its inputs named "primary_" and "secondary_" + the symbol name.
// Neither owns buffer data or output areas: they must outlive every run.
// Functions and RPC methods are refused.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "measlib/foundation/result.h"
#include "measlib/model/com_ref.h"
#include "measlib/model/config_records.h"
#include "measlib/model/symbol_entry.h"
#include "measlib/model/type_entries.h"
#include "measlib/script/script_rte.h"

namespace QvMeasSrv {

class ITypeResolver;

struct BoundBuffer {
    const std::uint8_t* data = nullptr;
    std::uint32_t size = 0;
};

// Refuses functions and RPC methods, drops printed text and answers an exit
// with the bare result of its code.
class DataScriptRTEBase : public IScriptRTE {
  public:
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
    Result ReleaseSymbolHandle(std::uint64_t handle) override;
};

class SampleScriptRTE final : public DataScriptRTEBase {
  public:
    struct InputSymbol {
        Cfg::Symbol symbol;
        std::uint32_t bufferIndex = 0;
        std::uint32_t byteOffset = 0;
    };

    SampleScriptRTE();

    Result BindSymbols(const std::vector<Cfg::Symbol>& symbols, std::uint32_t sampleSize, ITypeResolver* resolver);
    Result BindInputs(const std::vector<InputSymbol>& inputs, std::uint32_t sampleSize, ITypeResolver* resolver);
    Result AddOutputBinding(const std::string& name, std::uint32_t size, void* area, ITypeResolver* resolver,
                            const char* typeName);
    void SetSampleData(const void* data, std::uint32_t size) noexcept;
    void SetBuffer(std::uint32_t index, const void* data, std::uint32_t size) noexcept;
    bool IsOutputAssigned(const std::string& name) const noexcept;
    Result Reset();

    Result GetSymbolHandle(const RteSymbolRequest* request, std::uint64_t* handle) override;
    Result ReadSymbol(std::uint64_t handle, void* buffer, std::uint32_t* size) override;
    Result WriteSymbol(std::uint64_t handle, const void* data, std::uint32_t* size) override;
    Result GetSymbolInfo(std::uint64_t handle, IQvMeasSymbolEntry** symbol, IQvMeasTypeEntry** type) override;
    Result ResizeSymbol(std::uint64_t handle, std::uint32_t size) override;

  private:
    struct Binding {
        std::string name;
        std::uint32_t bufferIndex = 0;
        std::uint32_t byteOffset = 0;
        std::uint32_t size = 0;
        bool wholeBuffer = false;
        QvComRef<IQvMeasTypeEntry> type;
        QvComRef<IQvMeasSymbolEntry> symbol;
        bool output = false;
        bool assigned = false;
        void* area = nullptr;
    };
    Binding* Find(std::uint64_t handle) noexcept;

    std::vector<Binding> bindings_;
    std::vector<BoundBuffer> buffers_;
};

class JoinScriptRTE final : public DataScriptRTEBase {
  public:
    JoinScriptRTE();

    Result BindInputs(const Cfg::Symbol* primary, std::uint32_t primaryCount, const Cfg::Symbol* secondary,
                      std::uint32_t secondaryCount, ITypeResolver* resolver);
    Result AddOutputBinding(const std::string& name, std::uint32_t size, void* area, ITypeResolver* resolver,
                            const char* typeName);
    void SetPrimaryBuffer(std::uint32_t index, const void* data, std::uint32_t size) noexcept;
    void SetSecondaryBuffer(std::uint32_t index, const void* data, std::uint32_t size) noexcept;
    void SetPrimarySample(const void* data, std::uint32_t size) noexcept { SetPrimaryBuffer(0, data, size); }
    void SetSecondarySample(const void* data, std::uint32_t size) noexcept { SetSecondaryBuffer(0, data, size); }
    Result Reset();

    Result GetSymbolHandle(const RteSymbolRequest* request, std::uint64_t* handle) override;
    Result ReadSymbol(std::uint64_t handle, void* buffer, std::uint32_t* size) override;
    Result WriteSymbol(std::uint64_t handle, const void* data, std::uint32_t* size) override;
    Result GetSymbolInfo(std::uint64_t handle, IQvMeasSymbolEntry** symbol, IQvMeasTypeEntry** type) override;
    Result ResizeSymbol(std::uint64_t handle, std::uint32_t size) override;

  private:
    struct Binding {
        std::string name;
        std::uint32_t side = 0;
        std::uint32_t bufferIndex = 0;
        std::uint32_t byteOffset = 0;
        std::uint32_t size = 0;
        bool bufferSymbol = false;
        bool output = false;
        void* area = nullptr;
        QvComRef<IQvMeasTypeEntry> type;
        QvComRef<IQvMeasSymbolEntry> symbol;
    };
    Binding* Find(std::uint64_t handle) noexcept;

    std::vector<Binding> bindings_;
    std::vector<BoundBuffer> primary_;
    std::vector<BoundBuffer> secondary_;
};

}  // namespace QvMeasSrv
