#include "measlib/query/conditions.h"
#include "measlib/testing/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace QvMeasSrv {
namespace {

Cfg::Symbol Sym(const char* name, TypeId type) { return Cfg::Symbol(name, type, 0); }

// A text operand: its bytes with a terminating NUL.
std::string Text(const char* text) { return std::string(text) + '\0'; }

// Init, bind and evaluate one condition; the verdict or the failure.
ResultOr<bool> Verdict(TypeId lhsType, const void* lhs, std::uint32_t lhsSize, TypeId rhsType, const void* rhs,
                       std::uint32_t rhsSize, const std::string& op, double tolerance = 0.0) {
    DataCondition condition;
    QV_TRY(condition.Init(Sym("l", lhsType), Sym("r", rhsType), op, nullptr, tolerance));
    QV_TRY(condition.SetSourceData(lhs, lhsSize, rhs, rhsSize));
    QV_TRY(condition.Evaluate());
    return condition.ResultIsTrue();
}

ResultOr<bool> TextVerdict(const char* lhs, const char* rhs, const std::string& op) {
    const std::string a = Text(lhs), b = Text(rhs);
    return Verdict(TypeId::STRING, a.data(), static_cast<std::uint32_t>(a.size()), TypeId::STRING, b.data(),
                   static_cast<std::uint32_t>(b.size()), op);
}

TEST(DataConditionTest, WordOperatorsOnStrings) {
    struct Case {
        const char* lhs;
        const char* rhs;
        const char* op;
        bool expected;
    } cases[] = {
        {"ABC", "abc", "ieq", true},           {"abc", "abcd", "ieq", false},
        {"abc", "abcd", "ine", true},          {"ab", "abc", "startswith", false},
        {"abcdef", "abc", "startswith", true}, {"abcdef", "def", "endswith", true},
        {"abcdef", "abc", "endswith", false},  {"abc", "", "contains", true},
        {"abcdef", "cde", "contains", true},   {"abc", "a*", "like", true},
        {"a/bc", "a*", "like", false},         {"a/bc", "a**", "like", true},
        {"xx42yy", "[0-9]+", "search", true},  {"xxyy", "[0-9]+", "search", false},
    };
    for (const Case& c : cases) {
        ResultOr<bool> verdict = TextVerdict(c.lhs, c.rhs, c.op);
        QV_ASSERT_OK(verdict) << c.lhs << " " << c.op << " " << c.rhs << ": " << verdict.GetResult().ToString();
        EXPECT_EQ(*verdict, c.expected) << c.lhs << " " << c.op << " " << c.rhs;
    }
}

TEST(DataConditionTest, OperatorParsingFailures) {
    struct Case {
        TypeId type;
        const char* op;
        std::uint32_t code;
        std::string message;
    } cases[] = {
        {TypeId::DINT, "", 0x70B, "Operator is empty."},
        {TypeId::DINT, "   ", 0x70B, "Operator contains no tokens."},
        {TypeId::DINT, "=", 0x701, "Operator token '19' is not supported."},
        {TypeId::DINT, "== ==", 0x70E, "Operator '== ==' contains more than one token."},
        {TypeId::DINT, "like", 0x70E, "Data condition operands is are not strings."},
        {TypeId::STRING, "LIKE", 0x701, "Operator token '53' is not supported."},
        {TypeId::WSTRING, "contains", 0x70E, "Data condition operands is are not strings."},
    };
    for (const Case& c : cases) {
        DataCondition condition;
        Result r = condition.Init(Sym("l", c.type), Sym("r", c.type), c.op, nullptr, 0.0);
        EXPECT_EQ(r.Code(), c.code) << c.op;
        EXPECT_EQ(r.Message(), c.message) << c.op;
    }
    DataCondition spaced;
    QV_EXPECT_OK(spaced.Init(Sym("l", TypeId::DINT), Sym("r", TypeId::DINT), "  >=  ", nullptr, 0.0));
    // "like" needs a STRING right operand even when the common type is STRING.
    DataCondition likeNumber;
    Result r = likeNumber.Init(Sym("l", TypeId::STRING), Sym("r", TypeId::LREAL), "like", nullptr, 0.0);
    EXPECT_EQ(r.Message(), "Rhs data condition operand is not a string.");

    DataCondition unknownType;
    Cfg::Symbol strange = Sym("l", TypeId::DINT);
    strange.TypeName = "NoSuchType";
    r = unknownType.Init(strange, Sym("r", TypeId::DINT), "==", nullptr, 0.0);
    EXPECT_EQ(r.Code(), 0x70Cu);
    EXPECT_EQ(r.Message(), "Type 'NoSuchType' not found.");
}

TEST(DataConditionTest, ToleranceRules) {
    struct Case {
        TypeId type;
        const char* op;
        std::string message;
    } cases[] = {
        {TypeId::DINT, "==", "Comparison tolerance is only valid on REAL32/REAL64 operands."},
        {TypeId::REAL, "<", "Comparison tolerance is only valid on '==' or '!=' operators."},
    };
    for (const Case& c : cases) {
        DataCondition condition;
        Result r = condition.Init(Sym("l", c.type), Sym("r", c.type), c.op, nullptr, 0.5);
        EXPECT_EQ(r.Code(), 0x70Eu);
        EXPECT_EQ(r.Message(), c.message);
    }

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Tolerant {
        double lhs, rhs;
        const char* op;
        bool expected;
    } tolerant[] = {
        {1.0, 1.5, "==", true},  {1.0, 1.5000001, "==", false}, {1.0, 1.5, "!=", false},
        {nan, nan, "==", false}, {nan, nan, "!=", true},        {inf, inf, "==", true},
    };
    for (const Tolerant& c : tolerant) {
        ResultOr<bool> verdict = Verdict(TypeId::LREAL, &c.lhs, 8, TypeId::LREAL, &c.rhs, 8, c.op, 0.5);
        QV_ASSERT_OK(verdict) << verdict.GetResult().ToString();
        EXPECT_EQ(*verdict, c.expected) << c.lhs << c.op << c.rhs;
    }
    // REAL operands are compared widened.
    const float a = 1.0f, b = 1.25f;
    ResultOr<bool> verdict = Verdict(TypeId::REAL, &a, 4, TypeId::REAL, &b, 4, "==", 0.5);
    QV_ASSERT_OK(verdict);
    EXPECT_TRUE(*verdict);
}

TEST(DataConditionTest, BindingChecks) {
    DataCondition condition;
    QV_ASSERT_OK(condition.Init(Sym("l", TypeId::DINT), Sym("r", TypeId::DINT), "==", nullptr, 0.0));
    const std::int32_t value = 4;
    EXPECT_EQ(condition.Evaluate().Message(), "Lhs source object is not initialized.");
    EXPECT_EQ(condition.SetSourceData(nullptr, 4, &value, 4).Message(), "Lhs source data is null.");
    EXPECT_EQ(condition.SetSourceData(&value, 4, nullptr, 4).Message(), "Rhs source data is null.");
    Result r = condition.SetSourceData(&value, 3, &value, 4);
    EXPECT_EQ(r.Code(), 0x705u);
    EXPECT_EQ(r.Message(), "Lhs source data size is too small: 3 < 4.");
    EXPECT_EQ(condition.SetSourceData(&value, 4, &value, 2).Message(), "Rhs source data size is too small: 2 < 4.");

    DataCondition empty;
    EXPECT_EQ(empty.Evaluate().Code(), 0x718u);
    EXPECT_TRUE(empty.ResultIsFalse());

    // The pattern of "search" is compiled at every binding.
    DataCondition search;
    QV_ASSERT_OK(search.Init(Sym("l", TypeId::STRING), Sym("r", TypeId::STRING), "search", nullptr, 0.0));
    const std::string text = Text("abc"), bad = Text("(");
    r = search.SetSourceData(text.data(), 4, bad.data(), 2);
    EXPECT_EQ(r.Code(), 0x70Eu);
    EXPECT_EQ(r.Message(), "Invalid regex expression.");
}

TEST(DataConditionTest, NumericComparisonsUseTheCommonType) {
    // DINT against UDINT compares as DINT, so -1 < 5.
    const std::int32_t minusOne = -1;
    const std::uint32_t five = 5;
    ResultOr<bool> verdict = Verdict(TypeId::DINT, &minusOne, 4, TypeId::UDINT, &five, 4, "<");
    QV_ASSERT_OK(verdict) << verdict.GetResult().ToString();
    EXPECT_TRUE(*verdict);
    // A number against a STRING compares as text.
    const std::string text = Text("2.5");
    const double number = 2.5;
    verdict = Verdict(TypeId::STRING, text.data(), 4, TypeId::LREAL, &number, 8, "==");
    QV_ASSERT_OK(verdict) << verdict.GetResult().ToString();
}

TEST(CompoundConditionTest, ShortCircuitAndCounts) {
    CompoundCondition compound;
    QV_ASSERT_OK(compound.Evaluate());
    EXPECT_TRUE(compound.Verdict());
    compound.SetLogic(Combinator::Or);
    QV_ASSERT_OK(compound.Evaluate());
    EXPECT_TRUE(compound.Verdict());

    // A failing Add leaves the list unchanged.
    EXPECT_FALSE(compound.Add(Sym("l", TypeId::DINT), Sym("r", TypeId::DINT), "=", nullptr, 0.0).IsOk());
    EXPECT_EQ(compound.Count(), 0u);

    const Cfg::Symbol l = Sym("l", TypeId::LREAL), r = Sym("r", TypeId::LREAL);
    QV_ASSERT_OK(compound.Add(l, r, "==", nullptr, 0.1));
    QV_ASSERT_OK(compound.Add(l, r, "==", nullptr, 0.1));
    const double one = 1.0, two = 2.0;

    // And over [false, unbound]: false, the second is never evaluated.
    compound.SetLogic(Combinator::And);
    const void* lhs[] = {&one, &one};
    const void* rhs[] = {&two, &one};
    const std::uint32_t sizes[] = {8, 8};
    QV_ASSERT_OK(compound.SetSourceData(lhs, 2, sizes, 2, rhs, 2, sizes, 2));
    QV_ASSERT_OK(compound.Evaluate());
    EXPECT_FALSE(compound.Verdict());

    // Or over [false, true]: true.
    compound.SetLogic(Combinator::Or);
    QV_ASSERT_OK(compound.Evaluate());
    EXPECT_TRUE(compound.Verdict());

    EXPECT_EQ(compound.SetSourceData(lhs, 1, sizes, 2, rhs, 2, sizes, 2).Message(),
              "Mismatched number of lhs data pointers");
    EXPECT_EQ(compound.SetSourceData(lhs, 2, sizes, 2, rhs, 2, sizes, 1).Message(), "Mismatched number of rhs sizes");

    // Or over [error, ...]: the error comes back.
    CompoundCondition failing;
    failing.SetLogic(Combinator::Or);
    QV_ASSERT_OK(failing.Add(l, r, "==", nullptr, 0.1));
    EXPECT_EQ(failing.Evaluate().Code(), 0x718u);

    QV_ASSERT_OK(compound.Clear());
    EXPECT_EQ(compound.Count(), 0u);
    EXPECT_EQ(compound.Logic(), Combinator::And);
}

}  // namespace
}  // namespace QvMeasSrv
