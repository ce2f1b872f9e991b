// The tree printer and the direct expression calculator.
#include "measlib/script/tree_printer.h"

#include <utility>

#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/error_conversions.h"
#include "measlib/model/type_entry_convert.h"
#include "measlib/model/type_entry_queries.h"
#include "measlib/model/type_ids.h"
#include "measlib/script/factories.h"
#include "measlib/script/object_types.h"
#include "measlib/script/script_rte.h"

namespace QvMeasSrv {

namespace {

// Walks script syntax trees in two ways: a printer that appends an expression's text to a string,
// and a calculator that works the expression out on a value stack. Both hand a node to its Accept,
// which calls back the matching Visit method, and child nodes go through Print or Evaluate again.
// In the calculator an expression leaves one value on top of the stack for its parent to convert
// and consume, while an assignment leaves nothing. Symbols are looked up once through the
// environment, kept in cache_, and their handles are given back by the destructor.
Result NotSupported(const void* node) {
    return Result::FromCode(node != nullptr ? ErrorCode::ServiceNotSupported : ErrorCode::InvalidParameter);
}

// The printer writes these three kinds back by name alone. The calculator is stricter and looks up
// only TokenKind::Name.
bool IsNameKind(TokenKind kind) noexcept {
    return kind == TokenKind::Name || kind == TokenKind::EnvName || kind == TokenKind::EscEnvName;
}

}  // namespace

// --- printer --------------------------------------------------------------------------------

Result AstPrinter::Print(const AstNodePtr& node) {
    // A missing child is an error and not empty text, so visitors may pass a child on without
    // testing it first.
    if (!node)
        return Result::FromCode(ErrorCode::InvalidParameter);
    return node->Accept(*this);
}

Result AstPrinter::VisitGroup(AstNodeGroup* node) {
    if (node == nullptr)
        return Result::FromCode(ErrorCode::InvalidParameter);
    *output_ += '(';
    // If the inner node fails, the opening parenthesis is already in the output, so the text is
    // only meaningful when the whole Print succeeded.
    QV_TRY(Print(node->GetInner()));
    *output_ += ')';
    return Result();
}

Result AstPrinter::VisitUnary(AstNodeUnary* node) {
    if (node == nullptr)
        return Result::FromCode(ErrorCode::InvalidParameter);
    *output_ += GetTokenKindName(node->GetToken());
    return Print(node->GetOperand());
}

Result AstPrinter::VisitBinary(AstNodeBinary* node) {
    if (node == nullptr)
        return Result::FromCode(ErrorCode::InvalidParameter);
    // Left side, operator and right side are written in order with one blank around the operator.
    // No parentheses are added here; grouping shows only where the tree holds a group node.
    QV_TRY(Print(node->GetLeft()));
    *output_ += ' ';
    *output_ += GetTokenKindName(node->GetToken());
    *output_ += ' ';
    return Print(node->GetRight());
}

Result AstPrinter::VisitAssign(AstNodeAssign* node) {
    if (node == nullptr)
        return Result::FromCode(ErrorCode::InvalidParameter);
    *output_ += "= ";
    // Only the right-hand side is written, as in "= 5"; the name of the target does not appear in
    // the text.
    return Print(node->GetValue());
}

Result AstPrinter::VisitLiteral(AstNodeLiteral* node) {
    if (node == nullptr)
        return Result::FromCode(ErrorCode::InvalidParameter);
    // The value is turned into a local string first, so a literal that cannot be converted adds
    // nothing to the output.
    std::string text;
    QV_TRY(Object::ToString(node->GetValue(), text));
    *output_ += text;
    return Result();
}

Result AstPrinter::VisitIdentifier(AstNodeIdentifier* node) {
    if (node == nullptr)
        return Result::FromCode(ErrorCode::InvalidParameter);
    if (!IsNameKind(node->GetToken()))
        return Result::FromCode(ErrorCode::ServiceNotSupported);
    output_->append(node->GetName());
    return Result();
}

Result AstPrinter::VisitCall(AstNodeCall* node) {
    if (node == nullptr)
        return Result::FromCode(ErrorCode::InvalidParameter);
    // The printed name comes from the method bound to the node, so a call can be printed only
    // after it has been resolved to a method.
    if (!node->GetMethod())
        return Result::FromCodeText(ErrorCode::InvalidState, "Invalid method call description.", QV_HERE);
    const std::string name = GetMethodNameString(node->GetMethod().Get());
    if (name.empty())
        return Result::FromCodeText(ErrorCode::Mismatch, "Method name is empty.", QV_HERE);
    *output_ += name;
    *output_ += '(';
    const AstNodeList& arguments = node->GetArguments();
    // A call without arguments ends in a blank, "f() ", while one with arguments does not,
    // "f(a,b)". Code that compares printed text depends on this difference.
    if (arguments.empty()) {
        *output_ += ") ";
        return Result();
    }
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        // The comma goes before every argument but the first, without a blank after it.
        if (i != 0)
            *output_ += ',';
        QV_TRY(Print(arguments[i]));
    }
    *output_ += ')';
    return Result();
}

