// Static typing of expressions and declarations, and the node classes.
#include <gtest/gtest.h>

#include <string>

#include "front_end_test_support.h"
#include "measlib/model/type_entry_convert.h"
#include "measlib/model/type_entry_queries.h"
#include "measlib/script/operator_tables.h"
#include "measlib/testing/test_support.h"

namespace QvMeasSrv {
namespace {

using FrontEndTest::FakeRte;
using FrontEndTest::MessageOf;
using FrontEndTest::Parse;

// Put in front of the tested expressions, so that there is a variable of each needed type. The
// variable x has neither a type nor an initialiser and stands for a value whose type is unknown
// until run time. The struct S comes before st, which uses it.
const char kDeclarations[] =
    "var x; var b : SINT; var t : BOOL; var i : DINT; var u : UDINT; var l : LINT; var ul : ULINT;"
    "var r : REAL; var lr : LREAL; var c : COMPLEX; var s : STRING;"
    "struct S { m : DINT; n : INT; } var st : S;\n";

TEST(ExpressionTyping, OperatorTypes) {
    struct Case {
        const char* expression;
        TypeId type;
        TypeId operand;  // operand type of binary nodes
    };
    // Small integers widen to DINT, so -b on a SINT is a DINT. For mixed signs of equal size the
    // signed type wins here: i + u is DINT and l + ul is LINT, while i + ul takes the wider ULINT.
    // Comparisons and logical operators give BOOL but keep their own operand type, as b && t does
    // with DINT. A plain integer literal is LINT, which is why b << 2 is LINT too.
    const Case cases[] = {
        {"-b", TypeId::DINT, TypeId::None},
        {"!b", TypeId::BOOL, TypeId::None},
        {"+b", TypeId::DINT, TypeId::None},
        {"~b", TypeId::DINT, TypeId::None},
        {"b++", TypeId::DINT, TypeId::None},
        {"--lr", TypeId::LREAL, TypeId::None},
        // An operand of unknown type: the type of the result is known only
        // when the program runs (the operand type is what the operator
        // takes for a value that is not a plain scalar).
        {"x + x", TypeId::OBJECT, TypeId::LINT},
        {"x + r", TypeId::OBJECT, TypeId::REAL},
        {"r + x", TypeId::OBJECT, TypeId::REAL},
        {"x & i", TypeId::OBJECT, TypeId::DINT},
        {"x == r", TypeId::BOOL, TypeId::REAL},
        {"x && x", TypeId::BOOL, TypeId::BOOL},
        {"-x", TypeId::OBJECT, TypeId::None},
        {"~x", TypeId::OBJECT, TypeId::None},
        {"!x", TypeId::BOOL, TypeId::None},
        {"x++", TypeId::OBJECT, TypeId::None},
        {"x < x", TypeId::BOOL, TypeId::LINT},
        {"i + u", TypeId::DINT, TypeId::DINT},
        {"l + ul", TypeId::LINT, TypeId::LINT},
        {"u + l", TypeId::LINT, TypeId::LINT},
        {"i + ul", TypeId::ULINT, TypeId::ULINT},
        {"c + lr", TypeId::LREAL, TypeId::LREAL},
        {"s + 1", TypeId::STRING, TypeId::STRING},
        {"t + b", TypeId::DINT, TypeId::DINT},
        {"b && t", TypeId::BOOL, TypeId::DINT},
        {"b << 2", TypeId::LINT, TypeId::LINT},
        {"t ? 1 : 2", TypeId::LINT, TypeId::None},
        {"t ? x : 1", TypeId::OBJECT, TypeId::None},
        {"1.5", TypeId::LREAL, TypeId::None},
        {"7", TypeId::LINT, TypeId::None},
        {"7u", TypeId::ULINT, TypeId::None},
        {"0xFFFFFFFFFFFFFFFF", TypeId::ULINT, TypeId::None},
        {"\"txt\"", TypeId::STRING, TypeId::None},
        {"$\"${1}\"", TypeId::STRING, TypeId::None},
        {"true", TypeId::BOOL, TypeId::None},
        {"null", TypeId::OBJECT, TypeId::None},
        {"new x", TypeId::OBJECT, TypeId::None},
        {"s[0]", TypeId::LINT, TypeId::None},
        {"st.m", TypeId::DINT, TypeId::None},
        {"(i)", TypeId::DINT, TypeId::None},
        // An assignment has the type its value is converted to: the
        // target's where that is known, else the value's.
        {"i = 3", TypeId::DINT, TypeId::None},
        {"b += 1.5", TypeId::SINT, TypeId::None},
        {"s[0] = 66.5", TypeId::LINT, TypeId::None},
        {"x = 3", TypeId::LINT, TypeId::None},
        {"st.m = 3", TypeId::LINT, TypeId::None},
    };
    for (const Case& c : cases) {
        // Each expression is parsed with fresh declarations, so an assignment such as x = 3 cannot
        // influence the rows after it. The expression is appended last, which is where
        // LastExpression looks.
        auto parsed = Parse(std::string(kDeclarations) + c.expression + ";");
        QV_ASSERT_OK(parsed->result) << c.expression << ": " << MessageOf(parsed->result);
        const AstNodePtr node = parsed->LastExpression();
        EXPECT_EQ(node->GetTypeId(), c.type) << c.expression;
        // None in the operand column means that no operand type is checked.
        if (c.operand != TypeId::None) {
            // The cast on the next line is unchecked, so the node kind has to be confirmed first.
            ASSERT_EQ(node->GetKind(), AstNodeKind::Binary);
            EXPECT_EQ(static_cast<const AstNodeBinary&>(*node).GetOperandType(), c.operand) << c.expression;
        }
    }
}

TEST(ExpressionTyping, Refusals) {
    struct Case {
        const char* expression;
        std::uint32_t code;
        const char* message;
    };
    // BOOL does not count as an integer for ~, although the same operator accepts the SINT b. The
    // branches of a ternary are not widened to a common type: LINT against LREAL is refused, even
    // though arithmetic would convert them.
    const Case cases[] = {
        {"~t", 0x70E, "Bitwise unary operator requires operand to be an integer."},
        {"i & r", 0x70E, "Bitwise binary operator requires operands to be an integer."},
        {"t ? 1 : 1.5", 0x70E, "Ternary expression branches must have the same type."},
    };
    for (const Case& c : cases) {
        auto parsed = Parse(std::string(kDeclarations) + c.expression + ";");
        // The refusal is already in the parse result, because types are worked out while parsing
        // and nothing has to be run.
        EXPECT_EQ(parsed->result.Code(), c.code) << c.expression;
        EXPECT_EQ(MessageOf(parsed->result), c.message) << c.expression;
    }
}

TEST(ExpressionTyping, OperatorEntriesAndMethods) {
    // Five expressions follow the declarations. They are addressed from the end, so 5 is -b and 1
    // is new x, and adding a declaration does not shift them.
    auto parsed = Parse(std::string(kDeclarations) + "-b; !b; +b; i + u; new x;");
    QV_ASSERT_OK(parsed->result) << MessageOf(parsed->result);
    auto expression = [&](std::uint32_t fromEnd) {
        const AstNodePtr& statement = parsed->parser.GetStatement(parsed->parser.GetStatementCount() - fromEnd);
        // The expression is returned as a shared pointer that dies with the calling statement. The
        // references bound below stay valid because the tree in parsed still owns the nodes.
        return static_cast<const AstNodeExprStmt&>(*statement).GetExpression();
    };
    // The DINT row is used although b is a SINT, since the operand is widened before the operator
    // is chosen. The unary operators tested here sit at 22 and above, and addition is at index 9.
    const VariadicOperator* dint = GetVariadicOperators(static_cast<std::uint8_t>(TypeId::DINT));
    const auto& negate = static_cast<const AstNodeUnary&>(*expression(5));
    EXPECT_EQ(negate.GetOperatorFunction(), dint[22 + 1]);
    EXPECT_EQ(GetMethodNameString(negate.GetOperatorMethod().Get()), "neg");
    const auto& logical = static_cast<const AstNodeUnary&>(*expression(4));
    EXPECT_EQ(logical.GetOperatorFunction(), dint[22 + 0]);
    // The function for ! comes from the DINT row, but its method entry is typed by the result,
    // which is BOOL.
    EXPECT_EQ(GetTypeId(logical.GetOperatorMethod().Get()), TypeId::BOOL);
    const auto& plus = static_cast<const AstNodeUnary&>(*expression(3));
    // Unary plus has no operator of its own: the node gets a conversion function instead, and its
    // method entry has an empty name.
    EXPECT_EQ(plus.GetOperatorFunction(), GetVariadicConversion(2, 4));
    EXPECT_EQ(GetMethodNameString(plus.GetOperatorMethod().Get()), "");
    const auto& add = static_cast<const AstNodeBinary&>(*expression(2));
    EXPECT_EQ(add.GetOperatorFunction(), dint[9]);
    EXPECT_EQ(GetMethodNameString(add.GetOperatorMethod().Get()), "add");
    // The sum of a DINT and a UDINT is typed DINT, which matches the row its function was taken
    // from.
    EXPECT_EQ(add.GetTypeName(), "DINT");
    const auto& created = static_cast<const AstNodeUnary&>(*expression(1));
    // The type of x is not known, so nothing can be bound in advance: the node has no function, no
    // method and no type entry.
    EXPECT_EQ(created.GetOperatorFunction(), nullptr);
    EXPECT_FALSE(created.GetOperatorMethod());
    EXPECT_FALSE(created.GetTypeEntry());
}

TEST(ExpressionTyping, TypeEntriesOfMembersSubscriptsAndLiterals) {
    // The member q does not exist in S, yet the source still parses. The expressions are again
    // counted from the end, 5 being s[0] and 1 being 0x10.
    auto parsed = Parse(std::string(kDeclarations) + "s[0]; st.m; st.q; 0x7FFFFFFFFFFFFFFFL; 0x10;");
    QV_ASSERT_OK(parsed->result) << MessageOf(parsed->result);
    const std::uint32_t count = parsed->parser.GetStatementCount();
    auto expression = [&](std::uint32_t fromEnd) {
        return static_cast<const AstNodeExprStmt&>(*parsed->parser.GetStatement(count - fromEnd)).GetExpression();
    };
    // A string subscript keeps the string's entry but reads as LINT.
    EXPECT_EQ(expression(5)->GetTypeName(), "STRING");
    EXPECT_EQ(expression(5)->GetTypeId(), TypeId::LINT);
    // A member read has a copy of the member's own description.
    EXPECT_EQ(expression(4)->GetTypeName(), "m");
    // A member the struct lacks leaves the struct's own type.
    EXPECT_EQ(expression(3)->GetTypeName(), "S");
    // With the member unresolved, the node only reports the general type OBJECT, in contrast to
    // st.m, which is a DINT.
    EXPECT_EQ(expression(3)->GetTypeId(), TypeId::OBJECT);
    const auto& big = static_cast<const AstNodeLiteral&>(*expression(2));
    // This is the largest signed 64-bit value, and it has to come through the literal unchanged.
    EXPECT_EQ(*big.GetValue().GetDataAs<std::int64_t>(), INT64_MAX);
    const auto& hex = static_cast<const AstNodeLiteral&>(*expression(1));
    // A hexadecimal literal without a suffix is unsigned, unlike the decimal 7, which is a LINT.
    EXPECT_EQ(hex.GetTypeId(), TypeId::ULINT);
    EXPECT_EQ(*hex.GetValue().GetDataAs<std::uint64_t>(), 16u);
}

TEST(ExpressionTyping, CallTypes) {
    FakeRte rte;
    // The fake host knows a function without a return value, one returning REAL, and a remote
    // method. The remote one is stored under the full text that the script writes between the
    // braces, obj#Run.
    rte.functions["hostVoid"] = FrontEndTest::Method("hostVoid", TypeId::None, {TypeId::DINT});
    rte.functions["hostReal"] = FrontEndTest::Method("hostReal", TypeId::REAL, {});
    rte.rpcMethods["obj#Run"] = FrontEndTest::Method("Run", TypeId::BOOL, {TypeId::INT});
    struct Case {
        const char* expression;
        AstCallKind kind;
        TypeId type;
        bool typeEntry;
    };
    // One row for each way a callee can resolve. The last calls the untyped variable x, so nothing
    // is known about the callee before run time. A type entry is expected only where a return type
    // exists, which leaves out hostVoid and the dynamic call.
    const Case cases[] = {
        {"hostVoid(1)", AstCallKind::HostFunction, TypeId::None, false},
        {"hostReal()", AstCallKind::HostFunction, TypeId::REAL, true},
        {"${obj#Run}(2)", AstCallKind::RpcMethod, TypeId::BOOL, true},
        {"sqrt(2.0)", AstCallKind::BuiltinFunction, TypeId::LREAL, true},
        {"twice(1)", AstCallKind::ScriptFunction, TypeId::DINT, true},
        {"x(1)", AstCallKind::Dynamic, TypeId::OBJECT, false},
    };
    for (const Case& c : cases) {
        // The function twice is declared in each source, so the row that calls it finds it and the
        // other rows are not affected.
        auto parsed =
            Parse(std::string(kDeclarations) + "fun twice(v) -> DINT { return v; }\n" + c.expression + ";", &rte);
        QV_ASSERT_OK(parsed->result) << c.expression << ": " << MessageOf(parsed->result);
        const auto& call = static_cast<const AstNodeCall&>(*parsed->LastExpression());
        EXPECT_EQ(call.GetCallKind(), c.kind) << c.expression;
        EXPECT_EQ(call.GetTypeId(), c.type) << c.expression;
        EXPECT_EQ(static_cast<bool>(call.GetTypeEntry()), c.typeEntry) << c.expression;
        // Only built-in functions carry a native function that can be called directly.
        EXPECT_EQ(static_cast<bool>(call.GetNativeFunction()), c.kind == AstCallKind::BuiltinFunction);
        // Each resolved call has a method entry, even hostVoid, which returns nothing. Only the
        // dynamic call is without one.
        EXPECT_EQ(static_cast<bool>(call.GetMethod()), c.kind != AstCallKind::Dynamic);
    }
    // Each parse result is destroyed at the end of its pass through the loop, so a remaining
    // handle would mean that one was not given back.
    EXPECT_EQ(rte.openHandles, 0);
}

TEST(ExpressionTyping, DirectRefusalsOfTheSteps) {
    const ScriptToken plus(TokenKind::Plus, "+", 1, 0, 0);
    // A default literal is enough as the operand here, since the steps below are tested for their
    // null and token checks.
    AstNodePtr operand = std::make_shared<AstNodeLiteral>();
    EXPECT_EQ(MessageOf(AstNodeUnary(true).Init(plus, nullptr, nullptr)), "Invalid unary expression.");
    EXPECT_EQ(MessageOf(AstNodeBinary().Init(plus, nullptr, operand, nullptr)), "Invalid lhs expression.");
    EXPECT_EQ(MessageOf(AstNodeBinary().Init(plus, operand, nullptr, nullptr)), "Invalid rhs expression.");
    const ScriptToken comma(TokenKind::Comma, ",", 1, 0, 0);
    // Both operands are present, so the refusal is about the comma, which is not a binary
    // operator. The unary case below does the same with a star and gets a different code.
    EXPECT_EQ(AstNodeBinary().Init(comma, operand, operand, nullptr).Code(), 0x8007u);
    EXPECT_EQ(AstNodeUnary(true).Init(ScriptToken(TokenKind::Star, "*", 1, 0, 0), operand, nullptr).Code(), 0x700u);
    // The object comes first and the index second; the two calls leave out one each and must name
    // the right one.
    EXPECT_EQ(MessageOf(AstNodeSubscript().Init(operand, nullptr, nullptr, false)),
              "Invalid subscript index expression.");
    EXPECT_EQ(MessageOf(AstNodeSubscript().Init(nullptr, operand, nullptr, false)),
              "Invalid subscript object expression.");
    const ScriptToken question(TokenKind::Question, "?", 1, 0, 0);
    // The three calls leave out the condition, the then branch and the else branch in turn, so
    // each message is tied to its own argument.
    EXPECT_EQ(MessageOf(AstNodeTernary().Init(question, nullptr, operand, operand)),
              "Ternary expression condition is null.");
    EXPECT_EQ(MessageOf(AstNodeTernary().Init(question, operand, nullptr, operand)),
              "Ternary expression 'then' branch is null.");
    EXPECT_EQ(MessageOf(AstNodeTernary().Init(question, operand, operand, nullptr)),
              "Ternary expression 'else' branch is null.");
    EXPECT_EQ(MessageOf(AstNodeCall().InitDynamicCall(nullptr, {})), "Callee expression is null.");
    EXPECT_EQ(MessageOf(AstNodeCall().InitScriptCall(operand, {}, nullptr)), "Calling expression is null.");
    EXPECT_EQ(MessageOf(AstNodeCall().InitBuiltinCall(operand, {}, nullptr, nullptr, nullptr)),
              "Calling expression is null.");
    EXPECT_EQ(MessageOf(AstNodeCall().InitHostCall(operand, {}, nullptr, false, nullptr)),
              "Calling expressions function information is empty.");
    // Callee and type are both null here, and the type is the one reported.
    EXPECT_EQ(MessageOf(AstNodeCall().InitStructConstruction(nullptr, {}, nullptr)), "Type is null.");
    // A struct construction types the call as the struct with its constructor.
    auto declared = Parse("struct P { x : INT; y : REAL; }");
    QV_ASSERT_OK(declared->result);
    // The reference is kept in a local variable so that the raw pointer passed on below stays
    // valid.
    TypeEntryRef point = declared->parser.FindType("P");
    AstNodeCall construction;
    // The two operands match the two fields of P.
    QV_ASSERT_OK(construction.InitStructConstruction(operand, {operand, operand}, point.Get()));
    EXPECT_EQ(construction.GetCallKind(), AstCallKind::StructConstruction);
    EXPECT_EQ(construction.GetTypeName(), "P");
    // The constructor's name is the struct's name with Create in front: P gives CreateP.
    EXPECT_EQ(GetMethodNameString(construction.GetMethod().Get()), "CreateP");
    // DINT is a valid type but has no members, so there is nothing to construct.
    EXPECT_EQ(MessageOf(AstNodeCall().InitStructConstruction(operand, {}, ResolveType("DINT", nullptr).Get())),
              "Type has no subitems.");
}

TEST(DeclarationTyping, VariableSymbols) {
    auto parsed = Parse("var a : DINT; var b = 2.5; var c; var d : ARRAY [0..3] OF INT;");
    QV_ASSERT_OK(parsed->result) << MessageOf(parsed->result);
    struct Expect {
        TypeId id;
        std::uint32_t size;
        const char* typeName;
    };
    // The symbol sizes follow the types: b gets 8 bytes from its LREAL initialiser, and the array
    // has 4 elements of 2 bytes each, so 8. Without a type, c has the unknown size 0xFFFFFFFF.
    // Only the array carries a type name, and it is that of its element.
    const Expect expected[] = {
        {TypeId::DINT, 4, ""}, {TypeId::LREAL, 8, ""}, {TypeId::OBJECT, 0xFFFFFFFF, ""}, {TypeId::OBJECT, 8, "INT"}};
    for (std::uint32_t i = 0; i < 4; ++i) {
        const auto& variable = static_cast<const AstNodeVarDecl&>(*parsed->parser.GetStatement(i));
        IQvMeasSymbolEntry* symbol = variable.GetSymbolEntry().Get();
        ASSERT_NE(symbol, nullptr);
        KpwSymbolEntry head;
        // Only the fixed head is copied, to read the size. The names are read through the original
        // entry pointer, as the copy does not contain them.
        std::memcpy(&head, symbol->GetEntry(), sizeof(head));
        EXPECT_EQ(SymbolEntryNameString(symbol->GetEntry()), variable.GetName());
        EXPECT_EQ(head.size, expected[i].size) << i;
        EXPECT_EQ(SymbolEntryTypeNameString(symbol->GetEntry()), expected[i].typeName) << i;
    }
    // Without a declared type or an initialiser's entry the type stays OBJECT.
    AstNodeVarDecl bare;
    QV_ASSERT_OK(bare.Init(ScriptToken(TokenKind::Name, "v", 1, 0, 0), nullptr, nullptr, false));
    EXPECT_EQ(bare.GetTypeId(), TypeId::OBJECT);
    EXPECT_FALSE(bare.GetTypeEntry());
}

TEST(DeclarationTyping, FunctionMethodEntries) {
    // The parameters cover the three ways of passing and three kinds of type: none, a scalar and
    // an array.
    auto parsed = Parse("fun f(a, out b : INT, inout c : LREAL[2]) -> LCOMPLEX { } fun g() { }");
    QV_ASSERT_OK(parsed->result) << MessageOf(parsed->result);
    Cfg::MethodInfo f;
    QV_ASSERT_OK(ReadMethodEntry(
        f, static_cast<const AstNodeFunDecl&>(*parsed->parser.GetStatement(0)).GetMethodEntry()->GetEntry()));
    EXPECT_EQ(f.Name, "f");
    EXPECT_EQ(f.Id, TypeId::LCOMPLEX);
    // A complex value of 16 bytes is aligned to 8, so the alignment is not simply the size.
    EXPECT_EQ(f.Size, 16u);
    EXPECT_EQ(f.AlignSize, 8u);
    EXPECT_EQ(f.TypeName, "LCOMPLEX");
    ASSERT_EQ(f.ParamInfos.size(), 3u);
    // The flags are 1 for a plain parameter and 2 for out; inout has both bits set, which makes 3.
    EXPECT_EQ(f.ParamInfos[0].Flags, 1u);
    // The script gives a no type, and it is entered as OBJECT.
    EXPECT_EQ(f.ParamInfos[0].TypeName, "OBJECT");
    EXPECT_EQ(f.ParamInfos[1].Flags, 2u);
    EXPECT_EQ(f.ParamInfos[1].Size, 2u);
    EXPECT_EQ(f.ParamInfos[1].AlignSize, 2u);
    EXPECT_EQ(f.ParamInfos[2].Flags, 3u);
    // A length of 2 becomes the inclusive bounds 0..1. The alignment of 8 is that of one LREAL
    // element, not of the whole 16 bytes.
    EXPECT_EQ(f.ParamInfos[2].TypeName, "ARRAY [0..1] OF LREAL");
    EXPECT_EQ(f.ParamInfos[2].AlignSize, 8u);
    // Without a return type: no size, no alignment, no type name.
    const KpwMethodEntry* g =
        static_cast<const AstNodeFunDecl&>(*parsed->parser.GetStatement(1)).GetMethodEntry()->GetEntry();
    KpwMethodEntry head;
    std::memcpy(&head, g, sizeof(head));
    // These fields are read from the head directly, so the zeros are checked as stored.
    EXPECT_EQ(head.returnSize, 0u);
    EXPECT_EQ(head.returnAlignSize, 0u);
    EXPECT_EQ(head.returnTypeLength, 0u);

    AstNodeFunDecl unnamed;
    EXPECT_EQ(MessageOf(unnamed.Init(ScriptToken(TokenKind::Name, "", 0, 0, 0), nullptr, {}, {})),
              "Function name is empty.");
    // This parameter has a name but no type at all. Unlike the untyped a in the parsed function,
    // which ends up as OBJECT, it is refused when handed to Init directly.
    FunParam untyped;
    untyped.name = "p";
    AstNodeFunDecl withUntyped;
    EXPECT_EQ(MessageOf(withUntyped.Init(ScriptToken(TokenKind::Name, "h", 1, 0, 0), nullptr, {untyped}, {})),
              "Failed to resolve parameter type.");
}

TEST(DeclarationTyping, StructLayouts) {
    struct Case {
        const char* body;
        std::vector<std::uint32_t> offsets;
        std::uint32_t size;
    };
    // Members are packed without padding: a SINT puts the DINT at 1 and the LREAL at 5, and 5 + 8
    // gives 13. Three INT take 6 bytes, so the BOOL follows at 6 and the size is 7. A STRING has
    // no fixed size: its offset and the struct's size become 0xFFFFFFFF, and the LINT after it is
    // entered at offset 0.
    const Case cases[] = {
        {"a : SINT; b : DINT; c : LREAL;", {0, 1, 5}, 13},
        {"a : DINT; b : STRING; c : LINT;", {0, 0xFFFFFFFF, 0}, 0xFFFFFFFF},
        {"a : INT[3]; b : BOOL;", {0, 6}, 7},
    };
    for (const Case& c : cases) {
        auto parsed = Parse(std::string("struct T { ") + c.body + " }");
        QV_ASSERT_OK(parsed->result) << c.body << ": " << MessageOf(parsed->result);
        Cfg::Type type;
        QV_ASSERT_OK(ReadDatatypeEntry(type, parsed->Last()->GetTypeEntry()->GetEntry()));
        EXPECT_EQ(type.Size, c.size) << c.body;
        // The loop below indexes both lists by the same number, so their lengths must agree before
        // it starts.
        ASSERT_EQ(type.MemberInfos.size(), c.offsets.size());
        for (std::size_t i = 0; i < c.offsets.size(); ++i)
            EXPECT_EQ(type.MemberInfos[i].Offset, c.offsets[i]) << c.body << " member " << i;
        EXPECT_EQ(parsed->Last()->GetTypeId(), TypeId::OBJECT);
    }
    // Refusals, in their order.
    EXPECT_EQ(MessageOf(ResolveStructDeclType("", {})), "Struct name is empty.");
    EXPECT_EQ(MessageOf(ResolveStructDeclType("T", {})), "Struct contains no fields.");
    auto untyped = std::make_shared<AstNodeVarDecl>();
    QV_ASSERT_OK(untyped->Init(ScriptToken(TokenKind::Name, "f", 1, 0, 0), nullptr, nullptr, false));
    // Both fields are unusable, and the null one in front is reported. With the untyped field
    // alone, the next check reaches the other message.
    const ResultOr<TypeEntryRef> missing = ResolveStructDeclType("T", {nullptr, untyped});
    EXPECT_EQ(missing.Code(), 0x706u);
    EXPECT_EQ(MessageOf(missing.GetResult()), "Field node is null.");
    EXPECT_EQ(MessageOf(ResolveStructDeclType("T", {untyped})), "Field type is unknown.");
    AstNodeClassDecl anonymous;
    EXPECT_EQ(MessageOf(anonymous.Init(ScriptToken(), "", {}, {})), "Class name is empty.");
}

// A visitor that names the slot it was called through.
class SlotRecorder : public IAstNodeVisitor {
  public:
    // Holds the name of the last slot called and stays empty as long as no visit has taken place.
    std::string slot;
// The method name is turned into the recorded text, so the two cannot drift apart. The override
// makes the compiler reject a line whose method or node class does not match the visitor
// interface.
#define QV_RECORD(Visit, Class)     \
    Result Visit(Class*) override { \
        slot = #Visit;              \
        return Result();            \
    }
    // One line for each node class. A new class needs a line here and a row in the table of the
    // test below.
    QV_RECORD(VisitGroup, AstNodeGroup)
    QV_RECORD(VisitUnary, AstNodeUnary)
    QV_RECORD(VisitBinary, AstNodeBinary)
    QV_RECORD(VisitAssign, AstNodeAssign)
    QV_RECORD(VisitLiteral, AstNodeLiteral)
    QV_RECORD(VisitIdentifier, AstNodeIdentifier)
    QV_RECORD(VisitCall, AstNodeCall)
    QV_RECORD(VisitPropGet, AstNodePropGet)
    QV_RECORD(VisitPropSet, AstNodePropSet)
    QV_RECORD(VisitTernary, AstNodeTernary)
    QV_RECORD(VisitSubscript, AstNodeSubscript)
    QV_RECORD(VisitInterpString, AstNodeInterpString)
    QV_RECORD(VisitTry, AstNodeTry)
    QV_RECORD(VisitIf, AstNodeIfStmt)
    QV_RECORD(VisitReturn, AstNodeRetStmt)
    QV_RECORD(VisitFor, AstNodeForStmt)
    QV_RECORD(VisitForIn, AstNodeForInStmt)
    QV_RECORD(VisitExprStmt, AstNodeExprStmt)
    QV_RECORD(VisitWhile, AstNodeWhileStmt)
    QV_RECORD(VisitPrint, AstNodePrintStmt)
    QV_RECORD(VisitBlock, AstNodeBlockStmt)
    QV_RECORD(VisitExit, AstNodeExitStmt)
    QV_RECORD(VisitPanic, AstNodePanicStmt)
    QV_RECORD(VisitBreak, AstNodeBreakStmt)
    QV_RECORD(VisitSwitch, AstNodeSwitchStmt)
    QV_RECORD(VisitContinue, AstNodeContinueStmt)
    QV_RECORD(VisitImport, AstNodeImportStmt)
    QV_RECORD(VisitExport, AstNodeExportStmt)
    QV_RECORD(VisitVarDecl, AstNodeVarDecl)
    QV_RECORD(VisitFunDecl, AstNodeFunDecl)
    QV_RECORD(VisitStructDecl, AstNodeStructDecl)
    QV_RECORD(VisitClassDecl, AstNodeClassDecl)
#undef QV_RECORD
};

TEST(SyntaxTree, NodesReachTheirVisitorSlotAndCarryTheirKinds) {
    const ScriptToken token(TokenKind::Name, "n", 1, 2, 3);
    struct Case {
        AstNodePtr node;
        AstNodeKind kind;
        const char* slot;
    };
    // Most nodes are built with null children or left without Init. That is enough because
    // accepting a visitor only has to pick the slot, and this recorder never looks into the node.
    const Case cases[] = {
        {std::make_shared<AstNodeGroup>(nullptr), AstNodeKind::Group, "VisitGroup"},
        {std::make_shared<AstNodeUnary>(true), AstNodeKind::Unary, "VisitUnary"},
        {std::make_shared<AstNodeBinary>(), AstNodeKind::Binary, "VisitBinary"},
        {std::make_shared<AstNodeAssign>(token, nullptr, nullptr), AstNodeKind::Assign, "VisitAssign"},
        {std::make_shared<AstNodeLiteral>(), AstNodeKind::Literal, "VisitLiteral"},
        {std::make_shared<AstNodeIdentifier>(), AstNodeKind::Identifier, "VisitIdentifier"},
        {std::make_shared<AstNodeCall>(), AstNodeKind::Call, "VisitCall"},
        {std::make_shared<AstNodePropGet>(nullptr, token), AstNodeKind::PropGet, "VisitPropGet"},
        {std::make_shared<AstNodePropSet>(nullptr, token, nullptr), AstNodeKind::PropSet, "VisitPropSet"},
        {std::make_shared<AstNodeTernary>(), AstNodeKind::Ternary, "VisitTernary"},
        {std::make_shared<AstNodeSubscript>(), AstNodeKind::Subscript, "VisitSubscript"},
        {std::make_shared<AstNodeInterpString>(token, std::vector<std::string>{""}, AstNodeList{}),
         AstNodeKind::InterpString, "VisitInterpString"},
        {std::make_shared<AstNodeTry>(token, nullptr), AstNodeKind::Try, "VisitTry"},
        {std::make_shared<AstNodeIfStmt>(token, nullptr, nullptr, nullptr), AstNodeKind::IfStmt, "VisitIf"},
        {std::make_shared<AstNodeRetStmt>(token, nullptr), AstNodeKind::RetStmt, "VisitReturn"},
        {std::make_shared<AstNodeForStmt>(token, nullptr, nullptr, nullptr, nullptr), AstNodeKind::ForStmt, "VisitFor"},
        {std::make_shared<AstNodeForInStmt>(token, token, nullptr, nullptr, nullptr), AstNodeKind::ForInStmt,
         "VisitForIn"},
        {std::make_shared<AstNodeExprStmt>(nullptr), AstNodeKind::ExprStmt, "VisitExprStmt"},
        {std::make_shared<AstNodeWhileStmt>(token, nullptr, nullptr), AstNodeKind::WhileStmt, "VisitWhile"},
        {std::make_shared<AstNodePrintStmt>(token, nullptr), AstNodeKind::PrintStmt, "VisitPrint"},
        {std::make_shared<AstNodeBlockStmt>(token, AstNodeList{}), AstNodeKind::BlockStmt, "VisitBlock"},
        {std::make_shared<AstNodeExitStmt>(token, nullptr), AstNodeKind::ExitStmt, "VisitExit"},
        {std::make_shared<AstNodePanicStmt>(token, nullptr), AstNodeKind::PanicStmt, "VisitPanic"},
        {std::make_shared<AstNodeBreakStmt>(token), AstNodeKind::BreakStmt, "VisitBreak"},
        {std::make_shared<AstNodeSwitchStmt>(token, nullptr, std::vector<SwitchCase>{}, AstNodeList{}),
         AstNodeKind::SwitchStmt, "VisitSwitch"},
        {std::make_shared<AstNodeContinueStmt>(token), AstNodeKind::ContinueStmt, "VisitContinue"},
        {std::make_shared<AstNodeImportStmt>(token, nullptr, std::string("m")), AstNodeKind::ImportStmt, "VisitImport"},
        {std::make_shared<AstNodeExportStmt>(token, nullptr), AstNodeKind::ExportStmt, "VisitExport"},
        {std::make_shared<AstNodeVarDecl>(), AstNodeKind::VarDecl, "VisitVarDecl"},
        {std::make_shared<AstNodeFunDecl>(), AstNodeKind::FunDecl, "VisitFunDecl"},
        {std::make_shared<AstNodeStructDecl>(), AstNodeKind::StructDecl, "VisitStructDecl"},
        {std::make_shared<AstNodeClassDecl>(), AstNodeKind::ClassDecl, "VisitClassDecl"},
    };
    for (const Case& c : cases) {
        // A fresh recorder for each node ensures that a slot name left over from the row before
        // cannot pass the check.
        SlotRecorder recorder;
        QV_EXPECT_OK(c.node->Accept(recorder));
        EXPECT_EQ(recorder.slot, c.slot);
        EXPECT_EQ(c.node->GetKind(), c.kind) << c.slot;
    }
    // Base nodes are not visited.
    SlotRecorder recorder;
    // The base expression class has no slot of its own, so Accept returns an error instead of
    // calling the visitor.
    AstNodeExpr expression;
    const Result refused = expression.Accept(recorder);
    EXPECT_EQ(refused.Code(), 0x700u);
    EXPECT_EQ(refused.Message(), "Not implemented");
    EXPECT_EQ(expression.GetTypeName(), "OBJECT");
}

TEST(SyntaxTree, NamesPositionsAndSharedSubtrees) {
    auto parsed = Parse("var a = 1; a = (a + 1); $\"${a}\";");
    QV_ASSERT_OK(parsed->result) << MessageOf(parsed->result);
    // Statement 1 is the expression statement around the assignment; statement 0 is the
    // declaration of a.
    const auto& assign = static_cast<const AstNodeAssign&>(
        *static_cast<const AstNodeExprStmt&>(*parsed->parser.GetStatement(1)).GetExpression());
    EXPECT_EQ(assign.GetName(), "a");
    // Nodes built without a token keep an unknown position.
    EXPECT_FALSE(assign.GetValue()->GetPosition().IsKnown());
    EXPECT_EQ(assign.GetValue()->GetToken(), TokenKind::Message);
    EXPECT_FALSE(parsed->parser.GetStatement(1)->GetPosition().IsKnown());
    EXPECT_EQ(parsed->LastExpression()->GetTypeName(), "STRING");
    AstNodeCall call;
    // A call that was never initialised has no callee to take a name from, and answers with an
    // empty one.
    EXPECT_TRUE(call.GetName().empty());

    // A subtree held elsewhere outlives the tree.
    AstNodePtr kept = static_cast<const AstNodeGroup&>(*assign.GetValue()).GetInner();
    // The parser and its tree go away here, so assign refers to a destroyed node from now on and
    // must not be used again. Only what kept owns remains.
    parsed.reset();
    EXPECT_EQ(kept->GetKind(), AstNodeKind::Binary);
    // The children survive together with their parent: the left side is still the identifier a.
    EXPECT_EQ(static_cast<const AstNodeBinary&>(*kept).GetLeft()->GetName(), "a");
}

}  // namespace
}  // namespace QvMeasSrv
