// Conversions of objects and the conversion kernels of the operator tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "measlib/script/operator_names.h"
#include "measlib/script/operator_tables.h"
#include "measlib/script/view_storage.h"
#include "measlib/testing/test_support.h"
#include "script_test_support.h"

namespace QvMeasSrv {
namespace {

using namespace ScriptTest;

// Builds a scalar from raw memory. No length is passed, so the type decides how much is read:
// bytes must point at one whole element, which for COMPLEX means two floats in a row.
Object Scalar(TypeId type, const void* bytes) {
    Object o;
    Object::SetScalarBytes(o, type, bytes, nullptr);
    return o;
}

// T must have the width of the element type, since nothing compares the two. That is why callers
// spell it out for integer literals: a plain 300 would deduce int, while INT takes std::int16_t.
template <class T>
Object Of(TypeId type, T value) {
    // The address is that of a by-value parameter and ends with this call, so the object has to
    // hold its own copy of the bytes by then.
    return Scalar(type, &value);
}

// Converts through the kernel of the source's type id; the destination.
Result Convert(const Object& source, TypeId target, Object& destination) {
    // The type id of the source selects the table row and the target selects the cell in it.
    ConversionKernel kernel = GetConversionKernel(source.GetTypeId(), static_cast<std::uint8_t>(target));
    // A cell without a kernel turns into a code of its own, so the calling test fails on a result
    // instead of calling through null.
    if (kernel == nullptr)
        return Result::FromCode(0xFFFF);
    // Kernels take a mutable source pointer, hence the cast. The same signature lets a test pass
    // one object as source and destination.
    return kernel(const_cast<Object*>(&source), &destination, nullptr);
}

// T has to match the element type of target. The type id is compared before the value is read, so
// a kernel that writes the right bits under the wrong type is noticed too.
template <class T>
T Converted(const Object& source, TypeId target) {
    Object destination;
    const Result r = Convert(source, target, destination);
    QV_EXPECT_OK(r) << r.ToString();
    EXPECT_EQ(destination.GetTypeId(), static_cast<std::uint8_t>(target));
    // The qualification is needed: the two-argument Scalar of this file hides the reading template
    // of the same name in ScriptTest.
    return ScriptTest::Scalar<T>(destination);
}

std::string ConvertedText(const Object& source) {
    Object destination;
    const Result r = Convert(source, TypeId::STRING, destination);
    QV_EXPECT_OK(r) << r.ToString();
    return Text(destination);
}

TEST(ScriptConversionKernels, IntegerAndFloatingRules) {
    // Narrowing keeps the low bits: -1 is 0xFFFFFFFF as a DINT and leaves 0xFFFF in a UINT.
    EXPECT_EQ(Converted<std::uint16_t>(Of<std::int32_t>(TypeId::DINT, -1), TypeId::UINT), 0xFFFF);
    EXPECT_EQ(Converted<std::uint64_t>(Of<std::int32_t>(TypeId::DINT, -1), TypeId::ULINT), ~0ull);
    EXPECT_EQ(Converted<float>(Of<std::int32_t>(TypeId::DINT, -1), TypeId::REAL), -1.0f);
    EXPECT_EQ(Converted<std::int32_t>(Of<std::uint32_t>(TypeId::UDINT, 0xFFFFFFFF), TypeId::DINT), -1);
    // Widening follows the signedness of the source. The DINT -1 above fills all 64 bits, while
    // the same 32 bits as UDINT are zero-extended to 4294967295.
    EXPECT_EQ(Converted<std::int64_t>(Of<std::uint32_t>(TypeId::UDINT, 0xFFFFFFFF), TypeId::LINT), 0xFFFFFFFFll);
    // 300 is 0x012C; the low byte 0x2C is 44.
    EXPECT_EQ(Converted<std::int8_t>(Of<std::int16_t>(TypeId::INT, 300), TypeId::SINT), 44);
    // A float has 24 significant bits, so 2^64 - 1 rounds up to 2^64.
    EXPECT_EQ(Converted<float>(Of<std::uint64_t>(TypeId::ULINT, ~0ull), TypeId::REAL), 18446744073709551616.0f);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    // BOOL asks whether the value differs from zero, and NaN does. Negative zero compares equal to
    // zero and gives 0 further down.
    EXPECT_EQ(Converted<std::uint8_t>(Of(TypeId::REAL, nan), TypeId::BOOL), 1);
    EXPECT_EQ(Converted<std::int32_t>(Of(TypeId::REAL, nan), TypeId::DINT), INT32_MIN);
    // Small integers get the low byte of the 32-bit result: INT32_MIN for NaN ends in 0x00, and
    // 200.0 becomes 200, or 0xC8, which reads as -56.
    EXPECT_EQ(Converted<std::int8_t>(Of(TypeId::REAL, nan), TypeId::SINT), 0);
    // UDINT results match the low half of a signed 64-bit conversion. NaN and 1.0e20 give
    // INT64_MIN, whose low 32 bits are 0; 3.0e9 fits and survives; -1.0 leaves 0xFFFFFFFF.
    EXPECT_EQ(Converted<std::uint32_t>(Of(TypeId::REAL, nan), TypeId::UDINT), 0u);
    EXPECT_EQ(Converted<std::uint64_t>(Of(TypeId::REAL, nan), TypeId::ULINT), 1ull << 63);
    EXPECT_EQ(Converted<std::uint8_t>(Of(TypeId::REAL, -0.0f), TypeId::BOOL), 0);
    EXPECT_EQ(Converted<std::int8_t>(Of(TypeId::REAL, 2.9f), TypeId::SINT), 2);
    EXPECT_EQ(Converted<std::int8_t>(Of(TypeId::REAL, -2.9f), TypeId::SINT), -2);
    EXPECT_EQ(Converted<std::int8_t>(Of(TypeId::REAL, 200.0f), TypeId::SINT), -56);
    // Out of range for a signed target yields its minimum, not the nearest limit: 3.0e9 is above
    // INT32_MAX and still becomes INT32_MIN.
    EXPECT_EQ(Converted<std::int32_t>(Of(TypeId::REAL, 3.0e9f), TypeId::DINT), INT32_MIN);
    EXPECT_EQ(Converted<std::uint32_t>(Of(TypeId::REAL, 3.0e9f), TypeId::UDINT), 3000000000u);
    EXPECT_EQ(Converted<std::uint32_t>(Of(TypeId::REAL, -1.0f), TypeId::UDINT), 0xFFFFFFFFu);
    EXPECT_EQ(Converted<std::uint32_t>(Of(TypeId::REAL, 1.0e20f), TypeId::UDINT), 0u);
    EXPECT_EQ(Converted<std::int64_t>(Of(TypeId::REAL, 1.0e20f), TypeId::LINT), INT64_MIN);
    EXPECT_TRUE(std::isinf(Converted<float>(Of(TypeId::LREAL, 1.0e300), TypeId::REAL)));

    const float unit[2] = {0.0f, 1.0f};
    // For BOOL a nonzero imaginary part is enough; the numeric targets below take the real part
    // and drop the other.
    EXPECT_EQ(Converted<std::uint8_t>(Scalar(TypeId::COMPLEX, unit), TypeId::BOOL), 1);
    EXPECT_EQ(Converted<std::int32_t>(Scalar(TypeId::COMPLEX, unit), TypeId::DINT), 0);
    const float parts[2] = {2.5f, 7.0f};
    EXPECT_EQ(Converted<double>(Scalar(TypeId::COMPLEX, parts), TypeId::LREAL), 2.5);
    const std::uint8_t five = 5;
    // The stored byte of a BOOL counts as a number and is not reduced to 0 or 1. It is read as
    // signed, so 0xFF becomes -1.0.
    EXPECT_EQ(Converted<std::int16_t>(Scalar(TypeId::BOOL, &five), TypeId::INT), 5);
    const std::uint8_t ff = 0xFF;
    EXPECT_EQ(Converted<double>(Scalar(TypeId::BOOL, &ff), TypeId::LREAL), -1.0);
}

TEST(ScriptConversionKernels, TextsAndBytes) {
    // REAL is written with nine significant digits, which is enough to tell any two floats apart
    // but exposes the rounding of 0.1f. LREAL gives the short form 0.1.
    EXPECT_EQ(ConvertedText(Of(TypeId::REAL, 0.1f)), "0.100000001");
    EXPECT_EQ(ConvertedText(Of(TypeId::LREAL, 0.1)), "0.1");
    EXPECT_EQ(ConvertedText(Of(TypeId::REAL, 1.0e10f)), "1e+10");
    EXPECT_EQ(ConvertedText(Of<std::int16_t>(TypeId::INT, -5)), "-5");
    const float complex[2] = {1.5f, -2.0f};
    EXPECT_EQ(ConvertedText(Scalar(TypeId::COMPLEX, complex)), "(1.5, -2)");
    const double lcomplex[2] = {1.0, -0.5};
    EXPECT_EQ(ConvertedText(Scalar(TypeId::LCOMPLEX, lcomplex)), "(1, -0.5)");
    const std::uint8_t yes = 5;
    EXPECT_EQ(ConvertedText(Scalar(TypeId::BOOL, &yes)), "true");

    struct TextCase {
        const char* text;
        TypeId target;
        std::int64_t expected;
    };
    // Integer parsing skips leading blanks and stops at the first character that does not fit, so
    // "0x10" ends after the 0. Text without digits is 0 and still a success. The parsed number is
    // then narrowed: "300" gives 44 as SINT.
    const TextCase cases[] = {
        {"42", TypeId::DINT, 42},  {" 42", TypeId::DINT, 42}, {"42abc", TypeId::DINT, 42},
        {"abc", TypeId::DINT, 0},  {"   ", TypeId::DINT, 0},  {"", TypeId::DINT, 0},
        {"0x10", TypeId::DINT, 0}, {"300", TypeId::SINT, 44}, {"-1", TypeId::UDINT, 0xFFFFFFFF},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.text);
        Object destination;
        ASSERT_OK(Convert(MakeString(c.text), c.target, destination));
        // Only the element's own bytes are copied, so the rest must be zero beforehand. On a
        // little-endian machine the copied bytes are the low ones.
        std::int64_t value = 0;
        std::memcpy(&value, destination.GetData(), destination.GetElementSize());
        // The copy does not carry a sign into the upper bytes. SINT is extended here; a row
        // expecting a negative DINT would need the same step.
        if (c.target == TypeId::SINT)
            value = static_cast<std::int8_t>(value);
        EXPECT_EQ(value, c.expected);
    }
    // Floating targets do accept hexadecimal text, unlike the DINT row above.
    EXPECT_EQ(Converted<float>(MakeString("0x10"), TypeId::REAL), 16.0f);
    // False is a short list of exact spellings, compared as whole texts. Anything else is true,
    // including "No", "00" and a false word followed by a blank.
    for (const char* no : {"0", "false", "FALSE", "no", ""})
        EXPECT_EQ(Converted<std::uint8_t>(MakeString(no), TypeId::BOOL), 0) << no;
    for (const char* yes : {"No", "nO", "1", "true", "off", "00", "False "})
        EXPECT_EQ(Converted<std::uint8_t>(MakeString(yes), TypeId::BOOL), 1) << yes;