Result AstPrinter::VisitTry(AstNodeTry* node) {
    if (node == nullptr)
        return Result::FromCode(ErrorCode::InvalidParameter);
    *output_ += "try ";
    return Print(node->GetExpression());
}

Result AstPrinter::VisitExprStmt(AstNodeExprStmt* node) {
    if (node == nullptr)
        return Result::FromCode(ErrorCode::InvalidParameter);
    QV_TRY(Print(node->GetExpression()));
    *output_ += ';';
    return Result();
}

// These four refuse without looking at the node, so even a null node gives ServiceNotSupported.
// The ones below go through NotSupported and answer InvalidParameter for null.
Result AstPrinter::VisitPropGet(AstNodePropGet*) { return Result::FromCode(ErrorCode::ServiceNotSupported); }
Result AstPrinter::VisitPropSet(AstNodePropSet*) { return Result::FromCode(ErrorCode::ServiceNotSupported); }
Result AstPrinter::VisitTernary(AstNodeTernary*) { return Result::FromCode(ErrorCode::ServiceNotSupported); }
Result AstPrinter::VisitSubscript(AstNodeSubscript*) { return Result::FromCode(ErrorCode::ServiceNotSupported); }
Result AstPrinter::VisitInterpString(AstNodeInterpString* node) { return NotSupported(node); }
Result AstPrinter::VisitIf(AstNodeIfStmt* node) { return NotSupported(node); }
Result AstPrinter::VisitReturn(AstNodeRetStmt* node) { return NotSupported(node); }
Result AstPrinter::VisitFor(AstNodeForStmt* node) { return NotSupported(node); }
Result AstPrinter::VisitForIn(AstNodeForInStmt* node) { return NotSupported(node); }
Result AstPrinter::VisitWhile(AstNodeWhileStmt* node) { return NotSupported(node); }
Result AstPrinter::VisitPrint(AstNodePrintStmt* node) { return NotSupported(node); }
Result AstPrinter::VisitBlock(AstNodeBlockStmt* node) { return NotSupported(node); }
Result AstPrinter::VisitExit(AstNodeExitStmt* node) { return NotSupported(node); }
Result AstPrinter::VisitPanic(AstNodePanicStmt* node) { return NotSupported(node); }
Result AstPrinter::VisitBreak(AstNodeBreakStmt* node) { return NotSupported(node); }
Result AstPrinter::VisitSwitch(AstNodeSwitchStmt* node) { return NotSupported(node); }
Result AstPrinter::VisitContinue(AstNodeContinueStmt* node) { return NotSupported(node); }
Result AstPrinter::VisitImport(AstNodeImportStmt* node) { return NotSupported(node); }
Result AstPrinter::VisitExport(AstNodeExportStmt* node) { return NotSupported(node); }
Result AstPrinter::VisitVarDecl(AstNodeVarDecl* node) { return NotSupported(node); }
Result AstPrinter::VisitFunDecl(AstNodeFunDecl* node) { return NotSupported(node); }
Result AstPrinter::VisitStructDecl(AstNodeStructDecl* node) { return NotSupported(node); }
Result AstPrinter::VisitClassDecl(AstNodeClassDecl* node) { return NotSupported(node); }

