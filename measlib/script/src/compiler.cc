// The compiler: driver, scopes and variables, and the visits of
// expressions, statements and declarations.
#include "measlib/script/compiler.h"

#include <algorithm>
#include <functional>
#include <cstring>
#include <new>
#include <utility>

#include "measlib/model/kpw_entries.h"
#include "measlib/model/type_entry_convert.h"
#include "measlib/model/type_entry_queries.h"
#include "measlib/model/type_ids.h"
#include "measlib/script/callables.h"
#include "measlib/script/class_objects.h"
#include "measlib/script/collections.h"
#include "measlib/script/lexer.h"
#include "measlib/script/object_types.h"
#include "measlib/script/operator_tables.h"
#include "measlib/script/parser.h"
#include "measlib/script/runtime_objects.h"
#include "measlib/script/struct_objects.h"
#include "storage_internal.h"

namespace QvMeasSrv {

using Detail::AsResult;
using ScriptDetail::Fail;
using ScriptDetail::FailText;

namespace {

// A message with the source-position prefix of the position.
Result Positioned(SourcePosition position, std::uint32_t code, const std::string& message) {
    // The same code goes into the position prefix and into the Result, so a caller that tests
    // Code() sees the original error while the text names the place in the script.
    return FailText(code, FormatSourcePosition(position, code) + message, QV_HERE);
}

// The default of a class field: a literal (a number, text, true, false or
// null), a negated number literal, converted to the field's declared type.
// Any other initial value would be lost, so the declaration is refused.
Result ClassFieldDefault(const AstNodeVarDecl& field, Object& value) {
    const AstNodePtr& initializer = field.GetInitializer();
    // A field without an initial value succeeds and leaves `value` as the caller passed it.
    if (!initializer)
        return Result();
    const AstNode* node = initializer.get();
    const AstNodeUnary* negation = nullptr;
    // One minus is peeled off, and no other wrapper. For `-5` the node becomes the literal 5 and
    // `negation` remembers the sign. For two minuses the inner node is still a Unary, so it fails
    // the literal test below and the declaration is refused.
    if (node->GetKind() == AstNodeKind::Unary && node->GetToken() == TokenKind::Minus) {
        negation = static_cast<const AstNodeUnary*>(node);
        node = negation->GetOperand().get();
    }
    const auto* literal =
        node != nullptr && node->GetKind() == AstNodeKind::Literal ? static_cast<const AstNodeLiteral*>(node) : nullptr;
    const Object* held = literal != nullptr ? Object::Deref(&literal->GetValue()) : nullptr;
    const std::uint8_t type = held != nullptr ? held->GetTypeId() : 0;
    // Both element lists must be empty, which shuts out bracketed or braced literals with
    // contents. An empty value passes as null. Otherwise the type id must be 1 to 15, and ids
    // below 14 must also be scalar.
    const bool plain = literal != nullptr && literal->GetFirstList().empty() && literal->GetSecondList().empty() &&
                       (held->IsEmpty() || (type >= 1 && type <= 15 && (held->IsScalar() || type >= 14)));
    const bool number = type >= 2 && type <= 13 && held != nullptr && held->IsScalar();
    // A sign needs more than a plain literal: the value must be a scalar with an id from 2 to 13
    // and the unary node must carry an operator function. So a minus in front of a value with id
    // 1, 14 or 15 is refused here instead of being computed.
    if (!plain || (negation != nullptr && (!number || negation->GetOperatorFunction() == nullptr)))
        return Positioned(field.GetPosition(), ErrorCode::SyntaxError,
                          "Class field '" + std::string(field.GetName()) +
                              "' needs a literal initial value (a number, text, true, false or null).");
    Object::Assign(value, *held);
    if (negation != nullptr) {
        // The negation runs now, while compiling, through the same native operator function the
        // unary node holds for run time. It is called with a count of 2 on a two-slot array whose
        // slots both start as the literal, and the result is taken from the second slot.
        Object pair[2] = {Object(*held), Object(*held)};
        QV_TRY(negation->GetOperatorFunction()(2, pair, nullptr));
        value = std::move(pair[1]);
    }
    const auto declared = static_cast<std::uint8_t>(field.GetTypeId());
    // Null stays null whatever type the field declares, and a declared id outside 1 to 15 leaves
    // the literal as it is. Equal ids need no conversion. In the remaining cases, such as a whole
    // number given to an LREAL field, the value is converted here so that the blueprint holds the
    // declared type.
    if (!value.IsEmpty() && declared >= 1 && declared <= 15 && declared != value.GetTypeId()) {
        // As a declaration of that type converts the literal.
        const VariadicOperator conversion = GetVariadicConversion(value.GetTypeId(), declared);
        Object pair[2] = {Object(value), Object()};
        // The target slot is given the declared type before the conversion runs, since the
        // conversion receives just the two slots and no separate type argument. A missing
        // conversion and one that fails give the same error.
        Object::SetScalarBytes(pair[1], static_cast<TypeId>(declared), nullptr, nullptr);
        if (conversion == nullptr || !conversion(2, pair, nullptr).IsOk())
            return Positioned(
                field.GetPosition(), ErrorCode::Mismatch,
                "Class field '" + std::string(field.GetName()) + "' cannot take its initial value as its type.");
        value = std::move(pair[1]);
    }
    return Result();
}

Result Invalid(const char* message) { return Fail(ErrorCode::InvalidParameter, message, QV_HERE); }

Object StringConstant(std::string_view text) {
    Object value;
    (void)Object::SetStringFromText(value, text.data(), text.size());
    return value;
}

// Position for code that belongs to no single node: EndScope closes and pops locals with it.
const SourcePosition kUnknownPosition{};

std::uint8_t Id(TypeId type) noexcept { return static_cast<std::uint8_t>(type); }

// Whether the value an expression leaves on the stack may be a reference to
// a place that lives on: a variable, an element or a field that was read,
// or the value of an assignment or a prefix increment. A call's result is
// its own value (a reference asked for with ref() stays one).
bool MayReferToAPlace(const AstNode* node) {
    // The answer decides whether CompileBoundValue and VisitReturn add a copy. Too many true
    // answers cost an extra copy. A wrong false lets two variables share one value, so a node kind
    // whose result can be a reference has to be listed here and not left to the default.
    if (node == nullptr)
        return false;
    switch (node->GetKind()) {
        case AstNodeKind::Identifier:
        case AstNodeKind::Subscript:
        case AstNodeKind::PropGet:
        case AstNodeKind::PropSet:
        case AstNodeKind::Assign: return true;
        case AstNodeKind::Group: return MayReferToAPlace(static_cast<const AstNodeGroup*>(node)->GetInner().get());
        case AstNodeKind::Ternary: {
            // Which branch runs is not known while compiling, so one branch that may refer to a
            // place is enough.
            const auto* ternary = static_cast<const AstNodeTernary*>(node);
            return MayReferToAPlace(ternary->GetThen().get()) || MayReferToAPlace(ternary->GetElse().get());
        }
        case AstNodeKind::Unary: {
            const auto* unary = static_cast<const AstNodeUnary*>(node);
            // The prefix forms leave the stepped variable itself, while the postfix forms leave
            // the old value, which stands on its own. Other unary operators compute a new value.
            return unary->IsPrefix() &&
                   (unary->GetToken() == TokenKind::PlusPlus || unary->GetToken() == TokenKind::MinusMinus);
        }
        default: return false;
    }
}

// The captured locals of `scope` from `first` up are closed before a jump
// drops them, so that the closures made in the turn keep their values
// rather than read the slots the next turn fills.
void CloseCapturedAbove(ScopeCompiler& scope, std::uint16_t first, SourcePosition position) {
    // The walk goes from the newest local down to `first`, leaving out slot 0. With localCount 6
    // and `first` 3 it looks at slots 5, 4 and 3. It emits closes and nothing else: the caller
    // emits the pop, and localCount stays, because the statements after the jump are still
    // compiled with these locals in scope.
    for (int slot = scope.localCount - 1; slot >= first && slot >= 1; --slot) {
        if (scope.locals[slot].captured)
            scope.chunk->EmitOpU16(OP_CLOSEUPVAL, static_cast<std::uint16_t>(slot), position);
    }
}

// A local variable's entry in the chunk's table, declared over what a
// closed block left in its slot: the value a function of that block is
// defined from stays, since its definition reads it there (a local's own
// value lives in the frame).
Result DefineLocalKeepingValue(ByteCode& chunk, std::uint16_t slot, IQvMeasTypeEntry* type,
                               std::shared_ptr<const LocalBinding> binding) {
    // The value is taken out before DefineLocal writes the entry and put back before the result is
    // returned, so it survives a failed definition too. When the table is still shorter than
    // `slot` there is nothing to keep, and the fresh entry ends up with an empty value.
    Object kept;
    if (slot < chunk.locals.size())
        kept = std::move(chunk.locals[slot].value);
    ResultOr<std::uint16_t> defined = chunk.DefineLocal(slot, type, std::move(binding));
    if (slot < chunk.locals.size())
        chunk.locals[slot].value = std::move(kept);
    return AsResult(std::move(defined));
}

// The length limit of a text variable declared with a type of fixed length
// (STRING(n), WSTRING(n)), or -1.
std::int32_t DeclaredTextLimit(const AstNodeVarDecl& node) {
    IQvMeasTypeEntry* type = node.GetTypeEntry().Get();
    if (type == nullptr || (node.GetTypeId() != TypeId::STRING && node.GetTypeId() != TypeId::WSTRING))
        return -1;
    const std::string typeName = GetTypeNameString(type);
    const std::uint32_t size = type->GetEntry()->size;
    // A plain STRING or WSTRING has no parenthesis in its type name and so has no limit of its
    // own. An entry of size 0 is treated alike, which also keeps the subtraction below from
    // wrapping around.
    if (typeName.find('(') == std::string::npos || size == 0)
        return -1;
    // The limit counts characters and leaves one place of the type's size out. A STRING type of
    // size 81 gives 81 - 1 = 80, and a WSTRING type of size 162 gives 162 / 2 - 1 = 80.
    const std::uint32_t limit = node.GetTypeId() == TypeId::STRING ? size - 1 : size / 2 - 1;
    return static_cast<std::int32_t>(limit);
}

// What a variable declared with a container type and no initial value
// starts as: an empty LIST, DICT or MAP, an array of its declared extents or
// a struct (a literal without members, whose members start zero-filled when
// it runs); empty (the variable starts null) for every other type.
// The element count of a one-dimensional array type of fixed length (its
// name "ARRAY [0..n-1] OF ..."); 0 for other types.
std::uint32_t OneDimensionLength(IQvMeasTypeEntry* type) {
    // The length is read from the type's name. "ARRAY [0..9] OF INT" gives last = 9 and a result
    // of 10. Another lower bound fails the prefix test, and a second dimension fails the "] OF "
    // test after the digits, so both return 0.
    const std::string name = GetTypeNameString(type);
    constexpr std::string_view head = "ARRAY [0..";
    if (name.compare(0, head.size(), head) != 0)
        return 0;
    std::uint64_t last = 0;
    std::size_t at = head.size();
    // The loop stops once `last` reaches 0xFFFFFFFF, so one more decimal digit can't overflow the
    // 64-bit accumulator however long the number in the name is.
    for (; at < name.size() && name[at] >= '0' && name[at] <= '9' && last < 0xFFFFFFFFu; ++at)
        last = last * 10 + static_cast<std::uint64_t>(name[at] - '0');
    // No digits at all, other text after them, or a bound whose count would not fit 32 bits all
    // give 0, which callers take as "not such an array".
    if (at == head.size() || name.compare(at, 5, "] OF ") != 0 || last >= 0xFFFFFFFFu)
        return 0;
    return static_cast<std::uint32_t>(last + 1);
}

// An array of texts, or of a struct that has no fixed size (one with a text
// member), holds no image of its elements: it starts as a LIST of them,
// empty texts of the element type or structs with their members
// zero-filled. Empty for other types.
constexpr std::uint32_t kLargestArrayOfValues = 1u << 20;

// `made` is what CreateObjectOfType gave for the same type. For struct elements a usable result
// there wins and this function returns an empty Object. For texts it is not looked at, since an
// array of texts starts as a list in either case.
ResultOr<Object> ArrayOfValuesStart(IQvMeasTypeEntry* type, const ResultOr<Object>& made) {
    const std::uint32_t count = OneDimensionLength(type);
    if (count == 0)
        return Object();
    const std::string base = GetBaseTypeNameString(type);
    const bool texts = base == "STRING" || base == "WSTRING";
    IQvMeasTypeEntry* element = texts ? nullptr : type->GetBaseType(nullptr);
    if (!texts && (made.IsOk() && !made->IsEmpty()))
        return Object();
    // What is left after the texts must be an array of structs: an element type that is itself no
    // array and has sub-items. Anything else returns empty, and the caller falls back to `made`.
    if (!texts && (element == nullptr || IsArrayType(element) || !HasSubItems(element)))
        return Object();
    // The list is built element by element while the script is being compiled, so the count is
    // limited before the first element is made.
    if (count > kLargestArrayOfValues)
        return Fail(ErrorCode::OutOfRange, "An array of texts or of structs with texts has at most 1048576 elements.",
                    QV_HERE);
    Object item;
    if (base == "STRING") {
        item = StringConstant("");
    } else if (base == "WSTRING") {
        WstringHolder empty = WstringHolder::FromText(u"");
        QV_TRY(Object::SetWstring(item, empty));
    } else {
        // The record is initialised here because the list needs finished elements.
        // DeclaredContainerStart leaves its record without that step, since there the literal does
        // the work when it runs.
        StructRecord record(element);
        QV_TRY(StructRecord::Initialize(record));
        QV_TRY(Object::SetStructMoved(item, record, element));
    }
    ListRecord list;
    for (std::uint32_t i = 0; i < count; ++i)
        QV_TRY(list.PushBack(item));
    Object value;
    Object::SetListMoved(value, list);
    return value;
}

ResultOr<Object> DeclaredContainerStart(IQvMeasTypeEntry* type) {
    if (type == nullptr)
        return Object();
    if (IsArrayType(type)) {
        // `made` may be a failure and is still handed on. An array of structs with texts can get
        // its start from ArrayOfValuesStart even so. The failure reaches the caller if no list of
        // values takes its place.
        ResultOr<Object> made = CreateObjectOfType(type);
        QV_TRY_ASSIGN(Object values, ArrayOfValuesStart(type, made));
        if (!values.IsEmpty())
            return values;
        return made;
    }
    Object value;
    const std::string name = GetTypeNameString(type);
    // The three containers are recognised by type name and tested before HasSubItems, so the
    // struct branch is the last resort. A type that matches none of them leaves `value` empty,
    // which the declaration turns into a null start.
    if (name == "LIST") {
        ListRecord record;
        Object::SetListMoved(value, record);
    } else if (name == "DICT") {
        DictRecord record = DictRecord::Init();
        Object::SetDict(value, record);
    } else if (name == "MAP") {
        MapRecord record;
        QV_TRY(Object::SetMap(value, record, nullptr));
    } else if (HasSubItems(type)) {
        // Its members are made when the literal runs.
        StructRecord record(type);
        QV_TRY(Object::SetStructMoved(value, record, type));
    }
    return value;
}

// DeclaredContainerStart for a declaration at `position`: a start that
// cannot be made (an array beyond 32-bit sizes or the memory) fails the
// declaration there, with the reason, rather than starting it as null.
ResultOr<Object> DeclaredStartAt(IQvMeasTypeEntry* type, SourcePosition position) {
    ResultOr<Object> start = DeclaredContainerStart(type);
    // The failure keeps its own code and message and gains the position of the declaration, which
    // DeclaredContainerStart does not know.
    if (!start.IsOk())
        return Positioned(position, start.GetResult().Code(), start.GetResult().Message());
    return start;
}

// The table entry a function or persistent variable declared in `slot` is
// defined from or kept in: the slot's own, unless a declaration of a closed
// block keeps a value there (a function defined from it, a persistent
// variable's storage); then one of its own at the end of the table.
std::uint16_t OwnValueEntry(const ScopeCompiler& scope, std::uint16_t slot) {
    // This answers with an index and reserves nothing. With 7 entries in the table and slot 3
    // taken, the answer is 7. The caller then has to create that entry, VisitVarDecl through
    // AddLocalSlot and VisitFunDecl by emitting its definition for it. An index past the end of
    // the table means the slot was not used yet and serves as it is.
    const ByteCode& chunk = *scope.chunk;
    if (slot >= chunk.locals.size())
        return slot;
    const LocalSlot& entry = chunk.locals[slot];
    // An entry counts as taken when it holds a value, when its binding carries a persistent name,
    // or when it is listed in persistentEntries. The list is needed because a storage entry can be
    // empty in the table although a persistent variable owns it.
    const bool taken = !entry.value.IsEmpty() ||
                       (entry.binding != nullptr && ScopeCompiler::IsPersistentName(entry.binding->name)) ||
                       std::find(scope.persistentEntries.begin(), scope.persistentEntries.end(), slot) !=
                           scope.persistentEntries.end();
    return taken ? static_cast<std::uint16_t>(std::min<std::size_t>(chunk.locals.size(), 0xFFFF)) : slot;
}

}  // namespace

// --- scopes and variables -------------------------------------------------------------------

void ScopeCompiler::NoteTextLimit(std::size_t slot, std::int32_t textLimit) {
    // Entries skipped by the resize are marked kUnusedSlot, which FitTextLimit and AddLocal accept
    // for a variable of any limit.
    if (textLimits.size() <= slot)
        textLimits.resize(slot + 1, kUnusedSlot);
    textLimits[slot] = textLimit;
}

Result ScopeCompiler::AddLocal(std::string_view name, std::uint16_t& slot, LocalVariable** record,
                               std::int32_t textLimit) {
    if (name.empty())
        return Invalid("Local variable name is empty.");
    if (localCount >= kMaxFunctionLocals)
        return Fail(ErrorCode::NoMoreHandles, "Too many local variables.", QV_HERE);
    // A text limit belongs to the slot's table entry and outlives the variable that set it. A slot
    // used once can therefore be reused by a variable of the same limit and no other. Callers
    // whose scope may have used slots run FitTextLimit first. This check catches a declaration
    // that did not.
    const std::int32_t used = TextLimitOf(localCount);
    if (used != kUnusedSlot && used != textLimit)
        return Fail(ErrorCode::Internal, "A local variable's text limit differs from its slot's.", QV_HERE);
    NoteTextLimit(localCount, textLimit);
    slot = localCount;
    LocalVariable& local = locals[slot];
    // Depth -1 means declared but not yet defined. ResolveLocal refuses such a variable, which is
    // how reading a variable in its own initial value is detected, until DefineVariable sets the
    // real depth.
    local.depth = -1;
    local.name = name;
    // A reused slot starts clean: a flag of an earlier variable must not
    // refuse assignments or close a slot nobody captured.
    local.isConst = 0;
    local.captured = 0;
    // The value's entry is the slot itself unless VisitVarDecl moves a persistent variable's
    // storage to another one.
    local.storage = slot;
    ++localCount;
    if (record != nullptr)
        *record = &local;
    return Result();
}

Result ScopeCompiler::DeclareVariable(std::string_view name, std::uint16_t& slot, LocalVariable** record,
                                      std::int32_t textLimit) {
    if (name.empty())
        return Invalid("Variable name is empty.");
    // The scan runs from the newest local and stops at the first one of an outer scope, so an
    // inner block may reuse an outer name while a second use in the same scope fails. Locals still
    // at depth -1 are compared as well. Slot 0 is left out.
    for (int i = localCount - 1; i >= 1; --i) {
        const LocalVariable& local = locals[i];
        if (local.depth != -1 && local.depth < depth)
            break;
        if (local.name == name)
            return Fail(ErrorCode::AlreadyExists, "Identifier already exists.", QV_HERE);
    }
    return AddLocal(name, slot, record, textLimit);
}

Result ScopeCompiler::DefineVariable(std::uint16_t slot) {
    if (slot >= localCount)
        return Fail(ErrorCode::OutOfRange, "Index out of range.", QV_HERE);
    // Setting the depth makes the name readable and ties the local to the scope that EndScope will
    // close. Calling it twice at the same depth changes nothing, and VisitFunDecl, VisitClassDecl
    // and the persistent branch of VisitVarDecl do so.
    locals[slot].depth = depth;
    return Result();
}

Result ScopeCompiler::ResolveLocal(std::string_view name, std::uint16_t& slot, LocalVariable** record) {
    if (name.empty())
        return Invalid("Variable name is empty.");
    // Searching from the newest slot down makes an inner variable hide an outer one of the same
    // name. Slot 0 is not searched, so a successful lookup gives a slot of at least 1.
    for (int i = localCount - 1; i >= 1; --i) {
        LocalVariable& local = locals[i];
        if (local.name != name)
            continue;
        // The code is InvalidState and not SymbolNotFound on purpose for the callers:
        // VisitIdentifier and VisitCall go on to captured variables and external symbols just for
        // SymbolNotFound. An `x` inside its own initial value is thus an error and does not
        // silently mean an outer `x`.
        if (local.depth == -1)
            return Fail(ErrorCode::InvalidState, "Cannot read local variable in its own initializer.", QV_HERE);
        slot = static_cast<std::uint16_t>(i);
        if (record != nullptr)
            *record = &local;
        return Result();
    }
    return FailText(ErrorCode::SymbolNotFound, "Failed to resolve local variable '" + std::string(name) + "'.",
                    QV_HERE);
}

// The search climbs one enclosing function at a time and leaves an entry in each function it
// passes. If `a` holds the variable in slot 2, `b` lies in `a` and `c` in `b`, a use in `c` gives
// `b` the entry {2, local} and `c` the entry {0, not local}, which points at the first entry of
// `b`.
Result ScopeCompiler::ResolveUpvalue(std::string_view name, std::uint16_t& index) {
    auto notFound = [&] {
        return FailText(ErrorCode::SymbolNotFound, "Failed to resolve upvalue '" + std::string(name) + "'.", QV_HERE);
    };
    if (enclosing == nullptr)
        return notFound();
    std::uint16_t slot = 0;
    LocalVariable* record = nullptr;
    if (enclosing->ResolveLocal(name, slot, &record).IsOk()) {
        // Persistent variables live in a table entry and not in the frame, so they are not
        // captured. VisitIdentifier reaches them through ResolveEnclosingPersistent instead.
        if (IsPersistentName(record->name))
            return FailText(ErrorCode::SymbolNotFound,
                            "Persistent variable '" + std::string(name) + "' not captured as upvalue.", QV_HERE);
        // The mark lands on the enclosing function's own record. EndScope, VisitReturn, break and
        // continue look at it to emit the close before the slot is dropped.
        record->captured = 1;
        return AddUpvalue(slot, 1, index);
    }
    std::uint16_t outer = 0;
    if (!enclosing->ResolveUpvalue(name, outer).IsOk())
        return notFound();
    return AddUpvalue(outer, 0, index);
}

// The walk follows the same path as ResolveUpvalue but adds no upvalue, so it can be asked before
// or after resolving. The nearest declaration decides: a changeable variable in a nearer function
// hides a constant of that name further out.
bool ScopeCompiler::CapturesConstant(std::string_view name) {
    if (enclosing == nullptr)
        return false;
    std::uint16_t slot = 0;
    LocalVariable* record = nullptr;
    if (enclosing->ResolveLocal(name, slot, &record).IsOk())
        return record->isConst;
    return enclosing->CapturesConstant(name);
}

Result ScopeCompiler::AddUpvalue(std::uint16_t index, std::uint8_t isLocal, std::uint16_t& position) {
    // A variable used several times in a function shares one entry, found by index and origin
    // together. Slot 2 of the enclosing function and upvalue 2 of it are different variables, so
    // `isLocal` has to match as well.
    for (std::size_t i = 0; i < upvalues.size(); ++i) {
        if (upvalues[i].index == index && upvalues[i].isLocal == isLocal) {
            position = static_cast<std::uint16_t>(i);
            return Result();
        }
    }
    if (upvalues.size() >= kMaxFunctionUpvalues)
        return Fail(ErrorCode::NoMoreHandles, "Too many upvalues.", QV_HERE);
    upvalues.push_back(UpvalueDescriptor{index, isLocal, 0});
    position = static_cast<std::uint16_t>(upvalues.size() - 1);
    return Result();
}

Result ScopeCompiler::ResolveEnclosingPersistent(std::string_view name, std::uint16_t& slot) {
    std::uint16_t found = 0;
    LocalVariable* record = nullptr;
    // The directly enclosing function is searched and none beyond it. The answer is the variable's
    // storage entry, which can differ from the slot the name was found in.
    if (enclosing == nullptr || !enclosing->ResolveLocal(name, found, &record).IsOk() ||
        !IsPersistentName(record->name))
        return FailText(ErrorCode::SymbolNotFound,
                        "Failed to resolve enclosing persistent variable '" + std::string(name) + "'.", QV_HERE);
    slot = record->storage;
    return Result();
}

// --- driver --------------------------------------------------------------------------------

Result Compiler::CompileText(const char* text, std::uint32_t length, std::shared_ptr<ByteCode>& chunk,
                             IScriptRTE* environment) {
    std::unique_ptr<Parser> parser;
    try {
        // The parser is placed on the heap and owned here until Compile returns, because Compile
        // keeps a plain pointer to it for looking up types and struct declarations.
        parser = std::make_unique<Parser>();
    } catch (const std::bad_alloc&) {
        return Fail(ErrorCode::OutOfMemory, "Failed to allocate parser.", QV_HERE);
    }
    // A null text is compiled as an empty one, and the length passed with it is ignored.
    ScriptLexer lexer(text != nullptr ? text : "", text != nullptr ? length : 0);
    QV_TRY(parser->ParseProgram(lexer, environment));
    return Compile(*parser, chunk, environment);
}

Result Compiler::CompileText(const std::string& text, std::shared_ptr<ByteCode>& chunk, IScriptRTE* environment) {
    return CompileText(text.data(), static_cast<std::uint32_t>(text.size()), chunk, environment);
}

Result Compiler::Compile(Parser& parser, std::shared_ptr<ByteCode>& chunk, IScriptRTE* environment) {
    try {
        // A chunk handed in is reset before anything is compiled. The caller's pointer is replaced
        // at the very end, on success, so after a failure it still points to the old, now reset
        // chunk.
        if (chunk != nullptr)
            QV_TRY(chunk->Reset(environment));
        parser_ = &parser;
        environment_ = environment;
        ScopeCompiler module;
        std::shared_ptr<ByteCode> made;
        try {
            made = std::make_shared<ByteCode>();
        } catch (const std::bad_alloc&) {
            return Fail(ErrorCode::OutOfMemory, "Failed to allocate byte code.", QV_HERE);
        }
        made->name = "<module>";
        module.chunk = made;
        // `current_` points at a scope on this function's stack. Each way out below, including
        // both handlers, sets it back to null so that no later call works with a scope that is
        // gone.
        current_ = &module;
        module.depth = 0;
        const std::uint32_t count = parser.GetStatementCount();
        for (std::uint32_t i = 0; i < count; ++i) {
            const AstNodePtr& node = parser.GetStatement(i);
            if (!node) {
                current_ = nullptr;
                return Invalid("Statement node is null.");
            }
            // The first failing statement ends the compilation. That is why the visits may return
            // early with scopes, jump lists or patches unfinished: the half-made chunk is dropped
            // with this function.
            Result compiled = node->Accept(*this);
            if (!compiled.IsOk()) {
                current_ = nullptr;
                return compiled;
            }
        }
        // Module variables have depth 0. EndScope lowers the depth to -1, so they count as deeper
        // than the scope, and the captured ones are closed before the final return.
        EndScope();
        // A module ends by returning null, as a function does that runs off its end.
        made->EmitByte(OP_NULL);
        made->EmitByte(OP_RETURN);
        current_ = nullptr;
        environment_ = nullptr;
        chunk = std::move(made);
        return Result();
    } catch (const std::bad_alloc&) {
        current_ = nullptr;
        return Fail(ErrorCode::OutOfMemory, "Out of memory while compiling.", QV_HERE);
    } catch (const std::exception&) {
        current_ = nullptr;
        return Fail(ErrorCode::Internal, "The script exceeded a size the compiler can handle.", QV_HERE);
    }
}

void Compiler::EndScope() {
    // Locals deeper than the new depth are taken off at compile time one by one, with a close for
    // each captured one, followed by a single pop for all of them. The closes come first because
    // they name slots whose values must still be on the stack. The table entries and text limits
    // of the slots stay behind, which is what FitTextLimit and DefineLocalKeepingValue deal with.
    ScopeCompiler& scope = *current_;
    --scope.depth;
    std::uint16_t popped = 0;
    while (scope.localCount > 0 && scope.locals[scope.localCount - 1].depth > scope.depth) {
        --scope.localCount;
        if (scope.locals[scope.localCount].captured)
            CurrentChunk().EmitOpU16(OP_CLOSEUPVAL, scope.localCount, kUnknownPosition);
        ++popped;
    }
    if (popped != 0)
        CurrentChunk().EmitOpU16(OP_POPN, popped, kUnknownPosition);
}

Result Compiler::FitTextLimit(std::int32_t textLimit, SourcePosition position) {
    ScopeCompiler& scope = *current_;
    // Slots whose old limit does not match are filled with a null until one fits. If slot 4 served
    // a text of limit 20 and slot 5 is unused, a new variable without limit gets a filler in slot
    // 4 and lands in slot 5. This must run before the variable's value is pushed, or the filler
    // would lie above the value and the slot numbers would no longer match the stack.
    for (;;) {
        const std::int32_t used = scope.TextLimitOf(scope.localCount);
        if (used == ScopeCompiler::kUnusedSlot || used == textLimit)
            return Result();
        std::uint16_t filler = 0;
        // The filler takes the slot's old limit, so AddLocal's check passes, and it is defined at
        // the current depth, so EndScope pops it with the block's other locals.
        QV_TRY(scope.AddLocal(" text limit", filler, nullptr, used));
        QV_TRY(scope.DefineVariable(filler));
        // The table gets an entry for the filler, since the slot is in use although no declaration
        // defines it.
        if (CurrentChunk().locals.size() <= filler)
            CurrentChunk().locals.resize(static_cast<std::size_t>(filler) + 1);
        CurrentChunk().EmitOp(OP_NULL, position);
    }
}

Result Compiler::PatchBreaks() {
    // The breaks of the innermost loop or switch are aimed at the current end of the code, so this
    // has to be called exactly where execution goes on after the statement. It also removes the
    // two stack entries that the statement pushed when it began.
    for (const PendingJump& jump : breaks_.back())
        (void)CurrentChunk().PatchJump(jump.operand);
    breaks_.pop_back();
    loopLocals_.pop_back();
    return Result();
}

void Compiler::PatchContinues(std::uint32_t target) {
    // Continues go to a given address, either the condition or the increment, and not to the end
    // of the code. A switch pushes no entry on these two stacks, so a continue inside a switch
    // finds the loop around it.
    for (const PendingJump& jump : continues_.back())
        (void)CurrentChunk().PatchJumpTo(jump.operand, target);
    continues_.pop_back();
    continueLocals_.pop_back();
}

Result Compiler::CheckedPatch(std::uint32_t operand, const char* message) {
    // PatchJump reports a jump it could not patch by returning kJumpPlaceholder. Turning that into
    // an error here stops the compilation instead of leaving a placeholder as a jump distance in
    // the code.
    if (CurrentChunk().PatchJump(operand) == kJumpPlaceholder)
        return Fail(ErrorCode::OutOfRange, message, QV_HERE);
    return Result();
}

Result Compiler::Convert(const AstNode* operand, TypeId to, SourcePosition position) {
    // The conversion works on the value on top of the stack, so it has to be emitted directly
    // after the operand's code. It may emit nothing, and CompileBoundValue and VisitReturn compare
    // the code size to find out.
    return CurrentChunk().EmitConvert(Id(operand->GetTypeId()), Id(to), position);
}

// A value bound to a new variable or a parameter is that variable's own:
// the value of `value`, converted to `to`, is copied when it may still
// refer to the place it was read from.
Result Compiler::CompileBoundValue(AstNode* value, TypeId to, SourcePosition position) {
    QV_TRY(value->Accept(*this));
    // A conversion that emitted code has already made a new value, so a copy is needed just when
    // the size is unchanged. With `a` an INT, binding it to another INT adds the copy, while
    // binding it to an LREAL adds the conversion instead.
    const std::size_t before = CurrentChunk().code.size();
    QV_TRY(Convert(value, to, position));
    if (CurrentChunk().code.size() != before || !MayReferToAPlace(value))
        return Result();
    // A default-made Function serves as the copy: called with one argument, it leaves a value of
    // its own in place of the one on the stack. The same pattern is used wherever this code needs
    // a copy.
    const Function copy;
    return CurrentChunk().EmitNativeCall(OP_CALLVAR, 1, copy.GetFunction(), copy.GetMethodEntry().Get(), position);
}

// --- expressions -----------------------------------------------------------------------------

Result Compiler::VisitGroup(AstNodeGroup* node) {
    if (node == nullptr || !node->GetInner())
        return Invalid("Invalid group node.");
    return node->GetInner()->Accept(*this);
}

Result Compiler::VisitUnary(AstNodeUnary* node) {
    if (node == nullptr || !node->GetOperand())
        return Invalid("Invalid unary node.");
    const SourcePosition position = node->GetPosition();
    // This case is handled before the operator function is tested, because `new` is compiled from
    // its operand and one instruction and uses no native operator.
    if (node->GetToken() == TokenKind::New) {
        QV_TRY(node->GetOperand()->Accept(*this));
        CurrentChunk().EmitNew(position);
        return Result();
    }
    if (node->GetOperatorFunction() == nullptr)
        return Invalid("Invalid unary node.");
    std::uint8_t op;
    switch (node->GetToken()) {
        case TokenKind::Plus: op = OP_PROMOTEINT; break;
        case TokenKind::Bang: op = OP_NOT; break;
        case TokenKind::Minus: op = OP_NEG; break;
        case TokenKind::Tilde: op = OP_INEG; break;
        case TokenKind::PlusPlus: op = node->IsPrefix() ? OP_PREINC : OP_POSTINC; break;
        case TokenKind::MinusMinus: op = node->IsPrefix() ? OP_PREDEC : OP_POSTDEC; break;
        default: return Positioned(position, ErrorCode::ServiceNotSupported, "Unary token is not supported.");
    }
    // The range test depends on the four step instructions being numbered side by side, from
    // OP_PREINC to OP_POSTDEC. Moving one of them in the enumeration would send it down the wrong
    // path.
    if (op >= OP_PREINC && op <= OP_POSTDEC) {
        // A step of a SINT, INT, USINT or UINT is the DINT its type says
        // where its value is used (the variable keeps its own type); a
        // statement's step leaves nothing to convert.
        const TypeId stepped = node->GetOperand()->GetTypeId();
        const bool promoted =
            node != discardedRoot_ && node->GetTypeId() == TypeId::DINT &&
            (stepped == TypeId::SINT || stepped == TypeId::INT || stepped == TypeId::USINT || stepped == TypeId::UINT);
        // When `whole` comes back true, the node was visited a second time through this method and
        // that visit already added the DINT conversion. Converting here again would apply it to a
        // value that is no longer of the operand's type.
        bool whole = false;
        QV_TRY(CompileStep(node, op, whole));
        return promoted && !whole ? Convert(node->GetOperand().get(), TypeId::DINT, position) : Result();
    }
    QV_TRY(node->GetOperand()->Accept(*this));
    // A negation or complement of a SINT, INT, USINT or UINT works in the
    // DINT its type says: the operand is promoted first, as a unary `+` is.
    if ((op == OP_NEG || op == OP_INEG) && node->GetTypeId() == TypeId::DINT &&
        node->GetOperand()->GetTypeId() != TypeId::DINT && node->GetOperand()->GetTypeId() != TypeId::OBJECT)
        QV_TRY(Convert(node->GetOperand().get(), TypeId::DINT, position));
    // An OBJECT operand was not promoted above, as its type is known just when the program runs.
    // The operator function gets it unchanged.
    return CurrentChunk().EmitNativeCall(op, 1, node->GetOperatorFunction(), node->GetOperatorMethod().Get(), position);
}

// `++` and `--` of a variable, element or field, its value left in the
// variable's own type (`whole`: the node compiled again, after its computed
// parts, its value's conversion included).
Result Compiler::CompileStep(AstNodeUnary* node, std::uint8_t op, bool& whole) {
    const SourcePosition position = node->GetPosition();
    {
        const std::string_view name = node->GetOperand()->GetName();
        std::uint16_t slot = 0;
        LocalVariable* record = nullptr;
        if (!name.empty() && node->GetOperand()->GetKind() == AstNodeKind::Identifier) {
            // Both sources of a constant are checked before any code is emitted: a constant local
            // of this function, or one captured from an enclosing function when no local has the
            // name. Other lookup errors pass through here and are reported when the operand is
            // visited.
            const Result local = current_->ResolveLocal(name, slot, &record);
            // A constant of an enclosing function is as constant inside.
            if ((local.IsOk() && record->isConst) ||
                (local.Code() == ErrorCode::SymbolNotFound && current_->CapturesConstant(name)))
                return Positioned(position, ErrorCode::InvalidState,
                                  "Cannot modify const variable '" + std::string(name) + "'.");
        }
    }
    if (op >= OP_PREINC && op <= OP_POSTDEC &&
        (node->GetOperand()->GetKind() == AstNodeKind::PropGet ||
         node->GetOperand()->GetKind() == AstNodeKind::Subscript)) {
        // If the path has parts with effects and reserved locals are free, this evaluates the
        // parts once and compiles the whole step by visiting the node again. If it does nothing,
        // the step is compiled below with the node as it stands.
        QV_TRY(CompileWithPartsComputed(node, whole));
        if (whole)
            return Result();
    }
    if (op >= OP_PREINC && op <= OP_POSTDEC && node->GetOperand()->GetKind() == AstNodeKind::PropGet)
        return CompileFieldIncrement(node, op);
    if (op >= OP_PREINC && op <= OP_POSTDEC && node->GetOperand()->GetKind() == AstNodeKind::Subscript)
        return CompileElementIncrement(node, op);
    if (op >= OP_PREINC && op <= OP_POSTDEC && node->GetOperand()->GetKind() == AstNodeKind::Identifier &&
        node->GetOperand()->GetToken() == TokenKind::Name) {
        // A captured variable reads as a copy: the copy is stepped and
        // written back, the old value (a copy of its own) left for the
        // postfix forms.
        const std::string_view name = node->GetOperand()->GetName();
        std::uint16_t slot = 0;
        LocalVariable* record = nullptr;
        std::uint16_t index = 0;
        // This branch is for a name that is no local but can be captured. A name that resolves as
        // a local, or that stands for an external symbol, goes on to the step at the end.
        if (!name.empty() && current_->ResolveLocal(name, slot, &record).Code() == ErrorCode::SymbolNotFound &&
            current_->ResolveUpvalue(name, index).IsOk()) {
            const bool post = op == OP_POSTINC || op == OP_POSTDEC;
            // With a captured `n` of 5, `n++` pushes a copy of 5, pushes `n` again, steps that to
            // 6, stores it and pops it, which leaves 5. The prefix form leaves out the first copy
            // and the final pop and so leaves 6.
            if (post) {
                CurrentChunk().EmitOpU16(OP_GETUPVAL, index, position);
                const Function copy;
                QV_TRY(CurrentChunk().EmitNativeCall(OP_CALLVAR, 1, copy.GetFunction(), copy.GetMethodEntry().Get(),
                                                     position));
            }
            CurrentChunk().EmitOpU16(OP_GETUPVAL, index, position);
            // The old value is already saved below, so the postfix instructions are replaced by
            // their prefix forms. The stepped value has to be on top for the store.
            const std::uint8_t step = op == OP_POSTINC ? OP_PREINC : op == OP_POSTDEC ? OP_PREDEC : op;
            QV_TRY(CurrentChunk().EmitNativeCall(step, 1, node->GetOperatorFunction(), node->GetOperatorMethod().Get(),
                                                 position));
            CurrentChunk().EmitOpU16(OP_SETUPVAL, index, position);
            if (post)
                CurrentChunk().EmitOp(OP_POP, position);
            return Result();
        }
    }
    // For what remains, the operand's code leaves the variable itself on the stack and the step
    // instruction changes it in place.
    QV_TRY(node->GetOperand()->Accept(*this));
    return CurrentChunk().EmitNativeCall(op, 1, node->GetOperatorFunction(), node->GetOperatorMethod().Get(), position);
}

// `++o.f`, `o.f++` and their decrements: the field's value read,
// incremented and written back into the field (a field read may be a value
// of its own, which an increment in place would change alone), the new
// value or, for the postfix forms, a copy of the old one left. The object expression is
// evaluated twice, so it must be one without effects: a variable or
// `this`, or fields and elements (at a variable's or literal's position)
// of one of those.
namespace {

// Whether the code of an expression may have effects (a call, an
// assignment, a step, `new`), other than failing; the parts computed
// already count as none.
bool MayHaveEffects(const AstNode* node, const std::vector<std::pair<const AstNode*, std::uint16_t>>& computed) {
    // A work list replaces recursion here. Parts still to be looked at wait in `pending`, and the
    // first one with an effect ends the search.
    std::vector<const AstNode*> pending{node};
    while (!pending.empty()) {
        const AstNode* part = pending.back();
        pending.pop_back();
        // Parts kept in a local are skipped by node address, since compiling them again emits a
        // read of that local and does not run their code. This is what ends the repetition when
        // CompileWithPartsComputed visits an expression for the second time.
        if (part == nullptr ||
            std::any_of(computed.begin(), computed.end(), [&](const auto& entry) { return entry.first == part; }))
            continue;
        switch (part->GetKind()) {
            case AstNodeKind::Identifier: break;
            case AstNodeKind::Literal:
                // A list, DICT, MAP or struct literal computes its values.
                for (const AstNodePtr& child : static_cast<const AstNodeLiteral*>(part)->GetFirstList())
                    pending.push_back(child.get());
                for (const AstNodePtr& child : static_cast<const AstNodeLiteral*>(part)->GetSecondList())
                    pending.push_back(child.get());
                break;
            case AstNodeKind::Group: pending.push_back(static_cast<const AstNodeGroup*>(part)->GetInner().get()); break;
            case AstNodeKind::Binary: {
                const auto* binary = static_cast<const AstNodeBinary*>(part);
                pending.push_back(binary->GetLeft().get());
                pending.push_back(binary->GetRight().get());
                break;
            }
            case AstNodeKind::Unary: {
                const TokenKind token = part->GetToken();
                if (token == TokenKind::PlusPlus || token == TokenKind::MinusMinus || token == TokenKind::New)
                    return true;
                pending.push_back(static_cast<const AstNodeUnary*>(part)->GetOperand().get());
                break;
            }
            case AstNodeKind::Subscript: {
                const auto* subscript = static_cast<const AstNodeSubscript*>(part);
                pending.push_back(subscript->GetObject().get());
                pending.push_back(subscript->GetIndex().get());
                break;
            }
            case AstNodeKind::PropGet:
                pending.push_back(static_cast<const AstNodePropGet*>(part)->GetObject().get());
                break;
            // Kinds not listed count as having effects: calls and assignments, but also ternaries,
            // interpolated strings and try expressions, even harmless ones. For a part of a
            // changed path that costs a local to keep it in. A kind wrongly listed above as
            // harmless could have its effects run twice.
            default: return true;
        }
    }
    return false;
}

}  // namespace

Result Compiler::CompileFieldIncrement(AstNodeUnary* node, std::uint8_t op) {
    auto* get = static_cast<AstNodePropGet*>(node->GetOperand().get());
    const SourcePosition position = node->GetPosition();
    // A variable, `this` or a literal, or a field or element of such at
    // such a position.
    // Parts read again give the same: no code with effects in them, or
    // computed once already (CompileDiscarded).
    const auto simple = [&](const AstNode* part) {
        return part != nullptr && !(part->GetKind() == AstNodeKind::Literal && part->GetToken() == TokenKind::Super) &&
               !MayHaveEffects(part, computedParts_);
    };
    const AstNode* object = get->GetObject().get();
    bool plain = true;
    // The walk goes from the field's object to the root of the path and tests each subscript
    // position on the way, then the root itself. For `a[i].b.f` it tests `i` and then `a`. A root
    // of `super` is refused by `simple`, because it can't be compiled as a value of its own.
    while (object != nullptr &&
           (object->GetKind() == AstNodeKind::PropGet || object->GetKind() == AstNodeKind::Subscript)) {
        if (object->GetKind() == AstNodeKind::Subscript) {
            const auto* subscript = static_cast<const AstNodeSubscript*>(object);
            plain = plain && simple(subscript->GetIndex().get());
            object = subscript->GetObject().get();
        } else {
            object = static_cast<const AstNodePropGet*>(object)->GetObject().get();
        }
    }
    plain = plain && simple(object);
    // The read, step and write-back sequence is for objects whose type is OBJECT and whose path
    // can be read twice. Otherwise the field is read once and the step is applied to what the read
    // leaves.
    if (!plain || get->GetObject()->GetTypeId() != TypeId::OBJECT) {
        // A struct's member is written in place; other objects as before.
        QV_TRY(get->Accept(*this));
        return CurrentChunk().EmitNativeCall(op, 1, node->GetOperatorFunction(), node->GetOperatorMethod().Get(),
                                             position);
    }
    // With a field value of 7, `o.f++` pushes a copy of 7, reads 7 again, steps it to 8, pushes
    // `o`, stores 8 and pops it, which leaves the 7. For `++o.f` the 8 stays.
    const bool post = op == OP_POSTINC || op == OP_POSTDEC;
    if (post) {
        // The old value, a copy of its own (a field read may refer to the
        // field), below the field read again.
        QV_TRY(get->Accept(*this));
        const Function copy;
        QV_TRY(CurrentChunk().EmitNativeCall(OP_CALLVAR, 1, copy.GetFunction(), copy.GetMethodEntry().Get(), position));
    }
    QV_TRY(get->Accept(*this));
    const std::uint8_t step = op == OP_POSTINC ? OP_PREINC : op == OP_POSTDEC ? OP_PREDEC : op;
    QV_TRY(
        CurrentChunk().EmitNativeCall(step, 1, node->GetOperatorFunction(), node->GetOperatorMethod().Get(), position));
    // The store instruction expects the value below and the object on top, so the object is
    // compiled after the step. Going through CompilePathPart makes it come from its local if it
    // was computed before.
    QV_TRY(CompilePathPart(get->GetObject()));
    QV_TRY(CurrentChunk().EmitNamedOp(OP_SETPROP, StringConstant(get->GetMemberName()), position));
    if (post)
        CurrentChunk().EmitOp(OP_POP, position);
    return Result();
}

// `++a[i]`, `a[i]++` and their decrements: the element read, stepped and
// stored back at its position (an array's or a text's element reads as a
// value of its own, which a step in place would change alone), the new
// value or, for the postfix forms, a copy of the old one left. The
// container and the position are read again for the store, so both must
// give the same again: without effects in them, or computed once already
// (CompileDiscarded); otherwise the element is stepped where the read
// leaves it, as before.
Result Compiler::CompileElementIncrement(AstNodeUnary* node, std::uint8_t op) {
    auto* subscript = static_cast<AstNodeSubscript*>(node->GetOperand().get());
    const SourcePosition position = node->GetPosition();
    bool plain =
        subscript->GetObject() && subscript->GetIndex() && !MayHaveEffects(subscript->GetIndex().get(), computedParts_);
    const AstNode* object = subscript->GetObject().get();
    // The positions of the containers inside the path are tested on the way down to its root.
    // `plain` turning false ends the loop early, and the root is then not tested.
    while (plain && object != nullptr &&
           (object->GetKind() == AstNodeKind::PropGet || object->GetKind() == AstNodeKind::Subscript)) {
        if (object->GetKind() == AstNodeKind::Subscript) {
            const auto* inner = static_cast<const AstNodeSubscript*>(object);
            plain = !MayHaveEffects(inner->GetIndex().get(), computedParts_);
            object = inner->GetObject().get();
        } else {
            object = static_cast<const AstNodePropGet*>(object)->GetObject().get();
        }
    }
    plain = plain && object != nullptr &&
            !(object->GetKind() == AstNodeKind::Literal && object->GetToken() == TokenKind::Super) &&
            !MayHaveEffects(object, computedParts_);
    if (!plain) {
        QV_TRY(subscript->Accept(*this));
        return CurrentChunk().EmitNativeCall(op, 1, node->GetOperatorFunction(), node->GetOperatorMethod().Get(),
                                             position);
    }
    // An environment name that is no local of this function stands for an external variable, whose
    // elements can't be stored. VisitSubscript makes the same check for assignments. It is
    // repeated here because the store below is emitted directly and that subscript is visited just
    // as a read.
    const AstNode* container = subscript->GetObject().get();
    if (container->GetKind() == AstNodeKind::Identifier &&
        (container->GetToken() == TokenKind::EnvName || container->GetToken() == TokenKind::EscEnvName)) {
        std::uint16_t slot = 0;
        if (!current_->ResolveLocal(container->GetName(), slot).IsOk())
            return Positioned(position, ErrorCode::InvalidState,
                              "Cannot assign to element of external variable '" + std::string(container->GetName()) +
                                  "'. Copy to a local first.");
    }
    const bool post = op == OP_POSTINC || op == OP_POSTDEC;
    // For an element of 3, `a[i]++` pushes a copy of 3, then a second copy that is stepped to 4,
    // then the container and the position. The store writes 4 and the pop leaves the 3.
    if (post) {
        // The old value, a copy of its own (a list's element may be read
        // as a reference to it), below the element read again.
        QV_TRY(subscript->Accept(*this));
        const Function copy;
        QV_TRY(CurrentChunk().EmitNativeCall(OP_CALLVAR, 1, copy.GetFunction(), copy.GetMethodEntry().Get(), position));
    }
    // The value stepped is a copy too: the element stays as it was until
    // the store, so that a position that reads it (`l[l[0]]++`) is the
    // same for the store as for the read.
    QV_TRY(subscript->Accept(*this));
    const Function copy;
    QV_TRY(CurrentChunk().EmitNativeCall(OP_CALLVAR, 1, copy.GetFunction(), copy.GetMethodEntry().Get(), position));
    const std::uint8_t step = op == OP_POSTINC ? OP_PREINC : op == OP_POSTDEC ? OP_PREDEC : op;
    QV_TRY(
        CurrentChunk().EmitNativeCall(step, 1, node->GetOperatorFunction(), node->GetOperatorMethod().Get(), position));
    // The order on the stack is value, container, position, the same as VisitAssign followed by
    // VisitSubscript gives for a normal element assignment.
    QV_TRY(CompilePathPart(subscript->GetObject()));
    QV_TRY(CompilePathPart(subscript->GetIndex()));
    CurrentChunk().EmitOp(OP_SETIDX, position);
    if (post)
        CurrentChunk().EmitOp(OP_POP, position);
    return Result();
}

Result Compiler::CompilePathPart(const AstNodePtr& part) {
    // A part is recognised by the address of its node, not by what it says. Reusing a computed
    // value therefore needs the read and the write to share the same node object, as ChangedPath
    // makes sure for compound assignments.
    for (const auto& computed : computedParts_) {
        if (computed.first == part.get()) {
            CurrentChunk().EmitOpU16(OP_GETLOC, computed.second, part->GetPosition());
            return Result();
        }
    }
    return part->Accept(*this);
}

namespace {

// The element or field that a compound assignment (its read and its fresh
// target share the object and position parts) or an increment changes;
// null for other expressions.
const AstNode* ChangedPath(const AstNode* expression) {
    if (expression == nullptr)
        return nullptr;
    // A compound assignment is recognised by its shape: the value is a binary operator whose left
    // side reads the very object and position nodes that the target writes. An assignment whose
    // two sides have separate nodes, such as `a[f()] = a[f()] + 1` with two calls, does not match,
    // and its calls both run.
    if (expression->GetKind() == AstNodeKind::Assign) {
        const auto* assign = static_cast<const AstNodeAssign*>(expression);
        const AstNode* target = assign->GetTarget().get();
        const AstNode* value = assign->GetValue().get();
        if (target != nullptr && value != nullptr && value->GetKind() == AstNodeKind::Binary) {
            const AstNode* read = static_cast<const AstNodeBinary*>(value)->GetLeft().get();
            if (read != nullptr && target->GetKind() == AstNodeKind::Subscript &&
                read->GetKind() == AstNodeKind::Subscript) {
                const auto* written = static_cast<const AstNodeSubscript*>(target);
                const auto* subscript = static_cast<const AstNodeSubscript*>(read);
                if (written->GetObject() == subscript->GetObject() && written->GetIndex() == subscript->GetIndex())
                    return target;
            } else if (read != nullptr && target->GetKind() == AstNodeKind::PropSet &&
                       read->GetKind() == AstNodeKind::PropGet &&
                       static_cast<const AstNodePropSet*>(target)->GetObject() ==
                           static_cast<const AstNodePropGet*>(read)->GetObject()) {
                return target;
            }
        }
    } else if (expression->GetKind() == AstNodeKind::Unary) {
        const auto* unary = static_cast<const AstNodeUnary*>(expression);
        const TokenKind token = unary->GetToken();
        const AstNode* operand = unary->GetOperand().get();
        // A step of a plain variable has no parts to compute, so null is returned for it, and
        // ComputedPartsOf gives an empty list for null.
        if ((token == TokenKind::PlusPlus || token == TokenKind::MinusMinus) && operand != nullptr &&
            (operand->GetKind() == AstNodeKind::Subscript || operand->GetKind() == AstNodeKind::PropGet))
            return operand;
    }
    return nullptr;
}

// The computed parts of a changed path, outermost first: positions, and an
// object at the root, whose code may have effects (a call, an assignment,
// a step); reading variables, literals and operators again gives the same.
std::vector<const AstNodePtr*> ComputedPartsOf(
    const AstNode* path, const std::vector<std::pair<const AstNode*, std::uint16_t>>& computedParts) {
    const auto simple = [&](const AstNode* part) { return !MayHaveEffects(part, computedParts); };
    std::vector<const AstNodePtr*> computed;
    // For `f().a[g()][h()]++` the walk collects `h()`, then `g()`, then the root `f()`. The
    // callers go through the list backwards, which runs them as f, g, h, in the order in which a
    // plain read evaluates them. The pointers refer to the tree's own child pointers and last as
    // long as the tree.
    for (const AstNode* part = path; part != nullptr;) {
        const AstNodePtr* next = nullptr;
        if (part->GetKind() == AstNodeKind::Subscript) {
            const auto* subscript = static_cast<const AstNodeSubscript*>(part);
            if (!subscript->GetIndex() || !subscript->GetObject())
                break;
            if (!simple(subscript->GetIndex().get()))
                computed.push_back(&subscript->GetIndex());
            next = &subscript->GetObject();
        } else if (part->GetKind() == AstNodeKind::PropGet) {
            next = &static_cast<const AstNodePropGet*>(part)->GetObject();
        } else if (part->GetKind() == AstNodeKind::PropSet) {
            next = &static_cast<const AstNodePropSet*>(part)->GetObject();
        }
        if (next == nullptr || !*next)
            break;
        const AstNode* object = next->get();
        // An object that is neither a subscript nor a field read is the root, and the walk ends
        // with it. It joins the list if reading it twice could have effects.
        if (object->GetKind() != AstNodeKind::Subscript && object->GetKind() != AstNodeKind::PropGet) {
            if (!simple(object))
                computed.push_back(next);
            break;
        }
        part = object;
    }
    return computed;
}

// How many computed parts the changes anywhere inside an expression have
// (the expression itself included). Recursive: the parser bounds the
// nesting of expressions.
void CountChangedParts(const AstNode* node, const std::vector<std::pair<const AstNode*, std::uint16_t>>& computedParts,
                       std::size_t& count) {
    if (node == nullptr)
        return;
    const auto visit = [&](const AstNodePtr& child) { CountChangedParts(child.get(), computedParts, count); };
    switch (node->GetKind()) {
        case AstNodeKind::Identifier: return;
        case AstNodeKind::Unary: {
            const auto* unary = static_cast<const AstNodeUnary*>(node);
            if (unary->GetToken() == TokenKind::PlusPlus || unary->GetToken() == TokenKind::MinusMinus) {
                // The parts of this step are added first, and then the operand is searched,
                // because a position inside the path can contain changes of its own.
                if (const AstNode* path = ChangedPath(node); path != nullptr)
                    count += ComputedPartsOf(path, computedParts).size();
            }
            visit(unary->GetOperand());
            return;
        }
        case AstNodeKind::Binary:
            visit(static_cast<const AstNodeBinary*>(node)->GetLeft());
            visit(static_cast<const AstNodeBinary*>(node)->GetRight());
            return;
        case AstNodeKind::Assign:
            if (const AstNode* path = ChangedPath(node); path != nullptr)
                count += ComputedPartsOf(path, computedParts).size();
            // For a compound assignment the value and the target share their object and position
            // nodes, so changes nested in those are counted twice. That reserves more locals than
            // the expression uses and does no other harm.
            visit(static_cast<const AstNodeAssign*>(node)->GetValue());
            visit(static_cast<const AstNodeAssign*>(node)->GetTarget());
            return;
        case AstNodeKind::Group: visit(static_cast<const AstNodeGroup*>(node)->GetInner()); return;
        case AstNodeKind::Literal:
            for (const AstNodePtr& child : static_cast<const AstNodeLiteral*>(node)->GetFirstList())
                visit(child);
            for (const AstNodePtr& child : static_cast<const AstNodeLiteral*>(node)->GetSecondList())
                visit(child);
            return;
        case AstNodeKind::Call:
            visit(static_cast<const AstNodeCall*>(node)->GetCallee());
            for (const AstNodePtr& child : static_cast<const AstNodeCall*>(node)->GetArguments())
                visit(child);
            return;
        case AstNodeKind::PropGet: visit(static_cast<const AstNodePropGet*>(node)->GetObject()); return;
        case AstNodeKind::PropSet:
            visit(static_cast<const AstNodePropSet*>(node)->GetObject());
            visit(static_cast<const AstNodePropSet*>(node)->GetValue());
            return;
        case AstNodeKind::Ternary:
            visit(static_cast<const AstNodeTernary*>(node)->GetCondition());
            visit(static_cast<const AstNodeTernary*>(node)->GetThen());
            visit(static_cast<const AstNodeTernary*>(node)->GetElse());
            return;
        case AstNodeKind::Subscript:
            visit(static_cast<const AstNodeSubscript*>(node)->GetObject());
            visit(static_cast<const AstNodeSubscript*>(node)->GetIndex());
            return;
        case AstNodeKind::InterpString:
            for (const AstNodePtr& child : static_cast<const AstNodeInterpString*>(node)->GetExpressions())
                visit(child);
            return;
        case AstNodeKind::Try: visit(static_cast<const AstNodeTry*>(node)->GetExpression()); return;
        default: return;
    }
}

}  // namespace

Result Compiler::ReserveChangeSlots(const AstNode* expression, std::size_t handled, ChangeSlots& saved,
                                    SourcePosition position) {
    // The previous slots move into `saved` before anything can fail. The caller must put them back
    // on failure as well as on success, or the surrounding expression would lose its reserved
    // locals.
    saved = std::move(changeSlots_);
    changeSlots_ = ChangeSlots();
    changeSlots_.owner = current_;
    std::size_t count = 0;
    CountChangedParts(expression, computedParts_, count);
    // `handled` is the number of parts the caller keeps in locals of its own. CompileDiscarded
    // passes the parts of the outermost change, since CompileDiscardedParts gives those a local
    // each.
    if (count <= handled)
        return Result();
    // The test below leaves room for the reserved locals, the caller's own parts with possible
    // fillers, and two more. If that would pass the limit, no slots are reserved and the call
    // still succeeds.
    const std::size_t needed = count - handled;
    // Near the limit of locals the parts are computed where they are, as before.
    if (current_->localCount + needed + 2 * handled + 2 > kMaxFunctionLocals)
        return Result();
    // Each reserved local is a real stack slot holding null. This must therefore run while nothing
    // but locals is on the stack, before the expression's first value is pushed. Reserving in the
    // middle of an expression would number the slots wrongly.
    for (std::size_t i = 0; i < needed; ++i) {
        QV_TRY(FitTextLimit(-1, position));
        CurrentChunk().EmitOp(OP_NULL, position);
        std::uint16_t slot = 0;
        QV_TRY(current_->AddLocal(" changed part", slot));
        QV_TRY(current_->DefineVariable(slot));
        if (CurrentChunk().locals.size() <= slot)
            CurrentChunk().locals.resize(static_cast<std::size_t>(slot) + 1);
        changeSlots_.slots.push_back(slot);
    }
    return Result();
}

Result Compiler::CompileWithPartsComputed(AstNode* expression, bool& compiled) {
    compiled = false;
    // Slot numbers belong to the frame of the function that reserved them. If another function is
    // being compiled now, the reserved slots mean nothing there and the expression is left to the
    // normal path.
    if (changeSlots_.owner != current_)
        return Result();
    const std::vector<const AstNodePtr*> computed = ComputedPartsOf(ChangedPath(expression), computedParts_);
    if (computed.empty() || changeSlots_.slots.size() - changeSlots_.used < computed.size())
        return Result();
    // Computed in the order the code read them before (the root, then the
    // positions from the innermost out), each kept in a reserved local. The
    // locals are taken before the parts are compiled: a change inside a
    // part takes the reserved locals after them, or, where none are left,
    // is compiled without.
    std::size_t next = changeSlots_.used;
    // Each reserved local serves one part of the expression. The count moves on and is not set
    // back, so a later change in the same expression takes the next free locals.
    changeSlots_.used += computed.size();
    const std::size_t outer = computedParts_.size();
    for (auto it = computed.rbegin(); it != computed.rend(); ++it) {
        const AstNodePtr& part = **it;
        QV_TRY(CompilePathPart(part));
        const std::uint16_t slot = changeSlots_.slots[next++];
        // The store leaves the value on the stack, hence the pop after it. The temporaries of the
        // surrounding expression may be lying on the stack at this point, which is why the part
        // goes into a slot reserved below them and does not become a new local.
        CurrentChunk().EmitOpU16(OP_SETLOC, slot, part->GetPosition());
        CurrentChunk().EmitOp(OP_POP, part->GetPosition());
        computedParts_.emplace_back(part.get(), slot);
    }
    compiled = true;
    // This visits the same node again. Its parts are now listed as computed, so ComputedPartsOf
    // finds none and the visit compiles the change itself instead of coming back here without end.
    Result result = expression->Accept(*this);
    // The entries added here are removed after the visit, since the parts are valid as computed
    // just for this change. Entries of an outer change, below `outer`, stay.
    computedParts_.resize(outer);
    return result;
}

Result Compiler::CompileReservingBelow(AstNode* expression, SourcePosition position) {
    ChangeSlots saved;
    // The reserved locals come first and the text limit is fitted after them, so that the
    // expression's value lands in a slot that fits a local without limit. VisitForIn then declares
    // its iterator exactly there.
    Result result = ReserveChangeSlots(expression, 0, saved, position);
    if (result.IsOk())
        result = FitTextLimit(-1, position);
    if (result.IsOk())
        result = expression->Accept(*this);
    changeSlots_ = std::move(saved);
    return result;
}

Result Compiler::CompileReserving(AstNode* expression, SourcePosition position) {
    // The reserved locals remain on the stack below the value that is left. The caller has to
    // stand in a scope whose end pops them, or, like VisitReturn, leave the function.
    ChangeSlots saved;
    Result result = ReserveChangeSlots(expression, 0, saved, position);
    if (result.IsOk())
        result = expression->Accept(*this);
    changeSlots_ = std::move(saved);
    return result;
}

Result Compiler::CompileDiscarded(AstNode* expression, SourcePosition position) {
    const std::vector<const AstNodePtr*> computed = ComputedPartsOf(ChangedPath(expression), computedParts_);
    // The changes inside the expression keep their computed parts in
    // locals reserved here, below the statement's own.
    BeginScope();
    ChangeSlots saved;
    // For a statement `a[f()] += b[g()]++` the part `f()` counts as handled, because
    // CompileDiscardedParts keeps it, and one local is reserved for `g()`.
    Result reserved = ReserveChangeSlots(expression, computed.size(), saved, position);
    if (!reserved.IsOk()) {
        changeSlots_ = std::move(saved);
        return reserved;
    }
    Result result = CompileDiscardedParts(expression, computed, position);
    changeSlots_ = std::move(saved);
    QV_TRY(result);
    EndScope();
    return Result();
}

Result Compiler::CompileDiscardedParts(AstNode* expression, const std::vector<const AstNodePtr*>& computed,
                                       SourcePosition position) {
    // Near the limit of locals the parts are computed twice, as before.
    if (computed.empty() || current_->localCount + 2 * computed.size() + 2 > kMaxFunctionLocals) {
        // `discardedRoot_` tells VisitUnary that the value of this very node is thrown away, so a
        // step as a statement gets no DINT conversion. The earlier value is put back before the
        // result is tested, so a nested statement can't change it for the outer one.
        const AstNode* outerRoot = std::exchange(discardedRoot_, expression);
        Result compiled = expression->Accept(*this);
        discardedRoot_ = outerRoot;
        QV_TRY(compiled);
        CurrentChunk().EmitOp(OP_POP, position);
        return Result();
    }
    // Computed in the order the code read them before: the root, then
    // the positions from the innermost out.
    BeginScope();
    const std::size_t outer = computedParts_.size();
    // At statement level nothing lies above the locals, so each part's value simply stays where it
    // was pushed and that place becomes a local. For `a[f()] += 1` the result of `f()` becomes the
    // local, and both the read and the store take the position from it. Fitting the limit has to
    // come before the push.
    for (auto it = computed.rbegin(); it != computed.rend(); ++it) {
        const AstNodePtr& part = **it;
        QV_TRY(FitTextLimit(-1, position));
        QV_TRY(CompilePathPart(part));
        std::uint16_t slot = 0;
        QV_TRY(current_->AddLocal(" path part", slot));
        QV_TRY(current_->DefineVariable(slot));
        if (CurrentChunk().locals.size() <= slot)
            CurrentChunk().locals.resize(static_cast<std::size_t>(slot) + 1);
        computedParts_.emplace_back(part.get(), slot);
    }
    const AstNode* outerRoot = std::exchange(discardedRoot_, expression);
    Result compiled = expression->Accept(*this);
    discardedRoot_ = outerRoot;
    computedParts_.resize(outer);
    QV_TRY(compiled);
    // The statement's value lies on top of the part locals, so it is popped before EndScope pops
    // those.
    CurrentChunk().EmitOp(OP_POP, position);
    EndScope();
    return Result();
}

Result Compiler::VisitBinary(AstNodeBinary* node) {
    if (node == nullptr || !node->GetLeft() || !node->GetRight() || node->GetOperatorFunction() == nullptr)
        return Invalid("Invalid binary node.");
    const TokenKind token = node->GetToken();
    if (token == TokenKind::PipePipe || token == TokenKind::AmpAmp) {
        const SourcePosition position = node->GetPosition();
        QV_TRY(node->GetLeft()->Accept(*this));
        QV_TRY(Convert(node->GetLeft().get(), node->GetOperandType(), node->GetLeft()->GetPosition()));
        // The conditional jump leaves the tested value on the stack. For `||` a true left side
        // runs on into the second jump and is itself the result. A false one jumps past that, is
        // popped, and the right side's value becomes the result.
        if (token == TokenKind::PipePipe) {
            const std::uint32_t j1 = CurrentChunk().EmitJump(OP_JUMPFALSE, position);
            const std::uint32_t j2 = CurrentChunk().EmitJump(OP_JUMP, position);
            QV_TRY(CheckedPatch(j1));
            CurrentChunk().EmitOp(OP_POP, position);
            QV_TRY(node->GetRight()->Accept(*this));
            QV_TRY(Convert(node->GetRight().get(), node->GetOperandType(), node->GetRight()->GetPosition()));
            return CheckedPatch(j2);
        }
        // For `&&` a false left side jumps to the end and stays as the result. A true one is
        // popped and replaced by the right side, which is then not evaluated when the left was
        // false.
        const std::uint32_t j = CurrentChunk().EmitJump(OP_JUMPFALSE, position);
        CurrentChunk().EmitOp(OP_POP, position);
        QV_TRY(node->GetRight()->Accept(*this));
        QV_TRY(Convert(node->GetRight().get(), node->GetOperandType(), node->GetRight()->GetPosition()));
        return CheckedPatch(j);
    }
    // The left-nested chain, compiled without recursion along it.
    std::vector<AstNodeBinary*> chain{node};
    AstNode* left = node->GetLeft().get();
    while (left->GetKind() == AstNodeKind::Binary && left->GetToken() != TokenKind::PipePipe &&
           left->GetToken() != TokenKind::AmpAmp) {
        auto* binary = static_cast<AstNodeBinary*>(left);
        if (!binary->GetLeft() || !binary->GetRight() || binary->GetOperatorFunction() == nullptr)
            return Invalid("Invalid binary node.");
        chain.push_back(binary);
        left = binary->GetLeft().get();
    }
    QV_TRY(left->Accept(*this));
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        AstNodeBinary* b = *it;
        std::uint8_t op;
        switch (b->GetToken()) {
            case TokenKind::Plus: op = OP_ADD; break;
            case TokenKind::Minus: op = OP_SUB; break;
            case TokenKind::Star: op = OP_MUL; break;
            case TokenKind::Slash: op = OP_DIV; break;
            case TokenKind::Percent: op = OP_MOD; break;
            case TokenKind::Amp: op = OP_IAND; break;
            case TokenKind::Pipe: op = OP_IOR; break;
            case TokenKind::Caret: op = OP_IXOR; break;
            case TokenKind::Less: op = OP_LESS; break;
            case TokenKind::Greater: op = OP_GREATER; break;
            case TokenKind::LessEqual: op = OP_LESSEQUAL; break;
            case TokenKind::GreaterEqual: op = OP_GREATEREQUAL; break;
            case TokenKind::EqualEqual: op = OP_EQUAL; break;
            case TokenKind::BangEqual: op = OP_NOTEQUAL; break;
            case TokenKind::LessLess: op = OP_LSHIFT; break;
            case TokenKind::GreaterGreater: op = OP_RSHIFT; break;
            default:
                return Positioned(b->GetPosition(), ErrorCode::ServiceNotSupported, "Binary token is not supported.");
        }
        // The left operand, or the result of the link before, is on top of the stack just now, so
        // it is converted before the right side is pushed. A dynamic operator gets both sides
        // unconverted, since their types are known when it runs.
        if (!b->IsDynamic())
            QV_TRY(Convert(b->GetLeft().get(), b->GetOperandType(), b->GetLeft()->GetPosition()));
        QV_TRY(b->GetRight()->Accept(*this));
        if (!b->IsDynamic())
            QV_TRY(Convert(b->GetRight().get(), b->GetOperandType(), b->GetRight()->GetPosition()));
        QV_TRY(CurrentChunk().EmitNativeCall(op, 2, b->GetOperatorFunction(), b->GetOperatorMethod().Get(),
                                             b->GetPosition()));
    }
    return Result();
}

