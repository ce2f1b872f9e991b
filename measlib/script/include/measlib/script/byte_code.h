// A compiled chunk of script code, always held through a shared pointer: the
// instruction bytes with one source position per instruction, the constant
// pool, the local slots (slot 0 exists from construction), the external slots
// bound to the run-time environment, the exported types, the name, the
// chunk of the enclosing function and the run state.
//
// Instructions are one opcode byte followed by unsigned little-endian
// operands; jump distances count from the end of the jump's 4-byte operand.
// The format lives in memory only and binds the compiler, the disassembler
// and the interpreter of one build.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "measlib/foundation/result.h"
#include "measlib/model/com_ref.h"
#include "measlib/model/symbol_entry.h"
#include "measlib/model/type_entries.h"
#include "measlib/script/function_registry.h"
#include "measlib/script/object.h"
#include "measlib/script/tokens.h"

namespace QvMeasSrv {

class IScriptRTE;
class ClassObject;

// clang-format off
enum Opcode : std::uint8_t {
    OP_CALL = 0, OP_CALLVAR, OP_CALLFUN, OP_CALLRPC, OP_GETPROP, OP_SETPROP, OP_GETLOC, OP_SETLOC, OP_DEFLOC,
    OP_GETEXT, OP_SETEXT = 10, OP_GETPER, OP_SETPER, OP_DEFPER, OP_CONST, OP_NULL, OP_TRUE, OP_FALSE, OP_STRUCT,
    OP_LIST, OP_DICT = 20, OP_MAP, OP_ARRAY, OP_LOOP, OP_JUMP, OP_JUMPFALSE, OP_JMPEXEC, OP_POP, OP_POPN,
    OP_RETURN, OP_PRINT = 30, OP_EXIT, OP_PANIC, OP_IMPORT, OP_EXPORT, OP_NOT, OP_NEG, OP_INEG, OP_CONVERT,
    OP_PROMOTEINT, OP_PREINC = 40, OP_PREDEC, OP_POSTINC, OP_POSTDEC, OP_GETIDX, OP_SETIDX, OP_DUP, OP_CMPEQ,
    OP_ADD, OP_MUL, OP_SUB = 50, OP_DIV, OP_MOD, OP_OR, OP_AND, OP_IOR, OP_IXOR, OP_IAND, OP_LSHIFT, OP_RSHIFT,
    OP_LESS = 60, OP_EQUAL, OP_GREATER, OP_NOTEQUAL, OP_LESSEQUAL, OP_GREATEREQUAL, OP_ITERINIT, OP_ITERNEXT,
    OP_TOSTR, OP_STRCAT, OP_TRY = 70, OP_TRYEND, OP_CLOSURE, OP_GETUPVAL, OP_SETUPVAL, OP_CLOSEUPVAL, OP_CLASS,
    OP_NEW, OP_INVOKE, OP_GETSUPER, OP_INVOKESUPER = 80, OP_GETTHIS, OP_CLONE, OP_QUERYITF, OP_GETSTATIC,
    OP_SETSTATIC, OP_GETFOUT, OP_GETGLB, OP_SETGLB,
};
// clang-format on

inline constexpr std::uint32_t kJumpPlaceholder = 0xFFFFFFFF;
inline constexpr std::uint32_t kMaxTableEntries = 65535;

// The declaration a local slot was made for: its static type, its declared
// name and the symbol entry typing made for it.
struct LocalBinding {
    QvComRef<IQvMeasTypeEntry> type;
    QvComRef<IQvMeasSymbolEntry> symbol;
    std::string name;
};

struct LocalSlot {
    Object value;
    std::shared_ptr<const LocalBinding> binding;
};

// An environment symbol: the handle, the access it was asked for (0 read, 1
// write), its type and symbol entries and the name it is found by.
struct ExternalSymbolRecord {
    std::uint64_t handle = 0;
    std::uint32_t access = 0;
    QvComRef<IQvMeasTypeEntry> type;
    QvComRef<IQvMeasSymbolEntry> symbol;
    std::string name;
};

struct ExternalFunctionRecord {
    std::uint64_t handle = 0;
    QvComRef<IQvMeasMethodEntry> method;
    std::string name;
};

struct ExternalRpcRecord {
    std::uint64_t handle = 0;
    QvComRef<IQvMeasMethodEntry> method;
    std::string name;
};

struct ExternalSlot {
    Object value;
    std::variant<std::monostate, ExternalSymbolRecord, ExternalFunctionRecord, ExternalRpcRecord> record;
};

struct ExportedType {
    std::string name;
    QvComRef<IQvMeasTypeEntry> type;
};

enum class ClassBindKind : std::uint8_t { Local = 0, Global = 1, Export = 2 };

// What the interpreter learnt about the native function a constant holds,
// kept so that it need not ask again: valid while the constant still holds
// the callable `identity` names.
struct NativeHint {
    const void* identity = nullptr;
    std::uint8_t kind = 0;  // the interpreter's classification
    std::uint8_t from = 0;
    std::uint8_t to = 0;
};

struct ByteCode {
    std::uint8_t state = 0;  // 0 not run since creation or reset, 1 completed a successful run
    std::string name;
    std::vector<std::uint8_t> code;
    std::vector<LocalSlot> locals;
    std::vector<std::int32_t> stringLimits;  // -1: no limit
    std::vector<Object> constants;
    std::vector<ExternalSlot> externals;
    std::vector<SourcePosition> positions;  // one per instruction, in emission order
    std::vector<ExportedType> exportedTypes;
    ByteCode* parent = nullptr;           // chunk of the enclosing function
    std::vector<std::uint32_t> upvalues;  // method chunks: index + is-local * 65536
    std::uint16_t parameterCount = 0;     // function and method chunks
    // The basic type (1-15) each parameter is declared with; 0 for none.
    // Kept up to the last typed parameter (empty where none is typed).
    std::vector<std::uint8_t> parameterTypes;
    bool function = false;                        // a function or method body (its locals stay until return)
    mutable std::vector<NativeHint> nativeHints;  // by constant index; filled while running
    mutable std::vector<std::uint8_t> codeHints;  // by code offset; the interpreter's, filled while running
    // By code offset: whether a copy of a list element read there serves as
    // well as a reference (0 not looked at, 1 yes, 2 no); filled while running.
    mutable std::vector<std::uint8_t> elementUses;
    // By code offset after a text form: 0 not looked at, 1 no join of the
    // text onto its own variable follows, else 2 + the distance to the
    // STRCAT of that join; after a long text constant: 0 not looked at,
    // 1 not only joined, 2 only joined; filled while running.
    mutable std::vector<std::uint16_t> joinShapes;
    // By code offset after a text form: whether only a join reads it, with
    // nothing in between that could change what it refers to (0 not looked
    // at, 1 no, 2 yes); filled while running.
    mutable std::vector<std::uint8_t> textFormUses;
    // The interpreter's own translation of runs of instructions it executes
    // as one step; made while running, never stored, dropped with the code
    // and by every emitter (code and constants change only through them).
    mutable std::shared_ptr<void> fusedRuns;
    // What the property instructions found for each name constant (the
    // class seen and the field slot or method there); made while running,
    // never stored, dropped with the code.
    mutable std::shared_ptr<void> propertySites;
    // By code offset (and one past the end): how many instructions begin
    // before it, the index into `positions` of an instruction beginning
    // there; made at the first position asked, dropped by every emitter.
    mutable std::vector<std::uint32_t> ordinals;
    // Drops the interpreter's translation and the position table (every
    // emitter does).
    void DropDecoded() noexcept {
        fusedRuns.reset();
        ordinals.clear();
    }

