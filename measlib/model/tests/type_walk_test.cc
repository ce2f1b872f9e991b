// Type tree walks and bracket markers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "measlib/model/memory_sizes.h"
#include "measlib/model/type_catalogue.h"
#include "measlib/model/type_resolvers.h"
#include "measlib/model/type_walk.h"
#include "measlib/testing/test_support.h"

namespace QvMeasSrv {
namespace {
namespace type_walk_test {

struct Visit {
    std::string path;
    MemorySize offset;
    MemorySize size;
    bool operator==(const Visit&) const = default;
};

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

Cfg::Type Struct(const std::string& name, std::uint32_t size, std::vector<Cfg::MemberInfo> members) {
    Cfg::Type type;
    type.Name = name;
    type.Id = TypeId::OBJECT;
    type.Size = size;
    type.MemberInfos = std::move(members);
    return type;
}

Cfg::Type Array(const std::string& name, const std::string& element, std::uint32_t size,
                std::vector<Cfg::ArrayInfo> dims) {
    Cfg::Type type;
    type.Name = name;
    type.Id = TypeId::OBJECT;
    type.Size = size;
    type.BaseTypeName = element;
    type.ArrayInfos = std::move(dims);
    return type;
}

QvComRef<IQvMeasTypeEntry> Registered(const Cfg::Type& type) {
    auto entry = RegisterType(type);
    QV_EXPECT_OK(entry) << entry.GetResult().ToString();
    return entry.IsOk() ? *entry : QvComRef<IQvMeasTypeEntry>();
}

class TypeWalk : public ::testing::Test {
  protected:
    Result Walk(const QvComRef<IQvMeasTypeEntry>& type, MemorySize offset, int failAt = -1) {
        visits.clear();
        counter = 0;
        return WalkTypeItems("v", offset, counter, type, &resolver,
                             [this, failAt](const std::string& path, MemorySize o, MemorySize s) -> Result {
                                 if (static_cast<int>(visits.size()) == failAt)
                                     return Result::FromCodeText(0x70E, "stop", QV_HERE);
                                 visits.push_back({path, o, s});
                                 return Result();
                             });
    }

    DefaultTypeResolver resolver;
    std::vector<Visit> visits;
    std::uint32_t counter = 0;
};

TEST_F(TypeWalk, ScalarsStructuresAndBitMembers) {
    QV_ASSERT_OK(Walk(ResolveType("INT", nullptr), MemorySize::FromBytes(3)));
    EXPECT_EQ(visits, (std::vector<Visit>{{"v", MemorySize::FromBytes(3), MemorySize::FromBytes(2)}}));
    EXPECT_EQ(counter, 1u);

    const auto st = Registered(Struct(
        "WalkTest_ST", 8, {Member("a", "INT", 2, 0), Member("b", "INT", 2, 2), Member("flag", "BIT", 1, 11, 0x20)}));
    QV_ASSERT_OK(Walk(st, MemorySize::FromBytes(4, 3)));
    ASSERT_EQ(visits.size(), 4u);
    EXPECT_EQ(visits[1].path, "v.a");
    EXPECT_EQ(visits[1].offset, MemorySize::FromBytes(4, 3));
    EXPECT_EQ(visits[2].offset, MemorySize::FromBytes(6, 3));
    EXPECT_EQ(visits[3].path, "v.flag");
    EXPECT_EQ(visits[3].offset, MemorySize::FromBytes(5, 6));

    QV_ASSERT_OK(Walk(st, MemorySize::FromBytes(0xFFFFFFFE)));
    EXPECT_EQ(visits[2].offset, MemorySize::Unset());  // past the largest position, no error
}

TEST_F(TypeWalk, ArraysInRowMajorOrder) {
    const auto matrix = Registered(Array("ARRAY [0..1,0..2] OF INT", "INT", 12, {{0, 2}, {0, 3}}));
    QV_ASSERT_OK(Walk(matrix, MemorySize::FromBytes(0)));
    std::vector<std::string> paths;
    for (const Visit& visit : visits)
        paths.push_back(visit.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"v", "v[0,0]", "v[0,1]", "v[0,2]", "v[1,0]", "v[1,1]", "v[1,2]"}));
    EXPECT_EQ(visits[4].offset, MemorySize::FromBytes(6));

