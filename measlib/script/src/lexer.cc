/*
 * Turns script text into tokens on demand, one per NextToken call, from a cursor that only moves
 * forward. NextToken skips blanks and line comments, marks where the token starts, consumes its
 * first character and hands the rest to operator matching or to the identifier, string or number
 * scanner. The scanners end in MakeToken or ErrorToken, which take the text span and position from
 * the shared cursor, line and column, so the start must be marked before anything is consumed.
 * Errors come back as tokens too, since nothing here throws. Number scanning is a free function
 * that works on plain pointers, without a lexer.
 */
#include "measlib/script/lexer.h"

#include <cstring>

#include "measlib/foundation/strings.h"

namespace QvMeasSrv {

namespace {

// The bound for line, column and token length alike: lines and columns are cast to 16 bits when a
// token is made, so larger values have to be refused first.
constexpr std::uint32_t kMaxPositionValue = 0xFFFF;

// The length is stored so that CheckKeyword can reject most candidates before comparing any text.
struct Keyword {
    const char* text;
    std::uint8_t length;
    TokenKind kind;
};

// The keywords by first letter; each list is short.
constexpr Keyword kKeywords[] = {
    {"auto", 4, TokenKind::Auto},
    {"break", 5, TokenKind::Break},
    {"case", 4, TokenKind::Case},
    {"class", 5, TokenKind::Class},
    {"const", 5, TokenKind::Const},
    {"continue", 8, TokenKind::Continue},
    {"default", 7, TokenKind::Default},
    {"dynamic", 7, TokenKind::Dynamic},
    {"else", 4, TokenKind::Else},
    {"exit", 4, TokenKind::Exit},
    {"export", 6, TokenKind::Export},
    {"extern", 6, TokenKind::Extern},
    {"false", 5, TokenKind::False},
    {"fallthrough", 11, TokenKind::Fallthrough},
    {"for", 3, TokenKind::For},
    {"fun", 3, TokenKind::Fun},
    {"if", 2, TokenKind::If},
    {"import", 6, TokenKind::Import},
    {"in", 2, TokenKind::In},
    {"inout", 5, TokenKind::Inout},
    {"let", 3, TokenKind::Let},
    {"mutable", 7, TokenKind::Mutable},
    {"new", 3, TokenKind::New},
    {"null", 4, TokenKind::Null},
    {"out", 3, TokenKind::Out},
    {"panic", 5, TokenKind::Panic},
    {"persistent", 10, TokenKind::Persistent},
    {"print", 5, TokenKind::Print},
    {"retain", 6, TokenKind::Retain},
    {"return", 6, TokenKind::Return},
    {"rpc", 3, TokenKind::Rpc},
    {"static", 6, TokenKind::Static},
    {"struct", 6, TokenKind::Struct},
    {"super", 5, TokenKind::Super},
    {"switch", 6, TokenKind::Switch},
    {"this", 4, TokenKind::This},
    {"true", 4, TokenKind::True},
    {"try", 3, TokenKind::Try},
    {"var", 3, TokenKind::Var},
    {"volatile", 8, TokenKind::Volatile},
    {"while", 5, TokenKind::While},
};
static_assert(sizeof(kKeywords) / sizeof(kKeywords[0]) == 41, "41 keywords");

// The keyword of an identifier text, or Name.
TokenKind CheckKeyword(const char* text, std::uint32_t length) noexcept {
    // The bounds come from the table: "if" and "in" are the shortest at 2, "fallthrough" the
    // longest at 11, and first letters run from a to w. A keyword outside them would never be
    // found unless this test is widened. The length is tested first, so an empty text is not read.
    if (length < 2 || length > 11 || text[0] < 'a' || text[0] > 'w')
        return TokenKind::Name;
    // The early break relies on the table being ordered by first letter; order within a letter
    // does not matter. For "index" the scan passes the entries up to f, compares text only with
    // "inout" (same letter and length), and stops at "let".
    for (const Keyword& keyword : kKeywords) {
        if (keyword.text[0] > text[0])
            break;
        if (keyword.text[0] == text[0] && keyword.length == length && std::memcmp(keyword.text, text, length) == 0)
            return keyword.kind;
    }
    return TokenKind::Name;
}

bool IsIdentifierChar(char c) noexcept { return IsIdentifierStart(c) || IsDecimalDigit(c); }

bool IsLexerHexDigit(char c) noexcept {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Shared by both end checks of NextToken; it has no text and an unknown position.
const ScriptToken kEndOfInput(TokenKind::EndOfInput, nullptr, 0, SourcePosition::kUnknown, SourcePosition::kUnknown);

}  // namespace

// A longer text is clamped to the 32-bit length and remembered as too long, which makes every
// NextToken call answer with an error instead of scanning a part of it.
ScriptLexer::ScriptLexer(const char* text, std::size_t length) noexcept
    : cursor_(text),
      tokenStart_(text),
      begin_(text),
      length_(length > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(length)),
      tooLong_(length > 0xFFFFFFFFu) {}

ScriptLexer::ScriptLexer(const char* text) noexcept : ScriptLexer(text, SafeStrlen(text)) {}

// A NUL ends the script even when the given length goes on. The null test comes first so that a
// lexer over no text never reads through the cursor.
bool ScriptLexer::IsAtEnd() const noexcept { return begin_ == nullptr || cursor_ >= End() || *cursor_ == '\0'; }

char ScriptLexer::Peek() const noexcept { return IsAtEnd() ? '\0' : *cursor_; }

char ScriptLexer::PeekNext() const noexcept {
    if (IsAtEnd() || cursor_ + 1 >= End())
        return '\0';
    return cursor_[1];
}

// Consumes the character only when it is the expected one, so callers can try alternatives one
// after another.
bool ScriptLexer::Match(char expected) noexcept {
    if (IsAtEnd() || *cursor_ != expected)
        return false;
    ++cursor_;
    ++column_;
    return true;
}

// Checks neither the end nor line breaks: callers must already know that the characters exist, and
// SkipWhitespace handles newlines itself.
void ScriptLexer::Advance(std::uint32_t count) noexcept {
    cursor_ += count;
    column_ += count;
}

// The token's text runs from the marked start to the cursor, so a scanner must have consumed its
// closing character before calling this.
ScriptToken ScriptLexer::MakeToken(TokenKind kind) const noexcept {
    const auto length = static_cast<std::uint32_t>(cursor_ - tokenStart_);
    if (length > kMaxPositionValue)
        return ScriptToken("Token is longer than 65535 characters.");
    // Tests the column after the token, which is never below its start column, so both casts below
    // keep their values. Unchecked, a start column of 65536 would become 0.
    if (line_ > kMaxPositionValue || column_ > kMaxPositionValue)
        return ScriptToken(line_ > kMaxPositionValue ? "Script text has more than 65536 lines."
                                                     : "Script line is longer than 65535 characters.");
    return ScriptToken(kind, tokenStart_, length, static_cast<std::uint16_t>(line_),
                       static_cast<std::uint16_t>(tokenColumn_));
}

// Reports at the start of the token being scanned, not where the scan failed. A position that does
// not fit 16 bits is left out rather than truncated.
ScriptToken ScriptLexer::ErrorToken(const char* message) const noexcept {
    if (line_ > kMaxPositionValue || tokenColumn_ > kMaxPositionValue)
        return ScriptToken(message);
    return ScriptToken(TokenKind::Message, message, static_cast<std::uint32_t>(std::strlen(message)),
                       static_cast<std::uint16_t>(line_), static_cast<std::uint16_t>(tokenColumn_));
}

void ScriptLexer::SkipWhitespace() noexcept {
    while (!IsAtEnd()) {
        const char c = *cursor_;
        if (c == ' ' || c == '\t' || c == '\r') {
            Advance(1);
        } else if (c == '\n') {
            // Not done through Advance, because the column restarts at 1 instead of growing.
            ++cursor_;
            ++line_;
            column_ = 1;
        } else if (c == '/' && PeekNext() == '/') {
            while (!IsAtEnd() && *cursor_ != '\n')
                Advance(1);
        } else {
            return;
        }
    }
}

ScriptToken ScriptLexer::NextToken() noexcept {
    if (tooLong_)
        return ScriptToken("Script text is longer than 4294967295 characters.");
    if (IsAtEnd())
        return kEndOfInput;
    SkipWhitespace();
    tokenStart_ = cursor_;
    tokenColumn_ = column_;
    // Checked again because the text may have ended in blanks or a comment.
    if (IsAtEnd())
        return kEndOfInput;
    const char c = *cursor_;
    // The first character is consumed before the dispatch, so each scanner starts at the second
    // one while the token's start still covers the first.
    Advance(1);
    if (IsDecimalDigit(c))
        return ScanNumber();
    if (IsIdentifierStart(c))
        return ScanIdentifier(TokenKind::Name);
    switch (c) {
        case '!': return MakeToken(Match('=') ? TokenKind::BangEqual : TokenKind::Bang);
        case '#': return MakeToken(TokenKind::Hash);
        case '(': return MakeToken(TokenKind::LeftParen);
        case ')': return MakeToken(TokenKind::RightParen);
        case ',': return MakeToken(TokenKind::Comma);
        case ':': return MakeToken(TokenKind::Colon);
        case ';': return MakeToken(TokenKind::Semicolon);
        case '?': return MakeToken(TokenKind::Question);
        case '[': return MakeToken(TokenKind::LeftBracket);
        case ']': return MakeToken(TokenKind::RightBracket);
        case '{': return MakeToken(TokenKind::LeftBrace);
        case '}': return MakeToken(TokenKind::RightBrace);
        case '~': return MakeToken(TokenKind::Tilde);
        case '%': return MakeToken(Match('=') ? TokenKind::PercentAssign : TokenKind::Percent);
        case '&':
            if (Match('&'))
                return MakeToken(TokenKind::AmpAmp);
            return MakeToken(Match('=') ? TokenKind::AmpAssign : TokenKind::Amp);
        case '*': return MakeToken(Match('=') ? TokenKind::StarAssign : TokenKind::Star);
        case '+':
            if (Match('+'))
                return MakeToken(TokenKind::PlusPlus);
            return MakeToken(Match('=') ? TokenKind::PlusAssign : TokenKind::Plus);
        case '-':
            if (Match('-'))
                return MakeToken(TokenKind::MinusMinus);
            if (Match('>'))
                return MakeToken(TokenKind::Arrow);
            return MakeToken(Match('=') ? TokenKind::MinusAssign : TokenKind::Minus);
        case '.':
            // All three dots are needed; ".." gives two Dot tokens.
            if (Peek() == '.' && PeekNext() == '.') {
                Advance(2);
                return MakeToken(TokenKind::Ellipsis);
            }
            return MakeToken(TokenKind::Dot);
        case '/': return MakeToken(Match('=') ? TokenKind::SlashAssign : TokenKind::Slash);
        // Longer operators are tried before the plain one. "<<=" matches the second '<' and then
        // '=', while "a<-1" gives a name, LessMinus and a number, not Less and Minus.
        case '<':
            if (Match('='))
                return MakeToken(TokenKind::LessEqual);
            if (Match('<'))
                return MakeToken(Match('=') ? TokenKind::LessLessAssign : TokenKind::LessLess);
            if (Match('-'))
                return MakeToken(TokenKind::LessMinus);
            return MakeToken(TokenKind::Less);
        case '=': return MakeToken(Match('=') ? TokenKind::EqualEqual : TokenKind::Assign);
        case '>':
            if (Match('='))
                return MakeToken(TokenKind::GreaterEqual);
            if (Match('>'))
                return MakeToken(Match('=') ? TokenKind::GreaterGreaterAssign : TokenKind::GreaterGreater);
            return MakeToken(TokenKind::Greater);
        case '^': return MakeToken(Match('=') ? TokenKind::CaretAssign : TokenKind::Caret);
        case '|':
            if (Match('|'))
                return MakeToken(TokenKind::PipePipe);
            return MakeToken(Match('=') ? TokenKind::PipeAssign : TokenKind::Pipe);
        case '"': return ScanString(TokenKind::String);
        case '@':
            if (Match('"'))
                return ScanString(TokenKind::EscString);
            return MakeToken(TokenKind::At);
        // Three forms share the '$': an interpolated string, a bare environment name, and a braced
        // one. The bare form is only peeked at, so its first letter is left for ScanIdentifier.
        case '$':
            if (Match('"'))
                return ScanString(TokenKind::IntString);
            if (IsIdentifierStart(Peek()))
                return ScanIdentifier(TokenKind::EnvName);
            if (Match('{'))
                return ScanIdentifier(TokenKind::EscEnvName);
            return MakeToken(TokenKind::Dollar);
        default: return ScriptToken("Unexpected token.");
    }
}

ScriptToken ScriptLexer::ScanIdentifier(TokenKind kind) noexcept {
    for (;;) {
        const char c = Peek();
        // The braced form also accepts special path characters; the NUL test keeps the loop from
        // running on at the end of the text, where Peek gives NUL.
        if (IsIdentifierChar(c) || (kind == TokenKind::EscEnvName && c != '\0' && IsSpecialPathChar(c))) {
            Advance(1);
            continue;
        }
        break;
    }
    // Only plain names are looked up as keywords, so "$if" stays an environment name.
    if (kind == TokenKind::Name) {
        const auto length = static_cast<std::uint32_t>(cursor_ - tokenStart_);
        return MakeToken(CheckKeyword(tokenStart_, length));
    }
    // Match consumes the brace, so the token's text includes it.
    if (kind == TokenKind::EscEnvName && !Match('}'))
        return ErrorToken("Missing '}' after escaped environment variable name.");
    return MakeToken(kind);
}

// Entered with the opening quote already consumed. The token keeps its quotes, prefix and escapes
// as written; nothing is decoded here.
ScriptToken ScriptLexer::ScanString(TokenKind kind) noexcept {
    std::uint32_t depth = 0;
    for (;;) {
        if (IsAtEnd())
            return ErrorToken("Unterminated string.");
        const char c = *cursor_;
        // The character after a backslash is skipped unseen, so an escaped quote does not close
        // the string. In an EscString a backslash is ordinary.
        if (c == '\\' && kind != TokenKind::EscString) {
            Advance(1);
            if (IsAtEnd())
                return ErrorToken("Unterminated string.");
            Advance(1);
            continue;
        }
        if (c == '"') {
            // A doubled quote stands inside the string: @"a""b" is one token of 7 characters.
            if (kind == TokenKind::EscString && PeekNext() == '"') {
                Advance(2);
                continue;
            }
            // In an IntString a quote closes only outside "${...}". In $"${f("x")}" the depth is 1
            // at the quotes around x, so they are passed over, and the last quote closes at depth
            // 0.
            if (kind != TokenKind::IntString || depth == 0) {
                Advance(1);
                return MakeToken(kind);
            }
        } else if (kind == TokenKind::IntString) {
            if (c == '$' && PeekNext() == '{') {
                Advance(2);
                ++depth;
                continue;
            }
            if (c == '}' && depth > 0)
                --depth;
        }
        Advance(1);
    }
}

ScriptToken ScriptLexer::ScanNumber() noexcept {
    TokenKind kind = TokenKind::Sint;
    std::uint32_t consumed = 0;
    const char* error = nullptr;
    ScanNumberLiteral(cursor_, End(), kind, consumed, error);
    // Done before the error test, so the next token starts after the malformed part.
    Advance(consumed);
    if (error != nullptr)
        return ErrorToken(error);
    return MakeToken(kind);
}

// Expects the cursor just after the literal's first digit, and counts that digit neither in the
// scan nor in `consumed`. For "0x1F" it starts at 'x' and reports 3.
void ScanNumberLiteral(const char* cursor, const char* end, TokenKind& kind, std::uint32_t& consumed,
                       const char*& error) noexcept {
    const char* p = cursor;
    // Reads relative to the current p, and tests each character on the way, so looking ahead never
    // steps over a NUL.
    auto at = [&](std::size_t offset) -> char {
        // Characters past the end or past a NUL read as NUL.
        for (std::size_t i = 0; i <= offset; ++i) {
            if (p + i >= end || p[i] == '\0')
                return '\0';
        }
        return p[offset];
    };
    auto finish = [&](TokenKind result, const char* message) {
        kind = result;
        error = message;
        consumed = static_cast<std::uint32_t>(p - cursor);
    };
    // Takes up to two long suffix characters and tells whether there was one.
    auto longSuffixes = [&] {
        if (IsLongSuffix(at(0))) {
            ++p;
            if (IsLongSuffix(at(0)))
                ++p;
            return true;
        }
        return false;
    };

    if (at(0) == 'x' || at(0) == 'X') {
        ++p;
        if (!IsLexerHexDigit(at(0)))
            return finish(TokenKind::Sint, "Invalid hex integer literal.");
        while (IsLexerHexDigit(at(0)))
            ++p;
        // Hex literals are unsigned by default, unlike decimal ones; a long suffix makes them
        // signed, and an unsigned suffix before or after it makes them unsigned again.
        TokenKind result = longSuffixes() ? TokenKind::Sint : TokenKind::Uint;
        if (IsUnsignedSuffix(at(0))) {
            ++p;
            longSuffixes();
            result = TokenKind::Uint;
        }
        return finish(result, nullptr);
    }
    while (IsDecimalDigit(at(0)))
        ++p;
    bool real = false;
    if (at(0) == '.') {
        // Leaves the dots unread, so "1...5" becomes 1, Ellipsis and 5 instead of a malformed
        // real.
        if (at(1) == '.')
            return finish(TokenKind::Sint, nullptr);
        ++p;
        if (!IsDecimalDigit(at(0)))
            return finish(TokenKind::Real, "Invalid foating point literal.");
        while (IsDecimalDigit(at(0)))
            ++p;
        real = true;
    }
    // An exponent makes the literal real even without a fraction: "2e-3" consumes "e-3" after the
    // 2. At least one digit must follow the optional sign.
    if (at(0) == 'e' || at(0) == 'E') {
        ++p;
        if (at(0) == '+' || at(0) == '-')
            ++p;
        if (!IsDecimalDigit(at(0)))
            return finish(TokenKind::Real, "Invalid floating point literal.");
        while (IsDecimalDigit(at(0)))
            ++p;
        return finish(TokenKind::Real, nullptr);
    }
    if (real)
        return finish(TokenKind::Real, nullptr);
    // Reached by integers only, as reals have returned and take no suffix. The result is ignored
    // because a long suffix does not change a decimal literal's kind.
    longSuffixes();
    if (IsUnsignedSuffix(at(0))) {
        ++p;
        longSuffixes();
        return finish(TokenKind::Uint, nullptr);
    }
    return finish(TokenKind::Sint, nullptr);
}

std::vector<ScriptToken> TokenizeText(const std::string& text) {
    std::vector<ScriptToken> tokens;
    ScriptLexer lexer(text);
    for (;;) {
        const ScriptToken token = lexer.NextToken();
        // Neither ending token is stored, so after an error the caller gets just the tokens before
        // it. Stopping on a message also keeps a too long text, which yields nothing else, from
        // looping forever.
        if (token.Kind() == TokenKind::EndOfInput || token.Kind() == TokenKind::Message)
            return tokens;
        tokens.push_back(token);
    }
}

}  // namespace QvMeasSrv
