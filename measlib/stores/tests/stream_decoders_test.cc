#include "measlib/stores/stream_decoders.h"

#include <gtest/gtest.h>

#include "measlib/codecs/codec_rules.h"
#include "measlib/testing/test_support.h"
#include "store_test_support.h"

namespace QvMeasSrv {
namespace {

using namespace Testing;

Cfg::Type RulesOf(const char* codec) {
    Cfg::Type rules;
    for (const char* name : {"value", "count"}) {
        Cfg::MemberInfo rule;
        rule.Name = name;
        rule.Properties.emplace_back("Codec", codec);
        rules.MemberInfos.push_back(rule);
    }
    return rules;
}

TEST(StreamDecodersTest, UploadsWithAndWithoutCodecRules) {
    StreamDecoderContext context;
    DecoderSetList decoders;
    QV_ASSERT_OK(BuildStreamDecoders(context, UploadOf(TwoSymbols()), decoders));
    EXPECT_TRUE(context.decoders.empty());
    EXPECT_EQ(context.blobBufferCount, 0u);
    EXPECT_TRUE(context.firstBufferClear);

    // A single buffer whose rules are all plain still gets its decoder set.
    QvKpw::SymbolAndTypeUpload augmented;
    QV_ASSERT_OK(AugmentUploadWithCodecRules(UploadOf(TwoSymbols()), {RulesOf("Plain")}, augmented));
    QV_ASSERT_OK(BuildStreamDecoders(context, augmented, decoders));
    ASSERT_EQ(context.decoders.size(), 1u);
    EXPECT_EQ(context.decoders[0], decoders[0].get());
    EXPECT_FALSE(context.firstBufferClear);  // "value" lies at offset 0
    const AlyStreamOptions options = context.ToStreamOptions();
    EXPECT_EQ(options.decoders.size(), 1u);
    // The codec carries each sample's time whatever the images' first bytes hold.
    EXPECT_EQ(options.timeFromCodec, 1);

    EXPECT_EQ(BuildStreamDecoders(context, QvKpw::SymbolAndTypeUpload(), decoders).Message(),
              "Symbol upload is not valid.");
}

// The decoded images hold each sample's time in their first 8 bytes only
// where the time slot lies there alone: no symbol of the first buffer below
// 8 bytes, and some bytes handed on.
TEST(StreamDecodersTest, TimesLieInTheImagesWhereNoSymbolStartsBelowEightBytes) {
    struct Case {
        const char* name;
        Cfg::Symbol value;
        Cfg::Symbol count;
        std::uint64_t size;  // of the images handed on
        bool expected;
    };
    const Case cases[] = {
        {"symbols from 8 on", Cfg::Symbol("value", TypeId::LREAL, 8), Cfg::Symbol("count", TypeId::DINT, 16), 20, true},
        {"the time alone handed on", Cfg::Symbol("value", TypeId::LREAL, 8), Cfg::Symbol("count", TypeId::DINT, 16), 8,
         true},
        {"nothing handed on", Cfg::Symbol("value", TypeId::LREAL, 8), Cfg::Symbol("count", TypeId::DINT, 16), 0, false},
        {"a symbol at 0", Cfg::Symbol("value", TypeId::LREAL, 0), Cfg::Symbol("count", TypeId::DINT, 8), 12, false},
        {"a symbol at 4", Cfg::Symbol("value", TypeId::DINT, 4), Cfg::Symbol("count", TypeId::DINT, 8), 12, false},
        {"a symbol at 4 beyond what is handed on", Cfg::Symbol("value", TypeId::DINT, 4),
         Cfg::Symbol("count", TypeId::DINT, 8), 4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QvKpw::SymbolAndTypeUpload augmented;
        QV_ASSERT_OK(AugmentUploadWithCodecRules(UploadOf({c.value, c.count}), {RulesOf("Plain")}, augmented));
        StreamDecoderContext context;
        DecoderSetList decoders;
        QV_ASSERT_OK(BuildStreamDecoders(context, augmented, decoders));
        ASSERT_EQ(decoders.size(), 1u);
        ASSERT_TRUE(decoders[0]->Prepare(16));
        EXPECT_EQ(decoders[0]->TimesInImages(c.size), c.expected);
    }
}

}  // namespace
}  // namespace QvMeasSrv
