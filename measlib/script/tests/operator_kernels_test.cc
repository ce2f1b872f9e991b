// The operator cells of the typed tables: comparisons, logical, arithmetic,
// vector, bitwise and in-place kernels, their guarded entries and the
// reductions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "measlib/script/operator_tables.h"
#include "measlib/testing/test_support.h"
#include "script_test_support.h"

namespace QvMeasSrv::operator_kernels_test {
namespace {

using namespace ScriptTest;

// These numbers serve both as type ids and as rows of the operator tables. The tests also use row
// 0, which treats its operands as plain bytes.
constexpr std::uint8_t kBool = 1, kSint = 2, kInt = 3, kDint = 4, kLint = 5, kUsint = 6, kUint = 7, kUdint = 8,
                       kUlint = 9, kReal = 10, kLreal = 11, kComplex = 12, kLcomplex = 13, kString = 14, kWstring = 15;

template <class T>
Object S(std::uint8_t type, T value) {
    // Only the address of the value is passed on, so T must be at least as wide as the type named
    // by the id.
    Object o;
    Object::SetScalarBytes(o, static_cast<TypeId>(type), &value, nullptr);
    return o;
}

// A vector of the values; COMPLEX and LCOMPLEX take two values per element.
template <class T>
Object V(std::uint8_t type, std::vector<T> values) {
    Object o;
    // For the two complex types {1, 0, 2, 0} makes two elements, so the element count is half the
    // number of values.
    const std::uint32_t perElement = type == 12 || type == 13 ? 2 : 1;
    QV_EXPECT_OK(Object::SetOwnedVector(o, static_cast<TypeId>(type), values.data(),
                                        static_cast<std::uint32_t>(values.size() / perElement)));
    return o;
}

Object C(float re, float im) {
    const float v[2] = {re, im};
    return Object::FromComplex(v);
}

template <class T>
std::vector<T> Elements(const Object& o) {
    // The size is taken in bytes, so a COMPLEX vector read as float gives real and imaginary parts
    // in turn, two values per element.
    std::vector<T> values(o.GetByteSize() / sizeof(T));
    // An empty object may have a null data pointer, and memcpy must not be given one even for zero
    // bytes.
    if (!values.empty())
        std::memcpy(values.data(), o.GetData(), values.size() * sizeof(T));
    return values;
}

// This calls the bare kernel, without the argument checks of the variadic entries. The order is
// left operand, right operand, destination.
Result Kernel(std::uint8_t row, int index, Object& a, Object& b, Object& c) {
    return GetOperatorKernels(row)[index](&a, &b, &c);
}

// Unary kernels share the signature with three pointers, but the destination is the second one and
// the third is not used.
Result Unary(std::uint8_t row, int index, Object& src, Object& dest) {
    return GetOperatorKernels(row)[index](&src, &dest, nullptr);
}

// The BOOL answer of a comparison or logical kernel; -1 on failure, -2 when
// the destination is not a BOOL scalar.
int Bool(std::uint8_t row, int index, Object a, Object b) {
    // The destination starts out as a vector of two LREAL on purpose: a BOOL scalar afterwards
    // shows that the kernel replaced both the type and the shape.
    Object d = V<double>(kLreal, {1.0, 2.0});
    const Result r = Kernel(row, index, a, b, d);
    // A failure comes back as its negated code, so 0x70E gives -0x70E. That lets one table of
    // expected numbers hold both answers and refusals.
    if (!r.IsOk())
        return -static_cast<int>(r.Code());
    if (d.GetTypeId() != kBool || !d.IsScalar())
        return -2;
    return *static_cast<const std::uint8_t*>(d.GetData());
}

// These are column numbers within a row and must match the order of the tables. The gap between 24
// and 40 holds the conversions: the one to type u sits at 24 + u, for u from 1 to 15.
constexpr int kEq = 0, kNe = 1, kLt = 2, kGt = 3, kLe = 4, kGe = 5, kOr = 6, kXor = 7, kAnd = 8, kAdd = 9, kSub = 10,
              kMul = 11, kDiv = 12, kMod = 13, kIor = 14, kIxor = 15, kIand = 16, kShl = 17, kShr = 18, kScalarMul = 19,
              kScalarDiv = 20, kDot = 21, kNot = 22, kNeg = 23, kIneg = 24, kCopy = 40, kInc = 41, kDec = 42,
              kMinIn = 43, kMaxIn = 44;
// The first stands for operands whose types or shapes do not fit, the second for an operator the
// row does not offer.
constexpr int kMismatch = -0x70E, kUnsupported = -0x701;

TEST(ScriptComparisonKernels, OrderAndEqualityByRow) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        std::uint8_t row;
        int op;
        Object a, b;
        int expected;
    };
    std::vector<Case> cases;
    // When the shorter vector is a prefix of the longer one, the shorter is less.
    cases.push_back(
        {"dint prefix shorter", kDint, kLt, V<std::int32_t>(kDint, {1, 2}), V<std::int32_t>(kDint, {1, 2, 0}), 1});
    // The first differing pair settles the order: 3 is not less than 2, and the shorter length no
    // longer matters.
    cases.push_back(
        {"dint first pair decides", kDint, kLt, V<std::int32_t>(kDint, {1, 3}), V<std::int32_t>(kDint, {1, 2, 0}), 0});
    cases.push_back({"empty le empty", kDint, kLe, V<std::int32_t>(kDint, {}), V<std::int32_t>(kDint, {}), 1});
    cases.push_back({"empty eq empty", kDint, kEq, V<std::int32_t>(kDint, {}), V<std::int32_t>(kDint, {}), 1});
    cases.push_back({"sint signed", kSint, kLt, S<std::int8_t>(kSint, -1), S<std::int8_t>(kSint, 1), 1});
    cases.push_back({"usint unsigned", kUsint, kLt, S<std::uint8_t>(kUsint, 255), S<std::uint8_t>(kUsint, 1), 0});
    cases.push_back({"bool order", kBool, kLt, S<std::uint8_t>(kBool, 0), S<std::uint8_t>(kBool, 1), 1});
    // With operands of different types, equality still answers: 5 and 5 are unequal because one is
    // SINT and the other USINT. Ordering them is refused as a mismatch.
    cases.push_back({"sint eq usint", kSint, kEq, S<std::int8_t>(kSint, 5), S<std::uint8_t>(kUsint, 5), 0});
    cases.push_back({"sint ne usint", kSint, kNe, S<std::int8_t>(kSint, 5), S<std::uint8_t>(kUsint, 5), 1});
    cases.push_back({"sint lt usint", kSint, kLt, S<std::int8_t>(kSint, 5), S<std::uint8_t>(kUsint, 5), kMismatch});
    cases.push_back(
        {"counts differ eq", kInt, kEq, V<std::int16_t>(kInt, {1, 2}), V<std::int16_t>(kInt, {1, 2, 3}), 0});
    cases.push_back(
        {"counts differ ne", kInt, kNe, V<std::int16_t>(kInt, {1, 2}), V<std::int16_t>(kInt, {1, 2, 3}), 1});
    // REAL equality compares bits, so 0.0 and -0.0 are unequal, while the ordering operators
    // compare values and find each at most as large as the other.
    cases.push_back({"zero bits differ", kReal, kEq, S<float>(kReal, 0.0f), S<float>(kReal, -0.0f), 0});
    cases.push_back({"zero le", kReal, kLe, S<float>(kReal, 0.0f), S<float>(kReal, -0.0f), 1});
    cases.push_back({"zero ge", kReal, kGe, S<float>(kReal, 0.0f), S<float>(kReal, -0.0f), 1});
    cases.push_back({"zero lt", kReal, kLt, S<float>(kReal, 0.0f), S<float>(kReal, -0.0f), 0});
    // For the same reason a NaN equals itself when the bits agree, yet every ordering with it is
    // false.
    cases.push_back({"nan same bits", kReal, kEq, S<float>(kReal, nan), S<float>(kReal, nan), 1});
    cases.push_back({"nan le", kReal, kLe, S<float>(kReal, nan), S<float>(kReal, nan), 0});
    cases.push_back({"nan ge", kReal, kGe, S<float>(kReal, nan), S<float>(kReal, 1.0f), 0});
    // The NaN pair is the first that is not equal, so it decides with false, and the pair 1 and 2
    // is never reached.
    cases.push_back({"nan pair decides", kReal, kLt, V<float>(kReal, {nan, 1}), V<float>(kReal, {nan, 2}), 0});
    // Complex numbers are ordered by magnitude. 3+4i and 0+5i both have magnitude 5, so neither is
    // less and "less or equal" holds, but they are not equal because equality looks at the parts.
    cases.push_back({"complex magnitude lt", kComplex, kLt, C(3, 4), C(0, 5), 0});
    cases.push_back({"complex magnitude le", kComplex, kLe, C(3, 4), C(0, 5), 1});
    cases.push_back({"complex eq", kComplex, kEq, C(3, 4), C(0, 5), 0});
    // Complex equality compares values and not bits, so a NaN part makes a number unequal to
    // itself, unlike in the REAL row.
    cases.push_back({"complex nan eq", kComplex, kEq, C(1, nan), C(1, nan), 0});
    cases.push_back({"complex nan ne", kComplex, kNe, C(1, nan), C(1, nan), 1});
    // The second elements, 2 and 5, differ, but the expected answer rests on the first element
    // alone.
    cases.push_back(
        {"complex first values", kComplex, kEq, V<float>(kComplex, {1, 0, 2, 0}), V<float>(kComplex, {1, 0, 5, 0}), 1});
    cases.push_back({"string prefix", kString, kLt, MakeString("ab"), MakeString("abc"), 1});
    cases.push_back({"string longer", kString, kLt, MakeString("abc"), MakeString("ab"), 0});
    cases.push_back({"string empty", kString, kLt, MakeString(""), MakeString("a"), 1});
    cases.push_back({"string gt", kString, kGt, MakeString("b"), MakeString("abc"), 1});
    // The text is one accented letter in UTF-8. Its first byte, 0xC3, is -61 as a signed char and
    // so sorts before "a", which is 97.
    cases.push_back({"string signed chars", kString, kLt, MakeString("\xC3\xA9"), MakeString("a"), 1});
    cases.push_back({"string eq lengths", kString, kEq, MakeString("ab"), MakeString("abc"), 0});
    cases.push_back({"string ne lengths", kString, kNe, MakeString("ab"), MakeString("abc"), 1});
    cases.push_back({"string ne empty", kString, kNe, MakeString(""), MakeString("a"), 1});
    cases.push_back({"string ne", kString, kNe, MakeString("ab"), MakeString("ac"), 1});
    // Row 0 compares raw bytes. There, a difference in size makes equality fail with a mismatch,
    // where the typed rows simply answer 0.
    cases.push_back({"object eq sizes", 0, kEq, V<std::uint8_t>(kUsint, {1, 2, 3}),
                     V<std::uint8_t>(kUsint, {1, 2, 3, 4}), kMismatch});
    cases.push_back(
        {"object shorter first", 0, kLt, V<std::uint8_t>(kUsint, {1, 2, 3}), V<std::uint8_t>(kUsint, {1, 2, 3, 0}), 1});
    // The bytes are taken as unsigned: 0x7F is 127 and 0x80 is 128. Read as signed, the second
    // would be -128 and the answer would flip.
    cases.push_back(
        {"object unsigned bytes", 0, kLt, V<std::uint8_t>(kUsint, {0x7F}), V<std::uint8_t>(kUsint, {0x80}), 1});
    for (Case& c : cases)
        EXPECT_EQ(Bool(c.row, c.op, c.a, c.b), c.expected) << c.what;
}

