// The parser's frame: the token stream, the program loop, the declaration
// dispatcher with its reserved keywords, the block stack and the table of
// declared types.
#include "measlib/script/parser.h"

#include <algorithm>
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
        blocks_.front().scopes.clear();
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

// The first node of the name in [begin, end) of the list; struct
// declarations are types, not values, and are skipped.
const AstNodePtr* FindNamed(const AstNodeList& nodes, std::size_t begin, std::size_t end, std::string_view name) {
    for (std::size_t i = begin; i < end; ++i) {
        const AstNodePtr& node = nodes[i];
        if (node && node->GetKind() != AstNodeKind::StructDecl && node->GetName() == name)
            return &node;
    }
    return nullptr;
}

// A level's nodes of the name: those of its innermost open block first,
// each block's own in the order read.
const AstNodePtr* FindInLevel(const BlockLevel& level, std::string_view name) {
    std::size_t end = level.statements.size();
    for (auto scope = level.scopes.rbegin(); scope != level.scopes.rend(); ++scope) {
        const std::size_t begin = std::min(*scope, end);
        if (const AstNodePtr* found = FindNamed(level.statements, begin, end, name))
            return found;
        end = begin;
    }
    return FindNamed(level.statements, 0, end, name);
}

const FunParam* FindParameter(const AstNodeFunDecl* owner, std::string_view name) {
    if (owner == nullptr)
        return nullptr;
    for (const FunParam& parameter : owner->GetParameters()) {
        if (parameter.name == name)
            return &parameter;
    }
    return nullptr;
}

}  // namespace

VisibleName Parser::FindVisibleName(std::string_view name) const {
    VisibleName visible;
    if (name.empty())
        return visible;
    for (std::size_t level = blocks_.size(); level-- > 0;) {
        const BlockLevel& entry = blocks_[level];
        if (const AstNodePtr* found = FindInLevel(entry, name)) {
            visible.node = *found;
            return visible;
        }
        if (level + 1 == blocks_.size() && entry.owner && entry.owner->GetName() == name) {
            visible.self = entry.owner;
            return visible;
        }
        if ((visible.parameter = FindParameter(entry.owner.get(), name)) != nullptr)
            return visible;
    }
    return visible;
}

std::shared_ptr<AstNodeFunDecl> Parser::FindFunctionDeclaration(std::string_view name) const {
    VisibleName visible = FindVisibleName(name);
    if (visible.self)
        return visible.self;
    if (visible.node && visible.node->GetKind() == AstNodeKind::FunDecl)
        return std::static_pointer_cast<AstNodeFunDecl>(visible.node);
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

std::shared_ptr<AstNodeStructDecl> Parser::FindStructDeclaration(const IQvMeasTypeEntry* type) const {
    if (type == nullptr)
        return nullptr;
    for (const auto& declaration : structs_) {
        if (declaration->GetTypeEntry().Get() == type)
            return declaration;
    }
    return nullptr;
}

}  // namespace QvMeasSrv
