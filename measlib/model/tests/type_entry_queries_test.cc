// Queries on type and method entries, and array element positions.
#include "measlib/model/type_entry_queries.h"

#include <gtest/gtest.h>

#include <vector>

#include "entry_fixtures.h"
#include "measlib/foundation/error_codes.h"
#include "measlib/model/type_builders.h"
#include "measlib/model/type_ids.h"
#include "measlib/testing/test_support.h"

namespace QvMeasSrv {
namespace {

using Testing::As;

TEST(TypeEntrySizes, BitsBytesAndDynamic) {
    const std::vector<std::uint8_t> bits9 = Testing::DatatypeHead(9, 11, 0, 0x20, "B", "", "").Entry();
    const auto* b = As<KpwDatatypeEntry>(bits9);
    EXPECT_EQ(DatatypeEntryByteSize(b), 2u);
    EXPECT_EQ(DatatypeEntryBitSize(b), 9u);
    EXPECT_EQ(DatatypeEntryMemorySize(b), MemorySize::FromBytes(1, 1));
    EXPECT_EQ(DatatypeEntryByteOffset(b), 1u);  // 11 bits: byte 1
    EXPECT_EQ(DatatypeEntryMemoryOffset(b), MemorySize::FromBytes(1, 3));
    const std::vector<std::uint8_t> bytes5 = Testing::DatatypeHead(5, 2, 0, 0, "Y", "", "").Entry();
    EXPECT_EQ(DatatypeEntryBitSize(As<KpwDatatypeEntry>(bytes5)), 40u);
    EXPECT_EQ(DatatypeEntryBitOffset(As<KpwDatatypeEntry>(bytes5)), 16u);

    const std::vector<std::uint8_t> dynamic = Testing::DatatypeHead(0xFFFFFFFF, 0, 0, 0, "D", "", "").Entry();
    EXPECT_TRUE(DatatypeEntryHasDynamicSize(As<KpwDatatypeEntry>(dynamic)));
    const std::vector<std::uint8_t> bitDynamic = Testing::DatatypeHead(0xFFFFFFFF, 0, 0, 0x20, "D", "", "").Entry();
    EXPECT_FALSE(DatatypeEntryHasDynamicSize(As<KpwDatatypeEntry>(bitDynamic)));

    Cfg::MemberInfo member;
    member.Size = 1;
    member.Offset = 9;
    member.Flags = 0x20;
    EXPECT_EQ(GetTypeByteSize(member), 1u);
    EXPECT_EQ(GetTypeByteOffset(member), 1u);
    EXPECT_EQ(GetTypeMemoryOffset(member), MemorySize::FromBytes(1, 1));
    EXPECT_EQ(GetTypeByteSize(static_cast<IQvMeasTypeEntry*>(nullptr)), 0u);
}

TEST(TypeEntryTexts, NamesAndGuids) {
    const std::vector<std::uint8_t> plain = Testing::DatatypeHead(4, 0, 3, 0, "T", "", "").Entry();
    EXPECT_STREQ(DatatypeEntryBaseTypeName(As<KpwDatatypeEntry>(plain)), "");
    EXPECT_STREQ(GetBaseTypeName(static_cast<IQvMeasTypeEntry*>(nullptr)), "");
    EXPECT_EQ(GetTypeNameString(static_cast<IQvMeasTypeEntry*>(nullptr)), "");

    // Without flag 0x80 there is no GUID, even with 16 bytes after the sub-items.
    const GUID g = MakeGuid("00112233-4455-6677-8899-aabbccddeeff");
    const std::vector<std::uint8_t> noFlag = Testing::DatatypeHead(4, 0, 3, 0, "T", "", "").Guid(g).Entry();
    EXPECT_EQ(DatatypeEntryGuid(As<KpwDatatypeEntry>(noFlag)), kZeroGuid);
    const std::vector<std::uint8_t> member =
        Testing::DatatypeHead(4, 0, 3, 0x82, "m", "DINT", "").Guid(kZeroGuid).Entry();
    const std::vector<std::uint8_t> withFlag =
        Testing::DatatypeHead(4, 0, 65, 0x81, "S", "", "", 1, 1).U32(0).U32(2).Append(member).Guid(g).Entry();
    EXPECT_EQ(DatatypeEntryGuid(As<KpwDatatypeEntry>(withFlag)), g);
}

TEST(TypeEntryStructure, PointersReferencesAndBasics) {
    EXPECT_TRUE(IsPointerTypeName("POINTER TO INT"));
    EXPECT_FALSE(IsPointerTypeName("ARRAY [0..1] OF POINTER TO INT"));
    EXPECT_FALSE(IsPointerTypeName("POINTERTO"));
    EXPECT_TRUE(IsPointerTypeName("MYPOINTER TO X"));
    EXPECT_TRUE(IsReferenceTypeName("REFERENCE TO X"));
    EXPECT_FALSE(IsReferenceTypeName("REFERENCE T"));

    const Cfg::Type pointer = MakePointerType(TypeId::INT);
    EXPECT_TRUE(IsPointerType(pointer));
    EXPECT_TRUE(IsReferenceType(pointer));  // flag 0x4 with a base type name
    Cfg::Type flagOnly;
    flagOnly.Name = "X";
    flagOnly.Flags = 0x4;
    EXPECT_FALSE(IsReferenceType(flagOnly));  // no base type name
    const std::vector<std::uint8_t> ref = Testing::DatatypeHead(8, 0, 65, 0x4, "Anything", "INT", "").Entry();
    EXPECT_TRUE(IsReferenceType(As<KpwDatatypeEntry>(ref)));
    EXPECT_FALSE(IsPointerType(As<KpwDatatypeEntry>(ref)));

    Cfg::Type dint;
    dint.Name = "DINT";
    EXPECT_TRUE(IsBasicType(dint));
    Cfg::Type object;
    object.Name = "S";
    object.Id = TypeId::OBJECT;
    EXPECT_FALSE(IsBasicType(object));
    EXPECT_TRUE(IsArrayType(MakeBasicArrayType(TypeId::INT, 2)));
}

TEST(MethodEntryQueries, VariadicAndCounts) {
    const std::vector<std::uint8_t> ellipsis =
        Testing::ParamEntry(0xFFFFFFFF, 0, 65, 0, BuiltinTypeGuid(0x18), 0, "...", "VOID", "").Entry();
    const std::vector<std::uint8_t> first =
        Testing::ParamEntry(2, 2, 2, 1, BuiltinTypeGuid(0x06), 0, "a", "INT", "").Entry();
    const std::vector<std::uint8_t> variadic =
        Testing::MethodHead(0, 4, 4, kZeroGuid, 3, 0, "F", "DINT", "", 2).Append(first).Append(ellipsis).Entry();
    const auto* m = As<KpwMethodEntry>(variadic);
    EXPECT_TRUE(MethodEntryIsVariadic(m));
    EXPECT_EQ(MethodEntryFixedParamCount(m), 1u);
    EXPECT_EQ(MethodEntryMaxParamCount(m), 0xFFFFFFFFu);
    const std::vector<std::uint8_t> none = Testing::MethodHead(0, 0, 0, kZeroGuid, 0, 0, "G", "", "", 0).Entry();
    EXPECT_FALSE(MethodEntryIsVariadic(As<KpwMethodEntry>(none)));
    EXPECT_EQ(MethodEntryMaxParamCount(As<KpwMethodEntry>(none)), 0u);
    EXPECT_FALSE(IsVariadicMethod(nullptr));
}

TEST(ArrayElementOffset, RowMajorPositions) {
    const std::vector<Cfg::ArrayInfo> dims = {{1, 2}, {0, 4}};
    const std::int64_t indices[] = {2, 3};
    MemorySize position;
    Result r;
    GetArrayElementOffset(r, dims, indices, 2, MemorySize::FromBytes(4, 0), position);
    QV_ASSERT_OK(r) << r.ToString();
    EXPECT_EQ(position, MemorySize::FromBytes(28, 0));

    // Bit-sized elements carry into bytes.
    const std::vector<Cfg::ArrayInfo> bits = {{0, 16}};
    const std::int64_t tenth[] = {10};
    position = MemorySize::FromBytes(0, 3);
    GetArrayElementOffset(r, bits, tenth, 1, MemorySize::FromBytes(0, 1), position);
    QV_ASSERT_OK(r);
    EXPECT_EQ(position, MemorySize::FromBytes(1, 5));

    // The raw form reads the entry's own dimensions.
    const std::vector<std::uint8_t> entry = Testing::DatatypeHead(40, 0, 65, 0, "A", "INT", "", 2)
                                                .U32(static_cast<std::uint32_t>(-2))
                                                .U32(5)
                                                .U32(0)
                                                .U32(4)
                                                .Entry();
    const std::int64_t last[] = {2, 3};
    position = MemorySize();
    GetArrayElementOffset(r, As<KpwDatatypeEntry>(entry), last, 2, MemorySize::FromBytes(2, 0), position);
    QV_ASSERT_OK(r);
    EXPECT_EQ(position, MemorySize::FromBytes(2 * (4 * 4 + 3), 0));
}

TEST(ArrayElementOffset, Failures) {
    struct Case {
        std::vector<Cfg::ArrayInfo> dims;
        std::vector<std::int64_t> indices;
        std::uint32_t code;
        const char* message;
    };
    const Case cases[] = {
        {{{0, 3}}, {}, ErrorCode::InvalidParameter, "Dimension is zero"},
        {{{0, 3}}, {0, 0}, ErrorCode::InvalidParameter, "Dimension does not match size of array infos."},
        {std::vector<Cfg::ArrayInfo>(6, {0, 2}), std::vector<std::int64_t>(6, 0), ErrorCode::InvalidParameter,
         "Dimension exceeds index size."},
        {{{0, 3}}, {3}, ErrorCode::OutOfRange, "Zero based index 3 exceeds number of array elements 3."},
        {{{-2, 5}}, {-3}, ErrorCode::OutOfRange, "Index -3 less than array lower bound -2."},
    };
    for (const Case& c : cases) {
        Result r;
        MemorySize position;
        GetArrayElementOffset(r, c.dims, c.indices.data(), static_cast<std::uint32_t>(c.indices.size()),
                              MemorySize::FromBytes(1, 0), position);
        EXPECT_EQ(r.Code(), c.code) << c.message;
        EXPECT_EQ(r.Message(), c.message);
    }
    Result r;
    MemorySize position;
    const std::int64_t one[] = {0};
    GetArrayElementOffset(r, static_cast<const KpwDatatypeEntry*>(nullptr), one, 1, MemorySize(), position);
    EXPECT_EQ(r.Message(), "Type is null.");

    // An overflow is no error: the position becomes unset and stays so.
    const std::vector<Cfg::ArrayInfo> huge = {{0, 0xFFFFFFF0u}};
    const std::int64_t far[] = {0xFFFFFFE0};
    position = MemorySize();
    GetArrayElementOffset(r, huge, far, 1, MemorySize::FromBytes(16, 0), position);
    QV_EXPECT_OK(r);
    EXPECT_FALSE(position.IsSet());
}

TEST(MemorySizeMath, Saturation) {
    EXPECT_EQ(MultiplyMemorySize(MemorySize::FromBytes(3, 5), 4), MemorySize::FromBytes(14, 4));
    EXPECT_FALSE(MultiplyMemorySize(MemorySize::FromBytes(0x80000000u, 0), 2).IsSet());
    EXPECT_EQ(AddMemorySizes(MemorySize::FromBytes(1, 7), MemorySize::FromBytes(0, 1)), MemorySize::FromBytes(2, 0));
    EXPECT_FALSE(AddMemorySizes(MemorySize::Unset(), MemorySize::FromBytes(1, 0)).IsSet());
}

}  // namespace
}  // namespace QvMeasSrv
