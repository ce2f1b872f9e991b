// Value shapes of types and type names, array lengths and method signatures.
#include "measlib/model/value_infos.h"

#include <gtest/gtest.h>

#include <cstring>

#include "measlib/foundation/error_codes.h"
#include "measlib/model/type_builders.h"
#include "measlib/model/type_catalogue.h"
#include "measlib/model/type_ids.h"
#include "measlib/testing/test_support.h"

namespace QvMeasSrv {
namespace {

// Builds type descriptions by hand and checks the shape derived from them: dimensions, lengths,
// element count, element size and data type, or the code and message of a refusal. ArrayOf takes
// the byte size separately from the dimensions, so a test can make the two agree or disagree. Ok
// unwraps results that must succeed, while refusals are read directly from the result. The last
// two tests check bare array lengths and the text form of method signatures.
Cfg::Type ArrayOf(const char* element, std::uint32_t size, std::vector<Cfg::ArrayInfo> dims, const char* name) {
    Cfg::Type t;
    t.Id = TypeId::OBJECT;
    t.Name = name;
    t.BaseTypeName = element;
    t.Size = size;
    t.ArrayInfos = std::move(dims);
    return t;
}

// A failed result is reported with its text and replaced by a default ValueInfo, so Value() is not
// called on an error.
ValueInfo Ok(const ResultOr<ValueInfo>& info) {
    QV_EXPECT_OK(info) << info.GetResult().ToString();
    return info.IsOk() ? info.Value() : ValueInfo();
}

TEST(ValueInfos, ScalarsAndArrays) {
    Cfg::Type scalar;
    MakeBasicType(scalar, "INT");
    const ValueInfo s = Ok(CfgTypeValueInfo(scalar, nullptr));
    EXPECT_EQ(s.Dimensions, 0u);
    EXPECT_EQ(s.ElementBytes, 2u);
    EXPECT_EQ(s.ElementCount, 1u);
    // Unused length slots hold 1, not 0, so the product of all the lengths is still the element
    // count, even for a scalar.
    EXPECT_EQ(s.Lengths[0], 1u);
    EXPECT_EQ(s.DataType, 2u);

    // Each pair is lower bound and element count, not lower and upper bound: 3 * 2 = 6 REALs of 4
    // bytes match the stated 24.
    const ValueInfo a = Ok(CfgTypeValueInfo(ArrayOf("REAL", 24, {{1, 3}, {0, 2}}, "A1"), nullptr));
    EXPECT_EQ(a.Dimensions, 2u);
    EXPECT_EQ(a.Lengths[0], 3u);
    EXPECT_EQ(a.Lengths[1], 2u);
    EXPECT_EQ(a.Lengths[2], 1u);
    EXPECT_EQ(a.ElementCount, 6u);
    EXPECT_EQ(a.ElementBytes, 4u);
    EXPECT_EQ(a.DataType, 4u);

    // Arrays of bit-sized elements and arrays of dynamic size skip the size check.
    const ValueInfo bits = Ok(CfgTypeValueInfo(ArrayOf("BIT", 3, {{0, 7}}, "Bits"), nullptr));
    // A one-bit element has no whole byte size, so there is nothing to divide the 3 stated bytes
    // by.
    EXPECT_EQ(bits.ElementBits, 1u);
    EXPECT_EQ(bits.ElementBytes, 0u);
    QV_EXPECT_OK(CfgTypeValueInfo(ArrayOf("REAL", 0xFFFFFFFF, {{0, 3}}, "Dyn"), nullptr));
}

TEST(ValueInfos, Refusals) {
    // 20 is a multiple of 4, but 20 / 4 = 5 elements, not the 3 * 2 = 6 declared.
    auto wrongSize = CfgTypeValueInfo(ArrayOf("REAL", 20, {{1, 3}, {0, 2}}, "A2"), nullptr);
    EXPECT_EQ(wrongSize.Code(), ErrorCode::Mismatch);
    EXPECT_EQ(wrongSize.GetResult().Message(), "Array type size is not divisible by element type size: 20 / 4 != 6.");

    // The size is right, 16 INTs of 2 bytes, so the fourth dimension alone causes the refusal.
    auto four = CfgTypeValueInfo(ArrayOf("INT", 32, {{0, 2}, {0, 2}, {0, 2}, {0, 2}}, "A4"), nullptr);
    EXPECT_EQ(four.Code(), ErrorCode::ServiceNotSupported);
    EXPECT_EQ(four.GetResult().Message(), "Array type dimension exceeds maximum supported array dimension: 4 > 3.");

    auto empty = CfgTypeValueInfo(ArrayOf("INT", 0, {{0, 0}}, "A0"), nullptr);
    EXPECT_EQ(empty.GetResult().Message(), "Array type contains no elements.");
    auto missing = CfgTypeValueInfo(ArrayOf("NoSuchElement", 4, {{0, 2}}, "AM"), nullptr);
    EXPECT_EQ(missing.Code(), ErrorCode::NotFound);
    EXPECT_EQ(missing.GetResult().Message(), "Array element type NoSuchElement could not be found.");

    // Element counts are multiplied in 64 bits; more than 32 bits is refused.
    auto overflow = CfgTypeValueInfo(ArrayOf("BYTE", 0xFFFFFFFF, {{0, 0x10000}, {0, 0x10000}}, "Huge"), nullptr);
    // 0x10000 * 0x10000 is 2^32, which would wrap to 0 in 32 bits. The dynamic size keeps the size
    // check from refusing first.
    EXPECT_EQ(overflow.Code(), ErrorCode::Overflow);
    EXPECT_EQ(GetValueInfo(nullptr, nullptr).GetResult().Message(), "Type is null.");
}

TEST(ValueInfos, FromTypeNames) {
    auto noSize = ValueInfoFromTypeName("ARRAY [0..1] OF INT", 19, 0, nullptr);
    EXPECT_EQ(noSize.Code(), ErrorCode::InvalidSize);
    EXPECT_EQ(noSize.GetResult().Message(), "Size is 0.");
    EXPECT_EQ(ValueInfoFromTypeName("", 0, 4, nullptr).GetResult().Message(), "Typename is empty.");

    // An unknown name is no error: the whole size becomes one element.
    const ValueInfo unknown = Ok(ValueInfoFromTypeName("SomeScalar", 10, 12, nullptr));
    EXPECT_EQ(unknown.Dimensions, 0u);
    EXPECT_EQ(unknown.ElementBytes, 12u);
    EXPECT_EQ(unknown.ElementCount, 1u);

    const char* name = "ARRAY [1..4] OF DINT";
    // Bounds in a name are inclusive, unlike the pairs above: [1..4] is 4 elements, and 16 / 4 = 4
    // bytes fits DINT.
    const ValueInfo array = Ok(ValueInfoFromTypeName(name, static_cast<std::uint32_t>(std::strlen(name)), 16, nullptr));
    EXPECT_EQ(array.Dimensions, 1u);
    EXPECT_EQ(array.ElementCount, 4u);
    EXPECT_EQ(array.ElementBytes, 4u);
    EXPECT_EQ(array.DataType, 3u);
    auto wrong = ValueInfoFromTypeName(name, static_cast<std::uint32_t>(std::strlen(name)), 15, nullptr);
    EXPECT_EQ(wrong.Code(), ErrorCode::Mismatch);

    // Nested declarations give one shape.
    const char* nested = "ARRAY [0..1] OF ARRAY [0..2] OF INT";
    // The outer and inner lengths multiply: 2 * 3 = 6 INTs of 2 bytes make 12.
    const ValueInfo n = Ok(ValueInfoFromTypeName(nested, static_cast<std::uint32_t>(std::strlen(nested)), 12, nullptr));
    EXPECT_EQ(n.Dimensions, 2u);
    EXPECT_EQ(n.ElementCount, 6u);

    // A scalar type name the declaration parser cannot read.
    const ValueInfo text = Ok(ValueInfoFromTypeName("STRING(80)", 10, 81, nullptr));
    EXPECT_EQ(text.Dimensions, 0u);
    EXPECT_EQ(text.DataType, 30u);
    // Without OF the declaration is malformed, and it is not accepted as an unknown scalar of 20
    // bytes either.
    EXPECT_FALSE(ValueInfoFromTypeName("ARRAY [0..9] INT", 16, 20, nullptr).IsOk());
}

TEST(ArrayLengths, AllForms) {
    // A start value that no case yields shows that the count is written even for an empty list.
    std::uint32_t count = 99;
    auto none = ArrayInfosLengths({}, count);
    QV_ASSERT_OK(none);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(none.Value(), (ArrayLengths{1, 1, 1}));
    auto two = ArrayInfosLengths({{0, 5}, {3, 7}}, count);
    EXPECT_EQ(two.Value(), (ArrayLengths{5, 7, 1}));
    auto four = ArrayInfosLengths({{0, 1}, {0, 1}, {0, 1}, {0, 1}}, count);
    EXPECT_EQ(four.GetResult().Message(), "Array dimension exceeds maximum dimension.");
    // The count is still reported when the lengths are refused.
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(GetArrayLengths(nullptr, count).GetResult().Message(), "Type is null.");
    TypeEntryPtr array = CreateTypeEntry(MakeBasicArrayType(TypeId::INT, 6));
    auto lengths = GetArrayLengths(array.Get(), count);
    EXPECT_EQ(lengths.Value(), (ArrayLengths{6, 1, 1}));
    EXPECT_EQ(count, 1u);
}

TEST(MethodSignatures, Texts) {
    Cfg::MethodInfo add(TypeId::LREAL);
    add.Name = "Add";
    add.AddParam(TypeId::INT, "a").AddParam(TypeId::INT, "b");
    EXPECT_EQ(MethodInfoSignature(add).Value(), "Add(a:INT,b:INT)->LREAL");
    Cfg::MethodInfo run;
    run.Name = "Run";
    EXPECT_EQ(MethodInfoSignature(run).Value(), "Run()");
    // With "?" as its name a parameter shows only its type, and "?" as TypeName adds no "->" part.
    // A method without a name is shown as "?".
    Cfg::MethodInfo anonymous;
    anonymous.AddParam(TypeId::INT, "?");
    anonymous.TypeName = "?";
    EXPECT_EQ(MethodInfoSignature(anonymous).Value(), "?(INT)");
    EXPECT_EQ(MethodInfoSignature(Cfg::MethodInfo()).Value(), "?()");

    QvComRef<IQvMeasMethodEntry> entry = CreateMethodEntry(add);
    EXPECT_EQ(GetMethodSignature(entry.Get()).Value(), "Add(a:INT,b:INT)->LREAL");
    EXPECT_EQ(GetMethodSignature(nullptr).GetResult().Message(), "Method is null.");
}

}  // namespace
}  // namespace QvMeasSrv