TEST(ScriptComparisonKernels, WideStringsCompareUnsignedCharacters) {
    auto w = [](std::u16string text) {
        Object o;
        // The length is the number of 16-bit units and not of bytes.
        WstringHolder holder = WstringHolder::FromUnits(text.data(), static_cast<std::uint32_t>(text.size()));
        (void)Object::SetWstring(o, holder, nullptr);
        return o;
    };
    EXPECT_EQ(Bool(kWstring, kLt, w(u"ab"), w(u"ac")), 1);
    EXPECT_EQ(Bool(kWstring, kGt, w(u"ac"), w(u"ab")), 1);
    // U+00E9 is 233 and "z" is 122, so the accented letter is greater here, the opposite of what
    // the signed bytes of the STRING row give.
    EXPECT_EQ(Bool(kWstring, kGt, w(u"\u00e9"), w(u"z")), 1);
    EXPECT_EQ(Bool(kWstring, kEq, w(u"ab"), w(u"ab")), 1);
    EXPECT_EQ(Bool(kWstring, kNe, w(u"ab"), w(u"abc")), 1);
}

TEST(ScriptLogicalKernels, TruthValuesByRow) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        std::uint8_t row;
        int op;
        Object a, b;
        int expected;
    };
    std::vector<Case> cases;
    cases.push_back({"or short circuit", kDint, kOr, S<std::int32_t>(kDint, 5), S<std::int32_t>(kDint, 0), 1});
    cases.push_back({"or rhs", kDint, kOr, S<std::int32_t>(kDint, 0), S<std::int32_t>(kDint, 7), 1});
    // 2 and 4 share no bit, so a bitwise AND would give 0. Each operand is first turned into a
    // truth value, which gives 1.
    cases.push_back({"and truth not bits", kDint, kAnd, S<std::int32_t>(kDint, 2), S<std::int32_t>(kDint, 4), 1});
    cases.push_back({"and false", kDint, kAnd, S<std::int32_t>(kDint, 0), S<std::int32_t>(kDint, 4), 0});
    // The low byte of 256 is 0, so a test of one byte alone would call it false. The whole INT has
    // to be tested: 256 is true, which makes the XOR with 0 true and with 1 false.
    cases.push_back({"int 256 xor 0", kInt, kXor, S<std::int16_t>(kInt, 256), S<std::int16_t>(kInt, 0), 1});
    cases.push_back({"int 256 xor 1", kInt, kXor, S<std::int16_t>(kInt, 256), S<std::int16_t>(kInt, 1), 0});
    // Truth means "not equal to zero". A NaN is therefore true, and both zeros are false.
    cases.push_back({"nan is true", kReal, kAnd, S<float>(kReal, nan), S<float>(kReal, 1.0f), 1});
    cases.push_back({"zeros false", kReal, kOr, S<float>(kReal, -0.0f), S<float>(kReal, 0.0f), 0});
    // Either part can make a complex number true, here the imaginary one.
    cases.push_back({"complex imaginary", kComplex, kXor, C(0, 1), C(0, 0), 1});
    // A vector is refused even with one element; logical operators want scalars.
    cases.push_back({"array refused", kInt, kOr, V<std::int16_t>(kInt, {1}), S<std::int16_t>(kInt, 1), kUnsupported});
    cases.push_back({"string row", kString, kOr, MakeString("a"), MakeString("b"), kUnsupported});
    // The left operand would already make the answer true, but its shape is checked before that,
    // so it is still refused.
    cases.push_back({"complex or checks", kComplex, kOr, V<float>(kComplex, {1, 0}), C(0, 0), kUnsupported});
    cases.push_back({"bool xor", kBool, kXor, S<std::uint8_t>(kBool, 1), S<std::uint8_t>(kBool, 1), 0});
    for (Case& c : cases)
        EXPECT_EQ(Bool(c.row, c.op, c.a, c.b), c.expected) << c.what;

    Object lc;
    // Two elements, 0+0i and 1+0i. Looking at the second one would make the answer true.
    const double lv[4] = {0, 0, 1, 0};
    ASSERT_OK(Object::SetOwnedVector(lc, TypeId::LCOMPLEX, lv, 2));
    const double zero[2] = {0, 0};
    EXPECT_EQ(Bool(kLcomplex, kOr, lc, Object::FromLcomplex(zero)), 0);  // first values only

    struct NotCase {
        std::uint8_t row;
        Object src;
        int expected;
    };
    std::vector<NotCase> nots;
    nots.push_back({kInt, S<std::int16_t>(kInt, 256), 0});
    nots.push_back({kReal, S<float>(kReal, nan), 0});
    nots.push_back({kReal, S<float>(kReal, -0.0f), 1});
    nots.push_back({kComplex, C(0, 1), 0});
    nots.push_back({kBool, S<std::uint8_t>(kBool, 0), 1});
    nots.push_back({kDint, S<std::int8_t>(kSint, 0), 1});  // a short integer in the DINT row
    for (NotCase& c : nots) {
        // The destination starts as a DINT of 9, so the checks below show that NOT changes it to a
        // BOOL and does not just write one byte into it.
        Object d = S<std::int32_t>(kDint, 9);
        ASSERT_OK(Unary(c.row, kNot, c.src, d));
        EXPECT_EQ(d.GetTypeId(), kBool);
        EXPECT_EQ(*static_cast<const std::uint8_t*>(d.GetData()), c.expected);
    }
}