// --- calculator --------------------------------------------------------------------------------

AstCalculator::AstCalculator(IScriptRTE* environment) noexcept : environment_(environment) {
    // The stack borrows this calculator's own slots_ as storage, so copying these pointers into
    // another calculator would make both work on the same slots. The stack is empty when top
    // equals base, and top is the next free slot. The environment pointer is used again in the
    // destructor, so the environment must outlive the calculator.
    stack_.base = slots_;
    stack_.top = slots_;
    stack_.capacity = kStackSize;
}

AstCalculator::~AstCalculator() {
    // The slots go first because they may hold references to values stored in cache_. Handles are
    // given back only afterwards.
    PopTo(0);
    if (environment_ != nullptr) {
        for (auto& [name, cached] : cache_) {
            if (cached.handle != 0 && !environment_->ReleaseSymbolHandle(cached.handle).IsOk())
                break;
        }
    }
}

const Object& AstCalculator::GetResult() const noexcept {
    // Top points one past the last value, hence top[-1]. An empty stack yields this shared empty
    // object, so callers always get a valid reference, but one into the stack only holds until the
    // next push or pop.
    static const Object kEmpty;
    return stack_.top > stack_.base ? stack_.top[-1] : kEmpty;
}

void AstCalculator::PopTo(std::uint32_t size) noexcept {
    // Each slot is reset as it is dropped, so its value is let go at once and not when the slot is
    // next overwritten. With three values, PopTo(1) resets slots 2 and 1; a size at or above the
    // current one does nothing.
    while (Size() > size) {
        --stack_.top;
        Object::Reset(*stack_.top);
    }
}

Result AstCalculator::Evaluate(const AstNodePtr& node) {
    if (!node)
        return Result::FromCode(ErrorCode::InvalidParameter);
    // The returned Result tells only whether the evaluation worked. The value itself is on the
    // stack and is read through GetResult.
    return node->Accept(*this);
}

// Brings the value `depth` places below the top to the type. Values the
// stack only refers to (literals of the tree, cached symbols) and constant
// values are never changed: a converted copy takes their place.
Result AstCalculator::ConvertAt(std::uint32_t depth, TypeId type) {
    // Depth 0 is the top: with four values, depth 1 selects slot 2. The depth must be smaller than
    // Size(), because the subtraction is unsigned.
    Object& slot = At(Size() - 1 - depth);
    // A value that already has the type stays as it is, even when it is only a reference, so the
    // common case makes no copy.
    if (slot.GetTypeId() == static_cast<std::uint8_t>(type))
        return Result();
    if (slot.IsReference() || slot.IsReadOnlyData() || slot.IsConst()) {
        Object copy;
        Object::CopyFrom(copy, slot);
        // The copy is converted before it replaces the slot, so a failed conversion leaves the
        // slot with its old value.
        QV_TRY(Object::ConvertInPlace(copy, static_cast<std::uint8_t>(type)));
        Object::MoveAssign(slot, copy);
        return Result();
    }
    return Object::ConvertInPlace(slot, static_cast<std::uint8_t>(type));
}

Result AstCalculator::PushResult(TypeId type) {
    // Operator and native functions write their result into a slot that must exist beforehand and
    // lie right behind the operands, so this is called after the last operand. Without a valid
    // type id the slot holds an empty object, which keeps the number of slots the same.
    Object result;
    if (IsValidTypeId(type)) {
        ResultOr<Object> created = CreateObject(type);
        if (!created.IsOk()) {
            Result failure = std::move(created).TakeResult();
            return Result::AddContext(failure, "Failed to create object.", QV_HERE);
        }
        result = std::move(created).Value();
    }
    return ValueStack::PushMoved(stack_, result);
}

