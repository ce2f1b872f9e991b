#include <gtest/gtest.h>

#include <set>
#include <string>

#include "measlib/model/dynamic_symbols.h"
#include "measlib/model/type_catalogue.h"
#include "measlib/stores/store_impl.h"
#include "fake_store.h"
#include "measlib/testing/test_support.h"
#include "store_test_support.h"

namespace QvMeasSrv {
namespace {

using namespace Testing;

TEST(StoreBaseTest, StepsScalesAndVersion) {
    FakeStore store;
    EXPECT_EQ(store.GetVersion(), "1.0.0");
    QV_ASSERT_OK(store.InitLevels(2, 100, 0));
    EXPECT_EQ(store.LevelCount(), 3u);
    EXPECT_EQ(store.StepSize(0), 100u);
    EXPECT_EQ(store.LevelScale(0), 16u);
    EXPECT_EQ(store.StepSize(2), 25600u);
    EXPECT_EQ(store.LevelScale(2), 4096u);
    EXPECT_EQ(store.StepSize(3), 0u);
    EXPECT_EQ(store.LevelScale(3), 0u);
    EXPECT_EQ(store.IndexMode(), IndexMode::Equidistant);
    // The level table was filled from the store's own answers.
    auto table = store.GetLevelTable();
    ASSERT_EQ(table->size(), 3u);
    EXPECT_EQ((*table)[2], (LevelInfo{25600, 4096, 102, 12}));

    QV_ASSERT_OK(store.InitLevels(0, 0, 0));
    EXPECT_EQ(store.LevelCount(), 1u);
    EXPECT_EQ(store.StepSize(0), 1u);
    EXPECT_EQ(store.LevelScale(0), 16u);
}

TEST(StoreBaseTest, Properties) {
    FakeStore store;
    EXPECT_FALSE(*store.HasProperty(nullptr));
    QV_ASSERT_OK(store.SetProperty("a", nullptr));
    EXPECT_TRUE(*store.HasProperty("a"));
    EXPECT_EQ(*store.GetProperty("a"), "");
    QV_ASSERT_OK(store.SetProperty("a", "x"));
    EXPECT_EQ(store.GetProperties()->size(), 1u);
    EXPECT_EQ(*store.GetProperty("a"), "x");
    EXPECT_EQ(*store.GetProperty("A"), "");  // case matters

    store.AppendProperty(Cfg::Property("b", "1"));
    store.AppendProperty(Cfg::Property("a", "2"));
    QV_ASSERT_OK(store.RemoveProperty("a"));
    auto props = store.GetProperties();
    ASSERT_EQ(props->size(), 1u);
    EXPECT_EQ((*props)[0].Name, "b");
}

TEST(StoreBaseTest, SymbolUploadsAndDataSizes) {
    FakeStore store;
    QV_ASSERT_OK(store.InitLevels(1, 1, 0));
    Result noSymbols = store.SetSymbolUpload(0, MakeEmptyUpload());
    EXPECT_EQ(noSymbols.Code(), 0x710u);
    EXPECT_EQ(noSymbols.Message(), "Data level contains no symbols.");
    EXPECT_EQ(store.SetSymbolUpload(0, QvKpw::SymbolAndTypeUpload()).Message(), "Invalid symbol upload provided.");
    QV_EXPECT_OK(store.SetSymbolUpload(1, MakeEmptyUpload()));
    EXPECT_EQ(store.DataSize(1), 0u);

    QV_ASSERT_OK(store.SetSymbolUpload(0, UploadOf(TwoSymbols())));
    QV_ASSERT_OK(store.SetSymbolUpload(1, UploadOf({Scalar("mean", TypeId::LREAL, 0)})));
    EXPECT_EQ(store.DataSize(0), 12u);
    EXPECT_EQ(store.DataSize(1), 8u);
    EXPECT_EQ(store.DataSize(2), 0u);
    EXPECT_EQ(store.BufferCount(2), 0u);
    EXPECT_EQ(store.GetSymbolUpload(7)->Header()->symbolCount, 1u);

    // Symbols without types.
    auto noTypes = BuildSymbolUpload(TwoSymbols(), std::vector<Cfg::Type>{});
    QV_ASSERT_OK(noTypes);
    EXPECT_EQ(store.SetSymbolUpload(0, *noTypes).Message(), "Data level contains no types.");
}

TEST(StoreBaseTest, DynamicSymbolsGetBuffersOfTheirOwn) {
    FakeStore store;
    QV_ASSERT_OK(store.InitLevels(0, 1, 0));
    auto dynamic = [](const std::string& name) {
        Cfg::Symbol s = Scalar(name, TypeId::STRING, 16);
        QV_EXPECT_OK(MarkSymbolDynamic(s));
        return s;
    };
    const std::vector<Cfg::Symbol> symbols = {Scalar("s1", TypeId::DINT, 0), dynamic("d1"),
                                              Scalar("s2", TypeId::DINT, 4), dynamic("d2")};
    QV_ASSERT_OK(store.InitDynamicSymbols(0, symbols));
    ASSERT_EQ(store.BufferCount(0), 3u);
    EXPECT_EQ(store.GetBufferSymbols(0, 0)->size(), 2u);
    EXPECT_EQ((*store.GetBufferSymbols(0, 2))[0].Name, "d2");
    EXPECT_EQ(*store.FindSymbolBuffer(0, "d2", 2), 2u);
    EXPECT_EQ(*store.FindSymbolBuffer(0, "s2", 2), 0u);
    EXPECT_EQ(*store.FindSymbolBuffer(0, "nobody", 6), 0u);
    EXPECT_EQ(store.FindSymbolBuffer(0, "d2", 0).GetResult().Message(), "Symbol name is empty.");
    // Setting up again does not list the symbols twice.
    QV_ASSERT_OK(store.InitDynamicSymbols(0, symbols));
    EXPECT_EQ(store.GetBufferSymbols(0, 0)->size(), 2u);
    // A buffer index beyond the count shows an empty list.
    EXPECT_TRUE(store.GetBufferSymbols(0, 9)->empty());
}

TEST(StoreBaseTest, OpenStopsAtTheFirstFailingLevel) {
    FakeStore store;
    QV_ASSERT_OK(store.InitLevels(2, 1, 0));
    store.failLevel = 1;
    Result r = store.Open();
    EXPECT_EQ(r.Code(), 0x70Cu);
    EXPECT_EQ(r.Message(), "Failed to open store level 1. Level medium is gone.");
    EXPECT_EQ(store.open, (std::set<std::uint32_t>{0}));
    EXPECT_FALSE(store.HasData());
    EXPECT_TRUE(store.IsReaderOpen());
    store.failLevel = UINT32_MAX;
    QV_ASSERT_OK(store.Open());
    EXPECT_TRUE(store.HasData());
    EXPECT_EQ(store.TotalSampleCount(), 6u);
    QV_ASSERT_OK(store.Close());
    EXPECT_TRUE(store.open.empty());
}

TEST(StoreBaseTest, DataTypesAndTheStoreTypeResolver) {
    FakeStore store;
    QV_ASSERT_OK(store.InitLevels(1, 1, 0));
    EXPECT_EQ(*store.FindDataType(0, "", 0), nullptr);

    Cfg::Type pair;
    pair.Name = "StoreTest_Pair";
    pair.Id = TypeId::OBJECT;
    pair.Size = 8;
    Cfg::MemberInfo x;
    x.Name = "x";
    x.TypeName = "DINT";
    x.Id = TypeId::DINT;
    x.Size = 4;
    Cfg::MemberInfo y = x;
    y.Name = "y";
    y.Offset = 4;
    pair.MemberInfos = {x, y};
    Cfg::Type dint;
    MakeBasicType(dint, "DINT");
    auto second =
        BuildSymbolUpload(std::vector<Cfg::Symbol>{Cfg::Symbol("p", pair, 0)}, std::vector<Cfg::Type>{pair, dint});
    QV_ASSERT_OK(second);
    QV_ASSERT_OK(store.SetSymbolUpload(0, UploadOf(TwoSymbols())));
    QV_ASSERT_OK(store.SetSymbolUpload(1, *second));

    EXPECT_EQ(*store.FindDataType(0, "StoreTest_Pair", 14), nullptr);
    // Counted to the terminating zero byte.
    EXPECT_NE(*store.FindDataType(1, "StoreTest_Pair", 40), nullptr);

    StoreTypeResolver resolver(&store);
    TypeEntryPtr found = resolver.Resolve("StoreTest_Pair");
    ASSERT_TRUE(found);
    EXPECT_TRUE(ResolveType("StoreTest_Pair", nullptr));  // registered in the catalogue
    EXPECT_TRUE(resolver.Resolve("LREAL"));               // the catalogue's own
    EXPECT_FALSE(resolver.Resolve("StoreTest_Nothing"));
    StoreTypeResolver none(nullptr);
    EXPECT_FALSE(none.Resolve("LREAL"));

    auto info = store.GetSymbolInfo(1, "p.y", 3);
    QV_ASSERT_OK(info) << info.GetResult().ToString();
    EXPECT_TRUE(*info);
    EXPECT_EQ(store.GetSymbolInfo(0, "", 0).GetResult().Message(), "Symbol name is invalid.");
}

TEST(StoreBaseTest, CoveredRangeViewsAndTransform) {
    FakeStore store;
    Result r = store.WidenCoveredRange(5);
    EXPECT_EQ(r.Code(), 0x701u);
    EXPECT_EQ(r.Message(), "Store does not track a covered index range.");

    // Views of a plain store lock nothing: two at once on one thread.
    auto a = store.GetProperties();
    auto b = store.GetProperties();
    EXPECT_EQ(a.Get(), b.Get());

    std::vector<FeatureSymbol> requests = {FeatureSymbol(Scalar("value", TypeId::LREAL, 0), 0),
                                           FeatureSymbol(Scalar("count", TypeId::DINT, 8), 0),
                                           FeatureSymbol(Scalar("value", TypeId::LREAL, 0), 0)};
    QV_ASSERT_OK(store.TransformSymbols(0, 1000, 0, requests, {}, nullptr));
    EXPECT_EQ(store.DataSize(0), 12u);
    EXPECT_EQ(store.GetSymbolUpload(0)->Header()->symbolCount, 2u);
    EXPECT_EQ(store.GetFeatureSymbols()->size(), 3u);
    EXPECT_EQ(store.GetSymbolUpload(1)->Header()->symbolCount, 0u);

    requests.push_back(FeatureSymbol(Scalar("value", TypeId::LREAL, 0), 42));
    EXPECT_EQ(store.TransformSymbols(0, 1000, 0, requests, {}, nullptr).Code(), 0x701u);
    EXPECT_EQ(store.TransformSymbols(0, 1000, 0, {FeatureSymbol()}, {}, nullptr).Message(),
              "Feature symbol has no inputs.");
}

}  // namespace
}  // namespace QvMeasSrv