TEST(ScriptArithmeticKernels, ElementRulesByRow) {
    auto binary = [](std::uint8_t row, int op, Object a, Object b) {
        // The kernel does not shape the destination itself, so a copy of the right operand
        // supplies the type and the element count it insists on.
        Object d = b;
        const Result r = Kernel(row, op, a, b, d);
        QV_EXPECT_OK(r) << r.ToString();
        return d;
    };
    // Integers wrap at their own width: 100 + 100 is 200, which is -56 as a SINT. In the same way
    // 250 + 10 is 260 and leaves 4 in a USINT.
    EXPECT_EQ(Scalar<std::int8_t>(binary(kSint, kAdd, S<std::int8_t>(kSint, 100), S<std::int8_t>(kSint, 100))), -56);
    EXPECT_EQ(Scalar<std::uint8_t>(binary(kUsint, kAdd, S<std::uint8_t>(kUsint, 250), S<std::uint8_t>(kUsint, 10))), 4);
    EXPECT_EQ(Scalar<std::uint16_t>(binary(kUint, kSub, S<std::uint16_t>(kUint, 0), S<std::uint16_t>(kUint, 1))),
              65535);
    // The sum must wrap to the smallest DINT. Plain signed addition in C++ has no defined result
    // here, so the kernel cannot leave the wrap to it.
    EXPECT_EQ(Scalar<std::int32_t>(binary(kDint, kAdd, S<std::int32_t>(kDint, 2147483647), S<std::int32_t>(kDint, 1))),
              std::numeric_limits<std::int32_t>::min());
    // The product is 4294836225, and its low 16 bits are 1. C++ promotes both operands to int,
    // where this product does not fit, so the multiplication has to be done unsigned.
    EXPECT_EQ(
        Scalar<std::uint16_t>(binary(kUint, kMul, S<std::uint16_t>(kUint, 65535), S<std::uint16_t>(kUint, 65535))), 1);
    // The quotient 128 does not fit a SINT and wraps back to -128; the matching remainder is 0.
    EXPECT_EQ(Scalar<std::int8_t>(binary(kSint, kDiv, S<std::int8_t>(kSint, -128), S<std::int8_t>(kSint, -1))), -128);
    EXPECT_EQ(Scalar<std::int8_t>(binary(kSint, kMod, S<std::int8_t>(kSint, -128), S<std::int8_t>(kSint, -1))), 0);
    EXPECT_EQ(Scalar<std::int16_t>(binary(kInt, kDiv, S<std::int16_t>(kInt, -32768), S<std::int16_t>(kInt, -1))),
              -32768);
    // At this width the division itself is undefined in C++ and stops the program on common
    // processors, so -1 as a divisor needs its own path.
    EXPECT_EQ(Scalar<std::int32_t>(binary(kDint, kDiv, S<std::int32_t>(kDint, INT32_MIN), S<std::int32_t>(kDint, -1))),
              INT32_MIN);
    // Division truncates toward zero and the remainder takes the sign of the dividend: -7 / 2 is
    // -3 with -1 left, and 7 % -2 is 1.
    EXPECT_EQ(Scalar<std::int8_t>(binary(kSint, kDiv, S<std::int8_t>(kSint, -7), S<std::int8_t>(kSint, 2))), -3);
    EXPECT_EQ(Scalar<std::int8_t>(binary(kSint, kMod, S<std::int8_t>(kSint, -7), S<std::int8_t>(kSint, 2))), -1);
    EXPECT_EQ(Scalar<std::int8_t>(binary(kSint, kMod, S<std::int8_t>(kSint, 7), S<std::int8_t>(kSint, -2))), 1);
    EXPECT_EQ(Scalar<float>(binary(kReal, kMod, S<float>(kReal, 5.5f), S<float>(kReal, 2.0f))), 1.5f);
    // Floating remainders follow the same rule as fmod: -5.5 is -2 times 2.0 with -1.5 left.
    EXPECT_EQ(Scalar<float>(binary(kReal, kMod, S<float>(kReal, -5.5f), S<float>(kReal, 2.0f))), -1.5f);
    // A NaN divisor is no zero, so it is not refused and simply yields a NaN.
    EXPECT_TRUE(std::isnan(Scalar<float>(binary(kReal, kDiv, S<float>(kReal, 1.0f), S<float>(kReal, NAN)))));
    // BOOL rules.
    auto b = [](std::uint8_t v) { return S<std::uint8_t>(kBool, v); };
    // BOOL results are brought back to 0 or 1: 1 + 1 is 2, which is stored as 1.
    EXPECT_EQ(Scalar<std::uint8_t>(binary(kBool, kAdd, b(1), b(1))), 1);
    EXPECT_EQ(Scalar<std::uint8_t>(binary(kBool, kSub, b(1), b(1))), 0);
    EXPECT_EQ(Scalar<std::uint8_t>(binary(kBool, kSub, b(1), b(0))), 1);
    EXPECT_EQ(Scalar<std::uint8_t>(binary(kBool, kMul, b(1), b(0))), 0);
    EXPECT_EQ(Scalar<std::uint8_t>(binary(kBool, kDiv, b(1), b(1))), 1);
    EXPECT_EQ(Scalar<std::uint8_t>(binary(kBool, kMod, b(1), b(1))), 0);
    // Complex product and quotient.
    const Object product = binary(kComplex, kMul, C(1, 2), C(3, 4));
    // (1+2i)(3+4i) is (3 - 8) + (4 + 6)i, which is -5+10i.
    EXPECT_EQ(Elements<float>(product), (std::vector<float>{-5, 10}));
    // A complex division by zero is carried out and gives an infinity, where the REAL and integer
    // rows refuse a zero divisor.
    const Object quotient = binary(kComplex, kDiv, C(1, 0), C(0, 0));
    EXPECT_TRUE(std::isinf(Elements<float>(quotient)[0]));
    const float inf = std::numeric_limits<float>::infinity();
    // The plain formula computes inf * 1 - NaN * 0 and so gives NaN in both parts. A product with
    // an infinite factor must still come out infinite, which takes the extra recovery step known
    // from C's complex multiplication.
    const Object recovered = binary(kComplex, kMul, C(inf, NAN), C(1, 0));
    EXPECT_TRUE(std::isinf(Elements<float>(recovered)[0]) || std::isinf(Elements<float>(recovered)[1]));
}