ResultOr<AstCalculator::CachedSymbol*> AstCalculator::Symbol(const std::string_view& name, bool reading) {
    // The key is taken from data() without the length, so a name must be null-terminated exactly
    // at its end. A hit returns the stored entry without asking the environment, so its value is
    // the one read at the first lookup.
    auto found = cache_.find(name.data());
    if (found != cache_.end())
        return &found->second;
    if (environment_ == nullptr) {
        return Result::FromCodeString(ErrorCode::SymbolNotFound,
                                      "No environment to look the symbol '" + std::string(name) + "' up in.", QV_HERE);
    }
    // The guard keeps the new handle through all the early returns below. Only Detach, once the
    // cache entry holds the handle, ends its responsibility.
    SymbolHandleGuard guard(environment_);
    RteSymbolRequest request;
    request.characters = name.data();
    request.length = static_cast<std::uint32_t>(name.size());
    // Read and write access is requested even for a plain read, because the one cached handle also
    // serves later assignments to the same symbol.
    request.access = RteAccess::ReadWrite;
    QV_TRY(environment_->GetSymbolHandle(&request, guard.HandleAddress()));
    if (guard.Handle() == 0)
        return Result::FromCodeText(ErrorCode::Mismatch, "Symbol handle is invalid.", QV_HERE);
    CachedSymbol cached;
    IQvMeasSymbolEntry* symbol = nullptr;
    IQvMeasTypeEntry* type = nullptr;
    QV_TRY(environment_->GetSymbolInfo(guard.Handle(), &symbol, &type));
    // Both pointers are put into refs before the type is tested, so the error return below leaves
    // neither of them unowned.
    cached.symbol = SymbolEntryRef::Adopt(symbol);
    cached.type = TypeEntryRef::Adopt(type);
    if (!cached.type)
        return Result::FromCodeText(ErrorCode::NotFound, "Symbol type is not known.", QV_HERE);
    // The object is created in the symbol's type before it is passed to ReadHostSymbol to be
    // filled.
    QV_TRY_ASSIGN(cached.value, CreateObjectOfType(cached.type.Get()));
    QV_TRY(ReadHostSymbol(*environment_, guard.Handle(), cached.value));
    cached.handle = guard.Handle();
    // The entry is added only after every step above has worked. A failed lookup leaves nothing in
    // the cache, and the next use of the name tries again.
    auto [slot, added] = cache_.try_emplace(name.data());
    if (!added) {
        // The reading flag changes nothing but this message text; lookup and access are the same
        // for both uses.
        return Result::FromCodeText(ErrorCode::NoMoreHandles, reading ? "No more handles available." : "", QV_HERE);
    }
    slot->second = std::move(cached);
    // This must follow the move into the cache: from here on the destructor gives the handle back,
    // and doing both would release it twice.
    guard.Detach();
    return &slot->second;
}

Result AstCalculator::VisitGroup(AstNodeGroup* node) {
    if (node == nullptr)
        return Result::FromCode(ErrorCode::InvalidParameter);
    // A group only steers the order of evaluation, which the tree already fixes, so the inner
    // value is passed through unchanged.
    return Evaluate(node->GetInner());
}

Result AstCalculator::VisitExprStmt(AstNodeExprStmt* node) {
    if (node == nullptr)
        return Result::FromCode(ErrorCode::InvalidParameter);
    return Evaluate(node->GetExpression());
}

Result AstCalculator::VisitLiteral(AstNodeLiteral* node) {
    if (node == nullptr)
        return Result::FromCode(ErrorCode::InvalidParameter);
    // The literal stays in the tree and only a reference goes on the stack, so the tree must live
    // as long as the value is used. ConvertAt puts a copy in the slot before it changes anything.
    Object reference = Object::MakeReference(node->GetValue());
    return ValueStack::PushMoved(stack_, reference);
}

Result AstCalculator::VisitIdentifier(AstNodeIdentifier* node) {
    if (node == nullptr || node->GetName().empty())
        return Result::FromCode(ErrorCode::InvalidParameter);
    // Environment names, which the printer accepts, are not looked up here and count as unknown
    // symbols.
    if (node->GetToken() != TokenKind::Name)
        return Result::FromCode(ErrorCode::SymbolNotFound);
    return CallGuarded([&]() -> Result {
        QV_TRY_ASSIGN(CachedSymbol * cached, Symbol(node->GetName(), true));
        // The stack refers to the value inside the cache entry, so entries must keep their address
        // while other symbols are added during the same evaluation.
        Object reference = Object::MakeReference(cached->value);
        return ValueStack::PushMoved(stack_, reference);
    });
}

