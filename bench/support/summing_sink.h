// A data sink that adds the last LREAL channel of every sample it is given
// into a check of its bits (`value_check.h`), taking runs where they lie
// (as the C API's sink hands them to a callback): what the reader
// benchmarks read into.
#pragma once

#include <cstdint>

#include "measlib/stream/dataset.h"
#include "value_check.h"

namespace QvBench {

// `Channels` LREAL channels per sample image.
template <std::uint32_t Channels>
class LastChannelCheck final : public QvMeasSrv::IDataSink {
  public:
    QvMeasSrv::ResultOr<bool> Write(const QvMeasSrv::IDataSample& sample) override {
        std::uint8_t image[8 * Channels];
        QV_TRY(sample.Read(image, sizeof image, 0));
        check.Add(image + 8 * (Channels - 1));
        return true;
    }
    QvMeasSrv::ResultOr<bool> WriteRun(const QvMeasSrv::ImageRun& run, std::uint64_t& taken) override {
        check.AddRun(run.data + 8 * (Channels - 1), run.stride, run.count);
        taken = run.count;
        return true;
    }
    ValueCheck check;
};

}  // namespace QvBench
