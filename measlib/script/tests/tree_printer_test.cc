// The expression printer and the direct calculator over typed trees.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "front_end_test_support.h"
#include "measlib/model/type_builders.h"
#include "measlib/model/type_catalogue.h"
#include "measlib/script/tree_printer.h"
#include "measlib/testing/test_support.h"

namespace QvMeasSrv {
namespace {

using FrontEndTest::FakeRte;
using FrontEndTest::MessageOf;
using FrontEndTest::Parse;

// The printer appends to the string it was given, so text is complete once Accept returns. A
// failure is returned as its message in angle brackets, which makes a failed print readable in the
// comparison. Callers that need the code pass result.
std::string Printed(const AstNodePtr& node, Result* result = nullptr) {
    std::string text;
    AstPrinter printer(text);
    Result accepted = node->Accept(printer);
    if (result != nullptr)
        *result = accepted;
    return accepted.IsOk() ? text : "<" + MessageOf(accepted) + ">";
}

TEST(TreePrinter, ExpressionsAndRefusals) {
    FakeRte rte;
    const double zero = 0;
    rte.AddSymbol("a", TypeId::LREAL, &zero);
    rte.AddSymbol("b", TypeId::LREAL, &zero);
    rte.AddSymbol("x", TypeId::LREAL, &zero);

    struct Case {
        const char* text;
        const char* printed;
    };
    // The printed form is not the source text: 1.0 loses its fraction, arguments are joined by a
    // comma without a blank, and an assignment prints only the equals sign and its value, so $x =
    // 5.0 gives "= 5". Parentheses survive because the tree keeps groups as nodes.
    const Case cases[] = {
        {"$a + 1.0;", "$a + 1"},   {"($a + 1.0) * -$b;", "($a + 1) * -$b"}, {"$x = 5.0;", "= 5"},
        {"sqrt($x);", "sqrt($x)"}, {"atan2(1.0, $x);", "atan2(1,$x)"},
    };
    for (const Case& c : cases) {
        auto parsed = Parse(c.text, &rte);
        QV_ASSERT_OK(parsed->result) << c.text << ": " << MessageOf(parsed->result);
        EXPECT_EQ(Printed(parsed->LastExpression()), c.printed) << c.text;
    }
    // An expression statement ends with a semicolon.
    auto statement = Parse("$a;", &rte);
    QV_ASSERT_OK(statement->result);
    // Last gives the statement and LastExpression the expression inside it. Only the statement's
    // own visit adds the semicolon.
    EXPECT_EQ(Printed(statement->Last()), "$a;");

    // Ternaries, and every statement other than an expression statement, are
    // not supported.
    for (const char* text : {"true ? 1 : 2;", "var v = 1;", "if (true) {}"}) {
        auto parsed = Parse(text);
        QV_ASSERT_OK(parsed->result) << text << ": " << MessageOf(parsed->result);
        Result result;
        const AstNodePtr& last = parsed->Last();
        // The ternary arrives wrapped in an expression statement and is unwrapped, so that the
        // refusal comes from the ternary itself. The declaration and the if are handed over as
        // statements.
        const AstNodePtr node = last->GetKind() == AstNodeKind::ExprStmt ? parsed->LastExpression() : last;
        Printed(node, &result);
        EXPECT_EQ(result.Code(), 0x701) << text;
    }
}

TEST(TreePrinter, CallsWithoutArgumentsEndWithABlank) {
    FakeRte rte;
    auto parsed = Parse("fun f() -> LREAL { return 1.0; } f();", &rte);
    QV_ASSERT_OK(parsed->result) << MessageOf(parsed->result);
    // The trailing blank belongs to the expected text. A call with arguments, such as sqrt($x)
    // above, ends at the parenthesis.
    EXPECT_EQ(Printed(parsed->LastExpression()), "f() ");
}

// A result can be a reference to a value held elsewhere, so it is followed to its target before
// the type is checked and the double is read.
double Lreal(const Object& value) {
    const Object* target = Object::Deref(&value);
    EXPECT_EQ(target->GetTypeId(), static_cast<std::uint8_t>(TypeId::LREAL));
    return *target->GetDataAs<double>();
}

TEST(TreeCalculator, ReadsSymbolsOnceAndWritesEveryTime) {
    FakeRte rte;
    const double nine = 9, zero = 0;
    rte.AddSymbol("a", TypeId::LREAL, &nine);
    rte.AddSymbol("y", TypeId::LREAL, &zero);

    auto read = Parse("sqrt(a);", &rte);
    QV_ASSERT_OK(read->result) << MessageOf(read->result);
    // Handles are compared with the count after parsing, so whatever parsing itself keeps open
    // does not affect the checks.
    const int handlesAfterParse = rte.openHandles;
    {
        // The inner scope destroys the calculator before the handle count is checked again below.
        AstCalculator calculator(&rte);
        {
            Result r = read->Last()->Accept(calculator);
            QV_ASSERT_OK(r) << r.Code() << MessageOf(r);
        }
        EXPECT_DOUBLE_EQ(Lreal(calculator.GetResult()), 3.0);
        EXPECT_EQ(rte.symbolReads, 1);

        // The host's value changes; the cached copy is used.
        const double sixteen = 16;
        // Reading the symbol again would now give sqrt(16) = 4, so a second result of 3 proves
        // that the cached 9 was used.
        std::memcpy(rte.symbols["a"].bytes.data(), &sixteen, sizeof sixteen);
        {
            Result r = read->Last()->Accept(calculator);
            QV_ASSERT_OK(r) << r.Code() << MessageOf(r);
        }
        EXPECT_DOUBLE_EQ(Lreal(calculator.GetResult()), 3.0);
        EXPECT_EQ(rte.symbolReads, 1);
        // Two runs have opened one handle between them; it is kept until the calculator is
        // destroyed.
        EXPECT_EQ(rte.openHandles, handlesAfterParse + 1);
    }
    // The calculator gives its handles back.
    EXPECT_EQ(rte.openHandles, handlesAfterParse);

    // An assignment to a symbol not read before looks it up and writes it.
    auto write = Parse("y = sqrt(4.0);", &rte);
    QV_ASSERT_OK(write->result) << MessageOf(write->result);
    {
        AstCalculator calculator(&rte);
        {
            Result r = write->LastExpression()->Accept(calculator);
            QV_ASSERT_OK(r) << r.Code() << MessageOf(r);
        }
        double written = 0;
        // The value is taken from the host's bytes, not from the calculator's result, so this
        // checks the write itself.
        std::memcpy(&written, rte.symbols["y"].bytes.data(), sizeof written);
        EXPECT_DOUBLE_EQ(written, 2.0);
    }
    EXPECT_EQ(rte.openHandles, handlesAfterParse);
}

// A text symbol is read up to its terminator and written with one.
TEST(TreeCalculator, TextSymbolsEndAtTheirTerminator) {
    ASSERT_TRUE(RegisterType(MakeStringType(10)).IsOk());
    ASSERT_TRUE(RegisterType(MakeStringType(4)).IsOk());
    FakeRte rte;
    // The symbol has 11 bytes, ten characters and a terminator. The z bytes behind the first zero
    // must not appear in the text.
    rte.symbols["t"] = {"STRING(10)", {'a', 'b', 'c', 0, 'z', 'z', 'z', 'z', 'z', 'z', 0}};
    // The filler has no zero in it, so each byte that a write leaves alone can be recognised.
    rte.symbols["u"] = {"STRING(4)", {'#', '#', '#', '#', '#'}};
    struct Row {
        const char* source;
        const char* result;  // its text, null when not read
        std::vector<std::uint8_t> u;
    };
    // The rows share one host, so their order matters. The read must leave u untouched, "xy"
    // writes three bytes and keeps two fillers, and "vwxyz" is cut to four characters plus the
    // terminator, which overwrites the rest.
    const Row rows[] = {
        {"t;", "abc", {'#', '#', '#', '#', '#'}},
        {"u = \"xy\";", nullptr, {'x', 'y', 0, '#', '#'}},
        {"u = \"vwxyz\";", nullptr, {'v', 'w', 'x', 'y', 0}},
    };
    for (const Row& row : rows) {
        auto parsed = Parse(row.source, &rte);
        QV_ASSERT_OK(parsed->result) << MessageOf(parsed->result);
        // A new calculator for each row keeps cached symbols from carrying over.
        AstCalculator calculator(&rte);
        Result r = parsed->LastExpression()->Accept(calculator);
        QV_ASSERT_OK(r) << row.source << ": " << MessageOf(r);
        if (row.result != nullptr) {
            std::string text;
            QV_ASSERT_OK(Object::ToString(*Object::Deref(&calculator.GetResult()), text));
            EXPECT_EQ(text, row.result) << row.source;
        }
        EXPECT_EQ(rte.symbols["u"].bytes, row.u) << row.source;
    }
}

TEST(TreeCalculator, WithoutAnEnvironment) {
    FakeRte rte;
    const double one = 1;
    rte.AddSymbol("a", TypeId::LREAL, &one);
    // Parsing uses the host so that the symbol resolves; the error below then comes from running
    // without an environment.
    auto parsed = Parse("a;", &rte);
    QV_ASSERT_OK(parsed->result) << MessageOf(parsed->result);

    AstCalculator calculator(nullptr);
    EXPECT_EQ(parsed->LastExpression()->Accept(calculator).Code(), 0x710);

    auto literal = Parse("sqrt(2.25);", &rte);
    QV_ASSERT_OK(literal->result) << MessageOf(literal->result);
    {
        // The same calculator still works after the failed run, and a built-in function on a
        // literal needs no environment: sqrt(2.25) is 1.5.
        Result r = literal->LastExpression()->Accept(calculator);
        QV_ASSERT_OK(r) << r.Code() << MessageOf(r);
    }
    EXPECT_DOUBLE_EQ(Lreal(calculator.GetResult()), 1.5);

    // Other nodes are refused.
    auto declaration = Parse("var v = 1;");
    QV_ASSERT_OK(declaration->result);
    // The code is the same one the printer gives for nodes it does not support.
    EXPECT_EQ(declaration->Last()->Accept(calculator).Code(), 0x701);
}

}  // namespace
}  // namespace QvMeasSrv