Result AstCalculator::VisitUnary(AstNodeUnary* node) {
    if (node == nullptr || !node->GetOperand() || node->GetOperatorFunction() == nullptr)
        return Result::FromCode(ErrorCode::InvalidParameter);
    return CallGuarded([&]() -> Result {
        QV_TRY(Evaluate(node->GetOperand()));
        // A unary node has one type for both operand and result. Binary nodes keep a separate
        // operand type.
        QV_TRY(ConvertAt(0, node->GetTypeId()));
        QV_TRY(PushResult(node->GetTypeId()));
        // The operator gets operand and result as neighbours. With the operand in slot 4 and the
        // result in slot 5, Size() is 6 and base is 4; the result then moves down to slot 4 and
        // PopTo(5) drops the spare slot.
        const std::uint32_t base = Size() - 2;
        QV_TRY(node->GetOperatorFunction()(2, &At(base), nullptr));
        Object::MoveAssign(At(base), At(base + 1));
        PopTo(base + 1);
        return Result();
    });
}

Result AstCalculator::VisitBinary(AstNodeBinary* node) {
    if (node == nullptr || !node->GetLeft() || !node->GetRight() || node->GetOperatorFunction() == nullptr)
        return Result::FromCode(ErrorCode::InvalidParameter);
    return CallGuarded([&]() -> Result {
        QV_TRY(Evaluate(node->GetLeft()));
        // The left value is converted now, while it is still on top at depth 0. After the right
        // side is evaluated it would lie one place deeper.
        QV_TRY(ConvertAt(0, node->GetOperandType()));
        QV_TRY(Evaluate(node->GetRight()));
        QV_TRY(ConvertAt(0, node->GetOperandType()));
        // The result type may differ from the operand type, as when a comparison takes two REAL
        // values and gives a BOOL.
        QV_TRY(PushResult(node->GetTypeId()));
        // On an otherwise empty stack, left, right and result occupy slots 0, 1 and 2, so base is
        // 0. Moving slot 2 to slot 0 and calling PopTo(1) leaves exactly one value, which is what
        // a parent node counts on.
        const std::uint32_t base = Size() - 3;
        QV_TRY(node->GetOperatorFunction()(3, &At(base), nullptr));
        Object::MoveAssign(At(base), At(base + 2));
        PopTo(base + 1);
        return Result();
    });
}

Result AstCalculator::VisitCall(AstNodeCall* node) {
    if (node == nullptr)
        return Result::FromCode(ErrorCode::InvalidParameter);
    if (!node->GetMethod())
        return Result::FromCodeText(ErrorCode::InvalidState, "Method description is invalid.", QV_HERE);
    return CallGuarded([&]() -> Result {
        // Taken before the arguments are evaluated, this is the slot of the first argument, or of
        // the result when there are none.
        const std::uint32_t base = Size();
        const AstNodeList& arguments = node->GetArguments();
        const KpwMethodEntry* method = node->GetMethod()->GetEntry();
        for (std::size_t i = 0; i < arguments.size(); ++i) {
            if (!arguments[i])
                return Result::FromCode(ErrorCode::InvalidParameter);
            QV_TRY(Evaluate(arguments[i]));
            const KpwParameterEntry* parameter = MethodEntryParam(method, static_cast<std::uint16_t>(i));
            // An argument for which the method entry has no parameter description is a mismatch,
            // so surplus arguments end here and never reach the native function.
            if (parameter == nullptr)
                return Result::FromCode(ErrorCode::Mismatch);
            QV_TRY(ConvertAt(0, ParamEntryTypeId(parameter)));
        }
        QV_TRY(PushResult(node->GetTypeId()));
        if (node->GetNativeFunction() == nullptr)
            return Result::FromCodeText(ErrorCode::InvalidState, "Variadic function pointer is invalid.", QV_HERE);
        const auto count = static_cast<std::uint32_t>(arguments.size());
        // The function sees the arguments in order with the result last. Two arguments give a
        // count of 3 and the result in slot base + 2.
        QV_TRY(node->GetNativeFunction()(count + 1, &At(base), nullptr));
        // Without arguments the result already lies in slot base, so there is nothing to move or
        // drop.
        if (count != 0) {
            Object::MoveAssign(At(base), At(base + count));
            PopTo(base + 1);
        }
        return Result();
    });
}

