// The script lexer: a forward-only cursor over text it does not own that
// cuts one token per request. It never allocates and never copies text:
// tokens are views into the source, which must outlive them.
//
// Lexical errors come back as message tokens (kind 102) whose text is the
// message; the parser turns them into errors. The text ends at its length or
// at its first NUL. Lines count from 0; the first line starts at column 0 and
// every later line at column 1. Positions are 16-bit: a token that would end
// past column 65535 or line 65535, or be longer than 65535 characters, is
// refused with a message token, as is a text longer than 4 GiB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "measlib/script/tokens.h"

namespace QvMeasSrv {

class ScriptLexer {
  public:
    ScriptLexer(const char* text, std::size_t length) noexcept;
    explicit ScriptLexer(const std::string& text) noexcept : ScriptLexer(text.data(), text.size()) {}
    explicit ScriptLexer(const char* text) noexcept;

    // The next token; the end-of-input token once the text is used up.
    ScriptToken NextToken() noexcept;

    // Cursor helpers.
    bool IsAtEnd() const noexcept;
    char Peek() const noexcept;
    char PeekNext() const noexcept;
    bool Match(char expected) noexcept;
    void Advance(std::uint32_t count) noexcept;

  private:
    ScriptToken MakeToken(TokenKind kind) const noexcept;
    ScriptToken ErrorToken(const char* message) const noexcept;
    void SkipWhitespace() noexcept;
    ScriptToken ScanIdentifier(TokenKind kind) noexcept;
    ScriptToken ScanString(TokenKind kind) noexcept;
    ScriptToken ScanNumber() noexcept;
    const char* End() const noexcept { return begin_ + length_; }

    const char* cursor_;
    const char* tokenStart_;
    const char* begin_;
    std::uint32_t length_;
    // Counted wider than a position holds, so that an overflow is seen.
    std::uint32_t column_ = 0;
    std::uint32_t line_ = 0;
    std::uint32_t tokenColumn_ = 0;
    bool tooLong_ = false;
};

// Delimits a number literal whose first digit lies just before `cursor`.
// On success `kind` is Real, Sint or Uint and `consumed` the characters read
// after the first digit; on failure `error` is the message (and `consumed`
// where the scan stopped).
void ScanNumberLiteral(const char* cursor, const char* end, TokenKind& kind, std::uint32_t& consumed,
                       const char*& error) noexcept;

// Every token of the text, stopping before the end of input or the first
// lexical error.
std::vector<ScriptToken> TokenizeText(const std::string& text);

}  // namespace QvMeasSrv