    // A refused conversion must leave the destination as it was, so it starts with a value that
    // can be recognised afterwards.
    Object destination = Of<std::int32_t>(TypeId::DINT, 9);
    EXPECT_EQ(Convert(MakeString("1"), TypeId::COMPLEX, destination).Code(), 0x701u);
    EXPECT_EQ(ScriptTest::Scalar<std::int32_t>(destination), 9);

    // OBJECT sources: their leading bytes; Base64 of all bytes as text.
    const std::uint8_t three[3] = {5, 6, 7};
    Object bytes;
    ASSERT_OK(Object::SetOwnedVector(bytes, TypeId::USINT, three, 3));
    EXPECT_EQ(Converted<std::uint8_t>(bytes, TypeId::BOOL), 5);
    // Bytes 5 and 6 form the UINT, low byte first, and the 7 is ignored.
    EXPECT_EQ(Converted<std::uint16_t>(bytes, TypeId::UINT), 0x0605);
    Object wide;
    // A DINT needs four leading bytes and there are three, so the source is refused instead of
    // being padded.
    EXPECT_EQ(Convert(bytes, TypeId::DINT, wide).Code(), 0x705u);
    EXPECT_EQ(ConvertedText(bytes), "BQYH");

    // An INT array through the INT row is not supported.
    Object ints;
    ASSERT_OK(Object::SetOwnedVector(ints, TypeId::INT, nullptr, 2));
    Object target;
    // The row is given by number here, not taken from the object's type id as in Convert, so that
    // the kernel of the INT row meets an array.
    EXPECT_EQ(GetConversionKernel(3, 4)(&ints, &target, nullptr).Code(), 0x701u);

