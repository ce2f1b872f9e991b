// The syntax tree of a script.
//
// The parser builds every node complete: children attached and, for
// expressions and declarations, the static type worked out by the node's
// typing step (`Init...`), which runs right after construction; only nodes
// whose typing succeeded are attached. Nodes are owned through shared
// pointers, parents own their children, no node refers to its parent. Tree
// walkers (compiler, printer, calculator) implement IAstNodeVisitor and
// descend with Accept.
//
// Typing failures carry no source position; the parser drops the node and
// ends the parse.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "measlib/foundation/result.h"
#include "measlib/foundation/type_id.h"
#include "measlib/model/com_ref.h"
#include "measlib/model/symbol_entry.h"
#include "measlib/model/type_entries.h"
#include "measlib/script/function_registry.h"
#include "measlib/script/object.h"
#include "measlib/script/operator_tables.h"
#include "measlib/script/tokens.h"

namespace QvMeasSrv {

class ITypeResolver;
class IAstNodeVisitor;

// The class number stored in every node.
enum class AstNodeKind : std::uint8_t {
    Base = 0,
    Unary = 1,
    Binary = 2,
    Assign = 3,
    Group = 5,
    Literal = 6,
    Identifier = 7,
    Call = 8,
    PropGet = 9,
    PropSet = 10,
    Ternary = 11,
    Subscript = 12,
    BlockStmt = 13,
    ExprStmt = 14,
    IfStmt = 15,
    WhileStmt = 16,
    SwitchStmt = 17,
    PrintStmt = 18,
    ForStmt = 19,
    ForInStmt = 20,
    InterpString = 21,
    Try = 22,
    RetStmt = 23,
    ExitStmt = 24,
    PanicStmt = 25,
    BreakStmt = 26,
    ContinueStmt = 27,
    ImportStmt = 28,
    ExportStmt = 29,
    VarDecl = 30,
    FunDecl = 31,
    StructDecl = 32,
    ClassDecl = 33,
};

// What a call node calls.
enum class AstCallKind : std::uint32_t {
    ScriptFunction = 0,
    StructConstruction = 1,
    BuiltinFunction = 2,
    HostFunction = 3,
    RpcMethod = 4,
    Dynamic = 5,
};

class AstNode;
using AstNodePtr = std::shared_ptr<AstNode>;
using AstNodeList = std::vector<AstNodePtr>;
using TypeEntryRef = QvComRef<IQvMeasTypeEntry>;
using MethodEntryRef = QvComRef<IQvMeasMethodEntry>;
using SymbolEntryRef = QvComRef<IQvMeasSymbolEntry>;

// Parameter modes of a function declaration.
namespace FunParamMode {
inline constexpr std::uint32_t None = 0;
inline constexpr std::uint32_t In = 1;
inline constexpr std::uint32_t Out = 2;
inline constexpr std::uint32_t InOut = 3;
}  // namespace FunParamMode

struct FunParam {
    std::uint32_t mode = FunParamMode::None;
    SourcePosition position;
    std::string name;
    TypeEntryRef type;
};

// Whether a declared type is an array of texts of one dimension and fixed
// length (`ARRAY [0..3] OF STRING`): such a variable holds a LIST of its
// texts, a value of run-time type, and its elements are texts.
bool IsArrayOfTexts(IQvMeasTypeEntry* entry);
// The static type of a value declared with type `entry`: OBJECT for an
// array of texts, else the entry's type id.
TypeId DeclaredTypeId(IQvMeasTypeEntry* entry);
// The element type (STRING or WSTRING) of an array of texts; else OBJECT.
TypeId ArrayOfTextsElement(IQvMeasTypeEntry* entry);

struct SwitchCase {
    AstNodePtr value;
    AstNodeList statements;
    bool fallthrough = false;
};

class AstNode {
  public:
    AstNode(const AstNode&) = delete;
    AstNode& operator=(const AstNode&) = delete;
    virtual ~AstNode();

    // The node's name: the declared name of declarations, the target's name
    // of an assignment, the callee's name of a call, the identifier's name,
    // the member name of member nodes, the alias of an import; else empty.
    virtual std::string_view GetName() const noexcept;
    // The name of the static type entry, else of the static type id.
    std::string_view GetTypeName() const noexcept;
    // Calls the visitor operation of the node's class; the base classes
    // answer 0x700 "Not implemented".
    virtual Result Accept(IAstNodeVisitor& visitor);

