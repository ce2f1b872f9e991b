// Helpers shared by the parser's source files: positioned diagnostics, node
// allocation and the nesting bound.
#pragma once

#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "measlib/foundation/error_codes.h"
#include "measlib/script/parser.h"

namespace QvMeasSrv {

// The message behind the token's position prefix, with the code. A message
// that cannot be built gives the bare internal code. When the token is a
// lexical error (a check after a consume that met it), that error is the one
// reported: "Invalid token : " and the lexer's message.
inline Result ErrorAt(const ScriptToken& token, std::uint32_t code, std::string_view message) noexcept {
    try {
        if (token.Kind() == TokenKind::Message && token.Length() != 0) {
            code = ErrorCode::InvalidToken;
            std::string text = FormatTokenPosition(token, code);
            text += "Invalid token : ";
            text.append(token.View());
            return Result::FromCodeString(code, text, QV_HERE);
        }
        std::string text = FormatTokenPosition(token, code);
        text.append(message);
        return Result::FromCodeString(code, text, QV_HERE);
    } catch (...) {
        return Result::FromCode(ErrorCode::Internal);
    }
}

// The type a variable declared without one takes from its initialiser: the
// initialiser's own, but a LINT for a character read from a text (the
// subscript keeps the text's entry, its value is the character's code).
inline TypeEntryRef InitializerType(const Parser& parser, const AstNode& initializer) {
    TypeEntryRef entry = initializer.GetTypeEntry();
    if (entry && initializer.GetTypeId() == TypeId::LINT) {
        const TypeId held = QvMeasSrv::GetTypeId(entry.Get());
        if (held == TypeId::STRING || held == TypeId::WSTRING)
            return parser.FindType("LINT");
    }
    return entry;
}

// A message without position.
inline Result PlainError(std::uint32_t code, const char* message) noexcept {
    try {
        return Result::FromCodeText(code, message, QV_HERE);
    } catch (...) {
        return Result::FromCode(ErrorCode::Internal);
    }
}

// "<prefix><name><suffix>" behind the token's position.
inline Result ErrorAtQuoted(const ScriptToken& token, std::uint32_t code, const char* prefix, std::string_view name,
                            const char* suffix) noexcept {
    try {
        std::string text(prefix);
        text.append(name);
        text.append(suffix);
        return ErrorAt(token, code, text);
    } catch (...) {
        return Result::FromCode(ErrorCode::Internal);
    }
}

// A new node in one allocation with its count, or null when memory runs out.
template <class Node, class... Args>
std::shared_ptr<Node> MakeNode(Args&&... args) noexcept {
    try {
        return std::make_shared<Node>(std::forward<Args>(args)...);
    } catch (...) {
        return nullptr;
    }
}

inline bool IsNameToken(TokenKind kind) noexcept {
    return kind == TokenKind::Name || kind == TokenKind::EnvName || kind == TokenKind::EscEnvName;
}

// Notes, while a block, loop or switch section is read, where its nodes
// begin in the innermost level's list (see BlockLevel).
class ScopeMark {
  public:
    explicit ScopeMark(std::vector<BlockLevel>& blocks) : blocks_(blocks), level_(blocks.size() - 1) {
        blocks_[level_].scopes.push_back(blocks_[level_].statements.size());
    }
    ~ScopeMark() {
        if (level_ < blocks_.size() && !blocks_[level_].scopes.empty())
            blocks_[level_].scopes.pop_back();
    }
    ScopeMark(const ScopeMark&) = delete;
    ScopeMark& operator=(const ScopeMark&) = delete;

  private:
    std::vector<BlockLevel>& blocks_;
    std::size_t level_;
};

// Counts the nesting levels a parse operation enters and gives them back
// when it ends; the parser refuses to go deeper than its bound.
class NestingGuard {
  public:
    explicit NestingGuard(Parser& parser) noexcept : parser_(parser) {}
    ~NestingGuard() { parser_.nesting_ -= entered_; }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;

    Result Enter() {
        ++entered_;
        return parser_.EnterNesting();
    }

  private:
    Parser& parser_;
    std::uint32_t entered_ = 0;
};

}  // namespace QvMeasSrv
