#include "measlib/stores/store_samples.h"

#include "measlib/foundation/error_conversions.h"

namespace QvMeasSrv {

ResultOr<bool> StoreSampleSink::Write(const IDataSample& sample) {
    try {
        QV_TRY_ASSIGN(const std::int64_t time, sample.Timestamp());
        BufSample copy;
        QV_TRY(copy.CopyFrom(sample));
        BufSample& entry = (*map_)[StoreSampleKey(level_, time)];
        entry.MoveBuffersFrom(copy);
        entry.SetTimestamp(time);
        return true;
    } catch (...) {
        return ResultFromCurrentException();
    }
}

Result GetSamples(IStore& store, StoreSampleMap& map) {
    map.clear();
    StoreSampleSink sink(map);
    const std::uint32_t count = store.LevelCount();
    for (std::uint32_t level = 0; level < count; ++level) {
        sink.SetLevel(level);
        QV_TRY(store.ReadSamples(level, store.GetFirstTime(level), store.GetLastTime(level), 1, sink, 0));
    }
    return Result();
}

}  // namespace QvMeasSrv