    const auto negative = Registered(Array("ARRAY [-1..0] OF INT", "INT", 4, {{-1, 2}}));
    QV_ASSERT_OK(Walk(negative, MemorySize::FromBytes(0)));
    EXPECT_EQ(visits[1].path, "v[-1]");
    EXPECT_EQ(visits[2].offset, MemorySize::FromBytes(2));

    const auto empty = Registered(Array("ARRAY [0..-1] OF INT", "INT", 0, {{0, 0}}));
    QV_ASSERT_OK(Walk(empty, MemorySize::FromBytes(0)));
    EXPECT_EQ(counter, 1u);

    const auto sixDims = Registered(Array("WalkTest_Six", "INT", 2, {{0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}}));
    EXPECT_FALSE(Walk(sixDims, MemorySize::FromBytes(0)).IsOk());
    const auto sevenDims =
        Registered(Array("WalkTest_Seven", "INT", 2, {{0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}}));
    EXPECT_EQ(Walk(sevenDims, MemorySize::FromBytes(0)).Code(), 0x734u);
}

TEST_F(TypeWalk, FailuresAndSelfReference) {
    const auto st = Registered(
        Struct("WalkTest_Three", 6, {Member("a", "INT", 2, 0), Member("b", "INT", 2, 2), Member("c", "INT", 2, 4)}));
    Result stopped = Walk(st, MemorySize::FromBytes(0), 2);
    EXPECT_EQ(stopped.Message(), "stop");
    EXPECT_EQ(counter, 2u);

    const auto missing = Registered(Struct("WalkTest_Missing", 2, {Member("m", "WalkTest_Nowhere", 2, 0)}));
    Result notFound = Walk(missing, MemorySize::FromBytes(0));
    EXPECT_EQ(notFound.Code(), 0x70Cu);
    EXPECT_EQ(notFound.Message(), "Struct item type 'WalkTest_Nowhere' not found.");

    // A structure that contains itself ends with an error, not a crash.
    const auto self = Registered(Struct("WalkTest_Self", 4, {Member("me", "WalkTest_Self", 4, 0)}));
    EXPECT_EQ(Walk(self, MemorySize::FromBytes(0)).Code(), 0x734u);

    std::uint32_t n = 0;
    EXPECT_EQ(WalkTypeItems("v", MemorySize{}, n, st, nullptr, [](auto&&...) { return Result(); }).Message(),
              "Type resolver is null.");
}

TEST(BracketMarkers, KindsAndCounts) {
    struct Case {
        const char* text;
        std::uint8_t kind;
        std::uint32_t count;
    };
    const Case cases[] = {
        {"Value[X4]", BracketMarker::X, 4},        {"Value[t2].Raw", BracketMarker::T, 2},
        {"Value[x4].Raw", BracketMarker::None, 1}, {"Value[2][X4]", BracketMarker::None, 1},
        {"Value[R0]", BracketMarker::None, 1},     {"Value[d12]", BracketMarker::D, 12},
        {"Value[r3]", BracketMarker::R, 3},        {"Value[X]", BracketMarker::None, 1},
        {"Value[X4", BracketMarker::None, 1},      {"Value", BracketMarker::None, 1},
        {"V[X1,2]", BracketMarker::None, 1},       {"V[T9]x", BracketMarker::None, 1},
    };
    for (const Case& c : cases) {
        const BracketMarker marker = ParseBracketMarker(c.text);
        EXPECT_EQ(marker.kind, c.kind) << c.text;
        EXPECT_EQ(marker.count, c.count) << c.text;
    }
    EXPECT_EQ(ParseBracketMarker(nullptr).kind, BracketMarker::None);
    EXPECT_EQ(ParseBracketMarker("Value[X4]junk", 9).kind, BracketMarker::X);  // the length ends the text
}

}  // namespace type_walk_test
}  // namespace
}  // namespace QvMeasSrv