    ByteCode() : locals(1) {}

    // --- state and tables ---------------------------------------------------------------
    std::uint8_t GetState() const noexcept { return state; }
    // Stores the state here and in every function chunk reachable through
    // the local slots.
    void SetState(std::uint8_t value);
    const std::string& GetName() const noexcept { return name; }
    std::vector<std::uint8_t>& GetCode() noexcept { return code; }
    std::vector<LocalSlot>& GetLocals() noexcept { return locals; }
    std::vector<Object>& GetConstants() noexcept { return constants; }
    std::vector<ExternalSlot>& GetExternals() noexcept { return externals; }
    std::vector<SourcePosition>& GetPositions() noexcept { return positions; }
    std::vector<ExportedType>& GetExportedTypes() noexcept { return exportedTypes; }
    // Exchanges the tables; state, name and parent stay.
    void Swap(ByteCode& other) noexcept;
    // The function values of the local slots, depth first in slot order.
    Result CollectFunctionChunks(std::vector<Object>& functions) const;

    ResultOr<std::uint16_t> AddLocalSlot(const LocalSlot& slot);
    ResultOr<std::uint16_t> DefineLocal(std::uint16_t slot, IQvMeasTypeEntry* type,
                                        std::shared_ptr<const LocalBinding> declaration);
    void SetLocalValue(std::uint32_t slot, const Object& value);
    Object GetLocalValue(std::uint32_t slot) const;
    void SetLocalStringLimit(std::uint32_t slot, std::int32_t limit);
    std::int32_t GetLocalStringLimit(std::uint32_t slot) const noexcept;
    ResultOr<std::uint16_t> AddConstant(const Object& value);

