#include "measlib/query/data_reader_object.h"

#include <algorithm>
#include <cstring>

namespace QvMeasSrv {

namespace {
constexpr std::int32_t kInvalidParameter = static_cast<std::int32_t>(0x9811070Bu);
constexpr std::int32_t kNoInterface = static_cast<std::int32_t>(0x9811071Au);
}  // namespace

std::int32_t DataReader::QvQueryInterface(const InterfaceId& iid, void** out) {
    if (out == nullptr || iid == kZeroGuid)
        return kInvalidParameter;
    if (iid == kIidIQvUnknown || iid == kIidIQvMeasDataReader) {
        *out = static_cast<IQvMeasDataReader*>(this);
        QvAddRef();
        return 0;
    }
    *out = nullptr;
    return kNoInterface;
}

std::int32_t DataReader::Reset() { return static_cast<std::int32_t>(reader_.Reset().ToHResult()); }

std::int32_t DataReader::Next(bool* hasSample) {
    ResultOr<bool> next = reader_.Next();
    if (!next.IsOk())
        return static_cast<std::int32_t>(next.GetResult().ToHResult());
    *hasSample = *next;
    return 0;
}

std::int32_t DataReader::CurrentSize(std::uint32_t* size, std::uint32_t bufferIndex) {
    *size = reader_.CurrentSize(bufferIndex);
    return 0;
}

std::int32_t DataReader::CurrentData(const std::uint8_t** data, std::uint32_t bufferIndex) {
    *data = reader_.CurrentData(bufferIndex);
    return 0;
}

std::int32_t DataReader::CurrentTimestamp(std::int64_t* timestamp) {
    *timestamp = reader_.CurrentTimestamp();
    return 0;
}

std::int32_t DataReader::Read(void* destination, std::uint32_t* size, std::int64_t* timestamp,
                              std::uint32_t bufferIndex) {
    *timestamp = reader_.CurrentTimestamp();
    *size = std::min(*size, reader_.CurrentSize(bufferIndex));
    const std::uint8_t* data = reader_.CurrentData(bufferIndex);
    if (*size != 0 && data != nullptr)
        std::memcpy(destination, data, *size);
    else
        *size = 0;
    return 0;
}

}  // namespace QvMeasSrv
