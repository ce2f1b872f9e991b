// The script parser: a recursive-descent parser with one token of lookahead
// that reads one program into top-level syntax-tree nodes, typing every node
// as it is built and resolving every name against the declarations read so
// far, the built-in function registry and the run-time environment. It
// stops at the first failure: there is no error recovery.
//
// Script text is outside input. Positioned diagnostics begin with the prefix
// of FormatTokenPosition. Nesting of expressions, statements, blocks and
// declarations is bounded (kMaxNesting), so that no text can exhaust the
// stack of the parser, of the tree's destruction or of a tree walker.
//
// A parser, its lexer and its tree belong to one thread; nothing is locked.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "measlib/foundation/hash_table.h"
#include "measlib/foundation/lockable.h"
#include "measlib/foundation/result.h"
#include "measlib/foundation/string_view.h"
#include "measlib/model/type_resolvers.h"
#include "measlib/script/lexer.h"
#include "measlib/script/syntax_tree.h"
#include "measlib/script/tokens.h"

namespace QvMeasSrv {

class IScriptRTE;

// The token stream shared by the script parser and the symbol-path parsers.
class ParserBase {
  public:
    ParserBase() noexcept = default;

    // Binds the lexer (borrowed) and resets both tokens.
    void Init(ScriptLexer* lexer) noexcept;
    const ScriptToken& Current() const noexcept { return current_; }
    const ScriptToken& Previous() const noexcept { return previous_; }
    bool IsAtEnd() const noexcept { return current_.Kind() == TokenKind::EndOfInput; }
    // Reads the next token; a lexical error becomes 0x8008 "Invalid token : "
    // with the lexer's message, positioned at the message token.
    Result Advance();
    // Consumes the current token when it has the kind; false otherwise, and
    // false when consuming it met a lexical error.
    bool Match(TokenKind kind);

  protected:
    ScriptLexer* lexer_ = nullptr;
    ScriptToken previous_;
    ScriptToken current_;
};

// One level of the block stack: the function whose body is being read (none
// at program level) and the nodes read so far at that level. Blocks, loops
// and switch sections open inside that body keep their nodes in the same
// list; each one open notes where its nodes begin (outermost first), so that
// a name declared in an inner one is found before a namesake outside it.
struct BlockLevel {
    std::shared_ptr<AstNodeFunDecl> owner;
    AstNodeList statements;
    std::vector<std::size_t> scopes;
};

// The declaration a name stands for where it is read: a node of a block
// level (no struct declaration: those are types), the function whose body is
// being read (naming itself), or a parameter of a function being read.
struct VisibleName {
    AstNodePtr node;
    std::shared_ptr<AstNodeFunDecl> self;
    const FunParam* parameter = nullptr;
    explicit operator bool() const noexcept { return node || self || parameter != nullptr; }
};

class Parser : public ParserBase, public ITypeResolver {
  public:
    // Deepest nesting of expressions, statements and declarations.
    static constexpr std::uint32_t kMaxNesting = 200;

    Parser();
    ~Parser() override;
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    // Parses the whole text of the lexer; the environment (borrowed, may be
    // null) resolves host names. The program is the top level's list.
    Result ParseProgram(ScriptLexer& lexer, IScriptRTE* environment);
    std::uint32_t GetStatementCount() const noexcept;
    // The index must be below the count.
    const AstNodePtr& GetStatement(std::uint32_t index) const noexcept;
    IScriptRTE* GetEnvironment() const noexcept { return environment_; }
    const std::vector<BlockLevel>& GetBlockStack() const noexcept { return blocks_; }

    // The table of declared types (struct types of the script).
    Result AddType(IQvMeasTypeEntry* type);
    // Declared types first, then the global catalogue, then the canonical
    // name of a basic type the name stands for; empty when nothing is found.
    TypeEntryRef FindType(std::string_view name) const;
    // The innermost declaration of the name visible at the point the parse
    // has reached: the innermost level's nodes (those of the innermost open
    // block first, in the order read), then the function being read itself
    // and its parameters, then the outer levels the same way (their
    // functions' parameters, not their names). Nothing declared later, in a
    // closed block or inside another function is visible.
    VisibleName FindVisibleName(std::string_view name) const;
    // The script function a call of the name reaches: the visible
    // declaration when it is a function, else null (a variable, parameter or
    // class of that name hides a function outside it).
    std::shared_ptr<AstNodeFunDecl> FindFunctionDeclaration(std::string_view name) const;
    // A struct declared at the top level, or null.
    std::shared_ptr<AstNodeStructDecl> FindStructDeclaration(std::string_view name) const;
    // The struct declaration that declared the type, wherever it stands (a
    // type declared again under the same name is another type), or null.
    std::shared_ptr<AstNodeStructDecl> FindStructDeclaration(const IQvMeasTypeEntry* type) const;

    using ITypeResolver::Resolve;
    // FindType of the name; the GUID is not used.
    QvComRef<IQvMeasTypeEntry> Resolve(const char* name, std::uint32_t length, const GUID* typeGuid) override;

