// The feature faces and the rule base, through Count, First and Last: link
// descriptions, activation checks, the refusal of rules whose links are not
// bound, and the values of the three features.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "feature_test_support.h"
#include "measlib/features/count_first_last.h"

namespace QvMeasSrv {
namespace {

using namespace QvCom;
using namespace Testing;
using ::testing::HasSubstr;

// ---------------------------------------------------------------------------
// Faces

TEST_F(FeatureTest, FacesNamesAndCreation) {
    QvComRef<CountFeatureImpl> count = Feature<CountFeatureImpl>("CountFeature");

    // The feature's identity is not its feature face.
    void* unknown = nullptr;
    void* face = nullptr;
    ASSERT_EQ(count->QvQueryInterface(kIidIQvUnknown, &unknown), kOk);
    ASSERT_EQ(count->QvQueryInterface(kIidIQvMeasFeature, &face), kOk);
    EXPECT_NE(unknown, face);
    static_cast<IQvUnknown*>(unknown)->QvRelease();
    static_cast<IQvUnknown*>(face)->QvRelease();
    EXPECT_EQ(count->QvQueryInterface(kZeroGuid, &face), kInvalidParameter);
    EXPECT_EQ(count->QvQueryInterface(kIidIQvMeasFeatureTemplate, nullptr), kInvalidParameter);

    uint32_t variants = 0, length = 0;
    ASSERT_EQ(count->GetFeatureInfo(&variants, nullptr, &length), kOk);
    EXPECT_EQ(variants, 1u);
    EXPECT_EQ(length, 5u);
    char three[3] = {'x', 'x', 'x'};
    length = 3;
    ASSERT_EQ(count->GetFeatureInfo(&variants, three, &length), kOk);
    EXPECT_EQ(std::string(three, 3), "Cou");
    EXPECT_EQ(length, 5u);

    uint32_t arguments = 0;
    EXPECT_EQ(count->GetTemplateArgumentCount(7, &arguments), kOk);
    EXPECT_EQ(arguments, 1u);

    IQvMeasFeatureRule* rule = nullptr;
    EXPECT_EQ(count->CreateDataRule(0, &rule), kTypeArgumentsMissing);
    EXPECT_EQ(rule, nullptr);
    const auto lines = host.Trace();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_THAT(lines[lines.size() - 2].text, HasSubstr("'Count' feature rules require type template arguments."));
    EXPECT_THAT(lines.back().text, HasSubstr("Failed to create data rule."));
    EXPECT_EQ(count->CreateTemplateDataRule(0, nullptr, 0, nullptr), kInvalidParameter);
    EXPECT_THAT(LastTrace(), HasSubstr("Rule pointer is null."));

    // A null type argument cannot be described.
    IQvMeasTypeEntry* none[] = {nullptr};
    EXPECT_LT(count->CreateTemplateDataRule(0, none, 1, &rule), 0);
    EXPECT_EQ(rule, nullptr);
    bool described = false, initialised = false;
    for (const auto& line : host.Trace()) {
        described =
            described || line.text.find("Failed to get value info for type ''. Type is null.") != std::string::npos;
        initialised = initialised || line.text.find("Failed to initialize Count feature rule.") != std::string::npos;
    }
    EXPECT_TRUE(described);
    EXPECT_TRUE(initialised);

    // Rules: identity is the rule face; only data rules have the data face.
    QvComRef<IQvMeasFeatureRule> data = Rule(count.Get(), false, "LREAL");
    QvComRef<IQvMeasFeatureRule> merge = Rule(count.Get(), true, "LREAL");
    ASSERT_EQ(data->QvQueryInterface(kIidIQvUnknown, &unknown), kOk);
    EXPECT_EQ(unknown, static_cast<void*>(data.Get()));
    static_cast<IQvUnknown*>(unknown)->QvRelease();
    ASSERT_EQ(data->QvQueryInterface(kIidIQvMeasFeatureDataRule, &face), kOk);
    static_cast<IQvUnknown*>(face)->QvRelease();
    face = &variants;
    EXPECT_EQ(merge->QvQueryInterface(kIidIQvMeasFeatureDataRule, &face), kNoInterface);
    EXPECT_EQ(face, nullptr);

    uint32_t sources = 0, destinations = 0, variant = 9, kind = 9;
    length = 10;
    ASSERT_EQ(merge->GetRuleInfo(&sources, &destinations, &variant, &kind, three, &length), kOk);
    EXPECT_EQ(sources, kAnyLinkCount);
    EXPECT_EQ(destinations, 1u);
    EXPECT_EQ(variant, 0u);
    EXPECT_EQ(kind, 1u);
    EXPECT_EQ(length, 0u);
}

TEST_F(FeatureTest, LinkDescriptions) {
    QvComRef<CountFeatureImpl> count = Feature<CountFeatureImpl>("CountFeature");
    QvComRef<FirstFeatureImpl> first = Feature<FirstFeatureImpl>("FirstFeature");
    QvComRef<IQvMeasFeatureRule> data = Rule(count.Get(), false, ArrayOf(TypeId::INT, 3));
    QvComRef<IQvMeasFeatureRule> merge = Rule(count.Get(), true, ArrayOf(TypeId::INT, 3));
    QvComRef<IQvMeasFeatureRule> firstRule = Rule(first.Get(), false, ArrayOf(TypeId::INT, 3));

    struct Case {
        IQvMeasFeatureRule* rule;
        bool destination;
        uint32_t index;
        uint32_t dataType;
        uint32_t size;
        const char* name;
    } const cases[] = {
        {data.Get(), true, 0, 5, 8, "Count"},        // Count is a scalar LREAL even for an array source
        {data.Get(), false, 4, 65, 6, ""},           // any source index; the array's KPW type is the structure's
        {merge.Get(), false, 0, 5, 8, "Count"},      // a feature rule reads partial counts
        {firstRule.Get(), true, 0, 65, 6, "First"},  // First keeps the source type
    };
    for (const Case& c : cases) {
        uint32_t dataType = 0, size = 0, length = 16;
        char name[16] = {};
        IQvMeasTypeEntry* type = nullptr;
        const int32_t s = c.destination
                              ? c.rule->GetDestinationLinkInfo(c.index, &dataType, &size, name, &length, &type)
                              : c.rule->GetSourceLinkInfo(c.index, &dataType, &size, name, &length, &type);
        ASSERT_EQ(s, kOk) << c.name;
        EXPECT_EQ(size, c.size) << c.name;
        EXPECT_EQ(std::string(name, length), c.name);
        ASSERT_NE(type, nullptr);
        if (c.size == 8) {
            EXPECT_EQ(dataType, c.dataType);
        }
        type->QvRelease();
    }
    uint32_t dataType = 0, size = 0;
    EXPECT_EQ(data->GetDestinationLinkInfo(1, &dataType, &size, nullptr, nullptr, nullptr), kOutOfRange);
    EXPECT_THAT(LastTrace(), HasSubstr("Source index exceeds source link count: 1 >= 1."));
}

// ---------------------------------------------------------------------------
// Activation and application

TEST_F(FeatureTest, ActivationChecksAndGrowsTheLinks) {
    QvComRef<CountFeatureImpl> count = Feature<CountFeatureImpl>("CountFeature");
    QvComRef<IQvMeasFeatureRule> rule = Rule(count.Get(), false, "LREAL");
    uint32_t state = 0;
    ASSERT_EQ(rule->GetState(&state), kOk);
    EXPECT_EQ(state, kRuleStateReset);
    ASSERT_EQ(rule->PrepareLinks(), kOk);
    ASSERT_EQ(rule->PrepareLinks(), kOk);
    ASSERT_EQ(rule->GetState(&state), kOk);
    EXPECT_EQ(state, kRuleStatePrepared);

    QvComRef<IQvMeasBuffer> out = Buffer(4);
    ASSERT_EQ(rule->SetDestinationLink(0, out.Get(), 16), kOk);
    EXPECT_EQ(rule->SetDestinationLink(1, out.Get(), 0), kOutOfRange);
    EXPECT_THAT(LastTrace(), HasSubstr("Source index exceeds destination link count: 1 >= 1."));
    EXPECT_EQ(rule->Activate(), kInvalidState);
    EXPECT_THAT(LastTrace(), HasSubstr("No source links."));

    // A link far behind the list's end: the links before it stay unbound.
    QvComRef<IQvMeasBuffer> in = Buffer(8);
    ASSERT_EQ(rule->SetSourceLink(5, in.Get(), 0), kOk);
    EXPECT_EQ(rule->Activate(), kInvalidData);
    EXPECT_THAT(LastTrace(), HasSubstr("Buffer is null for source link (0)."));
    for (uint32_t i = 0; i < 5; ++i)
        ASSERT_EQ(rule->SetSourceLink(i, in.Get(), 0), kOk);
    ASSERT_EQ(rule->Activate(), kOk);
    EXPECT_EQ(out->Size(), 24u);  // grown to exactly offset + size
    ASSERT_EQ(rule->Activate(), kOk);
    ASSERT_EQ(rule->Apply(0, true), kOk);
    EXPECT_EQ(DoubleAt(out.Get(), 16), 1.0);

    // A buffer that cannot grow fails activation.
    uint8_t fixed[12] = {};
    QvComRef<IQvMeasBuffer> small = QvComRef<IQvMeasBuffer>::Adopt(BufferRefImpl::Create(fixed, sizeof(fixed)));
    ASSERT_EQ(rule->Deactivate(), kOk);
    ASSERT_EQ(rule->SetDestinationLink(0, small.Get(), 8), kOk);
    EXPECT_LT(rule->Activate(), 0);
    EXPECT_THAT(
        LastTrace(),
        HasSubstr(
            "Buffer offset + size exceeds buffer size for destination link (0):8 + 8 >= 0. Buffer resize failed."));
}

// The rules write through their links without looking: a rule that is not
// active, or whose links were released since activation, must refuse to apply.
TEST_F(FeatureTest, ApplyNeedsBoundCheckedLinks) {
    QvComRef<LastFeatureImpl> last = Feature<LastFeatureImpl>("LastFeature");
    QvComRef<IQvMeasFeatureRule> rule = Rule(last.Get(), false, "LREAL");
    QvComRef<IQvMeasBuffer> in = Buffer(8), out = Buffer(8);
    ASSERT_EQ(rule->PrepareLinks(), kOk);
    ASSERT_EQ(rule->SetSourceLink(0, in.Get(), 0), kOk);
    ASSERT_EQ(rule->SetDestinationLink(0, out.Get(), 0), kOk);
    EXPECT_EQ(rule->Apply(0, true), kInvalidState);  // prepared, not active
    ASSERT_EQ(rule->Activate(), kOk);
    PutDouble(in.Get(), 2.5);
    ASSERT_EQ(rule->Apply(0, true), kOk);
    EXPECT_EQ(DoubleAt(out.Get()), 2.5);

    ASSERT_EQ(rule->ReleaseSourceLinks(), kOk);
    uint32_t state = 0;
    ASSERT_EQ(rule->GetState(&state), kOk);
    EXPECT_EQ(state, kRuleStateActive);
    EXPECT_EQ(rule->Apply(0, false), kInvalidState);
    EXPECT_EQ(rule->Activate(), kInvalidData);
    // Bound again, the rule applies once it was checked.
    ASSERT_EQ(rule->SetSourceLink(0, in.Get(), 0), kOk);
    ASSERT_EQ(rule->Activate(), kOk);
    EXPECT_EQ(rule->Apply(0, false), kOk);
    // Moving a link of an active rule to a usable place keeps it applicable.
    QvComRef<IQvMeasBuffer> other = Buffer(16);
    PutDouble(other.Get(), 4.0, 8);
    ASSERT_EQ(rule->SetSourceLink(0, other.Get(), 8), kOk);
    ASSERT_EQ(rule->Apply(0, false), kOk);
    EXPECT_EQ(DoubleAt(out.Get()), 4.0);

    IQvMeasFeatureDataRule* dataFace = nullptr;
    ASSERT_EQ(rule->QvQueryInterface(kIidIQvMeasFeatureDataRule, reinterpret_cast<void**>(&dataFace)), kOk);
    ASSERT_EQ(rule->ResetLinks(), kOk);
    EXPECT_EQ(dataFace->ApplyFeatureData(0, true), kInvalidState);
    dataFace->QvRelease();
}

// Offsets near 4 GiB must not wrap to a small end that passes the check.
TEST_F(FeatureTest, LinkEndsBeyond32BitsAreRefused) {
    QvComRef<CountFeatureImpl> count = Feature<CountFeatureImpl>("CountFeature");
    QvComRef<IQvMeasFeatureRule> rule = Rule(count.Get(), false, "LREAL");
    QvComRef<IQvMeasBuffer> in = Buffer(8), out = Buffer(8);
    ASSERT_EQ(rule->PrepareLinks(), kOk);
    ASSERT_EQ(rule->SetSourceLink(0, in.Get(), 0), kOk);
    ASSERT_EQ(rule->SetDestinationLink(0, out.Get(), 0xFFFFFFF8u), kOk);
    EXPECT_EQ(rule->Activate(), static_cast<int32_t>(0x98538005u));
    EXPECT_THAT(LastTrace(),
                HasSubstr("Buffer offset + size exceeds 32 bits for destination link (0):4294967288 + 8."));
    EXPECT_EQ(rule->Apply(0, true), kInvalidState);
}

// ---------------------------------------------------------------------------
// Values

TEST_F(FeatureTest, CountCountsSamplesAndAddsPartialCounts) {
    QvComRef<CountFeatureImpl> count = Feature<CountFeatureImpl>("CountFeature");
    QvComRef<IQvMeasBuffer> a = Buffer(8), b = Buffer(8), c = Buffer(8), out = Buffer(8);
    PutDouble(a.Get(), std::nan(""));

    QvComRef<IQvMeasFeatureRule> data = Rule(count.Get(), false, "LREAL");
    Bind(data.Get(), out.Get(), {a.Get(), b.Get(), c.Get()});
    const struct {
        bool reset;
        double expected;
    } steps[] = {{true, 1}, {false, 2}, {false, 3}, {true, 1}};
    for (const auto& step : steps) {
        ASSERT_EQ(data->Apply(0, step.reset), kOk);
        EXPECT_EQ(DoubleAt(out.Get()), step.expected);
    }

    QvComRef<IQvMeasFeatureRule> merge = Rule(count.Get(), true, "LREAL");
    PutDouble(a.Get(), 3.0);
    PutDouble(b.Get(), 4.0);
    Bind(merge.Get(), out.Get(), {a.Get(), b.Get()});
    ASSERT_EQ(merge->Apply(0, true), kOk);
    EXPECT_EQ(DoubleAt(out.Get()), 7.0);
    ASSERT_EQ(merge->Apply(0, false), kOk);
    EXPECT_EQ(DoubleAt(out.Get()), 14.0);
}

TEST_F(FeatureTest, FirstAndLastKeepTheirValues) {
    QvComRef<FirstFeatureImpl> first = Feature<FirstFeatureImpl>("FirstFeature");
    QvComRef<LastFeatureImpl> last = Feature<LastFeatureImpl>("LastFeature");
    QvComRef<IQvMeasBuffer> in = Buffer(8), second = Buffer(8), firstOut = Buffer(8), lastOut = Buffer(8);
    QvComRef<IQvMeasFeatureRule> f = Rule(first.Get(), false, "LREAL");
    QvComRef<IQvMeasFeatureRule> l = Rule(last.Get(), false, "LREAL");
    Bind(f.Get(), firstOut.Get(), {in.Get()});
    Bind(l.Get(), lastOut.Get(), {in.Get(), second.Get()});
    PutDouble(second.Get(), -1.0);
    const struct {
        double value;
        bool reset;
        double first;
    } steps[] = {{5, true, 5}, {6, false, 5}, {7, false, 5}, {7, true, 7}, {8, false, 7}};
    for (const auto& step : steps) {
        PutDouble(in.Get(), step.value);
        ASSERT_EQ(f->Apply(0, step.reset), kOk);
        ASSERT_EQ(l->Apply(0, step.reset), kOk);
        EXPECT_EQ(DoubleAt(firstOut.Get()), step.first);
        EXPECT_EQ(DoubleAt(lastOut.Get()), -1.0);  // the last source link
    }

    // An array source: the bytes are copied as they are.
    QvComRef<IQvMeasFeatureRule> arrays = Rule(first.Get(), false, ArrayOf(TypeId::INT, 3));
    QvComRef<IQvMeasBuffer> values = Buffer(6), copy = Buffer(0);
    const int16_t v[3] = {1, -2, 3};
    std::memcpy(values->Data(), v, sizeof(v));
    Bind(arrays.Get(), copy.Get(), {values.Get()});
    ASSERT_EQ(arrays->Apply(0, true), kOk);
    ASSERT_EQ(copy->Size(), 6u);
    EXPECT_EQ(std::memcmp(copy->Data(), v, sizeof(v)), 0);
}

// A type whose size says more than the link's description (an array of 16
// bits described as 16 bytes) must not make a copy read beyond the bytes
// bound to the link.
TEST_F(FeatureTest, CopiesStayWithinTheSourceBuffer) {
    QvComRef<FirstFeatureImpl> first = Feature<FirstFeatureImpl>("FirstFeature");
    QvComRef<IQvMeasFeatureRule> rule = Rule(first.Get(), false, CreateTypeEntry(MakeArrayType("BIT", 1, 1, 16)));
    QvComRef<IQvMeasBuffer> in = Buffer(2), out = Buffer(0);
    Bind(rule.Get(), out.Get(), {in.Get()});
    ASSERT_EQ(in->Size(), 2u);
    EXPECT_LT(rule->Apply(0, true), 0);
    bool logged = false;
    for (const auto& line : host.Trace())
        logged = logged || line.text.find("exceeds its buffer of 2 bytes.") != std::string::npos;
    EXPECT_TRUE(logged);
    EXPECT_LE(out->Size(), 2u);
}

}  // namespace
}  // namespace QvMeasSrv
