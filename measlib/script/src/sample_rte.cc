// The sample-bound and join-predicate environments.
#include "measlib/script/sample_rte.h"

#include <algorithm>
#include <cstring>

#include "measlib/model/symbol_entry_object.h"
#include "measlib/model/symbol_properties.h"
#include "measlib/model/type_ids.h"
#include "measlib/model/type_resolvers.h"
#include "storage_internal.h"

namespace QvMeasSrv {

using ScriptDetail::Fail;
using ScriptDetail::FailText;

namespace {

// Answers a script's symbol requests from memory the caller owns, in two settings: one sample with
// numbered buffers, and a primary and secondary side for join predicates. Binding comes first:
// BindInputs drops earlier bindings and sizes the buffer slots, AddOutputBinding then appends
// outputs, and the buffer setters put data pointers into the slots. A script looks a name up with
// GetSymbolHandle, gets the one-based position of a binding and passes it to the read, write, info
// and resize calls. Function and RPC requests are refused by the base class.
Result NotSupported(const char* message) { return Fail(ErrorCode::ServiceNotSupported, message, QV_HERE); }

// A missing resolver gives an empty reference, and the bind methods do not treat that as an error,
// so a symbol can be bound without a type entry.
QvComRef<IQvMeasTypeEntry> Resolved(ITypeResolver* resolver, const std::string& typeName) {
    return resolver != nullptr ? resolver->Resolve(typeName.c_str()) : QvComRef<IQvMeasTypeEntry>();
}

// An output has no configured symbol behind it, so one is made up from its name, size and type
// name. The size is the caller's figure and is not derived from the type; a null type name is
// looked up as the empty text.
Cfg::Symbol OutputSymbol(const std::string& name, std::uint32_t size, const char* typeName) {
    Cfg::Symbol symbol(name, TypeIdFromName(typeName != nullptr ? typeName : ""), 0, 0xFFFFFFFFu);
    symbol.Size = size;
    return symbol;
}

// Stores the pointer and not the bytes, so the memory must outlive the reads. An index past the
// last slot is dropped without a word: with slots 0 to 2, setting index 3 changes nothing. Since
// binding decides the number of slots, buffers are set after it.
void SetBufferIn(std::vector<BoundBuffer>& buffers, std::uint32_t index, const void* data, std::uint32_t size) {
    if (index < buffers.size())
        buffers[index] = BoundBuffer{static_cast<const std::uint8_t*>(data), size};
}

}  // namespace

// --- shared refusals ------------------------------------------------------------------------------

Result DataScriptRTEBase::ReleaseFunctionHandle(std::uint64_t) {
    // This and the following refusals ignore their arguments and leave out parameters unwritten; a
    // caller gets the error and nothing else.
    return NotSupported("Function handle release is not supported.");
}
Result DataScriptRTEBase::GetFunctionHandle(const RteName*, std::uint64_t*) {
    return NotSupported("Function handle retrieval is not supported.");
}
Result DataScriptRTEBase::GetFunctionInfo(std::uint64_t, IQvMeasMethodEntry**) {
    return NotSupported("Function info retrieval is not supported.");
}
Result DataScriptRTEBase::CallFunction(std::uint64_t, std::uint32_t, Object*) {
    return NotSupported("Function call is not supported.");
}
Result DataScriptRTEBase::ReleaseRpcMethodHandle(std::uint64_t) {
    return NotSupported("RPC method handle release is not supported.");
}
Result DataScriptRTEBase::GetRpcMethodHandle(const RteName*, std::uint64_t*) {
    return NotSupported("RPC method handle retrieval is not supported.");
}
Result DataScriptRTEBase::GetRpcMethodInfo(std::uint64_t, IQvMeasMethodEntry**) {
    return NotSupported("RPC method info retrieval is not supported.");
}
Result DataScriptRTEBase::CallRpcMethod(std::uint64_t, const void*, std::uint32_t*, void*, std::uint32_t*) {
    return NotSupported("RPC method call is not supported.");
}
// Messages are accepted and dropped, so a script that prints still runs on.
Result DataScriptRTEBase::PrintMessage(std::int32_t, const char*, ...) { return Result(); }
Result DataScriptRTEBase::ExitScript(std::uint64_t, std::uint32_t code, const char*, std::uint32_t) {
    // Code 0 ends as success; another code becomes the result itself. The accompanying text is not
    // used.
    return code == 0 ? Result() : Result::FromCode(code);
}
// A handle is just a position in the binding list and owns nothing, so there is nothing to give
// back.
Result DataScriptRTEBase::ReleaseSymbolHandle(std::uint64_t) { return Result(); }

// --- SampleScriptRTE -------------------------------------------------------------------------------

SampleScriptRTE::SampleScriptRTE() : buffers_(1) {}

// Treats each symbol as lying in buffer 0 at its own byte offset; BindInputs is the form for data
// spread over several buffers.
Result SampleScriptRTE::BindSymbols(const std::vector<Cfg::Symbol>& symbols, std::uint32_t sampleSize,
                                    ITypeResolver* resolver) {
    std::vector<InputSymbol> inputs;
    inputs.reserve(symbols.size());
    for (const Cfg::Symbol& symbol : symbols)
        inputs.push_back(InputSymbol{symbol, 0, SymbolByteOffset(symbol)});
    return BindInputs(inputs, sampleSize, resolver);
}

Result SampleScriptRTE::BindInputs(const std::vector<InputSymbol>& inputs, std::uint32_t sampleSize,
                                   ITypeResolver* resolver) {
    // Outputs go as well, so AddOutputBinding has to follow this call and not precede it. Handles
    // from before no longer name the same symbols.
    bindings_.clear();
    bindings_.reserve(inputs.size());
    std::uint32_t largest = 0;
    for (const InputSymbol& input : inputs) {
        Binding binding;
        binding.name = input.symbol.Name;
        binding.bufferIndex = input.bufferIndex;
        binding.size = input.symbol.Size;
        // Such a symbol takes up its buffer from the first byte to the last, so its offset is
        // forced to 0 and ReadSymbol uses the buffer's current size in place of `size`.
        binding.wholeBuffer = IsBufferSymbol(input.symbol);
        binding.byteOffset = binding.wholeBuffer ? 0 : input.byteOffset;
        binding.type = Resolved(resolver, input.symbol.TypeName);
        binding.symbol = CreateSymbolEntry(input.symbol);
        if (!binding.symbol)
            return FailText(ErrorCode::OutOfMemory, "Failed to create symbol entry for symbol: " + binding.name,
                            QV_HERE);
        largest = std::max(largest, binding.bufferIndex);
        bindings_.push_back(std::move(binding));
    }
    // One slot for each index up to the largest: inputs in buffers 0 and 3 give four slots, and no
    // inputs still give one. The sum is done in size_t, so the largest 32-bit index does not wrap
    // to 0. Pointers set earlier are forgotten.
    buffers_.assign(inputs.empty() ? 1 : static_cast<std::size_t>(largest) + 1, BoundBuffer{});
    // Only the expected size is known yet. The data pointer is still null, so reads answer
    // NotReady until SetSampleData fills in both.
    buffers_[0].size = sampleSize;
    return Result();
}

// Appending leaves the handles already given out in force. `area` stays the caller's memory; it
// may be null, in which case the bind succeeds and later reads and writes of this output answer
// NotReady.
Result SampleScriptRTE::AddOutputBinding(const std::string& name, std::uint32_t size, void* area,
                                         ITypeResolver* resolver, const char* typeName) {
    Binding binding;
    binding.name = name;
    binding.size = size;
    binding.output = true;
    binding.area = area;
    binding.type = Resolved(resolver, typeName != nullptr ? typeName : "");
    binding.symbol = CreateSymbolEntry(OutputSymbol(name, size, typeName));
    if (!binding.symbol)
        return FailText(ErrorCode::OutOfMemory, "Failed to create symbol entry for symbol: " + name, QV_HERE);
    bindings_.push_back(std::move(binding));
    return Result();
}

// The sample is simply buffer 0, so this and SetBuffer(0, ...) do the same.
void SampleScriptRTE::SetSampleData(const void* data, std::uint32_t size) noexcept {
    SetBufferIn(buffers_, 0, data, size);
}

void SampleScriptRTE::SetBuffer(std::uint32_t index, const void* data, std::uint32_t size) noexcept {
    SetBufferIn(buffers_, index, data, size);
}

// True once a handle for writing this output was asked for, even if WriteSymbol was never called:
// GetSymbolHandle sets the flag. It stays set from sample to sample until the bindings are
// cleared.
bool SampleScriptRTE::IsOutputAssigned(const std::string& name) const noexcept {
    for (const Binding& binding : bindings_) {
        if (binding.output && binding.name == name && binding.assigned)
            return true;
    }
    return false;
}

Result SampleScriptRTE::Reset() {
    bindings_.clear();
    // One empty slot is kept, as after construction, so that SetSampleData still finds slot 0.
    buffers_.assign(1, BoundBuffer{});
    return Result();
}

SampleScriptRTE::Binding* SampleScriptRTE::Find(std::uint64_t handle) noexcept {
    // Handles count from 1, which leaves 0 free as the invalid one. With three bindings, 1 to 3
    // are good and 4 gives null. The returned address is for immediate use, as a later
    // AddOutputBinding may move the vector's elements.
    return handle == 0 || handle > bindings_.size() ? nullptr : &bindings_[handle - 1];
}

Result SampleScriptRTE::GetSymbolHandle(const RteSymbolRequest* request, std::uint64_t* handle) {
    if (request == nullptr || handle == nullptr)
        return Fail(ErrorCode::InvalidParameter, "Invalid symbol request.", QV_HERE);
    // The name comes with a length and need not end in a zero. Null characters stand for the empty
    // name, whatever length was given.
    const std::string_view name(request->characters != nullptr ? request->characters : "",
                                request->characters != nullptr ? request->length : 0);
    // Searched from the end, so the latest binding of a name wins. With input `x` first and output
    // `x` third, Read finds handle 1, while Write and ReadWrite find 3. Here `i` is already the
    // one-based handle, and counting it down to 0 avoids an unsigned index below zero.
    for (std::size_t i = bindings_.size(); i > 0; --i) {
        Binding& binding = bindings_[i - 1];
        const bool candidate = request->access == RteAccess::ReadWrite ||
                               (request->access == RteAccess::Write && binding.output) ||
                               (request->access == RteAccess::Read && !binding.output);
        if (!candidate || binding.name != name)
            continue;
        // Only a pure Write request counts as an assignment; a ReadWrite lookup that lands on the
        // same output leaves the flag alone.
        if (request->access == RteAccess::Write)
            binding.assigned = true;
        *handle = i;
        return Result();
    }
    return FailText(ErrorCode::NotFound, "Symbol not found: " + std::string(name), QV_HERE);
}

// `size` carries the room in `buffer` on entry and the symbol's full size on return. A null buffer
// therefore only asks for the size, and a small one gets a cut copy without an error: room 4 for
// an 8-byte symbol copies 4 bytes and returns 8, which the caller has to compare.
Result SampleScriptRTE::ReadSymbol(std::uint64_t handle, void* buffer, std::uint32_t* size) {
    const Binding* binding = Find(handle);
    if (binding == nullptr || size == nullptr)
        return Fail(ErrorCode::InvalidParameter, "Invalid symbol handle.", QV_HERE);
    // An output can be read back; its bytes come from its own area and need no input buffer.
    if (binding->output) {
        if (binding->area == nullptr)
            return Fail(ErrorCode::NotReady, "Output binding has no output buffer.", QV_HERE);
        if (buffer != nullptr)
            std::memcpy(buffer, binding->area, std::min(*size, binding->size));
        *size = binding->size;
        return Result();
    }
    if (binding->bufferIndex >= buffers_.size())
        return FailText(ErrorCode::NotReady, "No buffer bound for symbol: " + binding->name, QV_HERE);
    const BoundBuffer& source = buffers_[binding->bufferIndex];
    // The slot exists but was not filled since the last bind. A null pointer counts as not ready
    // even with size 0.
    if (source.data == nullptr)
        return Fail(ErrorCode::NotReady, "No sample data bound to SampleScriptRTE.", QV_HERE);
    const std::uint32_t length = binding->wholeBuffer ? source.size : binding->size;
    // Added in 64 bits, because a 32-bit sum could wrap and pass: offset 0xFFFFFFF0 plus length 32
    // would come out as 16. For a whole-buffer symbol the two sides are equal.
    if (static_cast<std::uint64_t>(source.size) < static_cast<std::uint64_t>(binding->byteOffset) + length)
        return FailText(ErrorCode::InvalidParameter,
                        "Sample data size is smaller than expected for symbol: " + binding->name, QV_HERE);
    if (buffer != nullptr)
        std::memcpy(buffer, source.data + binding->byteOffset, std::min(*size, length));
    *size = length;
    return Result();
}

Result SampleScriptRTE::WriteSymbol(std::uint64_t handle, const void* data, std::uint32_t* size) {
    Binding* binding = Find(handle);
    if (binding == nullptr || size == nullptr)
        return Fail(ErrorCode::InvalidParameter, "Invalid symbol handle.", QV_HERE);
    if (!binding->output)
        return FailText(ErrorCode::ServiceNotSupported, "Symbol is not writable: " + binding->name, QV_HERE);
    if (binding->area == nullptr)
        return FailText(ErrorCode::NotReady, "Output binding has no output buffer for symbol: " + binding->name,
                        QV_HERE);
    // Never writes past the bound area. A shorter value replaces only the leading bytes: 2 bytes
    // into an 8-byte output leave the other 6 as they were, and `size` still returns 8, the size
    // of the output and not the count written. Null data only asks for that size.
    if (data != nullptr)
        std::memcpy(binding->area, data, std::min(*size, binding->size));
    *size = binding->size;
    return Result();
}

Result SampleScriptRTE::GetSymbolInfo(std::uint64_t handle, IQvMeasSymbolEntry** symbol, IQvMeasTypeEntry** type) {
    Binding* binding = Find(handle);
    if (binding == nullptr)
        return Fail(ErrorCode::InvalidParameter, "Invalid symbol handle.", QV_HERE);
    // Detaching a fresh copy hands one reference to the caller, who must release it, while the
    // binding keeps its own. Either out pointer may be null if the caller does not want that part.
    if (symbol != nullptr)
        *symbol = QvComRef<IQvMeasSymbolEntry>(binding->symbol).Detach();
    if (type != nullptr)
        *type = QvComRef<IQvMeasTypeEntry>(binding->type).Detach();
    return Result();
}

// Succeeds for an output but changes nothing: the requested size is ignored and the bound size
// still limits reads and writes.
Result SampleScriptRTE::ResizeSymbol(std::uint64_t handle, std::uint32_t) {
    const Binding* binding = Find(handle);
    if (binding == nullptr || !binding->output)
        return NotSupported("Symbol is not writable.");
    return Result();
}

// --- JoinScriptRTE ------------------------------------------------------------------------------------

JoinScriptRTE::JoinScriptRTE() : primary_(1), secondary_(1) {}

Result JoinScriptRTE::BindInputs(const Cfg::Symbol* primary, std::uint32_t primaryCount, const Cfg::Symbol* secondary,
                                 std::uint32_t secondaryCount, ITypeResolver* resolver) {
    bindings_.clear();
    bindings_.reserve(static_cast<std::size_t>(primaryCount) + secondaryCount);
    // Counts the buffer symbols of each side on its own, so the numbering starts afresh for the
    // secondary side.
    std::uint32_t bufferSymbols[2] = {0, 0};
    auto bind = [&](const Cfg::Symbol* symbols, std::uint32_t count, const char* prefix, std::uint32_t side) {
        // A null array counts as no symbols, whatever its count says.
        for (std::uint32_t i = 0; symbols != nullptr && i < count; ++i) {
            const Cfg::Symbol& symbol = symbols[i];
            Binding binding;
            // The prefix keeps the sides apart when both have a symbol of the same name: `id`
            // becomes `primary_id` and `secondary_id`, and scripts must use these longer names.
            binding.name = std::string(prefix) + symbol.Name;
            binding.side = side;
            binding.bufferSymbol = IsBufferSymbol(symbol);
            // Slot 0 holds the side's plain symbols, so buffer symbols are numbered from 1 in
            // their order. For a, buffer b, c, buffer d, the indices are 0, 1, 0, 2, and the
            // caller must pass the buffers to SetPrimaryBuffer or SetSecondaryBuffer by these
            // numbers.
            binding.bufferIndex = binding.bufferSymbol ? ++bufferSymbols[side] : 0;
            binding.byteOffset = binding.bufferSymbol ? 0 : SymbolByteOffset(symbol);
            binding.size = symbol.Size;
            binding.type = Resolved(resolver, symbol.TypeName);
            binding.symbol = CreateSymbolEntry(symbol);
            bindings_.push_back(std::move(binding));
        }
    };
    bind(primary, primaryCount, "primary_", 0);
    bind(secondary, secondaryCount, "secondary_", 1);
    // Slot 0 plus one for each buffer symbol: two buffer symbols on a side make three slots, still
    // without data.
    primary_.assign(1 + static_cast<std::size_t>(bufferSymbols[0]), BoundBuffer{});
    secondary_.assign(1 + static_cast<std::size_t>(bufferSymbols[1]), BoundBuffer{});
    return Result();
}

Result JoinScriptRTE::AddOutputBinding(const std::string& name, std::uint32_t size, void* area, ITypeResolver* resolver,
                                       const char* typeName) {
    Binding binding;
    // Outputs get no prefix. As lookup takes the first match and inputs come earlier in the list,
    // an output named like a prefixed input would never be found.
    binding.name = name;
    binding.size = size;
    binding.output = true;
    binding.area = area;
    binding.type = Resolved(resolver, typeName != nullptr ? typeName : "");
    binding.symbol = CreateSymbolEntry(OutputSymbol(name, size, typeName));
    if (!binding.symbol)
        return FailText(ErrorCode::OutOfMemory, "Failed to create symbol entry for output binding: " + name, QV_HERE);
    bindings_.push_back(std::move(binding));
    return Result();
}

// Index 0 is the side's plain data; index n is its nth buffer symbol as numbered by BindInputs.
void JoinScriptRTE::SetPrimaryBuffer(std::uint32_t index, const void* data, std::uint32_t size) noexcept {
    SetBufferIn(primary_, index, data, size);
}

void JoinScriptRTE::SetSecondaryBuffer(std::uint32_t index, const void* data, std::uint32_t size) noexcept {
    SetBufferIn(secondary_, index, data, size);
}

Result JoinScriptRTE::Reset() {
    bindings_.clear();
    // Each side keeps its slot 0, so plain data can still be set, though no symbol refers to it
    // until the next bind.
    primary_.assign(1, BoundBuffer{});
    secondary_.assign(1, BoundBuffer{});
    return Result();
}

JoinScriptRTE::Binding* JoinScriptRTE::Find(std::uint64_t handle) noexcept {
    // One-based, as in the sample environment: 0 and numbers past the end give null.
    return handle == 0 || handle > bindings_.size() ? nullptr : &bindings_[handle - 1];
}

Result JoinScriptRTE::GetSymbolHandle(const RteSymbolRequest* request, std::uint64_t* handle) {
    if (request == nullptr || handle == nullptr)
        return Fail(ErrorCode::InvalidParameter, "Invalid symbol request.", QV_HERE);
    const std::string_view name(request->characters != nullptr ? request->characters : "",
                                request->characters != nullptr ? request->length : 0);
    // The requested access is not looked at, in contrast to SampleScriptRTE. A request to write an
    // input therefore gets a handle, and the refusal comes later from WriteSymbol. The search runs
    // forward, so the first binding of a name wins.
    for (std::size_t i = 0; i < bindings_.size(); ++i) {
        if (bindings_[i].name == name) {
            *handle = i + 1;
            return Result();
        }
    }
    return Result::FromCodeAt(ErrorCode::NotFound, QV_HERE);
}

// Keeps the same contract for `size` as SampleScriptRTE::ReadSymbol: room on entry, full size on
// return, a null buffer to ask only for the size.
Result JoinScriptRTE::ReadSymbol(std::uint64_t handle, void* buffer, std::uint32_t* size) {
    const Binding* binding = Find(handle);
    if (binding == nullptr || size == nullptr)
        return Fail(ErrorCode::InvalidParameter, "Invalid symbol handle.", QV_HERE);
    if (binding->output) {
        if (binding->area == nullptr)
            return Fail(ErrorCode::NotReady, "Output binding has no output buffer.", QV_HERE);
        if (buffer != nullptr)
            std::memcpy(buffer, binding->area, std::min(*size, binding->size));
        *size = binding->size;
        return Result();
    }
    // Slot numbers repeat on the two sides, so the side has to be chosen before the index means
    // anything.
    const std::vector<BoundBuffer>& buffers = binding->side == 0 ? primary_ : secondary_;
    if (binding->bufferIndex >= buffers.size())
        return Fail(ErrorCode::NotReady, "Source buffer is not bound.", QV_HERE);
    const BoundBuffer& source = buffers[binding->bufferIndex];
    if (source.data == nullptr)
        return Fail(ErrorCode::NotReady, "Source data is not ready.", QV_HERE);
    // A buffer symbol is as long as the buffer now bound, so its length can change from row to
    // row.
    const std::uint32_t length = binding->bufferSymbol ? source.size : binding->size;
    if (static_cast<std::uint64_t>(source.size) < static_cast<std::uint64_t>(binding->byteOffset) + length)
        return Fail(ErrorCode::InvalidParameter, "Symbol exceeds bound buffer.", QV_HERE);
    if (buffer != nullptr)
        std::memcpy(buffer, source.data + binding->byteOffset, std::min(*size, length));
    *size = length;
    return Result();
}

Result JoinScriptRTE::WriteSymbol(std::uint64_t handle, const void* data, std::uint32_t* size) {
    Binding* binding = Find(handle);
    if (binding == nullptr || size == nullptr)
        return Fail(ErrorCode::InvalidParameter, "Invalid symbol handle.", QV_HERE);
    // Primary and secondary symbols cannot be written; outputs added with AddOutputBinding can.
    if (!binding->output)
        return NotSupported("Join predicates are read-only.");
    if (binding->area == nullptr)
        return Fail(ErrorCode::NotReady, "Output binding has no output buffer.", QV_HERE);
    // The copy is cut to the smaller of the two sizes, and the bytes of the area beyond it keep
    // their old content.
    if (data != nullptr)
        std::memcpy(binding->area, data, std::min(*size, binding->size));
    *size = binding->size;
    return Result();
}

Result JoinScriptRTE::GetSymbolInfo(std::uint64_t handle, IQvMeasSymbolEntry** symbol, IQvMeasTypeEntry** type) {
    Binding* binding = Find(handle);
    if (binding == nullptr)
        return Fail(ErrorCode::InvalidParameter, "Invalid symbol handle.", QV_HERE);
    // The caller receives a reference of its own and has to release it. A type that was not
    // resolved at bind time comes back without an entry.
    if (symbol != nullptr)
        *symbol = QvComRef<IQvMeasSymbolEntry>(binding->symbol).Detach();
    if (type != nullptr)
        *type = QvComRef<IQvMeasTypeEntry>(binding->type).Detach();
    return Result();
}

// Accepts an output without changing its size, and refuses an input or an unknown handle.
Result JoinScriptRTE::ResizeSymbol(std::uint64_t handle, std::uint32_t) {
    const Binding* binding = Find(handle);
    if (binding == nullptr || !binding->output)
        return NotSupported("Resize symbol data is not supported.");
    return Result();
}

}  // namespace QvMeasSrv