    SourcePosition GetPosition() const noexcept { return position_; }
    TokenKind GetToken() const noexcept { return token_; }
    AstNodeKind GetKind() const noexcept { return kind_; }
    TypeId GetTypeId() const noexcept { return typeId_; }
    TypeEntryRef& GetTypeEntry() noexcept { return typeEntry_; }
    const TypeEntryRef& GetTypeEntry() const noexcept { return typeEntry_; }

  protected:
    explicit AstNode(AstNodeKind kind) noexcept : kind_(kind) {}
    AstNode(AstNodeKind kind, const ScriptToken& token) noexcept;
    // Kind and position of the token.
    void TakeToken(const ScriptToken& token) noexcept;
    // Type entry and type id of another node (nothing for null).
    void TakeType(const AstNode* other) noexcept;
    void SetType(TypeId type, IQvMeasTypeEntry* entry) noexcept;

    SourcePosition position_;
    TokenKind token_ = TokenKind::Message;
    AstNodeKind kind_;
    TypeId typeId_ = TypeId::OBJECT;
    TypeEntryRef typeEntry_;
};

class AstNodeExpr : public AstNode {
  public:
    AstNodeExpr() noexcept : AstNode(AstNodeKind::Base) {}

  protected:
    explicit AstNodeExpr(AstNodeKind kind) noexcept : AstNode(kind) {}
    AstNodeExpr(AstNodeKind kind, const ScriptToken& token) noexcept : AstNode(kind, token) {}
};

class AstNodeStmt : public AstNode {
  public:
    AstNodeStmt() noexcept : AstNode(AstNodeKind::Base) {}

  protected:
    explicit AstNodeStmt(AstNodeKind kind) noexcept : AstNode(kind) {}
    AstNodeStmt(AstNodeKind kind, const ScriptToken& token) noexcept : AstNode(kind, token) {}
};

class AstNodeDecl : public AstNodeStmt {
  public:
    AstNodeDecl() noexcept = default;
    std::string_view GetName() const noexcept override { return name_; }

  protected:
    explicit AstNodeDecl(AstNodeKind kind) noexcept : AstNodeStmt(kind) {}

    std::string name_;
};

// --- expressions ---------------------------------------------------------------------

class AstNodeUnary final : public AstNodeExpr {
  public:
    explicit AstNodeUnary(bool prefix) noexcept : AstNodeExpr(AstNodeKind::Unary), prefix_(prefix) {}
    Result Init(const ScriptToken& op, const AstNodePtr& operand, ITypeResolver* resolver);
    Result Accept(IAstNodeVisitor& visitor) override;

    bool IsPrefix() const noexcept { return prefix_; }
    const AstNodePtr& GetOperand() const noexcept { return operand_; }
    VariadicOperator GetOperatorFunction() const noexcept { return function_; }
    const MethodEntryRef& GetOperatorMethod() const noexcept { return method_; }
    // A step that is a subscript's position or key keeps its operand's type
    // (`d[k++]` names the key `d[k]` names).
    void KeepOperandType() noexcept { TakeType(operand_.get()); }

  private:
    bool prefix_;
    AstNodePtr operand_;
    VariadicOperator function_ = nullptr;
    MethodEntryRef method_;
};

class AstNodeBinary final : public AstNodeExpr {
  public:
    AstNodeBinary() noexcept : AstNodeExpr(AstNodeKind::Binary) {}
    Result Init(const ScriptToken& op, const AstNodePtr& left, const AstNodePtr& right, ITypeResolver* resolver);
    Result Accept(IAstNodeVisitor& visitor) override;

    TypeId GetOperandType() const noexcept { return operandType_; }
    // Whether an operand's type is known only when the program runs: the
    // operator then promotes both operands itself.
    bool IsDynamic() const noexcept { return dynamic_; }
    const AstNodePtr& GetLeft() const noexcept { return left_; }
    const AstNodePtr& GetRight() const noexcept { return right_; }
    VariadicOperator GetOperatorFunction() const noexcept { return function_; }
    const MethodEntryRef& GetOperatorMethod() const noexcept { return method_; }

