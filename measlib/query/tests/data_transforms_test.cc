/*
 * Checks DataTransformSet from both ends: Build turns an input layout and a list of configurations
 * into an output layout, and Apply then writes one input sample into a BufSample laid out that
 * way. Hand-packed byte images go in through MemSample, so expected offsets and values can be
 * worked out by hand. Apply depends on a successful Build, and a further Build on the same set
 * replaces the earlier layout and transforms. The last test puts a set behind TransformIterator
 * and pulls samples through it one at a time.
 */
#include "measlib/query/data_transforms.h"

#include <gtest/gtest.h>

#include <cmath>

#include "measlib/query/stream_iterators.h"
#include "measlib/testing/test_support.h"
#include "query_test_support.h"

namespace QvMeasSrv {
namespace {
namespace data_transforms_test {

using Testing::Bytes;
using Testing::Get;
using Testing::Put;

// The offset goes into both the symbol and the entry, so the two agree. Offsets count within one
// buffer, which is why entries in different buffers may both start at 0.
DatasetSymbolInfo Entry(const std::string& name, TypeId type, std::uint32_t offset, std::uint32_t buffer = 0) {
    DatasetSymbolInfo entry;
    entry.symbol = Cfg::Symbol(name, type, offset);
    entry.bufferIndex = buffer;
    entry.offset = offset;
    return entry;
}

// The input is given by name alone, so the transform has to find its real type and position in the
// layout handed to Build. Without an output name, Outputs stays empty and the result takes the
// input's name.
Cfg::TransformConfig Scalar(std::uint32_t kind, const std::string& input, const std::string& output = "") {
    Cfg::TransformConfig config;
    config.Kind = kind;
    config.Inputs = {Cfg::Symbol(input, TypeId::None, 0u)};
    if (!output.empty())
        config.Outputs = {Cfg::Symbol(output, TypeId::None, 0u)};
    return config;
}

// Joining name and offset, as in scaled@14, lets one vector comparison check the order, names and
// packing of a layout together.
std::vector<std::string> Names(const DatasetLayout& layout) {
    std::vector<std::string> names;
    for (const DatasetSymbolInfo& entry : layout)
        names.push_back(entry.symbol.Name + "@" + std::to_string(entry.offset));
    return names;
}

TEST(DataTransformSetTest, LayoutWithAndWithoutPassThrough) {
    // Packed without padding: a fills bytes 0 to 3, b 4 to 5 and c 6 to 13, so the first free byte
    // is 14.
    const DatasetLayout input{Entry("a", TypeId::DINT, 0), Entry("b", TypeId::UINT, 4), Entry("c", TypeId::LREAL, 6)};
    Cfg::TransformConfig mask = Scalar(Cfg::TransformKind::Bitmask, "b");  // replaces b in place
    mask.Mask = 0x00FF;
    Cfg::TransformConfig scale = Scalar(Cfg::TransformKind::ScaleOffset, "a", "scaled");
    scale.Scale = 2.0;
    scale.Offset = 1.0;

    DataTransformSet set;
    QV_ASSERT_OK(set.Build(input, {scale, mask}, true, nullptr));
    EXPECT_EQ(Names(set.OutputLayout()), (std::vector<std::string>{"a@0", "b@4", "c@6", "scaled@14"}));
    EXPECT_EQ(set.OutputSize(), 22u);

    Bytes image;
    Put<std::int32_t>(image, 0, -3);
    Put<std::uint16_t>(image, 4, 0x1234);
    Put<double>(image, 6, 0.5);
    BufSample out;
    QV_ASSERT_OK(set.Apply(MemSample(image, 99), out));
    ASSERT_EQ(out.ImageSize(0), 22u);
    EXPECT_EQ(out.ImageTimestamp(), 99);
    EXPECT_EQ(Get<std::int32_t>(out.ImageData(0), 0), -3);
    EXPECT_EQ(Get<std::uint16_t>(out.ImageData(0), 4), 0x34);
    EXPECT_EQ(Get<double>(out.ImageData(0), 6), 0.5);
    // -3 * 2.0 + 1.0 = -5.0, stored as a double although a is a DINT.
    EXPECT_EQ(Get<double>(out.ImageData(0), 14), -5.0);

    DataTransformSet only;
    // Without pass-through the outputs follow the order of the configurations: scaled takes bytes
    // 0 to 7, so b moves from 4 to 8.
    QV_ASSERT_OK(only.Build(input, {scale, mask}, false, nullptr));
    EXPECT_EQ(Names(only.OutputLayout()), (std::vector<std::string>{"scaled@0", "b@8"}));

    DataTransformSet empty;
    // A set with no transforms and no pass-through is valid. Apply then gives an empty image but
    // still carries the timestamp over.
    QV_ASSERT_OK(empty.Build(input, {}, false, nullptr));
    BufSample none;
    QV_ASSERT_OK(empty.Apply(MemSample(image, 5), none));
    EXPECT_EQ(none.ImageSize(0), 0u);
    EXPECT_EQ(none.ImageTimestamp(), 5);
    EXPECT_FALSE(empty.HasTransforms());
    EXPECT_TRUE(empty.SupportsAll(9));
}

TEST(DataTransformSetTest, ScalarConversions) {
    // Each case runs its raw bytes through x * 2 + 1, so the result shows how they were read. All
    // 0xFF as ULINT is 2^64 - 1, which becomes 2^64 as a double. BOOL looks at the lowest bit:
    // 0x02 reads as 0 and gives 1, while 0x03 reads as 1 and gives 3. SINT 0xFF is -1 and gives
    // -1.
    struct Case {
        TypeId type;
        Bytes bytes;
        double expected;
    } cases[] = {
        {TypeId::ULINT, Bytes(8, 0xFF), 2.0 * 18446744073709551616.0 + 1.0},
        {TypeId::BOOL, {0x02}, 1.0},
        {TypeId::BOOL, {0x03}, 3.0},
        {TypeId::SINT, {0xFF}, -1.0},
    };
    for (const Case& c : cases) {
        DatasetLayout layout{Entry("x", c.type, 0)};
        Cfg::TransformConfig config = Scalar(Cfg::TransformKind::ScaleOffset, "x", "y");
        config.Scale = 2.0;
        config.Offset = 1.0;
        DataTransformSet set;
        QV_ASSERT_OK(set.Build(layout, {config}, false, nullptr));
        BufSample out;
        QV_ASSERT_OK(set.Apply(MemSample(c.bytes, 0), out));
        EXPECT_EQ(Get<double>(out.ImageData(0)), c.expected) << static_cast<int>(c.type);
    }
    // A symbol whose Size disagrees with its type: the bitmask writes nothing.
    DatasetSymbolInfo odd = Entry("x", TypeId::DINT, 0);
    odd.symbol.Size = 3;
    DataTransformSet set;
    QV_ASSERT_OK(set.Build({odd}, {Scalar(Cfg::TransformKind::Bitmask, "x", "y")}, false, nullptr));
    BufSample out;
    QV_EXPECT_OK(set.Apply(MemSample(Bytes{1, 2, 3}, 0), out));
    // Input missing from the sample.
    DataTransformSet wide;
    // Build accepts this because it sees layouts, not data. The shortage shows up in Apply: a LINT
    // needs 8 bytes and the sample holds 2.
    QV_ASSERT_OK(
        wide.Build({Entry("x", TypeId::LINT, 0)}, {Scalar(Cfg::TransformKind::ScaleOffset, "x")}, false, nullptr));
    EXPECT_EQ(wide.Apply(MemSample(Bytes{1, 2}, 0), out).Message(), "ScaleOffset transform: input out of range.");
}

TEST(DataTransformSetTest, BuildFailures) {
    const DatasetLayout input{Entry("a", TypeId::LREAL, 0), Entry("buf", TypeId::DINT, 0, 1)};
    DatasetLayout withBuffer = input;
    // The type name marks the entry as a dynamic-size buffer. In the unchanged input, buf stays an
    // ordinary DINT in buffer 1.
    withBuffer[1].symbol.TypeName = "IQvMeasBuffer";
    Cfg::TransformConfig unknown;
    unknown.Kind = 9;
    struct Case {
        Cfg::TransformConfig config;
        std::uint32_t code;
        std::string message;
    } cases[] = {
        {Scalar(Cfg::TransformKind::Bitmask, "missing"), 0x70B, "Bitmask transform: input symbol 'missing' not found."},
        {Scalar(Cfg::TransformKind::Bitmask, "a"), 0x70B,
         "Bitmask transform: input symbol 'a' is not an integer type."},
        {Scalar(Cfg::TransformKind::ScaleOffset, "missing"), 0x70B,
         "ScaleOffset transform: input symbol 'missing' not found."},
        {unknown, 0x70B, "Unknown data transform kind: 9."},
    };
    for (const Case& c : cases) {
        DataTransformSet set;
        Result r = set.Build(input, {c.config}, false, nullptr);
        EXPECT_EQ(r.Code(), c.code) << c.message;
        EXPECT_EQ(r.Message(), c.message);
    }
    // Pass-through alone is enough to fail here, with no transform configured. The same set then
    // builds without pass-through, so a failed Build does not block a later one.
    DataTransformSet passing;
    Result r = passing.Build(withBuffer, {}, true, nullptr);
    EXPECT_EQ(r.Code(), 0x701u);
    EXPECT_EQ(r.Message(), "Data transform pass-through does not support dynamic-size buffer 'buf'.");
    QV_EXPECT_OK(passing.Build(withBuffer, {}, false, nullptr));
}

TEST(DataTransformSetTest, ScriptTransforms) {
    const DatasetLayout input{Entry("a", TypeId::DINT, 0), Entry("b", TypeId::LREAL, 4)};
    Cfg::TransformConfig single;
    single.Kind = Cfg::TransformKind::Script;
    single.Script = "b * 2.0 + a";
    single.Inputs = {input[0].symbol, input[1].symbol};
    single.Outputs = {Cfg::Symbol("Result", TypeId::DINT, 0u)};
    DataTransformSet set;
    Result built = set.Build(input, {single}, false, nullptr);
    QV_ASSERT_OK(built) << built.ToString();
    ASSERT_EQ(set.OutputLayout().size(), 1u);
    EXPECT_EQ(set.OutputLayout()[0].symbol.TypeId, TypeId::LREAL);  // whatever the configuration says
    Bytes image;
    Put<std::int32_t>(image, 0, 3);
    Put<double>(image, 4, 1.25);
    // A larger buffer 0 is bound with the layout's main size.
    image.resize(20, 0xEE);
    BufSample out;
    QV_ASSERT_OK(set.Apply(MemSample(image, 4), out));
    // 1.25 * 2.0 + 3 = 5.5. The fraction survives because the output is LREAL and not the
    // configured DINT.
    EXPECT_EQ(Get<double>(out.ImageData(0)), 5.5);

    // Several outputs: one named like an input starts with its value.
    Cfg::TransformConfig multi;
    multi.Kind = Cfg::TransformKind::Script;
    multi.Script = "a = a + 1; z = 0.5;";
    multi.Inputs = {input[0].symbol};
    // Having no type of its own, this output takes that of the input a: four bytes at 12, so z
    // starts at 16.
    Cfg::Symbol untyped;
    untyped.Name = "a";
    multi.Outputs = {untyped, Cfg::Symbol("z", TypeId::LREAL, 0u)};
    QV_ASSERT_OK(set.Build(input, {multi}, true, nullptr));
    // z is no input name, so the transform follows the passed-through a and b.
    EXPECT_EQ(Names(set.OutputLayout()), (std::vector<std::string>{"a@0", "b@4", "a@12", "z@16"}));
    QV_ASSERT_OK(set.Apply(MemSample(image, 4), out));
    // The passed-through a keeps 3, while the script's own a starts from that 3 and ends as 4 in a
    // separate slot.
    EXPECT_EQ(Get<std::int32_t>(out.ImageData(0), 0), 3);
    EXPECT_EQ(Get<std::int32_t>(out.ImageData(0), 12), 4);
    EXPECT_EQ(Get<double>(out.ImageData(0), 16), 0.5);

    multi.Script = "a = ";
    Result bad = set.Build(input, {multi}, false, nullptr);
    // rfind with position 0 tests for a prefix, so further details may follow the fixed text.
    EXPECT_EQ(bad.Message().rfind("Script transform: compilation failed.", 0), 0u) << bad.Message();
}

TEST(DataTransformSetTest, ConditionTransformThroughIterator) {
    const DatasetLayout input{Entry("s", TypeId::STRING, 0, 1), Entry("n", TypeId::DINT, 0)};
    Cfg::TransformConfig condition;
    condition.Kind = Cfg::TransformKind::Condition;
    condition.Inputs = {input[0].symbol};
    condition.Outputs = {Cfg::Symbol("isAbc", TypeId::BOOL, 0u)};
    Cfg::Comparison comparison;
    comparison.Lhs = input[0].symbol;
    comparison.Lhs.IndexOffset = 0xFFFFFFFFu;
    // The declared size is 8 while the first sample delivers 3 bytes, and the comparison with
    // "abc" still holds.
    comparison.Lhs.Size = 8;
    comparison.Rhs = Cfg::Symbol("c", TypeId::STRING, 0u);
    comparison.Rhs.Properties.push_back(Cfg::Property("InitValue", "YWJj"));  // "abc"
    comparison.Operator = "==";
    condition.Comparisons = {comparison};

    // Shared ownership lets the lambda below keep the set alive for as long as the iterator may
    // call it.
    auto set = std::make_shared<DataTransformSet>();
    QV_ASSERT_OK(set->Build(input, {condition}, false, nullptr));
    ASSERT_EQ(set->OutputLayout().size(), 1u);
    EXPECT_EQ(set->OutputLayout()[0].symbol.TypeId, TypeId::BOOL);

    // Two samples: buffer 0 with n, buffer 1 with the text.
    class TwoBufferReader final : public IDataImageReader {
      public:
        std::uint32_t SourceCount() override { return 2; }
        Result Reset() override {
            index_ = -1;
            return Result();
        }
        // The increment comes first, so from -1 the calls reach index 0, 1 and then 2, which ends
        // the stream.
        ResultOr<bool> Next() override { return ++index_ < 2; }
        // Both read calls succeed without writing anything, so the text compared below comes
        // through CurrentData.
        Result Read(void*, std::uint32_t, std::int64_t*, std::uint32_t) override { return Result(); }
        Result ReadCopyInfo(DataArea*, std::uint32_t, std::int64_t*, std::uint32_t) override { return Result(); }
        std::int64_t CurrentTimestamp() override { return index_; }
        std::uint32_t CurrentSize(std::uint32_t i) override { return i == 0 ? 4 : 3; }
        // The pointers stay valid after the return: n is static, and string literals live for the
        // whole program.
        const std::uint8_t* CurrentData(std::uint32_t i) override {
            static const std::uint8_t n[4] = {};
            return i == 0 ? n : reinterpret_cast<const std::uint8_t*>(index_ == 0 ? "abc" : "abd");
        }

      private:
        int index_ = -1;
    };
    TransformIterator it(std::make_unique<TwoBufferReader>(), set->OutputLayout(),
                         [set](const IDataImageSample& in, BufSample& out) { return set->Apply(in, out); });
    ASSERT_TRUE(*it.Next());
    EXPECT_EQ(it.CurrentData(0)[0], 1);
    ASSERT_TRUE(*it.Next());
    EXPECT_EQ(it.CurrentData(0)[0], 0);
    EXPECT_EQ(it.CurrentTimestamp(), 1);
    EXPECT_FALSE(*it.Next());
}

}  // namespace data_transforms_test
}  // namespace
}  // namespace QvMeasSrv