// The `==` of a switch's subject and a case value (both on the stack), as
// the comparison operator of the two would be compiled.
Result Compiler::CompileCaseEquality(const AstNodePtr& subject, const AstNodePtr& value, SourcePosition position) {
    // A binary node is built just to let its Init choose the operator function and method for the
    // two operand types. It is not visited, as both operands are on the stack already.
    auto equality = std::make_shared<AstNodeBinary>();
    const ScriptToken token(TokenKind::EqualEqual, "==", 2, position.line, position.column);
    QV_TRY(equality->Init(token, subject, value, nullptr));
    return CurrentChunk().EmitNativeCall(OP_EQUAL, 2, equality->GetOperatorFunction(),
                                         equality->GetOperatorMethod().Get(), position);
}

Result Compiler::VisitAssign(AstNodeAssign* node) {
    if (node == nullptr || !node->GetValue() || !node->GetTarget())
        return Invalid("Invalid assign node.");
    bool compiled = false;
    QV_TRY(CompileWithPartsComputed(node, compiled));
    if (compiled)
        return Result();
    // The value is compiled and converted to the target's type first, and then the target is
    // visited and emits the store. The value stays on the stack as the value of the assignment,
    // and CompileDiscarded pops it when the assignment is a statement.
    QV_TRY(node->GetValue()->Accept(*this));
    QV_TRY(Convert(node->GetValue().get(), node->GetTarget()->GetTypeId(), node->GetValue()->GetPosition()));
    return node->GetTarget()->Accept(*this);
}

