// The compiler of script text into byte code: parses the whole program,
// then visits its top-level nodes and fills one module chunk named
// "<module>", with one chunk per function and per class method hanging off
// it. External names are bound to the environment given to the compilation.
// A compiler serves one compilation and is then destroyed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "measlib/foundation/result.h"
#include "measlib/script/byte_code.h"
#include "measlib/script/syntax_tree.h"

namespace QvMeasSrv {

class IScriptRTE;
class Parser;

inline constexpr std::uint16_t kMaxFunctionLocals = 64;
inline constexpr std::uint32_t kMaxFunctionUpvalues = 64;

struct LocalVariable {
    std::int32_t depth = -1;  // -1: declared, its initial value still being compiled
    std::string_view name;
    std::uint8_t isConst = 0;
    std::uint8_t captured = 0;
    // A persistent variable's entry in the chunk's table, where its value
    // is kept between runs: its slot's own, unless an earlier declaration
    // of a closed block keeps a value there.
    std::uint16_t storage = 0;
};

struct UpvalueDescriptor {
    std::uint16_t index = 0;
    std::uint8_t isLocal = 0;  // 1: a local slot of the enclosing function; 0: its upvalue
    std::uint8_t reserved = 0;
};

// The compile-time state of one function (the module, a function or a
// method).
struct ScopeCompiler {
    std::int32_t depth = -1;
    std::uint16_t localCount = 1;  // slot 0 is reserved
    std::shared_ptr<ByteCode> chunk;
    std::vector<LocalVariable> locals = std::vector<LocalVariable>(kMaxFunctionLocals);
    std::vector<UpvalueDescriptor> upvalues;
    ScopeCompiler* enclosing = nullptr;
    AstNodeFunDecl* declaration = nullptr;
    // The chunk's table entries that keep a persistent variable's value.
    std::vector<std::uint16_t> persistentEntries;
    // Per slot (and table entry) of the chunk: the text length limit of the
    // variables that used it (-1: none), or kUnusedSlot. The chunk keeps one
    // limit per slot, so a slot is only ever given to variables of one limit.
    static constexpr std::int32_t kUnusedSlot = std::numeric_limits<std::int32_t>::min();
    std::vector<std::int32_t> textLimits;

    static bool IsPersistentName(std::string_view name) noexcept { return !name.empty() && name[0] == '$'; }
    // The next local takes the next slot; its text limit (-1: none) must be
    // the one the slot had (see TextLimitOf, Compiler::FitTextLimit).
    Result AddLocal(std::string_view name, std::uint16_t& slot, LocalVariable** record = nullptr,
                    std::int32_t textLimit = -1);
    Result DeclareVariable(std::string_view name, std::uint16_t& slot, LocalVariable** record = nullptr,
                           std::int32_t textLimit = -1);
    std::int32_t TextLimitOf(std::size_t slot) const noexcept {
        return slot < textLimits.size() ? textLimits[slot] : kUnusedSlot;
    }
    void NoteTextLimit(std::size_t slot, std::int32_t textLimit);
    Result DefineVariable(std::uint16_t slot);
    Result ResolveLocal(std::string_view name, std::uint16_t& slot, LocalVariable** record = nullptr);
    Result ResolveUpvalue(std::string_view name, std::uint16_t& index);
    // Whether the enclosing function's variable of that name (or the one it
    // captures in turn) is a constant.
    bool CapturesConstant(std::string_view name);
    Result AddUpvalue(std::uint16_t index, std::uint8_t isLocal, std::uint16_t& position);
    Result ResolveEnclosingPersistent(std::string_view name, std::uint16_t& slot);
};

class Compiler final : public IAstNodeVisitor {
  public:
    Compiler() = default;
    ~Compiler() override = default;
    Compiler(const Compiler&) = delete;
    Compiler& operator=(const Compiler&) = delete;

    // External symbols that scripts may read but not assign.
    void SetInputSymbols(std::unordered_set<std::string> names) { inputSymbols_ = std::move(names); }
    // Parses and compiles one program; on success the chunk reference holds
    // the new module chunk (a chunk it held before is reset first).
    Result CompileText(const char* text, std::uint32_t length, std::shared_ptr<ByteCode>& chunk,
                       IScriptRTE* environment);
    Result CompileText(const std::string& text, std::shared_ptr<ByteCode>& chunk, IScriptRTE* environment);
    Result Compile(Parser& parser, std::shared_ptr<ByteCode>& chunk, IScriptRTE* environment);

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
    struct PendingJump {
        std::uint32_t operand;
        std::uint16_t localCount;
    };

