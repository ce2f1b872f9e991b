// A store without a medium for the tests of the store base and the
// synchronized store.
#pragma once

#include <cstdint>
#include <set>

#include "measlib/stores/store_impl.h"

namespace QvMeasSrv::Testing {

// A store without a medium: levels open and close in memory; one level can be
// told to fail its open.
class FakeStore : public Detail::StoreImpl {
  public:
    FakeStore() : StoreImpl("fake", StoreVersion{}) {}

    Result OpenLevel(std::uint32_t level) override {
        if (level == failLevel)
            return Result::FromCodeText(0x70C, "Level medium is gone.");
        open.insert(level);
        return Result();
    }
    Result CloseLevel(std::uint32_t level) override {
        open.erase(level);
        return Result();
    }
    Result SyncLevel(std::uint32_t) override { return Result(); }
    bool IsReadable() override { return true; }
    bool IsWritable() override { return false; }
    bool HasLevelData(std::uint32_t level) override { return open.count(level) != 0; }
    bool IsLevelReaderOpen(std::uint32_t level) override { return HasLevelData(level); }
    std::uint32_t SampleCount(std::uint32_t level) override { return level + 1; }
    std::int64_t GetLastTime(std::uint32_t level) override { return 100 + level; }
    std::int64_t GetFirstTime(std::uint32_t level) override { return 10 + level; }
    Result AddSample(std::uint32_t, const IDataSample&) override { return Result(); }
    Result AddSamples(std::uint32_t, IDataReader&) override { return Result(); }
    Result ReadSamples(std::uint32_t, std::int64_t, std::int64_t, std::int32_t, IDataSink&, std::uint32_t) override {
        return Result();
    }
    Result ReadSamplesAt(std::uint32_t, std::int64_t, std::int32_t, std::int32_t, IDataSink&, std::uint32_t) override {
        return Result();
    }

    std::set<std::uint32_t> open;
    std::uint32_t failLevel = UINT32_MAX;
};

}  // namespace QvMeasSrv::Testing
