// LinearSlope: the least-squares line through a window's values per element,
// with the sample's position in the window as abscissa: "Slope" (change per
// sample) and "Intercept" (the line at the first sample), LREAL.
//
// The fit is kept as running means and centred co-moments of the values
// relative to the window's first value, which stay accurate for values far
// from 0, where the normal equations cancel. The partial results of a window
// are its line, not the sums it was fitted from, so a feature rule (the
// levels above the first) cannot refit the union of its parts: a merged
// window keeps the line of its last part.
#pragma once

#include <vector>

#include "measlib/features/feature_base.h"
#include "measlib/foundation/type_id.h"

namespace QvMeasSrv {

inline constexpr uint32_t kLinearSlopeFeatureId = 0x0205003A;

class LinearSlopeFeatureRuleImpl final : public Detail::TypedFeatureRuleImpl {
  public:
    using TypedFeatureRuleImpl::TypedFeatureRuleImpl;

    void Deinitialize() override;
    uint32_t SourceLinkCount() override { return IsFeatureRule() ? 2 : kAnyLinkCount; }
    uint32_t DestinationLinkCount() override { return 2; }
    std::string DestinationLinkName(uint32_t index) override { return index == 0 ? "Slope" : "Intercept"; }
    IQvMeasTypeEntry* DestinationLinkType(uint32_t) override { return destinationType_.Get(); }
    int32_t ApplyRule(LinkList& sources, LinkList& destinations, int64_t timestamp, bool reset) override;

  protected:
    int32_t InitializeTypes() override;

  private:
    struct Fit {
        double count = 0, meanX = 0, meanY = 0, cxy = 0, mxx = 0, nextX = 0;
        double shift = 0;  // the window's first value: the values are fitted relative to it
    };
    double (*reader_)(const uint8_t*, uint64_t, uint64_t) = nullptr;
    uint64_t stride_ = 0;
    QvComRef<IQvMeasTypeEntry> destinationType_;
    std::vector<Fit> fits_;
};

class LinearSlopeFeatureImpl final : public Detail::TemplateFeatureImpl<LinearSlopeFeatureRuleImpl> {
  public:
    LinearSlopeFeatureImpl() : TemplateFeatureImpl("LinearSlope", kLinearSlopeFeatureId) {}
};

}  // namespace QvMeasSrv