Result AstCalculator::VisitAssign(AstNodeAssign* node) {
    if (node == nullptr || !node->GetValue() || !node->GetTarget() || node->GetTarget()->GetName().empty())
        return Result::FromCode(ErrorCode::InvalidParameter);
    return CallGuarded([&]() -> Result {
        // The value comes first: if it cannot be evaluated, the target is not looked up and
        // nothing is written.
        QV_TRY(Evaluate(node->GetValue()));
        QV_TRY_ASSIGN(CachedSymbol * cached, Symbol(node->GetTarget()->GetName(), false));
        // The value is written in the symbol's own type.
        const TypeId symbolType = GetTypeId(cached->type.Get());
        // Conversion needs a valid type on both sides. Otherwise the value is passed on as it is,
        // and WriteHostSymbol decides what to do with it.
        if (IsValidTypeId(symbolType) && IsValidTypeId(static_cast<TypeId>(GetResult().GetTypeId())))
            QV_TRY(ConvertAt(0, symbolType));
        // The environment cannot be null here, because Symbol fills the cache only through an
        // environment and fails without one.
        QV_TRY(WriteHostSymbol(*environment_, cached->handle, GetResult()));
        // An assignment yields no value, so the stack returns to its height from before the visit.
        PopTo(Size() - 1);
        return Result();
    });
}

// All remaining kinds are refused, among them VisitTry, which the printer does write.
Result AstCalculator::VisitPropGet(AstNodePropGet* node) { return NotSupported(node); }
Result AstCalculator::VisitPropSet(AstNodePropSet* node) { return NotSupported(node); }
Result AstCalculator::VisitTernary(AstNodeTernary* node) { return NotSupported(node); }
Result AstCalculator::VisitSubscript(AstNodeSubscript* node) { return NotSupported(node); }
Result AstCalculator::VisitInterpString(AstNodeInterpString* node) { return NotSupported(node); }
Result AstCalculator::VisitTry(AstNodeTry* node) { return NotSupported(node); }
Result AstCalculator::VisitIf(AstNodeIfStmt* node) { return NotSupported(node); }
Result AstCalculator::VisitReturn(AstNodeRetStmt* node) { return NotSupported(node); }
Result AstCalculator::VisitFor(AstNodeForStmt* node) { return NotSupported(node); }
Result AstCalculator::VisitForIn(AstNodeForInStmt* node) { return NotSupported(node); }
Result AstCalculator::VisitWhile(AstNodeWhileStmt* node) { return NotSupported(node); }
Result AstCalculator::VisitPrint(AstNodePrintStmt* node) { return NotSupported(node); }
Result AstCalculator::VisitBlock(AstNodeBlockStmt* node) { return NotSupported(node); }
Result AstCalculator::VisitExit(AstNodeExitStmt* node) { return NotSupported(node); }
Result AstCalculator::VisitPanic(AstNodePanicStmt* node) { return NotSupported(node); }
Result AstCalculator::VisitBreak(AstNodeBreakStmt* node) { return NotSupported(node); }
Result AstCalculator::VisitSwitch(AstNodeSwitchStmt* node) { return NotSupported(node); }
Result AstCalculator::VisitContinue(AstNodeContinueStmt* node) { return NotSupported(node); }
Result AstCalculator::VisitImport(AstNodeImportStmt* node) { return NotSupported(node); }
Result AstCalculator::VisitExport(AstNodeExportStmt* node) { return NotSupported(node); }
Result AstCalculator::VisitVarDecl(AstNodeVarDecl* node) { return NotSupported(node); }
Result AstCalculator::VisitFunDecl(AstNodeFunDecl* node) { return NotSupported(node); }
Result AstCalculator::VisitStructDecl(AstNodeStructDecl* node) { return NotSupported(node); }
Result AstCalculator::VisitClassDecl(AstNodeClassDecl* node) { return NotSupported(node); }

}  // namespace QvMeasSrv
