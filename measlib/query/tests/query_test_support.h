// Helpers of the query engine tests: a sink that keeps copies, a reader over
// owned samples, and little-endian packing of values.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "measlib/query/mem_readers.h"
#include "measlib/stream/dataset_samples.h"

namespace QvMeasSrv::Testing {

using Bytes = std::vector<std::uint8_t>;

// Keeps a copy of every sample; answers false once `limit` samples arrived.
class CollectSink final : public IDataSink {
  public:
    explicit CollectSink(std::size_t limit = SIZE_MAX) : limit_(limit) {}
    ResultOr<bool> Write(const IDataSample& sample) override {
        ++plainWrites;
        return Store(sample);
    }
    ResultOr<bool> Write(const IDataImageSample& sample) override {
        ++imageWrites;
        return Store(sample);
    }
    std::vector<std::unique_ptr<BufSample>> samples;
    int plainWrites = 0;
    int imageWrites = 0;

  private:
    ResultOr<bool> Store(const IDataSample& sample) {
        auto copy = std::make_unique<BufSample>();
        Result r = copy->CopyFrom(sample);
        if (!r.IsOk())
            return r;
        samples.push_back(std::move(copy));
        return samples.size() < limit_;
    }
    std::size_t limit_;
};

template <class T>
void Put(Bytes& image, std::size_t offset, T value) {
    if (image.size() < offset + sizeof(T))
        image.resize(offset + sizeof(T));
    std::memcpy(image.data() + offset, &value, sizeof(T));
}

template <class T>
T Get(const std::uint8_t* data, std::size_t offset = 0) {
    T value;
    std::memcpy(&value, data + offset, sizeof(T));
    return value;
}

// An image reader over owned images of one buffer each, with their times.
class VectorReader final : public IDataImageReader {
  public:
    VectorReader(std::vector<Bytes> images, std::vector<std::int64_t> times)
        : images_(std::move(images)), times_(std::move(times)) {}
    std::uint32_t SourceCount() override { return 1; }
    Result Reset() override {
        index_ = -1;
        return Result();
    }
    ResultOr<bool> Next() override {
        if (failAt_ >= 0 && index_ + 1 == failAt_)
            return Result::FromCode(0x8007);
        if (index_ < static_cast<std::int64_t>(images_.size()))
            ++index_;
        return Has();
    }
    Result Read(void* destination, std::uint32_t destinationSize, std::int64_t* timestamp,
                std::uint32_t bufferIndex) override {
        DataImageReaderSample sample(*this);
        return SampleRead(sample, destination, destinationSize, timestamp, bufferIndex);
    }
    Result ReadCopyInfo(DataArea* areas, std::uint32_t count, std::int64_t* timestamp,
                        std::uint32_t bufferIndex) override {
        DataImageReaderSample sample(*this);
        return SampleReadCopyInfo(sample, areas, count, timestamp, bufferIndex);
    }
    std::int64_t CurrentTimestamp() override { return Has() ? times_[index_] : kNoTimestamp; }
    std::uint32_t CurrentSize(std::uint32_t i) override {
        return Has() && i == 0 ? static_cast<std::uint32_t>(images_[index_].size()) : 0;
    }
    const std::uint8_t* CurrentData(std::uint32_t i) override {
        return Has() && i == 0 ? images_[index_].data() : nullptr;
    }
    // The Next that would make sample `index` current fails.
    void FailAt(std::int64_t index) { failAt_ = index; }

  private:
    bool Has() const { return index_ >= 0 && index_ < static_cast<std::int64_t>(images_.size()); }
    std::vector<Bytes> images_;
    std::vector<std::int64_t> times_;
    std::int64_t index_ = -1;
    std::int64_t failAt_ = -1;
};

}  // namespace QvMeasSrv::Testing
