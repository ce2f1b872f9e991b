// Type ids, type GUIDs, KPW data-type numbers and the name tables.
#include "measlib/model/type_ids.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace QvMeasSrv {
namespace {

GUID Parse(const char* name) { return ParseTypeGuid(name, static_cast<std::uint32_t>(std::strlen(name))); }

TEST(TypeIdTables, SizesNamesAndRanges) {
    EXPECT_EQ(TypeIdSize(TypeId::STRING), 0xFFFFFFFFu);
    EXPECT_EQ(TypeIdElementSize(TypeId::STRING), 1u);
    EXPECT_EQ(TypeIdElementSize(TypeId::WSTRING), 2u);
    EXPECT_EQ(TypeIdSize(TypeId::LCOMPLEX), 16u);
    EXPECT_EQ(TypeIdSize(TypeId::OBJECT), 0xFFFFFFFFu);
    EXPECT_STREQ(TypeIdName(TypeId::UDINT), "UDINT");
    EXPECT_DOUBLE_EQ(TypeIdMinValue(TypeId::SINT), -128.0);
    EXPECT_DOUBLE_EQ(TypeIdMaxValue(TypeId::ULINT), 18446744073709551616.0);
    EXPECT_STREQ(TypeIdPrintFormat(TypeId::COMPLEX), "%.9g%+.9gj");
    EXPECT_EQ(TypeIdScanFormat(TypeId::OBJECT), nullptr);

    // Every value from 16 to 254 behaves like none.
    const TypeId v200 = TypeIdFromByte(200);
    EXPECT_STREQ(TypeIdName(v200), "OBJECT");
    EXPECT_EQ(TypeIdToKpwType(v200), 0u);
    EXPECT_EQ(TypeIdToGuid(v200), kZeroGuid);
    EXPECT_EQ(TypeIdSize(v200), 0xFFFFFFFFu);
    EXPECT_FALSE(IsValidTypeId(v200));
    EXPECT_FALSE(IsValidTypeId(TypeId::OBJECT));
    EXPECT_TRUE(IsValidTypeId(TypeId::WSTRING));
}

TEST(TypeIdTables, KpwNumbersBothWays) {
    EXPECT_EQ(KpwTypeToTypeId(32), TypeId::LREAL);
    EXPECT_EQ(TypeIdToKpwType(TypeId::LREAL), 5u);
    EXPECT_EQ(KpwTypeToTypeId(65), TypeId::OBJECT);
    EXPECT_EQ(KpwTypeToTypeId(0), TypeId::None);
    EXPECT_EQ(KpwTypeToTypeId(1), TypeId::None);
    EXPECT_EQ(KpwTypeToGuid(65), kObjectTypeGuid);
    EXPECT_EQ(KpwTypeToGuid(1), kZeroGuid);
    EXPECT_STREQ(KpwTypeName(7), "OBJECT");
    EXPECT_EQ(TypeIdToKpwType(TypeId::COMPLEX), 65u);
    EXPECT_EQ(TypeIdToKpwType(TypeId::BOOL), 33u);
    for (int v = 1; v <= 11; ++v) {
        const TypeId id = TypeIdFromByte(static_cast<std::uint8_t>(v));
        EXPECT_EQ(KpwTypeToTypeId(TypeIdToKpwType(id)), id) << v;
    }
}

struct NameCase {
    const char* name;
    TypeId id;
};

TEST(TypeNames, NameToTypeId) {
    const NameCase cases[] = {
        {"STRING(80)", TypeId::STRING},
        {"STRINGX", TypeId::STRING},
        {"STRIN", TypeId::None},
        {"WSTRING(255)", TypeId::WSTRING},
        {"wstring(10)", TypeId::None},
        {"int", TypeId::DINT},
        {"long", TypeId::DINT},
        {"LONG", TypeId::DINT},
        {"ULONG", TypeId::UDINT},
        {"unsigned long", TypeId::UDINT},
        {"CHAR", TypeId::SINT},
        {"char8_t", TypeId::SINT},
        {"WCHAR", TypeId::INT},
        {"char16_t", TypeId::INT},
        {"BYTE", TypeId::USINT},
        {"USINT", TypeId::USINT},
        {"BIT5", TypeId::OBJECT},
        {"HRESULT", TypeId::DINT},
        {"BOOL32", TypeId::DINT},
        {"FILETIME", TypeId::LINT},
        {"DCTIME", TypeId::LINT},
        {"LTIME_OF_DAY", TypeId::LINT},
        {"TIME", TypeId::UDINT},
        {"DATE_AND_TIME", TypeId::UDINT},
        {"GUID", TypeId::OBJECT},
        {"OBJECT", TypeId::OBJECT},
        {"LIST", TypeId::OBJECT},
        {"NoSuchType", TypeId::None},
        {"", TypeId::None},
        {"int ", TypeId::None},
        {"Int", TypeId::None},
        {"BIT8", TypeId::None},
        {"PVOID", TypeId::None},
        {"complex", TypeId::COMPLEX},
        {"dcomplex", TypeId::LCOMPLEX},
    };
    for (const NameCase& c : cases)
        EXPECT_EQ(TypeIdFromName(c.name), c.id) << c.name;
    EXPECT_EQ(TypeIdFromName(nullptr), TypeId::None);
    // The length counts, not a terminator.
    EXPECT_EQ(TypeIdFromName("DINTX", 4), TypeId::DINT);
    EXPECT_EQ(TypeNameToKpwType("WORD"), 18u);
}

TEST(TypeNames, GuidsAndCanonicalNames) {
    EXPECT_NE(Parse("BYTE"), Parse("USINT"));
    EXPECT_STREQ(TypeGuidName(Parse("BYTE")), "BYTE");
    EXPECT_STREQ(TypeGuidName(Parse("UINT8")), "USINT");
    EXPECT_EQ(Parse("BIT5"), BuiltinTypeGuid(0x14));
    EXPECT_STREQ(TypeGuidName(BuiltinTypeGuid(0x14)), "BIT5");
    EXPECT_EQ(TypeGuidToTypeId(BuiltinTypeGuid(0x17)), TypeId::USINT);  // BIT8
    EXPECT_STREQ(TypeGuidName(BuiltinTypeGuid(0x17)), "BIT8");
    EXPECT_EQ(Parse("STRING"), MakeGuid("18071995-0000-0000-0000-000100000000"));
    EXPECT_EQ(Parse("WSTRING(5)"), MakeGuid("18071995-0000-0000-0000-000200000000"));
    EXPECT_EQ(Parse("BOOL32"), MakeGuid("9060ae9d-214d-4685-a4c0-cd1082626764"));
    EXPECT_STREQ(TypeGuidName(kZeroGuid), "");
    EXPECT_EQ(TypeGuidToTypeId(kZeroGuid), TypeId::None);
    const GUID unknown = MakeGuid("12345678-0000-0000-0000-000000000000");
    EXPECT_STREQ(TypeGuidName(unknown), "");
    EXPECT_EQ(TypeGuidToTypeId(unknown), TypeId::OBJECT);
    EXPECT_EQ(TypeGuidToTypeId(BuiltinTypeGuid(0x99)), TypeId::OBJECT);  // family GUID without a row
    EXPECT_EQ(TypeGuidToKpwType(kZeroGuid), 0u);
    EXPECT_EQ(TypeGuidFromName(""), kZeroGuid);
    EXPECT_EQ(TypeGuidFromName(nullptr), kZeroGuid);
}

struct CommonCase {
    TypeId a;
    TypeId b;
    TypeId common;
};

TEST(TypeIdTables, CommonTypeId) {
    const CommonCase cases[] = {
        {TypeId::DINT, TypeId::UDINT, TypeId::DINT},       {TypeId::SINT, TypeId::USINT, TypeId::DINT},
        {TypeId::BOOL, TypeId::BOOL, TypeId::BOOL},        {TypeId::BOOL, TypeId::USINT, TypeId::DINT},
        {TypeId::COMPLEX, TypeId::REAL, TypeId::COMPLEX},  {TypeId::COMPLEX, TypeId::LREAL, TypeId::LREAL},
        {TypeId::STRING, TypeId::WSTRING, TypeId::STRING}, {TypeId::OBJECT, TypeId::None, TypeId::None},
        {TypeId::ULINT, TypeId::DINT, TypeId::ULINT},      {TypeId::ULINT, TypeId::LINT, TypeId::LINT},
        {TypeId::BOOL, TypeId::UDINT, TypeId::UDINT},      {TypeId::OBJECT, TypeId::INT, TypeId::OBJECT},
        {TypeId::LINT, TypeId::DINT, TypeId::LINT},        {TypeId::UINT, TypeId::REAL, TypeId::REAL},
    };
    for (const CommonCase& c : cases) {
        EXPECT_EQ(CommonTypeId(c.a, c.b), c.common) << int(c.a) << " " << int(c.b);
        EXPECT_EQ(CommonTypeId(c.b, c.a), c.common) << int(c.b) << " " << int(c.a);
    }
    EXPECT_EQ(PromoteTypeId(TypeId::BOOL), TypeId::BOOL);
    EXPECT_EQ(PromoteTypeId(TypeId::UINT), TypeId::DINT);
}

}  // namespace
}  // namespace QvMeasSrv