Result Compiler::CompileStructLiteral(AstNodeLiteral* node, const AstNodeList& first, const AstNodeList& second) {
    IQvMeasTypeEntry* type = node->GetValue().GetTypeEntry(nullptr) != nullptr
                                 ? *const_cast<Object&>(node->GetValue()).GetTypeEntry(nullptr)
                                 : nullptr;
    const std::uint16_t members = type != nullptr ? type->GetEntry()->subItemCount : 0;
    auto memberAt = [&](std::uint32_t index) -> const KpwDatatypeEntry* {
        return index < members ? DatatypeEntrySubItem(type->GetEntry(), static_cast<std::uint16_t>(index)) : nullptr;
    };
    // Positional values are matched to the members in order. Fewer values than members are
    // accepted, and the instruction is told how many there are. One value too many finds no member
    // and fails.
    if (second.empty()) {
        for (std::size_t i = 0; i < first.size(); ++i) {
            const KpwDatatypeEntry* member = memberAt(static_cast<std::uint32_t>(i));
            if (member == nullptr)
                return Fail(ErrorCode::InvalidData, "Struct member could not be found.", QV_HERE);
            if (!first[i])
                return Invalid("Invalid literal node.");
            QV_TRY(first[i]->Accept(*this));
            QV_TRY(CurrentChunk().EmitConvert(Id(first[i]->GetTypeId()), Id(DatatypeEntryTypeId(member)),
                                              first[i]->GetPosition()));
        }
        return CurrentChunk().EmitLiteral(OP_STRUCT, node->GetValue(), static_cast<std::uint16_t>(first.size()), 0,
                                          node->GetPosition());
    }
    // The declaration of the literal's own type: a struct declared in a
    // block or function, or declared again under the same name, is found.
    // (A type not declared by the script, one of an upload, has no defaults:
    // its literal names every member.)
    auto declaration = parser_->FindStructDeclaration(type);
    // Every key names a member: one that names none is refused, never left out.
    for (const AstNodePtr& keyNode : first) {
        if (!keyNode || keyNode->GetKind() != AstNodeKind::Literal)
            return Fail(ErrorCode::InvalidData, "Failed to convert key node to literal node.", QV_HERE);
        const Object& key = static_cast<AstNodeLiteral*>(keyNode.get())->GetValue();
        if (!key.IsString())
            return Fail(ErrorCode::Mismatch, "Struct key literal is not a string.", QV_HERE);
        std::string text;
        (void)Object::ToString(key, text);
        bool named = false;
        for (std::uint16_t m = 0; m < members && !named; ++m)
            named = memberAt(m) != nullptr && DatatypeEntryNameString(memberAt(m)) == text;
        if (!named)
            return Positioned(keyNode->GetPosition(), ErrorCode::NotFound, "Member '" + text + "' could not be found.");
    }
    // The values are compiled in the order of the struct's members, not of the keys. For a struct
    // with members a and b, `{b: g(), a: f()}` runs `f()` before `g()`. A member left out takes
    // the initial value of its declaration, and one that has neither is an error.
    for (std::uint16_t m = 0; m < members; ++m) {
        const KpwDatatypeEntry* member = memberAt(m);
        if (member == nullptr)
            return Fail(ErrorCode::InvalidData, "Struct member could not be found.", QV_HERE);
        const std::string memberName = DatatypeEntryNameString(member);
        AstNode* chosen = nullptr;
        // The search doesn't stop at the first match, so of two keys with the same name the later
        // one supplies the value, and the earlier value is not compiled at all.
        for (std::size_t k = 0; k < first.size(); ++k) {
            if (!first[k] || first[k]->GetKind() != AstNodeKind::Literal)
                return Fail(ErrorCode::InvalidData, "Failed to convert key node to literal node.", QV_HERE);
            const Object& key = static_cast<AstNodeLiteral*>(first[k].get())->GetValue();
            if (!key.IsString())
                return Fail(ErrorCode::Mismatch, "Struct key literal is not a string.", QV_HERE);
            std::string text;
            (void)Object::ToString(key, text);
            if (text == memberName)
                chosen = second[k].get();
        }
        if (chosen == nullptr) {
            if (!declaration)
                return Fail(ErrorCode::NotFound, "Struct declaration cannot be found.", QV_HERE);
            for (const auto& field : declaration->GetFields()) {
                if (field && field->GetName() == memberName)
                    chosen = field->GetInitializer().get();
            }
        }
        if (chosen == nullptr)
            return Fail(ErrorCode::Mismatch, "Struct member initializer is missing.", QV_HERE);
        QV_TRY(chosen->Accept(*this));
        QV_TRY(CurrentChunk().EmitConvert(Id(chosen->GetTypeId()), Id(DatatypeEntryTypeId(member)),
                                          chosen->GetPosition()));
    }
    return CurrentChunk().EmitLiteral(OP_STRUCT, node->GetValue(), members, 0, node->GetPosition());
}

