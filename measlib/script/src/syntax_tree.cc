// Node classes of the syntax tree: construction, names and visits. The
// typing steps live in expression_typing.cc and declaration_typing.cc.
#include "measlib/script/syntax_tree.h"

#include <cstring>
#include <utility>

#include "measlib/foundation/error_codes.h"
#include "measlib/model/type_entry_queries.h"
#include "measlib/model/type_ids.h"

namespace QvMeasSrv {

// Copies the kind and position out of the token and keeps no reference to the token itself, so the
// token may go away after construction.
AstNode::AstNode(AstNodeKind kind, const ScriptToken& token) noexcept : kind_(kind) { TakeToken(token); }

AstNode::~AstNode() = default;

// An empty view means the node has no name; assignments and calls override this to answer with a
// child's name.
std::string_view AstNode::GetName() const noexcept { return std::string_view(); }

// The type entry's own name wins; the name of the type id is used when there is no entry or its
// name is null or empty. The returned view borrows its characters, so copy them if they must
// outlive the node's current type.
std::string_view AstNode::GetTypeName() const noexcept {
    if (typeEntry_) {
        // The namespace has to be spelled out: an unqualified GetTypeName would find this member
        // function, which takes no argument.
        const char* name = QvMeasSrv::GetTypeName(typeEntry_.Get());
        const std::uint16_t length = GetTypeNameLength(typeEntry_.Get());
        if (name != nullptr && length != 0)
            return std::string_view(name, length);
    }
    // std::strlen needs a terminated, non-null string, so TypeIdName has to supply one for
    // whatever id the node holds.
    const char* name = TypeIdName(typeId_);
    return std::string_view(name, std::strlen(name));
}

// Fallback for a class without its own override: it reports an error at run time instead of
// skipping the node silently.
Result AstNode::Accept(IAstNodeVisitor&) {
    return Result::FromCodeText(ErrorCode::Unspecified, "Not implemented", QV_HERE);
}

void AstNode::TakeToken(const ScriptToken& token) noexcept {
    token_ = token.Kind();
    position_ = token.Position();
}

// Takes a snapshot of the other node's type, so a later SetType on that node is not followed here.
// A null node leaves the type unchanged, which lets constructors pass an optional child without
// checking it first.
void AstNode::TakeType(const AstNode* other) noexcept {
    if (other == nullptr)
        return;
    typeEntry_ = other->typeEntry_;
    typeId_ = other->typeId_;
}

// The held reference is replaced just when the entry differs, while the id is written every time.
// With a null entry, GetTypeName falls back to the id.
void AstNode::SetType(TypeId type, IQvMeasTypeEntry* entry) noexcept {
    if (entry != typeEntry_.Get())
        typeEntry_ = TypeEntryRef(entry);
    typeId_ = type;
}

// --- constructors that take their type from a child ----------------------------

AstNodeAssign::AstNodeAssign(const ScriptToken& token, AstNodePtr target, AstNodePtr value) noexcept
    : AstNodeExpr(AstNodeKind::Assign, token), value_(std::move(value)), target_(std::move(target)) {
    // An assignment has the type of its value, not of its target. The member is read because the
    // parameter was already moved from.
    TakeType(value_.get());
}

std::string_view AstNodeAssign::GetName() const noexcept { return target_ ? target_->GetName() : std::string_view(); }

// No token is passed to the base, so a group gets no source position from one; the inner node is
// the place to look for it.
AstNodeGroup::AstNodeGroup(AstNodePtr inner) noexcept : AstNodeExpr(AstNodeKind::Group), inner_(std::move(inner)) {
    TakeType(inner_.get());
}

std::string_view AstNodeCall::GetName() const noexcept { return callee_ ? callee_->GetName() : std::string_view(); }

AstNodeInterpString::AstNodeInterpString(const ScriptToken& token, std::vector<std::string>&& parts,
                                         AstNodeList&& expressions) noexcept
    : AstNodeExpr(AstNodeKind::InterpString, token), parts_(std::move(parts)), expressions_(std::move(expressions)) {
    // The result is a STRING whatever the embedded expressions are, so their types are not
    // consulted. No type entry is set with it.
    typeId_ = TypeId::STRING;
}

// Unlike a group, this node does not take its expression's type during construction.
AstNodeTry::AstNodeTry(const ScriptToken& token, AstNodePtr&& expression) noexcept
    : AstNodeExpr(AstNodeKind::Try, token), expression_(std::move(expression)) {}

// Copying the list leaves the caller's own intact but can allocate and throw, so this overload is
// not noexcept while the moving one below is.
AstNodeBlockStmt::AstNodeBlockStmt(const ScriptToken& token, const AstNodeList& statements)
    : AstNodeStmt(AstNodeKind::BlockStmt, token), statements_(statements) {}

AstNodeBlockStmt::AstNodeBlockStmt(const ScriptToken& token, AstNodeList&& statements) noexcept
    : AstNodeStmt(AstNodeKind::BlockStmt, token), statements_(std::move(statements)) {}

AstNodeExprStmt::AstNodeExprStmt(AstNodePtr expression) noexcept
    : AstNodeStmt(AstNodeKind::ExprStmt), expression_(std::move(expression)) {
    // The statement carries its expression's type, so code holding just the statement can still
    // ask for it.
    TakeType(expression_.get());
}

// The condition comes last here but first in the while statement below. All three are AstNodePtr,
// so arguments in the wrong order still compile.
AstNodeIfStmt::AstNodeIfStmt(const ScriptToken& token, AstNodePtr thenBranch, AstNodePtr elseBranch,
                             AstNodePtr condition) noexcept
    : AstNodeStmt(AstNodeKind::IfStmt, token),
      then_(std::move(thenBranch)),
      else_(std::move(elseBranch)),
      condition_(std::move(condition)) {}

AstNodeWhileStmt::AstNodeWhileStmt(const ScriptToken& token, AstNodePtr condition, AstNodePtr body) noexcept
    : AstNodeStmt(AstNodeKind::WhileStmt, token), condition_(std::move(condition)), body_(std::move(body)) {}

AstNodeSwitchStmt::AstNodeSwitchStmt(const ScriptToken& token, AstNodePtr condition, std::vector<SwitchCase> cases,
                                     AstNodeList defaults) noexcept
    : AstNodeStmt(AstNodeKind::SwitchStmt, token),
      condition_(std::move(condition)),
      cases_(std::move(cases)),
      defaults_(std::move(defaults)) {}

AstNodePrintStmt::AstNodePrintStmt(const ScriptToken& token, AstNodePtr value) noexcept
    : AstNodeStmt(AstNodeKind::PrintStmt, token), value_(std::move(value)) {}

AstNodeForStmt::AstNodeForStmt(const ScriptToken& token, AstNodePtr initializer, AstNodePtr condition,
                               AstNodePtr increment, AstNodePtr body) noexcept
    : AstNodeStmt(AstNodeKind::ForStmt, token),
      initializer_(std::move(initializer)),
      condition_(std::move(condition)),
      increment_(std::move(increment)),
      body_(std::move(body)) {}

// variableName_ owns a copy of the name's characters, because a token merely points at its text.
// Making that string can allocate, so this constructor is not noexcept.
AstNodeForInStmt::AstNodeForInStmt(const ScriptToken& token, const ScriptToken& variable,
                                   IQvMeasTypeEntry* variableType, AstNodePtr iterable, AstNodePtr body)
    : AstNodeStmt(AstNodeKind::ForInStmt, token),
      variableToken_(variable),
      variableName_(variable.ToString()),
      variableType_(variableType),
      iterable_(std::move(iterable)),
      body_(std::move(body)) {}

AstNodeRetStmt::AstNodeRetStmt(const ScriptToken& token, AstNodePtr value) noexcept
    : AstNodeStmt(AstNodeKind::RetStmt, token), value_(std::move(value)) {
    // A return without a value passes null here and keeps the type it was constructed with.
    TakeType(value_.get());
}

// In contrast to a return statement, the type of the value is not carried over to the statement.
AstNodeExitStmt::AstNodeExitStmt(const ScriptToken& token, AstNodePtr value) noexcept
    : AstNodeStmt(AstNodeKind::ExitStmt, token), value_(std::move(value)) {}

AstNodePanicStmt::AstNodePanicStmt(const ScriptToken& token, AstNodePtr message) noexcept
    : AstNodeStmt(AstNodeKind::PanicStmt, token), message_(std::move(message)) {}

AstNodeImportStmt::AstNodeImportStmt(const ScriptToken& token, AstNodePtr module, std::string&& alias) noexcept
    : AstNodeStmt(AstNodeKind::ImportStmt, token), module_(std::move(module)), alias_(std::move(alias)) {}

AstNodeExportStmt::AstNodeExportStmt(const ScriptToken& token, AstNodePtr expression) noexcept
    : AstNodeStmt(AstNodeKind::ExportStmt, token), expression_(std::move(expression)) {}

// --- visits ---------------------------------------------------------------------------

#define QV_AST_ACCEPT(Class, Visit) \
    Result Class::Accept(IAstNodeVisitor& visitor) { return visitor.Visit(this); }

// Each line defines an Accept that passes this with its concrete class, so the visitor needs no
// cast, and hands the visitor's Result back unchanged. Accept does not descend into children; a
// visitor that wants them must visit them itself. A new node class needs a line here and a
// matching method in IAstNodeVisitor.
QV_AST_ACCEPT(AstNodeUnary, VisitUnary)
QV_AST_ACCEPT(AstNodeBinary, VisitBinary)
QV_AST_ACCEPT(AstNodeAssign, VisitAssign)
QV_AST_ACCEPT(AstNodeGroup, VisitGroup)
QV_AST_ACCEPT(AstNodeLiteral, VisitLiteral)
QV_AST_ACCEPT(AstNodeIdentifier, VisitIdentifier)
QV_AST_ACCEPT(AstNodeCall, VisitCall)
QV_AST_ACCEPT(AstNodePropGet, VisitPropGet)
QV_AST_ACCEPT(AstNodePropSet, VisitPropSet)
QV_AST_ACCEPT(AstNodeTernary, VisitTernary)
QV_AST_ACCEPT(AstNodeSubscript, VisitSubscript)
QV_AST_ACCEPT(AstNodeInterpString, VisitInterpString)
QV_AST_ACCEPT(AstNodeTry, VisitTry)
QV_AST_ACCEPT(AstNodeBlockStmt, VisitBlock)
QV_AST_ACCEPT(AstNodeExprStmt, VisitExprStmt)
QV_AST_ACCEPT(AstNodeIfStmt, VisitIf)
QV_AST_ACCEPT(AstNodeWhileStmt, VisitWhile)
QV_AST_ACCEPT(AstNodeSwitchStmt, VisitSwitch)
QV_AST_ACCEPT(AstNodePrintStmt, VisitPrint)
QV_AST_ACCEPT(AstNodeForStmt, VisitFor)
QV_AST_ACCEPT(AstNodeForInStmt, VisitForIn)
QV_AST_ACCEPT(AstNodeRetStmt, VisitReturn)
QV_AST_ACCEPT(AstNodeExitStmt, VisitExit)
QV_AST_ACCEPT(AstNodePanicStmt, VisitPanic)
QV_AST_ACCEPT(AstNodeBreakStmt, VisitBreak)
QV_AST_ACCEPT(AstNodeContinueStmt, VisitContinue)
QV_AST_ACCEPT(AstNodeImportStmt, VisitImport)
QV_AST_ACCEPT(AstNodeExportStmt, VisitExport)
QV_AST_ACCEPT(AstNodeVarDecl, VisitVarDecl)
QV_AST_ACCEPT(AstNodeFunDecl, VisitFunDecl)
QV_AST_ACCEPT(AstNodeStructDecl, VisitStructDecl)
QV_AST_ACCEPT(AstNodeClassDecl, VisitClassDecl)

#undef QV_AST_ACCEPT

}  // namespace QvMeasSrv
