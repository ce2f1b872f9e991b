// Symbol descriptions, names, attributes, path prefixes, symbol paths and
// the search for the symbol or element a path names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "measlib/model/memory_sizes.h"
#include "measlib/model/symbol_entry_object.h"
#include "measlib/model/symbol_lookup.h"
#include "measlib/model/symbol_path.h"
#include "measlib/model/type_catalogue.h"
#include "measlib/model/type_entry_queries.h"
#include "measlib/model/upload_builder.h"
#include "measlib/testing/test_support.h"
#include "symbol_test_support.h"

namespace QvMeasSrv {
namespace {
namespace symbol_lookup_test {

using Testing::AsEntry;
using Testing::EntryBytes;

Cfg::MemberInfo Member(const std::string& name, const std::string& type, std::uint32_t size, std::uint32_t offset,
                       std::uint32_t flags = 0) {
    Cfg::MemberInfo member;
    member.Name = name;
    member.TypeName = type;
    member.Size = size;
    member.Offset = offset;
    member.Flags = flags;
    return member;
}

// LookupTest_ST { a: INT at 0, b: ARRAY [1..3] OF DINT at 4, bit: BIT at bit 128 }
// and LookupTest_BitArray = ARRAY [0..7] OF BIT.
void RegisterLookupTypes() {
    Cfg::Type array;
    array.Name = "ARRAY [1..3] OF DINT";
    array.Id = TypeId::OBJECT;
    array.Size = 12;
    array.BaseTypeName = "DINT";
    array.ArrayInfos.emplace_back(1, 3);
    QV_ASSERT_OK(RegisterType(array));

    Cfg::Type structure;
    structure.Name = "LookupTest_ST";
    structure.Id = TypeId::OBJECT;
    structure.Size = 20;
    structure.MemberInfos.push_back(Member("a", "INT", 2, 0));
    structure.MemberInfos.push_back(Member("b", "ARRAY [1..3] OF DINT", 12, 4));
    structure.MemberInfos.push_back(Member("bit", "BIT", 1, 128, 0x20));
    QV_ASSERT_OK(RegisterType(structure));

    Cfg::Type pointer;
    pointer.Name = "POINTER TO LookupTest_ST";
    pointer.Id = TypeId::OBJECT;
    pointer.Size = 8;
    pointer.Flags = 0x4;
    pointer.BaseTypeName = "LookupTest_ST";
    QV_ASSERT_OK(RegisterType(pointer));
}

TEST(SymbolDescriptions, TextAndNames) {
    EXPECT_EQ(SymbolToString("A.b", 16448, 4), "(Name: A.b, iGrp: 16448, iOffs: 4)");
    EXPECT_EQ(SymbolToString(static_cast<const KpwSymbolEntry*>(nullptr)), "(Name: ?, iGrp: 0, iOffs: 0)");
    const Cfg::Symbol symbol("A.b", TypeId::INT, 4, 16448);
    EXPECT_EQ(SymbolToString(CreateSymbolEntry(symbol).Get()), "(Name: A.b, iGrp: 16448, iOffs: 4)");

    EXPECT_TRUE(SymbolNameEquals("A.b", symbol));
    EXPECT_FALSE(SymbolNameEquals("A.", symbol));
    Cfg::Symbol unnamed;
    EXPECT_TRUE(SymbolNameEquals("", unnamed));
    const std::vector<std::uint8_t> bytes = EntryBytes(unnamed);
    EXPECT_FALSE(SymbolNameEquals("", AsEntry(bytes)));  // entries: an empty name never equals

    QvComRef<IQvMeasSymbolEntry> a = CreateSymbolEntry(Cfg::Symbol("a", TypeId::INT, 0));
    QvComRef<IQvMeasSymbolEntry> ab = CreateSymbolEntry(Cfg::Symbol("ab", TypeId::INT, 0));
    QvComRef<IQvMeasSymbolEntry> none = CreateSymbolEntry(unnamed);
    EXPECT_TRUE(SymbolEntryLess(a, ab));
    EXPECT_FALSE(SymbolEntryLess(ab, a));
    EXPECT_TRUE(SymbolEntryLess(none, a));
    EXPECT_TRUE(SymbolEntryLess(nullptr, none.Get()));
}

TEST(SymbolAttributes, LookupAndFlag) {
    Cfg::Symbol symbol("s", TypeId::INT, 0);
    SetSymbolAttribute(symbol, Cfg::Property(std::string("a"), std::string("1")));
    SetSymbolAttribute(symbol, Cfg::Property(std::string("ab"), std::string("2")));
    SetSymbolAttribute(symbol, Cfg::Property(std::string("e"), std::string()));
    EXPECT_NE(symbol.Flags & SymbolFlags::Attributes, 0u);
    EXPECT_EQ(*FindSymbolProperty(symbol, "ab"), "2");

    const std::vector<std::uint8_t> bytes = EntryBytes(symbol);
    EXPECT_EQ(*FindSymbolEntryAttributeValue(AsEntry(bytes), "a"), "1");
    EXPECT_EQ(*FindSymbolEntryAttributeValue(AsEntry(bytes), "ab"), "2");
    EXPECT_FALSE(FindSymbolEntryAttributeValue(AsEntry(bytes), "b"));
    const auto empty = FindSymbolEntryAttributeValue(AsEntry(bytes), "e");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    EXPECT_EQ(FindSymbolEntryAttribute(AsEntry(bytes), "ab", 2)[0], 2);  // the record's name length

    Cfg::Symbol single("t", TypeId::INT, 0);
    SetSymbolAttribute(single, Cfg::Property(std::string("x"), std::string("1")));
    RemoveSymbolAttribute(single, "x");
    EXPECT_EQ(single.Flags & SymbolFlags::Attributes, 0u);
    single.Flags |= SymbolFlags::Attributes;
    RemoveSymbolAttribute(single, "absent");
    EXPECT_EQ(single.Flags & SymbolFlags::Attributes, 0u);
}

TEST(SymbolPathPrefix, ShortestPrefixFirst) {
    const std::vector<Cfg::Symbol> symbols = {Cfg::Symbol("MAIN.fb", TypeId::INT, 0),
                                              Cfg::Symbol("MAIN", TypeId::INT, 0)};
    EXPECT_EQ(FindSymbolByPathPrefix("MAIN.fb.x", symbols), &symbols[1]);
    EXPECT_EQ(FindSymbolByPathPrefix("MAIN", symbols), nullptr);
    EXPECT_EQ(FindSymbolByPathPrefix("MAIN.fb[1]", symbols), &symbols[1]);
    EXPECT_EQ(FindSymbolByPathPrefix("X.y", symbols), nullptr);
}

TEST(SymbolPaths, MembersSubscriptsAndDereference) {
    RegisterLookupTypes();
    Cfg::Symbol root;
    root.Name = "MAIN";
    root.TypeName = "LookupTest_ST";
    SymbolPathParser parser(root, nullptr, SymbolPathFlags::Dereference);
    MemorySize position;
    QvComRef<IQvMeasTypeEntry> type;
    for (const char* path : {"MAIN.a", ".a", "a"}) {
        QV_ASSERT_OK(parser.ParseSymbolPath(path, std::strlen(path), position, type)) << path;
        EXPECT_EQ(GetTypeNameString(type.Get()), "INT");
        EXPECT_EQ(position, MemorySize::FromBytes(0));
    }
    QV_ASSERT_OK(parser.ParseSymbolPath(std::string("b[3]"), position, type));
    EXPECT_EQ(position, MemorySize::FromBytes(12));
    EXPECT_EQ(GetTypeNameString(type.Get()), "DINT");
    QV_ASSERT_OK(parser.ParseSymbolPath(std::string("bit"), position, type));
    EXPECT_EQ(position, MemorySize::FromBytes(16, 0));

    struct Refusal {
        const char* path;
        std::uint32_t code;
        const char* message;
    };
    const Refusal refusals[] = {
        {"MAIN", 0x70B, "Symbol name contains no subsymbol."},
        {"zz", 0x710, "Type LookupTest_ST contains no member zz."},
        {"b[1,2]", 0x70E, "Number of subscript indices exceeds array dimension."},
        {"b[]", 0x70D, "No subscript index was specified."},
        {"b[0]", 0x734, nullptr},
        {"a[0]", 0x70E, "Type INT is not an array."},
        {"a<x>", 0x701, nullptr},
    };
    for (const Refusal& r : refusals) {
        Result result = parser.ParseSymbolPath(r.path, std::strlen(r.path), position, type);
        EXPECT_EQ(result.Code(), r.code) << r.path << ": " << result.Message();
        if (r.message != nullptr) {
            EXPECT_EQ(result.Message(), r.message) << r.path;
        }
    }

    Cfg::Symbol pointer;
    pointer.Name = "p";
    pointer.TypeName = "POINTER TO LookupTest_ST";
    SymbolPathParser dereferencing(pointer, nullptr, SymbolPathFlags::Dereference);
    QV_ASSERT_OK(dereferencing.ParseSymbolPath(std::string("p^.b[2]"), position, type));
    EXPECT_EQ(position, MemorySize::FromBytes(8));
    SymbolPathParser plain(pointer, nullptr, 0);
    EXPECT_EQ(plain.ParseSymbolPath(std::string("p^"), position, type).Code(), 0x701u);
}

TEST(SymbolByName, ExactEntryOrElementOfTheLongestPrefix) {
    RegisterLookupTypes();
    Cfg::Symbol stx;
    stx.Name = "MAIN.stx";
    stx.TypeName = "LookupTest_ST";
    stx.Size = 20;
    stx.IndexGroup = 0x01010010;
    stx.IndexOffset = 0x80000000;
    Cfg::Symbol st = stx;
    st.Name = "MAIN.st";
    st.IndexOffset = 0x83000010;  // data area 3, byte 16
    Cfg::Symbol exact("MAIN.st.a", TypeId::INT, 999, 0x4020);
    ASSERT_TRUE(exact.Name == "MAIN.st.a");
    auto built = BuildSymbolUpload(std::vector<Cfg::Symbol>{stx, st, exact}, std::vector<Cfg::Type>{});
    QV_ASSERT_OK(built);
    const UploadEntryArea area = built->SymbolArea();

    auto found = FindSymbolEntryByName(area, "MAIN.st.a", 9, nullptr, false);
    QV_ASSERT_OK(found);
    EXPECT_EQ(SymbolIndexOffset(found->Get()), 999u);  // the exact symbol wins

    found = FindSymbolEntryByName(area, "MAIN.st.b[2]", 12, nullptr, false);
    QV_ASSERT_OK(found) << found.GetResult().ToString();
    ASSERT_TRUE(*found);
    EXPECT_EQ(SymbolEntryNameString(found->Get()), "MAIN.st.b[2]");
    EXPECT_EQ(SymbolEntryTypeNameString(found->Get()), "DINT");
    EXPECT_EQ(SymbolByteSize(found->Get()), 4u);
    EXPECT_EQ(SymbolIndexGroup(found->Get()), 0x01010010u);
    EXPECT_EQ(SymbolIndexOffset(found->Get()), 0x83000018u);  // 16 + 4 + 4

    found = FindSymbolEntryByName(area, "MAIN.st.bit", 11, nullptr, false);
    QV_ASSERT_OK(found);
    EXPECT_EQ(SymbolIndexOffset(found->Get()), 0xC3000000u + 16 * 8 + 128);

    found = FindSymbolEntryByName(area, "MAIN.x", 6, nullptr, false);
    QV_ASSERT_OK(found);
    EXPECT_FALSE(*found);
    EXPECT_EQ(FindSymbolEntryByName(area, "", 0, nullptr, false).Code(), 0x70Bu);
    EXPECT_EQ(FindSymbolEntryByName(area, "MAIN.st.zz", 10, nullptr, false).Code(), 0x710u);
}

TEST(SymbolByName, PositionsBeyondTheDataAreaOffsetDoNotWrap) {
    RegisterLookupTypes();
    Cfg::Symbol st;
    st.Name = "far";
    st.TypeName = "LookupTest_ST";
    st.Size = 20;
    st.IndexGroup = 0x01010010;
    st.IndexOffset = 0x83FFFFFE;  // the last bytes a data-area offset can hold
    auto built = BuildSymbolUpload(std::vector<Cfg::Symbol>{st}, std::vector<Cfg::Type>{});
    QV_ASSERT_OK(built);
    auto found = FindSymbolEntryByName(built->SymbolArea(), "far.b[1]", 8, nullptr, false);
    QV_ASSERT_OK(found);
    ASSERT_TRUE(*found);
    // The position no longer fits 24 bits: it goes into "BitOffset" instead
    // of wrapping to the start of the area.
    EXPECT_EQ(SymbolIndexOffset(found->Get()), 0x83000000u);
    EXPECT_EQ(GetSymbolMemoryOffset(found->Get()), MemorySize::FromBytes(0xFFFFFE + 4));

    // Without data-area offsets (flag F) the element is addressed by handle.
    Cfg::Symbol plain = st;
    plain.Name = "plain";
    plain.IndexGroup = 0x4020;
    plain.IndexOffset = 8;
    built = BuildSymbolUpload(std::vector<Cfg::Symbol>{plain}, std::vector<Cfg::Type>{});
    QV_ASSERT_OK(built);
    found = FindSymbolEntryByName(built->SymbolArea(), "plain.a", 7, nullptr, true);
    QV_ASSERT_OK(found);
    EXPECT_EQ(SymbolIndexGroup(found->Get()), 0xF019u);
    EXPECT_EQ(SymbolIndexOffset(found->Get()), 0u);
    found = FindSymbolEntryByName(built->SymbolArea(), "plain.b[2]", 10, nullptr, false);
    QV_ASSERT_OK(found);
    EXPECT_EQ(SymbolIndexOffset(found->Get()), 16u);
}

}  // namespace symbol_lookup_test
}  // namespace
}  // namespace QvMeasSrv
