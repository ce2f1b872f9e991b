// Helpers shared by the sources of the stores folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "measlib/foundation/result.h"
#include "measlib/model/type_entries.h"
#include "measlib/stores/store.h"
#include "measlib/stream/dataset.h"
#include "measlib/stream/dataset_samples.h"

namespace QvMeasSrv {

class FeatureProvider;

namespace StoreText {

// prefix + level in decimal + ".".
inline std::string LevelMessage(const char* prefix, std::uint32_t level) {
    return std::string(prefix) + std::to_string(level) + ".";
}

}  // namespace StoreText

namespace Detail {

// Keeps a copy of the first or of the last sample a read hands over (the
// first stops the read): the sample just before or just after a range that
// a neighbouring file or stream gives alone, though more of its samples may
// share its time.
class EdgeSampleSink final : public IDataSink {
  public:
    explicit EdgeSampleSink(bool first) : first_(first) {}
    ResultOr<bool> Write(const IDataSample& sample) override {
        QV_TRY(sample_.CopyFrom(sample));
        found_ = true;
        return !first_;
    }
    // The kept sample to the sink when the step takes it (the phase counts
    // it as one sample of the read); false when the sink asked to stop.
    ResultOr<bool> HandOn(std::int32_t step, std::int32_t& phase, IDataSink& sink) const {
        if (!found_)
            return true;
        const bool pass = phase == 0;
        const std::int32_t pace = step > 0 ? step : -step;
        phase = ((phase - 1) % pace + pace) % pace;
        if (!pass)
            return true;
        return sink.Write(static_cast<const IDataImageSample&>(sample_));
    }

  private:
    bool first_;
    bool found_ = false;
    BufSample sample_;
};

}  // namespace Detail

// Resolves a store's feature symbols into the input symbols of level 0
// (deduplicated by exact name, in request order) and the output symbols of
// the feature level. Plain data symbols (object id 0, one input) contribute
// their input only. Features are resolved with the feature provider through
// the installed feature resolution; without a provider or a resolution a
// feature request is refused with code 0x701.
Result ResolveStoreFeatureSymbols(const std::vector<FeatureSymbol>& requests, FeatureProvider* provider,
                                  const std::vector<TypeEntryPtr>& typeEntries, std::vector<Cfg::Symbol>& inputs,
                                  std::vector<Cfg::Symbol>& outputs);

// Turns the analytics dynamic symbols among each feature symbol's inputs
// back into dynamic-size symbols ("Failed convert dynamic analytics symbols
// to dynamic symbols for '<name>'." in front of a failure).
Result RestoreFeatureInputSymbols(std::vector<FeatureSymbol>& features);

}  // namespace QvMeasSrv