  private:
    TypeId operandType_ = TypeId::OBJECT;
    bool dynamic_ = false;
    AstNodePtr left_;
    AstNodePtr right_;
    VariadicOperator function_ = nullptr;
    MethodEntryRef method_;
};

class AstNodeAssign final : public AstNodeExpr {
  public:
    // Takes the value's static type.
    AstNodeAssign(const ScriptToken& token, AstNodePtr target, AstNodePtr value) noexcept;
    // A target of a basic type takes the value converted to it: the
    // assignment then has the target's type (a text's character, a LINT).
    Result TypeAsTarget();
    std::string_view GetName() const noexcept override;
    Result Accept(IAstNodeVisitor& visitor) override;

    const AstNodePtr& GetValue() const noexcept { return value_; }
    const AstNodePtr& GetTarget() const noexcept { return target_; }

  private:
    AstNodePtr value_;
    AstNodePtr target_;
};

class AstNodeGroup final : public AstNodeExpr {
  public:
    explicit AstNodeGroup(AstNodePtr inner) noexcept;
    Result Accept(IAstNodeVisitor& visitor) override;
    const AstNodePtr& GetInner() const noexcept { return inner_; }

  private:
    AstNodePtr inner_;
};

class AstNodeLiteral final : public AstNodeExpr {
  public:
    AstNodeLiteral() noexcept : AstNodeExpr(AstNodeKind::Literal) {}
    // The value of a literal token (numbers, strings, true, false; null,
    // this and super stay empty).
    Result InitFromToken(const ScriptToken& token);
    // List and composite literals.
    Result InitWithValue(const ScriptToken& token, const Object& value, const AstNodeList& first,
                         const AstNodeList& second);
    Result Accept(IAstNodeVisitor& visitor) override;

    const Object& GetValue() const noexcept { return value_; }
    Object& GetValue() noexcept { return value_; }
    const AstNodeList& GetFirstList() const noexcept { return first_; }
    const AstNodeList& GetSecondList() const noexcept { return second_; }

  private:
    void TakeValueType();

    Object value_;
    AstNodeList first_;
    AstNodeList second_;
};

class AstNodeIdentifier final : public AstNodeExpr {
  public:
    AstNodeIdentifier() noexcept : AstNodeExpr(AstNodeKind::Identifier) {}
    Result Init(const ScriptToken& token, IQvMeasTypeEntry* type, IQvMeasSymbolEntry* hostSymbol,
                IQvMeasMethodEntry* method, NativeFunction native, bool assignmentTarget);
    std::string_view GetName() const noexcept override { return name_; }
    Result Accept(IAstNodeVisitor& visitor) override;

    bool IsAssignmentTarget() const noexcept { return assignmentTarget_; }
    NativeFunction GetNativeFunction() const noexcept { return native_; }
    const MethodEntryRef& GetFunctionMethod() const noexcept { return method_; }
    const SymbolEntryRef& GetHostSymbol() const noexcept { return hostSymbol_; }

  private:
    bool assignmentTarget_ = false;
    std::string name_;
    NativeFunction native_ = nullptr;
    MethodEntryRef method_;
    SymbolEntryRef hostSymbol_;
};

class AstNodeFunDecl;

class AstNodeCall final : public AstNodeExpr {
  public:
    AstNodeCall() noexcept : AstNodeExpr(AstNodeKind::Call) {}
    Result InitScriptCall(const AstNodePtr& callee, const AstNodeList& arguments,
                          const std::shared_ptr<AstNodeFunDecl>& declaration);
    Result InitStructConstruction(const AstNodePtr& callee, const AstNodeList& arguments, IQvMeasTypeEntry* structType);
    Result InitBuiltinCall(const AstNodePtr& callee, const AstNodeList& arguments, NativeFunction native,
                           IQvMeasMethodEntry* method, ITypeResolver* resolver);
    Result InitHostCall(const AstNodePtr& callee, const AstNodeList& arguments, IQvMeasMethodEntry* method, bool rpc,
                        ITypeResolver* resolver);
    Result InitDynamicCall(const AstNodePtr& callee, const AstNodeList& arguments);
    std::string_view GetName() const noexcept override;
    Result Accept(IAstNodeVisitor& visitor) override;

    AstCallKind GetCallKind() const noexcept { return callKind_; }
    const std::string& GetFunctionName() const noexcept { return functionName_; }
    const AstNodePtr& GetCallee() const noexcept { return callee_; }
    NativeFunction GetNativeFunction() const noexcept { return native_; }
    const AstNodeList& GetArguments() const noexcept { return arguments_; }
    const MethodEntryRef& GetMethod() const noexcept { return method_; }
    // The script function the call was resolved to where it was read (null
    // for other kinds of call, or once the tree is gone): the compiler takes
    // its parameters from it, never from a look-up of the name.
    std::shared_ptr<AstNodeFunDecl> GetDeclaration() const noexcept { return declaration_.lock(); }

