// Built-in numeric functions.
#include "measlib/script/builtins_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "measlib/script/view_storage.h"
#include "measlib/testing/test_support.h"
#include "script_test_support.h"

namespace QvMeasSrv::builtins_math_test {
namespace {

using namespace ScriptTest;

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Returns the result from the last slot: with one argument the vector holds the argument at index
// 0 and the result at index 1. A failed call is only recorded, since gtest's fatal asserts cannot
// be used in a function that returns a value.
double Call1(const char* name, double x) {
    std::vector<Object> objects = Args(Object::FromLreal(x));
    const Result r = CallNamed(name, objects);
    QV_EXPECT_OK(r) << name << ": " << r.ToString();
    return Scalar<double>(objects.back());
}

// Takes any number of LREAL arguments, so the empty result slot is appended by hand after them.
// With {5.0, 0.0} the vector has three objects and the result is read from index 2.
double CallN(const char* name, std::vector<double> values) {
    std::vector<Object> objects;
    for (double v : values)
        objects.push_back(Object::FromLreal(v));
    objects.emplace_back();
    const Result r = CallNamed(name, objects);
    QV_EXPECT_OK(r) << name << ": " << r.ToString();
    return Scalar<double>(objects.back());
}

// Stricter than == for zeros and looser for NaN: 0.0 and -0.0 count as different, while two NaNs
// count as equal whatever their sign or payload.
bool Same(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || (a == b && std::signbit(a) == std::signbit(b));
}

TEST(ScriptMathBuiltins, ElementFunctionsOfOneValue) {
    struct Case {
        const char* name;
        double x;
        double expected;
    };
    // The expected values are compared exactly, including the sign of zero. Both -0.0 and NaN give
    // +0.0 from sign, round takes halves away from zero (2.5 to 3, -2.5 to -3), and frac keeps the
    // sign of its argument: -1.25 less its truncated part -1 leaves -0.25.
    const Case cases[] = {
        {"sign", 0.0, 0.0},     {"sign", -0.0, 0.0},         {"sign", kNan, 0.0},         {"sign", -kInf, -1.0},
        {"round", 2.5, 3.0},    {"round", -2.5, -3.0},       {"frac", -1.25, -0.25},      {"trunc", -1.75, -1.0},
        {"exp10", 2.0, 100.0},  {"deg_to_rad", 180.0, M_PI}, {"rad_to_deg", M_PI, 180.0}, {"abs", -0.0, 0.0},
        {"sqrt", 4.0, 2.0},     {"ceil", 1.2, 2.0},          {"floor", -1.2, -2.0},       {"log2", 8.0, 3.0},
        {"log10", 1000.0, 3.0},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(Same(Call1(c.name, c.x), c.expected)) << c.name << "(" << c.x << ")";
    EXPECT_TRUE(std::isnan(Call1("sqrt", -1.0)));
    // Same accepts NaNs of either sign, so the cleared sign bit has to be checked on its own.
    EXPECT_FALSE(std::signbit(Call1("abs", -kNan)));
}

TEST(ScriptMathBuiltins, ArraysShapesAndEntries) {
    TypeEntryPtr entry = Entry("LREAL");
    Object values = MakeLrealVector({0.0, 1.0, 2.0});
    ASSERT_OK(Object::BindType(values, false));
    std::vector<Object> objects = Args(Object(values));
    ASSERT_OK(CallNamed("sin", objects));
    EXPECT_EQ(Lreals(objects[1]), (std::vector<double>{std::sin(0.0), std::sin(1.0), std::sin(2.0)}));
    // The result takes over the argument's type entry, and the argument keeps its values because
    // the sines go to the result slot.
    EXPECT_EQ(objects[1].TypeEntry(), values.TypeEntry());
    EXPECT_EQ(Lreals(values), (std::vector<double>{0.0, 1.0, 2.0}));

    // The result slot starts out as a scalar instead of empty. The call keeps that shape and
    // stores just the first element, sin(1.0); the sine of 2.0 has no place to go.
    std::vector<Object> intoScalar = {MakeLrealVector({1.0, 2.0}), Object::FromLreal(9.0)};
    ASSERT_OK(CallNamed("sin", intoScalar));
    EXPECT_TRUE(intoScalar[1].IsScalar());
    EXPECT_EQ(Scalar<double>(intoScalar[1]), std::sin(1.0));

    std::vector<Object> wrongType = Args(MakeDint(1));
    EXPECT_EQ(CallNamed("sin", wrongType).Code(), 1806u);
    std::vector<Object> wrongCount = Args(Object::FromLreal(1), Object::FromLreal(2));
    EXPECT_EQ(CallNamed("sin", wrongCount).Code(), 1803u);
    // This vector lacks even a result slot, so the count has to be checked before the first or
    // last object is touched.
    std::vector<Object> none;
    EXPECT_EQ(CallNamed("sin", none).Code(), 1803u);

    Object a = MakeLrealVector({1, 2, 3});
    Object b = MakeLrealVector({2, 2, 2});
    // Only the first operand gets this entry, so the two operands can be told apart by their
    // entries. The checks below show that pow follows its second operand and atan2 its first.
    Object::ReplaceTypeEntry(a, Entry("LREAL").Get());
    std::vector<Object> pow = Args(Object(a), Object(b));
    ASSERT_OK(CallNamed("pow", pow));
    EXPECT_EQ(Lreals(pow[2]), (std::vector<double>{1, 4, 9}));
    EXPECT_EQ(pow[2].TypeEntry(), nullptr);  // the shape and entry of the second
    std::vector<Object> atan2 = Args(Object(a), Object(b));
    ASSERT_OK(CallNamed("atan2", atan2));
    EXPECT_EQ(atan2[2].TypeEntry(), a.TypeEntry());
    // Operands of different lengths are computed over the common length.
    std::vector<Object> uneven = Args(MakeLrealVector({1, 2, 3}), MakeLrealVector({1}));
    ASSERT_OK(CallNamed("hypot", uneven));
    // The common length is 1, yet the result keeps three elements. Just element 0 is compared, so
    // this test does not fix what elements 1 and 2 hold.
    EXPECT_EQ(uneven[2].GetCount(), 3u);
    EXPECT_EQ(Lreals(uneven[2])[0], std::hypot(1.0, 1.0));

    // A zero divisor of either sign gives 0, unlike std::fmod, which returns NaN. A NaN divisor
    // still comes through as NaN. EXPECT_EQ treats 0.0 and -0.0 as equal, so the sign of the
    // result is left open.
    EXPECT_EQ(CallN("fmod", {5.0, 0.0}), 0.0);
    EXPECT_EQ(CallN("fmod", {5.0, -0.0}), 0.0);
    EXPECT_TRUE(std::isnan(CallN("fmod", {5.0, kNan})));
}

TEST(ScriptMathBuiltins, ResultsNeverWriteIntoArgumentMemory) {
    const double memory[2] = {0.5, 1.5};
    // The view refers straight to the const array, so a function that reused its argument's buffer
    // for the result would write into memory it must not change.
    ResultOr<Object> view = CreateReadOnlyViewVector(Entry("LREAL").Get(), memory, 2, false);
    QV_ASSERT_OK(view);
    std::vector<Object> objects = Args(Object(*view));
    ASSERT_OK(CallNamed("cos", objects));
    // Owning its data proves that the result is not a second view of the same array.
    EXPECT_TRUE(objects[1].OwnsData());
    EXPECT_EQ(Lreals(objects[1])[1], std::cos(1.5));
    EXPECT_EQ(memory[0], 0.5);
    EXPECT_EQ(memory[1], 1.5);

    Object owned = MakeLrealVector({2.0});
    // Here the argument is a reference to an object that could be written. Had the result been
    // computed in place, owned would now hold sqrt(2) instead of 2.
    std::vector<Object> throughReference = Args(Object::MakeReference(owned));
    ASSERT_OK(CallNamed("sqrt", throughReference));
    EXPECT_EQ(Lreals(owned)[0], 2.0);
    EXPECT_EQ(Lreals(throughReference[1])[0], std::sqrt(2.0));
}

TEST(ScriptMathBuiltins, PredicatesAndScalarFunctions) {
    // For an empty vector is_finite is true, as no element breaks the condition, and is_nan is
    // false, as none meets it. The same objects serve both calls, so the second must overwrite the
    // 1 left in the result slot.
    std::vector<Object> empty = Args(MakeLrealVector({}));
    ASSERT_OK(CallNamed("is_finite", empty));
    EXPECT_EQ(Scalar<std::uint8_t>(empty[1]), 1);
    ASSERT_OK(CallNamed("is_nan", empty));
    EXPECT_EQ(Scalar<std::uint8_t>(empty[1]), 0);
    // One infinite element among finite ones is enough to make is_inf true and is_finite false.
    std::vector<Object> inf = Args(MakeLrealVector({1.0, -kInf}));
    ASSERT_OK(CallNamed("is_inf", inf));
    EXPECT_EQ(Scalar<std::uint8_t>(inf[1]), 1);
    ASSERT_OK(CallNamed("is_finite", inf));
    EXPECT_EQ(Scalar<std::uint8_t>(inf[1]), 0);

    EXPECT_EQ(CallN("clamp", {5.0, 0.0, 1.0}), 1.0);
    EXPECT_EQ(CallN("clamp", {-1.0, 0.0, 1.0}), 0.0);
    EXPECT_TRUE(std::isnan(CallN("clamp", {kNan, 0.0, 1.0})));
    // With the bounds reversed the lower bound wins: 0.5 is below 1.0 and becomes 1.0, without
    // then being cut down to 0.0. A NaN value passes through unclamped.
    EXPECT_EQ(CallN("clamp", {0.5, 1.0, 0.0}), 1.0);
    EXPECT_EQ(CallN("map", {5.0, 0.0, 10.0, 0.0, 100.0}), 50.0);
    // The input range 3 to 3 has no width, so scaling would divide by zero; the start of the
    // output range, 4, is returned instead. In the call before, 5 lies halfway through 0 to 10 and
    // so lands on 50.
    EXPECT_EQ(CallN("map", {7.0, 3.0, 3.0, 4.0, 100.0}), 4.0);
    EXPECT_EQ(CallN("lerp", {10.0, 20.0, 0.25}), 12.5);
    // The difference is divided by the first argument: |2 - 1| / 2 = 0.5, where dividing by the
    // second would give 1.
    EXPECT_EQ(CallN("rel_error", {2.0, 1.0}), 0.5);
    EXPECT_TRUE(std::isnan(CallN("rel_error", {kNan, 1.0})));
    // A first argument of zero leaves nothing to divide by. The call fails and the result slot
    // stays empty rather than holding an infinity.
    std::vector<Object> zero = Args(Object::FromLreal(0.0), Object::FromLreal(1.0));
    EXPECT_EQ(CallNamed("rel_error", zero).Code(), 1803u);
    EXPECT_TRUE(zero[2].IsEmpty());
    EXPECT_EQ(CallN("abs_error", {1.0, 3.5}), 2.5);
    std::vector<Object> wrong = Args(MakeDint(1), Object::FromLreal(0), Object::FromLreal(1));
    EXPECT_EQ(CallNamed("clamp", wrong).Code(), 1806u);
}

TEST(ScriptMathBuiltins, ComplexAndBitFunctions) {
    std::vector<Object> abs = Args(Object::FromComplex({3.0f, 4.0f}));
    ASSERT_OK(CallNamed("abs", abs));
    EXPECT_EQ(abs[1].GetTypeId(), 11);
    EXPECT_EQ(Scalar<double>(abs[1]), 5.0);
    // Integers, the lowest LINT among them, are refused with a message that
    // names what the function takes.
    for (const Object& integer : {Object::FromLint(1), Object::FromLint(INT64_MIN), MakeDint(-5)}) {
        std::vector<Object> absInt = Args(integer);
        EXPECT_RESULT(CallNamed("abs", absInt), 1806,
                      "abs requires an LREAL, COMPLEX or LCOMPLEX argument (an integer is converted with TO_LREAL "
                      "first).");
    }
    std::vector<Object> realInt = Args(Object::FromLint(INT64_MIN));
    EXPECT_RESULT(CallNamed("real", realInt), 1806, "The function requires a COMPLEX or LCOMPLEX argument.");
    std::vector<Object> conj = Args(Object::FromLcomplex({1.0, 2.0}));
    ASSERT_OK(CallNamed("conj", conj));
    EXPECT_EQ(conj[1].GetTypeId(), 13);
    // Reading a complex value as one double yields its real part, which conjugation leaves at 1.0.
    EXPECT_EQ(Scalar<double>(conj[1]), 1.0);
    std::vector<Object> conjReal = Args(Object::FromLreal(1));
    EXPECT_EQ(CallNamed("conj", conjReal).Code(), 1806u);
    // The floats are pairs of real and imaginary parts, so the count of 2 given to SetOwnedVector
    // stands for complex elements, not floats. The scalar read from the result is the real part of
    // the first pair, 1.5.
    const float pairs[4] = {1.5f, 2.0f, 9.0f, 9.0f};
    Object complexArray;
    ASSERT_OK(Object::SetOwnedVector(complexArray, TypeId::COMPLEX, pairs, 2));
    std::vector<Object> real = Args(Object(complexArray));
    ASSERT_OK(CallNamed("real", real));
    EXPECT_EQ(Scalar<double>(real[1]), 1.5);
    std::vector<Object> phase = Args(Object::FromLcomplex({0.0, 1.0}));
    ASSERT_OK(CallNamed("phase", phase));
    EXPECT_EQ(Scalar<double>(phase[1]), std::atan2(1.0, 0.0));

    // The number in the name is the width of each part: complex64 takes two doubles and gives type
    // id 13, complex32 takes two floats and gives 12.
    std::vector<Object> c64 = Args(Object::FromLreal(1.0), Object::FromLreal(-1.0));
    ASSERT_OK(CallNamed("complex64", c64));
    EXPECT_EQ(c64[2].GetTypeId(), 13);
    Object real32;
    ASSERT_OK(Object::SetReal(real32, 2.5f));
    std::vector<Object> c32 = Args(Object(real32), Object(real32));
    ASSERT_OK(CallNamed("complex32", c32));
    EXPECT_EQ(c32[2].GetTypeId(), 12);
    EXPECT_EQ(Scalar<float>(c32[2]), 2.5f);

    struct BitCase {
        const char* name;
        Object argument;
        std::int64_t expected;
    };
    // Arguments are widened to 64 bits with their sign before counting, so the DINT -1 has 64 set
    // bits, not 32. Zero gives 64 for both leading and trailing zeros. An LREAL is truncated
    // first: 7.9 becomes 7, binary 111, with three bits; rounding to 8 would give one.
    BitCase cases[] = {
        {"bit_count", MakeDint(-1), 64},
        {"count_leading_zeros", Object::FromLint(1), 63},
        {"count_leading_zeros", Object::FromLint(0), 64},
        {"count_trailing_zeros", Object::FromLint(8), 3},
        {"count_trailing_zeros", Object::FromLint(0), 64},
        {"bit_count", Object::FromLreal(7.9), 3},
    };
    for (BitCase& c : cases) {
        std::vector<Object> objects = Args(std::move(c.argument));
        ASSERT_OK(CallNamed(c.name, objects));
        EXPECT_EQ(Scalar<std::int64_t>(objects[1]), c.expected) << c.name;
    }
    // An INT argument is accepted, but its bits are not counted: the call succeeds and gives 0 for
    // 7.
    Object shortInt;
    ASSERT_OK(Object::SetInt(shortInt, 7));
    std::vector<Object> intArgument = Args(std::move(shortInt));
    ASSERT_OK(CallNamed("bit_count", intArgument));
    EXPECT_EQ(Scalar<std::int64_t>(intArgument[1]), 0);
}

}  // namespace
}  // namespace QvMeasSrv::builtins_math_test
