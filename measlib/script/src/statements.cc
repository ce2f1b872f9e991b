// Statements and block bodies. Blocks and loops use the top level of the
// block stack so that declarations stay visible to name resolution for the
// rest of their block, and are cut off again when it ends.
#include <string>
#include <utility>

#include "measlib/model/type_entry_queries.h"
#include "parser_internal.h"

namespace QvMeasSrv {

namespace {

// Name of the type looked up for a loop variable when neither a written type nor an initializer
// gives one.
const char kStatementObjectTypeName[] = "OBJECT";

// Keeps the text after the last path separator, then cuts it before its
// last dot.
std::string ImportAlias(const std::string& path) {
    // For example "lib.v1/util.core.qs" first becomes "util.core.qs" and then "util.core". A name
    // whose only dot comes first, such as ".qs", gives an empty alias.
    std::string alias = path;
    const std::size_t separator = alias.find_last_of("/\\");
    if (separator != std::string::npos)
        alias.erase(0, separator + 1);
    // Searched after the directories are gone, so that a dot in a directory name is not taken for
    // the extension: "lib.v1/util" stays "util", where cutting the full path at its last dot would
    // give "lib".
    const std::size_t dot = alias.rfind('.');
    if (dot != std::string::npos)
        alias.erase(dot);
    return alias;
}

}  // namespace

// Picks the parse method by the current token without consuming it, so each method called here
// starts with its own keyword or brace still in current_. A token without a case of its own is
// read as the start of an expression statement.
ResultOr<AstNodePtr> Parser::ParseStatement() {
    // Bodies of blocks, branches and loops come back here recursively. The guard lives for the
    // whole call, and Enter() may refuse a further level; that error is returned before any token
    // of the statement is read.
    NestingGuard nesting(*this);
    QV_TRY(nesting.Enter());
    switch (current_.Kind()) {
        case TokenKind::LeftBrace: return ParseBlockStatement();
        case TokenKind::If: return ParseIfStatement();
        case TokenKind::For: return ParseForStatement();
        case TokenKind::While: return ParseWhileStatement();
        // These three share one shape, a keyword with an optional value and ';'. 'panic' has its
        // own method because its value is required.
        case TokenKind::Return:
        case TokenKind::Print:
        case TokenKind::Exit: return ParseValueStatement();
        case TokenKind::Panic: return ParsePanicStatement();
        case TokenKind::Switch: return ParseSwitchStatement();
        case TokenKind::Break: return ParseBreakStatement();
        case TokenKind::Continue: return ParseContinueStatement();
        case TokenKind::Import: return ParseImportStatement();
        case TokenKind::Export: return ParseExportStatement();
        default: return ParseExpressionStatement();
    }
}

// Reads declarations up to and including the closing '}', with the opening '{' already consumed by
// the caller. The nodes are appended to the top level of the block stack and left there: the
// caller must note the level's size beforehand and take off what was added. Reaching the end of
// the input first is a syntax error.
Result Parser::ParseBlockBody() {
    while (!IsAtEnd() && current_.Kind() != TokenKind::RightBrace) {
        QV_TRY_ASSIGN(AstNodePtr node, ParseDeclaration());
        // Appended one at a time, so that each declaration is already in the level when the next
        // one is parsed.
        blocks_.back().statements.push_back(std::move(node));
    }
    if (current_.Kind() == TokenKind::RightBrace)
        return Advance();
    return ErrorAt(current_, ErrorCode::SyntaxError, "Expect '}' after block.");
}

// Gathers the block's statements in the enclosing level and afterwards moves them out into the
// node. With 3 statements in the level before a block of 2, start is 3, the node gets the elements
// at 3 and 4, and the level is back to 3.
ResultOr<AstNodePtr> Parser::ParseBlockStatement() {
    // A copy, because Advance() replaces current_ and the node is made with the token that opened
    // the statement. The other statement methods keep their keyword the same way.
    const ScriptToken brace = current_;
    QV_TRY(Advance());
    // An index rather than an iterator, since the appends that follow may invalidate iterators
    // into the level.
    const std::size_t start = blocks_.back().statements.size();
    {
        // The inner braces end the mark's lifetime as soon as the body is read, before its
        // statements are moved out.
        ScopeMark scope(blocks_);
        QV_TRY(ParseBlockBody());
    }
    AstNodeList& level = blocks_.back().statements;
    AstNodeList statements(std::make_move_iterator(level.begin() + static_cast<std::ptrdiff_t>(start)),
                           std::make_move_iterator(level.end()));
    // Moving the elements out leaves emptied pointers behind; this drops them so that the
    // enclosing block neither keeps them nor finds the inner names.
    level.resize(start);
    auto node = MakeNode<AstNodeBlockStmt>(brace, std::move(statements));
    // MakeNode answers a null pointer when it has no memory, so each node is tested before use and
    // the failure is passed on as an ordinary error result.
    if (!node)
        return PlainError(ErrorCode::OutOfMemory, "Failed to allocate block statement node.");
    return AstNodePtr(std::move(node));
}

// An 'else' goes to the nearest 'if': in "if (a) if (b) x; else y;" the inner call, parsing the
// outer then branch, sees the 'else' first and consumes it.
ResultOr<AstNodePtr> Parser::ParseIfStatement() {
    const ScriptToken keyword = current_;
    QV_TRY(Advance());
    if (!Match(TokenKind::LeftParen))
        return ErrorAt(current_, ErrorCode::SyntaxError, "Expected '(' after 'if'.");
    QV_TRY_ASSIGN(AstNodePtr condition, ParseExpression(0));
    if (!Match(TokenKind::RightParen))
        return ErrorAt(current_, ErrorCode::SyntaxError, "Expected ')' after condition.");
    QV_TRY_ASSIGN(AstNodePtr thenBranch, ParseStatement());
    // Stays null when there is no 'else', and is handed to the node like that.
    AstNodePtr elseBranch;
    if (Match(TokenKind::Else)) {
        QV_TRY_ASSIGN(elseBranch, ParseStatement());
    }
    // The node takes the branches first and the condition last, unlike the order in the source.
    // The arguments include three pointers of the same type, so a swap would still compile.
    auto node = MakeNode<AstNodeIfStmt>(keyword, std::move(thenBranch), std::move(elseBranch), std::move(condition));
    if (!node)
        return PlainError(ErrorCode::OutOfMemory, "Failed to allocate if statement node.");
    return AstNodePtr(std::move(node));
}

// Unlike the 'for' loop, it declares nothing in its header, so it neither marks a scope nor cuts
// the level.
ResultOr<AstNodePtr> Parser::ParseWhileStatement() {
    const ScriptToken keyword = current_;
    QV_TRY(Advance());
    if (!Match(TokenKind::LeftParen))
        return ErrorAt(current_, ErrorCode::SyntaxError, "Expected '(' after 'while'.");
    QV_TRY_ASSIGN(AstNodePtr condition, ParseExpression(0));
    if (!Match(TokenKind::RightParen))
        return ErrorAt(current_, ErrorCode::SyntaxError, "Expected ')' after condition.");
    QV_TRY_ASSIGN(AstNodePtr body, ParseStatement());
    auto node = MakeNode<AstNodeWhileStmt>(keyword, std::move(condition), std::move(body));
    if (!node)
        return PlainError(ErrorCode::OutOfMemory, "Failed to allocate while statement node.");
    return AstNodePtr(std::move(node));
}

// Reads both loop forms, which cannot be told apart until the name and its optional type are past:
// 'in' makes it a for-in loop, which returns from inside the branch, and otherwise the
// three-clause header goes on. Header variables are put into the enclosing level while the rest of
// the loop is parsed and cut off again at the end.
ResultOr<AstNodePtr> Parser::ParseForStatement() {
    const ScriptToken keyword = current_;
    QV_TRY(Advance());
    if (!Match(TokenKind::LeftParen))
        return ErrorAt(current_, ErrorCode::SyntaxError, "Expected '(' after 'for'.");
    // Taken before the header is read, so that cutting back to it also removes the loop variable.
    const std::size_t start = blocks_.back().statements.size();
    ScopeMark scope(blocks_);
    AstNodePtr initializer;
    if (Match(TokenKind::Var)) {
        // A name is handled here rather than by ParseVarDeclaration because 'in' may still follow
        // it.
        if (current_.Kind() == TokenKind::Name) {
            const ScriptToken name = current_;
            QV_TRY(Advance());
            TypeEntryRef type;
            if (current_.Kind() == TokenKind::Colon) {
                QV_TRY(Advance());
                QV_TRY_ASSIGN(type, ParseTypeSpecification());
            }
            if (current_.Kind() == TokenKind::In) {
                // for (var x [: T] in iterable) body
                QV_TRY(Advance());
                // Parsed before the loop variable joins the level, so a use of the same name in
                // the iterable is not resolved to the loop variable.
                QV_TRY_ASSIGN(AstNodePtr iterable, ParseExpression(0));
                if (!Match(TokenKind::RightParen))
                    return ErrorAt(current_, ErrorCode::SyntaxError, "Expected ')' after for-in clause.");
                if (!type)
                    type = FindType(kStatementObjectTypeName);
                // Made only so that the body can resolve the name. The for-in node is given the
                // name and type instead of this declaration, and the level's hold on it ends with
                // the resize after the body.
                auto variable = MakeNode<AstNodeVarDecl>();
                if (!variable)
                    return PlainError(ErrorCode::OutOfMemory, "Failed to allocate for-in loop variable.");
                QV_TRY(variable->Init(name, type.Get(), nullptr, false));
                blocks_.back().statements.push_back(std::move(variable));
                QV_TRY_ASSIGN(AstNodePtr body, ParseStatement());
                blocks_.back().statements.resize(start);
                auto node = MakeNode<AstNodeForInStmt>(keyword, name, type.Get(), std::move(iterable), std::move(body));
                if (!node)
                    return PlainError(ErrorCode::OutOfMemory, "Failed to allocate for-in statement node.");
                return AstNodePtr(std::move(node));
            }
            if (FindType(name.View()))
                return ErrorAtQuoted(name, ErrorCode::Mismatch, "Variable name '", name.View(),
                                     "' shadows a type name.");
            AstNodePtr value;
            if (Match(TokenKind::Assign)) {
                QV_TRY_ASSIGN(value, ParseExpression(0));
                if (!value)
                    return PlainError(ErrorCode::InvalidParameter, "Init expression is null.");
            }
            // The type is settled in order: the written one, then the initializer's, then OBJECT.
            // So "var i : DINT = 0" keeps DINT, "var i = 0" asks InitializerType, and "var i"
            // without a value gets OBJECT, as does a value for which no type is found.
            if (!type && value)
                type = InitializerType(*this, *value);
            if (!type)
                type = FindType(kStatementObjectTypeName);
            if (!Match(TokenKind::Semicolon))
                return ErrorAt(current_, ErrorCode::SyntaxError, "Expected ';' after variable declaration.");
            auto declaration = MakeNode<AstNodeVarDecl>();
            if (!declaration)
                return PlainError(ErrorCode::OutOfMemory, "Failed to allocate variable declaration node.");
            QV_TRY(declaration->Init(name, type.Get(), value, false));
            // The declaration is shared by the loop node and the level. The assignment must come
            // before the move below, which empties the local pointer; the cut at the end releases
            // only the level's share.
            initializer = declaration;
            // In the level before the condition, increment and body are parsed, since all three
            // may use the variable.
            blocks_.back().statements.push_back(std::move(declaration));
        } else {
            // No ';' is matched after this call, so it has to consume the one that ends the
            // declaration. ParseExpressionStatement does the same for an expression initializer.
            QV_TRY_ASSIGN(std::shared_ptr<AstNodeVarDecl> declaration, ParseVarDeclaration(false));
            initializer = declaration;
            blocks_.back().statements.push_back(std::move(declaration));
        }
    } else {
        QV_TRY_ASSIGN(initializer, ParseExpressionStatement());
    }
    AstNodePtr condition;
    // The condition and the increment may each be left out, as in "for (i = 0;;)", and then stay
    // null in the node. The ';' matched below is the second of the header, the first having gone
    // with the initializer.
    if (current_.Kind() != TokenKind::Semicolon) {
        QV_TRY_ASSIGN(condition, ParseExpression(0));
    }
    if (!Match(TokenKind::Semicolon))
        return ErrorAt(current_, ErrorCode::SyntaxError, "Expected ';' after initializer.");
    AstNodePtr increment;
    if (current_.Kind() != TokenKind::RightParen) {
        QV_TRY_ASSIGN(increment, ParseExpression(0));
    }
    if (!Match(TokenKind::RightParen))
        return ErrorAt(current_, ErrorCode::SyntaxError, "Expected ')' after for clause.");
    QV_TRY_ASSIGN(AstNodePtr body, ParseStatement());
    // Only after the body, which still needs the names. The body itself is held by its own pointer
    // and not by the level, so the cut does not touch it.
    blocks_.back().statements.resize(start);
    auto node = MakeNode<AstNodeForStmt>(keyword, std::move(initializer), std::move(condition), std::move(increment),
                                         std::move(body));
    if (!node)
        return PlainError(ErrorCode::OutOfMemory, "Failed to allocate for statement node.");
    return AstNodePtr(std::move(node));
}

// Reads 'return', 'print' and 'exit'. The value is null when ';' follows the keyword directly.
ResultOr<AstNodePtr> Parser::ParseValueStatement() {
    const ScriptToken keyword = current_;
    QV_TRY(Advance());
    AstNodePtr value;
    if (current_.Kind() != TokenKind::Semicolon) {
        QV_TRY_ASSIGN(value, ParseExpression(0));
    }
    // Taken from the saved keyword, since current_ is past the value by now.
    const TokenKind kind = keyword.Kind();
    if (!Match(TokenKind::Semicolon)) {
        const char* message = kind == TokenKind::Return  ? "Expected ';' after return."
                              : kind == TokenKind::Print ? "Expected ';' after 'print'."
                                                         : "Expected ';' after 'exit'.";
        return ErrorAt(current_, ErrorCode::SyntaxError, message);
    }
    AstNodePtr node;
    // The last branch takes whatever is neither 'return' nor 'print', which holds only while
    // ParseStatement sends just these three kinds here. A fourth kind would become an exit node
    // unless it is given a branch, and a message above, of its own.
    if (kind == TokenKind::Return)
        node = MakeNode<AstNodeRetStmt>(keyword, std::move(value));
    else if (kind == TokenKind::Print)
        node = MakeNode<AstNodePrintStmt>(keyword, std::move(value));
    else
        node = MakeNode<AstNodeExitStmt>(keyword, std::move(value));
    if (!node)
        return PlainError(ErrorCode::OutOfMemory, "Failed to allocate statement node.");
    return node;
}

ResultOr<AstNodePtr> Parser::ParsePanicStatement() {
    const ScriptToken keyword = current_;
    QV_TRY(Advance());
    // Tested before the expression is parsed, so that a bare "panic;" gets this message instead of
    // one from the expression parser.
    if (current_.Kind() == TokenKind::Semicolon)
        return ErrorAt(current_, ErrorCode::SyntaxError, "Expected expression after 'panic'.");
    QV_TRY_ASSIGN(AstNodePtr value, ParseExpression(0));
    if (!Match(TokenKind::Semicolon))
        return ErrorAt(current_, ErrorCode::SyntaxError, "Expected ';' after 'panic'.");
    auto node = MakeNode<AstNodePanicStmt>(keyword, std::move(value));
    if (!node)
        return PlainError(ErrorCode::OutOfMemory, "Failed to allocate panic statement node.");
    return AstNodePtr(std::move(node));
}

// Checks the syntax alone: whether a loop or switch encloses the statement is not looked at here.
// The same holds for 'continue'.
ResultOr<AstNodePtr> Parser::ParseBreakStatement() {
    const ScriptToken keyword = current_;
    QV_TRY(Advance());
    if (!Match(TokenKind::Semicolon))
        return ErrorAt(current_, ErrorCode::SyntaxError, "Expected ';' after 'break'.");
    auto node = MakeNode<AstNodeBreakStmt>(keyword);
    if (!node)
        return PlainError(ErrorCode::OutOfMemory, "Failed to allocate break statement node.");
    return AstNodePtr(std::move(node));
}

ResultOr<AstNodePtr> Parser::ParseContinueStatement() {
    const ScriptToken keyword = current_;
    QV_TRY(Advance());
    if (!Match(TokenKind::Semicolon))
        return ErrorAt(current_, ErrorCode::SyntaxError, "Expected ';' after 'continue'.");
    auto node = MakeNode<AstNodeContinueStmt>(keyword);
    if (!node)
        return PlainError(ErrorCode::OutOfMemory, "Failed to allocate continue statement node.");
    return AstNodePtr(std::move(node));
}

namespace {

// The statements of a block from `start` on, moved to `into`.
void TakeStatementsFrom(AstNodeList& level, std::size_t start, AstNodeList& into) {
    for (std::size_t i = start; i < level.size(); ++i)
        into.push_back(std::move(level[i]));
    level.resize(start);
}

}  // namespace

// Collects the cases in source order and the default statements in a list of their own, so the
// node is not told where 'default' stood among the cases. Each section is parsed in the enclosing
// level, like a block, and moved out before the next one starts, so its declarations are not
// visible to later sections.
ResultOr<AstNodePtr> Parser::ParseSwitchStatement() {
    const ScriptToken keyword = current_;
    QV_TRY(Advance());
    if (!Match(TokenKind::LeftParen))
        return ErrorAt(current_, ErrorCode::SyntaxError, "Expected '(' after 'switch'.");
    QV_TRY_ASSIGN(AstNodePtr condition, ParseExpression(0));
    if (!Match(TokenKind::RightParen))
        return ErrorAt(current_, ErrorCode::SyntaxError, "Expected ')' after switch condition.");
    if (!Match(TokenKind::LeftBrace))
        return ErrorAt(current_, ErrorCode::SyntaxError, "Expected '{' after switch condition.");
    std::vector<SwitchCase> cases;
    AstNodeList defaults;
    while (!IsAtEnd() && current_.Kind() != TokenKind::RightBrace) {
        if (Match(TokenKind::Case)) {
            SwitchCase section;
            QV_TRY_ASSIGN(section.value, ParseExpression(0));
            if (!Match(TokenKind::Colon))
                return ErrorAt(current_, ErrorCode::SyntaxError, "Expected ':' after case expression.");
            // Braces around a case body are optional, and they decide which tokens end it and
            // whether a '}' is consumed with it.
            const bool braced = Match(TokenKind::LeftBrace);
            const std::size_t start = blocks_.back().statements.size();
            ScopeMark scope(blocks_);
            while (!IsAtEnd()) {
                const TokenKind kind = current_.Kind();
                // Without braces a '}' belongs to the switch and is left for the outer loop, and
                // the next 'case' or 'default' also ends the body. With braces only '}' ends it
                // here, and it is matched once the statements are taken.
                if (kind == TokenKind::RightBrace ||
                    (!braced && (kind == TokenKind::Case || kind == TokenKind::Default)))
                    break;
                // Must be the last thing in a case, because reading stops here. In "case 1: a();
                // fallthrough; b();" the outer loop then meets b and reports that 'case' or
                // 'default' was expected; in a braced body the missing '}' is reported.
                if (kind == TokenKind::Fallthrough) {
                    QV_TRY(Advance());
                    if (!Match(TokenKind::Semicolon))
                        return ErrorAt(current_, ErrorCode::SyntaxError, "Expected ';' after 'fallthrough'.");
                    section.fallthrough = true;
                    break;
                }
                // Kept with the enclosing statements while the case is read,
                // so that a function declared in it finds what the case
                // declared before it.
                QV_TRY_ASSIGN(AstNodePtr statement, ParseDeclaration());
                blocks_.back().statements.push_back(std::move(statement));
            }
            // Runs for an empty body too, where nothing was added and the section's list gets
            // nothing.
            TakeStatementsFrom(blocks_.back().statements, start, section.statements);
            if (braced && !Match(TokenKind::RightBrace))
                return ErrorAt(current_, ErrorCode::SyntaxError, "Expected '}' after case body.");
            cases.push_back(std::move(section));
        } else if (Match(TokenKind::Default)) {
            if (!Match(TokenKind::Colon))
                return ErrorAt(current_, ErrorCode::SyntaxError, "Expected ':' after 'default'.");
            const std::size_t start = blocks_.back().statements.size();
            ScopeMark scope(blocks_);
            // Has no brace or 'fallthrough' handling of its own: a '{' after the colon goes to
            // ParseDeclaration like any other token. A second 'default' adds its statements to the
            // same list.
            while (!IsAtEnd() && current_.Kind() != TokenKind::Case && current_.Kind() != TokenKind::RightBrace) {
                QV_TRY_ASSIGN(AstNodePtr statement, ParseDeclaration());
                blocks_.back().statements.push_back(std::move(statement));
            }
            TakeStatementsFrom(blocks_.back().statements, start, defaults);
        } else {
            return ErrorAt(current_, ErrorCode::SyntaxError, "Expected 'case' or 'default' in switch statement.");
        }
    }
    // Also reached when the input ends in the middle of a section without braces, as both loops
    // stop there; the unclosed switch is reported here.
    if (!Match(TokenKind::RightBrace))
        return ErrorAt(current_, ErrorCode::SyntaxError, "Expected '}' after switch body.");
    auto node = MakeNode<AstNodeSwitchStmt>(keyword, std::move(condition), std::move(cases), std::move(defaults));
    if (!node)
        return PlainError(ErrorCode::OutOfMemory, "Failed to allocate switch statement node.");
    return AstNodePtr(std::move(node));
}

// Accepts "import;" with a null module, and any expression as the module. An alias is derived only
// from a plain string literal; for everything else it is passed on empty.
ResultOr<AstNodePtr> Parser::ParseImportStatement() {
    const ScriptToken keyword = current_;
    QV_TRY(Advance());
    AstNodePtr module;
    if (current_.Kind() != TokenKind::Semicolon) {
        QV_TRY_ASSIGN(module, ParseExpression(0));
    }
    if (!Match(TokenKind::Semicolon))
        return ErrorAt(current_, ErrorCode::SyntaxError, "Expected ';' after 'import'.");
    std::string alias;
    // The kind is tested before the cast to AstNodeLiteral below, which checks nothing itself, and
    // the null test comes first for an import without a module. The token test leaves out literals
    // that are not strings.
    if (module && module->GetKind() == AstNodeKind::Literal &&
        (module->GetToken() == TokenKind::String || module->GetToken() == TokenKind::EscString)) {
        std::string path;
        QV_TRY(Object::ToString(static_cast<const AstNodeLiteral&>(*module).GetValue(), path));
        // Worked out before the module is moved into the node. For import "tools/scale.qs" the
        // alias is "scale".
        alias = ImportAlias(path);
    }
    auto node = MakeNode<AstNodeImportStmt>(keyword, std::move(module), std::move(alias));
    if (!node)
        return PlainError(ErrorCode::OutOfMemory, "Failed to allocate import statement node.");
    return AstNodePtr(std::move(node));
}

// The name of a type with sub-items is exported as a bare identifier node; anything else is parsed
// as an expression, and "export;" leaves the exported node null.
ResultOr<AstNodePtr> Parser::ParseExportStatement() {
    const ScriptToken keyword = current_;
    QV_TRY(Advance());
    AstNodePtr exported;
    if (current_.Kind() == TokenKind::Name) {
        TypeEntryRef type = FindType(current_.View());
        // Both tests are needed: an unknown name or a type without sub-items falls through to
        // ParseExpression with current_ still on the name. Once the identifier is taken, ';' must
        // follow, so a longer expression starting with such a type name is a syntax error.
        if (type && HasSubItems(type.Get())) {
            auto identifier = MakeNode<AstNodeIdentifier>();
            if (!identifier)
                return PlainError(ErrorCode::OutOfMemory, "Failed to allocate identifier node.");
            // Before Advance(), because the identifier is made from the name token still in
            // current_.
            QV_TRY(identifier->Init(current_, nullptr, nullptr, nullptr, nullptr, false));
            exported = std::move(identifier);
            QV_TRY(Advance());
        }
    }
    if (!exported && current_.Kind() != TokenKind::Semicolon) {
        QV_TRY_ASSIGN(exported, ParseExpression(0));
    }
    if (!Match(TokenKind::Semicolon))
        return ErrorAt(current_, ErrorCode::SyntaxError, "Expected ';' after 'export'.");
    auto node = MakeNode<AstNodeExportStmt>(keyword, std::move(exported));
    if (!node)
        return PlainError(ErrorCode::OutOfMemory, "Failed to allocate export statement node.");
    return AstNodePtr(std::move(node));
}

// Consumes the closing ';', which the 'for' header relies on for its first clause. The node is
// made from the expression alone, without a token of its own.
ResultOr<AstNodePtr> Parser::ParseExpressionStatement() {
    QV_TRY_ASSIGN(AstNodePtr expression, ParseExpression(0));
    if (!Match(TokenKind::Semicolon))
        return ErrorAt(current_, ErrorCode::SyntaxError, "Expected ';' after expression.");
    auto node = MakeNode<AstNodeExprStmt>(std::move(expression));
    if (!node)
        return PlainError(ErrorCode::OutOfMemory, "Failed to allocate expression statement node.");
    return AstNodePtr(std::move(node));
}

}  // namespace QvMeasSrv
