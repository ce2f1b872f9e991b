// The KPW data-type, method and parameter entries: exact byte layouts against
// hand-built fixtures, the deduction of TypeId, GUID and size, the limits the
// writers refuse, and damaged entries (an error, never a read past the entry).
#include "measlib/model/type_entry_convert.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "entry_fixtures.h"
#include "measlib/foundation/error_codes.h"
#include "measlib/model/type_ids.h"
#include "measlib/testing/test_support.h"

namespace QvMeasSrv {
namespace {

using Testing::As;
using Testing::Bytes;

std::vector<std::uint8_t> Write(const Cfg::Type& type) {
    std::vector<std::uint8_t> bytes(DatatypeEntrySize(type), 0);
    StoreU32(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    const Result r = WriteDatatypeEntry(type, reinterpret_cast<KpwDatatypeEntry*>(bytes.data()));
    QV_EXPECT_OK(r) << r.ToString();
    return bytes;
}

Cfg::Type Read(const std::vector<std::uint8_t>& bytes) {
    Cfg::Type type;
    const Result r = ReadDatatypeEntry(type, As<KpwDatatypeEntry>(bytes));
    QV_EXPECT_OK(r) << r.ToString();
    return type;
}

// A structure with a member that carries an attribute, one method with one
// parameter, and an attribute of its own.
Cfg::Type SampleStruct() {
    Cfg::Type t;
    t.Id = TypeId::OBJECT;
    t.TypeGuid = MakeGuid("01020304-0506-0708-090a-0b0c0d0e0f10");
    t.Size = 6;
    t.Name = "ST";
    t.Comment = "c";
    Cfg::MemberInfo m;
    m.Id = TypeId::INT;
    m.TypeGuid = BuiltinTypeGuid(0x06);
    m.Size = 2;
    m.Offset = 4;
    m.Name = "x";
    m.TypeName = "INT";
    m.Properties.emplace_back(std::string("u"), std::string("V"));
    t.MemberInfos.push_back(m);
    Cfg::MethodInfo method(TypeId::DINT);
    method.Name = "Go";
    method.VTableIndex = 3;
    method.AddParam(TypeId::LREAL, "p");
    t.MethodInfos.push_back(method);
    t.Properties.emplace_back(std::string("k"), std::string("vv"));
    return t;
}

std::vector<std::uint8_t> SampleStructBytes() {
    const GUID guid = MakeGuid("01020304-0506-0708-090a-0b0c0d0e0f10");
    const std::vector<std::uint8_t> member = Testing::DatatypeHead(2, 4, 2, 0x1082, "x", "INT", "")
                                                 .Guid(BuiltinTypeGuid(0x06))
                                                 .U16(1)
                                                 .U8(1)
                                                 .U8(1)
                                                 .Text("u")
                                                 .Text("V")
                                                 .Entry();
    const std::vector<std::uint8_t> param =
        Testing::ParamEntry(8, 8, 5, 1, BuiltinTypeGuid(0x0e), 0, "p", "LREAL", "").Entry();
    const std::vector<std::uint8_t> method =
        Testing::MethodHead(3, 4, 4, BuiltinTypeGuid(0x09), 3, 0, "Go", "DINT", "", 1).Append(param).Entry();
    return Testing::DatatypeHead(6, 0, 65, 0x1881, "ST", "", "c", 0, 1)
        .Append(member)
        .Guid(guid)
        .U16(1)
        .Append(method)
        .U16(1)
        .U8(1)
        .U8(2)
        .Text("k")
        .Text("vv")
        .Entry();
}

TEST(DatatypeEntryLayout, WriterMatchesHandBuiltBytes) {
    Cfg::Type plain;
    plain.Name = "AB";
    const std::vector<std::uint8_t> plainBytes = Write(plain);
    EXPECT_EQ(plainBytes.size(), 61u + 2u);
    EXPECT_EQ(plainBytes, Testing::DatatypeHead(0, 0, 0, 0x81, "AB", "", "").Guid(kZeroGuid).Entry());

    EXPECT_EQ(Write(SampleStruct()), SampleStructBytes());

    Cfg::Type colors;
    colors.Id = TypeId::INT;
    colors.Size = 2;
    colors.Name = "E";
    colors.BaseTypeName = "INT";
    colors.EnumInfos = {{"Red", 1}, {"Blue", -2}};
    EXPECT_EQ(Write(colors), Testing::DatatypeHead(2, 0, 2, 0x2081, "E", "INT", "")
                                 .Guid(kZeroGuid)
                                 .U16(2)
                                 .U8(3)
                                 .Text("Red")
                                 .U16(1)
                                 .U8(4)
                                 .Text("Blue")
                                 .U16(0xFFFE)
                                 .Entry());
}

TEST(DatatypeEntryLayout, ReadBackGivesTheRecord) {
    const Cfg::Type read = Read(SampleStructBytes());
    Cfg::Type expected = SampleStruct();
    expected.Flags = 0x1881;  // what the entry carries
    expected.MemberInfos[0].Flags = 0x1082;
    EXPECT_EQ(read, expected);

    // What the raw form does not carry comes back without it.
    Cfg::Type type = SampleStruct();
    type.MemberInfos[0].Properties.clear();
    type.MethodInfos[0].Properties.emplace_back(std::string("lost"), std::string("x"));
    type.EnumInfos.clear();
    const Cfg::Type again = Read(Write(type));
    EXPECT_TRUE(again.MethodInfos[0].Properties.empty());
    EXPECT_EQ(again.MethodInfos[0].ParamInfos, type.MethodInfos[0].ParamInfos);
}

TEST(DatatypeEntryLayout, DestinationCapacity) {
    Cfg::Type type;
    type.Name = "T";
    const std::uint32_t size = DatatypeEntrySize(type);
    std::vector<std::uint8_t> larger(size + 10, 0);
    StoreU32(larger.data(), size + 10);
    QV_ASSERT_OK(WriteDatatypeEntry(type, reinterpret_cast<KpwDatatypeEntry*>(larger.data())));
    EXPECT_EQ(EntryLength(larger.data()), size);

    std::vector<std::uint8_t> small(size, 0);
    StoreU32(small.data(), size - 1);
    const std::vector<std::uint8_t> before = small;
    const Result r = WriteDatatypeEntry(type, reinterpret_cast<KpwDatatypeEntry*>(small.data()));
    EXPECT_EQ(r.Code(), ErrorCode::InvalidData);
    EXPECT_EQ(r.Message(), "Invalid entry or entrylength.");
    EXPECT_EQ(small, before);
    EXPECT_EQ(WriteDatatypeEntry(type, nullptr).Code(), ErrorCode::InvalidData);
}

struct KpwCase {
    const char* name;
    TypeId id;
    GUID guid;
    std::uint32_t kpw;
};

TEST(DatatypeEntryLayout, WrittenDataType) {
    const KpwCase cases[] = {
        {"DINT", TypeId::OBJECT, kZeroGuid, 3}, {"MyStruct", TypeId::OBJECT, kZeroGuid, 65},
        {"", TypeId::None, kZeroGuid, 0},       {"", TypeId::None, BuiltinTypeGuid(0x0d), 4},
        {"Alias", TypeId::UINT, kZeroGuid, 18},
    };
    for (const KpwCase& c : cases) {
        Cfg::Type t;
        t.Name = c.name;
        t.Id = c.id;
        t.TypeGuid = c.guid;
        const std::vector<std::uint8_t> bytes = Write(t);
        EXPECT_EQ(+As<KpwDatatypeEntry>(bytes)->dataType, c.kpw) << c.name;
    }
}

TEST(DatatypeEntryLayout, EnumValueSizes) {
    Cfg::Type t;
    t.Name = "E";
    t.EnumInfos = {{"A", 0x1234}};
    t.Size = 12;
    t.Flags = 0x20;  // 12 bits: two value bytes
    std::vector<std::uint8_t> bytes = Write(t);
    EXPECT_EQ(bytes.size(), 61u + 1 + 2 + (2 + 1 + 2));
    EXPECT_EQ(bytes[bytes.size() - 2], 0x34);
    t.Flags = 0;
    t.Size = 16;
    std::vector<std::uint8_t> room(DatatypeEntrySize(t) + 16, 0);
    StoreU32(room.data(), static_cast<std::uint32_t>(room.size()));
    const Result r = WriteDatatypeEntry(t, reinterpret_cast<KpwDatatypeEntry*>(room.data()));
    EXPECT_EQ(r.Code(), ErrorCode::Mismatch);
    EXPECT_EQ(r.Message(), "Invalid enum type size:16.");

    // FF FF as a value of two bytes is 65535: no sign extension.
    const std::vector<std::uint8_t> raw =
        Testing::DatatypeHead(2, 0, 2, 0x2081, "E", "", "").Guid(kZeroGuid).U16(1).U8(1).Text("A").U16(0xFFFF).Entry();
    EXPECT_EQ(Read(raw).EnumInfos[0].Value, 65535);
}

TEST(DatatypeEntryLimits, WritersRefuseWhatDoesNotFit) {
    Cfg::Type t;
    t.Name = "T";
    t.Properties.emplace_back(std::string("a"), std::string(255, 'v'));
    (void)Write(t);
    t.Properties.emplace_back(std::string("b"), std::string(256, 'v'));
    std::vector<std::uint8_t> bytes(DatatypeEntrySize(t), 0);
    StoreU32(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    Result r = WriteDatatypeEntry(t, reinterpret_cast<KpwDatatypeEntry*>(bytes.data()));
    EXPECT_EQ(r.Code(), ErrorCode::InvalidParameter);
    EXPECT_EQ(r.Message(), "Attribute 'b' exceeds 255-char KPW_UINT8 limit.");
    EXPECT_EQ(EntryLength(bytes.data()), bytes.size()) << "nothing written";

    Cfg::Type longText;
    longText.Name = "T";
    longText.Comment.assign(65536, 'c');
    std::vector<std::uint8_t> room(DatatypeEntrySize(longText), 0);
    StoreU32(room.data(), static_cast<std::uint32_t>(room.size()));
    r = WriteDatatypeEntry(longText, reinterpret_cast<KpwDatatypeEntry*>(room.data()));
    EXPECT_EQ(r.Code(), ErrorCode::InvalidParameter);
    EXPECT_NE(r.Message().find("65535"), std::string::npos) << r.Message();

    Cfg::Type longEnum;
    longEnum.Name = "E";
    longEnum.Size = 1;
    longEnum.EnumInfos = {{std::string(256, 'n'), 1}};
    EXPECT_EQ(WriteDatatypeEntry(longEnum, nullptr).Code(), ErrorCode::InvalidParameter);

    Cfg::ParamInfo param(TypeId::INT);
    param.LengthIs = 0x10000;
    EXPECT_EQ(WriteParamEntry(param, nullptr).Code(), ErrorCode::InvalidParameter);

    // The block flags follow the lists, whatever the record's flags say.
    Cfg::Type stale;
    stale.Name = "S";
    stale.Flags = 0x800 | 0x1000 | 0x2000 | 0x200;
    EXPECT_EQ(+As<KpwDatatypeEntry>(Write(stale))->flags, 0x81u);
}

TEST(DatatypeEntryReader, Deduction) {
    // Empty name, data type 4, size 0: REAL, the REAL GUID, 4 bytes.
    Cfg::Type real = Read(Testing::DatatypeHead(0, 0, 4, 0, "", "", "").Entry());
    EXPECT_EQ(real.Id, TypeId::REAL);
    EXPECT_EQ(real.TypeGuid, BuiltinTypeGuid(0x0d));
    EXPECT_EQ(real.Size, 4u);
    EXPECT_EQ(real.Flags, 0x1u);
    // Data type 65 gives OBJECT without looking at the GUID.
    Cfg::Type object = Read(Testing::DatatypeHead(0, 0, 65, 0x80, "", "", "").Guid(BuiltinTypeGuid(0x06)).Entry());
    EXPECT_EQ(object.Id, TypeId::OBJECT);
    // Data type 0 and the INT GUID: INT.
    Cfg::Type fromGuid = Read(Testing::DatatypeHead(0, 0, 0, 0x80, "", "", "").Guid(BuiltinTypeGuid(0x06)).Entry());
    EXPECT_EQ(fromGuid.Id, TypeId::INT);
    EXPECT_EQ(fromGuid.Size, 2u);

    // The copy mask is stepped over by the size field.
    const std::vector<std::uint8_t> masked = Testing::DatatypeHead(3, 0, 65, 0x200 | 0x80 | 0x1000, "M", "", "")
                                                 .Guid(kZeroGuid)
                                                 .U8(0xAA)
                                                 .U8(0xBB)
                                                 .U8(0xCC)
                                                 .U16(1)
                                                 .U8(1)
                                                 .U8(1)
                                                 .Text("a")
                                                 .Text("b")
                                                 .Entry();
    const Cfg::Type m = Read(masked);
    EXPECT_EQ(m.Flags & 0x200u, 0u);
    ASSERT_EQ(m.Properties.size(), 1u);
    EXPECT_EQ(m.Properties[0].Value, "b");
}

TEST(DatatypeEntryAccessors, NeutralValuesAndLookups) {
    const std::vector<std::uint8_t> bytes = SampleStructBytes();
    const auto* e = As<KpwDatatypeEntry>(bytes);
    EXPECT_STREQ(DatatypeEntryName(e), "ST");
    EXPECT_EQ(DatatypeEntrySubItem(e, 1), nullptr);
    ASSERT_NE(DatatypeEntrySubItem(e, 0), nullptr);
    EXPECT_EQ(DatatypeEntryFindSubItem(e, "x", 1), DatatypeEntrySubItem(e, 0));
    EXPECT_EQ(DatatypeEntryFindSubItem(e, "X", 1), nullptr);
    EXPECT_EQ(DatatypeEntryFindSubItem(e, "xy", 1), DatatypeEntrySubItem(e, 0));  // the length counts
    const KpwMethodEntry* method = DatatypeEntryFindMethod(e, "Go", 2);
    ASSERT_NE(method, nullptr);
    EXPECT_EQ(DatatypeEntryMethod(e, 0), method);
    EXPECT_EQ(DatatypeEntryMethod(e, 1), nullptr);
    EXPECT_STREQ(MethodEntryName(method), "Go");
    EXPECT_EQ(MethodEntryTypeId(method), TypeId::DINT);
    const KpwParameterEntry* param = MethodEntryFindParam(method, "p", 1);
    ASSERT_NE(param, nullptr);
    EXPECT_STREQ(ParamEntryTypeName(param), "LREAL");
    EXPECT_EQ(ParamEntryTypeId(param), TypeId::LREAL);

    const std::vector<std::uint8_t> empty = Testing::DatatypeHead(0, 0, 0, 0, "", "", "").Entry();
    EXPECT_EQ(empty.size(), 45u);
    EXPECT_EQ(DatatypeEntryFindSubItem(As<KpwDatatypeEntry>(empty), "x", 1), nullptr);
    EXPECT_STREQ(DatatypeEntryName(nullptr), "");
    EXPECT_EQ(DatatypeEntryTypeId(nullptr), TypeId::OBJECT);
    EXPECT_EQ(MethodEntryTypeId(nullptr), TypeId::OBJECT);
    EXPECT_EQ(ParamEntryTypeId(nullptr), TypeId::None);
    EXPECT_EQ(DatatypeEntryElementCount(nullptr), 1u);
}

// Each fixture is exactly its entry length long, so a read past it is a read
// outside the buffer (and caught by the address sanitizer in such builds).
struct Damage {
    const char* what;
    std::vector<std::uint8_t> bytes;
};

std::vector<Damage> DamagedEntries() {
    std::vector<Damage> cases;
    // A name longer than the entry.
    std::vector<std::uint8_t> b = Testing::DatatypeHead(0, 0, 0, 0, "name", "", "").Entry();
    StoreU16(b.data() + 32, 500);
    cases.push_back({"name length", b});
    // Array dimensions beyond the end.
    b = Testing::DatatypeHead(0, 0, 0, 0, "A", "", "", 3).Entry();
    cases.push_back({"array dimensions", b});
    // A sub-item count without sub-items.
    b = Testing::DatatypeHead(0, 0, 0, 0, "S", "", "", 0, 2).Entry();
    cases.push_back({"sub-item count", b});
    // A sub-item whose own length runs past the enclosing entry.
    std::vector<std::uint8_t> member = Testing::DatatypeHead(0, 0, 0, 0, "m", "", "").Entry();
    StoreU32(member.data(), 4000);
    b = Testing::DatatypeHead(0, 0, 0, 0, "S", "", "", 0, 1).Append(member).Entry();
    cases.push_back({"sub-item length", b});
    // A sub-item shorter than a head.
    member = Testing::DatatypeHead(0, 0, 0, 0, "m", "", "").Entry();
    StoreU32(member.data(), 8);
    b = Testing::DatatypeHead(0, 0, 0, 0, "S", "", "", 0, 1).Append(member).Entry();
    cases.push_back({"short sub-item", b});
    // The GUID flag without room for the GUID.
    b = Testing::DatatypeHead(0, 0, 0, 0x80, "G", "", "").U8(1).Entry();
    cases.push_back({"guid", b});
    // A method count larger than the methods present.
    b = Testing::DatatypeHead(0, 0, 0, 0x800, "M", "", "").U16(3).Entry();
    cases.push_back({"method count", b});
    // A method whose parameter count exceeds its parameters.
    std::vector<std::uint8_t> method = Testing::MethodHead(0, 0, 0, kZeroGuid, 0, 0, "m", "", "", 2).Entry();
    b = Testing::DatatypeHead(0, 0, 0, 0x800, "M", "", "").U16(1).Append(method).Entry();
    cases.push_back({"parameter count", b});
    // An attribute whose value runs past the end.
    b = Testing::DatatypeHead(0, 0, 0, 0x1000, "A", "", "").U16(1).U8(1).U8(200).Text("a").Entry();
    cases.push_back({"attribute value", b});
    // More attributes than present.
    b = Testing::DatatypeHead(0, 0, 0, 0x1000, "A", "", "").U16(2).U8(1).U8(1).Text("a").Text("b").Entry();
    cases.push_back({"attribute count", b});
    // More enumerators than present, and one whose name runs past the end.
    b = Testing::DatatypeHead(1, 0, 0, 0x2000, "E", "", "").U16(2).U8(1).Text("a").U8(7).Entry();
    cases.push_back({"enum count", b});
    b = Testing::DatatypeHead(1, 0, 0, 0x2000, "E", "", "").U16(1).U8(90).Text("a").Entry();
    cases.push_back({"enum name", b});
    // The block count word itself missing.
    b = Testing::DatatypeHead(0, 0, 0, 0x1000, "A", "", "").Entry();
    cases.push_back({"attribute count word", b});
    return cases;
}

TEST(DatatypeEntryDamage, ReadersRefuseAndAccessorsStayInside) {
    for (const Damage& d : DamagedEntries()) {
        const auto* e = As<KpwDatatypeEntry>(d.bytes);
        Cfg::Type type;
        const Result r = ReadDatatypeEntry(type, e);
        EXPECT_EQ(r.Code(), ErrorCode::InvalidData) << d.what;
        // The accessors answer without reading outside the entry.
        (void)DatatypeEntryName(e);
        (void)DatatypeEntryTypeId(e);
        (void)DatatypeEntryElementCount(e);
        (void)DatatypeEntrySubItem(e, 0);
        (void)DatatypeEntryFindSubItem(e, "m", 1);
        (void)DatatypeEntryMethod(e, 0);
        (void)DatatypeEntryFindMethod(e, "m", 1);
    }
    // The empty entry, a head alone, is valid.
    std::vector<std::uint8_t> empty(42, 0);
    StoreU32(empty.data(), 42);
    Cfg::Type emptyType;
    QV_EXPECT_OK(ReadDatatypeEntry(emptyType, As<KpwDatatypeEntry>(empty)));
    empty[28] = 0x80;  // but not with a GUID it has no room for
    EXPECT_EQ(ReadDatatypeEntry(emptyType, As<KpwDatatypeEntry>(empty)).Code(), ErrorCode::InvalidData);

    const std::vector<std::uint8_t> shortHead(41, 0);
    std::vector<std::uint8_t> b = shortHead;
    StoreU32(b.data(), 41);
    Cfg::Type type;
    const Result r = ReadDatatypeEntry(type, As<KpwDatatypeEntry>(b));
    EXPECT_EQ(r.Code(), ErrorCode::InvalidData);
    EXPECT_EQ(r.Message(), "Invalid entry or entrylength.");
    EXPECT_EQ(ReadDatatypeEntry(type, nullptr).Code(), ErrorCode::InvalidData);

    Cfg::MethodInfo method;
    std::vector<std::uint8_t> m = Testing::MethodHead(0, 0, 0, kZeroGuid, 0, 0, "m", "", "", 1).Entry();
    EXPECT_EQ(ReadMethodEntry(method, As<KpwMethodEntry>(m)).Code(), ErrorCode::InvalidData);
    Cfg::ParamInfo param;
    std::vector<std::uint8_t> p = Testing::ParamEntry(0, 0, 0, 0, kZeroGuid, 0, "p", "", "").Entry();
    StoreU16(p.data() + 44, 300);  // type length beyond the entry
    EXPECT_EQ(ReadParamEntry(param, As<KpwParameterEntry>(p)).Code(), ErrorCode::InvalidData);
    EXPECT_STREQ(ParamEntryTypeName(As<KpwParameterEntry>(p)), "");
}

TEST(DatatypeEntryConversion, MethodAndParamEntries) {
    Cfg::MethodInfo method(TypeId::LREAL);
    method.Name = "Add";
    method.Flags = 0x80;
    method.AddParam(TypeId::INT, "a").AddParam(TypeId::INT, "b");
    method.ParamInfos[1].LengthIs = 1;
    std::vector<std::uint8_t> bytes(MethodEntrySize(method), 0);
    EXPECT_EQ(bytes.size(), 59u + 3 + 5 + 2 * (51u + 1 + 3));
    StoreU32(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    QV_ASSERT_OK(WriteMethodEntry(method, reinterpret_cast<KpwMethodEntry*>(bytes.data())));
    Cfg::MethodInfo read;
    QV_ASSERT_OK(ReadMethodEntry(read, As<KpwMethodEntry>(bytes)));
    EXPECT_EQ(read, method);
}

TEST(DatatypeEntryConversion, RecordQueries) {
    Cfg::Type t;
    t.Name = "DINT";
    EXPECT_EQ(GetTypeId(t), TypeId::DINT);
    t.Name = "X";
    t.TypeGuid = BuiltinTypeGuid(0x0e);
    EXPECT_EQ(GetTypeId(t), TypeId::LREAL);
    t.ArrayInfos = {{0, 3}, {1, 4}};
    EXPECT_EQ(GetElementCount(t), 12u);
    t.Size = 9;
    t.Flags = 0x20;
    EXPECT_EQ(GetTypeByteSize(t), 2u);
}

}  // namespace
}  // namespace QvMeasSrv
