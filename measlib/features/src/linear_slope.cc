#include "measlib/features/linear_slope.h"

#include <cstring>

#include "measlib/features/extremes.h"
#include "measlib/features/moments.h"
#include "measlib/features/sum.h"
#include "measlib/model/type_entry_queries.h"
#include "measlib/model/type_ids.h"

namespace QvMeasSrv {

using namespace QvCom;

namespace {
constexpr int32_t kUnsupported = static_cast<int32_t>(0x9811070Eu);
}

int32_t LinearSlopeFeatureRuleImpl::InitializeTypes() {
    const ValueInfo& info = SourceInfo();
    const TypeId t = KpwTypeToTypeId(info.DataType);
    if (t < TypeId::BOOL || t > TypeId::LREAL) {
        Log(kUnsupported, "Unsupported type for LinearSlope rule: '" + GetTypeNameString(SourceType()) + "'.", QV_HERE);
        return kUnsupported;
    }
    reader_ = Detail::IsPackedBitArray(info) ? Detail::PackedBitValueReader() : Detail::NumericValueReader(t);
    destinationType_ = NumericOutputType(TypeId::LREAL, info);
    if (!destinationType_) {
        Log(kUnsupported, "Failed to create REAL64 destination type for LinearSlope rule.", QV_HERE);
        return kUnsupported;
    }
    stride_ = Detail::ElementStride(info);
    fits_.assign(info.ElementCount, Fit());
    return kOk;
}

void LinearSlopeFeatureRuleImpl::Deinitialize() {
    fits_.clear();
    destinationType_.Reset();
    reader_ = nullptr;
    TypedFeatureRuleImpl::Deinitialize();
}

int32_t LinearSlopeFeatureRuleImpl::ApplyRule(LinkList& sources, LinkList& destinations, int64_t, bool reset) {
    if (destinations.size() < 2)
        return kOk;
    if (IsFeatureRule()) {
        // The partial results hold a line each, not the sums it was fitted
        // from: the merged window keeps the line of its last part.
        for (size_t k = 0; k < 2 && k < sources.size(); ++k) {
            const uint8_t* from = sources[k].Data();
            uint8_t* to = destinations[k].Data();
            if (from != nullptr && to != nullptr && from != to)
                std::memmove(to, from, 8 * fits_.size());
        }
        return kOk;
    }
    if (reset)
        std::fill(fits_.begin(), fits_.end(), Fit());
    for (const Link& link : sources) {
        const uint8_t* data = link.Data();
        for (size_t i = 0; i < fits_.size(); ++i) {
            Fit& f = fits_[i];
            const double x = f.nextX;
            const double value = data != nullptr ? reader_(data, i * stride_, i) : 0.0;
            if (f.count == 0)
                f.shift = value;
            const double y = value - f.shift;
            f.nextX += 1;
            // Running means and centred co-moments (Welford, two variables).
            f.count += 1;
            const double dx = x - f.meanX;
            f.meanX += dx / f.count;
            f.meanY += (y - f.meanY) / f.count;
            f.cxy += dx * (y - f.meanY);
            f.mxx += dx * (x - f.meanX);
        }
    }
    uint8_t* slopes = destinations[0].Data();
    uint8_t* intercepts = destinations[1].Data();
    if (slopes == nullptr || intercepts == nullptr)
        return kOk;
    for (size_t i = 0; i < fits_.size(); ++i) {
        const Fit& f = fits_[i];
        double slope = 0, intercept = 0;
        if (f.count > 1 && f.mxx != 0) {
            slope = f.cxy / f.mxx;
            intercept = f.shift + (f.meanY - slope * f.meanX);
        }
        std::memcpy(slopes + 8 * i, &slope, 8);
        std::memcpy(intercepts + 8 * i, &intercept, 8);
    }
    return kOk;
}

}  // namespace QvMeasSrv
