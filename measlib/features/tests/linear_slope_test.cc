// LinearSlope: fixed cases, a line far from 0 against a long-double
// reference, and merged windows against the whole window.
#include <cmath>

#include "feature_test_support.h"
#include "measlib/features/linear_slope.h"

namespace QvMeasSrv {
namespace {

using namespace QvCom;
using namespace Testing;

class LinearSlopeTest : public FeatureTest {
  protected:
    void SetUp() override { feature = Feature<LinearSlopeFeatureImpl>("LinearSlopeFeature"); }
    template <class T>
    std::pair<double, double> Fit(const char* type, const std::vector<T>& values) {
        QvComRef<IQvMeasFeatureRule> rule = Rule(feature.Get(), false, type);
        QvComRef<IQvMeasBuffer> in = Buffer(sizeof(T)), slope = Buffer(0), intercept = Buffer(0);
        EXPECT_EQ(rule->PrepareLinks(), kOk);
        EXPECT_EQ(rule->SetDestinationLink(0, slope.Get(), 0), kOk);
        EXPECT_EQ(rule->SetDestinationLink(1, intercept.Get(), 0), kOk);
        EXPECT_EQ(rule->SetSourceLink(0, in.Get(), 0), kOk);
        EXPECT_EQ(rule->Activate(), kOk);
        for (size_t i = 0; i < values.size(); ++i) {
            std::memcpy(in->Data(), &values[i], sizeof(T));
            EXPECT_EQ(rule->Apply(0, i == 0), kOk);
        }
        return {DoubleAt(slope.Get()), DoubleAt(intercept.Get())};
    }
    QvComRef<LinearSlopeFeatureImpl> feature;
};

TEST_F(LinearSlopeTest, FixedCases) {
    EXPECT_EQ(Fit<double>("LREAL", {1, 3, 5, 7}), std::make_pair(2.0, 1.0));
    EXPECT_EQ(Fit<int16_t>("INT", {10, 10, 10}), std::make_pair(0.0, 10.0));
    EXPECT_EQ(Fit<double>("LREAL", {4}), std::make_pair(0.0, 0.0));
    const auto bools = Fit<uint8_t>("BOOL", {0, 1, 1, 1});
    EXPECT_NEAR(bools.first, 0.3, 1e-15);
    EXPECT_NEAR(bools.second, 0.3, 1e-15);
    const auto nan = Fit<double>("LREAL", {1, std::nan(""), 3});
    EXPECT_TRUE(std::isnan(nan.first) && std::isnan(nan.second));
}

// y = 1e12 + 1e-6 x over 10000 samples: the normal equations lose the slope
// to cancellation; the centred fit matches a long-double reference.
TEST_F(LinearSlopeTest, LinesFarFromZero) {
    std::vector<double> values(10000);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = 1e12 + 1e-6 * static_cast<double>(i);
    long double sx = 0, sy = 0, n = values.size();
    for (size_t i = 0; i < values.size(); ++i) {
        sx += i;
        sy += values[i];
    }
    const long double mx = sx / n, my = sy / n;
    long double cxy = 0, mxx = 0;
    for (size_t i = 0; i < values.size(); ++i) {
        cxy += (i - mx) * (values[i] - my);
        mxx += (i - mx) * (i - mx);
    }
    const double slope = static_cast<double>(cxy / mxx);
    const double intercept = static_cast<double>(my - cxy / mxx * mx);
    const auto fit = Fit<double>("LREAL", values);
    EXPECT_NEAR(fit.first, slope, 1e-3 * std::fabs(slope));
    EXPECT_NEAR(fit.second, intercept, 1e-3);
}

// Level-2 merges as the generator runs them: a data rule fits each part
// (reset at its first value) into the partial outputs, and the feature rule
// over those outputs is applied once per completed part, reset at the first.
// The partial results are lines, so the merged window keeps the line of its
// last part; it equals the line of the whole window only in slope, and only
// when the values lie on one line (the intercept is then the whole line at
// the last part's first sample).
TEST_F(LinearSlopeTest, MergedWindowsAgainstTheWholeWindow) {
    struct Case {
        std::vector<std::vector<double>> parts;
        std::pair<double, double> whole, merged;
    } cases[] = {
        {{{1, 3, 5, 7}, {9, 11, 13, 15}}, {2, 1}, {2, 9}},
        {{{10, 10}, {10, 10}, {10, 10}}, {0, 10}, {0, 10}},
        {{{0, 0}, {1, 3}}, {1, -0.5}, {2, 1}},
        {{{5, 1, 5}, {2}}, {-0.5, 4}, {0, 0}},  // a last part of one value has no line
    };
    for (const Case& c : cases) {
        std::vector<double> all;
        for (const auto& part : c.parts)
            all.insert(all.end(), part.begin(), part.end());
        const auto whole = Fit<double>("LREAL", all);
        EXPECT_NEAR(whole.first, c.whole.first, 1e-12);
        EXPECT_NEAR(whole.second, c.whole.second, 1e-12);

        QvComRef<IQvMeasFeatureRule> data = Rule(feature.Get(), false, "LREAL");
        QvComRef<IQvMeasFeatureRule> merge = Rule(feature.Get(), true, "LREAL");
        QvComRef<IQvMeasBuffer> in = Buffer(8), slope = Buffer(8), intercept = Buffer(8);
        QvComRef<IQvMeasBuffer> mergedSlope = Buffer(8), mergedIntercept = Buffer(8);
        ASSERT_EQ(data->PrepareLinks(), kOk);
        ASSERT_EQ(data->SetSourceLink(0, in.Get(), 0), kOk);
        ASSERT_EQ(data->SetDestinationLink(0, slope.Get(), 0), kOk);
        ASSERT_EQ(data->SetDestinationLink(1, intercept.Get(), 0), kOk);
        ASSERT_EQ(data->Activate(), kOk);
        ASSERT_EQ(merge->PrepareLinks(), kOk);
        ASSERT_EQ(merge->SetSourceLink(0, slope.Get(), 0), kOk);
        ASSERT_EQ(merge->SetSourceLink(1, intercept.Get(), 0), kOk);
        ASSERT_EQ(merge->SetDestinationLink(0, mergedSlope.Get(), 0), kOk);
        ASSERT_EQ(merge->SetDestinationLink(1, mergedIntercept.Get(), 0), kOk);
        ASSERT_EQ(merge->Activate(), kOk);
        for (size_t k = 0; k < c.parts.size(); ++k) {
            for (size_t i = 0; i < c.parts[k].size(); ++i) {
                PutDouble(in.Get(), c.parts[k][i]);
                ASSERT_EQ(data->Apply(0, i == 0), kOk);
            }
            ASSERT_EQ(merge->Apply(0, k == 0), kOk);
        }
        EXPECT_EQ(DoubleAt(mergedSlope.Get()), c.merged.first);
        EXPECT_EQ(DoubleAt(mergedIntercept.Get()), c.merged.second);
    }
}

}  // namespace
}  // namespace QvMeasSrv