TEST(ScriptArithmeticKernels, RefusalsAndShapes) {
    // A refused divisor stops at its element.
    Object a = V<std::int32_t>(kDint, {6, 7, 8});
    Object b = V<std::int32_t>(kDint, {2, 0, 4});
    Object d = V<std::int32_t>(kDint, {-1, -1, -1});
    // The first quotient, 6 / 2 = 3, is already stored when the zero is met, and the third is
    // never computed. A failed division can therefore leave a partly written destination.
    EXPECT_EQ(Kernel(kDint, kDiv, a, b, d).Code(), 0x70Bu);
    EXPECT_EQ(Elements<std::int32_t>(d), (std::vector<std::int32_t>{3, -1, -1}));
    // Negative zero counts as a zero divisor too.
    Object r = S<float>(kReal, 1.0f), z = S<float>(kReal, -0.0f), rd = S<float>(kReal, 0.0f);
    EXPECT_EQ(Kernel(kReal, kDiv, r, z, rd).Code(), 0x70Bu);
    Object bz = S<std::uint8_t>(kBool, 0), b1 = S<std::uint8_t>(kBool, 1), bd = S<std::uint8_t>(kBool, 0);
    EXPECT_EQ(Kernel(kBool, kMod, b1, bz, bd).Code(), 0x70Bu);

    struct Case {
        const char* what;
        Object a, b, d;
        std::uint32_t code;
    };
    std::vector<Case> cases;
    // One operand is not stretched over the other: a scalar and three elements do not match. A
    // scalar and a vector of one element do, since both count one.
    cases.push_back({"scalar with array", S<std::int8_t>(kSint, 1), V<std::int8_t>(kSint, {1, 2, 3}),
                     V<std::int8_t>(kSint, {0, 0, 0}), 0x70E});
    cases.push_back(
        {"scalar with one element", S<std::int8_t>(kSint, 1), V<std::int8_t>(kSint, {2}), S<std::int8_t>(kSint, 0), 0});
    cases.push_back(
        {"types differ", S<std::int8_t>(kSint, 1), S<std::int16_t>(kInt, 1), S<std::int8_t>(kSint, 0), 0x70E});
    // The destination must have the operand type already; an INT is not converted or rebuilt for a
    // SINT sum.
    cases.push_back(
        {"destination type", S<std::int8_t>(kSint, 1), S<std::int8_t>(kSint, 1), S<std::int16_t>(kInt, 0), 0x70E});
    // With nothing to compute, the kernel succeeds and writes nothing.
    cases.push_back(
        {"empty arrays", V<std::int8_t>(kSint, {}), V<std::int8_t>(kSint, {}), V<std::int8_t>(kSint, {}), 0});
    for (Case& c : cases)
        EXPECT_EQ(Kernel(kSint, kAdd, c.a, c.b, c.d).Code(), c.code) << c.what;

    // A 2x3 array with a six-element vector, in storage order.
    Object m;
    const float mv[6] = {1, 2, 3, 4, 5, 6};
    // For elementwise kernels only the element counts have to agree, so 2x3 goes with a vector of
    // 6.
    ASSERT_OK(Object::SetOwnedMatrix(m, TypeId::REAL, mv, 2, 3));
    Object v6 = V<float>(kReal, {1, 1, 1, 1, 1, 1});
    Object d6 = V<float>(kReal, {0, 0, 0, 0, 0, 0});
    ASSERT_OK(Kernel(kReal, kAdd, m, v6, d6));
    EXPECT_EQ(Elements<float>(d6), (std::vector<float>{2, 3, 4, 5, 6, 7}));
    // In place: the destination is the left operand.
    ASSERT_OK(Kernel(kReal, kAdd, d6, v6, d6));
    // 1 + 1 was stored as 2 above, and adding 1 once more gives 3, so reading and writing the same
    // object is allowed.
    EXPECT_EQ(Elements<float>(d6)[0], 3.0f);
    // Unsupported cells.
    Object s1 = MakeString("a"), s2 = MakeString("b"), s3 = MakeString("c");
    // A row lacks an operator that makes no sense for its type. That is answered with 0x701, which
    // is distinct from the 0x70E of operands that do not match.
    EXPECT_EQ(Kernel(kString, kAdd, s1, s2, s3).Code(), 0x701u);
    Object c1 = C(1, 1), c2 = C(1, 1), c3 = C(0, 0);
    EXPECT_EQ(Kernel(kComplex, kMod, c1, c2, c3).Code(), 0x701u);
}

TEST(ScriptArithmeticKernels, Negation) {
    struct Case {
        std::uint8_t row;
        Object src;
        std::vector<std::uint8_t> bytes;
    };
    // The results are compared as bytes, because 0.0 == -0.0 is true and would hide whether the
    // sign was flipped.
    auto bytesOf = [](auto value) {
        std::vector<std::uint8_t> out(sizeof(value));
        std::memcpy(out.data(), &value, sizeof(value));
        return out;
    };
    std::vector<Case> cases;
    // Negation wraps like the other integer operators: -1 is 255 in a USINT, and the smallest LINT
    // has no positive partner and stays as it is.
    cases.push_back({kUsint, S<std::uint8_t>(kUsint, 1), bytesOf(std::uint8_t{255})});
    cases.push_back({kLint, S<std::int64_t>(kLint, INT64_MIN), bytesOf(INT64_MIN)});
    cases.push_back({kReal, S<float>(kReal, 0.0f), bytesOf(-0.0f)});
    // A BOOL of 1 becomes 0, unlike in an integer row, where the bits of -1 would remain.
    cases.push_back({kBool, S<std::uint8_t>(kBool, 1), bytesOf(std::uint8_t{0})});
    cases.push_back({kComplex, C(1, -2), bytesOf(std::array<float, 2>{-1, 2})});
    cases.push_back({kDint, S<std::int16_t>(kInt, 5), bytesOf(std::int16_t{-5})});  // own width kept
    for (Case& c : cases) {
        Object d = c.src;
        ASSERT_OK(Unary(c.row, kNeg, c.src, d));
        ASSERT_EQ(d.GetByteSize(), c.bytes.size());
        EXPECT_EQ(std::memcmp(d.GetData(), c.bytes.data(), c.bytes.size()), 0) << int(c.row);
    }
}

TEST(ScriptVectorKernels, ScaleDivideAndDot) {
    Object d3 = V<std::int16_t>(kInt, {0, 0, 0});
    Object three = S<std::int16_t>(kInt, 3);
    Object arr = V<std::int16_t>(kInt, {1, -2, 4});
    // The scalar may stand on either side; the next call swaps the operands and expects the same
    // numbers.
    ASSERT_OK(Kernel(kInt, kScalarMul, three, arr, d3));
    EXPECT_EQ(Elements<std::int16_t>(d3), (std::vector<std::int16_t>{3, -6, 12}));
    ASSERT_OK(Kernel(kInt, kScalarMul, arr, three, d3));
    EXPECT_EQ(Elements<std::int16_t>(d3), (std::vector<std::int16_t>{3, -6, 12}));
    Object one1 = V<std::int16_t>(kInt, {1}), one2 = V<std::int16_t>(kInt, {2}), d1 = V<std::int16_t>(kInt, {0});
    // One operand must be a true scalar. Two vectors of one element are refused, although the
    // elementwise operators would take a single-element vector and a scalar as a match.
    EXPECT_EQ(Kernel(kInt, kScalarMul, one1, one2, d1).Code(), 0x70Eu);
    Object u16 = S<std::uint8_t>(kUsint, 16), uarr = V<std::uint8_t>(kUsint, {16, 17}),
           ud = V<std::uint8_t>(kUsint, {9, 9});
    ASSERT_OK(Kernel(kUsint, kScalarMul, u16, uarr, ud));
    // 16 * 16 is 256 and leaves 0, and 16 * 17 is 272 and leaves 16. Both old values of 9 are
    // overwritten.
    EXPECT_EQ(Elements<std::uint8_t>(ud), (std::vector<std::uint8_t>{0, 16}));
    Object empty = V<std::int16_t>(kInt, {}), e1 = S<std::int16_t>(kInt, 0);
    EXPECT_EQ(Kernel(kInt, kScalarMul, three, empty, e1).Code(), 0x70Eu);

    Object da = V<std::int32_t>(kDint, {7, -7}), two = S<std::int32_t>(kDint, 2), zero = S<std::int32_t>(kDint, 0);
    Object dd = V<std::int32_t>(kDint, {1, 1});
    ASSERT_OK(Kernel(kDint, kScalarDiv, da, two, dd));
    EXPECT_EQ(Elements<std::int32_t>(dd), (std::vector<std::int32_t>{3, -3}));
    // The single divisor is checked before the loop, so the destination keeps 3 and -3.
    // Elementwise division, in contrast, finds a zero only when it gets there.
    EXPECT_EQ(Kernel(kDint, kScalarDiv, da, zero, dd).Code(), 0x70Bu);
    EXPECT_EQ(Elements<std::int32_t>(dd), (std::vector<std::int32_t>{3, -3}));
    // Division is not symmetric: a scalar divided by a vector is refused.
    EXPECT_EQ(Kernel(kDint, kScalarDiv, two, da, dd).Code(), 0x70Eu);

    // The destination comes in by value and is returned, so each call can start from its own old
    // value.
    auto dot = [](std::uint8_t row, Object a, Object b, Object d) {
        const Result r = Kernel(row, kDot, a, b, d);
        QV_EXPECT_OK(r) << r.ToString();
        return d;
    };
    // 1 * 4 + 2 * 5 + 3 * 6 is 32.
    EXPECT_EQ(Scalar<std::int16_t>(dot(kInt, V<std::int16_t>(kInt, {1, 2, 3}), V<std::int16_t>(kInt, {4, 5, 6}),
                                       S<std::int16_t>(kInt, 0))),
              32);
    // The sum is kept in the element type as well: 100 * 2 is 200, which is -56 as a SINT.
    EXPECT_EQ(Scalar<std::int8_t>(
                  dot(kSint, V<std::int8_t>(kSint, {100}), V<std::int8_t>(kSint, {2}), S<std::int8_t>(kSint, 0))),
              -56);
    // In the BOOL row, a dot product is an OR over ANDs. The destination starts at 1, so the
    // expected 0 shows that the old value does not enter the sum.
    EXPECT_EQ(Scalar<std::uint8_t>(dot(kBool, V<std::uint8_t>(kBool, {1, 0}), V<std::uint8_t>(kBool, {0, 1}),
                                       S<std::uint8_t>(kBool, 1))),
              0);
    EXPECT_EQ(Scalar<std::uint8_t>(dot(kBool, V<std::uint8_t>(kBool, {1, 1}), V<std::uint8_t>(kBool, {0, 1}),
                                       S<std::uint8_t>(kBool, 0))),
              1);
    // No elements give 0 and not an error, and the old 5 is replaced.
    EXPECT_EQ(Scalar<float>(dot(kReal, V<float>(kReal, {}), V<float>(kReal, {}), S<float>(kReal, 5))), 0.0f);
    Object r1 = V<float>(kReal, {2}), r2 = V<float>(kReal, {3}), rd = V<float>(kReal, {0});
    // The result is a single number and needs a scalar destination; a vector of one element will
    // not do.
    EXPECT_EQ(Kernel(kReal, kDot, r1, r2, rd).Code(), 0x70Eu);

    Object ca = V<float>(kComplex, {1, 2, 3, 0}), cb = V<float>(kComplex, {3, 4, 1, 0}), cd = C(0, 0);
    ASSERT_OK(Kernel(kComplex, kDot, ca, cb, cd));
    // (1+2i)(3+4i) is -5+10i, and 3 * 1 adds 3, which makes -2+10i. Neither factor is conjugated;
    // a conjugated left operand would give 14-2i.
    EXPECT_EQ(Elements<float>(cd), (std::vector<float>{-2, 10}));
    // The operands must come out unchanged.
    EXPECT_EQ(Elements<float>(ca), (std::vector<float>{1, 2, 3, 0}));
    Object cs1 = C(1, 0), cs2 = C(1, 0);
    EXPECT_EQ(Kernel(kComplex, kDot, cs1, cs2, cd).Code(), 0x70Eu);
    Object c3 = V<float>(kComplex, {1, 0, 1, 0, 1, 0});
    // Complex vectors of different length, here 2 and 3, have a code of their own, 0x705.
    EXPECT_EQ(Kernel(kComplex, kDot, ca, c3, cd).Code(), 0x705u);
}