Result Compiler::VisitLiteral(AstNodeLiteral* node) {
    if (node == nullptr)
        return Invalid("Invalid literal node.");
    const SourcePosition position = node->GetPosition();
    switch (node->GetToken()) {
        case TokenKind::Real:
        case TokenKind::Sint:
        case TokenKind::Uint:
        case TokenKind::String:
        case TokenKind::EscString:
        case TokenKind::IntString: return CurrentChunk().EmitConstant(node->GetValue(), position);
        case TokenKind::True: CurrentChunk().EmitOp(OP_TRUE, position); return Result();
        case TokenKind::False: CurrentChunk().EmitOp(OP_FALSE, position); return Result();
        case TokenKind::Null: CurrentChunk().EmitOp(OP_NULL, position); return Result();
        case TokenKind::This: CurrentChunk().EmitGetThis(position); return Result();
        case TokenKind::Super:
            return Positioned(position, ErrorCode::SyntaxError,
                              "'super' cannot be used as a standalone expression; use 'super.method()'.");
        case TokenKind::LeftBracket: {
            const AstNodeList& elements = node->GetFirstList();
            // The instruction stores its counts in 16 bits, so longer lists are refused before the
            // casts below could cut the number.
            if (elements.size() > 0xFFFF || node->GetSecondList().size() > 0xFFFF)
                return Positioned(position, ErrorCode::OutOfRange, "Literal has too many elements.");
            for (const AstNodePtr& element : elements) {
                if (!element)
                    return Invalid("Invalid literal node.");
                QV_TRY(element->Accept(*this));
            }
            return CurrentChunk().EmitLiteral(OP_LIST, node->GetValue(), static_cast<std::uint16_t>(elements.size()),
                                              static_cast<std::uint16_t>(node->GetSecondList().size()), position);
        }
        case TokenKind::LeftBrace: break;
        default: return Positioned(position, ErrorCode::ServiceNotSupported, "Literal is not supported.");
    }
    const AstNodeList& first = node->GetFirstList();
    const AstNodeList& second = node->GetSecondList();
    // With keys, the first list holds the keys and the second the values, and they must pair up.
    // Without keys the second list is empty and the first holds the values.
    if (!second.empty() && second.size() != first.size())
        return Positioned(position, ErrorCode::Mismatch, "Key count and value count are not equal.");
    if (first.size() > 0xFFFF)
        return Positioned(position, ErrorCode::OutOfRange, "Literal has too many elements.");
    const Object& value = node->GetValue();
    const auto n = static_cast<std::uint16_t>(first.size());
    const auto m = static_cast<std::uint16_t>(second.size());
    auto compileAll = [&](const AstNodeList& nodes) -> Result {
        for (const AstNodePtr& element : nodes) {
            if (!element)
                return Invalid("Invalid literal node.");
            QV_TRY(element->Accept(*this));
        }
        return Result();
    };
    // All the keys are pushed before all the values: `{k1: v1, k2: v2}` leaves k1, k2, v1, v2 and
    // the counts 2 and 2. The type of the literal's prepared value chooses the instruction.
    if (value.IsDict() || value.IsMap() || value.IsList()) {
        QV_TRY(compileAll(first));
        QV_TRY(compileAll(second));
        const std::uint8_t op = value.IsDict() ? OP_DICT : value.IsMap() ? OP_MAP : OP_LIST;
        return CurrentChunk().EmitLiteral(op, value, n, m, position);
    }
    if (value.IsStruct())
        return CompileStructLiteral(node, first, second);
    if (value.IsVector()) {
        // An array is built from positional values; with pairs the values
        // alone are its elements.
        const AstNodeList& elements = second.empty() ? first : second;
        for (const AstNodePtr& element : elements) {
            if (!element)
                return Invalid("Invalid literal node.");
            QV_TRY(element->Accept(*this));
            QV_TRY(
                CurrentChunk().EmitConvert(Id(element->GetTypeId()), value.GetElementTypeId(), element->GetPosition()));
        }
        return CurrentChunk().EmitLiteral(OP_ARRAY, value, static_cast<std::uint16_t>(elements.size()), 0, position);
    }
    if (value.GetTypeId() >= 1 && value.GetTypeId() <= 15 && value.IsScalar()) {
        // A basic type with braces: its single value converted to the type,
        // or the type's default value.
        const AstNodeList& elements = second.empty() ? first : second;
        if (elements.size() > 1)
            return Positioned(position, ErrorCode::Mismatch, "Literal of a basic type takes one value.");
        if (elements.empty())
            return CurrentChunk().EmitConstant(value, position);
        QV_TRY(elements[0]->Accept(*this));
        return CurrentChunk().EmitConvert(Id(elements[0]->GetTypeId()), value.GetTypeId(), elements[0]->GetPosition());
    }
    return Fail(ErrorCode::Mismatch, "Literal node has incompatible type.", QV_HERE);
}

