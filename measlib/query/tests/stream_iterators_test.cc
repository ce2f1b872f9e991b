#include "measlib/query/stream_iterators.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "measlib/testing/test_support.h"
#include "query_test_support.h"

namespace QvMeasSrv {
namespace {
namespace stream_iterators_test {

using Testing::Bytes;
using Testing::Get;
using Testing::Put;
using Testing::VectorReader;

DatasetSymbolInfo Entry(const std::string& name, TypeId type, std::uint32_t offset, std::uint32_t buffer = 0) {
    DatasetSymbolInfo entry;
    entry.symbol = Cfg::Symbol(name, type, offset);
    entry.bufferIndex = buffer;
    entry.offset = offset;
    return entry;
}

std::unique_ptr<VectorReader> Reader(std::vector<Bytes> images, std::vector<std::int64_t> times) {
    return std::make_unique<VectorReader>(std::move(images), std::move(times));
}

TEST(TransformIteratorTest, CallbackBuildsEachSample) {
    int calls = 0;
    TransformCallback doubleFirstByte = [&calls](const IDataImageSample& in, BufSample& out) -> Result {
        ++calls;
        const std::uint8_t value = static_cast<std::uint8_t>(in.ImageData(0)[0] * 2);
        return out.Assign(&value, 1, in.ImageTimestamp());
    };
    TransformIterator it(Reader({{1}, {5}}, {10, 20}), {Entry("x", TypeId::USINT, 0)}, doubleFirstByte);
    EXPECT_EQ(it.SourceCount(), 1u);
    ASSERT_TRUE(*it.Next());
    EXPECT_EQ(it.CurrentData(0)[0], 2);
    ASSERT_TRUE(*it.Next());
    EXPECT_EQ(it.CurrentData(0)[0], 10);
    EXPECT_EQ(*it.Timestamp(), 20);
    ASSERT_FALSE(*it.Next());
    EXPECT_EQ(calls, 2);
    QV_ASSERT_OK(it.Reset());
    EXPECT_EQ(it.CurrentData(0), nullptr);
    ASSERT_TRUE(*it.Next());

    // An empty callback fails before the source moves; an empty layout has no buffers.
    auto source = Reader({{1}}, {0});
    VectorReader* raw = source.get();
    TransformIterator empty(std::move(source), {}, nullptr);
    EXPECT_EQ(empty.SourceCount(), 0u);
    EXPECT_EQ(empty.Next().GetResult().Message(), "Transform callback is not set.");
    EXPECT_EQ(raw->CurrentData(0), nullptr);
    TransformIterator noSource(nullptr, {}, doubleFirstByte);
    EXPECT_EQ(noSource.Next().Code(), 0x712u);
    EXPECT_EQ(noSource.Reset().Code(), 0x712u);
}

TEST(DiffIteratorTest, PairsOfNumericSymbols) {
    Bytes image;
    Put<std::int32_t>(image, 0, 10);
    Put<double>(image, 4, 2.5);
    Put<std::uint64_t>(image, 12, UINT64_MAX);
    Put<std::uint64_t>(image, 20, 0);
    const DatasetLayout layout{Entry("a", TypeId::DINT, 0), Entry("b", TypeId::LREAL, 4),
                               Entry("big", TypeId::ULINT, 12), Entry("zero", TypeId::ULINT, 20)};
    DiffConfig config;
    config.Pairs = {{"a", "b", ""}, {"big", "zero", "wide"}};
    DiffIterator it(Reader({image}, {77}), layout, config);
    QV_ASSERT_OK(it.InitResult());
    ASSERT_EQ(it.OutputLayout().size(), 2u);
    EXPECT_EQ(it.OutputLayout()[0].symbol.Name, "a_minus_b");
    EXPECT_EQ(it.OutputLayout()[1].symbol.Name, "wide");
    EXPECT_EQ(it.OutputLayout()[1].offset, 8u);
    EXPECT_EQ(it.OutputLayout()[1].symbol.TypeId, TypeId::LREAL);
    ASSERT_TRUE(*it.Next());
    ASSERT_EQ(it.CurrentSize(0), 16u);
    EXPECT_EQ(Get<double>(it.CurrentData(0), 0), 7.5);
    EXPECT_EQ(Get<double>(it.CurrentData(0), 8), 18446744073709551616.0);
    EXPECT_EQ(it.CurrentTimestamp(), 77);
    EXPECT_FALSE(*it.Next());
}

TEST(DiffIteratorTest, SetupAndReadFailures) {
    const DatasetLayout layout{Entry("a", TypeId::DINT, 0), Entry("flag", TypeId::BOOL, 4)};
    struct Case {
        std::vector<DiffPair> pairs;
        std::uint32_t code;
        const char* message;
    } cases[] = {
        {{}, 0x70B, "Diff pair list must be non-empty."},
        {{{"a", "missing", ""}}, 0x70C, "Symbol not found in input layout: missing"},
        {{{"a", "flag", ""}}, 0x70B, "Diff symbols must be numeric."},
    };
    for (const Case& c : cases) {
        DiffConfig config;
        config.Pairs = c.pairs;
        DiffIterator it(Reader({Bytes(5)}, {0}), layout, config);
        for (int i = 0; i < 2; ++i) {
            ResultOr<bool> next = it.Next();
            EXPECT_EQ(next.Code(), c.code);
            EXPECT_EQ(next.GetResult().Message(), c.message);
        }
        EXPECT_EQ(it.Reset().Code(), c.code);
    }
    DiffIterator noSource(nullptr, layout, DiffConfig{0, {{"a", "a", ""}}, {}});
    EXPECT_EQ(noSource.Next().GetResult().Message(), "Source reader is null.");

    // A short image fails Next and keeps the previous output.
    Bytes good;
    Put<std::int32_t>(good, 0, 3);
    DiffConfig config;
    config.Pairs = {{"a", "a", "z"}};
    DiffIterator it(Reader({good, Bytes(2)}, {1, 2}), layout, config);
    ASSERT_TRUE(*it.Next());
    ResultOr<bool> next = it.Next();
    EXPECT_EQ(next.Code(), 0x712u);
    EXPECT_EQ(next.GetResult().Message(), "Symbol data out of range.");
    EXPECT_EQ(it.CurrentTimestamp(), 1);
}

std::vector<std::int64_t> GridTimes(ResampleIterator& it) {
    std::vector<std::int64_t> times;
    while (true) {
        ResultOr<bool> next = it.Next();
        QV_EXPECT_OK(next) << next.GetResult().ToString();
        if (!next.IsOk() || !*next)
            return times;
        times.push_back(it.CurrentTimestamp());
    }
}

TEST(ResampleIteratorTest, GridPoints) {
    const DatasetLayout layout{Entry("v", TypeId::INT, 0)};
    struct Case {
        std::int64_t step;
        std::vector<std::int64_t> times;
    } cases[] = {{4, {0, 4, 8}}, {5, {0, 5, 10}}, {20, {0}}};
    for (const Case& c : cases) {
        ResampleIterator it(Reader({Bytes(2), Bytes(2)}, {0, 10}), layout, ResampleConfig{0, 0, c.step, {}});
        EXPECT_EQ(GridTimes(it), c.times);
        QV_ASSERT_OK(it.Reset());
        EXPECT_EQ(GridTimes(it), c.times);
    }
    ResampleIterator single(Reader({{7, 0}}, {33}), layout, ResampleConfig{0, 0, 5, {}});
    ASSERT_TRUE(*single.Next());
    EXPECT_EQ(single.CurrentTimestamp(), 33);
    EXPECT_EQ(Get<std::int16_t>(single.CurrentData(0)), 7);
    EXPECT_FALSE(*single.Next());

    ResampleIterator empty(Reader({}, {}), layout, ResampleConfig{0, 0, 5, {}});
    EXPECT_FALSE(*empty.Next());
    QV_ASSERT_OK(empty.Reset());
    EXPECT_FALSE(*empty.Next());

    for (std::int64_t bad : {0, -3}) {
        ResampleIterator it(Reader({Bytes(2)}, {0}), layout, ResampleConfig{0, 0, bad, {}});
        EXPECT_EQ(it.Next().GetResult().Message(), "NewStepSize must be > 0.");
        EXPECT_EQ(it.Next().GetResult().Message(), "NewStepSize must be > 0.");
    }
    ResampleIterator noLayout(Reader({Bytes(2)}, {0}), {}, ResampleConfig{0, 0, 1, {}});
    EXPECT_EQ(noLayout.Next().GetResult().Message(), "Input layout is empty.");
}

TEST(ResampleIteratorTest, InterpolatesNumbersAndHoldsTheRest) {
    const DatasetLayout layout{Entry("i", TypeId::INT, 0), Entry("b", TypeId::BOOL, 2), Entry("r", TypeId::LREAL, 3),
                               Entry("u", TypeId::USINT, 11)};
    Bytes first, second;
    Put<std::int16_t>(first, 0, 0);
    Put<std::uint8_t>(first, 2, 1);
    Put<double>(first, 3, 1.0);
    Put<std::uint8_t>(first, 11, 200);
    Put<std::int16_t>(second, 0, 3);
    Put<std::uint8_t>(second, 2, 0);
    Put<double>(second, 3, 2.0);
    Put<std::uint8_t>(second, 11, 100);

    ResampleIterator linear(Reader({first, second}, {0, 10}), layout, ResampleConfig{0, 0, 5, {}});
    ASSERT_TRUE(*linear.Next());
    ASSERT_TRUE(*linear.Next());
    const std::uint8_t* mid = linear.CurrentData(0);
    EXPECT_EQ(Get<std::int16_t>(mid, 0), 1);  // 1.5 truncates toward zero
    EXPECT_EQ(mid[2], 1);                     // BOOL holds the earlier sample
    EXPECT_EQ(Get<double>(mid, 3), 1.5);
    EXPECT_EQ(mid[11], 150);
    ASSERT_TRUE(*linear.Next());
    EXPECT_EQ(Get<std::int16_t>(linear.CurrentData(0), 0), 3);

    ResampleIterator hold(Reader({first, second}, {0, 10}), layout, ResampleConfig{0, 1, 5, {}});
    ASSERT_TRUE(*hold.Next());
    ASSERT_TRUE(*hold.Next());
    EXPECT_EQ(hold.CurrentTimestamp(), 5);
    EXPECT_EQ(Get<double>(hold.CurrentData(0), 3), 1.0);

    // Of two samples with one time stamp the later is the lower sample.
    Bytes third = second;
    Put<std::int16_t>(third, 0, 9);
    ResampleIterator same(Reader({first, second, third}, {0, 10, 10}), layout, ResampleConfig{0, 0, 10, {}});
    ASSERT_TRUE(*same.Next());
    ASSERT_TRUE(*same.Next());
    EXPECT_EQ(Get<std::int16_t>(same.CurrentData(0), 0), 9);
}

}  // namespace stream_iterators_test
}  // namespace
}  // namespace QvMeasSrv