TEST(ScriptBitwiseKernels, OperatorsAndShiftDistances) {
    struct Case {
        std::uint8_t row;
        int op;
        std::int64_t a, b, expected;
    };
    // Distances are reduced to the width of the type. For SINT, 9 becomes 1 and shifts 1 to 2, 8
    // becomes 0 and changes nothing, and -1 becomes 7 and gives -128. Right shifts fill with zeros
    // even for signed types, so -128 shifted by 1 is 64.
    const std::vector<Case> cases = {
        {kSint, kShl, 64, 1, -128},
        {kSint, kShl, 1, 8, 1},
        {kSint, kShl, 1, 9, 2},
        {kSint, kShl, 1, -1, -128},
        {kUsint, kShl, 1, 255, 128},
        {kInt, kShl, 3, 17, 6},
        {kSint, kShr, -128, 1, 64},
        {kSint, kShr, -1, 7, 1},
        {kInt, kShr, -1, 15, 1},
        {kDint, kShr, -8, 1, 2147483644},
        {kUdint, kShr, 2147483648, 35, 268435456},
        {kLint, kShr, -1, 1, INT64_MAX},
        {kDint, kShl, 1, 31, INT32_MIN},
        {kDint, kShl, 1, 32, 1},
        {kDint, kIor, 5, 2, 7},
        {kDint, kIxor, 6, 3, 5},
        {kDint, kIand, 6, 3, 2},
        {kBool, kShl, 1, 1, 1},
        {kBool, kShr, 1, 1, 0},
        {kBool, kShr, 1, 0, 1},
        {kBool, kIxor, 0, 1, 1},
        {kBool, kIxor, 1, 1, 0},
    };
    auto make = [](std::uint8_t row, std::int64_t v) {
        Object o;
        // The value is always an std::int64_t, and the object takes just the first bytes of it.
        // That gives the right number because the platform stores the low byte first.
        Object::SetScalarBytes(o, static_cast<TypeId>(row), &v, nullptr);  // low bytes
        return o;
    };
    for (const Case& c : cases) {
        Object a = make(c.row, c.a), b = make(c.row, c.b), d = make(c.row, 0);
        ASSERT_OK(Kernel(c.row, c.op, a, b, d));
        // Only as many bytes as the element has are copied, so the rest must be zero beforehand.
        std::int64_t got = 0;
        std::memcpy(&got, d.GetData(), d.GetElementSize());
        const std::uint32_t bits = d.GetElementSize() * 8;
        std::int64_t want = c.expected;
        // Expected values such as -128 are sign-extended and the copied bytes are not, so both are
        // cut to the element width. At 64 bits there is nothing to cut, and a shift by 64 would be
        // undefined.
        if (bits < 64)
            want &= (std::int64_t{1} << bits) - 1, got &= (std::int64_t{1} << bits) - 1;
        EXPECT_EQ(got, want) << int(c.row) << " op " << c.op << " " << c.a << "," << c.b;
    }
    // These cases stand outside the table because 2 to the power of 63 does not fit its signed
    // column. A distance of 64 becomes 0 and leaves the 1 as it was.
    Object ul = S<std::uint64_t>(kUlint, 1), s63 = S<std::uint64_t>(kUlint, 63), s64 = S<std::uint64_t>(kUlint, 64);
    Object ud = S<std::uint64_t>(kUlint, 0);
    ASSERT_OK(Kernel(kUlint, kShl, ul, s63, ud));
    EXPECT_EQ(Scalar<std::uint64_t>(ud), 9223372036854775808ull);
    ASSERT_OK(Kernel(kUlint, kShl, ul, s64, ud));
    EXPECT_EQ(Scalar<std::uint64_t>(ud), 1u);

    struct IncCase {
        std::uint8_t row;
        Object src;
        std::int64_t expected;
    };
    // Complementing flips every bit, so 0 gives -1 or 255 and 5 gives -6. For BOOL the flipped
    // bits of 0 and of 1 are both nonzero, and each result is stored as 1.
    std::vector<IncCase> inegs;
    inegs.push_back({kSint, S<std::int8_t>(kSint, 0), -1});
    inegs.push_back({kUsint, S<std::uint8_t>(kUsint, 0), 255});
    inegs.push_back({kInt, S<std::int16_t>(kInt, 5), -6});
    inegs.push_back({kUdint, S<std::uint32_t>(kUdint, 0), 4294967295});
    inegs.push_back({kBool, S<std::uint8_t>(kBool, 1), 1});
    inegs.push_back({kBool, S<std::uint8_t>(kBool, 0), 1});
    for (IncCase& c : inegs) {
        Object d = c.src;
        ASSERT_OK(Unary(c.row, kIneg, c.src, d));
        std::int64_t got = 0;
        std::memcpy(&got, d.GetData(), d.GetElementSize());
        // The bytes were copied without their sign, so SINT has to be widened again; USINT has the
        // same size and must keep its 255.
        if (d.GetElementSize() == 1 && c.row == kSint)
            got = static_cast<std::int8_t>(got);
        if (d.GetElementSize() == 2)
            got = static_cast<std::int16_t>(got);
        EXPECT_EQ(got, c.expected) << int(c.row);
    }

    // Matching and unsupported rows.
    Object x = S<std::int32_t>(kDint, 1), y3 = V<std::int32_t>(kDint, {1, 2, 3}), dd = S<std::int32_t>(kDint, 0);
    // The bitwise operators have the matching rules of addition: one element against three is
    // refused, and so is a LINT destination for DINT operands.
    EXPECT_EQ(Kernel(kDint, kIor, x, y3, dd).Code(), 0x70Eu);
    Object ld = S<std::int64_t>(kLint, 0);
    EXPECT_EQ(Kernel(kDint, kIor, x, x, ld).Code(), 0x70Eu);
    Object r = S<float>(kReal, 1), rd = S<float>(kReal, 0);
    // Shifting REAL operands is answered as a mismatch, while the COMPLEX row reports an operator
    // it does not offer.
    EXPECT_EQ(Kernel(kReal, kShl, r, r, rd).Code(), 0x70Eu);
    Object c = C(1, 1), cd = C(0, 0);
    EXPECT_EQ(Kernel(kComplex, kIand, c, c, cd).Code(), 0x701u);
}