Result Compiler::VisitIdentifier(AstNodeIdentifier* node) {
    if (node == nullptr || node->GetName().empty())
        return Invalid("Invalid identifier node.");
    const std::string_view name = node->GetName();
    const SourcePosition position = node->GetPosition();
    const TokenKind token = node->GetToken();
    if (token != TokenKind::Name && token != TokenKind::EnvName && token != TokenKind::EscEnvName)
        return Positioned(position, ErrorCode::SymbolNotFound, "Failed to resolve symbol '" + std::string(name) + "'.");
    const bool store = node->IsAssignmentTarget();
    const bool environmentName = token != TokenKind::Name;
    std::uint16_t slot = 0;
    LocalVariable* record = nullptr;
    // Names are looked up in a fixed order: a local first, then a captured variable, or for
    // environment names a persistent variable of the enclosing function, and at last an external
    // symbol. A local therefore hides an external symbol of the same name.
    Result local = current_->ResolveLocal(name, slot, &record);
    if (local.IsOk()) {
        if (store && record->isConst)
            return Positioned(position, ErrorCode::InvalidState,
                              "Cannot assign to const variable '" + std::string(name) + "'.");
        // An environment name found as a local is a persistent variable. It is read and written
        // through its storage entry, while an ordinary local uses its slot in the frame.
        const std::uint8_t op = environmentName ? (store ? OP_SETPER : OP_GETPER) : (store ? OP_SETLOC : OP_GETLOC);
        CurrentChunk().EmitOpU16(op, environmentName ? record->storage : slot, position);
        return Result();
    }
    // An error other than "not found" means the name was recognised but can't be used, so the
    // search must not go on to outer or external names.
    if (local.Code() != ErrorCode::SymbolNotFound)
        return local;
    std::uint16_t index = 0;
    if (!environmentName) {
        if (current_->ResolveUpvalue(name, index).IsOk()) {
            // The upvalue carries no constant flag, so the enclosing functions are asked again by
            // name.
            if (store && current_->CapturesConstant(name))
                return Positioned(position, ErrorCode::InvalidState,
                                  "Cannot assign to const variable '" + std::string(name) + "'.");
            CurrentChunk().EmitOpU16(store ? OP_SETUPVAL : OP_GETUPVAL, index, position);
            return Result();
        }
    } else if (current_->ResolveEnclosingPersistent(name, index).IsOk()) {
        CurrentChunk().EmitOpU16(store ? OP_SETGLB : OP_GETGLB, index, position);
        return Result();
    }
    const std::string_view external = StripEnvironmentName(name);
    if (!store)
        return CurrentChunk().EmitExternalSymbol(OP_GETEXT, external, environment_, position);
    std::uint16_t externalSlot = 0;
    if (!CurrentChunk().ResolveExternalSymbol(external, environment_, 1, externalSlot).IsOk())
        return Positioned(position, ErrorCode::InvalidState,
                          "Failed to resolve RTE symbol '" + std::string(external) + "'.");
    // Input symbols may be read but not written. The test comes after the symbol was resolved, so
    // an unknown name gets the resolve error and not this one.
    if (inputSymbols_.count(std::string(external)) != 0)
        return Positioned(position, ErrorCode::AccessNotPermitted,
                          "Cannot assign to input symbol '" + std::string(external) + "'.");
    CurrentChunk().EmitOpU16(OP_SETEXT, externalSlot, position);
    return Result();
}

Result Compiler::CompileArgumentsForDeclaration(AstNodeCall* node, std::string_view functionName, std::uint8_t& count) {
    const SourcePosition position = node->GetCallee() ? node->GetCallee()->GetPosition() : node->GetPosition();
    if (functionName.empty())
        return Positioned(position, ErrorCode::Mismatch, "Function name is empty.");
    // The declaration the call reached where it was read; the name may stand
    // for another function elsewhere in the program.
    std::shared_ptr<AstNodeFunDecl> declaration = node->GetDeclaration();
    if (!declaration)
        return Positioned(position, ErrorCode::NotFound, "Function '" + std::string(functionName) + "' not found.");
    const std::vector<FunParam>& parameters = declaration->GetParameters();
    const AstNodeList& arguments = node->GetArguments();
    // Extra arguments are refused, and missing ones are filled with null below. The test of the
    // parameters against 255 covers the arguments too, since there can't be more of them at that
    // point, and so the count fits its byte.
    if (arguments.size() > parameters.size())
        return Positioned(position, ErrorCode::Mismatch,
                          "Function '" + std::string(functionName) + "' takes fewer arguments.");
    if (parameters.size() > 255)
        return Positioned(position, ErrorCode::OutOfRange, "A call takes at most 255 arguments.");
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (!arguments[i])
            return Invalid("Invalid function argument.");
        if (arguments[i]->GetTypeId() == TypeId::None)
            return Fail(ErrorCode::Mismatch, "Invalid function argument type.", QV_HERE);
        const TypeId parameterType = parameters[i].type ? GetTypeId(parameters[i].type.Get()) : TypeId::OBJECT;
        if (parameters[i].name.empty() || parameterType == TypeId::None)
            return Fail(ErrorCode::Mismatch, "Invalid function parameter type.", QV_HERE);
        // Each argument becomes a variable of the called function, so it is bound like one:
        // converted to the parameter's type, or copied where it may refer to a variable of the
        // caller. A parameter without a type is treated as OBJECT.
        QV_TRY(CompileBoundValue(arguments[i].get(), parameterType, arguments[i]->GetPosition()));
    }
    // A parameter without argument is null: every parameter has its slot,
    // so the callee's locals never take the place of a missing one.
    for (std::size_t i = arguments.size(); i < parameters.size(); ++i)
        CurrentChunk().EmitOp(OP_NULL, position);
    // With three parameters and one argument, the stack holds the value and two nulls, and the
    // count is 3, which the caller passes on as the number pushed.
    count = static_cast<std::uint8_t>(std::max(arguments.size(), parameters.size()));
    return Result();
}

Result Compiler::CompileArgumentsForMethod(AstNodeCall* node, IQvMeasMethodEntry* method, std::uint32_t& inputs,
                                           std::uint32_t& outputs) {
    const KpwMethodEntry* entry = method->GetEntry();
    const AstNodeList& arguments = node->GetArguments();
    inputs = outputs = 0;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (!arguments[i])
            return Invalid("Invalid function argument.");
        if (arguments[i]->GetTypeId() == TypeId::None)
            return Fail(ErrorCode::Mismatch, "Invalid function argument type.", QV_HERE);
        const KpwParameterEntry* parameter =
            i < entry->paramCount ? MethodEntryParam(entry, static_cast<std::uint16_t>(i)) : nullptr;
        if (parameter == nullptr)
            return Fail(ErrorCode::NotFound, "Method parameter information could not be found.", QV_HERE);
        // The parameter's type by its type name (its data-type field holds the
        // device's own type code).
        const std::string typeName = ParamEntryTypeNameString(parameter);
        const TypeId parameterId = typeName.empty()
                                       ? TypeId::None
                                       : TypeIdFromName(typeName.data(), static_cast<std::uint32_t>(typeName.size()));
        const auto parameterType = Id(parameterId);
        if (parameterType == Id(TypeId::None))
            return Fail(ErrorCode::Mismatch, "Invalid function parameter type.", QV_HERE);
        // Bit 1 marks an input and bit 2 an output, and a parameter with both is counted in both
        // sums. VisitCall hands the two sums to the RPC instruction.
        if ((parameter->flags & 1u) != 0)
            ++inputs;
        if ((parameter->flags & 2u) != 0)
            ++outputs;
        // The arguments are visited directly and not through CompileBoundValue, so no copy is
        // added for a native, host or RPC call when the types already agree.
        QV_TRY(arguments[i]->Accept(*this));
        QV_TRY(CurrentChunk().EmitConvert(Id(arguments[i]->GetTypeId()), parameterType, arguments[i]->GetPosition()));
    }
    return Result();
}