    // --- the grammar ------------------------------------------------------------------
    ResultOr<AstNodePtr> ParseDeclaration();
    ResultOr<AstNodePtr> ParseStatement();
    ResultOr<AstNodePtr> ParseExpression(std::uint32_t minimumPrecedence);
    // The type after a ':' (or of a composite literal), plain or array.
    ResultOr<TypeEntryRef> ParseTypeSpecification();
    ResultOr<TypeEntryRef> ParseArrayTypeSpecification(std::string_view text);
    ResultOr<TypeEntryRef> ResolveTypeName(std::string_view text, std::string_view elementName,
                                           std::uint32_t dimensionCount, const std::uint32_t (&extents)[3]);

  private:
    friend class NestingGuard;
    using PrefixHandler = ResultOr<AstNodePtr> (Parser::*)();
    using InfixHandler = ResultOr<AstNodePtr> (Parser::*)(AstNodePtr);

    struct ParseRule {
        PrefixHandler prefix;
        InfixHandler infix;
        std::uint32_t precedence;
    };
    static const ParseRule& GetParseRule(TokenKind kind) noexcept;

    struct TokenStreamState {
        ScriptLexer* lexer;
        ScriptToken previous;
        ScriptToken current;
    };

    // Declarations.
    ResultOr<std::shared_ptr<AstNodeVarDecl>> ParseVarDeclaration(bool isConst);
    ResultOr<std::shared_ptr<AstNodeFunDecl>> ParseFunDeclaration();
    ResultOr<AstNodePtr> ParseStructDeclaration();
    ResultOr<AstNodePtr> ParseClassDeclaration();

    // Statements.
    Result ParseBlockBody();
    ResultOr<AstNodePtr> ParseBlockStatement();
    ResultOr<AstNodePtr> ParseIfStatement();
    ResultOr<AstNodePtr> ParseForStatement();
    ResultOr<AstNodePtr> ParseWhileStatement();
    ResultOr<AstNodePtr> ParseValueStatement();
    ResultOr<AstNodePtr> ParsePanicStatement();
    ResultOr<AstNodePtr> ParseSwitchStatement();
    ResultOr<AstNodePtr> ParseBreakStatement();
    ResultOr<AstNodePtr> ParseContinueStatement();
    ResultOr<AstNodePtr> ParseImportStatement();
    ResultOr<AstNodePtr> ParseExportStatement();
    ResultOr<AstNodePtr> ParseExpressionStatement();

    // Operators.
    ResultOr<AstNodePtr> ParseBinary(AstNodePtr left);
    ResultOr<AstNodePtr> ParseLogicalOr(AstNodePtr left);
    ResultOr<AstNodePtr> ParseLogicalAnd(AstNodePtr left);
    ResultOr<AstNodePtr> ParseTernary(AstNodePtr condition);
    ResultOr<AstNodePtr> ParsePostfixIncrement(AstNodePtr operand);
    ResultOr<AstNodePtr> ParseAssignment(AstNodePtr left);
    ResultOr<AstNodePtr> ParseUnary();
    ResultOr<AstNodePtr> ParseBinaryWith(AstNodePtr left, std::uint32_t rightPrecedence);
    ResultOr<AstNodePtr> ParseCompoundAssignment(AstNodePtr left, const ScriptToken& op);

    // Operands and the postfix chain.
    ResultOr<AstNodePtr> ParseGrouping();
    ResultOr<AstNodePtr> ParseLiteral();
    ResultOr<AstNodePtr> ParseListLiteral();
    ResultOr<AstNodePtr> ParseInterpolatedString();
    ResultOr<AstNodePtr> ParseCompositeLiteral();
    ResultOr<AstNodePtr> ParseCompositeLiteralBody(IQvMeasTypeEntry* type);
    ResultOr<AstNodePtr> ParsePostfix(AstNodePtr operand);
    ResultOr<AstNodePtr> ParseCall(AstNodePtr callee, bool& chainGoesOn);
    ResultOr<AstNodePtr> ParseEmbeddedExpression(const char* text, std::size_t length);

    // Names.
    ResultOr<AstNodePtr> ParseNameExpression();
    ResultOr<AstNodePtr> ParseIdentifier();

    TokenStreamState SaveTokenStream() const noexcept { return {lexer_, previous_, current_}; }
    void RestoreTokenStream(const TokenStreamState& state) noexcept;
    Result EnterNesting();

    using TypeTable = HashTable<BasicStringView<char const>, IQvMeasTypeEntry*, StringViewHash<char const>,
                                std::equal_to<BasicStringView<char const>>, FakeMutex>;

    IScriptRTE* environment_ = nullptr;
    std::vector<BlockLevel> blocks_;
    std::unique_ptr<TypeTable> types_;
    // Every struct declaration read, in order.
    std::vector<std::shared_ptr<AstNodeStructDecl>> structs_;
    std::uint32_t nesting_ = 0;
};

}  // namespace QvMeasSrv
