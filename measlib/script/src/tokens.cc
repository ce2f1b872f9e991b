/*
 * Gives printable names to token kinds, opcodes, binary operators and reductions, sorts operator
 * tokens into classes, and decodes literal text and formats message positions. The name lookups
 * read constant tables indexed by number, so the order of entries has to follow the numbering they
 * are indexed by. BinaryOperatorOfToken links two of these numberings: it turns a token kind into
 * the index that GetBinaryOperatorName expects. No function changes shared state, so they can be
 * called in any order.
 */
#include "measlib/script/tokens.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "measlib/foundation/error_codes.h"

namespace QvMeasSrv {

namespace {

// Insert a new kind at the same place here as in its enum. The first 38 names also fix the order
// of kBinaryByToken, so a shift among them has to be made there too.
constexpr const char* kTokenKindNames[kTokenKindNameCount] = {
    "%",       ".",          "&",       "|",         "+",         "*",        "(",           ")",          "[",
    "]",       "!",          "<",       ";",         "^",         "-",        "/",           "~",          ",",
    ":",       "=",          "{",       "}",         ">",         "?",        "$",           "#",          "@",
    "++",      "--",         "||",      "&&",        "->",        "==",       "!=",          "<=",         ">=",
    "<<",      ">>",         "<-",      "+=",        "-=",        "*=",       "/=",          "%=",         "&=",
    "|=",      "^=",         "<<=",     ">>=",       "...",       "real",     "sint",        "uint",       "name",
    "envname", "escenvname", "string",  "escstring", "intstring", "if",       "in",          "let",        "rpc",
    "out",     "var",        "fun",     "for",       "this",      "auto",     "true",        "null",       "case",
    "else",    "exit",       "break",   "const",     "inout",     "false",    "while",       "super",      "class",
    "print",   "panic",      "switch",  "return",    "import",    "export",   "extern",      "struct",     "static",
    "retain",  "default",    "dynamic", "mutable",   "volatile",  "continue", "fallthrough", "persistent", "try",
    "new",
};

// Position is the opcode number: OP_CALL is 0, OP_CALLVAR is 1.
constexpr const char* kOpcodeNames[kOpcodeCount] = {
    "OP_CALL",      "OP_CALLVAR",   "OP_CALLFUN",     "OP_CALLRPC",    "OP_GETPROP",   "OP_SETPROP",
    "OP_GETLOC",    "OP_SETLOC",    "OP_DEFLOC",      "OP_GETEXT",     "OP_SETEXT",    "OP_GETPER",
    "OP_SETPER",    "OP_DEFPER",    "OP_CONST",       "OP_NULL",       "OP_TRUE",      "OP_FALSE",
    "OP_STRUCT",    "OP_LIST",      "OP_DICT",        "OP_MAP",        "OP_ARRAY",     "OP_LOOP",
    "OP_JUMP",      "OP_JUMPFALSE", "OP_JMPEXEC",     "OP_POP",        "OP_POPN",      "OP_RETURN",
    "OP_PRINT",     "OP_EXIT",      "OP_PANIC",       "OP_IMPORT",     "OP_EXPORT",    "OP_NOT",
    "OP_NEG",       "OP_INEG",      "OP_CONVERT",     "OP_PROMOTEINT", "OP_PREINC",    "OP_PREDEC",
    "OP_POSTINC",   "OP_POSTDEC",   "OP_GETIDX",      "OP_SETIDX",     "OP_DUP",       "OP_CMPEQ",
    "OP_ADD",       "OP_MUL",       "OP_SUB",         "OP_DIV",        "OP_MOD",       "OP_OR",
    "OP_AND",       "OP_IOR",       "OP_IXOR",        "OP_IAND",       "OP_LSHIFT",    "OP_RSHIFT",
    "OP_LESS",      "OP_EQUAL",     "OP_GREATER",     "OP_NOTEQUAL",   "OP_LESSEQUAL", "OP_GREATEREQUAL",
    "OP_ITERINIT",  "OP_ITERNEXT",  "OP_TOSTR",       "OP_STRCAT",     "OP_TRY",       "OP_TRYEND",
    "OP_CLOSURE",   "OP_GETUPVAL",  "OP_SETUPVAL",    "OP_CLOSEUPVAL", "OP_CLASS",     "OP_NEW",
    "OP_INVOKE",    "OP_GETSUPER",  "OP_INVOKESUPER", "OP_GETTHIS",    "OP_CLONE",     "OP_QUERYITF",
    "OP_GETSTATIC", "OP_SETSTATIC", "OP_GETFOUT",     "OP_GETGLB",     "OP_SETGLB",
};

// The numbers in kBinaryByToken are positions in this list. "xor", "scalarmul", "scalardiv" and
// "dot" have no token there, and that table's 22 lies one past "dot".
constexpr const char* kBinaryOperatorNames[kBinaryOperatorCount] = {
    "eq",  "ne",  "lt",  "gt",  "le",   "ge",   "or",  "xor", "and",       "add",       "sub",
    "mul", "div", "mod", "ior", "ixor", "iand", "shl", "shr", "scalarmul", "scalardiv", "dot",
};

// From index 2 on, the plain form sits at an even index and its "vec" form at the odd one after
// it.
constexpr const char* kReductionNames[kReductionCount] = {
    "min", "max", "sum", "sumvec", "mean", "meanvec", "rms", "rmsvec", "variance", "variancevec", "stdev", "stdevvec",
};

// Binary operator index by token kind 0-37.
constexpr std::uint8_t kBinaryByToken[38] = {
    13, 22, 16, 14, 9,  11, 22, 22, 22, 22,  // % . & | + * ( ) [ ]
    22, 2,  22, 15, 10, 12, 22, 22, 22, 22,  // ! < ; ^ - / ~ , : =
    22, 22, 3,  22, 22, 22, 22, 22, 22, 6,   // { } > ? $ # @ ++ -- ||
    8,  22, 0,  1,  4,  5,  17, 18,          // && -> == != <= >= << >>
};

const char* const kUnknownTokenName = "TOKEN_UNKNOWN";

}  // namespace

// The pointer is stored without copying, so the text must outlive the token. Null is accepted and
// gives length 0, as std::strlen must not be called on it.
ScriptToken::ScriptToken(const char* text) noexcept
    : kind_(TokenKind::Message),
      text_(text),
      length_(text == nullptr ? 0u : static_cast<std::uint32_t>(std::strlen(text))) {}

std::string ScriptToken::ToString() const {
    // Constructing a std::string from a null pointer is not allowed, hence the early return.
    if (text_ == nullptr || length_ == 0)
        return std::string();
    return std::string(text_, length_);
}

const char* GetTokenKindName(std::uint32_t kind) noexcept {
    // The index is unsigned, so this one comparison rejects every number outside the table.
    return kind < kTokenKindNameCount ? kTokenKindNames[kind] : kUnknownTokenName;
}

const char* GetTokenKindName(TokenKind kind) noexcept { return GetTokenKindName(static_cast<std::uint32_t>(kind)); }

const char* GetOpcodeName(std::uint32_t opcode) noexcept {
    return opcode < kOpcodeCount ? kOpcodeNames[opcode] : "OP_UNKNOWN";
}

const char* GetBinaryOperatorName(std::uint32_t index) noexcept {
    // An unknown index gives an empty string, not null and not a placeholder such as "OP_UNKNOWN",
    // so callers should test for emptiness.
    return index < kBinaryOperatorCount ? kBinaryOperatorNames[index] : "";
}

const char* GetReductionName(std::uint32_t index) noexcept {
    return index < kReductionCount ? kReductionNames[index] : "";
}

// These numbers are separate from the binary ones: Minus is 1 here but 10 ("sub") in
// BinaryOperatorOfToken, so the caller must know from the context which of the two functions to
// ask.
std::uint32_t UnaryOperatorOfToken(TokenKind kind) noexcept {
    switch (kind) {
        case TokenKind::Bang: return 0;
        case TokenKind::Minus: return 1;
        case TokenKind::Tilde: return 2;
        case TokenKind::PlusPlus: return 19;
        case TokenKind::MinusMinus: return 20;
        default: return kNoUnaryOperator;
    }
}

std::uint32_t BinaryOperatorOfToken(TokenKind kind) noexcept {
    const auto index = static_cast<std::uint32_t>(kind);
    // sizeof equals the entry count only while the entries are single bytes. For "==", kind 32,
    // the entry is 0, which names "eq"; "+=", kind 39, is past the end and yields
    // kNoBinaryOperator.
    return index < sizeof(kBinaryByToken) ? kBinaryByToken[index] : kNoBinaryOperator;
}

bool IsLogicalToken(TokenKind kind) noexcept {
    return kind == TokenKind::Bang || kind == TokenKind::PipePipe || kind == TokenKind::AmpAmp;
}

// Compound assignments such as "&=" and "<<=" do not count as bitwise here.
bool IsBitwiseToken(TokenKind kind) noexcept {
    switch (kind) {
        case TokenKind::Amp:
        case TokenKind::Pipe:
        case TokenKind::Caret:
        case TokenKind::Tilde:
        case TokenKind::LessLess:
        case TokenKind::GreaterGreater: return true;
        default: return false;
    }
}

bool IsComparisonToken(TokenKind kind) noexcept {
    switch (kind) {
        case TokenKind::Less:
        case TokenKind::Greater:
        case TokenKind::EqualEqual:
        case TokenKind::BangEqual:
        case TokenKind::LessEqual:
        case TokenKind::GreaterEqual: return true;
        default: return false;
    }
}

// Each mark is removed at most once and independently of the others: "${HOME}" and "$HOME" both
// become "HOME". The result is a view into the caller's text.
std::string_view StripEnvironmentName(std::string_view text) noexcept {
    if (text.empty())
        return text;
    if (text.front() == '$')
        text.remove_prefix(1);
    // Emptiness is tested again because the step before may have removed the last character, as
    // with "$", and front() on an empty view is undefined.
    if (!text.empty() && text.front() == '{')
        text.remove_prefix(1);
    if (!text.empty() && text.back() == '}')
        text.remove_suffix(1);
    return text;
}

std::string FormatSourcePosition(SourcePosition position, std::uint32_t code) {
    // With 32-bit numbers the longest text is 46 characters plus the terminator, so it is never
    // cut short. That matters because snprintf returns the untruncated length, which is used below
    // as the count to copy.
    char buffer[64];
    int written;
    if (position.line == SourcePosition::kUnknown) {
        written = std::snprintf(buffer, sizeof buffer, "line ?, col %u: [0x%08X] ", unsigned{position.column},
                                static_cast<unsigned>(code));
    } else {
        written = std::snprintf(buffer, sizeof buffer, "line %u, col %u: [0x%08X] ", unsigned{position.line},
                                unsigned{position.column}, static_cast<unsigned>(code));
    }
    // A negative return from snprintf signals failure and becomes an empty string.
    return std::string(buffer, written > 0 ? static_cast<std::size_t>(written) : 0u);
}

std::string FormatTokenPosition(const ScriptToken& token, std::uint32_t code) {
    return FormatSourcePosition(token.Position(), code);
}

// Decodes by length, so the input needs no terminator. The output may contain a zero character
// from \0 and must be handled by its size as well.
ResultOr<std::string> DecodeStringEscapes(const char* text, std::size_t length) {
    try {
        std::string out;
        // An escape turns two characters into one, so the output never outgrows the input.
        out.reserve(length);
        for (std::size_t i = 0; i < length; ++i) {
            const char c = text[i];
            if (c != '\\') {
                out += c;
                continue;
            }
            if (i + 1 >= length) {
                return Result::FromCodeText(ErrorCode::SyntaxError, "Incomplete escape sequence at end of string.",
                                            QV_HERE);
            }
            // Advancing i consumes the escaped character too. Without it, the second backslash of
            // an escaped pair would start another escape.
            const char escaped = text[++i];
            switch (escaped) {
                case '"': out += '"'; break;
                case '$': out += '$'; break;
                case '0': out += '\0'; break;
                case '\\': out += '\\'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                default: {
                    std::string message = "Unknown escape sequence \\";
                    message += escaped;
                    message += '.';
                    return Result::FromCodeString(ErrorCode::SyntaxError, message, QV_HERE);
                }
            }
        }
        return out;
    } catch (...) {
        // Running out of memory while building the output or the message ends up here, so no
        // exception leaves the function.
        return Result::FromCode(ErrorCode::Internal);
    }
}

std::string CollapseDoubledQuotes(const char* text, std::size_t length) {
    std::string out;
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        out += text[i];
        // Skips the second quote of a pair: a""b becomes a"b, and three quotes in a row become
        // two. A single quote is kept as it is.
        if (text[i] == '"' && i + 1 < length && text[i + 1] == '"')
            ++i;
    }
    return out;
}

// A context of "Load" gives "Load. Unknown exception was thrown."; null counts as empty text.
// Building the message can itself throw, and the bare Internal code is then returned instead.
Result UnknownExceptionResult(const char* context, const SourceLocation& location) {
    try {
        std::string message = context != nullptr ? context : "";
        message += ". Unknown exception was thrown.";
        return Result::FromCodeString(ErrorCode::DeviceException, message, location);
    } catch (...) {
        return Result::FromCode(ErrorCode::Internal);
    }
}

}  // namespace QvMeasSrv