TEST(ScriptInPlaceKernels, CopyIncrementAndFolds) {
    Object six = V<std::int32_t>(kDint, {1, 2, 3, 4, 5, 6});
    Object m;
    // A null source is allowed here: it just provides six elements for the copy to fill.
    ASSERT_OK(Object::SetOwnedMatrix(m, TypeId::DINT, nullptr, 2, 3));
    // Copying looks only at type and element count, so six values in a row may fill a 2x3 matrix,
    // but not a vector of five.
    ASSERT_OK(Unary(kDint, kCopy, six, m));
    EXPECT_EQ(Elements<std::int32_t>(m), Elements<std::int32_t>(six));
    Object five = V<std::int32_t>(kDint, {0, 0, 0, 0, 0});
    EXPECT_EQ(Unary(kDint, kCopy, six, five).Code(), 0x70Eu);
    // Source and destination may be the same object.
    ASSERT_OK(Unary(kDint, kCopy, six, six));
    Object abc = MakeString("abc"), xyz = MakeString("xyz"), xy = MakeString("xy");
    // Characters are copied into the existing text, whose length does not change. "abc" fits over
    // "xyz" but not over "xy".
    ASSERT_OK(Unary(kString, kCopy, abc, xyz));
    EXPECT_EQ(Text(xyz), "abc");
    EXPECT_EQ(Unary(kString, kCopy, abc, xy).Code(), 0x70Eu);

    struct Case {
        std::uint8_t row;
        int op;
        Object src;
        std::vector<std::uint8_t> expected;
    };
    auto bytesOf = [](auto value) {
        std::vector<std::uint8_t> out(sizeof(value));
        std::memcpy(out.data(), &value, sizeof(value));
        return out;
    };
    std::vector<Case> cases;
    // The step wraps at the limits: 127 becomes -128, and an unsigned 0 goes down to 4294967295.
    cases.push_back({kSint, kInc, S<std::int8_t>(kSint, 127), bytesOf(std::int8_t{-128})});
    cases.push_back({kUdint, kDec, S<std::uint32_t>(kUdint, 0), bytesOf(std::uint32_t{4294967295u})});
    cases.push_back({kBool, kInc, S<std::uint8_t>(kBool, 1), bytesOf(std::uint8_t{1})});
    // BOOL has no wrap: 0 - 1 is nonzero and is stored as 1, and 1 + 1 stays 1.
    cases.push_back({kBool, kDec, S<std::uint8_t>(kBool, 0), bytesOf(std::uint8_t{1})});
    // 16777216 is 2 to the power of 24, where neighbouring floats are 2 apart. Adding 1 falls
    // halfway and rounds back to the same number.
    cases.push_back({kReal, kInc, S<float>(kReal, 16777216.0f), bytesOf(16777216.0f)});
    cases.push_back({kDint, kInc, S<std::int16_t>(kInt, 41), bytesOf(std::int16_t{42})});  // own width
    for (Case& c : cases) {
        // The destination is a reference to the source itself, so the check on the source
        // afterwards shows that the step was written through it.
        Object ref = Object::MakeReference(c.src);
        ASSERT_OK(Unary(c.row, c.op, c.src, ref));
        EXPECT_EQ(std::memcmp(c.src.GetData(), c.expected.data(), c.expected.size()), 0) << int(c.row);
    }
    Object one = V<std::int16_t>(kInt, {1}), od = V<std::int16_t>(kInt, {1});
    // Stepping works on scalars only, and a vector of one element is answered as unsupported.
    // Scalars of different types are a mismatch instead.
    EXPECT_EQ(Unary(kInt, kInc, one, od).Code(), 0x701u);
    Object i = S<std::int16_t>(kInt, 1), di = S<std::int32_t>(kDint, 1);
    EXPECT_EQ(Unary(kInt, kInc, i, di).Code(), 0x70Eu);

    Object src = V<std::int32_t>(kDint, {3, -1, 7});
    Object lo = V<std::int32_t>(kDint, {5, 0, 2}), hi = V<std::int32_t>(kDint, {5, 0, 2});
    // The destination is an operand as well: each element keeps the smaller, or in the next call
    // the larger, of itself and the source. So 3 against 5 leaves 3, and 7 against 2 leaves 2.
    ASSERT_OK(Unary(kDint, kMinIn, src, lo));
    ASSERT_OK(Unary(kDint, kMaxIn, src, hi));
    EXPECT_EQ(Elements<std::int32_t>(lo), (std::vector<std::int32_t>{3, -1, 2}));
    EXPECT_EQ(Elements<std::int32_t>(hi), (std::vector<std::int32_t>{5, 0, 7}));
    // The comparison has to be unsigned. Read as signed, 4294967295 would be -1 and would lose
    // against 0.
    Object us = V<std::uint32_t>(kUdint, {4294967295u}), ud = V<std::uint32_t>(kUdint, {0});
    ASSERT_OK(Unary(kUdint, kMaxIn, us, ud));
    EXPECT_EQ(Elements<std::uint32_t>(ud)[0], 4294967295u);
    // A comparison with a NaN is false, so the destination then keeps what it has: 0.0 in the
    // first place and its own NaN in the second.
    Object rs = V<float>(kReal, {NAN, 1.0f}), rdst = V<float>(kReal, {0.0f, NAN});
    ASSERT_OK(Unary(kReal, kMaxIn, rs, rdst));
    EXPECT_EQ(Elements<float>(rdst)[0], 0.0f);
    EXPECT_TRUE(std::isnan(Elements<float>(rdst)[1]));
    Object three = V<std::int16_t>(kInt, {1, 2, 3}), four = V<std::int16_t>(kInt, {9, 9, 9, 9});
    EXPECT_EQ(Unary(kInt, kMinIn, three, four).Code(), 0x70Eu);
    // The counts are compared first, so a refusal writes nothing.
    EXPECT_EQ(Elements<std::int16_t>(four), (std::vector<std::int16_t>{9, 9, 9, 9}));
}