  private:
    Result BeginCall(const AstNodePtr& callee, const AstNodeList& arguments, AstCallKind kind);
    Result TakeReturnType(ITypeResolver* resolver);

    AstCallKind callKind_ = AstCallKind::ScriptFunction;
    std::string functionName_;
    AstNodePtr callee_;
    NativeFunction native_ = nullptr;
    AstNodeList arguments_;
    MethodEntryRef method_;
    // Not owned: a recursive call lies in the body of its own declaration.
    std::weak_ptr<AstNodeFunDecl> declaration_;
};

class AstNodePropGet final : public AstNodeExpr {
  public:
    // Types itself: the member's type when the object's type has that
    // member, else the object's type.
    AstNodePropGet(AstNodePtr object, const ScriptToken& memberName);
    std::string_view GetName() const noexcept override { return memberName_; }
    Result Accept(IAstNodeVisitor& visitor) override;

    const std::string& GetMemberName() const noexcept { return memberName_; }
    const AstNodePtr& GetObject() const noexcept { return object_; }

  private:
    std::string memberName_;
    AstNodePtr object_;
};

class AstNodePropSet final : public AstNodeExpr {
  public:
    // Takes the value's static type; the value may be empty.
    AstNodePropSet(AstNodePtr object, const ScriptToken& memberName, AstNodePtr value);
    std::string_view GetName() const noexcept override { return memberName_; }
    Result Accept(IAstNodeVisitor& visitor) override;

    const std::string& GetMemberName() const noexcept { return memberName_; }
    const AstNodePtr& GetValue() const noexcept { return value_; }
    const AstNodePtr& GetObject() const noexcept { return object_; }

  private:
    std::string memberName_;
    AstNodePtr value_;
    AstNodePtr object_;
};

class AstNodeTernary final : public AstNodeExpr {
  public:
    AstNodeTernary() noexcept : AstNodeExpr(AstNodeKind::Ternary) {}
    Result Init(const ScriptToken& question, const AstNodePtr& condition, const AstNodePtr& thenOperand,
                const AstNodePtr& elseOperand);
    Result Accept(IAstNodeVisitor& visitor) override;

    const AstNodePtr& GetCondition() const noexcept { return condition_; }
    const AstNodePtr& GetThen() const noexcept { return then_; }
    const AstNodePtr& GetElse() const noexcept { return else_; }

  private:
    AstNodePtr condition_;
    AstNodePtr then_;
    AstNodePtr else_;
};

class AstNodeSubscript final : public AstNodeExpr {
  public:
    AstNodeSubscript() noexcept : AstNodeExpr(AstNodeKind::Subscript) {}
    // `position`: of the subscript's '[' (where its failures are told).
    Result Init(const AstNodePtr& object, const AstNodePtr& index, IQvMeasTypeEntry* elementType, bool assignmentTarget,
                SourcePosition position = SourcePosition{});
    Result Accept(IAstNodeVisitor& visitor) override;

    bool IsAssignmentTarget() const noexcept { return assignmentTarget_; }
    const AstNodePtr& GetObject() const noexcept { return object_; }
    const AstNodePtr& GetIndex() const noexcept { return index_; }

  private:
    bool assignmentTarget_ = false;
    AstNodePtr object_;
    AstNodePtr index_;
};

class AstNodeInterpString final : public AstNodeExpr {
  public:
    // STRING-typed from construction.
    AstNodeInterpString(const ScriptToken& token, std::vector<std::string>&& parts, AstNodeList&& expressions) noexcept;
    Result Accept(IAstNodeVisitor& visitor) override;

    const std::vector<std::string>& GetParts() const noexcept { return parts_; }
    const AstNodeList& GetExpressions() const noexcept { return expressions_; }

  private:
    std::vector<std::string> parts_;
    AstNodeList expressions_;
};

class AstNodeTry final : public AstNodeExpr {
  public:
    AstNodeTry(const ScriptToken& token, AstNodePtr&& expression) noexcept;
    Result Accept(IAstNodeVisitor& visitor) override;
    const AstNodePtr& GetExpression() const noexcept { return expression_; }

