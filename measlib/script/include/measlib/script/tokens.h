// The vocabulary of the script front end and back end: tokens with their
// kinds and source positions, the names of token kinds, opcodes and operator
// table entries, the maps from operator tokens to operator table indexes, the
// position prefix of every positioned diagnostic, and the decoding of string
// literal bodies.
//
// Everything here is stateless and may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "measlib/foundation/result.h"
#include "measlib/script/operator_names.h"

namespace QvMeasSrv {

// One byte. 0-49 punctuation and operators, 50-58 literal and name classes,
// 59-99 keywords (their spelling is the text), 101 end of input, 102 a
// message token (no token read yet, or a lexical error whose text is the
// message).
enum class TokenKind : std::uint8_t {
    Percent = 0,
    Dot,
    Amp,
    Pipe,
    Plus,
    Star,
    LeftParen,
    RightParen,
    LeftBracket,
    RightBracket,
    Bang = 10,
    Less,
    Semicolon,
    Caret,
    Minus,
    Slash,
    Tilde,
    Comma,
    Colon,
    Assign,
    LeftBrace = 20,
    RightBrace,
    Greater,
    Question,
    Dollar,
    Hash,
    At,
    PlusPlus,
    MinusMinus,
    PipePipe,
    AmpAmp = 30,
    Arrow,
    EqualEqual,
    BangEqual,
    LessEqual,
    GreaterEqual,
    LessLess,
    GreaterGreater,
    LessMinus,
    PlusAssign,
    MinusAssign = 40,
    StarAssign,
    SlashAssign,
    PercentAssign,
    AmpAssign,
    PipeAssign,
    CaretAssign,
    LessLessAssign,
    GreaterGreaterAssign,
    Ellipsis,
    Real = 50,
    Sint,
    Uint,
    Name,
    EnvName,
    EscEnvName,
    String,
    EscString,
    IntString,
    If,
    In = 60,
    Let,
    Rpc,
    Out,
    Var,
    Fun,
    For,
    This,
    Auto,
    True,
    Null = 70,
    Case,
    Else,
    Exit,
    Break,
    Const,
    Inout,
    False,
    While,
    Super,
    Class = 80,
    Print,
    Panic,
    Switch,
    Return,
    Import,
    Export,
    Extern,
    Struct,
    Static,
    Retain = 90,
    Default,
    Dynamic,
    Mutable,
    Volatile,
    Continue,
    Fallthrough,
    Persistent,
    Try,
    New,
    EndOfInput = 101,
    Message = 102,
};

inline constexpr std::uint32_t kTokenKindNameCount = 100;

// Line then column, 16 bits each; 0xFFFF in both means "not known".
struct SourcePosition {
    static constexpr std::uint16_t kUnknown = 0xFFFF;

    std::uint16_t line = kUnknown;
    std::uint16_t column = kUnknown;

    constexpr SourcePosition() noexcept = default;
    constexpr SourcePosition(std::uint16_t line_, std::uint16_t column_) noexcept : line(line_), column(column_) {}

    void Reset() noexcept { line = column = kUnknown; }
    void Set(std::uint16_t line_, std::uint16_t column_) noexcept {
        line = line_;
        column = column_;
    }
    bool IsKnown() const noexcept { return line != kUnknown || column != kUnknown; }
    // Line in the high half, column in the low half.
    constexpr std::uint32_t Word() const noexcept { return (std::uint32_t{line} << 16) | column; }
    friend constexpr bool operator==(SourcePosition a, SourcePosition b) noexcept {
        return a.line == b.line && a.column == b.column;
    }
    friend constexpr bool operator!=(SourcePosition a, SourcePosition b) noexcept { return !(a == b); }
};

// One token. Its text points into the source (or, for a message token, to a
// constant message) and is never owned; it is not terminated at the length.
class ScriptToken {
  public:
    // A message token without text at an unknown position.
    constexpr ScriptToken() noexcept = default;
    // A message token of the text at an unknown position.
    explicit ScriptToken(const char* text) noexcept;
    constexpr ScriptToken(TokenKind kind, const char* text, std::uint32_t length, std::uint16_t line,
                          std::uint16_t column) noexcept
        : kind_(kind), text_(text), length_(length), line_(line), column_(column) {}