TEST(ScriptOperatorEntries, ArgumentCountsConstAndSupport) {
    const VariadicOperator* dint = GetVariadicOperators(kDint);
    const VariadicOperator* text = GetVariadicOperators(kString);
    std::vector<Object> three = {MakeDint(1), MakeDint(2), MakeDint(0)};
    // The variadic entries want the exact number of arguments, destination included: three for a
    // binary operator, two for a unary one.
    EXPECT_EQ(dint[kAdd](2, three.data(), nullptr).Code(), 0x70Bu);
    // The array has only three objects, so the count of 4 must be refused before any argument is
    // read.
    EXPECT_EQ(dint[kAdd](4, three.data(), nullptr).Code(), 0x70Bu);
    EXPECT_EQ(dint[kAdd](3, nullptr, nullptr).Code(), 0x70Bu);
    EXPECT_EQ(dint[kNeg](3, three.data(), nullptr).Code(), 0x70Bu);
    ASSERT_OK(dint[kAdd](3, three.data(), nullptr));
    EXPECT_EQ(Scalar<std::int32_t>(three[2]), 3);
    std::vector<Object> strings = {MakeString("a"), MakeString("b"), MakeString("c")};
    // With the right count, the missing operator is reported; with the wrong one, the next check
    // gets the count error. For these entries the count is tested before the support.
    EXPECT_EQ(text[kAdd](3, strings.data(), nullptr).Code(), 0x701u);
    EXPECT_EQ(text[kAdd](2, strings.data(), nullptr).Code(), 0x70Bu);

    // A const destination, directly and through a reference.
    Object constant = Object::FromStringView(BasicStringView<char const>("x", 1));
    // These checks run only when a string view really gives a const object.
    if (constant.IsConst()) {
        std::vector<Object> withConst = {MakeString("a"), MakeString("b"), constant};
        // STRING has no addition, yet the answer is 0x704, so a const destination is noticed
        // before the missing operator. The next case shows that a reference does not hide it.
        EXPECT_EQ(text[kAdd](3, withConst.data(), nullptr).Code(), 0x704u);
        std::vector<Object> viaRef = {MakeString("a"), MakeString("b"), Object::MakeReference(constant)};
        EXPECT_EQ(text[kEq](3, viaRef.data(), nullptr).Code(), 0x704u);
    }
    // Equal BOOL scalars through "eq" of the BOOL row.
    std::vector<Object> bools = {S<std::uint8_t>(kBool, 1), S<std::uint8_t>(kBool, 1), MakeLreal(5)};
    ASSERT_OK(GetVariadicOperators(kBool)[kEq](3, bools.data(), nullptr));
    EXPECT_EQ(bools[2].GetTypeId(), kBool);
    EXPECT_EQ(Scalar<std::uint8_t>(bools[2]), 1);
    // Row lookups and the shared conversion cells.
    EXPECT_EQ(GetVariadicOperators(0xFF), GetVariadicOperators(0));
    // The conversion target has no such fallback: only 1 to 15 exist, and 0 and 16 give null.
    EXPECT_EQ(GetConversionKernel(kDint, 0), nullptr);
    EXPECT_EQ(GetConversionKernel(kDint, 16), nullptr);
    EXPECT_EQ(GetConversionKernel(16, kDint), GetConversionKernel(0, kDint));
    for (std::uint8_t t = 0; t < 16; ++t)
        for (std::uint8_t u = 1; u < 16; ++u) {
            EXPECT_EQ(GetVariadicConversion(t, u), GetVariadicOperators(t)[24 + u]);
            EXPECT_EQ(GetConversionKernel(t, u), GetOperatorKernels(t)[24 + u]);
        }
}

TEST(ScriptReductions, ExtremaSumsAndMeans) {
    auto call = [](std::uint8_t row, int entry, std::vector<Object>& args) {
        // The argument count comes from the vector, so a test changes it by adding or dropping
        // objects. In the reductions the sources come first and the result last, except for the
        // minimum-maximum pair, which keeps its state in the middle.
        return GetVariadicOperators(row)[entry](static_cast<std::uint32_t>(args.size()), args.data(), nullptr);
    };
    constexpr int kMin = 45, kMax = 46, kMinMax = 47, kSum = 48, kSumVec = 49, kMean = 50;
    std::vector<Object> mm = {V<std::int16_t>(kInt, {3, -1, 7}), V<std::int16_t>(kInt, {2, 5, 7}),
                              V<std::int16_t>(kInt, {0, 0, 0})};
    ASSERT_OK(call(kInt, kMin, mm));
    // The result is formed position by position over the sources: min(3, 2), min(-1, 5) and min(7,
    // 7).
    EXPECT_EQ(Elements<std::int16_t>(mm[2]), (std::vector<std::int16_t>{2, -1, 7}));
    ASSERT_OK(call(kInt, kMax, mm));
    EXPECT_EQ(Elements<std::int16_t>(mm[2]), (std::vector<std::int16_t>{3, 5, 7}));
    // The first source starts the result, and later values replace it only if they compare
    // smaller. A leading NaN therefore stays, while the NaNs after the 1 are ignored.
    std::vector<Object> nan3 = {V<float>(kReal, {NAN, 1}), V<float>(kReal, {0, NAN}), V<float>(kReal, {0, NAN}),
                                V<float>(kReal, {9, 9})};
    ASSERT_OK(call(kReal, kMin, nan3));
    EXPECT_TRUE(std::isnan(Elements<float>(nan3[3])[0]));
    EXPECT_EQ(Elements<float>(nan3[3])[1], 1.0f);
    std::vector<Object> badMin = {V<std::int16_t>(kInt, {1}), V<std::int16_t>(kInt, {1, 2})};
    // The destination has two elements and the only source has one, so the counts do not match.
    EXPECT_EQ(call(kInt, kMin, badMin).Code(), 0x70Eu);

    // The running minimum-maximum pair.
    std::vector<Object> pair = {S<std::int16_t>(kInt, 0), V<std::int16_t>(kInt, {1}), V<std::int16_t>(kInt, {1}),
                                Object()};
    const std::int16_t samples[] = {5, 3, 7, 0, 9, 4};
    const std::int16_t expected[][2] = {{1, 5}, {1, 5}, {1, 7}, {7, 0}, {0, 9}, {0, 9}};
    for (int i = 0; i < 6; ++i) {
        // Only the sample is renewed; the two middle arguments carry their values from call to
        // call, so the order of the samples matters. From 1 and 1, the sample 5 gives 1 and 5, 3
        // changes nothing, and 7 gives 1 and 7.
        pair[0] = V<std::int16_t>(kInt, {samples[i]});
        ASSERT_OK(call(kInt, kMinMax, pair));
        EXPECT_EQ(Elements<std::int16_t>(pair[1])[0], expected[i][0]) << i;
        EXPECT_EQ(Elements<std::int16_t>(pair[2])[0], expected[i][1]) << i;
        EXPECT_EQ(pair[3].GetTypeId(), kUdint);
        EXPECT_EQ(Scalar<std::uint32_t>(pair[3]), 3u);
    }
    pair.pop_back();
    // This entry has a fixed count of four and refuses three.
    EXPECT_EQ(call(kInt, kMinMax, pair).Code(), 0x70Bu);

    // The sources may differ in length, since all their elements go into one sum: 32767 + 1 + 0
    // wraps to -32768. The old 5 in the destination is not added.
    std::vector<Object> sum = {V<std::int16_t>(kInt, {32767}), V<std::int16_t>(kInt, {1, 0}), S<std::int16_t>(kInt, 5)};
    ASSERT_OK(call(kInt, kSum, sum));
    EXPECT_EQ(Scalar<std::int16_t>(sum[2]), -32768);
    std::vector<Object> bsum = {V<std::uint8_t>(kBool, {0, 0}), V<std::uint8_t>(kBool, {1}), S<std::uint8_t>(kBool, 0)};
    ASSERT_OK(call(kBool, kSum, bsum));
    // For BOOL the sum is an OR, so a single 1 in any source is enough.
    EXPECT_EQ(Scalar<std::uint8_t>(bsum[2]), 1);
    std::vector<Object> sumArr = {V<std::int16_t>(kInt, {1}), V<std::int16_t>(kInt, {0})};
    EXPECT_EQ(call(kInt, kSum, sumArr).Code(), 0x70Eu);
    std::vector<Object> realSum = {V<float>(kReal, {16777216.0f, 1.0f}), S<float>(kReal, 0)};
    ASSERT_OK(call(kReal, kSum, realSum));
    // The sum is kept in REAL, where 16777216 + 1 rounds back to 16777216.
    EXPECT_EQ(Scalar<float>(realSum[1]), 16777216.0f);
    std::vector<Object> realMean = {V<float>(kReal, {16777216.0f, 1.0f, 1.0f}), S<float>(kReal, 0)};
    ASSERT_OK(call(kReal, kMean, realMean));
    // The mean does not lose the two ones: it expects the quotient of the exact sum 16777218,
    // which a REAL running sum would have left at 16777216.
    EXPECT_EQ(Scalar<float>(realMean[1]), static_cast<float>((16777216.0 + 2) / 3));
    std::vector<Object> sv = {V<std::int8_t>(kSint, {100, 1}), V<std::int8_t>(kSint, {100, 2}),
                              V<std::int8_t>(kSint, {0, 0})};
    ASSERT_OK(call(kSint, kSumVec, sv));
    // This entry adds across the sources and keeps the positions: 100 + 100 wraps to -56, and 1 +
    // 2 is 3.
    EXPECT_EQ(Elements<std::int8_t>(sv[2]), (std::vector<std::int8_t>{-56, 3}));
    std::vector<Object> mean = {V<std::int16_t>(kInt, {-1, -2}), S<std::int16_t>(kInt, 0)};
    ASSERT_OK(call(kInt, kMean, mean));
    // -3 / 2 is cut toward zero to -1 and not rounded down to -2.
    EXPECT_EQ(Scalar<std::int16_t>(mean[1]), -1);
    std::vector<Object> noElements = {V<std::int16_t>(kInt, {}), S<std::int16_t>(kInt, 7)};
    // A mean over no elements would divide by zero. It is refused, and the destination keeps its
    // 7.
    EXPECT_EQ(call(kInt, kMean, noElements).Code(), 0x70Bu);
    EXPECT_EQ(Scalar<std::int16_t>(noElements[1]), 7);

    std::vector<Object> cmean = {V<float>(kComplex, {1, 2, 3, 4}), C(0, 0)};
    ASSERT_OK(call(kComplex, kMean, cmean));
    EXPECT_EQ(Elements<float>(cmean[1]), (std::vector<float>{2, 3}));
    std::vector<Object> cbad = {V<float>(kComplex, {1, 2}), S<float>(kReal, 0)};
    // The destination must be COMPLEX as well; the sum is not reduced to a REAL.
    EXPECT_EQ(call(kComplex, kSum, cbad).Code(), 0x70Eu);
    // Unsupported rows ignore every argument.
    EXPECT_EQ(GetVariadicOperators(kString)[kSum](0, nullptr, nullptr).Code(), 0x701u);
    EXPECT_EQ(GetVariadicOperators(kComplex)[kMin](0, nullptr, nullptr).Code(), 0x701u);
}