  private:
    AstNodePtr expression_;
};

// --- statements -------------------------------------------------------------------------

class AstNodeBlockStmt final : public AstNodeStmt {
  public:
    AstNodeBlockStmt(const ScriptToken& token, const AstNodeList& statements);
    AstNodeBlockStmt(const ScriptToken& token, AstNodeList&& statements) noexcept;
    Result Accept(IAstNodeVisitor& visitor) override;
    const AstNodeList& GetStatements() const noexcept { return statements_; }

  private:
    AstNodeList statements_;
};

class AstNodeExprStmt final : public AstNodeStmt {
  public:
    explicit AstNodeExprStmt(AstNodePtr expression) noexcept;
    Result Accept(IAstNodeVisitor& visitor) override;
    const AstNodePtr& GetExpression() const noexcept { return expression_; }

  private:
    AstNodePtr expression_;
};

class AstNodeIfStmt final : public AstNodeStmt {
  public:
    AstNodeIfStmt(const ScriptToken& token, AstNodePtr thenBranch, AstNodePtr elseBranch,
                  AstNodePtr condition) noexcept;
    Result Accept(IAstNodeVisitor& visitor) override;

    const AstNodePtr& GetThen() const noexcept { return then_; }
    const AstNodePtr& GetElse() const noexcept { return else_; }
    const AstNodePtr& GetCondition() const noexcept { return condition_; }

  private:
    AstNodePtr then_;
    AstNodePtr else_;
    AstNodePtr condition_;
};

class AstNodeWhileStmt final : public AstNodeStmt {
  public:
    AstNodeWhileStmt(const ScriptToken& token, AstNodePtr condition, AstNodePtr body) noexcept;
    Result Accept(IAstNodeVisitor& visitor) override;

    const AstNodePtr& GetCondition() const noexcept { return condition_; }
    const AstNodePtr& GetBody() const noexcept { return body_; }

  private:
    AstNodePtr condition_;
    AstNodePtr body_;
};

class AstNodeSwitchStmt final : public AstNodeStmt {
  public:
    AstNodeSwitchStmt(const ScriptToken& token, AstNodePtr condition, std::vector<SwitchCase> cases,
                      AstNodeList defaults) noexcept;
    Result Accept(IAstNodeVisitor& visitor) override;

    const AstNodePtr& GetCondition() const noexcept { return condition_; }
    const std::vector<SwitchCase>& GetCases() const noexcept { return cases_; }
    const AstNodeList& GetDefaultStatements() const noexcept { return defaults_; }

  private:
    AstNodePtr condition_;
    std::vector<SwitchCase> cases_;
    AstNodeList defaults_;
};

class AstNodePrintStmt final : public AstNodeStmt {
  public:
    AstNodePrintStmt(const ScriptToken& token, AstNodePtr value) noexcept;
    Result Accept(IAstNodeVisitor& visitor) override;
    const AstNodePtr& GetValue() const noexcept { return value_; }

  private:
    AstNodePtr value_;
};

class AstNodeForStmt final : public AstNodeStmt {
  public:
    AstNodeForStmt(const ScriptToken& token, AstNodePtr initializer, AstNodePtr condition, AstNodePtr increment,
                   AstNodePtr body) noexcept;
    Result Accept(IAstNodeVisitor& visitor) override;

    const AstNodePtr& GetInitializer() const noexcept { return initializer_; }
    const AstNodePtr& GetCondition() const noexcept { return condition_; }
    const AstNodePtr& GetIncrement() const noexcept { return increment_; }
    const AstNodePtr& GetBody() const noexcept { return body_; }

  private:
    AstNodePtr initializer_;
    AstNodePtr condition_;
    AstNodePtr increment_;
    AstNodePtr body_;
};

class AstNodeForInStmt final : public AstNodeStmt {
  public:
    AstNodeForInStmt(const ScriptToken& token, const ScriptToken& variable, IQvMeasTypeEntry* variableType,
                     AstNodePtr iterable, AstNodePtr body);
    Result Accept(IAstNodeVisitor& visitor) override;

    const ScriptToken& GetVariableToken() const noexcept { return variableToken_; }
    const std::string& GetVariableName() const noexcept { return variableName_; }
    const TypeEntryRef& GetVariableType() const noexcept { return variableType_; }
    const AstNodePtr& GetIterable() const noexcept { return iterable_; }
    const AstNodePtr& GetBody() const noexcept { return body_; }

