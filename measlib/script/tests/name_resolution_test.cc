// Name resolution: block levels, the function being declared, built-in
// functions and the run-time environment with its handles.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "front_end_test_support.h"
#include "measlib/model/type_entry_queries.h"
#include "measlib/testing/test_support.h"

namespace QvMeasSrv {
namespace {

using FrontEndTest::FakeRte;
using FrontEndTest::MessageOf;
using FrontEndTest::Parse;
using FrontEndTest::Unpositioned;

// The cast to an expression statement is unchecked, so a caller must pass one; the kind of the
// inner expression is only reported by EXPECT and does not stop the test. The returned reference
// points into the syntax tree, so the parse result that owns the statement has to stay alive while
// it is used.
const AstNodeIdentifier& Identifier(const AstNodePtr& statement) {
    const AstNodePtr& expression = static_cast<const AstNodeExprStmt&>(*statement).GetExpression();
    EXPECT_EQ(expression->GetKind(), AstNodeKind::Identifier);
    return static_cast<const AstNodeIdentifier&>(*expression);
}

TEST(NameResolution, DeclarationsOfTheBlockLevels) {
    // A local hides a built-in function of the same name.
    auto local = Parse("var sqrt = 1; sqrt;");
    QV_ASSERT_OK(local->result) << MessageOf(local->result);
    EXPECT_EQ(Identifier(local->Last()).GetNativeFunction(), nullptr);
    auto builtin = Parse("sqrt;");
    QV_ASSERT_OK(builtin->result) << MessageOf(builtin->result);
    EXPECT_NE(Identifier(builtin->Last()).GetNativeFunction(), nullptr);
    EXPECT_EQ(Identifier(builtin->Last()).GetTypeName(), "LREAL");

    // A name used before its local declaration finds the outer one.
    auto shadowed = Parse("var x = 1; fun f(p : INT) { x; var x = 2.5; x; p; f; }");
    QV_ASSERT_OK(shadowed->result) << MessageOf(shadowed->result);
    // The function declaration is the last statement, hence the cast. Its body holds the five
    // statements x; var x; x; p; f, so index 1 is the inner declaration and is not looked at.
    const auto& f = static_cast<const AstNodeFunDecl&>(*shadowed->Last());
    const AstNodeList& body = f.GetBody();
    // ASSERT rather than EXPECT, because the lines below index the body up to 4.
    ASSERT_EQ(body.size(), 5u);
    // This x stands before the inner declaration, so it still means the outer one, whose literal 1
    // gives LINT. The x after the declaration means the inner one, and 2.5 gives LREAL.
    EXPECT_EQ(Identifier(body[0]).GetTypeName(), "LINT");
    EXPECT_EQ(Identifier(body[2]).GetTypeName(), "LREAL");
    EXPECT_EQ(Identifier(body[3]).GetTypeName(), "INT");
    // Inside its own body the function is already known by name. Comparing the pointers shows that
    // the identifier holds the very method entry of the declaration and not an equal second one.
    EXPECT_EQ(Identifier(body[4]).GetFunctionMethod().Get(), f.GetMethodEntry().Get());

    // Persistent names are found by their whole token text.
    auto persistent = Parse("var $x = 1; $x;");
    QV_ASSERT_OK(persistent->result) << MessageOf(persistent->result);
    EXPECT_EQ(Identifier(persistent->Last()).GetToken(), TokenKind::EnvName);
    // The dollar sign belongs to the name, so x does not find $x. With no environment to ask, the
    // plain name ends up as a composite literal type, which is why the message speaks of a type.
    auto plain = Parse("var $x = 1; x;");
    EXPECT_EQ(Unpositioned(plain->result), "Failed to resolve type 'x'.");
}

TEST(NameResolution, WithoutAnEnvironment) {
    struct Case {
        const char* text;
        std::uint32_t code;
        const char* message;
    };
    // The expected messages include the position. In the struct case columns count from 0, and
    // column 23 is the semicolon after the second S, the place where the brace had to come.
    const Case cases[] = {
        // A plain name nobody knows is read as a composite literal type.
        {"nothing;", 0x70C, "line 0, col 0: [0x0000070C] Failed to resolve type 'nothing'."},
        // A struct name is a type, not a value.
        {"struct S { a : INT; } S;", 0x70D,
         "line 0, col 23: [0x0000070D] Expected '{' after type name in composite literal."},
        // Environment names get no second try.
        {"$nope;", 0x70C, "line 0, col 0: [0x0000070C] Failed to resolve name '$nope'."},
        {"${a.b};", 0x70C, "line 0, col 0: [0x0000070C] Failed to resolve name '${a.b}'."},
    };
    for (const Case& c : cases) {
        auto parsed = Parse(c.text);
        EXPECT_EQ(parsed->result.Code(), c.code) << c.text;
        EXPECT_EQ(MessageOf(parsed->result), c.message) << c.text;
    }
}

// The fake environment logs each lookup with a prefix: f for functions, s for symbols, r for RPC
// methods. The logs show that functions are asked first and that a hit ends the search. After a
// miss, the name with a hash sign goes on to the RPC methods, the others to the symbols. Locals
// and built-ins leave the log empty because they are found before the environment is asked.
TEST(NameResolution, EnvironmentLookupsInOrder) {
    FakeRte rte;
    const std::int32_t value = 5;
    const double temperature = 5;
    rte.AddSymbol("a.b[1]", TypeId::DINT, &value);
    rte.AddSymbol("temp", TypeId::LREAL, &temperature);
    rte.functions["obj#Run"] = FrontEndTest::Method("Run", TypeId::None, {});
    rte.rpcMethods["dev#Start"] = FrontEndTest::Method("Start", TypeId::BOOL, {});
    struct Case {
        const char* text;
        std::vector<std::string> requests;
        const char* type;
    };
    const Case cases[] = {
        {"${a.b[1]};", {"f:a.b[1]", "s:a.b[1]"}, "DINT"},
        {"temp;", {"f:temp", "s:temp"}, "LREAL"},
        {"$temp;", {"f:temp", "s:temp"}, "LREAL"},
        {"${obj#Run};", {"f:obj#Run"}, "OBJECT"},
        {"${dev#Start};", {"f:dev#Start", "r:dev#Start"}, "BOOL"},
        {"var temp = 1; temp;", {}, "LINT"},
        {"sqrt;", {}, "LREAL"},
    };
    for (const Case& c : cases) {
        // The environment is shared by the cases, so without this the log would still hold the
        // requests of the case before.
        rte.requests.clear();
        auto parsed = Parse(c.text, &rte);
        QV_ASSERT_OK(parsed->result) << c.text << ": " << MessageOf(parsed->result);
        EXPECT_EQ(rte.requests, c.requests) << c.text;
        EXPECT_EQ(parsed->LastExpression()->GetTypeName(), c.type) << c.text;
        // Whatever handles a lookup opened must have been given back by the time parsing ends.
        EXPECT_EQ(rte.openHandles, 0) << c.text;
    }
    auto symbol = Parse("temp;", &rte);
    const AstNodeIdentifier& identifier = Identifier(symbol->Last());
    // The symbol entry stays with the identifier although the handles are already released. A
    // symbol fills only this slot; the function slot stays empty.
    ASSERT_TRUE(identifier.GetHostSymbol());
    EXPECT_EQ(SymbolEntryNameString(identifier.GetHostSymbol().Get()), "temp");
    EXPECT_FALSE(identifier.GetFunctionMethod());
}

TEST(NameResolution, HostSymbolTypes) {
    // One environment holds three symbols that each lack something else: untyped has no type,
    // blind fails when its information is read, and nameless has a type entry to which no name was
    // given.
    FakeRte rte;
    const double value = 1;
    rte.AddSymbol("untyped", TypeId::LREAL, &value);
    rte.symbols["untyped"].withType = false;
    rte.AddSymbol("blind", TypeId::LREAL, &value);
    rte.symbols["blind"].infoFails = true;
    rte.AddSymbol("nameless", TypeId::LREAL, &value);
    rte.symbols["nameless"].explicitType = TypeEntryRef(new TypeEntryImpl());

    // A symbol whose entries cannot be had still resolves, untyped.
    auto blind = Parse("blind;", &rte);
    QV_ASSERT_OK(blind->result) << MessageOf(blind->result);
    EXPECT_FALSE(Identifier(blind->Last()).GetHostSymbol());
    EXPECT_EQ(Identifier(blind->Last()).GetTypeId(), TypeId::OBJECT);

    // A name with a dollar sign stops at the first failure, so the message about the symbol type
    // comes through unchanged.
    auto untyped = Parse("$untyped;", &rte);
    EXPECT_EQ(untyped->result.Code(), 0x70Cu);
    EXPECT_EQ(MessageOf(untyped->result), "Failed to resolve symbol type.");
    // A plain name tries a composite literal after that failure.
    auto untypedPlain = Parse("untyped;", &rte);
    EXPECT_EQ(Unpositioned(untypedPlain->result), "Failed to resolve type 'untyped'.");
    auto nameless = Parse("$nameless;", &rte);
    EXPECT_EQ(nameless->result.Code(), 0x70Eu);
    EXPECT_EQ(MessageOf(nameless->result), "Symbol type name is empty.");
    EXPECT_EQ(rte.openHandles, 0);

    // A handle that cannot be given back ends the resolution with that
    // failure and the release message in front.
    rte.failReleases = true;
    auto stuck = Parse("$blind;", &rte);
    EXPECT_EQ(stuck->result.Code(), 0x70Bu);
    EXPECT_EQ(MessageOf(stuck->result), "Failed to release symbol handle. Invalid handle.");
    // Here two things fail, the type lookup and the release. The type failure stays in front and
    // the release failure hangs below it as the cause, so neither is lost.
    auto stuckType = Parse("$untyped;", &rte);
    EXPECT_EQ(MessageOf(stuckType->result), "Failed to resolve symbol type.");
    ASSERT_NE(stuckType->result.Cause(), nullptr);
    EXPECT_EQ(stuckType->result.Cause()->Message(), "Invalid handle.");
}

TEST(NameResolution, FunctionReturnTypes) {
    FakeRte rte;
    // A valid type id does not help when the type name cannot be found: the name is what gets
    // resolved, and the DINT id is no fallback.
    Cfg::MethodInfo unknownType;
    unknownType.Name = "badType";
    unknownType.Id = TypeId::DINT;
    unknownType.TypeName = "NO_SUCH_TYPE";
    rte.functions["badType"] = CreateMethodEntry(unknownType);
    // This method has an id and a size but no type name, which is reported with its own code,
    // 0x70E, instead of 0x70C for an unknown name.
    Cfg::MethodInfo unnamedType;
    unnamedType.Name = "badName";
    unnamedType.Id = TypeId::DINT;
    unnamedType.Size = 4;
    rte.functions["badName"] = CreateMethodEntry(unnamedType);
    rte.functions["fine"] = FrontEndTest::Method("fine", TypeId::UINT, {});

    auto fine = Parse("fine;", &rte);
    QV_ASSERT_OK(fine->result) << MessageOf(fine->result);
    EXPECT_EQ(fine->LastExpression()->GetTypeName(), "UINT");
    EXPECT_TRUE(Identifier(fine->Last()).GetFunctionMethod());

    auto badType = Parse("\n $badType;", &rte);
    EXPECT_EQ(MessageOf(badType->result), "line 1, col 2: [0x0000070C] Failed to resolve function return type.");
    auto badName = Parse("$badName;", &rte);
    EXPECT_EQ(MessageOf(badName->result), "line 0, col 0: [0x0000070E] Function return type name is empty.");
    EXPECT_EQ(rte.openHandles, 0);
}

}  // namespace
}  // namespace QvMeasSrv
