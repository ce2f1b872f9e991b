// The parser: program loop, diagnostics, declarations, statements,
// expressions, type specifications and the nesting bound.
#include <gtest/gtest.h>

#include <string>

#include "front_end_test_support.h"
#include "measlib/model/type_builders.h"
#include "measlib/model/type_entry_queries.h"
#include "measlib/testing/test_support.h"

namespace QvMeasSrv {
namespace {

using FrontEndTest::Dump;
using FrontEndTest::FakeRte;
using FrontEndTest::MessageOf;
using FrontEndTest::Parse;
using FrontEndTest::Unpositioned;

// A text with nothing to run is a success, not an error: the second sample holds only a comment
// and white space, and it yields zero statements just as the empty text does.
TEST(Parser, EmptyTextsAreEmptyPrograms) {
    for (const char* text : {"", "   // nothing\n\t"}) {
        auto parsed = Parse(text);
        QV_EXPECT_OK(parsed->result) << MessageOf(parsed->result);
        EXPECT_EQ(parsed->parser.GetStatementCount(), 0u);
    }
}

// Two kinds of lexical failure share code 0x8008 but differ in position. A stray quote character
// has no usable position and prints as "line ?, col 65535", while an unterminated string is placed
// at its opening quote: in `var s = "abc` that quote is the ninth character, so column 8 counted
// from zero.
TEST(Parser, LexicalErrorsAreInvalidTokens) {
    auto parsed = Parse("'x");
    EXPECT_EQ(parsed->result.Code(), 0x8008u);
    EXPECT_EQ(MessageOf(parsed->result), "line ?, col 65535: [0x00008008] Invalid token : Unexpected token.");
    auto unterminated = Parse("var s = \"abc");
    EXPECT_EQ(MessageOf(unterminated->result), "line 0, col 8: [0x00008008] Invalid token : Unterminated string.");
}

// The reserved word stands after two blanks on the second line, and the reported column is 3 for
// the three-letter words and the eight-letter ones alike, so the position marks where the word
// starts. The statement before it stays in the program, hence the count of 1.
TEST(Parser, ReservedKeywords) {
    for (const char* keyword : {"let", "rpc", "auto", "extern", "static", "retain", "dynamic", "mutable", "volatile"}) {
        auto parsed = Parse(std::string("var a = 1;\n  ") + keyword + " x = 1;");
        EXPECT_EQ(parsed->result.Code(), 0x701u) << keyword;
        EXPECT_EQ(MessageOf(parsed->result),
                  std::string("line 1, col 3: [0x00000701] '") + keyword + "' keyword is reserved.");
        EXPECT_EQ(parsed->parser.GetStatementCount(), 1u);
    }
}

// There is no recovery after an error: parsing stops at the first failure and the statements
// finished before it stay readable. Here `a` and `b` are kept, `c` is not added, and the message
// points at the `;` where the initializer should be.
TEST(Parser, TheFirstFailureEndsTheProgram) {
    auto parsed = Parse("var a = 1;\nvar b = 2;\nvar c = ;");
    EXPECT_EQ(MessageOf(parsed->result), "line 2, col 9: [0x0000070D] Expected an expression.");
    EXPECT_EQ(parsed->parser.GetStatementCount(), 2u);
}

// One row for each refusal, checked for code and exact wording. The texts are mostly cut off right
// where the fault lies, so a row also shows which check comes first: a parser that tested in
// another order would give another message.
TEST(Parser, Diagnostics) {
    struct Case {
        const char* text;
        // The numeric code is the value the full message prints in brackets with eight hexadecimal
        // digits, so 0x70D here shows there as [0x0000070D].
        std::uint32_t code;
        const char* message;  // without position
    };
    // Some rows matter by contrast. `T{1}` with an unknown `T` is read as a composite literal and
    // fails on the type, whereas `i{1}` with a declared variable ends the expression before the
    // brace. A `default` straight after a `default` section is read as a statement and fails as an
    // expression. `a ? b : a = 1` is refused although an assignment in the middle branch is
    // accepted further down. 9223372036854775808 is 2 to the power 63, one more than a signed
    // 64-bit integer holds.
    const Case cases[] = {
        // declarations
        {"var ;", 0x70D, "Expected variable name."},
        {"const $x = 1;", 0x70B, "Persistent variables cannot be const."},
        {"var INT;", 0x70E, "Variable name 'INT' shadows a type name."},
        {"var OBJECT : NOSUCH;", 0x70E, "Variable name 'OBJECT' shadows a type name."},
        {"const c;", 0x70D, "Const variable must have an initializer."},
        {"var x = 1", 0x70D, "Expected ';' after variable declaration."},
        {"fun ;", 0x70D, "Expected function name."},
        {"fun DINT() {}", 0x70E, "Function name 'DINT' shadows a type name."},
        {"fun f {}", 0x70D, "Expected '(' after function name."},
        {"fun f(a,) {}", 0x70D, "Expected parameter name."},
        {"fun f(a b) {}", 0x70D, "Expected ')' after function parameter list."},
        {"fun f() -> INT;", 0x70D, "Expected '{' before function body."},
        {"fun f() { var a = 1;", 0x70D, "Expect '}' after block."},
        {"struct ;", 0x70D, "Expected struct name."},
        {"struct S ;", 0x70D, "Expected '{' before struct body."},
        {"struct S { x : INT;", 0x70D, "Expected '}' after struct body."},
        {"struct S { var x; }", 0x70D, "Expected variable name."},
        {"struct S { }", 0x70B, "Struct contains no fields."},
        {"struct S { x : INT; } var S;", 0x70E, "Variable name 'S' shadows a type name."},
        {"class ;", 0x70D, "Expected class name."},
        {"class C < ;", 0x70D, "Expected base class name after '<'."},
        {"class C ;", 0x70D, "Expected '{' before class body."},
        {"class C { x; }", 0x70D, "Expected 'var' or 'fun' inside class body."},
        {"class C { var x;", 0x70D, "Expected '}' after class body."},
        // type specifications
        {"var x : 5;", 0x70D, "Expected a type name."},
        {"var x : INT", 0x70D, "Unexpected end of input in type specification."},
        {"var a : INT[1][2][3][4];", 0x70E, "Array dimensions exceed maximum."},
        {"var a : INT[*][3];", 0x70D, "Not all array extents have fixed size."},
        {"var a : INT[1..3];", 0x70D, "Array dimension contains lower bound."},
        {"var a : INT[0];", 0x734, "Array bounds out of range."},
        {"var a : INT[2,3];", 0x70D, "Missing ']' in array declaration."},
        {"var a : NOSUCH[3];", 0x70C, "Failed to resolve base type 'NOSUCH'."},
        {"var a : NOSUCH;", 0x70C, "Failed to resolve type 'NOSUCH'."},
        {"var a : INT + 1;", 0x70D, "Invalid token in array declaration."},
        // statements
        {"if x", 0x70D, "Expected '(' after 'if'."},
        {"if (1 2", 0x70D, "Expected ')' after condition."},
        {"if (1 +) 2;", 0x70D, "Expected an expression."},
        {"while 1", 0x70D, "Expected '(' after 'while'."},
        {"while (1 2", 0x70D, "Expected ')' after condition."},
        {"for x", 0x70D, "Expected '(' after 'for'."},
        {"for (;", 0x70D, "Expected an expression."},
        {"for (var INT = 0; ; ) ;", 0x70E, "Variable name 'INT' shadows a type name."},
        {"for (var i = 0 i", 0x70D, "Expected ';' after variable declaration."},
        {"for (var i = 0; i < 3 i", 0x70D, "Expected ';' after initializer."},
        {"for (var i = 0; ; i", 0x70D, "Expected ')' after for clause."},
        {"for (var i in 1 2", 0x70D, "Expected ')' after for-in clause."},
        {"var i = 0; for (i in 1) ;", 0x70D, "Expected ';' after expression."},
        {"for (1 2", 0x70D, "Expected ';' after expression."},
        {"return 1", 0x70D, "Expected ';' after return."},
        {"print 1", 0x70D, "Expected ';' after 'print'."},
        {"exit 1", 0x70D, "Expected ';' after 'exit'."},
        {"panic;", 0x70D, "Expected expression after 'panic'."},
        {"panic 1", 0x70D, "Expected ';' after 'panic'."},
        {"break", 0x70D, "Expected ';' after 'break'."},
        {"continue", 0x70D, "Expected ';' after 'continue'."},
        {"import \"a\"", 0x70D, "Expected ';' after 'import'."},
        {"export 1", 0x70D, "Expected ';' after 'export'."},
        {"1", 0x70D, "Expected ';' after expression."},
        {";", 0x70D, "Expected an expression."},
        {"else", 0x70D, "Expected an expression."},
        {"switch 1", 0x70D, "Expected '(' after 'switch'."},
        {"switch (1 {", 0x70D, "Expected ')' after switch condition."},
        {"switch (1) 2", 0x70D, "Expected '{' after switch condition."},
        {"switch (1) { case 1 2", 0x70D, "Expected ':' after case expression."},
        {"switch (1) { case 1: fallthrough }", 0x70D, "Expected ';' after 'fallthrough'."},
        {"switch (1) { case 1: { 2; }", 0x70D, "Expected '}' after switch body."},
        {"switch (1) { case 1: { 2;", 0x70D, "Expected '}' after case body."},
        {"switch (1) { case 1: { fallthrough; 2; } }", 0x70D, "Expected '}' after case body."},
        {"switch (1) { case 1: fallthrough; 2; }", 0x70D, "Expected 'case' or 'default' in switch statement."},
        {"switch (1) { default 1; }", 0x70D, "Expected ':' after 'default'."},
        {"switch (1) { 1; }", 0x70D, "Expected 'case' or 'default' in switch statement."},
        {"switch (1) { default: 1; default: 2; }", 0x70D, "Expected an expression."},
        {"switch (1) { case 1: 2;", 0x70D, "Expected '}' after switch body."},
        // expressions
        {"( );", 0x70D, "Expected an expression."},
        {"[1 2];", 0x70D, "Expected ']' at end of list literal."},
        {"var a = 1; [a = 1];", 0x70D, "Expected ']' at end of list literal."},
        {"var x = 1; var y = 2; x + y = 3;", 0x70D, "Invalid assignment."},
        {"1 = 2;", 0x70D, "Invalid assignment."},
        {"var a = 1; a ? 1 2;", 0x70D, "Expected ':' in ternary expression."},
        {"var a = 1; var b = 2; a ? b : a = 1;", 0x70D, "Invalid assignment."},
        {"var a = [1]; a[0;", 0x70D, "Expected ']' after subscript index."},
        {"var a = 1; a.;", 0x70D, "Expected identifier after '.'."},
        {"var x = 1; x += try 1;", 0x70D, "Expected an expression."},
        {"var x = 1; (x) += 1;", 0x70D, "Invalid compound assignment."},
        {"fun f(a) { return a; } f(1);", 0x712, "No environment was specified."},
        {"T{1};", 0x70C, "Failed to resolve type 'T'."},
        {"var i = 1; i{1};", 0x70D, "Expected ';' after expression."},
        {"LIST{1: 2, 3};", 0x70E, "Not all keys are mapped to values."},
        {"LIST{1, 2;", 0x70D, "Expected '}' at end of composite literal."},
        {"$\"a${\";", 0x8008, "Invalid token : Unterminated string."},
        {"$\"${a{}\";", 0x70D, "Unterminated interpolation expression in string."},
        {"$\"a${}\";", 0x70D, "Expected an expression."},
        {"\"\\q\";", 0x70D, "Unknown escape sequence \\q."},
        {"$\"\\q${1}\";", 0x70D, "Unknown escape sequence \\q."},
        {"99999999999999999999;", 0x734, "Integer literal '99999999999999999999' is out of range."},
        {"9223372036854775808;", 0x734, "Integer literal '9223372036854775808' is out of range."},
        {"0x1FFFFFFFFFFFFFFFF;", 0x734, "Integer literal '0x1FFFFFFFFFFFFFFFF' is out of range."},
        {"1e999;", 0x734, "Floating point literal '1e999' is out of range."},
    };
    // The texts are parsed without an environment, which is why calling a declared function ends
    // in "No environment was specified." The test on calls passes one for that reason.
    for (const Case& c : cases) {
        auto parsed = Parse(c.text);
        // The code and the message are separate soft checks, so a wrong row prints its text and
        // full message and the remaining rows still run.
        EXPECT_EQ(parsed->result.Code(), c.code) << c.text << ": " << MessageOf(parsed->result);
        EXPECT_EQ(Unpositioned(parsed->result), c.message) << c.text;
    }
}

// Columns are counted from zero on the first line, but a line after a line break starts at column
// 1. In `  x + 2 = 3;` on the second line the `=` is the ninth character and is reported as column
// 9, while in `const c;` on the first line the `;` is the eighth character and is reported as
// column 7.
TEST(Parser, DiagnosticPositions) {
    struct Case {
        const char* text;
        const char* message;
    };
    // The position is usually the token at which the parser gave up, such as the `)` after the
    // stray comma in `fun f(a,)`. Type specifications differ: running out of input points back to
    // the start of the type (column 8), and an unknown base type points at the closing `]` (column
    // 16). When the input ends inside an expression there is no token to point at, so the line
    // prints as "?" and the column as 65535.
    const Case cases[] = {
        {"const c;", "line 0, col 7: [0x0000070D] Const variable must have an initializer."},
        {"fun f(a,) {}", "line 0, col 8: [0x0000070D] Expected parameter name."},
        {"fun f(a b) {}", "line 0, col 8: [0x0000070D] Expected ')' after function parameter list."},
        {"var x = 1;\n  x + 2 = 3;", "line 1, col 9: [0x0000070D] Invalid assignment."},
        {"1 +", "line ?, col 65535: [0x0000070D] Expected an expression."},
        {"var x : INT", "line 0, col 8: [0x0000070D] Unexpected end of input in type specification."},
        {"var a : NOSUCH[3];", "line 0, col 16: [0x0000070C] Failed to resolve base type 'NOSUCH'."},
        {"var i = 0; for (i in 1) ;", "line 0, col 18: [0x0000070D] Expected ';' after expression."},
        {"var x =\n 12345678901234567890123;",
         "line 1, col 2: [0x00000734] Integer literal '12345678901234567890123' is out of range."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MessageOf(Parse(c.text)->result), c.message) << c.text;
}

// Precedence, associativity and rewriting are checked through the printed tree, in which the
// operator stands first: `1 - 2 - 3` must group to the left as (- (- 1 2) 3), and `a = b = c` to
// the right as (= a (= b c)).
TEST(Parser, ExpressionShapes) {
    struct Case {
        const char* text;
        const char* tree;
    };
    // Names must be declared before they are used, so the rows share this prelude. It declares the
    // single letters as integers and `m` as a list, and the row's own expression follows as the
    // last statement.
    const std::string declarations = "var a = 1; var b = 2; var c = 3; var d = 4; var e = 5; var m = [1]; ";
    // Compound assignment has no node of its own: `m[0] += 2` becomes an assignment whose value
    // reads `m[0]` again, so the target appears twice in the tree. For a member, as in `a.n += 1`,
    // the target is a member assignment with an empty value. Parentheses stay visible as a group
    // node. An interpolated string keeps the text on both sides of an expression even when it is
    // empty, so `$"${a}"` has three parts, and an escaped `\$` leaves a plain string.
    const Case cases[] = {
        {"1 + 2 * 3;", "(+ 1 (* 2 3));"},
        {"1 - 2 - 3;", "(- (- 1 2) 3);"},
        {"(1 + 2) * 3;", "(* (group (+ 1 2)) 3);"},
        {"a || b && c;", "(|| a (&& b c));"},
        {"a | b ^ c & d << e;", "(| a (^ b (& c (<< d e))));"},
        {"a < b == c > d;", "(== (< a b) (> c d));"},
        {"-a * b;", "(* (- a) b);"},
        {"-a++;", "(- (a ++));"},
        {"a++ ++;", "((a ++) ++);"},
        {"!a == b;", "(== (! a) b);"},
        {"~a + +b;", "(+ (~ a) (+ b));"},
        {"a = b = c;", "(= a (= b c));"},
        {"a ? b : c ? d : e;", "(? a b (? c d e));"},
        {"a ? b = 1 : c;", "(? a (= b 1) c);"},
        {"a += 2;", "(= a (+ a 2));"},
        {"a <<= b + 1;", "(= a (<< a (+ b 1)));"},
        {"m[0] += 2;", "(= ([] m 0) (+ ([] m 0) 2));"},
        {"m[a] = b;", "(= ([] m a) b);"},
        {"a = try b;", "(= a (try b));"},
        {"a.b.c;", "(. (. a b) c);"},
        {"a.b = 1 + 2;", "(.= a b (+ 1 2));"},
        {"a.b = c = d;", "(.= a b (= c d));"},
        {"a.n += 1;", "(= (.= a n <null>) (+ (. a n) 1));"},
        {"[];", "[];"},
        {"[1, 2,];", "[1, 2];"},
        {"[a, [b]];", "[a, [b]];"},
        {"LIST{1, 2};", "LIST{1, 2};"},
        {"DICT{\"a\": 1, \"b\": 2,};", "DICT{'a': 1, 'b': 2};"},
        {"MAP{};", "MAP{};"},
        {"@\"x\"\"y\";", "'x\"y';"},
        {"$\"ab${a + b}cd\";", "(str 'ab' (+ a b) 'cd');"},
        {"$\"${a}\";", "(str '' a '');"},
        {"$\"a\\${b}\";", "'a${b}';"},
        {"$\"${a b}\";", "(str '' a '');"},
        {"$\"${$\"${a}\"}\";", "(str '' (str '' a '') '');"},
        {"true; ", "true;"},
        {"null;", "null;"},
        {"new a;", "(new a);"},
    };
    for (const Case& c : cases) {
        auto parsed = Parse(declarations + c.text);
        // The tree is only worth comparing after a successful parse. After a failure the last
        // statement would be the declaration of `m` from the prelude, and the mismatch would hide
        // the real message.
        QV_ASSERT_OK(parsed->result) << c.text << ": " << MessageOf(parsed->result);
        EXPECT_EQ(Dump(parsed->Last()), c.tree) << c.text;
    }
}

// The same two shapes, `m[v]` and `v`, appear once on the left of `=` and once on the left of
// `==`. Only the first use may carry the flag, so it has to be set when the assignment is
// recognised and not when the subscript or the name is read.
TEST(Parser, AssignmentTargetFlags) {
    auto parsed = Parse("var m = [1]; var v = 1; m[v] = v; m[v] == v; v = 1; v == 1;");
    QV_ASSERT_OK(parsed->result) << MessageOf(parsed->result);
    // Statements 0 and 1 are the declarations, so the valid indexes are 2 to 5. The cast is
    // unchecked: an index that does not name an expression statement would be undefined behaviour,
    // so a change to the script text must keep these numbers in step.
    auto expression = [&](std::uint32_t index) {
        return static_cast<const AstNodeExprStmt&>(*parsed->parser.GetStatement(index)).GetExpression();
    };
    const auto& assign = static_cast<const AstNodeAssign&>(*expression(2));
    EXPECT_TRUE(static_cast<const AstNodeSubscript&>(*assign.GetTarget()).IsAssignmentTarget());
    const auto& compare = static_cast<const AstNodeBinary&>(*expression(3));
    EXPECT_FALSE(static_cast<const AstNodeSubscript&>(*compare.GetLeft()).IsAssignmentTarget());
    const auto& plain = static_cast<const AstNodeAssign&>(*expression(4));
    EXPECT_TRUE(static_cast<const AstNodeIdentifier&>(*plain.GetTarget()).IsAssignmentTarget());
    const auto& test = static_cast<const AstNodeBinary&>(*expression(5));
    EXPECT_FALSE(static_cast<const AstNodeIdentifier&>(*test.GetLeft()).IsAssignmentTarget());
}

// A call to a known function, whether declared in the script, supplied by the environment or the
// built-in `len`, may not be followed by `.`, `[` or `(`. A call through a variable may, because
// its callee is not resolved while parsing.
TEST(Parser, CallsEndTheChainAndCountArguments) {
    FakeRte rte;
    // The environment knows one function `g` that takes one argument. That is what makes `g(1, 2)`
    // fail on the argument count and `g(1)` succeed.
    rte.functions["g"] = FrontEndTest::Method("g", TypeId::DINT, {TypeId::DINT});
    struct Case {
        const char* text;
        const char* result;  // tree, or the unpositioned failure
    };
    // The argument count is compared only where the parameters are known: `f(1, 2)` fails against
    // `fun f(a)`, but `h(1, 2)` on a variable passes. An operator after a call is fine, as `g(1) +
    // 1` shows, since only a continued chain is refused. `(g)(1)` fails because the group node
    // around `g` has no name to look up, and a struct name followed by `(` is taken as the start
    // of a composite literal that lacks its brace.
    const Case cases[] = {
        {"fun f(a, b) { return a; } f(1, 2);", "f(1, 2);"},
        {"fun f(a) { return a; } f(1, 2);", "Number of method parameters does not match number of passed arguments."},
        {"g(1,);", "Expected an expression."},
        {"g(1 2);", "Expected ')' after function argument list."},
        // what follows a call that ends the chain is refused, in a text
        // join too (where it would be left out unseen)
        {"g(1).x;", "The result of calling 'g' cannot be followed by '.': store it in a variable first."},
        {"g(1)[0];", "The result of calling 'g' cannot be followed by '[': store it in a variable first."},
        {"g(1)(0);", "The result of calling 'g' cannot be followed by '(': store it in a variable first."},
        {"fun f() { return [1]; } var x = f()[0];",
         "The result of calling 'f' cannot be followed by '[': store it in a variable first."},
        {"var x = len([1]).y;", "The result of calling 'len' cannot be followed by '.': store it in a variable first."},
        {"print $\"a${g(1).x}b\";",
         "The result of calling 'g' cannot be followed by '.': store it in a variable first."},
        {"print $\"a${g(1)[0]}b\";",
         "The result of calling 'g' cannot be followed by '[': store it in a variable first."},
        {"g(1) + 1;", "(+ g(1) 1);"},
        {"var h = 1; h(1)[0];", "([] h(1) 0);"},
        {"g(1, 2);", "Number of method parameters does not match number of passed arguments."},
        {"(g)(1);", "Callee expression has no name."},
        {"var o = 1; o.m(1);", "(. o m)(1);"},
        {"var o = 1; o.m(1)(2);", "Failed to get function information."},
        {"var t = [1]; t[0](1);", "([] t 0)(1);"},
        {"var h = 1; h(1, 2);", "h(1, 2);"},
        {"struct P { x : INT; y : INT; } P(1, 2);", "Expected '{' after type name in composite literal."},
    };
    for (const Case& c : cases) {
        auto parsed = Parse(c.text, &rte);
        // One column serves both outcomes: a row that parses is compared by its tree, and a row
        // that fails by its message. A row that starts to parse by mistake therefore shows up as a
        // tree where a message was expected.
        const std::string actual = parsed->result.IsOk() ? Dump(parsed->Last()) : Unpositioned(parsed->result);
        EXPECT_EQ(actual, c.result) << c.text;
    }
    // The environment object is shared by the whole table, so this one check covers the failing
    // rows as well: a handle opened to look up a function must be closed again even when the parse
    // breaks off afterwards.
    EXPECT_EQ(rte.openHandles, 0);
}

// The declared type wins, then the type of the initializer, then OBJECT. `var e : DINT = 1` stays
// DINT although a bare `1` is LINT, `1.5` gives LREAL, and `try 1` gives OBJECT although the value
// inside it is an integer.
TEST(Parser, VariableDeclarations) {
    auto parsed = Parse("var a; var b : INT; var c = 1.5; var d = try 1; var e : DINT = 1; var $p = 2; const k = 3;");
    QV_ASSERT_OK(parsed->result) << MessageOf(parsed->result);
    struct Expect {
        const char* name;
        const char* type;
        bool initialized;
    };
    const Expect expected[] = {
        {"a", "OBJECT", false}, {"b", "INT", false},  {"c", "LREAL", true}, {"d", "OBJECT", true},
        {"e", "DINT", true},    {"$p", "LINT", true}, {"k", "LINT", true},
    };
    // The loop below reads seven statements by index, so a shorter program has to end the test
    // here rather than be read past its end.
    ASSERT_EQ(parsed->parser.GetStatementCount(), 7u);
    for (std::uint32_t i = 0; i < 7; ++i) {
        const auto& declaration = static_cast<const AstNodeVarDecl&>(*parsed->parser.GetStatement(i));
        EXPECT_EQ(declaration.GetName(), expected[i].name);
        EXPECT_EQ(declaration.GetTypeName(), expected[i].type) << expected[i].name;
        EXPECT_EQ(static_cast<bool>(declaration.GetInitializer()), expected[i].initialized);
        // Only the last declaration, `k`, uses `const`. The persistent `$p` before it must not be
        // marked constant.
        EXPECT_EQ(declaration.IsConst(), i == 6);
    }
    const auto& tried = static_cast<const AstNodeVarDecl&>(*parsed->parser.GetStatement(3));
    EXPECT_EQ(tried.GetInitializer()->GetKind(), AstNodeKind::Try);
    // The `try` node starts at its keyword, 41 characters into the first line, not at the
    // expression it wraps.
    EXPECT_EQ(tried.GetInitializer()->GetPosition(), SourcePosition(0, 41));
    // The name token is what tells a persistent variable from an ordinary one; the `$` also stays
    // part of the name, as the table above shows.
    EXPECT_EQ(parsed->parser.GetStatement(5)->GetToken(), TokenKind::EnvName);
}

// Parameter modes, default types and the scope of nested functions. A missing type means OBJECT,
// for a parameter as well as for the result.
TEST(Parser, FunctionDeclarations) {
    auto parsed =
        Parse("fun f(x, out y, inout z : INT, in w) -> DINT {\n  fun g() { }\n  var local = 1;\n}\nfun e() {}");
    QV_ASSERT_OK(parsed->result) << MessageOf(parsed->result);
    const auto& f = static_cast<const AstNodeFunDecl&>(*parsed->parser.GetStatement(0));
    EXPECT_EQ(f.GetTypeName(), "DINT");
    const std::vector<FunParam>& parameters = f.GetParameters();
    ASSERT_EQ(parameters.size(), 4u);
    // A parameter without a keyword has the same mode as one marked `in`, namely 1. `out` is 2 and
    // `inout` is 3, which is the two values combined.
    const std::uint32_t modes[] = {1, 2, 3, 1};
    const char* types[] = {"OBJECT", "OBJECT", "INT", "OBJECT"};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(parameters[i].mode, modes[i]);
        EXPECT_EQ(GetTypeNameString(parameters[i].type.Get()), types[i]);
    }
    // The nested function and the local variable both count as statements of the body.
    EXPECT_EQ(f.GetBody().size(), 2u);
    // Blocks opened for the bodies must be closed again by the end of the parse, leaving only the
    // program level. A block left open would make names of a finished function visible to later
    // code.
    EXPECT_EQ(parsed->parser.GetBlockStack().size(), 1u);
    const auto& e = static_cast<const AstNodeFunDecl&>(*parsed->parser.GetStatement(1));
    EXPECT_TRUE(e.GetParameters().empty());
    EXPECT_EQ(e.GetTypeId(), TypeId::OBJECT);

    // A function declared inside another one is not visible from the
    // program level; of two equal names in one block the first is found.
    EXPECT_EQ(parsed->parser.FindFunctionDeclaration("g").get(), nullptr);
    // The pointers are compared, not the contents: the lookup must return the very node that
    // stands in the program.
    EXPECT_EQ(parsed->parser.FindFunctionDeclaration("e").get(), parsed->parser.GetStatement(1).get());
    auto twice = Parse("fun h() {} fun h() { var x = 1; }");
    QV_ASSERT_OK(twice->result);
    EXPECT_EQ(twice->parser.FindFunctionDeclaration("h").get(), twice->parser.GetStatement(0).get());
    // An empty name and an unknown one give a null pointer and no error, so callers have to test
    // the result.
    EXPECT_EQ(twice->parser.FindFunctionDeclaration("").get(), nullptr);
    EXPECT_EQ(twice->parser.FindFunctionDeclaration("nope").get(), nullptr);
}

// A struct declaration adds a type that later statements can use, and a second struct with the
// same name is accepted without an error.
TEST(Parser, StructAndClassDeclarations) {
    auto parsed = Parse(
        "struct S { a : SINT; b : DINT = 1; c : LREAL; }\n"
        "var s = S{1, 2, 3};\n"
        "class C < Base { const k = 1; var v; fun m(x) { return x; } }\n"
        "struct S { z : INT; }\n");
    QV_ASSERT_OK(parsed->result) << MessageOf(parsed->result);
    const auto& s = static_cast<const AstNodeStructDecl&>(*parsed->parser.GetStatement(0));
    EXPECT_EQ(s.GetFields().size(), 3u);
    EXPECT_EQ(s.GetTypeName(), "S");
    const auto& literal = static_cast<const AstNodeVarDecl&>(*parsed->parser.GetStatement(1));
    EXPECT_EQ(literal.GetTypeName(), "S");
    // A composite literal built from constants is turned into its finished struct value during
    // parsing, so the initializer is a plain literal node and no construction step is left in the
    // tree.
    EXPECT_TRUE(static_cast<const AstNodeLiteral&>(*literal.GetInitializer()).GetValue().IsStruct());
    const auto& c = static_cast<const AstNodeClassDecl&>(*parsed->parser.GetStatement(2));
    // The base class name is stored as written. `Base` is declared nowhere in this script and the
    // parse still succeeds.
    EXPECT_EQ(c.GetBaseClassName(), "Base");
    ASSERT_EQ(c.GetFields().size(), 2u);
    // A `const` field and a `var` field go into the same list in source order and differ only in
    // this flag.
    EXPECT_TRUE(c.GetFields()[0]->IsConst());
    EXPECT_FALSE(c.GetFields()[1]->IsConst());
    ASSERT_EQ(c.GetMethods().size(), 1u);
    EXPECT_EQ(c.GetMethods()[0]->GetName(), "m");
    // The second S replaces the first one in the table of declared types.
    EXPECT_EQ(GetTypeByteSize(parsed->parser.FindType("S").Get()), 2u);
    // The two lookups differ on purpose of their data: the type table answers with the second `S`
    // (one INT, 2 bytes), while the search for the declaration returns the first node with that
    // name.
    EXPECT_EQ(parsed->parser.FindStructDeclaration("S").get(), parsed->parser.GetStatement(0).get());
    EXPECT_EQ(parsed->parser.FindStructDeclaration("C").get(), nullptr);
    // A class name is neither a type nor checked.
    EXPECT_FALSE(parsed->parser.FindType("C"));
}

// Every accepted form ends up as the canonical type name. The short bracket form is rewritten to
// the ARRAY form, and text already in that form passes through unchanged.
TEST(Parser, TypeSpecifications) {
    struct Case {
        const char* spec;
        const char* typeName;
    };
    // An extent of n becomes the bounds 0 to n-1, so `INT[3]` is 0..2. Bracket groups in a row
    // become the dimensions of one array, not arrays of arrays: `INT[3][4]` is a single array with
    // bounds 0..2 and 0..3. Empty brackets mean the same as `[*]`, an open extent.
    const Case cases[] = {
        {"INT", "INT"},
        {"INT[3]", "ARRAY [0..2] OF INT"},
        {"INT [3]", "ARRAY [0..2] OF INT"},
        {"INT[3][4]", "ARRAY [0..2,0..3] OF INT"},
        {"INT[2][3][4]", "ARRAY [0..1,0..2,0..3] OF INT"},
        {"LREAL[*]", "ARRAY [*] OF LREAL"},
        {"LREAL[*][*]", "ARRAY [*,*] OF LREAL"},
        {"LREAL[]", "ARRAY [*] OF LREAL"},
        {"ARRAY [0..4] OF DINT", "ARRAY [0..4] OF DINT"},
    };
    for (const Case& c : cases) {
        auto parsed = Parse(std::string("var v : ") + c.spec + ";");
        QV_ASSERT_OK(parsed->result) << c.spec << ": " << MessageOf(parsed->result);
        EXPECT_EQ(parsed->Last()->GetTypeName(), c.typeName) << c.spec;
    }
    // Bracket groups with several dimensions reach the checks only when the
    // text is handed over directly (a ',' ends a declared type in a script).
    Parser direct;
    struct Refusal {
        const char* text;
        const char* message;
    };
    // The first group with more than one dimension decides the wording: `INT[2,3]` is refused at
    // once as not jagged, while `INT[2][3,4]` gets past its first group and is refused for the
    // size of the second.
    const Refusal refusals[] = {
        {"INT[2,3]", "Array type is not jagged."},
        {"INT[,]", "Array type is not jagged."},
        {"INT[2][3,4]", "Jagged dimension is larger than 1."},
        {"", "Array type name is empty."},
        {"[3]", ""},
    };
    // The same parser object takes the texts one after another, so a refusal must not leave
    // anything behind that changes the next answer.
    for (const Refusal& refusal : refusals) {
        ResultOr<TypeEntryRef> type = direct.ParseArrayTypeSpecification(refusal.text);
        EXPECT_EQ(FrontEndTest::Unpositioned(type.GetResult()), refusal.message) << refusal.text;
    }
    // Array types live on in the global catalogue.
    EXPECT_TRUE(ResolveType("ARRAY [0..2,0..3] OF INT", nullptr));
    // A declared struct resolves through the table of declared types.
    auto declared = Parse("struct P { x : INT; } var p : P; var q : P[2];");
    // The struct has to come first in the text: the type of `p` and the element type of `q` are
    // looked up at the moment their declarations are read.
    QV_ASSERT_OK(declared->result) << MessageOf(declared->result);
    EXPECT_EQ(declared->parser.GetStatement(1)->GetTypeName(), "P");
    EXPECT_EQ(declared->Last()->GetTypeName(), "ARRAY [0..1] OF P");
}

// The parser's table of types used directly, without a script. Unknown and empty names give an
// empty reference, a null type is refused with 0x70B, and built-in names such as DINT are found
// without being added.
TEST(Parser, DeclaredTypes) {
    Parser parser;
    EXPECT_FALSE(parser.FindType(""));
    EXPECT_FALSE(parser.FindType("NO_SUCH_TYPE_ANYWHERE"));
    EXPECT_EQ(parser.AddType(nullptr).Code(), 0x70Bu);
    EXPECT_EQ(GetTypeNameString(parser.FindType("DINT").Get()), "DINT");

    // Two different array types are given the same name on purpose, so that the lookup below can
    // only succeed if it returns the right one of them.
    Cfg::Type first = MakeArrayType(TypeId::INT, 1, 2);
    first.Name = "Pair";
    Cfg::Type second = MakeArrayType(TypeId::INT, 1, 3);
    second.Name = "Pair";
    // These references are held until the end of the test, so the pointers compared below stay
    // valid regardless of what the parser keeps.
    TypeEntryRef a = CreateTypeEntry(first);
    TypeEntryRef b = CreateTypeEntry(second);
    QV_ASSERT_OK(parser.AddType(a.Get()));
    QV_ASSERT_OK(parser.AddType(b.Get()));
    // The later entry wins, the same rule by which a repeated struct declaration replaces the
    // earlier type.
    EXPECT_EQ(parser.FindType("Pair").Get(), b.Get());
    // The resolver face gives the same answer whatever the GUID.
    const GUID guid = TypeIdToGuid(TypeId::LREAL);
    // The GUID passed here belongs to LREAL and has nothing to do with `Pair`; the answer still
    // follows the name alone.
    EXPECT_EQ(parser.Resolve("Pair", 4, &guid).Get(), b.Get());
    EXPECT_EQ(parser.Resolve("Pair").Get(), b.Get());
}

// An undeclared name fails while parsing, so success or failure of a row shows directly whether
// the name was in scope at that point.
TEST(Parser, BlocksAndLoopsScopeTheirDeclarations) {
    FakeRte rte;
    struct Case {
        const char* text;
        bool ok;
    };
    // Order counts: `x; var x = 1;` fails because the use precedes the declaration. Loop variables
    // end with their loop, with or without braces. A function sees its own name inside its body,
    // which allows recursion, and also the variables of the blocks around it. `for (var INT in
    // [1])` is accepted, although the three-part loop refuses the same name because it goes
    // through the ordinary variable declaration.
    const Case cases[] = {
        {"{ var x = 1; x; }", true},
        {"{ var x = 1; } x;", false},
        {"x; var x = 1;", false},
        {"for (var i = 0; i < 3; i++) i; ", true},
        {"for (var i = 0; i < 3; i++) {} i;", false},
        {"for (var v : INT in [1, 2]) v;", true},
        {"for (var INT in [1]) {}", true},
        {"for (var v in [1]) {} v;", false},
        {"fun f(a) { a; f; }", true},
        {"fun f(a) { } a;", false},
        {"var g = 1; fun f() { { g; } }", true},
        {"var $x = 1; $x;", true},
    };
    for (const Case& c : cases) {
        auto parsed = Parse(c.text, &rte);
        EXPECT_EQ(parsed->result.IsOk(), c.ok) << c.text << ": " << MessageOf(parsed->result);
        // Whatever the outcome of a row, the blocks opened on the way are closed again and only
        // the program level remains.
        EXPECT_EQ(parsed->parser.GetBlockStack().size(), 1u);
    }
    auto parsed = Parse("var a = 1; { var b = 2; { var c = 3; } } var d = 4;");
    QV_ASSERT_OK(parsed->result);
    // The outer block is one statement of the program, between `a` and `d`. Inside it there are
    // two, the declaration of `b` and the inner block; `c` belongs to the inner one and is not
    // counted here.
    EXPECT_EQ(parsed->parser.GetStatementCount(), 3u);
    const auto& block = static_cast<const AstNodeBlockStmt&>(*parsed->parser.GetStatement(1));
    ASSERT_EQ(block.GetStatements().size(), 2u);
    EXPECT_EQ(block.GetStatements()[0]->GetName(), "b");
}

// The statement numbers used below follow the script: 0 is the endless loop, 1 the declaration of
// `n`, 2 the loop with an expression as its start, 3 the for-in loop, 4 the branch and 5 the while
// loop.
TEST(Parser, LoopAndBranchNodes) {
    auto parsed = Parse(
        "for (var i = 0; ; ) break;\n"
        "var n = 0;\n"
        "for (n = 1; n < 2; ) continue;\n"
        "for (var v : DINT in [1]) {}\n"
        "if (n) 1; else if (n) 2; else 3;\n"
        "while (n) { }\n");
    QV_ASSERT_OK(parsed->result) << MessageOf(parsed->result);
    const auto& cStyle = static_cast<const AstNodeForStmt&>(*parsed->parser.GetStatement(0));
    EXPECT_EQ(cStyle.GetInitializer()->GetKind(), AstNodeKind::VarDecl);
    // An omitted condition or increment is a null pointer, not a constant true or an empty
    // statement, so code that walks the tree must test for it.
    EXPECT_FALSE(cStyle.GetCondition());
    EXPECT_FALSE(cStyle.GetIncrement());
    EXPECT_EQ(cStyle.GetBody()->GetKind(), AstNodeKind::BreakStmt);
    const auto& expressionInit = static_cast<const AstNodeForStmt&>(*parsed->parser.GetStatement(2));
    // An expression in the first clause is wrapped in an expression statement. The initializer is
    // thus a statement in both forms of the loop.
    EXPECT_EQ(expressionInit.GetInitializer()->GetKind(), AstNodeKind::ExprStmt);
    EXPECT_EQ(expressionInit.GetBody()->GetKind(), AstNodeKind::ContinueStmt);
    const auto& forIn = static_cast<const AstNodeForInStmt&>(*parsed->parser.GetStatement(3));
    EXPECT_EQ(forIn.GetVariableName(), "v");
    EXPECT_EQ(GetTypeNameString(forIn.GetVariableType().Get()), "DINT");
    // The node is placed at the `for` keyword, not at its variable. Column 1 is the first
    // character of a line after a line break.
    EXPECT_EQ(forIn.GetPosition(), SourcePosition(3, 1));
    const auto& branch = static_cast<const AstNodeIfStmt&>(*parsed->parser.GetStatement(4));
    // `else if` has no node of its own: the second `if` is simply the else branch of the first.
    // The pointer is tested before it is followed on the next line.
    ASSERT_TRUE(branch.GetElse());
    EXPECT_EQ(branch.GetElse()->GetKind(), AstNodeKind::IfStmt);
    EXPECT_EQ(parsed->parser.GetStatement(5)->GetKind(), AstNodeKind::WhileStmt);
}

// `return`, `print` and `exit` may stand without a value; `panic` may not, so it appears here only
// with one.
TEST(Parser, ValueStatements) {
    auto parsed = Parse("return; print; exit; return 1; print \"x\"; exit 2; panic \"p\";");
    QV_ASSERT_OK(parsed->result) << MessageOf(parsed->result);
    const AstNodeKind kinds[] = {AstNodeKind::RetStmt,  AstNodeKind::PrintStmt, AstNodeKind::ExitStmt,
                                 AstNodeKind::RetStmt,  AstNodeKind::PrintStmt, AstNodeKind::ExitStmt,
                                 AstNodeKind::PanicStmt};
    for (std::uint32_t i = 0; i < 7; ++i)
        EXPECT_EQ(parsed->parser.GetStatement(i)->GetKind(), kinds[i]);
    // A bare `return` has no value node, while `return 1` takes its type from the value, which is
    // LINT for a plain integer literal.
    EXPECT_FALSE(static_cast<const AstNodeRetStmt&>(*parsed->parser.GetStatement(0)).GetValue());
    EXPECT_EQ(parsed->parser.GetStatement(3)->GetTypeName(), "LINT");
}

// Sections are collected by kind. `case` sections are listed in source order, and the statements
// of the two `default` sections are joined into one list: `n`, `3` and the block around `4`, three
// in total. The second `default` is possible only because a `case` stands between the two.
TEST(Parser, SwitchSections) {
    auto parsed = Parse(
        "var n = 1;\n"
        "switch (n) {\n"
        "  case 1: n; n;\n"
        "  default: n;\n"
        "  case 2: { n; fallthrough; }\n"
        "  default: 3; { 4; }\n"
        "}");
    QV_ASSERT_OK(parsed->result) << MessageOf(parsed->result);
    const auto& node = static_cast<const AstNodeSwitchStmt&>(*parsed->Last());
    ASSERT_EQ(node.GetCases().size(), 2u);
    EXPECT_EQ(node.GetCases()[0].statements.size(), 2u);
    EXPECT_FALSE(node.GetCases()[0].fallthrough);
    // `fallthrough` is not a statement in the list but a flag of the section, so the body `{ n;
    // fallthrough; }` counts one statement.
    EXPECT_EQ(node.GetCases()[1].statements.size(), 1u);
    EXPECT_TRUE(node.GetCases()[1].fallthrough);
    EXPECT_EQ(node.GetDefaultStatements().size(), 3u);
    EXPECT_EQ(parsed->parser.GetStatementCount(), 2u);
}

// The alias of an import is the last part of the path without its final extension.
TEST(Parser, ImportAliasesAndExports) {
    struct Case {
        const char* text;
        const char* alias;
    };
    const Case cases[] = {
        {"import \"lib/sub\\\\util.v1.qs\";", "util.v1"},
        {"import @\"C:\\mods\\core.qs\";", "core"},
        {"import \"plain\";", "plain"},
        {"import \"dir/\";", ""},
        {"import;", ""},
        {"import 1 + 2;", ""},
    };
    for (const Case& c : cases) {
        auto parsed = Parse(c.text);
        QV_ASSERT_OK(parsed->result) << c.text << ": " << MessageOf(parsed->result);
        EXPECT_EQ(parsed->Last()->GetName(), c.alias) << c.text;
    }
    auto exports = Parse("struct S { x : INT; } var v = 1; export S; export v; export;");
    QV_ASSERT_OK(exports->result) << MessageOf(exports->result);
    const auto& structure = static_cast<const AstNodeExportStmt&>(*exports->parser.GetStatement(2));
    // Exporting a struct name gives an ordinary identifier node, the same as exporting a variable,
    // although `S` is a type and not a variable.
    EXPECT_EQ(structure.GetExpression()->GetKind(), AstNodeKind::Identifier);
    EXPECT_EQ(structure.GetExpression()->GetName(), "S");
    EXPECT_EQ(static_cast<const AstNodeExportStmt&>(*exports->parser.GetStatement(3)).GetExpression()->GetName(), "v");
    EXPECT_FALSE(static_cast<const AstNodeExportStmt&>(*exports->parser.GetStatement(4)).GetExpression());
}

// The expressions inside an interpolated string are parsed from their own piece of text.
// Afterwards the outer text must go on exactly where the string ended, so that `+ "!"` and the
// next declaration are still read and keep their proper positions.
TEST(Parser, InterpolatedStringsParseOnAfterTheString) {
    auto parsed = Parse("var a = 1;\nvar s = $\"<${a}>\" + \"!\";\nvar t = 2;");
    QV_ASSERT_OK(parsed->result) << MessageOf(parsed->result);
    EXPECT_EQ(parsed->parser.GetStatementCount(), 3u);
    EXPECT_EQ(parsed->Last()->GetPosition(), SourcePosition(2, 5));
    // Positions inside an embedded expression count from its own text.
    auto failed = Parse("var s =\n $\"abc ${ 1 + }\";");
    // The embedded text is ` 1 + ` and ends where an operand is needed. The end of that text has
    // no position, just like the end of a whole script.
    EXPECT_EQ(MessageOf(failed->result), "line ?, col 65535: [0x0000070D] Expected an expression.");
    auto inner = Parse("var s =\n $\"abc ${ ) }\";");
    EXPECT_EQ(MessageOf(inner->result), "line 0, col 1: [0x0000070D] Expected an expression.");
}

// Deep input must end in an ordinary error instead of exhausting the call stack. The bound has to
// hold along each route by which a tree can grow deep, so the table covers them one by one.
TEST(Parser, NestingIsBounded) {
    struct Case {
        std::string text;
        bool ok;
    };
    auto repeat = [](const std::string& piece, int count) {
        std::string out;
        for (int i = 0; i < count; ++i)
            out += piece;
        return out;
    };
    const std::string prefix = "var a = 1; ";
    // The limit named in the message is 200, and the two accepted rows stay under it with 150.
    // Long chains such as `a + a + a` count as well, since each further operator puts the tree so
    // far one level deeper on its left side. The row of open functions has no closing braces, yet
    // it must report the depth and not a missing brace, because the limit is reached long before
    // the text ends.
    const Case cases[] = {
        {prefix + repeat("(", 150) + "a" + repeat(")", 150) + ";", true},
        {prefix + repeat("(", 100000) + "a" + repeat(")", 100000) + ";", false},
        {prefix + repeat("-", 100000) + "a;", false},
        {prefix + repeat("[", 100000) + repeat("]", 100000) + ";", false},
        {prefix + repeat("{", 100000) + repeat("}", 100000), false},
        {prefix + repeat("if (a) ", 100000) + ";", false},
        {prefix + "a" + repeat(" + a", 100000) + ";", false},
        {prefix + "a" + repeat(" = a", 100000) + ";", false},
        {prefix + "a" + repeat(".b", 100000) + ";", false},
        {prefix + "a" + repeat("[0]", 100000) + ";", false},
        {prefix + repeat("fun f() {", 100000), false},
        {prefix + repeat("$\"${", 5000) + "a" + repeat("}\"", 5000) + ";", false},
        {prefix + "a" + repeat(" + a", 150) + ";", true},
    };
    for (const Case& c : cases) {
        auto parsed = Parse(c.text);
        // Only the first 40 characters are printed, as some of these texts run to hundreds of
        // thousands of characters.
        EXPECT_EQ(parsed->result.IsOk(), c.ok) << c.text.substr(0, 40) << ": " << MessageOf(parsed->result);
        if (!c.ok) {
            // The exact code and the wording are checked because another error would also make the
            // parse fail, and the row would then pass without the bound having been reached.
            EXPECT_EQ(parsed->result.Code(), 0x734u) << c.text.substr(0, 40);
            EXPECT_NE(MessageOf(parsed->result).find("deeper than 200 levels"), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace QvMeasSrv
