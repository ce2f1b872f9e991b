// Every sample of every level of a store, copied into an ordered map.
#pragma once

#include <cstdint>
#include <map>
#include <utility>

#include "measlib/foundation/result.h"
#include "measlib/stores/store.h"
#include "measlib/stream/dataset_samples.h"

namespace QvMeasSrv {

// Key (level, DC time), ordered by level and then time.
using StoreSampleKey = std::pair<std::uint32_t, std::int64_t>;
using StoreSampleMap = std::map<StoreSampleKey, BufSample>;

// The sink that fills the map: a copy of each sample under (current level,
// its time); a second sample of the same level and time replaces the first.
class StoreSampleSink final : public IDataSink {
  public:
    explicit StoreSampleSink(StoreSampleMap& map) : map_(&map) {}
    void SetLevel(std::uint32_t level) noexcept { level_ = level; }
    ResultOr<bool> Write(const IDataSample& sample) override;
    ResultOr<bool> Write(const IDataImageSample& sample) override {
        return Write(static_cast<const IDataSample&>(sample));
    }

  private:
    std::uint32_t level_ = 0;
    StoreSampleMap* map_;
};

// Clears the map, then reads every level from its first to its last time;
// the first failure ends it (the map keeps what was read).
Result GetSamples(IStore& store, StoreSampleMap& map);

}  // namespace QvMeasSrv
