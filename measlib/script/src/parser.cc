// The parser's frame: the token stream, the program loop, the declaration
// dispatcher with its reserved keywords, the block stack and the table of
// declared types.
#include "measlib/script/parser.h"

#include <exception>
#include <new>

#include "measlib/foundation/error_conversions.h"
#include "measlib/model/type_catalogue.h"
#include "measlib/model/type_entry_convert.h"
#include "measlib/model/type_ids.h"
#include "parser_internal.h"

namespace QvMeasSrv {

// --- token stream --------------------------------------------------------------------

void ParserBase::Init(ScriptLexer* lexer) noexcept {
    lexer_ = lexer;
    previous_ = ScriptToken();
    current_ = ScriptToken();
}

Result ParserBase::Advance() {
    if (current_.Kind() == TokenKind::EndOfInput)
        return Result();
    previous_ = current_;
    current_ = lexer_ != nullptr
                   ? lexer_->NextToken()
                   : ScriptToken(TokenKind::EndOfInput, nullptr, 0, SourcePosition::kUnknown, SourcePosition::kUnknown);
    if (current_.Kind() != TokenKind::Message)
        return Result();
    try {
        std::string message = "Invalid token : ";
        message.append(current_.View());
        return ErrorAt(current_, ErrorCode::InvalidToken, message);
    } catch (...) {
        return Result::FromCode(ErrorCode::Internal);
    }
}

bool ParserBase::Match(TokenKind kind) {
    if (current_.Kind() != kind)
        return false;
    return Advance().IsOk();
}

// --- parser ---------------------------------------------------------------------------

Parser::Parser() : blocks_(1), types_(std::make_unique<TypeTable>()) {}

Parser::~Parser() {
    types_->ForEach([](const BasicStringView<char const>&, IQvMeasTypeEntry* entry) {
        if (entry != nullptr)
            entry->QvRelease();
    });
}

void Parser::RestoreTokenStream(const TokenStreamState& state) noexcept {
    lexer_ = state.lexer;
    previous_ = state.previous;
    current_ = state.current;
}

Result Parser::EnterNesting() {
    if (++nesting_ <= kMaxNesting)
        return Result();
    return ErrorAt(current_, ErrorCode::OutOfRange,
                   "Nesting of expressions, statements and declarations is deeper than " + std::to_string(kMaxNesting) +
                       " levels.");
}

Result Parser::ParseProgram(ScriptLexer& lexer, IScriptRTE* environment) {
    try {
        environment_ = environment;
        Init(&lexer);
        if (blocks_.empty())
            blocks_.emplace_back();
        else
            blocks_.resize(1);
        nesting_ = 0;
        QV_TRY(Advance());
        while (!IsAtEnd()) {
            QV_TRY_ASSIGN(AstNodePtr node, ParseDeclaration());
            blocks_.back().statements.push_back(std::move(node));
        }
        return Result();
    } catch (const std::bad_alloc&) {
        return Result::FromCode(ErrorCode::OutOfMemory);
    } catch (...) {
        return ResultFromCurrentException();
    }
}

std::uint32_t Parser::GetStatementCount() const noexcept {
    return blocks_.empty() ? 0u : static_cast<std::uint32_t>(blocks_.back().statements.size());
}

const AstNodePtr& Parser::GetStatement(std::uint32_t index) const noexcept { return blocks_.back().statements[index]; }

ResultOr<AstNodePtr> Parser::ParseDeclaration() {
    NestingGuard nesting(*this);
    QV_TRY(nesting.Enter());
    const char* reserved = nullptr;
    switch (current_.Kind()) {
        case TokenKind::Var:
        case TokenKind::Const: {
            const bool isConst = current_.Kind() == TokenKind::Const;
            QV_TRY(Advance());
            QV_TRY_ASSIGN(std::shared_ptr<AstNodeVarDecl> node, ParseVarDeclaration(isConst));
            return AstNodePtr(std::move(node));
        }
        case TokenKind::Fun: {
            QV_TRY(Advance());
            QV_TRY_ASSIGN(std::shared_ptr<AstNodeFunDecl> node, ParseFunDeclaration());
            return AstNodePtr(std::move(node));
        }
        case TokenKind::Struct: QV_TRY(Advance()); return ParseStructDeclaration();
        case TokenKind::Class: QV_TRY(Advance()); return ParseClassDeclaration();
        case TokenKind::Let: reserved = "'let' keyword is reserved."; break;
        case TokenKind::Rpc: reserved = "'rpc' keyword is reserved."; break;
        case TokenKind::Auto: reserved = "'auto' keyword is reserved."; break;
        case TokenKind::Extern: reserved = "'extern' keyword is reserved."; break;
        case TokenKind::Static: reserved = "'static' keyword is reserved."; break;
        case TokenKind::Retain: reserved = "'retain' keyword is reserved."; break;
        case TokenKind::Dynamic: reserved = "'dynamic' keyword is reserved."; break;
        case TokenKind::Mutable: reserved = "'mutable' keyword is reserved."; break;
        case TokenKind::Volatile: reserved = "'volatile' keyword is reserved."; break;
        default: return ParseStatement();
    }
    return ErrorAt(current_, ErrorCode::ServiceNotSupported, reserved);
}

// --- declared types --------------------------------------------------------------------

Result Parser::AddType(IQvMeasTypeEntry* type) {
    if (type == nullptr)
        return PlainError(ErrorCode::InvalidParameter, "Type pointer is null.");
    const KpwDatatypeEntry* raw = type->GetEntry();
    const char* name = DatatypeEntryName(raw);
    const std::uint16_t length = DatatypeEntryNameLength(raw);
    if (length == 0 || name == nullptr || name[0] == '\0')
        return PlainError(ErrorCode::InvalidParameter, "Type name is empty.");
    const BasicStringView<char const> key(name, length);
    IQvMeasTypeEntry* old = nullptr;
    const bool present = types_->Find(key, old);
    type->QvAddRef();
    if (!types_->Insert(key, type)) {
        type->QvRelease();
        return PlainError(ErrorCode::OutOfMemory, "Failed to add type.");
    }
    if (present && old != nullptr)
        old->QvRelease();
    return Result();
}

TypeEntryRef Parser::FindType(std::string_view name) const {
    if (name.empty())
        return {};
    auto lookup = [this](std::string_view text) -> TypeEntryRef {
        IQvMeasTypeEntry* declared = nullptr;
        if (types_->Find(BasicStringView<char const>(text.data(), text.size()), declared) && declared != nullptr)
            return TypeEntryRef(declared);
        return ResolveType(text.data(), static_cast<std::uint32_t>(text.size()), nullptr);
    };
    if (TypeEntryRef found = lookup(name))
        return found;
    const TypeId id = TypeIdFromName(name.data(), static_cast<std::uint32_t>(name.size()));
    if (id != TypeId::OBJECT && id != TypeId::None) {
        const std::string_view canonical = TypeIdName(id);
        if (!canonical.empty())
            return lookup(canonical);
    }
    return {};
}

QvComRef<IQvMeasTypeEntry> Parser::Resolve(const char* name, std::uint32_t length, const GUID*) {
    return FindType(name != nullptr ? std::string_view(name, length) : std::string_view());
}

namespace {

std::shared_ptr<AstNodeFunDecl> FindFunctionIn(const AstNodeList& nodes, std::string_view name);

// A function declared inside a statement's blocks or inside a method of a
// class (the methods themselves are no functions of that name).
std::shared_ptr<AstNodeFunDecl> FindFunctionInStatement(const AstNodePtr& node, std::string_view name) {
    if (!node)
        return nullptr;
    switch (node->GetKind()) {
        case AstNodeKind::BlockStmt:
            return FindFunctionIn(static_cast<const AstNodeBlockStmt&>(*node).GetStatements(), name);
        case AstNodeKind::IfStmt: {
            const auto& statement = static_cast<const AstNodeIfStmt&>(*node);
            if (auto found = FindFunctionInStatement(statement.GetThen(), name))
                return found;
            return FindFunctionInStatement(statement.GetElse(), name);
        }
        case AstNodeKind::WhileStmt:
            return FindFunctionInStatement(static_cast<const AstNodeWhileStmt&>(*node).GetBody(), name);
        case AstNodeKind::ForStmt:
            return FindFunctionInStatement(static_cast<const AstNodeForStmt&>(*node).GetBody(), name);
        case AstNodeKind::ForInStmt:
            return FindFunctionInStatement(static_cast<const AstNodeForInStmt&>(*node).GetBody(), name);
        case AstNodeKind::SwitchStmt: {
            const auto& statement = static_cast<const AstNodeSwitchStmt&>(*node);
            for (const SwitchCase& item : statement.GetCases()) {
                if (auto found = FindFunctionIn(item.statements, name))
                    return found;
            }
            return FindFunctionIn(statement.GetDefaultStatements(), name);
        }
        case AstNodeKind::ClassDecl:
            for (const auto& method : static_cast<const AstNodeClassDecl&>(*node).GetMethods()) {
                if (method) {
                    if (auto found = FindFunctionIn(method->GetBody(), name))
                        return found;
                }
            }
            return nullptr;
        default: return nullptr;
    }
}

std::shared_ptr<AstNodeFunDecl> FindFunctionIn(const AstNodeList& nodes, std::string_view name) {
    for (const AstNodePtr& node : nodes) {
        if (!node)
            continue;
        if (node->GetKind() != AstNodeKind::FunDecl) {
            if (auto found = FindFunctionInStatement(node, name))
                return found;
            continue;
        }
        auto function = std::static_pointer_cast<AstNodeFunDecl>(node);
        if (function->GetName() == name)
            return function;
        if (auto nested = FindFunctionIn(function->GetBody(), name))
            return nested;
    }
    return nullptr;
}

}  // namespace

std::shared_ptr<AstNodeFunDecl> Parser::FindFunctionDeclaration(std::string_view name) const {
    if (name.empty())
        return nullptr;
    for (auto level = blocks_.rbegin(); level != blocks_.rend(); ++level) {
        if (auto found = FindFunctionIn(level->statements, name))
            return found;
    }
    return nullptr;
}

std::shared_ptr<AstNodeStructDecl> Parser::FindStructDeclaration(std::string_view name) const {
    if (name.empty() || blocks_.empty())
        return nullptr;
    for (const AstNodePtr& node : blocks_.back().statements) {
        if (node && node->GetKind() == AstNodeKind::StructDecl && node->GetName() == name)
            return std::static_pointer_cast<AstNodeStructDecl>(node);
    }
    return nullptr;
}

}  // namespace QvMeasSrv