Result Compiler::VisitCall(AstNodeCall* node) {
    if (node == nullptr)
        return Invalid("Invalid call node.");
    const AstNodeList& arguments = node->GetArguments();
    const SourcePosition position = node->GetCallee() ? node->GetCallee()->GetPosition() : node->GetPosition();
    if (arguments.size() > 255)
        return Positioned(position, ErrorCode::OutOfRange, "A call takes at most 255 arguments.");
    const auto count = static_cast<std::uint8_t>(arguments.size());
    // For a dynamic call no declaration is at hand: the callee's value is pushed first and the
    // arguments above it, each bound to its own type. That converts nothing but still copies
    // arguments that may refer to a variable.
    if (node->GetCallKind() == AstCallKind::Dynamic) {
        if (!node->GetCallee())
            return Invalid("Invalid call node.");
        QV_TRY(node->GetCallee()->Accept(*this));
        for (const AstNodePtr& argument : arguments) {
            if (!argument)
                return Invalid("Invalid function argument.");
            QV_TRY(CompileBoundValue(argument.get(), argument->GetTypeId(), argument->GetPosition()));
        }
        return CurrentChunk().EmitCall(count, 0, position);
    }
    const std::string_view name = node->GetName();
    if (name.empty())
        return Invalid("Invalid call node: missing name.");
    const std::string_view functionName =
        node->GetFunctionName().empty() ? name : std::string_view(node->GetFunctionName());
    std::uint16_t slot = 0;
    // A script function is a variable holding a callable, so a local of that name comes before a
    // captured one and both come before builtin and host functions. The slot is passed along with
    // the call. The other forms pass 0, a slot ResolveLocal does not return.
    Result local = current_->ResolveLocal(name, slot);
    if (local.IsOk()) {
        if (!node->GetCallee())
            return Invalid("Invalid call node.");
        QV_TRY(node->GetCallee()->Accept(*this));
        // The number pushed can be larger than the number of arguments written, since
        // CompileArgumentsForDeclaration fills missing ones with null. The call must use that
        // number.
        std::uint8_t pushed = count;
        QV_TRY(CompileArgumentsForDeclaration(node, functionName, pushed));
        return CurrentChunk().EmitCall(pushed, slot, position);
    }
    if (local.Code() != ErrorCode::SymbolNotFound)
        return local;
    std::uint16_t upvalue = 0;
    if (current_->ResolveUpvalue(name, upvalue).IsOk()) {
        CurrentChunk().EmitOpU16(OP_GETUPVAL, upvalue, position);
        std::uint8_t pushed = count;
        QV_TRY(CompileArgumentsForDeclaration(node, functionName, pushed));
        return CurrentChunk().EmitCall(pushed, 0, position);
    }
    IQvMeasMethodEntry* method = node->GetMethod().Get();
    if (method == nullptr)
        return Invalid("Function info is null.");
    // Calls through a method entry need the exact number of arguments, as nothing is filled in
    // with null on this path.
    if (method->GetEntry()->paramCount != arguments.size())
        return Fail(ErrorCode::Mismatch, "Incompatible number of parameters.", QV_HERE);
    std::uint32_t inputs = 0, outputs = 0;
    switch (node->GetCallKind()) {
        case AstCallKind::BuiltinFunction:
            QV_TRY(CompileArgumentsForMethod(node, method, inputs, outputs));
            return CurrentChunk().EmitNativeCall(OP_CALLVAR, count, node->GetNativeFunction(), method, position);
        case AstCallKind::HostFunction: {
            QV_TRY(CompileArgumentsForMethod(node, method, inputs, outputs));
            std::uint16_t external = 0;
            QV_TRY(CurrentChunk().ResolveExternalFunction(StripEnvironmentName(name), environment_, external));
            return CurrentChunk().EmitCallFun(count, external, position);
        }
        case AstCallKind::RpcMethod: {
            QV_TRY(CompileArgumentsForMethod(node, method, inputs, outputs));
            if (inputs > 255 || outputs > 255)
                return Positioned(position, ErrorCode::OutOfRange, "An RPC method takes at most 255 parameters.");
            std::uint16_t external = 0;
            QV_TRY(CurrentChunk().ResolveExternalRpcMethod(StripEnvironmentName(name), environment_, external));
            return CurrentChunk().EmitCallRpc(static_cast<std::uint8_t>(inputs), static_cast<std::uint8_t>(outputs),
                                              external, position);
        }
        case AstCallKind::StructConstruction:
            return Positioned(position, ErrorCode::ServiceNotSupported, "Struct construction calls are not supported.");
        default: return Positioned(position, ErrorCode::Mismatch, "Invalid call type.");
    }
}

Result Compiler::VisitPropGet(AstNodePropGet* node) {
    if (node == nullptr || node->GetMemberName().empty() || !node->GetObject())
        return Invalid("Invalid property get node.");
    const SourcePosition position = node->GetPosition();
    if (node->GetObject()->GetKind() == AstNodeKind::Literal && node->GetObject()->GetToken() == TokenKind::Super) {
        // `super` can't be compiled as a value, so no object is pushed. The instruction carries
        // the member's name as a constant index.
        QV_TRY_ASSIGN(const std::uint16_t index, CurrentChunk().AddConstant(StringConstant(node->GetMemberName())));
        CurrentChunk().EmitGetSuper(index, position);
        return Result();
    }
    QV_TRY(CompilePathPart(node->GetObject()));
    return CurrentChunk().EmitNamedOp(OP_GETPROP, StringConstant(node->GetMemberName()), position);
}

Result Compiler::VisitPropSet(AstNodePropSet* node) {
    if (node == nullptr || node->GetMemberName().empty() || !node->GetObject())
        return Invalid("Invalid property set node.");
    // The node may carry its value or not. Without one the value must already be on the stack,
    // which is how VisitAssign uses it. Either way the value lies below the object when the store
    // runs.
    if (node->GetValue())
        QV_TRY(node->GetValue()->Accept(*this));
    QV_TRY(CompilePathPart(node->GetObject()));
    return CurrentChunk().EmitNamedOp(OP_SETPROP, StringConstant(node->GetMemberName()), node->GetPosition());
}

Result Compiler::VisitTernary(AstNodeTernary* node) {
    if (node == nullptr || !node->GetCondition() || !node->GetThen() || !node->GetElse())
        return Invalid("Invalid ternary node.");
    const SourcePosition position = node->GetPosition();
    QV_TRY(node->GetCondition()->Accept(*this));
    // The condition stays on the stack after the jump, so each branch begins by popping it. Both
    // ways then leave exactly one value.
    const std::uint32_t j1 = CurrentChunk().EmitJump(OP_JUMPFALSE, position);
    CurrentChunk().EmitOp(OP_POP, position);
    QV_TRY(node->GetThen()->Accept(*this));
    const std::uint32_t j2 = CurrentChunk().EmitJump(OP_JUMP, position);
    QV_TRY(CheckedPatch(j1));
    CurrentChunk().EmitOp(OP_POP, position);
    QV_TRY(node->GetElse()->Accept(*this));
    return CheckedPatch(j2);
}

Result Compiler::VisitSubscript(AstNodeSubscript* node) {
    if (node == nullptr || !node->GetObject() || !node->GetIndex())
        return Invalid("Invalid subscript node.");
    const SourcePosition position = node->GetPosition();
    // Storing into an element of an external variable is refused, while reading one is allowed. A
    // persistent variable has the same kind of name but resolves as a local, so its elements can
    // be stored.
    if (node->IsAssignmentTarget() && node->GetObject()->GetKind() == AstNodeKind::Identifier &&
        (node->GetObject()->GetToken() == TokenKind::EnvName ||
         node->GetObject()->GetToken() == TokenKind::EscEnvName)) {
        std::uint16_t slot = 0;
        if (!current_->ResolveLocal(node->GetObject()->GetName(), slot).IsOk())
            return Positioned(position, ErrorCode::InvalidState,
                              "Cannot assign to element of external variable '" +
                                  std::string(node->GetObject()->GetName()) + "'. Copy to a local first.");
    }
    // The object and the position go through CompilePathPart, so that a change whose parts were
    // computed once reads them from their locals here.
    QV_TRY(CompilePathPart(node->GetObject()));
    QV_TRY(CompilePathPart(node->GetIndex()));
    CurrentChunk().EmitOp(node->IsAssignmentTarget() ? OP_SETIDX : OP_GETIDX, position);
    return Result();
}

Result Compiler::VisitInterpString(AstNodeInterpString* node) {
    if (node == nullptr)
        return Invalid("Invalid interpolated string node.");
    const SourcePosition position = node->GetPosition();
    const std::vector<std::string>& parts = node->GetParts();
    const AstNodeList& expressions = node->GetExpressions();
    std::uint32_t count = 0;
    // Text pieces and expressions alternate, beginning with a piece. The pieces "a", "b" and ""
    // around x and y give a, x, b, y and a count of 4. Empty pieces are skipped, and each
    // expression is turned into text right after it is pushed.
    for (std::size_t i = 0; i < expressions.size(); ++i) {
        if (i < parts.size() && !parts[i].empty()) {
            QV_TRY(CurrentChunk().EmitConstant(StringConstant(parts[i]), position));
            ++count;
        }
        if (!expressions[i])
            return Invalid("Invalid interpolated string node.");
        QV_TRY(expressions[i]->Accept(*this));
        CurrentChunk().EmitOp(OP_TOSTR, position);
        ++count;
    }
    if (parts.size() > expressions.size() && !parts.back().empty()) {
        QV_TRY(CurrentChunk().EmitConstant(StringConstant(parts.back()), position));
        ++count;
    }
    if (count > 0xFFFF)
        return Positioned(position, ErrorCode::OutOfRange, "Interpolated string has too many pieces.");
    CurrentChunk().EmitOpU16(OP_STRCAT, static_cast<std::uint16_t>(count), position);
    return Result();
}

Result Compiler::VisitTry(AstNodeTry* node) {
    if (node == nullptr || !node->GetExpression())
        return Invalid("Invalid try expression node.");
    // The try instruction holds a jump whose target, patched below, is the place just behind
    // OP_TRYEND. The expression's code lies in between.
    const std::uint32_t j = CurrentChunk().EmitJump(OP_TRY, node->GetPosition());
    QV_TRY(node->GetExpression()->Accept(*this));
    CurrentChunk().EmitOp(OP_TRYEND, node->GetPosition());
    return CheckedPatch(j, "Try jump is too large.");
}

// --- statements --------------------------------------------------------------------------------

Result Compiler::VisitIf(AstNodeIfStmt* node) {
    if (node == nullptr || !node->GetCondition())
        return Invalid("Invalid if node.");
    const SourcePosition position = node->GetPosition();
    BeginScope();
    QV_TRY(CompileReserving(node->GetCondition().get(), position));
    // The condition is still on the stack after the jump, so both ways pop it. The second jump is
    // emitted even without an else part, because the way through the then part must pass over the
    // pop that belongs to the false case.
    const std::uint32_t j1 = CurrentChunk().EmitJump(OP_JUMPFALSE, position);
    CurrentChunk().EmitOp(OP_POP, position);
    if (node->GetThen())
        QV_TRY(node->GetThen()->Accept(*this));
    const std::uint32_t j2 =
        CurrentChunk().EmitJump(OP_JUMP, node->GetElse() ? node->GetElse()->GetPosition() : position);
    QV_TRY(CheckedPatch(j1));
    CurrentChunk().EmitOp(OP_POP, position);
    if (node->GetElse())
        QV_TRY(node->GetElse()->Accept(*this));
    QV_TRY(CheckedPatch(j2));
    // The reserved locals of the condition are popped after both ways have joined, so they are
    // dropped whichever branch ran.
    EndScope();
    return Result();
}

Result Compiler::VisitReturn(AstNodeRetStmt* node) {
    if (node == nullptr)
        return Invalid("Invalid return statement node.");
    const SourcePosition position = node->GetPosition();
    // Only the module's scope has no enclosing one, so this refuses a return outside a function.
    if (current_->enclosing == nullptr)
        return Positioned(position, ErrorCode::InvalidState, "Cannot return from toplevel scope.");
    if (!node->GetValue()) {
        CurrentChunk().EmitOp(OP_NULL, position);
    } else {
        if (node->GetValue()->GetTypeId() == TypeId::None)
            return Positioned(position, ErrorCode::Mismatch, "Invalid function return type.");
        QV_TRY(CompileReserving(node->GetValue().get(), position));
        // The size is taken after the value's code, so a difference shows that the conversion to
        // the return type emitted something and made a new value, and no further copy is needed.
        const std::size_t before = CurrentChunk().code.size();
        if (current_->declaration != nullptr)
            QV_TRY(
                Convert(node->GetValue().get(), current_->declaration->GetTypeId(), node->GetValue()->GetPosition()));
        // A value read from a captured local is copied before the local is
        // closed: the closing moves it away from the slot it was read from.
        bool closes = false;
        for (int slot = current_->localCount - 1; slot >= 1; --slot)
            closes = closes || current_->locals[slot].captured;
        if (closes && CurrentChunk().code.size() == before && MayReferToAPlace(node->GetValue().get())) {
            const Function copy;
            QV_TRY(CurrentChunk().EmitNativeCall(OP_CALLVAR, 1, copy.GetFunction(), copy.GetMethodEntry().Get(),
                                                 position));
        }
    }
    // Captured locals are closed, but nothing is popped and localCount stays: OP_RETURN leaves the
    // function, and statements that follow in the same block are still compiled with the same
    // locals.
    for (int slot = current_->localCount - 1; slot >= 1; --slot) {
        if (current_->locals[slot].captured)
            CurrentChunk().EmitOpU16(OP_CLOSEUPVAL, static_cast<std::uint16_t>(slot), position);
    }
    CurrentChunk().EmitOp(OP_RETURN, position);
    return Result();
}

Result Compiler::VisitFor(AstNodeForStmt* node) {
    if (node == nullptr || !node->GetBody())
        return Invalid("Invalid for loop node.");
    BeginScope();
    breaks_.emplace_back();
    continues_.emplace_back();
    if (node->GetInitializer())
        QV_TRY(node->GetInitializer()->Accept(*this));
    // The locals the condition's changes keep their parts in live through the loop.
    ChangeSlots condition;
    // The condition's locals are reserved once, before the loop starts, so jumping back does not
    // push them again. They are set aside until the condition is compiled, so that no other code
    // takes them.
    if (node->GetCondition()) {
        ChangeSlots saved;
        Result reserved = ReserveChangeSlots(node->GetCondition().get(), 0, saved, node->GetCondition()->GetPosition());
        condition = std::move(changeSlots_);
        changeSlots_ = std::move(saved);
        QV_TRY(reserved);
    }
    // Noted after the loop variable and the reserved locals: a break or continue drops what the
    // body declared above this count and keeps these, which EndScope pops.
    loopLocals_.push_back(current_->localCount);
    continueLocals_.push_back(current_->localCount);
    std::uint32_t start = static_cast<std::uint32_t>(CurrentChunk().code.size());
    std::uint32_t exit = 0;
    if (node->GetCondition()) {
        const SourcePosition at = node->GetCondition()->GetPosition();
        ChangeSlots saved = std::move(changeSlots_);
        changeSlots_ = std::move(condition);
        Result compiled = node->GetCondition()->Accept(*this);
        changeSlots_ = std::move(saved);
        QV_TRY(compiled);
        exit = CurrentChunk().EmitJump(OP_JUMPFALSE, at);
        CurrentChunk().EmitOp(OP_POP, at);
    }
    if (node->GetIncrement()) {
        const SourcePosition at = node->GetIncrement()->GetPosition();
        // The increment is emitted before the body and jumped over on the first turn. The order is
        // condition, jump to the body, increment, back to the condition, body, back to the
        // increment. Setting `start` to the increment makes both the end of the body and a
        // continue go there.
        const std::uint32_t body = CurrentChunk().EmitJump(OP_JUMP, at);
        const std::uint32_t increment = static_cast<std::uint32_t>(CurrentChunk().code.size());
        QV_TRY(CompileDiscarded(node->GetIncrement().get(), at));
        CurrentChunk().EmitLoop(start, at);
        QV_TRY(CheckedPatch(body));
        start = increment;
    }
    QV_TRY(node->GetBody()->Accept(*this));
    PatchContinues(start);
    CurrentChunk().EmitLoop(start, node->GetPosition());
    // The exit jump leaves with the condition still on the stack, so it lands on a pop. Without a
    // condition there is no exit jump, and the loop ends by a break or another way out of the
    // body.
    if (node->GetCondition()) {
        QV_TRY(CheckedPatch(exit));
        CurrentChunk().EmitOp(OP_POP, node->GetPosition());
    }
    // Breaks are patched after that pop, because a break leaves from the body, where the condition
    // was popped already.
    QV_TRY(PatchBreaks());
    EndScope();
    return Result();
}

Result Compiler::VisitForIn(AstNodeForInStmt* node) {
    if (node == nullptr || !node->GetIterable() || !node->GetBody())
        return Invalid("Invalid for-in loop node.");
    const SourcePosition position = node->GetPosition();
    BeginScope();
    breaks_.emplace_back();
    continues_.emplace_back();
    QV_TRY(CompileReservingBelow(node->GetIterable().get(), position));
    CurrentChunk().EmitOp(OP_ITERINIT, position);
    std::uint16_t iterator = 0;
    // The iterable's value, turned into an iterator in place, becomes the local `$iter` without
    // being moved, so its slot must be the one the value was pushed to. Each loop has a scope of
    // its own, so nested loops can all use the name.
    QV_TRY(current_->DeclareVariable("$iter", iterator));
    QV_TRY(current_->DefineVariable(iterator));
    QV_TRY(DefineLocalKeepingValue(CurrentChunk(), iterator, nullptr, nullptr));
    QV_TRY(FitTextLimit(-1, position));
    // The null holds the loop variable's place on the stack. The variable is below the noted count
    // of locals, so it lives through all turns and each turn stores into the same slot.
    CurrentChunk().EmitOp(OP_NULL, position);
    std::uint16_t variable = 0;
    QV_TRY(current_->DeclareVariable(node->GetVariableName(), variable));
    QV_TRY(current_->DefineVariable(variable));
    auto binding = std::make_shared<LocalBinding>();
    binding->name = node->GetVariableName();
    QV_TRY(DefineLocalKeepingValue(CurrentChunk(), variable, node->GetVariableType().Get(), binding));
    loopLocals_.push_back(current_->localCount);
    continueLocals_.push_back(current_->localCount);
    const auto start = static_cast<std::uint32_t>(CurrentChunk().code.size());
    // The instruction leaves two things, the element and above it the flag for the jump. In a turn
    // the flag is popped and the element is stored and popped. At the exit both are popped, hence
    // the two pops there.
    CurrentChunk().EmitOpU16(OP_ITERNEXT, iterator, position);
    const std::uint32_t exit = CurrentChunk().EmitJump(OP_JUMPFALSE, position);
    CurrentChunk().EmitOp(OP_POP, position);
    // The conversion's source type is given as 0, because the type of an element is not known
    // while compiling.
    if (node->GetVariableType())
        QV_TRY(CurrentChunk().EmitConvert(0, Id(GetTypeId(node->GetVariableType().Get())), position));
    CurrentChunk().EmitOpU16(OP_SETLOC, variable, position);
    CurrentChunk().EmitOp(OP_POP, position);
    QV_TRY(node->GetBody()->Accept(*this));
    PatchContinues(start);
    CurrentChunk().EmitLoop(start, position);
    QV_TRY(CheckedPatch(exit));
    CurrentChunk().EmitOp(OP_POP, position);
    CurrentChunk().EmitOp(OP_POP, position);
    QV_TRY(PatchBreaks());
    EndScope();
    return Result();
}

Result Compiler::VisitExprStmt(AstNodeExprStmt* node) {
    if (node == nullptr || !node->GetExpression())
        return Invalid("Invalid expression node.");
    return CompileDiscarded(node->GetExpression().get(), node->GetPosition());
}

