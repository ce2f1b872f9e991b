// Expressions: the precedence-climbing driver with its table of parse
// rules, and the operator handlers (binary, logical, unary, postfix
// increment, conditional, assignment and compound assignment).
#include <utility>

#include "parser_internal.h"

namespace QvMeasSrv {

namespace {

// The binary operator token of a compound assignment.
TokenKind CompoundOperator(TokenKind kind) noexcept {
    switch (kind) {
        case TokenKind::PlusAssign: return TokenKind::Plus;
        case TokenKind::MinusAssign: return TokenKind::Minus;
        case TokenKind::StarAssign: return TokenKind::Star;
        case TokenKind::SlashAssign: return TokenKind::Slash;
        case TokenKind::PercentAssign: return TokenKind::Percent;
        case TokenKind::AmpAssign: return TokenKind::Amp;
        case TokenKind::PipeAssign: return TokenKind::Pipe;
        case TokenKind::CaretAssign: return TokenKind::Caret;
        case TokenKind::LessLessAssign: return TokenKind::LessLess;
        case TokenKind::GreaterGreaterAssign: return TokenKind::GreaterGreater;
        default: return TokenKind::Message;
    }
}

// Assignment targets: a subscript, or an identifier with a name.
bool IsNamedIdentifier(const AstNode& node) noexcept {
    return node.GetKind() == AstNodeKind::Identifier && IsNameToken(node.GetToken()) && !node.GetName().empty();
}

}  // namespace

const Parser::ParseRule& Parser::GetParseRule(TokenKind kind) noexcept {
    using P = Parser;
    static const ParseRule kNone{nullptr, nullptr, 0};
    static const ParseRule kAssignment{nullptr, &P::ParseAssignment, 0};
    static const ParseRule kTernary{nullptr, &P::ParseTernary, 1};
    static const ParseRule kOr{nullptr, &P::ParseLogicalOr, 2};
    static const ParseRule kAnd{nullptr, &P::ParseLogicalAnd, 3};
    static const ParseRule kBitOr{nullptr, &P::ParseBinary, 4};
    static const ParseRule kBitXor{nullptr, &P::ParseBinary, 5};
    static const ParseRule kBitAnd{nullptr, &P::ParseBinary, 6};
    static const ParseRule kEquality{nullptr, &P::ParseBinary, 7};
    static const ParseRule kComparison{nullptr, &P::ParseBinary, 8};
    static const ParseRule kShift{nullptr, &P::ParseBinary, 9};
    static const ParseRule kTerm{&P::ParseUnary, &P::ParseBinary, 10};
    static const ParseRule kFactor{nullptr, &P::ParseBinary, 11};
    static const ParseRule kPrefix{&P::ParseUnary, nullptr, 0};
    static const ParseRule kNew{&P::ParseUnary, nullptr, 12};
    static const ParseRule kIncrement{&P::ParseUnary, &P::ParsePostfixIncrement, 13};
    static const ParseRule kGrouping{&P::ParseGrouping, nullptr, 0};
    static const ParseRule kList{&P::ParseListLiteral, nullptr, 0};
    static const ParseRule kLiteral{&P::ParseLiteral, nullptr, 0};
    static const ParseRule kName{&P::ParseNameExpression, nullptr, 0};
    static const ParseRule kEnvironmentName{&P::ParseIdentifier, nullptr, 0};
    static const ParseRule kInterpolated{&P::ParseInterpolatedString, nullptr, 0};

    switch (kind) {
        case TokenKind::Assign:
        case TokenKind::PlusAssign:
        case TokenKind::MinusAssign:
        case TokenKind::StarAssign:
        case TokenKind::SlashAssign:
        case TokenKind::PercentAssign:
        case TokenKind::AmpAssign:
        case TokenKind::PipeAssign:
        case TokenKind::CaretAssign:
        case TokenKind::LessLessAssign:
        case TokenKind::GreaterGreaterAssign: return kAssignment;
        case TokenKind::Question: return kTernary;
        case TokenKind::PipePipe: return kOr;
        case TokenKind::AmpAmp: return kAnd;
        case TokenKind::Pipe: return kBitOr;
        case TokenKind::Caret: return kBitXor;
        case TokenKind::Amp: return kBitAnd;
        case TokenKind::EqualEqual:
        case TokenKind::BangEqual: return kEquality;
        case TokenKind::Less:
        case TokenKind::Greater:
        case TokenKind::LessEqual:
        case TokenKind::GreaterEqual: return kComparison;
        case TokenKind::LessLess:
        case TokenKind::GreaterGreater: return kShift;
        case TokenKind::Plus:
        case TokenKind::Minus: return kTerm;
        case TokenKind::Star:
        case TokenKind::Slash:
        case TokenKind::Percent: return kFactor;
        case TokenKind::Bang:
        case TokenKind::Tilde: return kPrefix;
        case TokenKind::New: return kNew;
        case TokenKind::PlusPlus:
        case TokenKind::MinusMinus: return kIncrement;
        case TokenKind::LeftParen: return kGrouping;
        case TokenKind::LeftBracket: return kList;
        case TokenKind::Real:
        case TokenKind::Sint:
        case TokenKind::Uint:
        case TokenKind::String:
        case TokenKind::EscString:
        case TokenKind::This:
        case TokenKind::True:
        case TokenKind::Null:
        case TokenKind::False:
        case TokenKind::Super: return kLiteral;
        case TokenKind::Name: return kName;
        case TokenKind::EnvName:
        case TokenKind::EscEnvName: return kEnvironmentName;
        case TokenKind::IntString: return kInterpolated;
        default: return kNone;
    }
}

ResultOr<AstNodePtr> Parser::ParseExpression(std::uint32_t minimumPrecedence) {
    const ParseRule& rule = GetParseRule(current_.Kind());
    if (rule.prefix == nullptr)
        return ErrorAt(current_, ErrorCode::SyntaxError, "Expected an expression.");
    NestingGuard nesting(*this);
    QV_TRY(nesting.Enter());
    QV_TRY_ASSIGN(AstNodePtr node, (this->*rule.prefix)());
    QV_TRY_ASSIGN(node, ParsePostfix(std::move(node)));
    while (!IsAtEnd()) {
        const ParseRule& infix = GetParseRule(current_.Kind());
        if (infix.infix == nullptr || infix.precedence < minimumPrecedence)
            break;
        // Every operator applied here makes the tree one level deeper.
        QV_TRY(nesting.Enter());
        QV_TRY_ASSIGN(node, (this->*infix.infix)(std::move(node)));
    }
    return node;
}

ResultOr<AstNodePtr> Parser::ParseBinaryWith(AstNodePtr left, std::uint32_t rightPrecedence) {
    QV_TRY(Advance());
    const ScriptToken op = previous_;
    QV_TRY_ASSIGN(AstNodePtr right, ParseExpression(rightPrecedence));
    auto node = MakeNode<AstNodeBinary>();
    if (!node)
        return PlainError(ErrorCode::OutOfMemory, "Failed to allocate binary expression node.");
    QV_TRY(node->Init(op, left, right, nullptr));
    return AstNodePtr(std::move(node));
}

ResultOr<AstNodePtr> Parser::ParseBinary(AstNodePtr left) {
    const std::uint32_t precedence = GetParseRule(current_.Kind()).precedence;
    return ParseBinaryWith(std::move(left), precedence + 1);
}

ResultOr<AstNodePtr> Parser::ParseLogicalOr(AstNodePtr left) { return ParseBinaryWith(std::move(left), 3); }

ResultOr<AstNodePtr> Parser::ParseLogicalAnd(AstNodePtr left) { return ParseBinaryWith(std::move(left), 4); }

ResultOr<AstNodePtr> Parser::ParseUnary() {
    const ScriptToken op = current_;
    QV_TRY(Advance());
    QV_TRY_ASSIGN(AstNodePtr operand, ParseExpression(12));
    auto node = MakeNode<AstNodeUnary>(true);
    if (!node)
        return PlainError(ErrorCode::OutOfMemory, "Failed to allocate unary expression.");
    QV_TRY(node->Init(op, operand, nullptr));
    return AstNodePtr(std::move(node));
}

ResultOr<AstNodePtr> Parser::ParsePostfixIncrement(AstNodePtr operand) {
    QV_TRY(Advance());
    auto node = MakeNode<AstNodeUnary>(false);
    if (!node)
        return PlainError(ErrorCode::OutOfMemory, "Failed to allocate unary expression.");
    QV_TRY(node->Init(previous_, operand, nullptr));
    return AstNodePtr(std::move(node));
}

ResultOr<AstNodePtr> Parser::ParseTernary(AstNodePtr condition) {
    QV_TRY(Advance());
    const ScriptToken question = previous_;
    QV_TRY_ASSIGN(AstNodePtr middle, ParseExpression(0));
    if (!Match(TokenKind::Colon))
        return ErrorAt(current_, ErrorCode::SyntaxError, "Expected ':' in ternary expression.");
    QV_TRY_ASSIGN(AstNodePtr last, ParseExpression(1));
    auto node = MakeNode<AstNodeTernary>();
    if (!node)
        return PlainError(ErrorCode::OutOfMemory, "Failed to allocate ternary expression node.");
    QV_TRY(node->Init(question, condition, middle, last));
    return AstNodePtr(std::move(node));
}

ResultOr<AstNodePtr> Parser::ParseAssignment(AstNodePtr left) {
    const ScriptToken op = current_;
    if (op.Kind() != TokenKind::Assign)
        return ParseCompoundAssignment(std::move(left), op);
    if (!Match(TokenKind::Assign))
        return left;
    AstNodePtr value;
    if (current_.Kind() == TokenKind::Try) {
        const ScriptToken tryToken = current_;
        QV_TRY(Advance());
        QV_TRY_ASSIGN(AstNodePtr wrapped, ParseExpression(0));
        value = MakeNode<AstNodeTry>(tryToken, std::move(wrapped));
        if (!value)
            return PlainError(ErrorCode::OutOfMemory, "Failed to allocate try expression node.");
    } else {
        QV_TRY_ASSIGN(value, ParseExpression(0));
    }
    if (left->GetKind() != AstNodeKind::Subscript && !IsNamedIdentifier(*left))
        return ErrorAt(op, ErrorCode::SyntaxError, "Invalid assignment.");
    auto node = MakeNode<AstNodeAssign>(op, std::move(left), std::move(value));
    if (!node)
        return PlainError(ErrorCode::OutOfMemory, "Failed to allocate assignment node.");
    QV_TRY(node->TypeAsTarget());
    return AstNodePtr(std::move(node));
}

ResultOr<AstNodePtr> Parser::ParseCompoundAssignment(AstNodePtr left, const ScriptToken& op) {
    QV_TRY(Advance());
    QV_TRY_ASSIGN(AstNodePtr value, ParseExpression(0));
    const ScriptToken binaryToken(CompoundOperator(op.Kind()), op.Text(), op.Length(), op.Line(), op.Column());
    auto binary = MakeNode<AstNodeBinary>();
    if (!binary)
        return PlainError(ErrorCode::OutOfMemory, "Failed to allocate binary expression node.");
    QV_TRY(binary->Init(binaryToken, left, value, nullptr));
    const ScriptToken assignToken(TokenKind::Assign, op.Text(), op.Length(), op.Line(), op.Column());

    AstNodePtr target;
    if (left->GetKind() == AstNodeKind::Subscript) {
        const auto& subscript = static_cast<const AstNodeSubscript&>(*left);
        auto fresh = MakeNode<AstNodeSubscript>();
        if (!fresh)
            return PlainError(ErrorCode::OutOfMemory, "Failed to allocate subscript expression node.");
        QV_TRY(fresh->Init(subscript.GetObject(), subscript.GetIndex(), subscript.GetTypeEntry().Get(), true,
                           subscript.GetPosition()));
        target = std::move(fresh);
    } else if (left->GetKind() == AstNodeKind::PropGet) {
        const auto& member = static_cast<const AstNodePropGet&>(*left);
        const std::string& name = member.GetMemberName();
        const ScriptToken nameToken(TokenKind::Name, name.data(), static_cast<std::uint32_t>(name.size()), op.Line(),
                                    op.Column());
        target = MakeNode<AstNodePropSet>(member.GetObject(), nameToken, nullptr);
        if (!target)
            return PlainError(ErrorCode::OutOfMemory, "Failed to allocate property set node.");
    } else if (IsNamedIdentifier(*left)) {
        const auto& identifier = static_cast<const AstNodeIdentifier&>(*left);
        const std::string_view name = identifier.GetName();
        const SourcePosition position = identifier.GetPosition();
        const ScriptToken nameToken(identifier.GetToken(), name.data(), static_cast<std::uint32_t>(name.size()),
                                    position.line, position.column);
        auto fresh = MakeNode<AstNodeIdentifier>();
        if (!fresh)
            return PlainError(ErrorCode::OutOfMemory, "Failed to allocate identifier node.");
        QV_TRY(fresh->Init(nameToken, identifier.GetTypeEntry().Get(), identifier.GetHostSymbol().Get(),
                           identifier.GetFunctionMethod().Get(), identifier.GetNativeFunction(), true));
        target = std::move(fresh);
    } else {
        return ErrorAt(op, ErrorCode::SyntaxError, "Invalid compound assignment.");
    }
    auto node = MakeNode<AstNodeAssign>(assignToken, std::move(target), std::move(binary));
    if (!node)
        return PlainError(ErrorCode::OutOfMemory, "Failed to allocate assignment node.");
    QV_TRY(node->TypeAsTarget());
    return AstNodePtr(std::move(node));
}

}  // namespace QvMeasSrv
