// Chunk tables, emitters, jumps and the binding of externals.
#include "measlib/script/byte_code.h"

#include <cstring>
#include <new>
#include <utility>

#include "measlib/model/type_entry_queries.h"
#include "measlib/script/callables.h"
#include "measlib/script/class_objects.h"
#include "measlib/script/object_types.h"
#include "measlib/script/operator_names.h"
#include "measlib/script/operator_tables.h"
#include "measlib/script/runtime_objects.h"
#include "measlib/script/script_rte.h"
#include "storage_internal.h"

namespace QvMeasSrv {

using Detail::AsResult;
using ScriptDetail::Fail;
using ScriptDetail::FailText;

namespace {

// Shared by the tables of locals, constants and externals, whose indices are handed out as 16-bit
// numbers.
Result MaximumIndex() { return Fail(ErrorCode::NoMoreHandles, "Maximum index reached.", QV_HERE); }

Result OutOfRange(const char* message) { return Fail(ErrorCode::OutOfRange, message, QV_HERE); }

// The failure with a text put in front of its message.
Result Prefixed(const Result& failure, const char* text) {
    // Keeps the error code of the failure, so callers can still tell the cases apart. An empty
    // message yields the text alone, without a trailing blank.
    const std::string message = failure.Message();
    return FailText(failure.Code(), message.empty() ? std::string(text) : std::string(text) + " " + message, QV_HERE);
}

}  // namespace

// Callables are asked first, then closures. A value that is neither gives null, which the walks
// over the locals take as "not a function".
std::shared_ptr<ByteCode> FunctionChunkOf(const Object& value) {
    if (const CallableObject* callable = value.GetCallable())
        return CallableObject::GetByteCode(*callable);
    if (const ClosureRecord* closure = GetClosureValue(value))
        return closure->function;
    return nullptr;
}

// Sets the state here and in the chunks of functions held in local slots, down through their own
// locals. The test against this ends the descent at a chunk that holds itself in a slot.
void ByteCode::SetState(std::uint8_t value) {
    state = value;
    for (LocalSlot& slot : locals) {
        std::shared_ptr<ByteCode> chunk = FunctionChunkOf(slot.value);
        if (chunk != nullptr && chunk.get() != this)
            chunk->SetState(value);
    }
}

// Exchanges the contents of two chunks without copying them. The state is not exchanged and stays
// with its object.
void ByteCode::Swap(ByteCode& other) noexcept {
    code.swap(other.code);
    locals.swap(other.locals);
    stringLimits.swap(other.stringLimits);
    constants.swap(other.constants);
    externals.swap(other.externals);
    positions.swap(other.positions);
    exportedTypes.swap(other.exportedTypes);
    upvalues.swap(other.upvalues);
    // What follows is dropped on both sides instead of exchanged, the same set that Reset drops.
    // Each chunk then starts without data gathered for the code it held before.
    nativeHints.clear();
    other.nativeHints.clear();
    codeHints.clear();
    other.codeHints.clear();
    elementUses.clear();
    other.elementUses.clear();
    joinShapes.clear();
    other.joinShapes.clear();
    textFormUses.clear();
    other.textFormUses.clear();
    DropDecoded();
    other.DropDecoded();
    propertySites.reset();
    other.propertySites.reset();
}

// Appends the function values depth first, each one ahead of the functions in its own chunk. A
// chunk that holds itself is listed but not entered again, and a function held in two slots is
// listed twice. On failure, the vector keeps what was appended so far.
Result ByteCode::CollectFunctionChunks(std::vector<Object>& functions) const {
    try {
        for (const LocalSlot& slot : locals) {
            std::shared_ptr<ByteCode> chunk = FunctionChunkOf(slot.value);
            if (chunk == nullptr)
                continue;
            functions.push_back(slot.value);
            if (chunk.get() != this)
                QV_TRY(chunk->CollectFunctionChunks(functions));
        }
    } catch (const std::bad_alloc&) {
        return Fail(ErrorCode::OutOfMemory, "Failed to collect function chunks.", QV_HERE);
    }
    return Result();
}

// The limit is tested before the push, so a full table stays as it was.
ResultOr<std::uint16_t> ByteCode::AddLocalSlot(const LocalSlot& slot) {
    if (locals.size() >= kMaxTableEntries)
        return MaximumIndex();
    locals.push_back(slot);
    return static_cast<std::uint16_t>(locals.size() - 1);
}

// Replaces an existing slot or appends a new one. Either way the slot starts with a default value,
// and it gets a binding only if a declaration or a type is given.
ResultOr<std::uint16_t> ByteCode::DefineLocal(std::uint16_t slot, IQvMeasTypeEntry* type,
                                              std::shared_ptr<const LocalBinding> declaration) {
    LocalSlot made;
    if (declaration != nullptr || type != nullptr) {
        // The declaration is shared and const, so the binding is a copy of it. A given type
        // overrides the type of the declaration on that copy alone.
        auto binding = std::make_shared<LocalBinding>();
        if (declaration != nullptr)
            *binding = *declaration;
        if (type != nullptr)
            binding->type = QvComRef<IQvMeasTypeEntry>(type);
        made.binding = std::move(binding);
    }
    if (slot < locals.size()) {
        locals[slot] = std::move(made);
        return slot;
    }
    // Appending can only reach the slot right behind the last one. With 3 locals, slot 3 succeeds,
    // while slot 5 is reported as a mismatch after an entry was added at 3.
    QV_TRY_ASSIGN(const std::uint16_t index, AddLocalSlot(made));
    if (index != slot)
        return Fail(ErrorCode::InvalidState, "Local index does not match.", QV_HERE);
    return index;
}

// Leaves the binding of the slot alone, and ignores a slot that does not exist.
void ByteCode::SetLocalValue(std::uint32_t slot, const Object& value) {
    if (slot < locals.size())
        locals[slot].value = value;
}

Object ByteCode::GetLocalValue(std::uint32_t slot) const {
    return slot < locals.size() ? locals[slot].value : Object();
}

// This table grows on its own, apart from the locals, and -1 marks slots without a limit: setting
// slot 2 to 80 in an empty table gives -1, -1, 80. The index is widened before 1 is added so that
// the largest slot number does not wrap to 0.
void ByteCode::SetLocalStringLimit(std::uint32_t slot, std::int32_t limit) {
    if (stringLimits.size() <= slot)
        stringLimits.resize(static_cast<std::size_t>(slot) + 1, -1);
    stringLimits[slot] = limit;
}

std::int32_t ByteCode::GetLocalStringLimit(std::uint32_t slot) const noexcept {
    return slot < stringLimits.size() ? stringLimits[slot] : -1;
}

// Equal values are not merged; each call makes a new entry. The decoding goes because growing the
// vector may move the constants whose addresses it holds.
ResultOr<std::uint16_t> ByteCode::AddConstant(const Object& value) {
    if (constants.size() >= kMaxTableEntries)
        return MaximumIndex();
    constants.push_back(value);
    DropDecoded();
    return static_cast<std::uint16_t>(constants.size() - 1);
}

// --- emitters -----------------------------------------------------------------------------

// Each emitter drops what the interpreter decoded of the code: a chunk that
// has run may be given more code or constants (a session that compiles
// into it again), and the decoding holds offsets, sizes and addresses of
// both.
void ByteCode::EmitByte(std::uint8_t byte) {
    code.push_back(byte);
    DropDecoded();
}

// Records one position per instruction, not per byte. Operand bytes must therefore be added
// without a position, or the positions would no longer match the instructions.
void ByteCode::EmitOp(std::uint8_t op, SourcePosition position) {
    code.push_back(op);
    positions.push_back(position);
    DropDecoded();
}

// The operand is stored low byte first: 0x1234 becomes 34 12. EmitOp has already dropped the
// decoding, so the two operand bytes need no further drop.
void ByteCode::EmitOpU16(std::uint8_t op, std::uint16_t operand, SourcePosition position) {
    EmitOp(op, position);
    code.push_back(static_cast<std::uint8_t>(operand));
    code.push_back(static_cast<std::uint8_t>(operand >> 8));
}

// The constant is added before the code, so a full table leaves no instruction without its
// operand.
ResultOr<std::uint16_t> ByteCode::EmitOpConstant(std::uint8_t op, const Object& value, SourcePosition position) {
    QV_TRY_ASSIGN(const std::uint16_t index, AddConstant(value));
    EmitOpU16(op, index, position);
    return index;
}

Result ByteCode::EmitConstant(const Object& value, SourcePosition position) {
    return AsResult(EmitOpConstant(OP_CONST, value, position));
}

Result ByteCode::EmitNamedOp(std::uint8_t op, const Object& name, SourcePosition position) {
    return AsResult(EmitOpConstant(op, name, position));
}

// Writes seven bytes: the opcode, the constant index of the type and two 16-bit numbers, low byte
// first. InstructionLength gives the same length for OP_STRUCT, OP_LIST, OP_DICT, OP_MAP and
// OP_ARRAY.
Result ByteCode::EmitLiteral(std::uint8_t op, const Object& type, std::uint16_t first, std::uint16_t second,
                             SourcePosition position) {
    QV_TRY(AsResult(EmitOpConstant(op, type, position)));
    EmitByte(static_cast<std::uint8_t>(first));
    EmitByte(static_cast<std::uint8_t>(first >> 8));
    EmitByte(static_cast<std::uint8_t>(second));
    EmitByte(static_cast<std::uint8_t>(second >> 8));
    return Result();
}

// An existing slot takes the value and loses its binding, so an earlier declaration no longer
// applies to it. A new slot is appended, which fits only if it is the next free one.
Result ByteCode::EmitDefineLocal(std::uint8_t op, std::uint16_t slot, const Object& value, SourcePosition position) {
    bool appended = false;
    std::size_t index = slot;
    if (slot < locals.size()) {
        locals[slot].value = value;
        locals[slot].binding.reset();
    } else {
        LocalSlot made;
        made.value = value;
        QV_TRY_ASSIGN(const std::uint16_t added, AddLocalSlot(made));
        index = added;
        appended = true;
    }
    EmitOpU16(op, slot, position);
    // The mismatch is reported after the instruction was written, so a caller that sees this
    // failure has both the extra slot and the code in the chunk.
    if (appended && index != slot)
        return Fail(ErrorCode::InvalidState, "Local index does not match.", QV_HERE);
    return Result();
}

Result ByteCode::EmitDefineTypedLocal(std::uint8_t op, std::uint16_t slot,
                                      std::shared_ptr<const LocalBinding> declaration, IQvMeasTypeEntry* type,
                                      SourcePosition position) {
    // Must be read before DefineLocal, which may grow the table.
    const bool appended = slot >= locals.size();
    ResultOr<std::uint16_t> index = DefineLocal(slot, type, std::move(declaration));
    if (!index.IsOk() && !appended)
        return std::move(index).TakeResult();
    // A failed append leaves the table ending at or before the slot, and then no instruction is
    // written. With 3 locals and slot 5, the table has 4 entries at this point.
    if (!index.IsOk() && locals.size() <= slot)
        return std::move(index).TakeResult();
    EmitOpU16(op, slot, position);
    return index.IsOk() ? Result() : std::move(index).TakeResult();
}

Result ByteCode::EmitExternalSymbol(std::uint8_t op, std::string_view name, IScriptRTE* environment,
                                    SourcePosition position) {
    std::uint16_t slot = 0;
    // Reading and writing are resolved as separate accesses, so a symbol that is both read and set
    // takes two external slots.
    QV_TRY(ResolveExternalSymbol(name, environment, op == OP_SETEXT ? 1 : 0, slot));
    EmitOpU16(op, slot, position);
    return Result();
}

// The function and its method entry travel as a callable in the constant table. The instruction
// has four bytes: opcode, constant index and argument count.
Result ByteCode::EmitNativeCall(std::uint8_t op, std::uint8_t count, NativeFunction function,
                                IQvMeasMethodEntry* method, SourcePosition position) {
    Object value;
    try {
        QV_TRY(Object::SetCallable(value, CallableObject(Function(function, method))));
    } catch (const std::bad_alloc&) {
        return Fail(ErrorCode::OutOfMemory, "Failed to allocate callable object.", QV_HERE);
    }
    QV_TRY(AsResult(EmitOpConstant(op, value, position)));
    EmitByte(count);
    return Result();
}

// Type number 0 as the source means that the type is known only at run time, and 1 ... 15 are the
// known types. The first branch looks the conversion up by name, the second by the pair of types.
Result ByteCode::EmitConvert(std::uint8_t from, std::uint8_t to, SourcePosition position) {
    if (from == 0 && to >= 1 && to <= 15) {
        // The names of the conversions sit two places further on in the operator numbering: type 1
        // asks for operator 3.
        const char* name = GetUnaryOperatorName(static_cast<std::uint32_t>(to) + 2);
        NativeFunction function = nullptr;
        QvComRef<IQvMeasMethodEntry> method =
            FunctionProvider::FindFunction(name, static_cast<std::uint32_t>(std::strlen(name)), &function);
        // The function found by name is only tested for presence; the call below uses the one from
        // DynamicConversionTo.
        if (!method || function == nullptr)
            return Fail(ErrorCode::Mismatch, "Failed to find dynamic conversion function.", QV_HERE);
        // The named conversion's entry, with the conversion a typed target
        // applies (it reads a text as a text of known type is read).
        return EmitNativeCall(OP_CONVERT, 1, DynamicConversionTo(to), method.Get(), position);
    }
    if (from >= 1 && from <= 15 && to >= 1 && to <= 15 && from != to) {
        VariadicOperator conversion = GetVariadicConversion(from, to);
        if (conversion == nullptr)
            return Fail(ErrorCode::Mismatch, "Failed to convert value.", QV_HERE);
        QV_TRY_ASSIGN(QvComRef<IQvMeasMethodEntry> method,
                      FunctionProvider::CreateConversionMethod(static_cast<TypeId>(from), static_cast<TypeId>(to)));
        return EmitNativeCall(OP_CONVERT, 1, conversion, method.Get(), position);
    }
    // Equal types, and pairs with a number outside the ranges above, write no code and count as
    // success, so the value stays as it is.
    return Result();
}

// The slot must exist when the call is written, so a function has to be given its local slot
// before code that calls it.
Result ByteCode::EmitCall(std::uint8_t count, std::uint16_t slot, SourcePosition position) {
    if (slot >= locals.size())
        return OutOfRange("Index out of range.");
    EmitOpU16(OP_CALL, slot, position);
    EmitByte(count);
    return Result();
}

Result ByteCode::EmitCallFun(std::uint8_t count, std::uint16_t slot, SourcePosition position) {
    if (slot >= externals.size())
        return OutOfRange("Index out of range.");
    EmitOpU16(OP_CALLFUN, slot, position);
    EmitByte(count);
    return Result();
}

// The first use of a name asks the environment and adds an external slot. Later uses find that
// slot again, so repeated calls share one handle.
Result ByteCode::EmitCallFunByName(std::uint8_t count, std::string_view name, IScriptRTE* environment,
                                   SourcePosition position) {
    std::uint16_t slot = 0;
    QV_TRY(ResolveExternalFunction(name, environment, slot));
    return EmitCallFun(count, slot, position);
}

// Inputs and outputs have a count byte each, which makes this instruction one byte longer than the
// other calls.
Result ByteCode::EmitCallRpc(std::uint8_t inputs, std::uint8_t outputs, std::uint16_t slot, SourcePosition position) {
    if (slot >= externals.size())
        return OutOfRange("Index out of range.");
    EmitOpU16(OP_CALLRPC, slot, position);
    EmitByte(inputs);
    EmitByte(outputs);
    return Result();
}

Result ByteCode::EmitCallRpcByName(std::uint8_t inputs, std::uint8_t outputs, std::string_view name,
                                   IScriptRTE* environment, SourcePosition position) {
    std::uint16_t slot = 0;
    QV_TRY(ResolveExternalRpcMethod(name, environment, slot));
    return EmitCallRpc(inputs, outputs, slot, position);
}

// Writes the class instruction and the one that stores its result. All checks come before the
// first byte, so a failure never leaves a class instruction without its store.
Result ByteCode::EmitClassAndBind(std::uint16_t blueprint, ClassBindKind kind, std::uint16_t slot,
                                  SourcePosition position) {
    if (blueprint >= constants.size())
        return OutOfRange("Class blueprint index out of range.");
    if (kind == ClassBindKind::Export)
        return Fail(ErrorCode::InvalidParameter, "EmitClassAndBind: use EmitClassAndExport for ClassBindKind::Export.",
                    QV_HERE);
    if (kind == ClassBindKind::Local && slot >= locals.size())
        return OutOfRange("Local bind slot out of range.");
    if (kind == ClassBindKind::Global && slot >= externals.size())
        return OutOfRange("Global bind slot out of range.");
    EmitOpU16(OP_CLASS, blueprint, position);
    EmitOpU16(kind == ClassBindKind::Local ? OP_SETLOC : OP_SETEXT, slot, position);
    return Result();
}

// Stores the class in a local slot and then exports that slot under a name from the constant
// table. As above, every index is checked before anything is written. The export instruction has
// five bytes: opcode, slot and name index.
Result ByteCode::EmitClassAndExport(std::uint16_t blueprint, std::uint16_t slot, std::uint16_t exportName,
                                    SourcePosition position) {
    if (blueprint >= constants.size())
        return OutOfRange("Class blueprint index out of range.");
    if (slot >= locals.size())
        return OutOfRange("Local bind slot out of range.");
    if (exportName >= constants.size())
        return OutOfRange("Export name index out of range.");
    EmitOpU16(OP_CLASS, blueprint, position);
    EmitOpU16(OP_SETLOC, slot, position);
    EmitOpU16(OP_EXPORT, slot, position);
    EmitByte(static_cast<std::uint8_t>(exportName));
    EmitByte(static_cast<std::uint8_t>(exportName >> 8));
    return Result();
}

// The name is an index into the constants, so it must have been added with AddConstant beforehand.
Result ByteCode::EmitInvoke(std::uint16_t name, std::uint8_t count, SourcePosition position) {
    if (name >= constants.size())
        return OutOfRange("Method-name index out of range.");
    EmitOpU16(OP_INVOKE, name, position);
    EmitByte(count);
    return Result();
}

Result ByteCode::EmitInvokeSuper(std::uint16_t name, std::uint8_t count, SourcePosition position) {
    if (name >= constants.size())
        return OutOfRange("Method-name index out of range.");
    EmitOpU16(OP_INVOKESUPER, name, position);
    EmitByte(count);
    return Result();
}

// Returns the offset of the operand, not of the opcode: a jump written at 10 returns 11. The four
// bytes are fillers until PatchJump or PatchJumpTo gets that offset.
std::uint32_t ByteCode::EmitJump(std::uint8_t op, SourcePosition position) {
    EmitOp(op, position);
    for (int i = 0; i < 4; ++i)
        code.push_back(0xFF);
    DropDecoded();
    return static_cast<std::uint32_t>(code.size() - 4);
}

namespace {
// Overwrites four existing bytes, low byte first. The vector does not check its index, so offset +
// 3 must lie inside the code.
void WriteU32(std::vector<std::uint8_t>& code, std::uint32_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        code[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}
}  // namespace

// Makes the jump land at the current end of the code, so it has to be called just before the
// target instruction is written. The distance counts from the byte after the operand: operand 11
// and code size 40 give 40 - 11 - 4 = 25.
std::uint32_t ByteCode::PatchJump(std::uint32_t operand) {
    const std::uint64_t distance = static_cast<std::uint64_t>(code.size()) - operand - 4;
    // A distance that does not fit in 32 bits is written and returned as the placeholder, by which
    // the caller can recognize it.
    const std::uint32_t d = distance > 0xFFFFFFFFull ? kJumpPlaceholder : static_cast<std::uint32_t>(distance);
    WriteU32(code, operand, d);
    DropDecoded();
    return d;
}

// Like PatchJump, but for any target already known, before or behind the jump. The operand must
// come from EmitJump, since the byte in front of it is taken as the opcode.
std::uint32_t ByteCode::PatchJumpTo(std::uint32_t operand, std::uint32_t target) {
    std::uint32_t d;
    if (target < operand + 4) {
        // Distances are unsigned, so the direction lies in the opcode: a backward jump becomes
        // OP_LOOP and its former opcode is lost. Operand 11 and target 5 give 15 - 5 = 10.
        code[operand - 1] = OP_LOOP;
        d = operand + 4 - target;
    } else {
        // Target 15 for operand 11 gives 0, which continues with the next instruction.
        d = target - operand - 4;
    }
    WriteU32(code, operand, d);
    DropDecoded();
    return d;
}

std::uint32_t ByteCode::EmitLoop(std::uint32_t start, SourcePosition position) {
    // Taken before the instruction is written, so its own five bytes are added. With code size 40
    // and start 10, the distance is 35, counted back from offset 45.
    const std::uint32_t d = static_cast<std::uint32_t>(code.size()) + 5 - start;
    EmitOp(OP_LOOP, position);
    for (int i = 0; i < 4; ++i)
        code.push_back(static_cast<std::uint8_t>(d >> (8 * i)));
    DropDecoded();
    return d;
}

// --- externals -----------------------------------------------------------------------------

Result ByteCode::ResolveExternalSymbol(std::string_view name, IScriptRTE* environment, std::uint32_t access,
                                       std::uint16_t& slot, const ExternalSymbolRecord** record) {
    if (name.empty())
        return Fail(ErrorCode::InvalidParameter, "Symbol name is empty.", QV_HERE);
    // A known symbol is answered from the table without the environment, which may then be null.
    // Name and access must both match.
    for (std::size_t i = 0; i < externals.size(); ++i) {
        const auto* found = std::get_if<ExternalSymbolRecord>(&externals[i].record);
        if (found != nullptr && found->access == access && found->name == name) {
            slot = static_cast<std::uint16_t>(i);
            // The pointer leads into the vector of externals and holds only until that vector
            // grows or is cleared.
            if (record != nullptr)
                *record = found;
            return Result();
        }
    }
    if (environment == nullptr)
        return Fail(ErrorCode::SymbolNotFound, "Environment to resolve externals is missing.", QV_HERE);
    // Tested before a handle is requested, so there is none to give back on this path.
    if (externals.size() >= kMaxTableEntries)
        return MaximumIndex();
    RteSymbolRequest request;
    request.characters = name.data();
    request.length = static_cast<std::uint32_t>(name.size());
    request.access = access;
    std::uint64_t handle = 0;
    if (Result got = environment->GetSymbolHandle(&request, &handle); !got.IsOk())
        return Prefixed(got, "Failed to resolve external symbol.");
    if (handle == 0)
        return Fail(ErrorCode::InvalidParameter, "Handle is 0.", QV_HERE);
    // From here until the slot is stored, each failing return has to give the handle back first,
    // since no table entry holds it yet.
    auto release = [&] { (void)environment->ReleaseSymbolHandle(handle); };
    IQvMeasSymbolEntry* symbolEntry = nullptr;
    IQvMeasTypeEntry* typeEntry = nullptr;
    if (Result info = environment->GetSymbolInfo(handle, &symbolEntry, &typeEntry); !info.IsOk()) {
        release();
        return info;
    }
    ExternalSymbolRecord made;
    made.handle = handle;
    made.access = access;
    made.symbol = QvComRef<IQvMeasSymbolEntry>::Adopt(symbolEntry);
    made.type = QvComRef<IQvMeasTypeEntry>::Adopt(typeEntry);
    made.name.assign(name);
    if (!made.type) {
        release();
        return Fail(ErrorCode::NotFound, "Symbol type is not known.", QV_HERE);
    }
    // The slot gets an object of the symbol's type right away. Slots for functions and RPC methods
    // have no such value.
    ResultOr<Object> value = CreateObjectOfType(made.type.Get());
    if (!value.IsOk()) {
        release();
        return Prefixed(AsResult(value), "Failed to create external symbol value.");
    }
    ExternalSlot external;
    external.value = std::move(*value);
    external.record = std::move(made);
    // From now on the table holds the handle, and Reset releases it.
    externals.push_back(std::move(external));
    slot = static_cast<std::uint16_t>(externals.size() - 1);
    // Read back from the table, because the local record was moved from.
    if (record != nullptr)
        *record = &std::get<ExternalSymbolRecord>(externals.back().record);
    return Result();
}

namespace {

// The common path for functions and RPC methods, which differ only in the calls made on the
// environment. The steps follow ResolveExternalSymbol, without an access and without a value for
// the slot.
template <class Record>
Result ResolveMethodSlot(std::vector<ExternalSlot>& externals, std::string_view name, IScriptRTE* environment,
                         std::uint16_t& slot, const Record** record) {
    constexpr bool rpc = std::is_same_v<Record, ExternalRpcRecord>;
    if (name.empty())
        return Fail(ErrorCode::InvalidParameter, "Symbol name is empty.", QV_HERE);
    for (std::size_t i = 0; i < externals.size(); ++i) {
        // Only slots of the same record kind match, so a function and an RPC method with the same
        // name get a slot each.
        const auto* found = std::get_if<Record>(&externals[i].record);
        if (found != nullptr && found->name == name) {
            slot = static_cast<std::uint16_t>(i);
            if (record != nullptr)
                *record = found;
            return Result();
        }
    }
    if (environment == nullptr)
        return Fail(ErrorCode::SymbolNotFound, "Environment to resolve externals is missing.", QV_HERE);
    if (externals.size() >= kMaxTableEntries)
        return MaximumIndex();
    RteName rteName;
    rteName.characters = name.data();
    rteName.length = static_cast<std::uint32_t>(name.size());
    std::uint64_t handle = 0;
    Result got =
        rpc ? environment->GetRpcMethodHandle(&rteName, &handle) : environment->GetFunctionHandle(&rteName, &handle);
    if (!got.IsOk())
        return Prefixed(got, "Failed to get external function handle.");
    if (handle == 0)
        return Fail(ErrorCode::InvalidParameter, "Invalid function handle.", QV_HERE);
    // Gives the handle back by the call that belongs to its kind. It is needed on both failing
    // paths below.
    auto release = [&] {
        if (rpc)
            (void)environment->ReleaseRpcMethodHandle(handle);
        else
            (void)environment->ReleaseFunctionHandle(handle);
    };
    IQvMeasMethodEntry* method = nullptr;
    Result info = rpc ? environment->GetRpcMethodInfo(handle, &method) : environment->GetFunctionInfo(handle, &method);
    if (!info.IsOk()) {
        release();
        return info;
    }
    Record made;
    made.handle = handle;
    made.method = QvComRef<IQvMeasMethodEntry>::Adopt(method);
    made.name.assign(name);
    // Success without a method entry is treated as a failure, so each stored record has one.
    if (!made.method) {
        release();
        return Fail(ErrorCode::InvalidData, "Function description is not known.", QV_HERE);
    }
    ExternalSlot external;
    external.record = std::move(made);
    externals.push_back(std::move(external));
    slot = static_cast<std::uint16_t>(externals.size() - 1);
    if (record != nullptr)
        *record = &std::get<Record>(externals.back().record);
    return Result();
}

}  // namespace

Result ByteCode::ResolveExternalFunction(std::string_view name, IScriptRTE* environment, std::uint16_t& slot,
                                         const ExternalFunctionRecord** record) {
    return ResolveMethodSlot<ExternalFunctionRecord>(externals, name, environment, slot, record);
}

Result ByteCode::ResolveExternalRpcMethod(std::string_view name, IScriptRTE* environment, std::uint16_t& slot,
                                          const ExternalRpcRecord** record) {
    return ResolveMethodSlot<ExternalRpcRecord>(externals, name, environment, slot, record);
}

// Empties the chunk for new code. With an environment the handles are released first; with null
// the records are dropped without releasing them.
Result ByteCode::Reset(IScriptRTE* environment) {
    if (environment != nullptr) {
        for (ExternalSlot& slot : externals) {
            Result released;
            std::uint64_t* handle = nullptr;
            if (auto* symbol = std::get_if<ExternalSymbolRecord>(&slot.record)) {
                handle = &symbol->handle;
                if (*handle != 0)
                    released = environment->ReleaseSymbolHandle(*handle);
            } else if (auto* function = std::get_if<ExternalFunctionRecord>(&slot.record)) {
                handle = &function->handle;
                if (*handle != 0)
                    released = environment->ReleaseFunctionHandle(*handle);
            } else if (auto* rpc = std::get_if<ExternalRpcRecord>(&slot.record)) {
                handle = &rpc->handle;
                if (*handle != 0)
                    released = environment->ReleaseRpcMethodHandle(*handle);
            }
            // Stops at the first failure with the tables still in place. Handles released so far
            // are already 0, so another call skips them and goes on with the rest.
            if (!released.IsOk())
                return released;
            if (handle != nullptr)
                *handle = 0;  // never released twice
        }
    }
    state = 0;
    code.clear();
    positions.clear();
    stringLimits.clear();
    constants.clear();
    externals.clear();
    exportedTypes.clear();
    upvalues.clear();
    nativeHints.clear();
    codeHints.clear();
    elementUses.clear();
    joinShapes.clear();
    textFormUses.clear();
    DropDecoded();
    propertySites.reset();
    locals.clear();
    // An emptied chunk still has local slot 0, so the next slot added gets index 1.
    locals.emplace_back();
    return Result();
}

// The size in bytes of the instruction at the offset, opcode included, or 0 at or behind the end
// of the code. The offset must be that of an opcode; an operand byte would be read as one.
std::uint32_t InstructionLength(const ByteCode& chunk, std::size_t offset) noexcept {
    if (offset >= chunk.code.size())
        return 0;
    // Relies on the operators being numbered without a gap: an opcode placed between these two
    // also counts as four bytes.
    if (chunk.code[offset] >= OP_ADD && chunk.code[offset] <= OP_GREATEREQUAL)
        return 4;
    switch (chunk.code[offset]) {
        // An opcode, a 16-bit operand and a count byte, as EmitCall and EmitNativeCall write them.
        case OP_CALL:
        case OP_CALLVAR:
        case OP_CALLFUN:
        case OP_NOT:
        case OP_NEG:
        case OP_INEG:
        case OP_CONVERT:
        case OP_PROMOTEINT:
        case OP_PREINC:
        case OP_PREDEC:
        case OP_POSTINC:
        case OP_POSTDEC:
        case OP_INVOKE:
        case OP_INVOKESUPER: return 4;
        // Four operand bytes, used either as separate fields, as in OP_CALLRPC, or as one 32-bit
        // distance, as in OP_LOOP.
        case OP_CALLRPC:
        case OP_IMPORT:
        case OP_EXPORT:
        case OP_GETFOUT:
        case OP_LOOP:
        case OP_JUMP:
        case OP_JUMPFALSE:
        case OP_JMPEXEC:
        case OP_TRY: return 5;
        case OP_STRUCT:
        case OP_LIST:
        case OP_DICT:
        case OP_MAP:
        case OP_ARRAY: return 7;
        // The only length that depends on the code itself: the byte at offset + 3 is a count with
        // two bytes for each entry, so a count of 3 gives 10. If the code ends before the count,
        // the length is 4.
        case OP_CLOSURE: return offset + 3 < chunk.code.size() ? 4u + 2u * chunk.code[offset + 3] : 4u;
        // Opcodes with a single 16-bit operand, the form written by EmitOpU16.
        case OP_GETPROP:
        case OP_SETPROP:
        case OP_GETLOC:
        case OP_SETLOC:
        case OP_DEFLOC:
        case OP_GETEXT:
        case OP_SETEXT:
        case OP_GETPER:
        case OP_SETPER:
        case OP_DEFPER:
        case OP_CONST:
        case OP_POPN:
        case OP_ITERNEXT:
        case OP_STRCAT:
        case OP_GETUPVAL:
        case OP_SETUPVAL:
        case OP_CLOSEUPVAL:
        case OP_CLASS:
        case OP_GETSUPER:
        case OP_QUERYITF:
        case OP_GETSTATIC:
        case OP_SETSTATIC:
        case OP_GETGLB:
        case OP_SETGLB: return 3;
        // Taken as an opcode without operands. A new opcode that has operands needs a case above,
        // or a walk over the code would continue inside them.
        default: return 1;
    }
}

}  // namespace QvMeasSrv
