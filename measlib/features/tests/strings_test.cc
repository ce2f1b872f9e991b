// The string features: distinct strings, longest and shortest, patterns and
// regular expressions (WSTRING texts as UTF-8), transitions.
#include <cmath>

#include "feature_test_support.h"
#include "measlib/features/strings.h"

namespace QvMeasSrv {
namespace {

using namespace QvCom;
using namespace Testing;

class StringsTest : public FeatureTest {
  protected:
    // Fixed STRING(10) or WSTRING(10) buffers holding the texts (UTF-8, wide
    // ones converted to UTF-16).
    std::vector<QvComRef<IQvMeasBuffer>> Texts(const std::vector<std::u16string>& texts, bool wide) {
        std::vector<QvComRef<IQvMeasBuffer>> out;
        for (const auto& t : texts) {
            out.push_back(Buffer(wide ? 22 : 11));
            for (size_t i = 0; i < t.size(); ++i) {
                if (wide)
                    std::memcpy(out.back()->Data() + 2 * i, &t[i], 2);
                else
                    out.back()->Data()[i] = static_cast<uint8_t>(t[i]);
            }
        }
        return out;
    }
    TypeEntryPtr Type(bool wide) { return CreateTypeEntry(wide ? MakeWStringType(10) : MakeStringType(10)); }
    // One application of a rule with every text as a source link.
    template <class F, class R>
    QvComRef<IQvMeasBuffer> Apply(const std::vector<std::u16string>& texts, bool wide, const char* pattern = nullptr,
                                  bool featureRule = false) {
        QvComRef<F> feature = Feature<F>("Feature");
        QvComRef<IQvMeasFeatureRule> rule = Rule(feature.Get(), featureRule, Type(wide));
        if (pattern != nullptr) {
            Cfg::PropertyList properties{Cfg::Property(std::string("Pattern"), std::string(pattern))};
            static_cast<R*>(static_cast<Detail::FeatureRuleImpl*>(rule.Get()))->SetProperties(properties);
        }
        auto buffers = Texts(texts, wide);
        std::vector<IQvMeasBuffer*> inputs;
        for (auto& b : buffers)
            inputs.push_back(b.Get());
        QvComRef<IQvMeasBuffer> out = Buffer(0);
        Bind(rule.Get(), out.Get(), inputs);
        EXPECT_EQ(rule->Apply(0, true), kOk);
        return out;
    }
};

TEST_F(StringsTest, DistinctCount) {
    auto once = Apply<DistinctCountFeatureImpl, DistinctCountFeatureRuleImpl>({u"same", u"same", u"same"}, false);
    EXPECT_NEAR(DoubleAt(once.Get()), 256 * std::log(256.0 / 255.0), 1e-12);
    auto several = Apply<DistinctCountFeatureImpl, DistinctCountFeatureRuleImpl>({u"a", u"b", u"c", u"d", u"a"}, true);
    EXPECT_NEAR(DoubleAt(several.Get()), 4.0, 0.1);

    QvComRef<DistinctCountFeatureImpl> feature = Feature<DistinctCountFeatureImpl>("DistinctCountFeature");

    TypeEntryPtr lreal = ResolveType("LREAL", nullptr);
    IQvMeasTypeEntry* args[] = {lreal.Get()};
    IQvMeasFeatureRule* rule = nullptr;
    EXPECT_EQ(feature->CreateTemplateDataRule(0, args, 1, &rule), static_cast<int32_t>(0x9811070Eu));
    bool logged = false;
    for (const auto& line : host.Trace())
        logged = logged ||
                 line.text.find("DistinctCount only supports STRING/WSTRING types, got 'LREAL'.") != std::string::npos;
    EXPECT_TRUE(logged);
}

// Level-2 merges of DistinctCount as the generator runs them: the feature
// rule adds the estimates of the parts, one application per completed part.
// The partial results hold no registers, so the merge matches the estimate
// over the whole window only when no string occurs in two parts; a string
// seen in several parts is counted in each.
TEST_F(StringsTest, DistinctCountMergedAgainstTheWholeWindow) {
    struct Case {
        std::vector<std::vector<std::u16string>> parts;
        bool disjoint;
    } cases[] = {
        {{{u"a", u"b", u"c"}, {u"d", u"e"}}, true},
        {{{u"x"}, {u"y"}, {u"z"}, {u"w"}}, true},
        {{{u"a", u"b"}, {u"a", u"b"}}, false},
        {{{u"same"}, {u"same"}, {u"same"}}, false},
    };
    auto estimate = [this](const std::vector<std::u16string>& texts) {
        return DoubleAt(Apply<DistinctCountFeatureImpl, DistinctCountFeatureRuleImpl>(texts, false).Get());
    };
    QvComRef<DistinctCountFeatureImpl> feature = Feature<DistinctCountFeatureImpl>("DistinctCountFeature");
    for (const Case& c : cases) {
        std::vector<std::u16string> all;
        double sumOfParts = 0;
        QvComRef<IQvMeasFeatureRule> merge = Rule(feature.Get(), true, Type(false));
        QvComRef<IQvMeasBuffer> partial = Buffer(8), merged = Buffer(8);
        Bind(merge.Get(), merged.Get(), {partial.Get()});
        for (size_t k = 0; k < c.parts.size(); ++k) {
            all.insert(all.end(), c.parts[k].begin(), c.parts[k].end());
            PutDouble(partial.Get(), estimate(c.parts[k]));
            sumOfParts += DoubleAt(partial.Get());
            ASSERT_EQ(merge->Apply(0, k == 0), kOk);
        }
        EXPECT_DOUBLE_EQ(DoubleAt(merged.Get()), sumOfParts);
        const double whole = estimate(all);
        if (c.disjoint)
            EXPECT_NEAR(DoubleAt(merged.Get()), whole, 0.1);
        else
            EXPECT_NEAR(DoubleAt(merged.Get()), whole * static_cast<double>(c.parts.size()), 0.1);
    }
}

TEST_F(StringsTest, LongestAndShortest) {
    const std::vector<std::u16string> texts = {u"ab", u"abc", u"xyz", u"a"};
    auto longest = Apply<LongestFeatureImpl, LongestFeatureRuleImpl>(texts, false);
    EXPECT_STREQ(reinterpret_cast<const char*>(longest->Data()), "abc");
    auto shortest = Apply<ShortestFeatureImpl, ShortestFeatureRuleImpl>(texts, true);
    EXPECT_EQ(shortest->Size(), 22u);
    EXPECT_EQ(shortest->Data()[0], 'a');
    EXPECT_EQ(shortest->Data()[2], 0);
}

TEST_F(StringsTest, PatternsAndTransitions) {
    EXPECT_EQ(
        DoubleAt(
            Apply<ContainsFeatureImpl, ContainsFeatureRuleImpl>({u"hello", u"world", u"lo", u"l"}, false, "lo").Get()),
        2);
    EXPECT_EQ(DoubleAt(Apply<ContainsFeatureImpl, ContainsFeatureRuleImpl>({u"", u"x"}, false).Get()), 2);
    EXPECT_EQ(DoubleAt(Apply<RegexCountFeatureImpl, RegexCountFeatureRuleImpl>({u"aaa", u"b"}, false, "a").Get()), 1);
    EXPECT_EQ(DoubleAt(Apply<RegexCountFeatureImpl, RegexCountFeatureRuleImpl>({u"aaa"}, false, "(").Get()), 0);
    EXPECT_EQ(DoubleAt(Apply<TransitionCountFeatureImpl, TransitionCountFeatureRuleImpl>({u"A", u"A", u"B", u"B", u"A"},
                                                                                         false)
                           .Get()),
              2);
}

// WSTRING texts are matched as UTF-8, the form of the pattern: whole
// characters at any position, also beyond the first, and non-ASCII ones.
TEST_F(StringsTest, WideTextsMatchAsUtf8) {
    EXPECT_EQ(DoubleAt(Apply<ContainsFeatureImpl, ContainsFeatureRuleImpl>({u"xab", u"ba"}, true, "ab").Get()), 1);
    EXPECT_EQ(DoubleAt(Apply<ContainsFeatureImpl, ContainsFeatureRuleImpl>({u"caf\u00e9"}, true, "f\xc3\xa9").Get()),
              1);
    EXPECT_EQ(DoubleAt(Apply<RegexCountFeatureImpl, RegexCountFeatureRuleImpl>({u"ab"}, true, "b").Get()), 1);
    EXPECT_EQ(
        DoubleAt(Apply<RegexCountFeatureImpl, RegexCountFeatureRuleImpl>({u"\u00e9t\u00e9"}, true, "^\xc3\xa9t").Get()),
        1);
}

}  // namespace
}  // namespace QvMeasSrv
