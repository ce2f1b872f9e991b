#include "measlib/query/query_filter.h"

#include <gtest/gtest.h>

#include "measlib/foundation/base64.h"
#include "measlib/query/filter_iterator.h"
#include "measlib/testing/test_support.h"
#include "query_test_support.h"

namespace QvMeasSrv {
namespace {
namespace query_filter_test {

using Testing::Bytes;
using Testing::Put;
using Testing::VectorReader;

DatasetSymbolInfo Entry(const std::string& name, TypeId type, std::uint32_t offset, std::uint32_t buffer = 0) {
    DatasetSymbolInfo entry;
    entry.symbol = Cfg::Symbol(name, type, offset);
    entry.bufferIndex = buffer;
    entry.offset = offset;
    return entry;
}

std::string Base64(const void* data, std::size_t size) {
    std::string text(4 * ((size + 2) / 3), '\0');
    text.resize(Base64Encode(data, size, text.data(), text.size()));
    return text;
}

template <class T>
Cfg::Symbol Constant(TypeId type, T value) {
    Cfg::Symbol symbol("c", type, 0);
    symbol.Properties.push_back(Cfg::Property("InitValue", Base64(&value, sizeof value)));
    return symbol;
}

Cfg::Symbol TextConstant(const std::string& text) {
    Cfg::Symbol symbol("c", TypeId::STRING, 0);
    symbol.Properties.push_back(Cfg::Property("InitValue", Base64(text.data(), text.size())));
    return symbol;
}

Cfg::Comparison Compare(const Cfg::Symbol& lhs, const Cfg::Symbol& rhs, const std::string& op) {
    Cfg::Comparison comparison;
    comparison.Lhs = lhs;
    comparison.Rhs = rhs;
    comparison.Operator = op;
    return comparison;
}

TEST(DecodeBase64Test, LengthsAndPadding) {
    struct Case {
        const char* text;
        std::size_t bytes;
    } cases[] = {{"", 0},     {"Q", 0},      {"QQ", 1},    {"QUI", 2},  {"QUJD", 3}, {"QQ==", 1},
                 {"QUI=", 2}, {"QUJDRA", 4}, {"QUJDR", 0}, {"Q=JD", 0}, {"QU*D", 0}};
    for (const Case& c : cases)
        EXPECT_EQ(DecodeBase64(c.text).size(), c.bytes) << c.text;
    EXPECT_EQ(DecodeBase64("QUJD"), (std::vector<std::uint8_t>{'A', 'B', 'C'}));
}

TEST(StringComparisonOpTest, Parsing) {
    EXPECT_EQ(ParseStringComparisonOp("EQ"), StringComparisonOp::Equal);
    EXPECT_EQ(ParseStringComparisonOp("=="), StringComparisonOp::Equal);
    EXPECT_EQ(ParseStringComparisonOp("Ne"), StringComparisonOp::NotEqual);
    EXPECT_EQ(ParseStringComparisonOp("StartsWith"), StringComparisonOp::StartsWith);
    EXPECT_EQ(ParseStringComparisonOp("endswith"), StringComparisonOp::EndsWith);
    EXPECT_EQ(ParseStringComparisonOp("CONTAINS"), StringComparisonOp::Contains);
    EXPECT_EQ(ParseStringComparisonOp("like"), StringComparisonOp::Unsupported);
}

TEST(QueryFilterTest, InitFailures) {
    const DatasetLayout layout{Entry("x", TypeId::DINT, 0), Entry("y", TypeId::DINT, 10)};
    Cfg::Symbol noValue("c", TypeId::DINT, 0);
    Cfg::Symbol badValue = noValue;
    badValue.Properties.push_back(Cfg::Property("InitValue", "Q"));
    struct Case {
        Cfg::Comparison comparison;
        std::uint32_t code;
        std::string message;
        std::string cause;
    } cases[] = {
        {Compare(Cfg::Symbol("missing", TypeId::DINT, 0xFFFFFFFFu), noValue, "=="), 0x70C,
         "Failed to resolve LHS symbol binding for query filter. Filter symbol 'missing' not found in dataset layout.",
         ""},
        {Compare(layout[1].symbol, noValue, "=="), 0x70B, "LHS symbol offset + size exceeds sample size.", ""},
        {Compare(layout[0].symbol, badValue, "=="), 0x8007,
         "Failed to decode RHS constant for query filter. Failed to decode base64 InitValue for symbol 'c'.", ""},
        {Compare(layout[0].symbol, noValue, "="), 0x701,
         "Failed to add comparison to query filter. Operator token '19' is not supported.", ""},
    };
    for (const Case& c : cases) {
        Cfg::FilterConfig config;
        config.Comparisons = {c.comparison};
        QueryFilter filter;
        Result r = filter.Init(config, layout, 12);
        EXPECT_EQ(r.Code(), c.code) << c.message;
        EXPECT_EQ(r.Message(), c.message);
        EXPECT_FALSE(filter.IsInitialized());
    }
    Cfg::FilterConfig config;
    config.Comparisons = {Compare(layout[0].symbol, noValue, "==")};
    QueryFilter filter;
    EXPECT_EQ(filter.Init(config, layout, 0).Message(), "Sample size must be greater than zero for query filter.");

    // Neither script nor comparisons: everything passes.
    QueryFilter open;
    QV_ASSERT_OK(open.Init(Cfg::FilterConfig{}, layout, 0));
    EXPECT_TRUE(open.Evaluate(MemSample()));
}

TEST(QueryFilterTest, StringsInDynamicBuffers) {
    const DatasetLayout layout{Entry("n", TypeId::DINT, 0), Entry("s", TypeId::STRING, 0, 1)};
    Cfg::Symbol lhs = layout[1].symbol;
    lhs.Size = 16;
    lhs.IndexOffset = 0xFFFFFFFFu;  // found by name, not by the offset "n" has too
    struct Case {
        const char* op;
        const char* constant;
        const char* text;
        bool expected;
    } cases[] = {
        {"EQ", "abc", "abc", true},        {"EQ", "abc", "abcd", false},    {"!=", "abc", "abcd", true},
        {"startswith", "ab", "abc", true}, {"endswith", "bc", "abc", true}, {"endswith", "abcd", "bc", false},
        {"contains", "", "xyz", true},     {"contains", "y", "xyz", true},  {"like", "zzz", "abc", true},
    };
    for (const Case& c : cases) {
        Cfg::FilterConfig config;
        config.Comparisons = {Compare(lhs, TextConstant(std::string(c.constant) + '\0'), c.op)};
        QueryFilter filter;
        Result init = filter.Init(config, layout, 4);
        QV_ASSERT_OK(init) << c.op << " " << init.ToString();
        const std::string text = std::string(c.text) + '\0' + "tail";
        const Bytes main(4);
        MemSample sample(std::vector<SampleSpan>{{4, main.data()},
                                                 {static_cast<std::uint32_t>(text.size()),
                                                  reinterpret_cast<const std::uint8_t*>(text.data())}},
                         0);
        EXPECT_EQ(filter.Evaluate(sample), c.expected) << c.text << " " << c.op << " " << c.constant;
    }

    // Or: the first holding comparison decides; a missing buffer holds.
    Cfg::FilterConfig config;
    config.Flags = DataFilterFlags::FilterFlagOr;
    config.Comparisons = {Compare(lhs, TextConstant("no"), "=="), Compare(lhs, TextConstant("abc"), "==")};
    QueryFilter filter;
    QV_ASSERT_OK(filter.Init(config, layout, 4));
    const std::string abc = "abc";
    const Bytes main(4);
    EXPECT_TRUE(filter.Evaluate(MemSample(
        std::vector<SampleSpan>{{4, main.data()}, {3, reinterpret_cast<const std::uint8_t*>(abc.data())}}, 0)));
    EXPECT_TRUE(filter.Evaluate(MemSample(main, 0)));
}

TEST(QueryFilterTest, PreLinkChecksPatternsOnlyForMainBufferSymbols) {
    Cfg::Symbol text("t", TypeId::STRING, 0);
    text.Size = 8;
    DatasetLayout layout{{text, 0, 0}, Entry("n", TypeId::DINT, 8)};
    Cfg::FilterConfig config;
    config.Comparisons = {Compare(text, TextConstant(std::string("(") + '\0'), "search")};
    QueryFilter filter;
    Result r = filter.Init(config, layout, 12);
    EXPECT_EQ(r.Code(), 0x70Eu);
    EXPECT_EQ(r.Message(), "Failed to pre-link compound condition. Invalid regex expression.");

    // With another comparison in a dynamic buffer there is no pre-link, and
    // the binding failure at evaluation lets the sample pass.
    layout[1].bufferIndex = 1;
    config.Comparisons.push_back(Compare(layout[1].symbol, Constant<std::int32_t>(TypeId::DINT, 1), "=="));
    QV_ASSERT_OK(filter.Init(config, layout, 12));
    const Bytes image(12), other(4);
    EXPECT_TRUE(filter.Evaluate(MemSample(std::vector<SampleSpan>{{12, image.data()}, {4, other.data()}}, 0)));
}

TEST(QueryFilterTest, ShortStringConstantInMainBuffer) {
    Cfg::Symbol lhs("s", TypeId::STRING, 0);
    lhs.Size = 11;
    Cfg::Symbol rhs = TextConstant(std::string("ab") + '\0');
    const DatasetLayout layout{{lhs, 0, 0}};
    Cfg::FilterConfig config;
    config.Comparisons = {Compare(lhs, rhs, "startswith")};
    QueryFilter filter;
    QV_ASSERT_OK(filter.Init(config, layout, 11));
    Bytes image(11, 0);
    image[0] = 'a';
    image[1] = 'b';
    image[2] = 'c';
    EXPECT_TRUE(filter.Evaluate(MemSample(image, 0)));
    image[0] = 'x';
    EXPECT_FALSE(filter.Evaluate(MemSample(image, 0)));
}

std::unique_ptr<VectorReader> DintReader(std::vector<std::int32_t> values) {
    std::vector<Bytes> images;
    std::vector<std::int64_t> times;
    for (std::int32_t v : values) {
        Bytes image;
        Put(image, 0, v);
        images.push_back(image);
        times.push_back(static_cast<std::int64_t>(times.size()));
    }
    return std::make_unique<VectorReader>(std::move(images), std::move(times));
}

TEST(QueryFilterTest, ScriptFilters) {
    const DatasetLayout layout{Entry("x", TypeId::DINT, 0)};
    Cfg::FilterConfig config;
    config.Script = "x > 3";
    QueryFilter filter;
    Result init = filter.Init(config, layout, 4);
    QV_ASSERT_OK(init) << init.ToString();
    for (std::int32_t value : {1, 5}) {
        Bytes image;
        Put(image, 0, value);
        EXPECT_EQ(filter.Evaluate(MemSample(image, 0)), value > 3) << value;
    }
    // An empty main buffer passes.
    EXPECT_TRUE(filter.Evaluate(MemSample(std::vector<SampleSpan>{{0, nullptr}}, 0)));

    config.Flags = DataFilterFlags::FilterFlagScriptBody;
    config.Script = "var y = x;";
    Result body = filter.Init(config, layout, 4);
    EXPECT_EQ(body.Code(), 0x70Bu);
    EXPECT_EQ(body.Message(), "Script filter body must assign $__result.");
    EXPECT_FALSE(filter.IsInitialized());

    config.Flags = 0;
    config.Script = "x >";
    EXPECT_EQ(filter.Init(config, layout, 4).Message().rfind("Failed to compile filter script.", 0), 0u);
    EXPECT_EQ(filter.Init(config, layout, 0).Message(), "Sample size must be greater than zero for script filter.");

    // A run that fails rejects the sample: the main buffer is shorter than x.
    config.Script = "x > 3";
    QV_ASSERT_OK(filter.Init(config, layout, 4));
    EXPECT_FALSE(filter.Evaluate(MemSample(Bytes{9, 0}, 0)));
}

TEST(FilterIteratorTest, DeliversPassingSamples) {
    const DatasetLayout layout{Entry("x", TypeId::DINT, 0)};
    Cfg::FilterConfig config;
    config.Comparisons = {Compare(layout[0].symbol, Constant<std::int32_t>(TypeId::DINT, 3), ">")};
    FilterIterator it(DintReader({1, 5, 2, 7}), layout, config);
    QV_ASSERT_OK(it.Status());
    ResultOr<bool> next = it.Next();
    QV_ASSERT_OK(next) << next.GetResult().ToString();
    ASSERT_TRUE(*next);
    EXPECT_EQ(it.CurrentTimestamp(), 1);
    ASSERT_TRUE(*it.Next());
    EXPECT_EQ(it.CurrentTimestamp(), 3);
    EXPECT_FALSE(*it.Next());
}

TEST(FilterIteratorTest, NothingPassesAndEverythingPasses) {
    const DatasetLayout layout{Entry("x", TypeId::LREAL, 0)};
    std::vector<Bytes> images(3);
    for (int i = 0; i < 3; ++i)
        Put<double>(images[i], 0, i);
    Cfg::FilterConfig config;
    config.Comparisons = {Compare(layout[0].symbol, Constant<double>(TypeId::LREAL, 9.0), "==")};
    config.Comparisons[0].Tolerance = 0.5;  // not used by filters: comparisons are exact
    FilterIterator none(std::make_unique<VectorReader>(images, std::vector<std::int64_t>{0, 1, 2}), layout, config);
    ResultOr<bool> first = none.Next();
    QV_ASSERT_OK(first);
    EXPECT_FALSE(*first);

    FilterIterator all(std::make_unique<VectorReader>(images, std::vector<std::int64_t>{0, 1, 2}), layout,
                       Cfg::FilterConfig{});
    int count = 0;
    while (*all.Next())
        ++count;
    EXPECT_EQ(count, 3);
}

TEST(FilterIteratorTest, NullSourceAndSetupFailures) {
    const DatasetLayout layout{Entry("x", TypeId::DINT, 0)};
    FilterIterator none(nullptr, layout, Cfg::FilterConfig{});
    EXPECT_EQ(none.Next().Code(), 0x70Bu);
    EXPECT_EQ(none.Reset().Code(), 0x712u);
    EXPECT_EQ(none.SourceCount(), 0u);
    EXPECT_EQ(none.CurrentData(0), nullptr);

    Cfg::FilterConfig config;
    config.Comparisons = {
        Compare(Cfg::Symbol("gone", TypeId::DINT, 0xFFFFFFFFu), Constant<std::int32_t>(TypeId::DINT, 1), "==")};
    FilterIterator missing(DintReader({1}), layout, config);
    EXPECT_EQ(
        missing.Next().GetResult().Message(),
        "Failed to resolve LHS symbol binding for query filter. Filter symbol 'gone' not found in dataset layout.");
    QV_EXPECT_OK(missing.Reset());

    // Only dynamic-buffer symbols: no main buffer to compare in.
    const DatasetLayout dynamic{Entry("x", TypeId::DINT, 0, 1)};
    config.Comparisons[0].Lhs = dynamic[0].symbol;
    FilterIterator noMain(DintReader({1}), dynamic, config);
    EXPECT_EQ(noMain.Next().GetResult().Message(), "Sample size must be greater than zero for query filter.");
}

}  // namespace query_filter_test
}  // namespace
}  // namespace QvMeasSrv