Result Compiler::VisitWhile(AstNodeWhileStmt* node) {
    if (node == nullptr || !node->GetCondition() || !node->GetBody())
        return Invalid("Invalid while loop node.");
    const SourcePosition at = node->GetCondition()->GetPosition();
    // The locals the condition's changes keep their parts in live through the loop.
    BeginScope();
    ChangeSlots saved;
    Result reserved = ReserveChangeSlots(node->GetCondition().get(), 0, saved, at);
    // The reserved slots are put aside and handed back just for the condition's own visit, so the
    // body can't use them for its changes.
    ChangeSlots condition = std::move(changeSlots_);
    changeSlots_ = std::move(saved);
    QV_TRY(reserved);
    breaks_.emplace_back();
    continues_.emplace_back();
    loopLocals_.push_back(current_->localCount);
    continueLocals_.push_back(current_->localCount);
    // The loop starts at the condition, after the nulls of the reserved locals, so a continue
    // tests the condition again and pushes no further locals.
    const auto start = static_cast<std::uint32_t>(CurrentChunk().code.size());
    saved = std::move(changeSlots_);
    changeSlots_ = std::move(condition);
    Result compiled = node->GetCondition()->Accept(*this);
    changeSlots_ = std::move(saved);
    QV_TRY(compiled);
    const std::uint32_t exit = CurrentChunk().EmitJump(OP_JUMPFALSE, at);
    CurrentChunk().EmitOp(OP_POP, at);
    QV_TRY(node->GetBody()->Accept(*this));
    PatchContinues(start);
    CurrentChunk().EmitLoop(start, node->GetPosition());
    QV_TRY(CheckedPatch(exit));
    CurrentChunk().EmitOp(OP_POP, node->GetPosition());
    QV_TRY(PatchBreaks());
    EndScope();
    return Result();
}

Result Compiler::VisitPrint(AstNodePrintStmt* node) {
    if (node == nullptr || !node->GetValue())
        return Invalid("Invalid print node.");
    BeginScope();
    QV_TRY(CompileReserving(node->GetValue().get(), node->GetPosition()));
    CurrentChunk().EmitOp(OP_PRINT, node->GetPosition());
    EndScope();
    return Result();
}

Result Compiler::VisitBlock(AstNodeBlockStmt* node) {
    if (node == nullptr)
        return Invalid("Invalid block node.");
    BeginScope();
    // A failing statement returns with the scope still open. That is fine here because the failure
    // travels up to Compile, which gives up the whole program.
    for (const AstNodePtr& statement : node->GetStatements()) {
        if (statement)
            QV_TRY(statement->Accept(*this));
    }
    EndScope();
    return Result();
}

Result Compiler::VisitExit(AstNodeExitStmt* node) {
    if (node == nullptr)
        return Invalid("Invalid exit node.");
    // The scope is there for the locals the value may reserve. Without a value the exit
    // instruction still finds a null to take.
    BeginScope();
    if (node->GetValue())
        QV_TRY(CompileReserving(node->GetValue().get(), node->GetPosition()));
    else
        CurrentChunk().EmitOp(OP_NULL, node->GetPosition());
    CurrentChunk().EmitOp(OP_EXIT, node->GetPosition());
    EndScope();
    return Result();
}

Result Compiler::VisitPanic(AstNodePanicStmt* node) {
    if (node == nullptr)
        return Invalid("Invalid panic node.");
    if (!node->GetMessage())
        return Positioned(node->GetPosition(), ErrorCode::SyntaxError,
                          "Panic statement requires a message expression.");
    BeginScope();
    QV_TRY(CompileReserving(node->GetMessage().get(), node->GetPosition()));
    CurrentChunk().EmitOp(OP_PANIC, node->GetPosition());
    EndScope();
    return Result();
}

Result Compiler::VisitBreak(AstNodeBreakStmt* node) {
    if (node == nullptr)
        return Invalid("Invalid break node.");
    const SourcePosition position = node->GetPosition();
    if (breaks_.empty())
        return Positioned(position, ErrorCode::InvalidState, "Break statement outside of loop or switch.");
    // Captured locals are closed before they are popped, as the close names slots that must still
    // hold their values.
    CloseCapturedAbove(*current_, loopLocals_.back(), position);
    // With 7 locals now and 4 at the loop's entry, three values are popped when the program runs.
    // localCount itself stays at 7, because the statements behind the break are compiled with the
    // block's locals still in place.
    if (current_->localCount != loopLocals_.back())
        CurrentChunk().EmitOpU16(OP_POPN, static_cast<std::uint16_t>(current_->localCount - loopLocals_.back()),
                                 position);
    breaks_.back().push_back(PendingJump{CurrentChunk().EmitJump(OP_JUMP, position), current_->localCount});
    return Result();
}

Result Compiler::VisitContinue(AstNodeContinueStmt* node) {
    if (node == nullptr)
        return Invalid("Invalid continue node.");
    const SourcePosition position = node->GetPosition();
    if (continues_.empty())
        return Positioned(position, ErrorCode::InvalidState, "Continue statement outside of loop.");
    // Everything above the loop's entry goes: locals and the subjects of
    // the switch statements inside the loop, which are locals here.
    CloseCapturedAbove(*current_, continueLocals_.back(), position);
    // The count is the loop's own and not that of the innermost break target. If the loop noted 4
    // locals and a switch inside it has its subject and one case variable, there are 6: a continue
    // pops two of them, and a break out of the switch pops one.
    if (current_->localCount != continueLocals_.back())
        CurrentChunk().EmitOpU16(OP_POPN, static_cast<std::uint16_t>(current_->localCount - continueLocals_.back()),
                                 position);
    continues_.back().push_back(PendingJump{CurrentChunk().EmitJump(OP_JUMP, position), current_->localCount});
    return Result();
}

Result Compiler::VisitSwitch(AstNodeSwitchStmt* node) {
    if (node == nullptr || !node->GetCondition())
        return Invalid("Invalid switch node.");
    const SourcePosition position = node->GetPosition();
    // The locals the subject's changes keep their parts in lie below it.
    BeginScope();
    ChangeSlots saved;
    Result reserved = ReserveChangeSlots(node->GetCondition().get(), 0, saved, position);
    ChangeSlots subjectSlots = std::move(changeSlots_);
    changeSlots_ = std::move(saved);
    QV_TRY(reserved);
    // The subject will become a local without a limit, so the slot is fitted after the reserved
    // locals and before the subject's value is pushed.
    QV_TRY(FitTextLimit(-1, position));
    saved = std::move(changeSlots_);
    changeSlots_ = std::move(subjectSlots);
    Result compiled = node->GetCondition()->Accept(*this);
    changeSlots_ = std::move(saved);
    QV_TRY(compiled);
    // The subject occupies a stack slot of its own: locals declared in the
    // cases are numbered above it, and break drops them but not the subject.
    std::uint16_t subject = 0;
    QV_TRY(current_->AddLocal(" switch", subject));
    QV_TRY(current_->DefineVariable(subject));
    if (CurrentChunk().locals.size() <= subject)
        CurrentChunk().locals.resize(static_cast<std::size_t>(subject) + 1);
    breaks_.emplace_back();
    // Noted with the subject included, so a break leaves the subject on the stack, as the normal
    // end of a case does, and the single pop at the end serves both.
    loopLocals_.push_back(current_->localCount);
    std::vector<std::uint32_t> exits;
    bool pendingFallthrough = false;
    std::uint32_t fallthrough = 0;
    for (const SwitchCase& item : node->GetCases()) {
        if (!item.value)
            return Invalid("Invalid switch node.");
        // The comparison uses up both its values, so each case compares a copy and the subject is
        // still there for the next one.
        CurrentChunk().EmitOp(OP_DUP, position);
        QV_TRY(item.value->Accept(*this));
        const TypeId caseType = item.value->GetTypeId();
        if (node->GetCondition()->GetTypeId() == TypeId::OBJECT && caseType >= TypeId::SINT &&
            caseType <= TypeId::LREAL) {
            // A subject whose type is known only when the program runs is
            // compared with a number case as `==` compares them: an INT 7
            // matches `case 7`.
            QV_TRY(CompileCaseEquality(node->GetCondition(), item.value, position));
        } else {
            QV_TRY(Convert(item.value.get(), node->GetCondition()->GetTypeId(), item.value->GetPosition()));
            CurrentChunk().EmitOp(OP_CMPEQ, position);
        }
        const std::uint32_t next = CurrentChunk().EmitJump(OP_JUMPFALSE, position);
        CurrentChunk().EmitOp(OP_POP, position);
        // A case that falls through jumps here, behind the comparison and the pop of its result,
        // straight into this case's statements. Patching it any earlier would run the comparison
        // of this case or pop a value too many.
        if (pendingFallthrough)
            QV_TRY(CheckedPatch(fallthrough));
        BeginScope();
        for (const AstNodePtr& statement : item.statements) {
            if (statement)
                QV_TRY(statement->Accept(*this));
        }
        EndScope();
        const std::uint32_t jump = CurrentChunk().EmitJump(OP_JUMP, position);
        pendingFallthrough = item.fallthrough;
        if (item.fallthrough)
            fallthrough = jump;
        else
            exits.push_back(jump);
        // A case that doesn't match lands here with the comparison's result still on the stack and
        // pops it. The way through a matching case popped it at the start and jumps over this.
        QV_TRY(CheckedPatch(next));
        CurrentChunk().EmitOp(OP_POP, position);
    }
    // A fallthrough out of the last case has no following case and runs into the default
    // statements.
    if (pendingFallthrough)
        QV_TRY(CheckedPatch(fallthrough));
    BeginScope();
    for (const AstNodePtr& statement : node->GetDefaultStatements()) {
        if (statement)
            QV_TRY(statement->Accept(*this));
    }
    EndScope();
    for (std::uint32_t exit : exits)
        QV_TRY(CheckedPatch(exit));
    QV_TRY(PatchBreaks());
    // The subject's local is removed by hand and popped with an instruction of its own, after the
    // exits and breaks have met. EndScope then pops just the reserved locals below it.
    --current_->localCount;  // the subject, popped here
    CurrentChunk().EmitOp(OP_POP, position);
    EndScope();
    return Result();
}

// --- declarations ------------------------------------------------------------------------------

Result Compiler::VisitImport(AstNodeImportStmt* node) {
    if (node == nullptr)
        return Positioned(SourcePosition{}, ErrorCode::InvalidParameter, "Invalid import statement.");
    const SourcePosition position = node->GetPosition();
    if (!node->GetModule())
        return Positioned(position, ErrorCode::InvalidParameter, "Invalid import statement.");
    const AstNode* path = node->GetModule().get();
    if (path->GetKind() != AstNodeKind::Literal ||
        (path->GetToken() != TokenKind::String && path->GetToken() != TokenKind::EscString))
        return Positioned(position, ErrorCode::SyntaxError, "Import path must be a string literal.");
    std::string text;
    (void)Object::ToString(static_cast<const AstNodeLiteral*>(path)->GetValue(), text);
    if (text.empty())
        return Positioned(position, ErrorCode::SyntaxError, "Import path is empty.");
    if (node->GetAlias().empty())
        return Positioned(position, ErrorCode::SyntaxError,
                          "Cannot derive module name from import path '" + text + "'.");
    std::uint16_t slot = 0;
    QV_TRY(FitTextLimit(-1, position));
    if (Result declared = current_->DeclareVariable(node->GetAlias(), slot); !declared.IsOk())
        return Result::FromCodeStringCause(ErrorCode::AlreadyExists,
                                           FormatSourcePosition(position, ErrorCode::AlreadyExists) +
                                               "Failed to declare module local '" + node->GetAlias() + "'.",
                                           declared);
    QV_TRY_ASSIGN(const std::uint16_t constant, CurrentChunk().AddConstant(StringConstant(text)));
    // The null makes the module's slot on the stack, and the import instruction is told the slot
    // to fill. The slot follows as two bytes, the low one first: slot 0x0102 gives 02 and 01.
    CurrentChunk().EmitOp(OP_NULL, position);
    CurrentChunk().EmitOpU16(OP_IMPORT, constant, position);
    CurrentChunk().EmitByte(static_cast<std::uint8_t>(slot));
    CurrentChunk().EmitByte(static_cast<std::uint8_t>(slot >> 8));
    // The alias is defined after the import's code, so its declaration is complete when the first
    // later statement can name it.
    QV_TRY(current_->DefineVariable(slot));
    return DefineLocalKeepingValue(CurrentChunk(), slot, nullptr, nullptr);
}

Result Compiler::VisitExport(AstNodeExportStmt* node) {
    if (node == nullptr)
        return Positioned(SourcePosition{}, ErrorCode::InvalidParameter, "Invalid export statement.");
    const SourcePosition position = node->GetPosition();
    if (!node->GetExpression())
        return Positioned(position, ErrorCode::InvalidParameter, "Invalid export statement.");
    const std::string_view name = node->GetExpression()->GetName();
    if (name.empty() || node->GetExpression()->GetKind() != AstNodeKind::Identifier)
        return Positioned(position, ErrorCode::SyntaxError, "Export requires an identifier.");
    std::uint16_t slot = 0;
    Result local = current_->ResolveLocal(name, slot);
    // A local of the name is exported by an instruction with its slot and the name's constant
    // index. Otherwise the name may be a struct type, which is noted in the chunk and emits no
    // code. If neither fits, the lookup error is attached as the cause.
    if (local.IsOk()) {
        QV_TRY_ASSIGN(const std::uint16_t constant, CurrentChunk().AddConstant(StringConstant(name)));
        CurrentChunk().EmitOpU16(OP_EXPORT, slot, position);
        CurrentChunk().EmitByte(static_cast<std::uint8_t>(constant));
        CurrentChunk().EmitByte(static_cast<std::uint8_t>(constant >> 8));
        return Result();
    }
    // The struct type the name stands for (the last one declared under it).
    TypeEntryRef type = parser_->FindType(name);
    auto declaration = parser_->FindStructDeclaration(type.Get());
    if (declaration && declaration->GetTypeEntry()) {
        CurrentChunk().exportedTypes.push_back(ExportedType{std::string(name), declaration->GetTypeEntry()});
        return Result();
    }
    return Result::FromCodeStringCause(ErrorCode::SymbolNotFound,
                                       FormatSourcePosition(position, ErrorCode::SymbolNotFound) +
                                           "Failed to resolve export '" + std::string(name) + "'.",
                                       local);
}

