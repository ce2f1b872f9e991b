// Operands and the postfix chain: grouping, literal tokens, list and
// composite literals, interpolated strings, member access and assignment,
// subscripts and calls.
#include <string>
#include <utility>

#include "measlib/foundation/error_conversions.h"
#include "measlib/model/type_entry_queries.h"
#include "measlib/model/type_ids.h"
#include "measlib/model/type_resolvers.h"
#include "measlib/script/collections.h"
#include "measlib/script/object_types.h"
#include "measlib/script/struct_objects.h"
#include "parser_internal.h"

namespace QvMeasSrv {

// Builds AST nodes for operands and for the chain of members, subscripts and calls behind them,
// reading one token ahead: current_ is the token being decided on, previous_ the one just
// consumed. ParsePostfix extends an operand link by link, leaving a '(' to ParseCall and, behind a
// member that names a structured type, a '{' to ParseCompositeLiteralBody. Nested expressions go
// back through ParseExpression, and the ones inside a string run on a lexer of their own while the
// outer token stream is saved. Failures return at once as a Result, so a half-built node is never
// handed on.
ResultOr<AstNodePtr> Parser::ParseGrouping() {
    QV_TRY(Advance());
    QV_TRY_ASSIGN(AstNodePtr inner, ParseExpression(0));
    if (!Match(TokenKind::RightParen))
        return ErrorAt(current_, ErrorCode::SyntaxError, "Expected ')' after expression.");
    auto node = MakeNode<AstNodeGroup>(std::move(inner));
    if (!node)
        return PlainError(ErrorCode::OutOfMemory, "Failed to allocate group expression node.");
    return AstNodePtr(std::move(node));
}

// Works on previous_, because the Advance has already moved the literal out of current_.
ResultOr<AstNodePtr> Parser::ParseLiteral() {
    QV_TRY(Advance());
    auto node = MakeNode<AstNodeLiteral>();
    if (!node)
        return PlainError(ErrorCode::OutOfMemory, "Failed to allocate literal expression.");
    QV_TRY(node->InitFromToken(previous_));
    return AstNodePtr(std::move(node));
}

// Reads '[' elements ']' into a literal node that holds an empty list value plus the element
// expressions. The elements stay expressions here; nothing is evaluated while parsing.
ResultOr<AstNodePtr> Parser::ParseListLiteral() {
    // Copied before the Match, which moves current_ on; the node is later initialised with this
    // opening token.
    const ScriptToken open = current_;
    if (!Match(TokenKind::LeftBracket))
        return ErrorAt(current_, ErrorCode::SyntaxError, "Expected '[' at beginning of list literal.");
    AstNodeList elements;
    // Testing for ']' at the top of the loop accepts both an empty list and a trailing comma: in
    // "[1, 2,]" the comma after 2 is consumed, the test sees ']' and the loop ends with two
    // elements.
    while (current_.Kind() != TokenKind::RightBracket) {
        QV_TRY_ASSIGN(AstNodePtr element, ParseExpression(1));
        elements.push_back(std::move(element));
        if (!Match(TokenKind::Comma))
            break;
    }
    if (!Match(TokenKind::RightBracket))
        return ErrorAt(current_, ErrorCode::SyntaxError, "Expected ']' at end of list literal.");
    auto node = MakeNode<AstNodeLiteral>();
    if (!node)
        return PlainError(ErrorCode::OutOfMemory, "Failed to allocate literal node.");
    Object list;
    ListRecord record;
    Object::SetListMoved(list, record);
    // The elements go in the place that composite literals use for their keys, and the list of
    // values stays empty.
    QV_TRY(node->InitWithValue(open, list, elements, AstNodeList()));
    return AstNodePtr(std::move(node));
}

// Reads the type in front of the brace and leaves the rest to ParseCompositeLiteralBody, which
// uses the type without a null check; hence the check here.
ResultOr<AstNodePtr> Parser::ParseCompositeLiteral() {
    QV_TRY_ASSIGN(TypeEntryRef type, ParseTypeSpecification());
    if (!type)
        return PlainError(ErrorCode::NotFound, "Composite literal type is null.");
    return ParseCompositeLiteralBody(type.Get());
}

// Reads the braces of a composite literal whose type is already known. Entries are either all "key
// : value" or all single expressions, which are collected in keys while values stays empty. The
// type must not be null; ParseCompositeLiteral and ParsePostfix both check it before they call.
ResultOr<AstNodePtr> Parser::ParseCompositeLiteralBody(IQvMeasTypeEntry* type) {
    const ScriptToken open = current_;
    if (!Match(TokenKind::LeftBrace))
        return ErrorAt(current_, ErrorCode::SyntaxError, "Expected '{' after type name in composite literal.");
    AstNodeList keys;
    AstNodeList values;
    while (current_.Kind() != TokenKind::RightBrace) {
        QV_TRY_ASSIGN(AstNodePtr key, ParseExpression(1));
        keys.push_back(std::move(key));
        if (Match(TokenKind::Colon)) {
            QV_TRY_ASSIGN(AstNodePtr value, ParseExpression(1));
            values.push_back(std::move(value));
        }
        // Runs after each entry, so mixing the two forms is caught in either order. "{a: 1, b}"
        // reaches two keys and one value at b; "{a, b: 1}" passes at a, since values is still
        // empty, and fails at b with the same counts.
        if (!values.empty() && values.size() != keys.size())
            return ErrorAt(current_, ErrorCode::Mismatch, "Not all keys are mapped to values.");
        if (!Match(TokenKind::Comma))
            break;
    }
    if (!Match(TokenKind::RightBrace))
        return ErrorAt(current_, ErrorCode::SyntaxError, "Expected '}' at end of composite literal.");
    auto node = MakeNode<AstNodeLiteral>();
    if (!node)
        return PlainError(ErrorCode::OutOfMemory, "Failed to allocate literal node.");

    Object value;
    // The value made below is only the starting object of the literal's type; the entries travel
    // beside it as expressions. DICT, MAP and LIST are recognised by name before the tests on the
    // type's structure, so those tests only see the remaining types.
    const std::string name = GetTypeNameString(type);
    if (name == "DICT") {
        DictRecord record = DictRecord::Init();
        Object::SetDict(value, record);
    } else if (name == "MAP") {
        MapRecord record;
        QV_TRY(Object::SetMap(value, record, nullptr));
    } else if (name == "LIST") {
        ListRecord record;
        Object::SetListMoved(value, record);
    } else if (HasSubItems(type)) {
        StructRecord record(type);
        QV_TRY(Object::SetStructMoved(value, record, type));
    } else if (IsArrayType(type) || IsValidTypeId(GetTypeId(type))) {
        // Arrays and types with a valid type id have no record of their own here; their object
        // comes from CreateObjectOfType.
        QV_TRY_ASSIGN(value, CreateObjectOfType(type));
    } else {
        return ErrorAt(previous_, ErrorCode::Mismatch, "Incompatible literal type.");
    }
    QV_TRY(node->InitWithValue(open, value, keys, values));
    return AstNodePtr(std::move(node));
}

// Parses a stretch of string text as an expression by pointing this same parser at a second lexer.
// Blocks, environment and the other parser members stay in place, so the embedded expression is
// parsed in the surrounding context.
ResultOr<AstNodePtr> Parser::ParseEmbeddedExpression(const char* text, std::size_t length) {
    const TokenStreamState saved = SaveTokenStream();
    ScriptLexer lexer(text, length);
    Init(&lexer);
    // The early returns of QV_TRY leave only this lambda, not the method, so a failed expression
    // still reaches the restore below. Without that the parser would keep a pointer to the local
    // lexer after it is gone.
    ResultOr<AstNodePtr> expression = CallGuarded([&]() -> ResultOr<AstNodePtr> {
        QV_TRY(Advance());
        return ParseExpression(0);
    });
    RestoreTokenStream(saved);
    return expression;
}

// Splits a string token into decoded text pieces and the expressions between them. A string
// without "${" becomes an ordinary literal node; otherwise the node receives one more piece than
// expressions, in alternating order starting with a piece.
ResultOr<AstNodePtr> Parser::ParseInterpolatedString() {
    QV_TRY(Advance());
    const ScriptToken token = previous_;
    // The body leaves out two characters at the front of the token and one at its end: a token of
    // 10 characters has a body of 7 starting at index 2. Shorter tokens than 3 get an empty body,
    // which also keeps the unsigned subtraction below from wrapping.
    const char* body = token.Length() >= 3 ? token.Text() + 2 : "";
    const std::size_t n = token.Length() >= 3 ? token.Length() - 3 : 0;

    bool interpolated = false;
    // A first pass that only asks whether a "${" occurs. Writing the bound as i + 1 < n keeps
    // body[i + 1] in range and is also right for n = 0, where n - 1 would wrap.
    for (std::size_t i = 0; i + 1 < n;) {
        if (body[i] == '\\') {
            // Skips the backslash with the character it escapes, so "\${" does not start an
            // expression.
            i += 2;
        } else if (body[i] == '$' && body[i + 1] == '{') {
            interpolated = true;
            break;
        } else {
            ++i;
        }
    }
    if (!interpolated) {
        auto node = MakeNode<AstNodeLiteral>();
        if (!node)
            return PlainError(ErrorCode::OutOfMemory, "Failed to allocate literal expression.");
        QV_TRY(node->InitFromToken(token));
        return AstNodePtr(std::move(node));
    }

    std::vector<std::string> parts;
    AstNodeList expressions;
    std::size_t offset = 0;
    // Each round takes the text up to the next "${", then the expression up to its closing brace,
    // and continues behind that brace.
    while (offset < n) {
        std::size_t end = offset;
        while (end < n) {
            if (body[end] == '\\') {
                end += 2;
                continue;
            }
            if (body[end] == '$' && end + 1 < n && body[end + 1] == '{')
                break;
            ++end;
        }
        // A backslash as the last character makes the step of two land on n + 1; the clamp keeps
        // the piece's length within the body.
        if (end > n)
            end = n;
        QV_TRY_ASSIGN(std::string piece, DecodeStringEscapes(body + offset, end - offset));
        parts.push_back(std::move(piece));
        // The scan stops either at a "${", which needs end + 1 < n, or at the end of the body.
        // This test therefore means that no expression follows and the piece just stored was the
        // last.
        if (end + 1 >= n)
            break;
        const std::size_t start = end + 2;
        std::size_t close = start;
        // The opening "${" counts as depth 1, and inner braces raise and lower it, so a composite
        // literal inside the expression does not end it early: in "${P{1}}" the first '}' brings
        // the depth from 2 to 1, the second to 0.
        std::uint32_t depth = 1;
        for (; close < n; ++close) {
            if (body[close] == '}' && --depth == 0)
                break;
            if (body[close] == '{')
                ++depth;
        }
        // Covers a "${" at the very end of the body (start equals n) as well as one whose closing
        // brace is not found.
        if (start >= n || close >= n)
            return ErrorAt(current_, ErrorCode::SyntaxError, "Unterminated interpolation expression in string.");
        QV_TRY_ASSIGN(AstNodePtr expression, ParseEmbeddedExpression(body + start, close - start));
        expressions.push_back(std::move(expression));
        offset = close + 1;
    }
    // A body ending in an expression leaves the loop without a last piece. "a${x}" has n = 5 and
    // continues at offset 5, giving one piece and one expression, so an empty piece is added;
    // "a${x}b" already has two pieces and needs none.
    if (parts.size() == expressions.size())
        parts.emplace_back();
    auto node = MakeNode<AstNodeInterpString>(token, std::move(parts), std::move(expressions));
    if (!node)
        return PlainError(ErrorCode::OutOfMemory, "Failed to allocate interpolated string expression.");
    return AstNodePtr(std::move(node));
}

// Wraps the operand in one node per link, so "a.b[1]" becomes a subscript whose object is the
// property get of a. It returns at the first token that cannot continue the chain and leaves that
// token for the caller.
ResultOr<AstNodePtr> Parser::ParsePostfix(AstNodePtr operand) {
    // The guard gives back the levels it entered on whichever path the method returns. A chain is
    // built by a loop, not by recursion, so its length has to be counted explicitly to be held to
    // the nesting bound.
    NestingGuard nesting(*this);
    while (!IsAtEnd()) {
        switch (current_.Kind()) {
            case TokenKind::Dot: {
                QV_TRY(Advance());
                const ScriptToken member = current_;
                if (!Match(TokenKind::Name))
                    return ErrorAt(current_, ErrorCode::SyntaxError, "Expected identifier after '.'.");
                // An assignment to a member ends the chain: the right side is read as a full
                // expression and the set node is returned directly, instead of becoming the
                // operand of a further link.
                if (Match(TokenKind::Assign)) {
                    QV_TRY_ASSIGN(AstNodePtr value, ParseExpression(0));
                    auto node = MakeNode<AstNodePropSet>(std::move(operand), member, std::move(value));
                    if (!node)
                        return PlainError(ErrorCode::OutOfMemory, "Failed to allocate property set node.");
                    return AstNodePtr(std::move(node));
                }
                auto node = MakeNode<AstNodePropGet>(std::move(operand), member);
                if (!node)
                    return PlainError(ErrorCode::OutOfMemory, "Failed to allocate property get node.");
                operand = std::move(node);
                break;
            }
            case TokenKind::LeftBracket: {
                const SourcePosition bracket = current_.Position();
                QV_TRY(Advance());
                QV_TRY_ASSIGN(AstNodePtr index, ParseExpression(1));
                if (!Match(TokenKind::RightBracket))
                    return ErrorAt(current_, ErrorCode::SyntaxError, "Expected ']' after subscript index.");
                auto node = MakeNode<AstNodeSubscript>();
                if (!node)
                    return PlainError(ErrorCode::OutOfMemory, "Failed to allocate subscript expression node.");
                // Only an operand known to be an array supplies an element type. For others the
                // reference stays empty and the node is initialised with a null element type.
                TypeEntryRef element;
                IQvMeasTypeEntry* objectType = operand->GetTypeEntry().Get();
                if (objectType != nullptr && IsArrayType(objectType)) {
                    MeasTypeResolver resolver(this);
                    element = TypeEntryRef(objectType->GetBaseType(&resolver));
                    if (!element)
                        return ErrorAt(previous_, ErrorCode::NotFound, "Failed to get base type of subscript.");
                }
                // The ']' is already consumed, so current_ shows whether an '=' follows and the
                // node learns that it is an assignment target. The '=' itself is not consumed; the
                // next round of the loop returns the operand in front of it.
                QV_TRY(node->Init(operand, index, element.Get(), current_.Kind() == TokenKind::Assign, bracket));
                operand = std::move(node);
                break;
            }
            case TokenKind::LeftParen: {
                bool chainGoesOn = false;
                QV_TRY_ASSIGN(AstNodePtr call, ParseCall(std::move(operand), chainGoesOn));
                if (!chainGoesOn) {
                    // The call of a function by its name ends the chain: a
                    // member, element or call of its result is refused here,
                    // not read as the end of the expression (inside a text
                    // join it would be left out unseen).
                    const TokenKind next = current_.Kind();
                    // Reached only when ParseCall made a call that is not dynamic. For "f(1).x"
                    // the call node is complete and current_ is the '.', which is where the error
                    // is positioned.
                    if (next == TokenKind::Dot || next == TokenKind::LeftBracket || next == TokenKind::LeftParen) {
                        const char* suffix = next == TokenKind::Dot
                                                 ? "' cannot be followed by '.': store it in a variable first."
                                             : next == TokenKind::LeftBracket
                                                 ? "' cannot be followed by '[': store it in a variable first."
                                                 : "' cannot be followed by '(': store it in a variable first.";
                        return ErrorAtQuoted(current_, ErrorCode::SyntaxError, "The result of calling '",
                                             call->GetName(), suffix);
                    }
                    return call;
                }
                operand = std::move(call);
                break;
            }
            case TokenKind::LeftBrace:
                // A qualified type name is read as a property get before the brace shows what it
                // is. If its name finds a type with sub-items, the literal replaces the operand
                // node; otherwise the brace is left unread and the operand returned.
                if (operand->GetKind() == AstNodeKind::PropGet) {
                    TypeEntryRef type = FindType(operand->GetName());
                    if (type && HasSubItems(type.Get()))
                        return ParseCompositeLiteralBody(type.Get());
                }
                return operand;
            default: return operand;
        }
        // Each link of the chain makes the tree one level deeper.
        QV_TRY(nesting.Enter());
    }
    return operand;
}

// Reads the argument list and picks one of four call nodes: dynamic, script, builtin or host.
// chainGoesOn is set only for a dynamic call and tells ParsePostfix whether further links may
// follow the result.
ResultOr<AstNodePtr> Parser::ParseCall(AstNodePtr callee, bool& chainGoesOn) {
    chainGoesOn = false;
    if (environment_ == nullptr)
        return PlainError(ErrorCode::InvalidState, "No environment was specified.");
    QV_TRY(Advance());
    AstNodeList arguments;
    // Unlike a list literal, the argument list takes no trailing comma: after a comma the do loop
    // reads another expression, so "f(1,)" tries to parse ')' as one.
    if (current_.Kind() != TokenKind::RightParen) {
        do {
            QV_TRY_ASSIGN(AstNodePtr argument, ParseExpression(0));
            arguments.push_back(std::move(argument));
        } while (Match(TokenKind::Comma));
    }
    if (!Match(TokenKind::RightParen))
        return ErrorAt(current_, ErrorCode::SyntaxError, "Expected ')' after function argument list.");

    const AstNodeKind calleeKind = callee->GetKind();
    auto dynamicCall = [&]() -> ResultOr<AstNodePtr> {
        auto node = MakeNode<AstNodeCall>();
        if (!node)
            return PlainError(ErrorCode::OutOfMemory, "Failed to allocate call node.");
        QV_TRY(node->InitDynamicCall(callee, arguments));
        chainGoesOn = true;
        return AstNodePtr(std::move(node));
    };
    // Decided before any lookup by name, so a member that shares its name with a function is not
    // bound to that function.
    if (calleeKind == AstNodeKind::PropGet || calleeKind == AstNodeKind::Subscript)
        return dynamicCall();

    const std::string_view name = callee->GetName();
    if (name.empty())
        return ErrorAt(previous_, ErrorCode::SyntaxError, "Callee expression has no name.");

    MethodEntryRef method;
    NativeFunction native = nullptr;
    // The function the name reaches here (a function calling itself
    // included); its arguments are counted against its method entry below.
    std::shared_ptr<AstNodeFunDecl> declaration = FindFunctionDeclaration(name);
    // A script declaration takes precedence over what the identifier itself carries, because the
    // next step only runs while no method entry has been found.
    if (declaration) {
        method = declaration->GetMethodEntry();
        // The owner of the innermost block is the function being read at this moment. Its call to
        // itself skips this count and is checked against the method entry further down.
        if (declaration != blocks_.back().owner && declaration->GetParameters().size() != arguments.size()) {
            return PlainError(ErrorCode::Mismatch,
                              "Number of method parameters does not match number of passed arguments.");
        }
    }
    if (!method && calleeKind == AstNodeKind::Identifier) {
        const auto& identifier = static_cast<const AstNodeIdentifier&>(*callee);
        method = identifier.GetFunctionMethod();
        native = identifier.GetNativeFunction();
    }
    // Without a method entry there are two outcomes: an identifier that names no type either
    // becomes a dynamic call, everything else ends in an error. For a type with sub-items the
    // argument count only decides which message is given.
    if (!method) {
        TypeEntryRef type = FindType(name);
        if (type && HasSubItems(type.Get()) && type->GetEntry()->subItemCount != arguments.size()) {
            return ErrorAt(previous_, ErrorCode::Mismatch,
                           "Number of struct members does not match number of passed arguments.");
        }
        if (!type && calleeKind == AstNodeKind::Identifier)
            return dynamicCall();
        return ErrorAt(previous_, ErrorCode::Mismatch, "Failed to get function information.");
    }
    if (method->GetEntry()->paramCount != arguments.size()) {
        return ErrorAt(previous_, ErrorCode::Mismatch,
                       "Number of method parameters does not match number of passed arguments.");
    }
    auto node = MakeNode<AstNodeCall>();
    if (!node)
        return PlainError(ErrorCode::OutOfMemory, "Failed to allocate call node.");
    // The order matters: a declaration found above wins over a native function, and what has
    // neither goes to the host. In that last case a '#' in the name sets the rpc flag.
    if (declaration) {
        QV_TRY(node->InitScriptCall(callee, arguments, declaration));
    } else if (native != nullptr) {
        QV_TRY(node->InitBuiltinCall(callee, arguments, native, method.Get(), this));
    } else {
        const bool rpc = name.find('#') != std::string_view::npos;
        QV_TRY(node->InitHostCall(callee, arguments, method.Get(), rpc, this));
    }
    return AstNodePtr(std::move(node));
}

}  // namespace QvMeasSrv