    ByteCode& CurrentChunk() noexcept { return *current_->chunk; }
    void BeginScope() noexcept { ++current_->depth; }
    void EndScope();
    // Makes the next slot one that a local of the text limit may take
    // (-1: none): while the slot served variables of another limit, a
    // hidden null local fills it.
    Result FitTextLimit(std::int32_t textLimit, SourcePosition position);
    Result PatchBreaks();
    void PatchContinues(std::uint32_t target);
    Result CheckedPatch(std::uint32_t operand, const char* message = "Jump is too large.");
    Result Convert(const AstNode* operand, TypeId to, SourcePosition position);
    Result CompileBoundValue(AstNode* value, TypeId to, SourcePosition position);
    Result CompileArgumentsForDeclaration(AstNodeCall* node, std::string_view functionName, std::uint8_t& count);
    Result CompileArgumentsForMethod(AstNodeCall* node, IQvMeasMethodEntry* method, std::uint32_t& inputs,
                                     std::uint32_t& outputs);
    Result CompileStructLiteral(AstNodeLiteral* node, const AstNodeList& first, const AstNodeList& second);
    Result CompileFieldIncrement(AstNodeUnary* node, std::uint8_t op);
    Result CompileElementIncrement(AstNodeUnary* node, std::uint8_t op);
    Result CompileStep(AstNodeUnary* node, std::uint8_t op, bool& whole);
    Result CompileCaseEquality(const AstNodePtr& subject, const AstNodePtr& value, SourcePosition position);
    // An expression whose value is dropped (a statement, a for loop's
    // step). A compound assignment or increment of an element or field
    // whose position or object is computed (a call, an operator) computes
    // those parts once, into hidden locals, which the read and the write of
    // the element or field then both use.
    Result CompileDiscarded(AstNode* expression, SourcePosition position);
    Result CompileDiscardedParts(AstNode* expression, const std::vector<const AstNodePtr*>& computed,
                                 SourcePosition position);
    // Hidden locals that a statement reserves, before its expression, for
    // the computed parts of the compound assignments and increments of
    // elements and fields inside it (a value of an expression, not a
    // statement of its own): each such change computes its parts once, into
    // the next of them. The reservation of the enclosing statement is kept
    // in `saved`; `handled` parts are the statement's own (CompileDiscarded).
    struct ChangeSlots {
        const ScopeCompiler* owner = nullptr;
        std::vector<std::uint16_t> slots;
        std::size_t used = 0;
    };
    Result ReserveChangeSlots(const AstNode* expression, std::size_t handled, ChangeSlots& saved,
                              SourcePosition position);
    // An expression compiled with the locals reserved for it.
    Result CompileReserving(AstNode* expression, SourcePosition position);
    // The same for a value that becomes a local of its own (a for-in's
    // container): the slot it takes is fitted after the reservation.
    Result CompileReservingBelow(AstNode* expression, SourcePosition position);
    // A change whose parts fit into the reserved locals: the parts computed
    // into them, then the change compiled (`compiled`); else nothing.
    Result CompileWithPartsComputed(AstNode* expression, bool& compiled);
    // A part of an element or field path: a hidden local's value where
    // CompileDiscarded computed the part into one, else the part's code.
    Result CompilePathPart(const AstNodePtr& part);
    Result CompileFunctionBody(AstNodeFunDecl* node, ScopeCompiler& scope, const char* paramMessage,
                               const char* statementMessage);

    Parser* parser_ = nullptr;
    IScriptRTE* environment_ = nullptr;
    ScopeCompiler* current_ = nullptr;
    std::vector<std::vector<PendingJump>> breaks_;
    std::vector<std::vector<PendingJump>> continues_;
    std::vector<std::uint16_t> loopLocals_;      // per loop or switch
    std::vector<std::uint16_t> continueLocals_;  // per loop
    std::unordered_set<std::string> inputSymbols_;
    std::vector<std::pair<const AstNode*, std::uint16_t>> computedParts_;  // part, hidden local
    ChangeSlots changeSlots_;
    // The expression of the statement being compiled whose value is dropped.
    const AstNode* discardedRoot_ = nullptr;
};

}  // namespace QvMeasSrv