    // UTF-8 and UTF-16 both ways; a text into itself stays.
    Object accent = MakeString("\xC3\xA9");
    Object utf16;
    ASSERT_OK(Convert(accent, TypeId::WSTRING, utf16));
    // Two UTF-8 bytes become one UTF-16 unit. The check is fatal because the next line reads that
    // unit.
    ASSERT_EQ(utf16.GetCount(), 1u);
    EXPECT_EQ(*static_cast<const char16_t*>(utf16.GetData()), u'\u00E9');
    Object back;
    ASSERT_OK(Convert(utf16, TypeId::STRING, back));
    EXPECT_EQ(Text(back), "\xC3\xA9");
    Object self = MakeString("sixteen bytes ok");
    // Source and destination are the same object. A kernel that cleared its destination before
    // reading would lose the text.
    ASSERT_OK(GetConversionKernel(14, 14)(&self, &self, nullptr));
    EXPECT_EQ(Text(self), "sixteen bytes ok");
}

TEST(ScriptConversionKernels, VariadicEntriesAndTables) {
    // Type ids of 16 and above share row 0. Targets are not folded that way: 0 and 16 have no
    // kernel.
    EXPECT_EQ(GetOperatorKernels(16), GetOperatorKernels(0));
    EXPECT_EQ(GetVariadicOperators(0xFF), GetVariadicOperators(0));
    EXPECT_EQ(GetConversionKernel(20, 11), GetConversionKernel(0, 11));
    EXPECT_EQ(GetConversionKernel(4, 0), nullptr);
    EXPECT_EQ(GetConversionKernel(4, 16), nullptr);
    for (std::uint8_t t = 0; t < 16; ++t) {
        EXPECT_EQ(GetVariadicConversion(t, 0), nullptr);
        for (std::uint8_t u = 1; u < 16; ++u) {
            // Conversions live inside the operator rows: target u is cell 24 + u, so DINT (4) is
            // cell 28. Moving cells in a row breaks these lookups.
            EXPECT_EQ(GetVariadicConversion(t, u), GetVariadicOperators(t)[24 + u]);
            EXPECT_EQ(GetConversionKernel(t, u), GetOperatorKernels(t)[24 + u]);
        }
    }
    // Two operators share one name, so a name does not lead back to a single index. An index
    // without a name gives an empty text, not null.
    EXPECT_STREQ(GetUnaryOperatorName(14), "TO_COMPLEX");
    EXPECT_STREQ(GetUnaryOperatorName(15), "TO_COMPLEX");
    EXPECT_STREQ(GetUnaryOperatorName(23), "");

    VariadicOperator toDint = GetVariadicConversion(11, 4);
    std::vector<Object> objects = Args(Object::FromLreal(2.5));
    // The count includes the destination, which follows the source: a conversion takes exactly two
    // objects here, and one object or a null array is refused.
    EXPECT_EQ(toDint(1, objects.data(), nullptr).Code(), 0x70Bu);
    EXPECT_EQ(toDint(2, nullptr, nullptr).Code(), 0x70Bu);
    ASSERT_OK(toDint(2, objects.data(), nullptr));
    EXPECT_EQ(ScriptTest::Scalar<std::int32_t>(objects[1]), 2);
    // A read-only destination counts as const for the in-place refusal only;
    // the add cell of the STRING row is not supported.
    std::vector<Object> three = Args(MakeString("a"), MakeString("b"));
    EXPECT_EQ(GetVariadicOperators(14)[9](3, three.data(), nullptr).Code(), 0x701u);
    // The count is checked before the operation: with two objects instead of three the answer is
    // 0x70B, although the cell itself would report 0x701.
    EXPECT_EQ(GetVariadicOperators(14)[9](2, three.data(), nullptr).Code(), 0x70Bu);
}

TEST(ScriptConversions, InPlaceTextAndByteSize) {
    Object value = Of<std::int16_t>(TypeId::INT, 3);
    // Converting to the type the value already has succeeds, and the value must survive it for the
    // next step.
    ASSERT_OK(Object::ConvertInPlace(value, 3));
    ASSERT_OK(Object::ConvertInPlace(value, 11));
    EXPECT_EQ(value.GetTypeId(), 11);
    EXPECT_EQ(ScriptTest::Scalar<double>(value), 3.0);
    EXPECT_RESULT(Object::ConvertInPlace(value, 0), 1806, "Conversion to type with id 0 not supported.");

    const std::int16_t pair[2] = {1, 2};
    Object ints;
    ASSERT_OK(Object::SetOwnedVector(ints, TypeId::INT, pair, 2));
    ASSERT_OK(Object::ConvertInPlace(ints, 4));
    // An array is converted through its leading bytes, not element by element: 1 and 2 as INT are
    // 01 00 02 00, which is 2 * 65536 + 1 as a DINT.
    EXPECT_EQ(ScriptTest::Scalar<std::int32_t>(ints), 131073);
    Object one;
    ASSERT_OK(Object::SetOwnedVector(one, TypeId::INT, pair, 1));
    // One INT has two bytes, too few for a DINT. 1797 is 0x705, the code the kernel gives for the
    // three-byte source.
    EXPECT_EQ(Object::ConvertInPlace(one, 4).Code(), 1797u);

    const std::int32_t dints[2] = {1, 2};
    Object vector;
    ASSERT_OK(Object::SetOwnedVector(vector, TypeId::DINT, dints, 2));
    std::string text;
    ASSERT_OK(Object::ToString(vector, text));
    // A vector becomes the Base64 of its memory: eight bytes give twelve characters, the last one
    // padding.
    EXPECT_EQ(text, "AQAAAAIAAAA=");
    ASSERT_OK(Object::ToString(Object::FromLreal(0.1), text));
    EXPECT_EQ(text, "0.1");
    ASSERT_OK(Object::ToString(Object::FromComplex({1.0f, -2.0f}), text));
    EXPECT_EQ(text, "(1, -2)");

    Object flag = Object::FromBool(true);
    // The object passed in supplies the target type and receives the value. The length excludes
    // the terminating zero.
    ASSERT_OK(Object::FromString("FALSE", 5, flag));
    EXPECT_EQ(ScriptTest::Scalar<std::uint8_t>(flag), 0);
    ASSERT_OK(Object::FromString("False!", 6, flag));
    EXPECT_EQ(ScriptTest::Scalar<std::uint8_t>(flag), 1);
    Object number = MakeDint(5);
    ASSERT_OK(Object::FromString("letters", 7, number));
    EXPECT_EQ(ScriptTest::Scalar<std::int32_t>(number), 0);
    Object complex = Object::FromComplex({1.0f, 1.0f});
    // 1793 is 0x701, as in the kernel test: text does not convert to COMPLEX.
    EXPECT_EQ(Object::FromString("1", 1, complex).Code(), 1793u);

    Object four;
    ASSERT_OK(Object::SetOwnedVector(four, TypeId::DINT, nullptr, 4));
    // Sizes are in bytes: four DINTs are 16 already, 10 is no multiple of 4, and 24 makes six
    // elements.
    ASSERT_OK(Object::ResizeToByteSize(four, 16));
    EXPECT_RESULT(Object::ResizeToByteSize(four, 10), 1806, "Byte size is not divisible by element byte size.");
    ASSERT_OK(Object::ResizeToByteSize(four, 24));
    EXPECT_EQ(four.GetCount(), 6u);
    Object empty;
    EXPECT_EQ(Object::ResizeToByteSize(empty, 8).Code(), 1806u);
}

// The text of every BOOL and integer scalar at its ends: the decimal digits
// (a minus sign in front when negative), as the conversion to STRING gives,
// for the value itself and through a reference to it.
TEST(ScriptConversions, TextsOfBoolsAndIntegersAtTheirEnds) {
    // The bits are kept in the widest unsigned type so that one table serves every width; the type
    // decides how many are used and whether the top one is a sign.
    struct Row {
        TypeId type;
        std::uint64_t bits;
        const char* text;
    };
    const Row rows[] = {
        {TypeId::BOOL, 0, "false"},
        {TypeId::BOOL, 1, "true"},
        {TypeId::SINT, 0x80, "-128"},
        {TypeId::SINT, 0x7F, "127"},
        {TypeId::INT, 0x8000, "-32768"},
        {TypeId::INT, 0xFFFF, "-1"},
        {TypeId::DINT, 0x80000000u, "-2147483648"},
        {TypeId::DINT, 0, "0"},
        {TypeId::LINT, 0x8000000000000000ull, "-9223372036854775808"},
        {TypeId::LINT, 0x7FFFFFFFFFFFFFFFull, "9223372036854775807"},
        {TypeId::USINT, 0xFF, "255"},
        {TypeId::UINT, 0xFFFF, "65535"},
        {TypeId::UDINT, 0xFFFFFFFFu, "4294967295"},
        {TypeId::ULINT, ~0ull, "18446744073709551615"},
        {TypeId::ULINT, 10, "10"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const Object value = Scalar(row.type, &row.bits);  // the low bytes: little-endian
        // The reference points at value, which therefore has to outlive it.
        const Object reference = Object::MakeReference(value);
        for (const Object* object : {&value, &reference}) {
            // The old text is longer than any expected one, so a conversion that appended or left
            // a tail behind would show.
            std::string text = "old text that is longer than any number";
            ASSERT_OK(Object::ToString(*object, text));
            EXPECT_EQ(text, row.text);
            EXPECT_EQ(ConvertedText(*object), row.text);
        }
    }
}

TEST(ScriptConversions, OwnedCopiesAndNewAddresses) {
    Object owned;
    ASSERT_OK(Object::SetOwnedVector(owned, TypeId::DINT, nullptr, 2));
    void* before = owned.GetData();
    // Data that is owned already is not copied again; its address stays valid.
    ASSERT_OK(Object::MakeOwned(owned));
    EXPECT_EQ(owned.GetData(), before);
    // An owner cannot be pointed elsewhere, since its address belongs to its own buffer. Views
    // can.
    EXPECT_RESULT(Object::ChangeAddress(owned, nullptr), 1793, "Failed to change objects address.");

    std::int32_t memory[3] = {4, 5, 6};
    ResultOr<Object> view = CreateReadOnlyViewVector(Entry("DINT").Get(), memory, 3, false);
    QV_ASSERT_OK(view);
    std::int32_t other[3] = {7, 8, 9};
    // Only the address changes. Element count and read-only flag carry over, so the new memory
    // must hold at least three DINTs.
    ASSERT_OK(Object::ChangeAddress(*view, other));
    EXPECT_EQ(view->GetData(), other);
    EXPECT_TRUE(view->IsReadOnlyTarget());
    EXPECT_EQ(view->GetCount(), 3u);
    ASSERT_OK(Object::MakeOwned(*view));
    EXPECT_TRUE(view->OwnsData());
    EXPECT_NE(view->GetData(), other);
    // Writing is allowed once the object has its own copy, and the memory it used to view must not
    // change.
    view->GetDataAs<std::int32_t>()[0] = 100;
    EXPECT_EQ(other[0], 7);

    // A text view that does not end in a zero byte is copied by its length.
    const char letters[6] = {'a', 'b', 'c', 'd', 'e', 'f'};
    // The view covers three of six letters with no zero after them; copying up to a terminator
    // would run past the array.
    Object text = Object::FromStringView(BasicStringView<char const>(letters, 3));
    ASSERT_OK(Object::MakeOwned(text));
    EXPECT_TRUE(text.OwnsData());
    EXPECT_TRUE(text.IsString());
    EXPECT_EQ(Text(text), "abc");

    double x = 1.0;
    double y = 2.0;
    ResultOr<Object> pointer = CreateViewScalar(Entry("LREAL").Get(), &x, false);
    ASSERT_OK(Object::ChangeAddress(*pointer, &y));
    EXPECT_EQ(pointer->GetData(), &y);
}

}  // namespace
}  // namespace QvMeasSrv
