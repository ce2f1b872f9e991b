// A data sink that sums the last LREAL channel of every sample it is given,
// taking runs where they lie (as the C API's sink hands them to a callback):
// what the reader benchmarks read into.
#pragma once

#include <cstdint>
#include <cstring>

#include "measlib/stream/dataset.h"

namespace QvBench {

// `Channels` LREAL channels per sample image.
template <std::uint32_t Channels>
class LastChannelSum final : public QvMeasSrv::IDataSink {
  public:
    QvMeasSrv::ResultOr<bool> Write(const QvMeasSrv::IDataSample& sample) override {
        std::uint8_t image[8 * Channels];
        QV_TRY(sample.Read(image, sizeof image, 0));
        Add(image);
        return true;
    }
    QvMeasSrv::ResultOr<bool> WriteRun(const QvMeasSrv::ImageRun& run, std::uint64_t& taken) override {
        for (taken = 0; taken < run.count; ++taken)
            Add(run.data + taken * run.stride);
        return true;
    }
    double sum = 0;
    std::uint64_t samples = 0;

  private:
    void Add(const std::uint8_t* image) {
        double v = 0;
        std::memcpy(&v, image + 8 * (Channels - 1), 8);
        sum += v;
        ++samples;
    }
};

}  // namespace QvBench