  private:
    ScriptToken variableToken_;
    std::string variableName_;
    TypeEntryRef variableType_;
    AstNodePtr iterable_;
    AstNodePtr body_;
};

class AstNodeRetStmt final : public AstNodeStmt {
  public:
    // Takes the value's static type when there is a value.
    AstNodeRetStmt(const ScriptToken& token, AstNodePtr value) noexcept;
    Result Accept(IAstNodeVisitor& visitor) override;
    const AstNodePtr& GetValue() const noexcept { return value_; }

  private:
    AstNodePtr value_;
};

class AstNodeExitStmt final : public AstNodeStmt {
  public:
    AstNodeExitStmt(const ScriptToken& token, AstNodePtr value) noexcept;
    Result Accept(IAstNodeVisitor& visitor) override;
    const AstNodePtr& GetValue() const noexcept { return value_; }

  private:
    AstNodePtr value_;
};

class AstNodePanicStmt final : public AstNodeStmt {
  public:
    AstNodePanicStmt(const ScriptToken& token, AstNodePtr message) noexcept;
    Result Accept(IAstNodeVisitor& visitor) override;
    const AstNodePtr& GetMessage() const noexcept { return message_; }

  private:
    AstNodePtr message_;
};

class AstNodeBreakStmt final : public AstNodeStmt {
  public:
    explicit AstNodeBreakStmt(const ScriptToken& token) noexcept : AstNodeStmt(AstNodeKind::BreakStmt, token) {}
    Result Accept(IAstNodeVisitor& visitor) override;
};

class AstNodeContinueStmt final : public AstNodeStmt {
  public:
    explicit AstNodeContinueStmt(const ScriptToken& token) noexcept : AstNodeStmt(AstNodeKind::ContinueStmt, token) {}
    Result Accept(IAstNodeVisitor& visitor) override;
};

class AstNodeImportStmt final : public AstNodeStmt {
  public:
    AstNodeImportStmt(const ScriptToken& token, AstNodePtr module, std::string&& alias) noexcept;
    std::string_view GetName() const noexcept override { return alias_; }
    Result Accept(IAstNodeVisitor& visitor) override;

    const AstNodePtr& GetModule() const noexcept { return module_; }
    const std::string& GetAlias() const noexcept { return alias_; }

  private:
    AstNodePtr module_;
    std::string alias_;
};

class AstNodeExportStmt final : public AstNodeStmt {
  public:
    AstNodeExportStmt(const ScriptToken& token, AstNodePtr expression) noexcept;
    Result Accept(IAstNodeVisitor& visitor) override;
    const AstNodePtr& GetExpression() const noexcept { return expression_; }

  private:
    AstNodePtr expression_;
};

// --- declarations ------------------------------------------------------------------------

class AstNodeVarDecl final : public AstNodeDecl {
  public:
    AstNodeVarDecl() noexcept : AstNodeDecl(AstNodeKind::VarDecl) {}
    Result Init(const ScriptToken& name, IQvMeasTypeEntry* type, const AstNodePtr& initializer, bool isConst);
    Result Accept(IAstNodeVisitor& visitor) override;

    const AstNodePtr& GetInitializer() const noexcept { return initializer_; }
    const SymbolEntryRef& GetSymbolEntry() const noexcept { return symbol_; }
    bool IsConst() const noexcept { return const_; }

  private:
    AstNodePtr initializer_;
    SymbolEntryRef symbol_;
    bool const_ = false;
};

class AstNodeFunDecl final : public AstNodeDecl {
  public:
    AstNodeFunDecl() noexcept : AstNodeDecl(AstNodeKind::FunDecl) {}
    Result Init(const ScriptToken& name, IQvMeasTypeEntry* returnType, const std::vector<FunParam>& parameters,
                const AstNodeList& body);
    Result Accept(IAstNodeVisitor& visitor) override;
    void SetBody(const AstNodeList& body) { body_ = body; }

    const std::vector<FunParam>& GetParameters() const noexcept { return parameters_; }
    const AstNodeList& GetBody() const noexcept { return body_; }
    const MethodEntryRef& GetMethodEntry() const noexcept { return method_; }

