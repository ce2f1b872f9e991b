// Tokens, positions, the name tables, string bodies and the lexer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "measlib/script/lexer.h"
#include "measlib/script/tokens.h"
#include "measlib/testing/test_support.h"

namespace QvMeasSrv {
namespace {

TEST(Tokens, NameTablesAndTheirEdges) {
    EXPECT_STREQ(GetTokenKindName(0u), "%");
    EXPECT_STREQ(GetTokenKindName(TokenKind::Ellipsis), "...");
    EXPECT_STREQ(GetTokenKindName(TokenKind::EscEnvName), "escenvname");
    EXPECT_STREQ(GetTokenKindName(TokenKind::New), "new");
    EXPECT_STREQ(GetTokenKindName(TokenKind::EndOfInput), "TOKEN_UNKNOWN");
    EXPECT_STREQ(GetTokenKindName(TokenKind::Message), "TOKEN_UNKNOWN");
    EXPECT_STREQ(GetOpcodeName(0), "OP_CALL");
    EXPECT_STREQ(GetOpcodeName(44), "OP_GETIDX");
    EXPECT_STREQ(GetOpcodeName(88), "OP_SETGLB");
    EXPECT_STREQ(GetOpcodeName(89), "OP_UNKNOWN");
    EXPECT_STREQ(GetBinaryOperatorName(21), "dot");
    EXPECT_STREQ(GetBinaryOperatorName(22), "");
    EXPECT_STREQ(GetUnaryOperatorName(15), "TO_COMPLEX");
    EXPECT_STREQ(GetUnaryOperatorName(23), "");
    EXPECT_STREQ(GetReductionName(11), "stdevvec");
    EXPECT_STREQ(GetReductionName(12), "");
}

TEST(Tokens, OperatorClasses) {
    struct Case {
        TokenKind kind;
        std::uint32_t binary;
        std::uint32_t unary;
    };
    const Case cases[] = {
        {TokenKind::EqualEqual, 0, 23},  {TokenKind::BangEqual, 1, 23},   {TokenKind::Less, 2, 23},
        {TokenKind::Greater, 3, 23},     {TokenKind::LessEqual, 4, 23},   {TokenKind::GreaterEqual, 5, 23},
        {TokenKind::PipePipe, 6, 23},    {TokenKind::AmpAmp, 8, 23},      {TokenKind::Plus, 9, 23},
        {TokenKind::Minus, 10, 1},       {TokenKind::Star, 11, 23},       {TokenKind::Slash, 12, 23},
        {TokenKind::Percent, 13, 23},    {TokenKind::Pipe, 14, 23},       {TokenKind::Caret, 15, 23},
        {TokenKind::Amp, 16, 23},        {TokenKind::LessLess, 17, 23},   {TokenKind::GreaterGreater, 18, 23},
        {TokenKind::Bang, 22, 0},        {TokenKind::Tilde, 22, 2},       {TokenKind::PlusPlus, 22, 19},
        {TokenKind::MinusMinus, 22, 20}, {TokenKind::PlusAssign, 22, 23}, {TokenKind::New, 22, 23},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BinaryOperatorOfToken(c.kind), c.binary) << GetTokenKindName(c.kind);
        EXPECT_EQ(UnaryOperatorOfToken(c.kind), c.unary) << GetTokenKindName(c.kind);
    }
    EXPECT_TRUE(IsLogicalToken(TokenKind::Bang));
    EXPECT_FALSE(IsLogicalToken(TokenKind::Amp));
    EXPECT_TRUE(IsBitwiseToken(TokenKind::Tilde));
    EXPECT_FALSE(IsBitwiseToken(TokenKind::AmpAmp));
    EXPECT_TRUE(IsComparisonToken(TokenKind::GreaterEqual));
    EXPECT_FALSE(IsComparisonToken(TokenKind::LessLess));
}

TEST(Tokens, PositionPrefix) {
    EXPECT_EQ(FormatSourcePosition(SourcePosition(3, 7), 0x70D), "line 3, col 7: [0x0000070D] ");
    EXPECT_EQ(FormatSourcePosition(SourcePosition(0, 0), 0x70C), "line 0, col 0: [0x0000070C] ");
    SourcePosition unknown(1, 1);
    unknown.Reset();
    EXPECT_EQ(FormatSourcePosition(unknown, 0x8008), "line ?, col 65535: [0x00008008] ");
    EXPECT_EQ(FormatTokenPosition(ScriptToken(TokenKind::Name, "x", 1, 12, 4), 0x8000),
              "line 12, col 4: [0x00008000] ");
}

TEST(Tokens, EnvironmentNames) {
    EXPECT_EQ(StripEnvironmentName("$abc"), "abc");
    EXPECT_EQ(StripEnvironmentName("${a.b[1]}"), "a.b[1]");
    EXPECT_EQ(StripEnvironmentName("abc}"), "abc");
    EXPECT_EQ(StripEnvironmentName("$"), "");
    EXPECT_EQ(StripEnvironmentName("${"), "");
    EXPECT_EQ(StripEnvironmentName(""), "");
}

TEST(Tokens, StringBodies) {
    struct Case {
        std::string body;
        std::string decoded;
    };
    const Case good[] = {
        {"", ""},
        {std::string("\\0", 2), std::string(1, '\0')},
        {"a\\\"b\\$c\\\\d\\ne\\rf\\tg", "a\"b$c\\d\ne\rf\tg"},
    };
    for (const Case& c : good) {
        ResultOr<std::string> decoded = DecodeStringEscapes(c.body.data(), c.body.size());
        QV_ASSERT_OK(decoded) << c.body;
        EXPECT_EQ(*decoded, c.decoded);
    }
    ResultOr<std::string> unknown = DecodeStringEscapes("ab\\q", 4);
    EXPECT_EQ(unknown.Code(), 0x70Du);
    EXPECT_EQ(unknown.GetResult().Message(), "Unknown escape sequence \\q.");
    ResultOr<std::string> incomplete = DecodeStringEscapes("ab\\", 3);
    EXPECT_EQ(incomplete.GetResult().Message(), "Incomplete escape sequence at end of string.");

    EXPECT_EQ(CollapseDoubledQuotes("\"\"\"\"", 4), "\"\"");
    EXPECT_EQ(CollapseDoubledQuotes("a\"b", 3), "a\"b");
    EXPECT_EQ(CollapseDoubledQuotes("ab\"", 3), "ab\"");
    EXPECT_EQ(CollapseDoubledQuotes("a\\b", 3), "a\\b");
}

TEST(Tokens, UnknownExceptionText) {
    const Result result = UnknownExceptionResult("Failed to call", {});
    EXPECT_EQ(result.Code(), 0x72Cu);
    EXPECT_EQ(result.Message(), "Failed to call. Unknown exception was thrown.");
}

// "kind:text@line:column" per token, up to and including the first message
// token; "EOF" for a text without tokens.
std::string Scan(const std::string& text) {
    ScriptLexer lexer(text);
    std::string out;
    for (int guard = 0; guard < 64; ++guard) {
        const ScriptToken token = lexer.NextToken();
        if (token.Kind() == TokenKind::EndOfInput)
            return out.empty() ? "EOF" : out;
        if (!out.empty())
            out += ' ';
        out += token.Kind() == TokenKind::Message ? std::string("MSG") : GetTokenKindName(token.Kind());
        out += ':' + token.ToString();
        if (token.Position().IsKnown())
            out += '@' + std::to_string(token.Line()) + ':' + std::to_string(token.Column());
        if (token.Kind() == TokenKind::Message)
            return out;
    }
    return out + " ...";
}

TEST(Lexer, TokensOfSnippets) {
    struct Case {
        const char* text;
        const char* tokens;
    };
    const Case cases[] = {
        {"", "EOF"},
        {"  \t\r\n // only a comment", "EOF"},
        {"a\nb", "name:a@0:0 name:b@1:1"},
        {"x = 1; // note\ny", "name:x@0:0 =:=@0:2 sint:1@0:4 ;:;@0:5 name:y@1:1"},
        {"a<-1", "name:a@0:0 <-:<-@0:1 sint:1@0:3"},
        {"<<= >>= << >> <= >= < >",
         "<<=:<<=@0:0 >>=:>>=@0:4 <<:<<@0:8 >>:>>@0:11 <=:<=@0:14 >=:>=@0:17 <:<@0:20 "
         ">:>@0:22"},
        {"... ..", "...:...@0:0 .:.@0:4 .:.@0:5"},
        {"++ += -- -> -= && &= || |= ^= %= *= /= == !=",
         "++:++@0:0 +=:+=@0:3 --:--@0:6 ->:->@0:9 -=:-=@0:12 &&:&&@0:15 &=:&=@0:18 ||:||@0:21 |=:|=@0:24 "
         "^=:^=@0:27 %=:%=@0:30 *=:*=@0:33 /=:/=@0:36 ==:==@0:39 !=:!=@0:42"},
        {"# ( ) , : ; ? [ ] { } ~ @ $ ",
         "#:#@0:0 (:(@0:2 ):)@0:4 ,:,@0:6 :::@0:8 ;:;@0:10 ?:?@0:12 [:[@0:14 ]:]@0:16 {:{@0:18 }:}@0:20 "
         "~:~@0:22 @:@@0:24 $:$@0:26"},
        {"iffy if rpcCall rpc falsey false Return fallthrough persistent",
         "name:iffy@0:0 if:if@0:5 name:rpcCall@0:8 rpc:rpc@0:16 name:falsey@0:20 false:false@0:27 "
         "name:Return@0:33 fallthrough:fallthrough@0:40 persistent:persistent@0:52"},
        {"$name ${a.b[2]} ${}", "envname:$name@0:0 escenvname:${a.b[2]}@0:6 escenvname:${}@0:16"},
        {"${a.b c", "MSG:Missing '}' after escaped environment variable name.@0:0"},
        {"0x1F 0x1FL 0x1FLU 0x1FU 7xA", "uint:0x1F@0:0 sint:0x1FL@0:5 uint:0x1FLU@0:11 uint:0x1FU@0:18 uint:7xA@0:24"},
        {"0xG", "MSG:Invalid hex integer literal.@0:0"},
        {"10 10U 10ul 10LLU 10L", "sint:10@0:0 uint:10U@0:3 uint:10ul@0:7 uint:10LLU@0:12 sint:10L@0:18"},
        {"1.5 1e3 2.5E-2", "real:1.5@0:0 real:1e3@0:4 real:2.5E-2@0:8"},
        {"1.", "MSG:Invalid foating point literal.@0:0"},
        {"x 1.x", "name:x@0:0 MSG:Invalid foating point literal.@0:2"},
        {"1e", "MSG:Invalid floating point literal.@0:0"},
        {"1e+", "MSG:Invalid floating point literal.@0:0"},
        {"1..5", "sint:1@0:0 .:.@0:1 .:.@0:2 sint:5@0:3"},
        {"12abc 1.5f", "sint:12@0:0 name:abc@0:2 real:1.5@0:6 name:f@0:9"},
        {"\"a\\\"b\"", "string:\"a\\\"b\"@0:0"},
        {"\"abc", "MSG:Unterminated string.@0:0"},
        {"x \"abc\\", "name:x@0:0 MSG:Unterminated string.@0:2"},
        {"@\"a\"\"b\" @x", "escstring:@\"a\"\"b\"@0:0 @:@@0:8 name:x@0:9"},
        {"$\"v=${f(\"x\")}!\"", "intstring:$\"v=${f(\"x\")}!\"@0:0"},
        {"\"a\nb\" c", "string:\"a\nb\"@0:0 name:c@0:6"},
        {"'x", "MSG:Unexpected token."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Scan(c.text), c.tokens) << c.text;
}

TEST(Lexer, ContinuesAfterAnErrorAndStaysAtTheEnd) {
    ScriptLexer lexer(std::string_view("'x").data(), 2);
    EXPECT_EQ(lexer.NextToken().Kind(), TokenKind::Message);
    const ScriptToken x = lexer.NextToken();
    EXPECT_EQ(x.Kind(), TokenKind::Name);
    EXPECT_EQ(x.Column(), 1);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(lexer.NextToken().Kind(), TokenKind::EndOfInput);
}

TEST(Lexer, NullAndEmbeddedNul) {
    ScriptLexer none(static_cast<const char*>(nullptr));
    EXPECT_EQ(none.NextToken().Kind(), TokenKind::EndOfInput);
    const char text[] = {'\0', 'a'};
    ScriptLexer leadingNul(text, 2);
    EXPECT_EQ(leadingNul.NextToken().Kind(), TokenKind::EndOfInput);
    ScriptLexer innerNul("a\0b", 3);
    EXPECT_EQ(innerNul.NextToken().ToString(), "a");
    EXPECT_EQ(innerNul.NextToken().Kind(), TokenKind::EndOfInput);
    // The length ends the text even without a NUL.
    ScriptLexer cut("abcdef", 3);
    EXPECT_EQ(cut.NextToken().ToString(), "abc");
    EXPECT_EQ(cut.NextToken().Kind(), TokenKind::EndOfInput);
}

TEST(Lexer, PositionLimits) {
    // A token longer than a 16-bit length.
    const std::string longName(70000, 'a');
    ScriptLexer longToken(longName);
    const ScriptToken refused = longToken.NextToken();
    EXPECT_EQ(refused.Kind(), TokenKind::Message);
    EXPECT_EQ(refused.ToString(), "Token is longer than 65535 characters.");

    // A token beyond column 65535.
    const std::string wide = std::string(65600, ' ') + "x";
    ScriptLexer wideLine(wide);
    EXPECT_EQ(wideLine.NextToken().ToString(), "Script line is longer than 65535 characters.");

    // A token on a line past 65535.
    const std::string tall = std::string(65536, '\n') + "x";
    ScriptLexer tallText(tall);
    EXPECT_EQ(tallText.NextToken().ToString(), "Script text has more than 65536 lines.");

    // The last line that still fits.
    const std::string fits = std::string(65535, '\n') + "x";
    ScriptLexer fitting(fits);
    const ScriptToken last = fitting.NextToken();
    EXPECT_EQ(last.Kind(), TokenKind::Name);
    EXPECT_EQ(last.Line(), 65535);
}

TEST(Lexer, TokenizeStopsAtTheFirstError) {
    const std::vector<ScriptToken> tokens = TokenizeText("a > 1.5 && b ' c");
    ASSERT_EQ(tokens.size(), 5u);
    EXPECT_EQ(tokens[1].Kind(), TokenKind::Greater);
    EXPECT_EQ(tokens[3].Kind(), TokenKind::AmpAmp);
    EXPECT_TRUE(TokenizeText("").empty());
}

TEST(Lexer, NumberLiteralScanner) {
    const char text[] = "x1Fu";
    TokenKind kind = TokenKind::Message;
    std::uint32_t consumed = 0;
    const char* error = nullptr;
    ScanNumberLiteral(text, text + 4, kind, consumed, error);
    EXPECT_EQ(kind, TokenKind::Uint);
    EXPECT_EQ(consumed, 4u);
    EXPECT_EQ(error, nullptr);
    // The end bounds the scan: the 'e' beyond it is not read.
    const char exponent[] = "5e9";
    ScanNumberLiteral(exponent + 1, exponent + 1, kind, consumed, error);
    EXPECT_EQ(kind, TokenKind::Sint);
    EXPECT_EQ(consumed, 0u);
}

}  // namespace
}  // namespace QvMeasSrv
