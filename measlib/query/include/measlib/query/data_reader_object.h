// An image reader handed to other modules as a component object
// (IQvMeasDataReader). The object counts no references: it lives as long as
// its owner keeps it, and the wrapped reader must outlive it. Time stamps are
// handed out as the wrapped reader gives them.
#pragma once

#include <cstdint>

#include "measlib/foundation/com.h"
#include "measlib/stream/dataset.h"

namespace QvMeasSrv {

inline constexpr GUID kIidIQvMeasDataReader = QvCom::MakeGuid("7403b3b2-6854-4078-97c4-0627587d4ea8");

class IQvMeasDataReader : public IQvUnknown {
  public:
    virtual std::int32_t Reset() = 0;                                                            // 3
    virtual std::int32_t Next(bool* hasSample) = 0;                                              // 4
    virtual std::int32_t CurrentSize(std::uint32_t* size, std::uint32_t bufferIndex) = 0;        // 5
    virtual std::int32_t CurrentData(const std::uint8_t** data, std::uint32_t bufferIndex) = 0;  // 6
    virtual std::int32_t CurrentTimestamp(std::int64_t* timestamp) = 0;                          // 7
    // size: capacity on entry, bytes copied on return; a longer buffer is cut.
    virtual std::int32_t Read(void* destination, std::uint32_t* size, std::int64_t* timestamp,
                              std::uint32_t bufferIndex) = 0;  // 8

  protected:
    ~IQvMeasDataReader() = default;
};

class DataReader final : public IQvMeasDataReader {
  public:
    explicit DataReader(IDataImageReader& reader) : reader_(reader) {}
    DataReader(const DataReader&) = delete;
    DataReader& operator=(const DataReader&) = delete;
    ~DataReader() = default;

    std::uint32_t QvAddRef() override { return 2; }
    std::int32_t QvQueryInterface(const InterfaceId& iid, void** out) override;
    std::uint32_t QvRelease() override { return 1; }
    std::int32_t Reset() override;
    std::int32_t Next(bool* hasSample) override;
    std::int32_t CurrentSize(std::uint32_t* size, std::uint32_t bufferIndex) override;
    std::int32_t CurrentData(const std::uint8_t** data, std::uint32_t bufferIndex) override;
    std::int32_t CurrentTimestamp(std::int64_t* timestamp) override;
    std::int32_t Read(void* destination, std::uint32_t* size, std::int64_t* timestamp,
                      std::uint32_t bufferIndex) override;

  private:
    IDataImageReader& reader_;
};

}  // namespace QvMeasSrv
