/*
 * Runs the align and join iterators over small in-memory sources and compares complete output
 * rows. Helpers build one-symbol integer sources, and Rows drains an iterator into value, value,
 * time triples, so most expectations read as tables. Row matching, timestamps, zero filling and
 * the errors kept from setup are covered.
 */
#include "measlib/query/align_join_iterators.h"

#include <gtest/gtest.h>

#include "measlib/testing/test_support.h"
#include "query_test_support.h"

namespace QvMeasSrv {
namespace {
namespace align_join_iterators_test {

using Testing::Bytes;
using Testing::Get;
using Testing::Put;
using Testing::VectorReader;

DatasetSymbolInfo Entry(const std::string& name, TypeId type, std::uint32_t offset) {
    DatasetSymbolInfo entry;
    entry.symbol = Cfg::Symbol(name, type, offset);
    entry.offset = offset;
    return entry;
}

// A source of DINT values v at the given times.
DataImageReaderPtr Dints(std::vector<std::int32_t> values, std::vector<std::int64_t> times) {
    std::vector<Bytes> images;
    for (std::int32_t v : values) {
        Bytes image;
        Put(image, 0, v);
        images.push_back(image);
    }
    return std::make_unique<VectorReader>(std::move(images), std::move(times));
}

std::vector<DataImageReaderPtr> Sources(DataImageReaderPtr a, DataImageReaderPtr b) {
    std::vector<DataImageReaderPtr> sources;
    sources.push_back(std::move(a));
    sources.push_back(std::move(b));
    return sources;
}

// (value of source 0, value of source 1, time) of every output sample.
std::vector<std::vector<std::int64_t>> Rows(IDataImageReader& it) {
    // An error ends the loop just like the end of data, but it is also recorded as a test failure,
    // so a short table is not mistaken for a normal finish.
    std::vector<std::vector<std::int64_t>> rows;
    for (;;) {
        ResultOr<bool> next = it.Next();
        QV_EXPECT_OK(next) << next.GetResult().ToString();
        if (!next.IsOk() || !*next)
            return rows;
        // Both sources end up in a single output buffer, the second DINT following the first: 4 +
        // 4 bytes.
        EXPECT_EQ(it.CurrentSize(0), 8u);
        rows.push_back(
            {Get<std::int32_t>(it.CurrentData(0), 0), Get<std::int32_t>(it.CurrentData(0), 4), it.CurrentTimestamp()});
    }
}

// Both symbols sit at offset 0 of their own source, so the output layout has to move the second
// one to offset 4.
const std::vector<DatasetLayout> kLayouts{{Entry("a", TypeId::DINT, 0)}, {Entry("b", TypeId::DINT, 0)}};

TEST(AlignNIteratorTest, SequentialAndNearestModes) {
    Cfg::Align config;
    config.Mode = AlignMode::Sequential;
    // Sequential mode pairs by position and ignores time when matching. It stops with the shorter
    // source, so values 4 and 5 are dropped, and each row bears the later of its two times.
    AlignNIterator sequential(Sources(Dints({1, 2, 3, 4, 5}, {0, 1, 2, 3, 4}), Dints({10, 20, 30}, {5, 6, 7})),
                              kLayouts, config);
    EXPECT_EQ(Rows(sequential), (std::vector<std::vector<std::int64_t>>{{1, 10, 5}, {2, 20, 6}, {3, 30, 7}}));
    ASSERT_EQ(sequential.OutputLayout().size(), 2u);
    EXPECT_EQ(sequential.OutputLayout()[1].offset, 4u);
    // Reset walks the rows again without reading the sources.
    QV_ASSERT_OK(sequential.Reset());
    EXPECT_EQ(Rows(sequential).size(), 3u);

    config.Mode = AlignMode::Nearest;
    // The sample at 100 is equally far from 90 and 110, and the earlier one wins. The sample at
    // 200 takes 110 although it is 90 away, and that value is used just once here. Rows keep the
    // time of source 0.
    AlignNIterator nearest(Sources(Dints({1, 2}, {100, 200}), Dints({10, 20}, {90, 110})), kLayouts, config);
    EXPECT_EQ(Rows(nearest), (std::vector<std::vector<std::int64_t>>{{1, 10, 100}, {2, 20, 200}}));
    // With a limit of 50 the first pair, 10 apart, survives; the second, 90 apart, is dropped
    // along with its row.
    config.MaxDistance = 50;
    AlignNIterator limited(Sources(Dints({1, 2}, {100, 200}), Dints({10, 20}, {90, 110})), kLayouts, config);
    EXPECT_EQ(Rows(limited), (std::vector<std::vector<std::int64_t>>{{1, 10, 100}}));

    // One source without samples is enough to leave no rows, and this is a normal end rather than
    // an error.
    AlignNIterator empty(Sources(Dints({}, {}), Dints({10}, {0})), kLayouts, Cfg::Align{});
    EXPECT_FALSE(*empty.Next());
}

TEST(AlignNIteratorTest, TimeMode) {
    Cfg::Align config;
    config.Mode = AlignMode::Time;
    // Time 1 has no partner and gives no row. The repeated time 2 is paired in order, 2 with 20
    // and 3 with 21, instead of producing all four combinations.
    AlignNIterator it(Sources(Dints({1, 2, 3, 4}, {1, 2, 2, 3}), Dints({20, 21, 30}, {2, 2, 3})), kLayouts, config);
    std::vector<std::vector<std::int64_t>> rows = Rows(it);
    EXPECT_EQ(rows, (std::vector<std::vector<std::int64_t>>{{2, 20, 2}, {3, 21, 2}, {4, 30, 3}}));

    // The offset is subtracted from the source's time before matching: 7 - 5 = 2 meets the sample
    // at 2, and the row reports the shifted time.
    config.SourceOffsets = {{0}, {5}};
    AlignNIterator shifted(Sources(Dints({1}, {2}), Dints({7}, {7})), kLayouts, config);
    EXPECT_EQ(Rows(shifted), (std::vector<std::vector<std::int64_t>>{{1, 7, 2}}));
}

// Construction succeeds even with unusable arguments; the failure is held and handed out by Next.
TEST(AlignNIteratorTest, SetupFailures) {
    Cfg::Align key;
    key.Mode = AlignMode::Key;
    struct Case {
        const char* keyName;
        std::uint32_t code;
        const char* message;
    } cases[] = {{"", 0x70B, "AlignNIterator: key mode requires KeyColumn."},
                 {"a", 0x70C, "AlignNIterator: key column not found: a"}};
    for (const Case& c : cases) {
        key.KeyColumn.Name = c.keyName;
        AlignNIterator it(Sources(Dints({1}, {0}), Dints({1}, {0})), kLayouts, key);
        // Repeated calls must keep giving the same code and message, so the error is not used up
        // by the first caller.
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(it.Next().Code(), c.code);
            EXPECT_EQ(it.Next().GetResult().Message(), c.message);
        }
    }
    std::vector<DataImageReaderPtr> one;
    one.push_back(Dints({1}, {0}));
    AlignNIterator single(std::move(one), {kLayouts[0]}, Cfg::Align{});
    EXPECT_EQ(single.Next().GetResult().Message(), "AlignNIterator requires at least 2 sources.");
    AlignNIterator layouts(Sources(Dints({1}, {0}), Dints({1}, {0})), {kLayouts[0]}, Cfg::Align{});
    EXPECT_EQ(layouts.Next().GetResult().Message(), "AlignNIterator: layout count must match source count.");
    // Null sources and empty layouts are reported with the index of the offending entry, here the
    // second.
    AlignNIterator null(Sources(Dints({1}, {0}), nullptr), kLayouts, Cfg::Align{});
    EXPECT_EQ(null.Next().GetResult().Message(), "AlignNIterator: null source at index 1");
    AlignNIterator emptyLayout(Sources(Dints({1}, {0}), Dints({1}, {0})), {kLayouts[0], {}}, Cfg::Align{});
    EXPECT_EQ(emptyLayout.Next().GetResult().Message(), "AlignNIterator: empty layout at index 1");
}

TEST(AlignNIteratorTest, ShortImagesAreZeroFilled) {
    const std::vector<DatasetLayout> layouts{{Entry("a", TypeId::LINT, 0)}, {Entry("b", TypeId::DINT, 0)}};
    // Two bytes stand in for an eight-byte LINT. The remaining six must read as zero, which gives
    // 0x0201 in little-endian order, and the DINT still starts at offset 8 for a total of 12
    // bytes.
    std::vector<Bytes> shortImages{{1, 2}};
    Cfg::Align config;
    config.Mode = AlignMode::Sequential;
    AlignNIterator it(
        Sources(std::make_unique<VectorReader>(shortImages, std::vector<std::int64_t>{4}), Dints({9}, {3})), layouts,
        config);
    ASSERT_TRUE(*it.Next());
    ASSERT_EQ(it.CurrentSize(0), 12u);
    EXPECT_EQ(Get<std::int64_t>(it.CurrentData(0), 0), 0x0201);
    EXPECT_EQ(Get<std::int32_t>(it.CurrentData(0), 8), 9);
    // The row takes the later time, 4, although the other source has 3.
    EXPECT_EQ(it.CurrentTimestamp(), 4);
}

// A repeated key is matched one to one: the single left C takes the first right C, at time 11. The
// right C at 12 is left over and so appears only in right and full joins. Where a side has no
// partner its value is zero and the row carries the time of the side that exists.
TEST(JoinNIteratorTest, JoinTypes) {
    // Keys A, B, C against B, C, C.
    const std::vector<std::int32_t> left{'A', 'B', 'C'}, right{'B', 'C', 'C'};
    const std::vector<DatasetLayout> layouts{{Entry("k", TypeId::DINT, 0)}, {Entry("k", TypeId::DINT, 0)}};
    struct Case {
        JoinType type;
        std::vector<std::vector<std::int64_t>> rows;
    } cases[] = {
        {JoinType::Inner, {{'B', 'B', 10}, {'C', 'C', 11}}},
        {JoinType::Left, {{'A', 0, 0}, {'B', 'B', 10}, {'C', 'C', 11}}},
        {JoinType::Right, {{'B', 'B', 10}, {'C', 'C', 11}, {0, 'C', 12}}},
        {JoinType::Full, {{'A', 0, 0}, {'B', 'B', 10}, {'C', 'C', 11}, {0, 'C', 12}}},
    };
    for (const Case& c : cases) {
        Cfg::Join config;
        config.Type = c.type;
        config.KeyColumns = {{0, 0.0, "k"}};
        JoinNIterator it(Sources(Dints(left, {0, 1, 2}), Dints(right, {10, 11, 12})), layouts, config);
        std::vector<std::vector<std::int64_t>> rows = Rows(it);
        EXPECT_EQ(rows, c.rows) << static_cast<int>(c.type);
        // The symbol's own offset has to be moved together with its place in the output; both
        // inputs had 0.
        EXPECT_EQ(it.OutputLayout()[1].symbol.IndexOffset, 4u);
    }
}

TEST(JoinNIteratorTest, TolerantKeysAndFailures) {
    const std::vector<DatasetLayout> layouts{{Entry("x", TypeId::REAL, 0)}, {Entry("x", TypeId::REAL, 0)}};
    auto reals = [](std::vector<float> values) {
        std::vector<Bytes> images;
        for (float v : values) {
            Bytes image;
            Put(image, 0, v);
            images.push_back(image);
        }
        // Every sample has time 0, so matches can come only from the keys.
        return std::make_unique<VectorReader>(std::move(images), std::vector<std::int64_t>(values.size(), 0));
    };
    Cfg::Join config;
    // The tolerance of 0.1 joins 1.0 with 1.05, which are 0.05 apart, while 3.0 and 2.0 stay
    // unmatched and give no row under the default join type.
    config.KeyColumns = {{0, 0.1, "x"}};
    JoinNIterator it(Sources(reals({1.0f, 3.0f}), reals({1.05f, 2.0f})), layouts, config);
    QV_ASSERT_OK(it.InitResult()) << it.InitResult().ToString();
    ASSERT_TRUE(*it.Next());
    // Each side keeps its own key value; the right one is not replaced by the left key it matched.
    EXPECT_FLOAT_EQ(Get<float>(it.CurrentData(0), 4), 1.05f);
    EXPECT_FALSE(*it.Next());

    // The last case combines a negative tolerance with a second key column of tolerance 0.5, and
    // it must be refused.
    struct Case {
        std::vector<Cfg::KeyColumn> keys;
        std::uint32_t code;
        std::string message;
    } cases[] = {
        {{}, 0x70B, "JoinNIterator requires at least one key column."},
        {{{0, 0, "y"}}, 0x70C, "JoinNIterator: key column not found: y"},
        {{{0, -1, "x"}, {0, 0.5, "x"}}, 0x70B, "Key tolerance must be >= 0."},
    };
    for (const Case& c : cases) {
        Cfg::Join bad;
        bad.KeyColumns = c.keys;
        JoinNIterator failing(Sources(reals({1}), reals({1})), layouts, bad);
        EXPECT_EQ(failing.Next().Code(), c.code);
        EXPECT_EQ(failing.Next().GetResult().Message(), c.message);
    }
    // A lone negative tolerance is ignored.
    Cfg::Join negative;
    negative.KeyColumns = {{0, -1, "x"}};
    JoinNIterator ignored(Sources(reals({1}), reals({1})), layouts, negative);
    QV_EXPECT_OK(ignored.InitResult());
}

}  // namespace align_join_iterators_test
}  // namespace
}  // namespace QvMeasSrv