    // --- emitters -------------------------------------------------------------------------
    void EmitByte(std::uint8_t byte);
    void EmitOp(std::uint8_t op, SourcePosition position);
    void EmitOpU16(std::uint8_t op, std::uint16_t operand, SourcePosition position);
    ResultOr<std::uint16_t> EmitOpConstant(std::uint8_t op, const Object& value, SourcePosition position);
    Result EmitConstant(const Object& value, SourcePosition position);
    Result EmitNamedOp(std::uint8_t op, const Object& name, SourcePosition position);
    Result EmitLiteral(std::uint8_t op, const Object& type, std::uint16_t first, std::uint16_t second,
                       SourcePosition position);
    Result EmitDefineLocal(std::uint8_t op, std::uint16_t slot, const Object& value, SourcePosition position);
    Result EmitDefineTypedLocal(std::uint8_t op, std::uint16_t slot, std::shared_ptr<const LocalBinding> declaration,
                                IQvMeasTypeEntry* type, SourcePosition position);
    Result EmitExternalSymbol(std::uint8_t op, std::string_view name, IScriptRTE* environment, SourcePosition position);
    Result EmitNativeCall(std::uint8_t op, std::uint8_t count, NativeFunction function, IQvMeasMethodEntry* method,
                          SourcePosition position);
    Result EmitConvert(std::uint8_t from, std::uint8_t to, SourcePosition position);
    Result EmitCall(std::uint8_t count, std::uint16_t slot, SourcePosition position);
    Result EmitCallFun(std::uint8_t count, std::uint16_t slot, SourcePosition position);
    Result EmitCallFunByName(std::uint8_t count, std::string_view name, IScriptRTE* environment,
                             SourcePosition position);
    Result EmitCallRpc(std::uint8_t inputs, std::uint8_t outputs, std::uint16_t slot, SourcePosition position);
    Result EmitCallRpcByName(std::uint8_t inputs, std::uint8_t outputs, std::string_view name, IScriptRTE* environment,
                             SourcePosition position);
    Result EmitClassAndBind(std::uint16_t blueprint, ClassBindKind kind, std::uint16_t slot, SourcePosition position);
    Result EmitClassAndExport(std::uint16_t blueprint, std::uint16_t slot, std::uint16_t exportName,
                              SourcePosition position);
    void EmitNew(SourcePosition position) { EmitOp(OP_NEW, position); }
    void EmitGetThis(SourcePosition position) { EmitOp(OP_GETTHIS, position); }
    void EmitGetSuper(std::uint16_t name, SourcePosition position) { EmitOpU16(OP_GETSUPER, name, position); }
    Result EmitInvoke(std::uint16_t name, std::uint8_t count, SourcePosition position);
    Result EmitInvokeSuper(std::uint16_t name, std::uint8_t count, SourcePosition position);
    // The offset of the 4-byte placeholder.
    std::uint32_t EmitJump(std::uint8_t op, SourcePosition position);
    // Distance from the end of that jump to the end of the code; returned.
    std::uint32_t PatchJump(std::uint32_t operand);
    // A target before the jump turns it into OP_LOOP.
    std::uint32_t PatchJumpTo(std::uint32_t operand, std::uint32_t target);
    std::uint32_t EmitLoop(std::uint32_t start, SourcePosition position);

    // --- externals ------------------------------------------------------------------------
    Result ResolveExternalSymbol(std::string_view name, IScriptRTE* environment, std::uint32_t access,
                                 std::uint16_t& slot, const ExternalSymbolRecord** record = nullptr);
    Result ResolveExternalFunction(std::string_view name, IScriptRTE* environment, std::uint16_t& slot,
                                   const ExternalFunctionRecord** record = nullptr);
    Result ResolveExternalRpcMethod(std::string_view name, IScriptRTE* environment, std::uint16_t& slot,
                                    const ExternalRpcRecord** record = nullptr);
    // Gives the handles back through the environment (none without one) and
    // empties the chunk; the first failing release is returned and the
    // chunk then keeps its tables (released handles are forgotten).
    Result Reset(IScriptRTE* environment);

    // --- operand reading (the caller keeps inside the code) --------------------------------
    std::uint16_t ReadU16(std::size_t offset) const noexcept {
        return static_cast<std::uint16_t>(code[offset] | (code[offset + 1] << 8));
    }
    std::uint32_t ReadU32(std::size_t offset) const noexcept {
        return static_cast<std::uint32_t>(code[offset]) | (static_cast<std::uint32_t>(code[offset + 1]) << 8) |
               (static_cast<std::uint32_t>(code[offset + 2]) << 16) |
               (static_cast<std::uint32_t>(code[offset + 3]) << 24);
    }
};

// The length in bytes of the instruction at the offset (OP_CLOSURE reads its
// capture count); 1 for a byte that is no instruction, 0 past the end.
std::uint32_t InstructionLength(const ByteCode& chunk, std::size_t offset) noexcept;

// The chunk of a function value (a callable or a closure), or null.
std::shared_ptr<ByteCode> FunctionChunkOf(const Object& value);

// The listing of a chunk: headers and nested function chunks when asked,
// the constant pool when asked.
ResultOr<std::string> Disassemble(const ByteCode& chunk, IScriptRTE* environment, bool headers, bool constants);

}  // namespace QvMeasSrv
