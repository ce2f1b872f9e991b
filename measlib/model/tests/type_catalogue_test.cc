// The global type catalogue: predefined types, registration, resolution,
// unregistration and reset, growth, listings and data-type areas, and use from
// many threads.
#include "measlib/model/type_catalogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "measlib/foundation/error_codes.h"
#include "measlib/model/builtin_types.h"
#include "measlib/model/type_entry_convert.h"
#include "measlib/model/type_entry_queries.h"
#include "measlib/model/type_resolvers.h"
#include "measlib/testing/test_support.h"

namespace QvMeasSrv {
namespace {

class TypeCatalogueTest : public ::testing::Test {
  protected:
    void SetUp() override { QV_ASSERT_OK(ResetTypeCatalogue()); }
    void TearDown() override { (void)ResetTypeCatalogue(); }
};

Cfg::Type Struct(const std::string& name, std::uint32_t size = 4) {
    Cfg::Type t;
    t.Id = TypeId::OBJECT;
    t.Name = name;
    t.Size = size;
    Cfg::MemberInfo m;
    m.Id = TypeId::DINT;
    m.Name = "v";
    m.TypeName = "DINT";
    m.Size = 4;
    t.MemberInfos.push_back(m);
    return t;
}

// The raw entry of the type.
std::vector<std::uint8_t> EntryBytes(const Cfg::Type& type) {
    std::vector<std::uint8_t> bytes(DatatypeEntrySize(type), 0);
    StoreU32(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    QV_EXPECT_OK(WriteDatatypeEntry(type, reinterpret_cast<KpwDatatypeEntry*>(bytes.data())));
    return bytes;
}

const KpwDatatypeEntry* EntryOf(const std::vector<std::uint8_t>& bytes) {
    return reinterpret_cast<const KpwDatatypeEntry*>(bytes.data());
}

TEST_F(TypeCatalogueTest, PredefinedTypes) {
    EXPECT_EQ(RegisteredTypeCount(), 72u);
    TypeEntryPtr intEntry = ResolveType("INT", nullptr);
    ASSERT_TRUE(intEntry);
    EXPECT_EQ(GetTypeByteSize(intEntry.Get()), 2u);
    EXPECT_EQ(GetTypeId(intEntry.Get()), TypeId::INT);
    EXPECT_FALSE(ResolveType("int", nullptr));
    EXPECT_EQ(ResolveType(BasicStringView<char const>("DINTX", 4), nullptr).Get(), ResolveType("DINT", nullptr).Get());
    EXPECT_FALSE(ResolveType("Int", nullptr));

    TypeEntryPtr guid = ResolveType("GUID", nullptr);
    ASSERT_TRUE(guid);
    EXPECT_EQ(GetTypeByteSize(guid.Get()), 16u);
    Cfg::Type guidType;
    QV_ASSERT_OK(ReadDatatypeEntry(guidType, guid->GetEntry()));
    ASSERT_EQ(guidType.MemberInfos.size(), 4u);
    EXPECT_EQ(guidType.MemberInfos[3].TypeName, "ARRAY [0..7] OF USINT");
    TypeEntryPtr bytes8 = ResolveType("ARRAY [0..7] OF USINT", nullptr);
    ASSERT_TRUE(bytes8);
    EXPECT_EQ(GetTypeByteSize(bytes8.Get()), 8u);
    EXPECT_NE(GetTypeGuid(bytes8.Get()), kZeroGuid);  // the digest GUID

    TypeEntryPtr bitarr16 = ResolveType("BITARR16", nullptr);
    ASSERT_TRUE(bitarr16);
    EXPECT_TRUE(IsBitType(bitarr16.Get()));
    EXPECT_EQ(+bitarr16->GetEntry()->size, 16u);
    EXPECT_EQ(GetTypeByteSize(bitarr16.Get()), 2u);
    EXPECT_EQ(GetBaseTypeNameString(bitarr16.Get()), "BIT");

    EXPECT_EQ(GetTypeId(ResolveType("XINT", nullptr).Get()), TypeId::DINT);
    EXPECT_EQ(GetTypeByteSize(ResolveType("UXINT", nullptr).Get()), 8u);
    EXPECT_EQ(GetTypeId(ResolveType("UXINT", nullptr).Get()), TypeId::UDINT);

    TypeEntryPtr unknown = ResolveType("IQvUnknown", nullptr);
    ASSERT_TRUE(unknown);
    const char* methods[] = {"QvAddRef", "QvQueryInterface", "QvRelease"};
    for (std::uint16_t i = 0; i < 3; ++i) {
        const KpwMethodEntry* m = DatatypeEntryMethod(unknown->GetEntry(), i);
        ASSERT_NE(m, nullptr);
        EXPECT_STREQ(MethodEntryName(m), methods[i]);
        EXPECT_EQ(+m->vtableIndex, i);
    }
    for (const char* name : {"IQvVnImage", "QvEventEntry", "ImageObject", "TIME", "LTIME"}) {
        EXPECT_FALSE(ResolveType(name, nullptr)) << name;
    }
}

TEST_F(TypeCatalogueTest, GuidLookupTakesTheFirstInIterationOrder) {
    struct Case {
        std::uint8_t code;
        const char* name;
    };
    const Case cases[] = {{0x03, "INT8"}, {0x06, "INT"},    {0x09, "DINT"},   {0x0c, "INT64"}, {0x02, "UINT8"},
                          {0x05, "UINT"}, {0x08, "UINT32"}, {0x0b, "UINT64"}, {0x0d, "FLOAT"}, {0x0e, "LREAL"}};
    for (const Case& c : cases) {
        EXPECT_EQ(GetTypeNameString(ResolveTypeByGuid(BuiltinTypeGuid(c.code), nullptr).Get()), c.name);
    }
    EXPECT_FALSE(ResolveTypeByGuid(MakeGuid("00000000-0000-0000-0000-0000000000ff"), nullptr));
}

TEST_F(TypeCatalogueTest, Registration) {
    bool added = false;
    Cfg::Type otherInt;
    otherInt.Name = "INT";
    otherInt.Size = 99;
    auto existing = RegisterType(otherInt, added);
    QV_ASSERT_OK(existing);
    EXPECT_FALSE(added);
    EXPECT_EQ(GetTypeByteSize(existing.Value().Get()), 2u);

    auto first = RegisterType(Struct("MyStruct"), added);
    QV_ASSERT_OK(first);
    EXPECT_TRUE(added);
    auto second = RegisterType(Struct("MyStruct"), added);
    QV_ASSERT_OK(second);
    EXPECT_FALSE(added);
    EXPECT_EQ(first.Value().Get(), second.Value().Get());
    EXPECT_EQ(ResolveType("MyStruct", nullptr).Get(), first.Value().Get());

    // Without the GUID flag the GUID is the digest; with it the GUID stays.
    Cfg::Type carrying = Struct("Carrying");
    carrying.TypeGuid = MakeGuid("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee");
    auto digest = RegisterType(carrying, added);
    QV_ASSERT_OK(digest);
    EXPECT_NE(GetTypeGuid(digest.Value().Get()), carrying.TypeGuid);
    EXPECT_NE(GetTypeGuid(digest.Value().Get()), kZeroGuid);
    carrying.Name = "Keeping";
    carrying.Flags = 0x80;
    auto kept = RegisterType(carrying, added);
    QV_ASSERT_OK(kept);
    EXPECT_EQ(GetTypeGuid(kept.Value().Get()), carrying.TypeGuid);

    Cfg::Type unnamed;
    auto empty = RegisterType(unnamed, added);
    EXPECT_EQ(empty.Code(), ErrorCode::InvalidParameter);
    EXPECT_EQ(empty.GetResult().Message(), "Type name is empty.");
    EXPECT_EQ(RegisterType(std::shared_ptr<Cfg::Type>(), added).GetResult().Message(), "Type is null.");

    // A description that cannot become an entry is not registered.
    Cfg::Type bad = Struct("Unwritable");
    bad.Properties.emplace_back(std::string("p"), std::string(256, 'x'));
    auto refused = RegisterType(bad, added);
    EXPECT_FALSE(refused.IsOk());
    EXPECT_EQ(refused.GetResult().Message().rfind("Failed to add data type 'Unwritable'.", 0), 0u)
        << refused.GetResult().Message();
    EXPECT_FALSE(ResolveType("Unwritable", nullptr));
}

TEST_F(TypeCatalogueTest, RawEntryRegistration) {
    const Cfg::Type type = Struct("FromRaw");
    std::vector<std::uint8_t> bytes(DatatypeEntrySize(type) + 4, 0);
    StoreU32(bytes.data(), static_cast<std::uint32_t>(bytes.size() - 4));
    QV_ASSERT_OK(WriteDatatypeEntry(type, reinterpret_cast<KpwDatatypeEntry*>(bytes.data())));
    // Two entries followed by a zero length word: the walk stops there.
    Cfg::Type next = Struct("FromRaw2");
    std::vector<std::uint8_t> second(DatatypeEntrySize(next), 0);
    StoreU32(second.data(), static_cast<std::uint32_t>(second.size()));
    QV_ASSERT_OK(WriteDatatypeEntry(next, reinterpret_cast<KpwDatatypeEntry*>(second.data())));
    std::vector<std::uint8_t> both(bytes.begin(), bytes.end() - 4);
    both.insert(both.end(), second.begin(), second.end());
    both.insert(both.end(), 4, 0);
    QV_ASSERT_OK(RegisterDatatypeEntries(reinterpret_cast<const KpwDatatypeEntry*>(both.data()), 3));
    EXPECT_TRUE(ResolveType("FromRaw", nullptr));
    EXPECT_TRUE(ResolveType("FromRaw2", nullptr));

    // A damaged entry is refused and nothing of it is kept.
    std::vector<std::uint8_t> damaged = bytes;
    damaged.resize(bytes.size() - 4);
    StoreU16(damaged.data() + 40, 9);  // sub-items that are not there
    damaged[42] = 'D';                 // another name
    bool added = false;
    auto refused = RegisterDatatypeEntry(reinterpret_cast<const KpwDatatypeEntry*>(damaged.data()), added);
    EXPECT_EQ(refused.Code(), ErrorCode::InvalidData);
    EXPECT_FALSE(ResolveType("DromRaw", nullptr));
    EXPECT_EQ(RegisterTypeEntry(static_cast<IQvMeasTypeEntry*>(nullptr), added).GetResult().Message(), "Type is null.");

    // A made entry is the raw entry's own, also where the catalogue holds
    // another type of that name, and the catalogue stays as it was.
    auto made = MakeDatatypeEntry(EntryOf(EntryBytes(Struct("FromRaw", 8))));
    QV_ASSERT_OK(made);
    EXPECT_EQ(GetTypeByteSize(made->Get()), 8u);
    EXPECT_EQ(GetTypeByteSize(ResolveType("FromRaw", nullptr).Get()), 4u);
    QV_ASSERT_OK(MakeDatatypeEntry(EntryOf(EntryBytes(Struct("OnlyMade")))));
    EXPECT_FALSE(ResolveType("OnlyMade", nullptr));
    EXPECT_EQ(MakeDatatypeEntry(EntryOf(damaged)).Code(), ErrorCode::InvalidData);
}

TEST_F(TypeCatalogueTest, UnregisterAndReset) {
    QV_ASSERT_OK(RegisterType(Struct("Temporary")));
    TypeEntryPtr held = ResolveType("Temporary", nullptr);
    QV_ASSERT_OK(ResetTypeCatalogue());
    EXPECT_FALSE(ResolveType("Temporary", nullptr));
    EXPECT_EQ(GetTypeNameString(held.Get()), "Temporary");  // still usable
    EXPECT_TRUE(ResolveType("INT", nullptr));

    QV_ASSERT_OK(UnregisterType("INT"));
    EXPECT_FALSE(ResolveType("INT", nullptr));
    const Result again = UnregisterType("INT");
    EXPECT_EQ(again.Code(), ErrorCode::NotFound);
    EXPECT_EQ(again.Message(), "Failed to unregister type INT.");
    QV_ASSERT_OK(ResetTypeCatalogue());
    EXPECT_TRUE(ResolveType("INT", nullptr));

    QV_ASSERT_OK(UnregisterType(BuiltinTypeGuid(0x21)));  // GUID
    EXPECT_FALSE(ResolveType("GUID", nullptr));
    const Result missing = UnregisterType(BuiltinTypeGuid(0x21));
    EXPECT_EQ(missing.Message(), "Type '18071995-0000-0000-0000-000000000021' not found.");
}

TEST_F(TypeCatalogueTest, GrowthKeepsEveryName) {
    if (TypeCatalogueCapacity() != 128)
        GTEST_SKIP() << "the table grew earlier in this process";
    EXPECT_EQ(TypeCatalogueBucketCount(), 97u);
    for (int i = 0; i < 56; ++i)
        QV_ASSERT_OK(RegisterType(Struct("Grow" + std::to_string(i))));
    EXPECT_EQ(TypeCatalogueCapacity(), 128u);
    QV_ASSERT_OK(RegisterType(Struct("Grow56")));
    EXPECT_EQ(TypeCatalogueCapacity(), 768u);
    EXPECT_EQ(TypeCatalogueBucketCount(), 797u);
    for (int i = 0; i <= 56; ++i)
        EXPECT_TRUE(ResolveType(("Grow" + std::to_string(i)).c_str(), nullptr));
    for (const std::string& name : BasicTypeNames())
        EXPECT_TRUE(ResolveType(name.c_str(), nullptr)) << name;
}

TEST_F(TypeCatalogueTest, ListingsAndAreas) {
    if (TypeCatalogueBucketCount() != 97)
        GTEST_SKIP() << "the table grew earlier in this process";
    std::vector<Cfg::Type> types;
    QV_ASSERT_OK(GetRegisteredTypes(types));
    ASSERT_EQ(types.size(), 72u);
    const char* firstNames[] = {"ARRAY [0..7] OF USINT",
                                "BIT",
                                "BIT2",
                                "BIT3",
                                "BIT4",
                                "BIT5",
                                "BIT6",
                                "BIT7",
                                "BIT8",
                                "BITARR16",
                                "BITARR32",
                                "BITARR4",
                                "BITARR8",
                                "BOOL"};
    for (std::size_t i = 0; i < std::size(firstNames); ++i)
        EXPECT_EQ(types[i].Name, firstNames[i]);
    EXPECT_EQ(types.back().Name, "XINT");
    std::vector<std::string> names;
    for (const Cfg::Type& t : types)
        names.push_back(t.Name);
    EXPECT_LT(std::find(names.begin(), names.end(), "TIMER"), std::find(names.begin(), names.end(), "TIME_OF_DAY"));

    std::vector<std::shared_ptr<Cfg::Type>> shared;
    QV_ASSERT_OK(GetRegisteredTypes(shared));
    ASSERT_EQ(shared.size(), 72u);
    EXPECT_EQ(shared[0]->Name, types[0].Name);
    std::vector<TypeEntryPtr> entries;
    QV_ASSERT_OK(GetRegisteredTypeEntries(entries));
    ASSERT_EQ(entries.size(), 72u);
    EXPECT_EQ(entries[0].Get(), ResolveType("ARRAY [0..7] OF USINT", nullptr).Get());

    auto area = BuildRegisteredTypeArea();
    QV_ASSERT_OK(area);
    EXPECT_EQ(area.Value().count, 72u);
    EXPECT_EQ(area.Value().length, RegisteredTypesByteSize());
    const char* iterationOrder[] = {"ARRAY [0..7] OF USINT", "LDATE_AND_TIME", "WSTRING", "BITARR8", "INT"};
    UploadAreaWalker walker(area.Value());
    for (const char* name : iterationOrder) {
        const auto* entry = reinterpret_cast<const KpwDatatypeEntry*>(walker.Next());
        ASSERT_NE(entry, nullptr);
        EXPECT_STREQ(DatatypeEntryName(entry), name);
    }

    auto upload = BuildRegisteredTypeUpload();
    QV_ASSERT_OK(upload);
    EXPECT_EQ(upload.Value().TotalLength(), RegisteredTypeUploadSize());
    EXPECT_EQ(+upload.Value().Header()->symbolCount, 0u);
    EXPECT_EQ(+upload.Value().Header()->datatypeCount, 72u);
    const std::uint8_t zero[16] = {};
    EXPECT_EQ(std::memcmp(upload.Value().Header()->digest, zero, 16), 0);
    // The area of the upload resolves like the catalogue.
    UploadEntryArea types2 = upload.Value().DatatypeArea();
    UploadTypeResolver resolver(&types2);
    EXPECT_EQ(GetTypeByteSize(resolver.Resolve("LREAL").Get()), 8u);
}

TEST_F(TypeCatalogueTest, DatatypeAreasOfCallerLists) {
    auto empty = BuildDatatypeArea(std::vector<Cfg::Type>());
    QV_ASSERT_OK(empty);
    EXPECT_EQ(empty.Value().count, 0u);
    EXPECT_EQ(empty.Value().length, 0u);
    auto nulls = BuildDatatypeArea(std::vector<std::shared_ptr<Cfg::Type>>{nullptr});
    QV_ASSERT_OK(nulls);
    EXPECT_EQ(nulls.Value().count, 0u);

    auto area = BuildDatatypeArea(std::vector<Cfg::Type>{Struct("One"), Struct("Two")});
    QV_ASSERT_OK(area);
    EXPECT_EQ(area.Value().count, 2u);
    EXPECT_EQ(area.Value().length, DatatypeEntrySize(Struct("One")) + DatatypeEntrySize(Struct("Two")));
    UploadAreaWalker walker(area.Value());
    (void)walker.Next();
    const auto* two = reinterpret_cast<const KpwDatatypeEntry*>(walker.Next());
    ASSERT_NE(two, nullptr);
    EXPECT_STREQ(DatatypeEntryName(two), "Two");
    EXPECT_EQ(DatatypeEntryGuid(two), kZeroGuid);  // no digest outside registration

    Cfg::Type bad = Struct("Bad");
    bad.Properties.emplace_back(std::string("p"), std::string(256, 'x'));
    EXPECT_EQ(BuildDatatypeArea(std::vector<Cfg::Type>{bad}).Code(), ErrorCode::InvalidParameter);

    UploadEntryArea slots;
    std::uint8_t* slot = slots.Allocate(42);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slots.bytes.capacity(), 84u);
    EXPECT_EQ(slots.count, 1u);
    EXPECT_EQ(slots.length, 42u);
    EXPECT_EQ(EntryLength(slot), 42u);
}

TEST_F(TypeCatalogueTest, ConcurrentRegistrationAndLookup) {
    constexpr int kThreads = 4;
    constexpr int kNames = 60;
    std::atomic<int> addedCount{0};
    std::atomic<bool> failed{false};
    std::vector<std::vector<IQvMeasTypeEntry*>> seen(kThreads, std::vector<IQvMeasTypeEntry*>(kNames));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kNames; ++i) {
                bool added = false;
                auto entry = RegisterType(Struct("Shared" + std::to_string(i)), added);
                if (!entry.IsOk()) {
                    failed = true;
                    continue;
                }
                if (added)
                    ++addedCount;
                seen[t][i] = entry.Value().Get();
                if (!ResolveType("INT", nullptr) || !ResolveType(("Shared" + std::to_string(i)).c_str(), nullptr)) {
                    failed = true;
                }
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_FALSE(failed);
    // Every name was added by exactly one thread, and all threads got one entry.
    EXPECT_EQ(addedCount.load(), kNames);
    for (int i = 0; i < kNames; ++i) {
        for (int t = 1; t < kThreads; ++t)
            EXPECT_EQ(seen[t][i], seen[0][i]) << i;
        EXPECT_EQ(ResolveType(("Shared" + std::to_string(i)).c_str(), nullptr).Get(), seen[0][i]);
    }
}

}  // namespace
}  // namespace QvMeasSrv