  private:
    std::vector<FunParam> parameters_;
    AstNodeList body_;
    MethodEntryRef method_;
};

using VarDeclList = std::vector<std::shared_ptr<AstNodeVarDecl>>;
using FunDeclList = std::vector<std::shared_ptr<AstNodeFunDecl>>;

class AstNodeStructDecl final : public AstNodeDecl {
  public:
    AstNodeStructDecl() noexcept : AstNodeDecl(AstNodeKind::StructDecl) {}
    // Makes the struct type (not registered anywhere) as the static type.
    Result Init(const ScriptToken& name, const VarDeclList& fields);
    Result Accept(IAstNodeVisitor& visitor) override;
    const VarDeclList& GetFields() const noexcept { return fields_; }

  private:
    VarDeclList fields_;
};

class AstNodeClassDecl final : public AstNodeDecl {
  public:
    AstNodeClassDecl() noexcept : AstNodeDecl(AstNodeKind::ClassDecl) {}
    Result Init(const ScriptToken& name, std::string&& baseName, VarDeclList&& fields, FunDeclList&& methods);
    Result Accept(IAstNodeVisitor& visitor) override;

    const std::string& GetBaseClassName() const noexcept { return baseName_; }
    const VarDeclList& GetFields() const noexcept { return fields_; }
    const FunDeclList& GetMethods() const noexcept { return methods_; }

  private:
    std::string baseName_;
    VarDeclList fields_;
    FunDeclList methods_;
};

// The struct type of a struct declared in a script: one member per field in
// order, packed without padding; a member of dynamic size makes the type
// (and every later offset) dynamic. The type is not registered anywhere.
ResultOr<TypeEntryRef> ResolveStructDeclType(std::string_view name, const VarDeclList& fields);

// --- visitors ----------------------------------------------------------------------------

class IAstNodeVisitor {
  public:
    virtual ~IAstNodeVisitor() = default;
    virtual int Reserved() { return 0; }
    virtual Result VisitGroup(AstNodeGroup* node) = 0;
    virtual Result VisitUnary(AstNodeUnary* node) = 0;
    virtual Result VisitBinary(AstNodeBinary* node) = 0;
    virtual Result VisitAssign(AstNodeAssign* node) = 0;
    virtual Result VisitLiteral(AstNodeLiteral* node) = 0;
    virtual Result VisitIdentifier(AstNodeIdentifier* node) = 0;
    virtual Result VisitCall(AstNodeCall* node) = 0;
    virtual Result VisitPropGet(AstNodePropGet* node) = 0;
    virtual Result VisitPropSet(AstNodePropSet* node) = 0;
    virtual Result VisitTernary(AstNodeTernary* node) = 0;
    virtual Result VisitSubscript(AstNodeSubscript* node) = 0;
    virtual Result VisitInterpString(AstNodeInterpString* node) = 0;
    virtual Result VisitTry(AstNodeTry* node) = 0;
    virtual Result VisitIf(AstNodeIfStmt* node) = 0;
    virtual Result VisitReturn(AstNodeRetStmt* node) = 0;
    virtual Result VisitFor(AstNodeForStmt* node) = 0;
    virtual Result VisitForIn(AstNodeForInStmt* node) = 0;
    virtual Result VisitExprStmt(AstNodeExprStmt* node) = 0;
    virtual Result VisitWhile(AstNodeWhileStmt* node) = 0;
    virtual Result VisitPrint(AstNodePrintStmt* node) = 0;
    virtual Result VisitBlock(AstNodeBlockStmt* node) = 0;
    virtual Result VisitExit(AstNodeExitStmt* node) = 0;
    virtual Result VisitPanic(AstNodePanicStmt* node) = 0;
    virtual Result VisitBreak(AstNodeBreakStmt* node) = 0;
    virtual Result VisitSwitch(AstNodeSwitchStmt* node) = 0;
    virtual Result VisitContinue(AstNodeContinueStmt* node) = 0;
    virtual Result VisitImport(AstNodeImportStmt* node) = 0;
    virtual Result VisitExport(AstNodeExportStmt* node) = 0;
    virtual Result VisitVarDecl(AstNodeVarDecl* node) = 0;
    virtual Result VisitFunDecl(AstNodeFunDecl* node) = 0;
    virtual Result VisitStructDecl(AstNodeStructDecl* node) = 0;
    virtual Result VisitClassDecl(AstNodeClassDecl* node) = 0;
};

}  // namespace QvMeasSrv
