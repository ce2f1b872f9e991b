// Alias chains, type-name classes and attribute look-up in raw entries.
#include "measlib/model/alias_resolution.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "entry_fixtures.h"
#include "measlib/model/model_log.h"
#include "measlib/model/type_builders.h"
#include "measlib/model/type_catalogue.h"
#include "measlib/model/type_entry_queries.h"
#include "measlib/model/type_ids.h"
#include "measlib/model/type_resolvers.h"

namespace QvMeasSrv {
namespace {
namespace alias_resolution_test {

std::mutex g_logMutex;
std::vector<std::string> g_log;

void CaptureLog(LogLevel level, const std::string& text) {
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_log.push_back(std::to_string(static_cast<int>(level)) + ":" + text);
}

Cfg::Type Alias(const char* name, const char* base, std::uint32_t size) {
    Cfg::Type t;
    t.Id = TypeId::OBJECT;
    t.Name = name;
    t.BaseTypeName = base;
    t.Size = size;
    return t;
}

// Resolves from a fixed list of types.
class ListResolver : public ITypeResolver {
  public:
    explicit ListResolver(std::vector<Cfg::Type> types) : types_(std::move(types)) {}
    using ITypeResolver::Resolve;
    QvComRef<IQvMeasTypeEntry> Resolve(const char* name, std::uint32_t length, const GUID*) override {
        for (const Cfg::Type& t : types_)
            if (t.Name == std::string_view(name, length))
                return CreateTypeEntry(t);
        return {};
    }

  private:
    std::vector<Cfg::Type> types_;
};

class AliasTest : public ::testing::Test {
  protected:
    void SetUp() override {
        previous_ = SetModelLogTextSink(&CaptureLog);
        std::lock_guard<std::mutex> lock(g_logMutex);
        g_log.clear();
    }
    void TearDown() override { SetModelLogTextSink(previous_); }
    ModelLogTextSink previous_ = nullptr;
};

TEST_F(AliasTest, Chains) {
    ListResolver types({Alias("A", "B", 4), Alias("B", "DINT", 4), Alias("Small", "DINT", 2),
                        Alias("Loop1", "Loop2", 4), Alias("Loop2", "Loop1", 4), Alias("Lost", "Nowhere", 4),
                        Alias("MyStatus", "DINT", 4)});
    TypeEntryPtr dint = ResolveType("DINT", nullptr);
    AliasResolution plain = ResolveAlias(dint.Get(), &types, true);
    EXPECT_EQ(plain.status, 0u);
    EXPECT_FALSE(plain.entry);
    EXPECT_EQ(plain.isStatusLike, 0u);

    TypeEntryPtr status = types.Resolve("MyStatus");
    AliasResolution s = ResolveAlias(status.Get(), &types, true);
    ASSERT_TRUE(s.IsResolved());
    EXPECT_EQ(GetTypeNameString(s.entry.Get()), "DINT");
    EXPECT_EQ(s.isStatusLike, 1u);

    TypeEntryPtr a = types.Resolve("A");
    EXPECT_EQ(GetTypeNameString(ResolveAlias(a.Get(), &types, false).entry.Get()), "B");
    EXPECT_EQ(GetTypeNameString(ResolveAlias(a.Get(), &types, true).entry.Get()), "DINT");

    TypeEntryPtr small = types.Resolve("Small");
    AliasResolution sized = ResolveAlias(small.Get(), &types, true);
    EXPECT_EQ(sized.status, 0u);
    {
        std::lock_guard<std::mutex> lock(g_logMutex);
        ASSERT_EQ(g_log.size(), 1u);
        EXPECT_EQ(g_log[0], "1:Alias Small is not resolved to its base type DINT because their memory sizes differ.");
    }

    TypeEntryPtr lost = types.Resolve("Lost");
    AliasResolution missing = ResolveAlias(lost.Get(), &types, true);
    EXPECT_TRUE(missing.IsUnresolved());
    EXPECT_FALSE(missing.entry);

    TypeEntryPtr loop = types.Resolve("Loop1");
    AliasResolution circle = ResolveAlias(loop.Get(), &types, true);
    ASSERT_TRUE(circle.IsResolved());
    EXPECT_EQ(GetTypeNameString(circle.entry.Get()), "Loop2");

    EXPECT_TRUE(HaveSameBaseType(a.Get(), status.Get(), &types));
    EXPECT_FALSE(HaveSameBaseType(a.Get(), nullptr, &types));
    EXPECT_EQ(ResolveAliasTarget(dint.Get(), kAliasFollowPlain, &types, true).Get(), dint.Get());
}

TEST_F(AliasTest, PointersNeedTheirModeBit) {
    ListResolver types({MakePointerType("DINT")});
    TypeEntryPtr pointer = types.Resolve("POINTER TO DINT");
    AliasResolution plain = ResolveAlias(pointer.Get(), &types, true);
    EXPECT_EQ(plain.status, 0u);
    EXPECT_EQ(plain.isPointer, 1u);
    EXPECT_EQ(plain.isReference, 1u);  // the builders set flag 0x4 on pointers too
    AliasResolution followed = ResolveAliasChain(pointer->GetEntry(), kAliasFollowPointers, &types, true);
    ASSERT_TRUE(followed.entry);
    EXPECT_EQ(GetTypeNameString(followed.entry.Get()), "DINT");
}

TEST(TypeNameClasses, TimeAndStatus) {
    EXPECT_TRUE(IsTimeTypeName("TOD"));
    EXPECT_TRUE(IsTimeTypeName("LDATE_AND_TIME"));
    EXPECT_FALSE(IsTimeTypeName("tod"));
    EXPECT_FALSE(IsTimeTypeName("TIME_OF_DAY_X"));
    for (const char* yes : {"ErrorCode", "nErrCnt", "myState", "STATUS_WORD", "err"}) {
        EXPECT_TRUE(IsStatusLikeName({}, yes)) << yes;
    }
    for (const char* no : {"terra", "Interrupt", "Value", ""})
        EXPECT_FALSE(IsStatusLikeName({}, no)) << no;
    EXPECT_TRUE(IsStatusLikeName("myStatus", "x"));
    EXPECT_TRUE(IsStatusLikeName({}, "HRESULT"));
}

TEST(EntryAttributes, FindAttribute) {
    using Testing::As;
    const std::vector<std::uint8_t> withAttrs = Testing::DatatypeHead(0, 0, 0, 0x1000, "T", "", "")
                                                    .U16(2)
                                                    .U8(4)
                                                    .U8(1)
                                                    .Text("Unit")
                                                    .Text("V")
                                                    .U8(3)
                                                    .U8(2)
                                                    .Text("Min")
                                                    .Text("-5")
                                                    .Entry();
    const auto* e = As<KpwDatatypeEntry>(withAttrs);
    const std::uint8_t* min = FindDatatypeEntryAttribute(e, "Min", 3);
    ASSERT_NE(min, nullptr);
    EXPECT_EQ(min[0], 3);
    EXPECT_EQ(FindDatatypeEntryAttribute(e, "min", 3), nullptr);
    EXPECT_EQ(FindDatatypeEntryAttribute(e, "Mi", 2), nullptr);
    const std::vector<std::uint8_t> none = Testing::DatatypeHead(0, 0, 0, 0x1000, "T", "", "").U16(0).Entry();
    EXPECT_EQ(FindDatatypeEntryAttribute(As<KpwDatatypeEntry>(none), "Min", 3), nullptr);
}

}  // namespace alias_resolution_test
}  // namespace
}  // namespace QvMeasSrv