TEST(ScriptReductions, Dispersion) {
    auto call = [](std::uint8_t row, int entry, std::vector<Object>& args) {
        return GetVariadicOperators(row)[entry](static_cast<std::uint32_t>(args.size()), args.data(), nullptr);
    };
    constexpr int kMeanVec = 51, kRms = 52, kVariance = 54, kVarianceVec = 55, kStdev = 56, kStdevVec = 57;
    std::vector<Object> only = {S<std::int8_t>(kSint, 0)};
    // The only argument is the destination, so there is no source and the count is refused.
    EXPECT_EQ(call(kSint, kRms, only).Code(), 0x70Bu);
    std::vector<Object> rms = {V<std::int8_t>(kSint, {3}), V<std::int8_t>(kSint, {4, 0}), S<std::int8_t>(kSint, 0)};
    ASSERT_OK(call(kSint, kRms, rms));
    // The three elements of both sources are pooled: (9 + 16 + 0) / 3 is about 8.33, its root
    // about 2.89, and the fraction is cut off.
    EXPECT_EQ(Scalar<std::int8_t>(rms[2]), 2);
    std::vector<Object> rmsEmpty = {V<std::int16_t>(kInt, {}), V<std::int16_t>(kInt, {}), S<std::int16_t>(kInt, 9)};
    EXPECT_EQ(call(kInt, kRms, rmsEmpty).Code(), 0x70Bu);
    // Without elements the variance is 0, and the old 9 is overwritten, whereas the root mean
    // square on the same arguments is refused.
    ASSERT_OK(call(kInt, kVariance, rmsEmpty));
    EXPECT_EQ(Scalar<std::int16_t>(rmsEmpty[2]), 0);

    std::vector<Object> var = {V<double>(kLreal, {1, 2}), V<double>(kLreal, {3, 4}), S<double>(kLreal, 0)};
    ASSERT_OK(call(kLreal, kVariance, var));
    // The mean of 1, 2, 3 and 4 is 2.5 and the squared distances add up to 5. Dividing by all 4
    // elements, and not by 3, gives 1.25.
    EXPECT_DOUBLE_EQ(Scalar<double>(var[2]), 1.25);
    ASSERT_OK(call(kLreal, kStdev, var));
    EXPECT_DOUBLE_EQ(Scalar<double>(var[2]), std::sqrt(1.25));
    std::vector<Object> sintVar = {V<std::int8_t>(kSint, {-128, 127}), S<std::int8_t>(kSint, 0)};
    ASSERT_OK(call(kSint, kVariance, sintVar));
    // The mean is -0.5 and the variance 127.5 squared, 16256.25. Its whole part is 0x3F80, and the
    // low byte 0x80 is -128 as a SINT.
    EXPECT_EQ(Scalar<std::int8_t>(sintVar[1]), -128);
    std::vector<Object> ustd = {V<std::uint8_t>(kUsint, {0, 255}), S<std::uint8_t>(kUsint, 0)};
    ASSERT_OK(call(kUsint, kStdev, ustd));
    // The deviation of 0 and 255 is 127.5, which is cut to 127.
    EXPECT_EQ(Scalar<std::uint8_t>(ustd[1]), 127);

    std::vector<Object> mv = {V<std::int16_t>(kInt, {1, -1}), V<std::int16_t>(kInt, {2, -2}),
                              V<std::int16_t>(kInt, {0, 0})};
    ASSERT_OK(call(kInt, kMeanVec, mv));
    // Each position has its own mean, 1.5 and -1.5, and both are cut toward zero.
    EXPECT_EQ(Elements<std::int16_t>(mv[2]), (std::vector<std::int16_t>{1, -1}));
    std::vector<Object> lint = {V<std::int64_t>(kLint, {INT64_MAX}), V<std::int64_t>(kLint, {0})};
    ASSERT_OK(call(kLint, kMeanVec, lint));
    EXPECT_EQ(Elements<std::int64_t>(lint[1])[0], INT64_MIN);
    std::vector<Object> vv = {V<float>(kReal, {1, 5}), V<float>(kReal, {3, 5}), V<float>(kReal, {0, 0})};
    ASSERT_OK(call(kReal, kVarianceVec, vv));
    // Position 0 holds 1 and 3 with mean 2 and variance 1; position 1 holds 5 twice and has none.
    EXPECT_EQ(Elements<float>(vv[2]), (std::vector<float>{1, 0}));
    ASSERT_OK(call(kReal, kStdevVec, vv));
    EXPECT_EQ(Elements<float>(vv[2]), (std::vector<float>{1, 0}));
    std::vector<Object> counts = {V<float>(kReal, {1, 5}), V<float>(kReal, {3}), V<float>(kReal, {0, 0})};
    // Working by position needs sources of equal length, unlike the pooled variance above, which
    // accepts 2 elements next to 1.
    EXPECT_EQ(call(kReal, kVarianceVec, counts).Code(), 0x70Eu);
    std::vector<Object> bvar = {V<std::uint8_t>(kBool, {1, 0}), S<std::uint8_t>(kBool, 0)};
    ASSERT_OK(call(kBool, kVariance, bvar));
    // The variance of 1 and 0 is 0.25, and anything but zero is stored in a BOOL as 1.
    EXPECT_EQ(Scalar<std::uint8_t>(bvar[1]), 1);

    std::vector<Object> cmv = {V<float>(kComplex, {1, 2, 4, 0}), V<float>(kComplex, {3, 4, 0, 0}),
                               V<float>(kComplex, {0, 0, 0, 0})};
    ASSERT_OK(call(kComplex, kMeanVec, cmv));
    // The parts are averaged separately: 1+2i and 3+4i give 2+3i, and 4 and 0 give 2.
    EXPECT_EQ(Elements<float>(cmv[2]), (std::vector<float>{2, 3, 2, 0}));
    std::vector<Object> cone = {C(0, 0)};
    EXPECT_EQ(call(kComplex, kMeanVec, cone).Code(), 0x70Bu);
    // The same short argument list gives another code here, because the COMPLEX row has no root
    // mean square and says so before it counts the arguments.
    EXPECT_EQ(call(kComplex, kRms, cone).Code(), 0x701u);
}

}  // namespace
}  // namespace QvMeasSrv::operator_kernels_test
