// Two small walkers of typed expression trees beside the compiler.
//
// AstPrinter writes an expression back as text, with token names for the
// operators. AstCalculator evaluates an expression directly, without byte
// code, against the symbols of a run-time environment, with the operator
// entries the typing stored in the nodes. Both cover expressions only: other
// nodes are answered with 0x701 (0x70B for a null node).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "measlib/foundation/result.h"
#include "measlib/script/object.h"
#include "measlib/script/syntax_tree.h"
#include "measlib/script/value_stack.h"

namespace QvMeasSrv {

class IScriptRTE;

class AstPrinter final : public IAstNodeVisitor {
  public:
    // Appends to the caller's text.
    explicit AstPrinter(std::string& output) noexcept : output_(&output) {}

    Result VisitGroup(AstNodeGroup* node) override;
    Result VisitUnary(AstNodeUnary* node) override;
    Result VisitBinary(AstNodeBinary* node) override;
    Result VisitAssign(AstNodeAssign* node) override;
    Result VisitLiteral(AstNodeLiteral* node) override;
    Result VisitIdentifier(AstNodeIdentifier* node) override;
    Result VisitCall(AstNodeCall* node) override;
    Result VisitPropGet(AstNodePropGet* node) override;
    Result VisitPropSet(AstNodePropSet* node) override;
    Result VisitTernary(AstNodeTernary* node) override;
    Result VisitSubscript(AstNodeSubscript* node) override;
    Result VisitInterpString(AstNodeInterpString* node) override;
    Result VisitTry(AstNodeTry* node) override;
    Result VisitIf(AstNodeIfStmt* node) override;
    Result VisitReturn(AstNodeRetStmt* node) override;
    Result VisitFor(AstNodeForStmt* node) override;
    Result VisitForIn(AstNodeForInStmt* node) override;
    Result VisitExprStmt(AstNodeExprStmt* node) override;
    Result VisitWhile(AstNodeWhileStmt* node) override;
    Result VisitPrint(AstNodePrintStmt* node) override;
    Result VisitBlock(AstNodeBlockStmt* node) override;
    Result VisitExit(AstNodeExitStmt* node) override;
    Result VisitPanic(AstNodePanicStmt* node) override;
    Result VisitBreak(AstNodeBreakStmt* node) override;
    Result VisitSwitch(AstNodeSwitchStmt* node) override;
    Result VisitContinue(AstNodeContinueStmt* node) override;
    Result VisitImport(AstNodeImportStmt* node) override;
    Result VisitExport(AstNodeExportStmt* node) override;
    Result VisitVarDecl(AstNodeVarDecl* node) override;
    Result VisitFunDecl(AstNodeFunDecl* node) override;
    Result VisitStructDecl(AstNodeStructDecl* node) override;
    Result VisitClassDecl(AstNodeClassDecl* node) override;

  private:
    Result Print(const AstNodePtr& node);

    std::string* output_;
};

class AstCalculator final : public IAstNodeVisitor {
  public:
    static constexpr std::uint32_t kStackSize = 64;

    // The environment is borrowed and may be null.
    explicit AstCalculator(IScriptRTE* environment) noexcept;
    // Releases the handle of every cached symbol.
    ~AstCalculator() override;
    AstCalculator(const AstCalculator&) = delete;
    AstCalculator& operator=(const AstCalculator&) = delete;

    // The value on top of the stack: the result of the expression evaluated
    // last (an empty value when the stack is empty).
    const Object& GetResult() const noexcept;

    Result VisitGroup(AstNodeGroup* node) override;
    Result VisitUnary(AstNodeUnary* node) override;
    Result VisitBinary(AstNodeBinary* node) override;
    Result VisitAssign(AstNodeAssign* node) override;
    Result VisitLiteral(AstNodeLiteral* node) override;
    Result VisitIdentifier(AstNodeIdentifier* node) override;
    Result VisitCall(AstNodeCall* node) override;
    Result VisitPropGet(AstNodePropGet* node) override;
    Result VisitPropSet(AstNodePropSet* node) override;
    Result VisitTernary(AstNodeTernary* node) override;
    Result VisitSubscript(AstNodeSubscript* node) override;
    Result VisitInterpString(AstNodeInterpString* node) override;
    Result VisitTry(AstNodeTry* node) override;
    Result VisitIf(AstNodeIfStmt* node) override;
    Result VisitReturn(AstNodeRetStmt* node) override;
    Result VisitFor(AstNodeForStmt* node) override;
    Result VisitForIn(AstNodeForInStmt* node) override;
    Result VisitExprStmt(AstNodeExprStmt* node) override;
    Result VisitWhile(AstNodeWhileStmt* node) override;
    Result VisitPrint(AstNodePrintStmt* node) override;
    Result VisitBlock(AstNodeBlockStmt* node) override;
    Result VisitExit(AstNodeExitStmt* node) override;
    Result VisitPanic(AstNodePanicStmt* node) override;
    Result VisitBreak(AstNodeBreakStmt* node) override;
    Result VisitSwitch(AstNodeSwitchStmt* node) override;
    Result VisitContinue(AstNodeContinueStmt* node) override;
    Result VisitImport(AstNodeImportStmt* node) override;
    Result VisitExport(AstNodeExportStmt* node) override;
    Result VisitVarDecl(AstNodeVarDecl* node) override;
    Result VisitFunDecl(AstNodeFunDecl* node) override;
    Result VisitStructDecl(AstNodeStructDecl* node) override;
    Result VisitClassDecl(AstNodeClassDecl* node) override;

  private:
    struct CachedSymbol {
        Object value;
        std::uint64_t handle = 0;
        SymbolEntryRef symbol;
        TypeEntryRef type;
    };

    Result Evaluate(const AstNodePtr& node);
    // The cache entry of a name, looked up through the environment and added
    // when it is not cached yet.
    ResultOr<CachedSymbol*> Symbol(const std::string_view& name, bool reading);
    Result ConvertAt(std::uint32_t depth, TypeId type);
    Result PushResult(TypeId type);
    void PopTo(std::uint32_t size) noexcept;
    std::uint32_t Size() const noexcept { return static_cast<std::uint32_t>(stack_.Size()); }
    Object& At(std::uint32_t index) noexcept { return slots_[index]; }

    IScriptRTE* environment_;
    Object slots_[kStackSize];
    ValueStack stack_;
    std::unordered_map<const char*, CachedSymbol> cache_;
};

}  // namespace QvMeasSrv