Result Compiler::VisitVarDecl(AstNodeVarDecl* node) {
    if (node == nullptr || node->GetName().empty())
        return Invalid("Invalid variable declaration node.");
    const SourcePosition position = node->GetPosition();
    std::uint16_t slot = 0;
    LocalVariable* record = nullptr;
    const std::int32_t textLimit = DeclaredTextLimit(*node);
    // The locals the initialiser's changes keep their parts in: below the
    // variable's, for the rest of its block.
    ChangeSlots saved;
    Result reserved =
        node->GetInitializer() ? ReserveChangeSlots(node->GetInitializer().get(), 0, saved, position) : Result();
    // The destructor puts the surrounding expression's slots back on each of the many returns
    // below, so no error path has to remember it.
    struct Restore {
        ChangeSlots& slots;
        ChangeSlots& saved;
        ~Restore() { slots = std::move(saved); }
    } restore{changeSlots_, saved};
    QV_TRY(reserved);
    QV_TRY(FitTextLimit(textLimit, position));
    // The name is declared before the initial value is compiled and defined after it. Between the
    // two it has depth -1, which makes a use of the variable in its own initial value an error.
    QV_TRY(current_->DeclareVariable(node->GetName(), slot, &record, textLimit));
    record->isConst = node->IsConst() ? 1 : 0;
    auto binding = std::make_shared<LocalBinding>();
    binding->name = std::string(node->GetName());
    binding->symbol = node->GetSymbolEntry();
    const bool persistent = node->GetToken() == TokenKind::EnvName || node->GetToken() == TokenKind::EscEnvName;
    if (persistent) {
        // Each persistent variable keeps its value in an entry of its own:
        // one that a variable of a closed block left behind is not shared.
        std::uint16_t storage = OwnValueEntry(*current_, slot);
        // The slot's table entry already keeps something of an earlier variable, so a new entry is
        // added and the variable's storage points there. The slot on the stack stays as declared.
        if (storage != slot) {
            LocalSlot reserved;
            reserved.binding = binding;
            QV_TRY_ASSIGN(storage, CurrentChunk().AddLocalSlot(reserved));
        }
        try {
            // The list lets OwnValueEntry recognise this entry later, when the variable's block is
            // closed and the slot is used again.
            current_->persistentEntries.push_back(storage);
        } catch (const std::bad_alloc&) {
            return Fail(ErrorCode::OutOfMemory, "Failed to allocate persistent variable.", QV_HERE);
        }
        record->storage = storage;
    }
    const std::uint16_t entry = persistent ? record->storage : slot;
    // A text of declared length is cut to it whenever it is assigned; the
    // limit is kept per entry, which serves no variable of another limit.
    if (entry != slot)
        current_->NoteTextLimit(entry, textLimit);
    if (textLimit >= 0)
        CurrentChunk().SetLocalStringLimit(entry, textLimit);
    // An array type of one dimension and fixed length given a list literal
    // starts as its zero start, the literal's elements then stored into it
    // in order (converted to the element type as a store converts them); a
    // literal of another length, or a number, cannot be that array.
    const AstNodeLiteral* arrayElements = nullptr;
    std::uint8_t arrayElementType = 0;
    Object arrayStart;
    if (IQvMeasTypeEntry* type = node->GetTypeEntry().Get();
        type != nullptr && IsArrayType(type) && node->GetInitializer()) {
        QV_TRY_ASSIGN(Object zero, DeclaredStartAt(type, position));
        // An array of texts or of structs with texts starts as a LIST.
        const ListRecord* values = zero.GetList();
        const std::string base = GetBaseTypeNameString(type);
        // The element type comes from the array itself, or for a list of texts from the base
        // type's name. It is 0 for a list of structs, which means that the elements are stored
        // without a conversion.
        const std::uint8_t element = values == nullptr   ? zero.GetElementTypeId()
                                     : base == "STRING"  ? static_cast<std::uint8_t>(TypeId::STRING)
                                     : base == "WSTRING" ? static_cast<std::uint8_t>(TypeId::WSTRING)
                                                         : 0;
        const bool textArray = zero.IsString() || zero.IsWstring();
        const bool open = GetTypeNameString(type).find('*') != std::string::npos;
        // The check applies to arrays of one dimension with a fixed length. A type name with `*`,
        // a text value or more than one dimension leaves the initial value to the normal path.
        if (!zero.IsEmpty() && !textArray && !open && (values != nullptr || zero.GetRank() == 1)) {
            const AstNode* value = node->GetInitializer().get();
            const std::uint8_t valueType = Id(value->GetTypeId());
            const std::uint32_t count = values != nullptr ? OneDimensionLength(type) : zero.GetCount();
            if (value->GetKind() == AstNodeKind::Literal && value->GetToken() == TokenKind::LeftBracket &&
                static_cast<const AstNodeLiteral*>(value)->GetSecondList().empty()) {
                const auto* literal = static_cast<const AstNodeLiteral*>(value);
                // The number of elements must match exactly, both for too few and for too many.
                // After that, `arrayElements` being set switches the two helpers below to the
                // element-by-element start.
                if (literal->GetFirstList().size() != count)
                    return Positioned(value->GetPosition(), ErrorCode::Mismatch,
                                      "The array has " + std::to_string(count) + " elements; its initial value " +
                                          std::to_string(literal->GetFirstList().size()) + ".");
                arrayElements = literal;
                arrayElementType = element;
                arrayStart = std::move(zero);
            } else if (valueType >= 1 && valueType <= 13 && element != 0 && values == nullptr) {
                return Positioned(value->GetPosition(), ErrorCode::Mismatch,
                                  "An array of " + std::to_string(count) + " elements cannot start as a single value.");
            }
        }
    }
    auto storeArrayElements = [&](std::uint8_t read, std::uint16_t index) -> Result {
        if (arrayElements == nullptr)
            return Result();
        const std::uint8_t element = arrayElementType;
        const AstNodeList& values = arrayElements->GetFirstList();
        // For `[10, 20]` this emits 10, the variable, index 0, store and pop, and then the same
        // for 20 with index 1. `read` is the instruction that fetches the variable, OP_GETLOC or
        // OP_GETPER, so one helper serves both kinds.
        for (std::size_t i = 0; i < values.size(); ++i) {
            AstNode* value = values[i].get();
            if (value == nullptr)
                return Invalid("Invalid literal node.");
            QV_TRY(value->Accept(*this));
            if (element != 0)
                QV_TRY(CurrentChunk().EmitConvert(Id(value->GetTypeId()), element, value->GetPosition()));
            CurrentChunk().EmitOpU16(read, index, value->GetPosition());
            QV_TRY(CurrentChunk().EmitConstant(Object::FromLint(static_cast<std::int64_t>(i)), value->GetPosition()));
            CurrentChunk().EmitOp(OP_SETIDX, value->GetPosition());
            CurrentChunk().EmitOp(OP_POP, value->GetPosition());
        }
        return Result();
    };
    auto initialValue = [&]() -> Result {
        if (arrayElements != nullptr) {
            // The zero start is a constant of the chunk and is copied each time the declaration
            // runs. Without the copy the stores that follow would write into the constant, and the
            // next run would start with those elements.
            QV_TRY(CurrentChunk().EmitConstant(arrayStart, position));
            const Function copy;
            return CurrentChunk().EmitNativeCall(OP_CALLVAR, 1, copy.GetFunction(), copy.GetMethodEntry().Get(),
                                                 position);
        }
        if (node->GetInitializer())
            return CompileBoundValue(node->GetInitializer().get(), node->GetTypeId(),
                                     node->GetInitializer()->GetPosition());
        // A container, array or struct starts as DeclaredContainerStart says:
        // a copy of a constant, made each time the declaration runs.
        if (IQvMeasTypeEntry* type = node->GetTypeEntry().Get(); type != nullptr) {
            QV_TRY_ASSIGN(Object zero, DeclaredStartAt(type, position));
            if (zero.IsStruct()) {
                // A struct whose declaration gives a member a value of its
                // own is not started zero-filled (it starts null, as before).
                // A struct starts zero-filled; the members its declaration
                // gives a value of their own are then set to it, in order.
                return CurrentChunk().EmitLiteral(OP_STRUCT, zero, 0, 0, position);
            }
            // Null is left for types without a start of their own, and for a declaration without a
            // type entry.
            if (!zero.IsEmpty()) {
                QV_TRY(CurrentChunk().EmitConstant(zero, position));
                const Function copy;
                return CurrentChunk().EmitNativeCall(OP_CALLVAR, 1, copy.GetFunction(), copy.GetMethodEntry().Get(),
                                                     position);
            }
        }
        CurrentChunk().EmitOp(OP_NULL, position);
        return Result();
    };
    // The declared values of a struct's members, written into the variable
    // a struct without an initial value starts as (`read` reads it).
    // A member of a struct type without a value of its own takes the
    // declared values of its type's members, to any depth (`path` names the
    // members read on the way).
    std::vector<std::string_view> path;
    // The helper is a std::function because it calls itself. It does nothing when the declaration
    // has an initial value, for arrays and types without members, for a struct the parser has no
    // declaration of, and once the path is longer than 64 names.
    std::function<Result(std::uint8_t, std::uint16_t, IQvMeasTypeEntry*)> memberDefaults =
        [&](std::uint8_t read, std::uint16_t index, IQvMeasTypeEntry* type) -> Result {
        if (node->GetInitializer() || type == nullptr || IsArrayType(type) || !HasSubItems(type) ||
            parser_ == nullptr || path.size() > 64)
            return Result();
        auto declaration = parser_->FindStructDeclaration(type);
        if (!declaration)
            return Result();
        for (const auto& field : declaration->GetFields()) {
            if (!field)
                continue;
            if (!field->GetInitializer()) {
                // The name is taken off the path before the nested result is tested, so the path
                // is right again for the next field.
                path.push_back(field->GetName());
                Result nested = memberDefaults(read, index, field->GetTypeEntry().Get());
                path.pop_back();
                QV_TRY(nested);
                continue;
            }
            // Take a variable `o` with a member `i` whose type gives its member `n` the value 5.
            // The path is then `i`, and the code pushes 5, reads `o`, gets `i`, sets `n` and pops
            // the value. With an empty path the member is set on the variable directly.
            AstNode* value = field->GetInitializer().get();
            QV_TRY(value->Accept(*this));
            QV_TRY(CurrentChunk().EmitConvert(Id(value->GetTypeId()), Id(field->GetTypeId()), value->GetPosition()));
            CurrentChunk().EmitOpU16(read, index, position);
            for (std::string_view member : path)
                QV_TRY(CurrentChunk().EmitNamedOp(OP_GETPROP, StringConstant(member), position));
            QV_TRY(CurrentChunk().EmitNamedOp(OP_SETPROP, StringConstant(field->GetName()), position));
            CurrentChunk().EmitOp(OP_POP, position);
        }
        return Result();
    };
    if (!persistent) {
        // The value pushed here becomes the variable, as it lies in the slot that was declared.
        // The elements and member values are written afterwards, because they are stored through
        // the finished variable.
        QV_TRY(initialValue());
        QV_TRY(current_->DefineVariable(slot));
        QV_TRY(DefineLocalKeepingValue(CurrentChunk(), slot, node->GetTypeEntry().Get(), binding));
        QV_TRY(storeArrayElements(OP_GETLOC, slot));
        return memberDefaults(OP_GETLOC, slot, node->GetTypeEntry().Get());
    }
    // The code has two ways. The first runs the initialisation, keeps the value in the storage
    // entry and jumps to the end. The other, which this jump takes, skips all that and reads the
    // kept value. Each way leaves one value in the variable's slot, as the count of locals
    // expects.
    const std::uint32_t j1 = CurrentChunk().EmitJump(OP_JMPEXEC, position);
    QV_TRY(initialValue());
    QV_TRY(current_->DefineVariable(slot));
    QV_TRY(CurrentChunk().EmitDefineTypedLocal(OP_DEFPER, entry, binding, node->GetTypeEntry().Get(), position));
    QV_TRY(storeArrayElements(OP_GETPER, entry));
    QV_TRY(memberDefaults(OP_GETPER, entry, node->GetTypeEntry().Get()));
    const std::uint32_t j2 = CurrentChunk().EmitJump(OP_JUMP, position);
    QV_TRY(CheckedPatch(j1));
    QV_TRY(current_->DefineVariable(slot));
    CurrentChunk().EmitOpU16(OP_GETPER, entry, position);
    return CheckedPatch(j2);
}

Result Compiler::CompileFunctionBody(AstNodeFunDecl* node, ScopeCompiler& scope, const char* paramMessage,
                                     const char* statementMessage) {
    scope.depth = 0;
    for (const FunParam& parameter : node->GetParameters()) {
        if (parameter.name.empty())
            return Fail(ErrorCode::Mismatch, paramMessage, QV_HERE);
        std::uint16_t slot = 0;
        // Parameters take the slots in order from the first free one, which is how the values
        // pushed by the caller line up with them. No code is emitted for them, since the caller
        // has pushed or null-filled each one.
        QV_TRY(scope.DeclareVariable(parameter.name, slot));
        QV_TRY(scope.DefineVariable(slot));
        const TypeId type = parameter.type ? GetTypeId(parameter.type.Get()) : TypeId::OBJECT;
        // One entry is added for each parameter, 0 for a type without a valid id, so the index in
        // this list is the parameter's position. For the types INT, none, none the trimming below
        // leaves one entry, while none, INT keeps both.
        scope.chunk->parameterTypes.push_back(IsValidTypeId(type) ? static_cast<std::uint8_t>(type) : 0);
    }
    // Parameters past the last typed one take any value: no types are kept
    // for them, so a call of a function without typed parameters checks none.
    while (!scope.chunk->parameterTypes.empty() && scope.chunk->parameterTypes.back() == 0)
        scope.chunk->parameterTypes.pop_back();
    scope.chunk->locals.resize(scope.chunk->locals.size() + node->GetParameters().size());
    scope.chunk->parameterCount = static_cast<std::uint16_t>(node->GetParameters().size());
    scope.chunk->function = true;
    for (const AstNodePtr& statement : node->GetBody()) {
        if (!statement)
            return Fail(ErrorCode::InvalidState, statementMessage, QV_HERE);
        QV_TRY(statement->Accept(*this));
    }
    // A body whose last statement is no return gets a null return added. Returns deeper inside,
    // say in both branches of a final `if`, don't count, and the extra code is then simply not
    // reached.
    if (node->GetBody().empty() || node->GetBody().back()->GetKind() != AstNodeKind::RetStmt) {
        scope.chunk->EmitOp(OP_NULL, node->GetPosition());
        scope.chunk->EmitOp(OP_RETURN, node->GetPosition());
    }
    return Result();
}

Result Compiler::VisitFunDecl(AstNodeFunDecl* node) {
    if (node == nullptr || node->GetName().empty() || node->GetBody().empty())
        return Invalid("Invalid function declaration node.");
    const SourcePosition position = node->GetPosition();
    std::uint16_t slot = 0;
    QV_TRY(FitTextLimit(-1, position));
    QV_TRY(current_->DeclareVariable(node->GetName(), slot));
    // Defined before the body is compiled, so the function can call itself: inside the body the
    // name is found as a variable of the enclosing scope.
    QV_TRY(current_->DefineVariable(slot));
    ScopeCompiler scope;
    try {
        scope.chunk = std::make_shared<ByteCode>();
    } catch (const std::bad_alloc&) {
        return Fail(ErrorCode::OutOfMemory, "Failed to allocate byte code.", QV_HERE);
    }
    scope.enclosing = current_;
    scope.declaration = node;
    scope.chunk->parent = current_->chunk.get();
    if (!node->GetMethodEntry())
        return Invalid("Method is null.");
    scope.chunk->name = GetMethodNameString(node->GetMethodEntry().Get());
    ScopeCompiler* enclosing = current_;
    // The visits emit into whatever `current_` points to. It is set back before the body's result
    // is tested, because `scope` ends with this function and must not stay current after a
    // failure.
    current_ = &scope;
    Result body = CompileFunctionBody(node, scope, "Invalid parameter name.", "Invalid statement.");
    current_ = enclosing;
    QV_TRY(body);
    // The function object is made after its body, when the chunk is filled and the list of
    // upvalues is complete, since that list decides the instruction below.
    QV_TRY_ASSIGN(FunctionObject function, FunctionObject::Create(scope.chunk, node->GetMethodEntry().Get()));
    Object value;
    try {
        QV_TRY(Object::SetCallable(value, CallableObject(function)));
    } catch (const std::bad_alloc&) {
        return Fail(ErrorCode::OutOfMemory, "Failed to allocate callable object.", QV_HERE);
    }
    // The slot shows the debugger no name of an earlier variable; a
    // persistent variable's storage keeps its own.
    const std::uint16_t entry = OwnValueEntry(*current_, slot);
    if (entry != slot) {
        LocalSlot& earlier = CurrentChunk().locals[slot];
        if (earlier.binding == nullptr || !ScopeCompiler::IsPersistentName(earlier.binding->name))
            earlier.binding.reset();
    }
    // A function that captures nothing is defined from a constant value. One with captures needs a
    // closure made each time the declaration runs. Its instruction is followed by the number of
    // upvalues and two bytes for each: local slot 3 and outer upvalue 0 give 2, 3, 1, 0, 0.
    if (scope.upvalues.empty()) {
        QV_TRY(CurrentChunk().EmitDefineLocal(OP_DEFLOC, entry, value, position));
    } else {
        QV_TRY(CurrentChunk().EmitDefineLocal(OP_CLOSURE, entry, value, position));
        CurrentChunk().EmitByte(static_cast<std::uint8_t>(scope.upvalues.size()));
        for (const UpvalueDescriptor& upvalue : scope.upvalues) {
            CurrentChunk().EmitByte(static_cast<std::uint8_t>(upvalue.index));
            CurrentChunk().EmitByte(upvalue.isLocal);
        }
    }
    return current_->DefineVariable(slot);
}

Result Compiler::VisitStructDecl(AstNodeStructDecl* node) {
    if (node == nullptr || node->GetName().empty())
        return Invalid("Invalid struct declaration node.");
    // A struct declaration emits no code. Its fields and initial values are looked up through the
    // parser when a literal, a variable or an export needs them.
    return Result();
}

Result Compiler::VisitClassDecl(AstNodeClassDecl* node) {
    if (node == nullptr || node->GetName().empty())
        return Invalid("Invalid class declaration node.");
    const SourcePosition position = node->GetPosition();
    const std::string className(node->GetName());
    std::uint16_t slot = 0;
    QV_TRY(FitTextLimit(-1, position));
    QV_TRY(current_->DeclareVariable(node->GetName(), slot));
    // The class name is defined before the methods are compiled, so a method can name its own
    // class and capture it like any other variable.
    QV_TRY(current_->DefineVariable(slot));
    std::shared_ptr<ClassObject> blueprint;
    try {
        blueprint = std::make_shared<ClassObject>(className, node->GetBaseClassName(), std::vector<std::string>());
    } catch (const std::bad_alloc&) {
        return Fail(ErrorCode::OutOfMemory, "Failed to allocate class blueprint.", QV_HERE);
    }
    for (const auto& field : node->GetFields()) {
        if (!field || field->GetName().empty())
            return Invalid("Invalid class field.");
        ClassField record;
        record.name = std::string(field->GetName());
        // Field defaults are worked out while compiling and stored in the blueprint, so no code
        // for them is emitted.
        QV_TRY(ClassFieldDefault(*field, record.initialValue));
        blueprint->Fields().push_back(std::move(record));
    }
    for (const auto& method : node->GetMethods()) {
        if (!method || method->GetName().empty() || method->GetBody().empty())
            return Invalid("Invalid class method.");
        ScopeCompiler scope;
        try {
            scope.chunk = std::make_shared<ByteCode>();
        } catch (const std::bad_alloc&) {
            return Fail(ErrorCode::OutOfMemory, "Failed to allocate method byte code.", QV_HERE);
        }
        // A method is compiled like a function, in a scope of its own inside the current one, and
        // can capture variables around the class. It gets no slot: its code goes into the
        // blueprint.
        scope.enclosing = current_;
        scope.declaration = method.get();
        scope.chunk->name = className + "." + std::string(method->GetName());
        ScopeCompiler* enclosing = current_;
        current_ = &scope;
        Result body =
            CompileFunctionBody(method.get(), scope, "Invalid method parameter name.", "Invalid method statement.");
        current_ = enclosing;
        QV_TRY(body);
        // Both parts of an upvalue are packed into one number. Local slot 5 of the enclosing
        // function becomes 5 + 65536 = 65541, and outer upvalue 2 stays 2.
        for (const UpvalueDescriptor& upvalue : scope.upvalues)
            scope.chunk->upvalues.push_back(upvalue.index + upvalue.isLocal * 65536u);
        ClassMethod record;
        record.name = std::string(method->GetName());
        record.code = scope.chunk;
        blueprint->Methods().push_back(std::move(record));
    }
    Object value;
    QV_TRY(SetClassValue(value, blueprint));
    QV_TRY_ASSIGN(const std::uint16_t constant, CurrentChunk().AddConstant(value));
    if (CurrentChunk().locals.size() <= slot)
        CurrentChunk().locals.resize(static_cast<std::size_t>(slot) + 1);
    // The base class is the class its name stands for here: a local or
    // captured variable of the name is pushed first (above a null that
    // holds the new class's slot), where the class instruction takes it
    // (a value that is no class is refused there, never passed over for
    // another class of that name further down); both copies are dropped
    // once the class is bound. A base of the class's own name is the one
    // declared outside it.
    bool basePushed = false;
    if (const std::string_view base = node->GetBaseClassName(); !base.empty()) {
        std::uint16_t index = 0;
        std::uint8_t op = 0;
        // The own name was declared above and is found first, so a base of the same name gives
        // `index == slot`. No value is pushed for it, and the same goes for a name that is neither
        // local nor captured. The blueprint still carries the base's name in these cases.
        if (current_->ResolveLocal(base, index).IsOk()) {
            if (index != slot)
                op = OP_GETLOC;
        } else if (current_->ResolveUpvalue(base, index).IsOk()) {
            op = OP_GETUPVAL;
        }
        if (op != 0) {
            // The null goes below the base so that the base's value is on top when the class
            // instruction runs. The two must be popped together afterwards, or the slots of later
            // locals would be off by two.
            CurrentChunk().EmitOp(OP_NULL, position);
            CurrentChunk().EmitOpU16(op, index, position);
            basePushed = true;
            blueprint->SetBaseOnTop(true);
        }
    }
    QV_TRY(CurrentChunk().EmitClassAndBind(constant, ClassBindKind::Local, slot, position));
    if (basePushed)
        CurrentChunk().EmitOpU16(OP_POPN, 2, position);
    return current_->DefineVariable(slot);
}

}  // namespace QvMeasSrv