    TokenKind Kind() const noexcept { return kind_; }
    const char* Text() const noexcept { return text_; }
    std::uint32_t Length() const noexcept { return length_; }
    std::uint16_t Line() const noexcept { return line_; }
    std::uint16_t Column() const noexcept { return column_; }
    SourcePosition Position() const noexcept { return SourcePosition(line_, column_); }
    std::string_view View() const noexcept {
        return text_ == nullptr ? std::string_view() : std::string_view(text_, length_);
    }
    // A copy of the text; empty for no text.
    std::string ToString() const;

  private:
    TokenKind kind_ = TokenKind::Message;
    const char* text_ = nullptr;
    std::uint32_t length_ = 0;
    std::uint16_t line_ = SourcePosition::kUnknown;
    std::uint16_t column_ = SourcePosition::kUnknown;
};

// --- names ----------------------------------------------------------------------

// Texts of kinds 0-99; "TOKEN_UNKNOWN" for every other kind.
const char* GetTokenKindName(TokenKind kind) noexcept;
const char* GetTokenKindName(std::uint32_t kind) noexcept;
// "OP_CALL" ... "OP_SETGLB" for opcodes 0-88; "OP_UNKNOWN" otherwise.
const char* GetOpcodeName(std::uint32_t opcode) noexcept;
// "eq" ... "dot" for binary entries 0-21; the empty text otherwise.
const char* GetBinaryOperatorName(std::uint32_t index) noexcept;
// "min" ... "stdevvec" for reductions 0-11; the empty text otherwise.
const char* GetReductionName(std::uint32_t index) noexcept;

inline constexpr std::uint32_t kOpcodeCount = 89;
inline constexpr std::uint32_t kBinaryOperatorCount = 22;
inline constexpr std::uint32_t kReductionCount = 12;

// --- token classes ----------------------------------------------------------------

inline constexpr std::uint32_t kNoUnaryOperator = 23;
inline constexpr std::uint32_t kNoBinaryOperator = 22;

// "!" 0, "-" 1, "~" 2, "++" 19, "--" 20; kNoUnaryOperator otherwise.
std::uint32_t UnaryOperatorOfToken(TokenKind kind) noexcept;
// The binary operator table index of an operator token ("==" 0 ... ">>" 18);
// kNoBinaryOperator otherwise (compound assignments included).
std::uint32_t BinaryOperatorOfToken(TokenKind kind) noexcept;
// "!", "||", "&&".
bool IsLogicalToken(TokenKind kind) noexcept;
// "&", "|", "^", "~", "<<", ">>".
bool IsBitwiseToken(TokenKind kind) noexcept;
// "<", ">", "==", "!=", "<=", ">=".
bool IsComparisonToken(TokenKind kind) noexcept;

// The name inside an environment-name token: a leading '$', then a leading
// '{', then a trailing '}' are dropped ($abc -> abc, ${a.b[1]} -> a.b[1]).
std::string_view StripEnvironmentName(std::string_view text) noexcept;

// --- diagnostics --------------------------------------------------------------------

// "line L, col C: [0xCCCCCCCC] ": the prefix of every positioned message;
// an unknown line prints "?".
std::string FormatSourcePosition(SourcePosition position, std::uint32_t code);
std::string FormatTokenPosition(const ScriptToken& token, std::uint32_t code);

// The body of a double-quoted literal: \" \$ \0 \\ \n \r \t are its escapes.
// Others fail with 0x70D "Unknown escape sequence \x.", a trailing backslash
// with 0x70D "Incomplete escape sequence at end of string.".
ResultOr<std::string> DecodeStringEscapes(const char* text, std::size_t length);
// The body of a verbatim literal: each doubled double quote becomes one.
std::string CollapseDoubledQuotes(const char* text, std::size_t length);

// 0x72C with the context followed by ". Unknown exception was thrown.".
Result UnknownExceptionResult(const char* context, const SourceLocation& location);

}  // namespace QvMeasSrv
