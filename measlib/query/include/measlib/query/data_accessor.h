// Data accessors: the per-symbol record through which code reaches the bytes
// of one symbol when they do not simply lie in the sample image — in a data
// area or a parameter of a runtime object, behind a runtime symbol handle,
// in a buffer handed in by the caller, in a constant from the symbol's
// configuration, or in the indirect or watch data of a runtime object.
//
// This header describes the accessor and its initialisation from a symbol;
// the runtime objects themselves are reached through the object server.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "measlib/foundation/com.h"
#include "measlib/foundation/memory_size.h"
#include "measlib/model/attribute_enums.h"
#include "measlib/model/config_records.h"
#include "measlib/model/kpw_entries.h"
#include "measlib/query/meas_buffer.h"

namespace QvMeasSrv {

class IQvComObjectServer;
class ITypeResolver;

namespace DataAccessorFlags {
inline constexpr std::uint8_t VisionImage = 1;           // type name names IQvVnImage
inline constexpr std::uint8_t AnalyticsVisionImage = 2;  // type name names IQvAlyVnImage
inline constexpr std::uint8_t HandleDeferred = 4;
inline constexpr std::uint8_t Fallback = 8;  // an invalid-value fallback is in the buffer
}  // namespace DataAccessorFlags

struct DataAccessInfo {
    std::uint32_t indexGroup = 0;
    std::uint32_t indexOffset = 0;
    MemorySize size;
    MemorySize maxSize;
    DataFormat format = DataFormat::Unknown;
    DataAccess access = DataAccess::Unknown;
    DataSource source = DataSource::Pod;
    std::optional<MemorySize> offset;
    std::optional<std::string> typeName;
    std::optional<std::string> initValue;
    std::optional<std::string> invalidValue;
    std::optional<std::uint32_t> objectId;
};

DataAccessInfo MakeDataAccessInfo(const Cfg::Symbol& symbol, IQvComObjectServer* server);

// The position of an index group and offset (a data-area pid's area offset
// with narrow or wide areas).
MemorySize MemoryOffsetFromAddress(std::uint32_t indexGroup, std::uint32_t indexOffset, bool wideAreas) noexcept;

// Bytes plus the remaining bits rounded up to a byte.
std::uint64_t WholeByteLength(MemorySize size) noexcept;

class DataAccessor {
  public:
    DataAccessor() = default;
    DataAccessor(const DataAccessor&) = delete;
    DataAccessor& operator=(const DataAccessor&) = delete;
    // Releases what the accessor holds; failures are dropped.
    ~DataAccessor();

    Result InitFromSymbol(const Cfg::Symbol& symbol, IQvComObjectServer* server, ITypeResolver* resolver);
    Result Init(const DataAccessInfo& info, IQvComObjectServer* server, ITypeResolver* resolver);

    // Makes the data reachable through the object server; the name matters
    // only for the Handle kind.
    Result Acquire(IQvComObjectServer* server, const char* name, std::uint32_t length);
    Result Acquire(IQvComObjectServer* server) { return Acquire(server, nullptr, 0); }
    Result Acquire(IQvComObjectServer* server, const Cfg::Symbol& symbol) {
        return Acquire(server, symbol.Name.c_str(), static_cast<std::uint32_t>(symbol.Name.size()));
    }
    // The caller's buffer for an Extern accessor.
    Result AcquireExternal(IQvMeasBuffer* buffer);
    Result Release();
    // Source into the accessor's buffer, and back.
    Result Update();
    Result Sync();
    Result AcquireDeferredHandle();
    Result RefreshHandle();
    bool IsValid() const;
    bool IsOperational() const;
    std::uint32_t ImageState() const;
    bool HasNewImageData() const noexcept;

    MemorySize CurrentSize() const;
    std::uint8_t* Data() const;
    bool HasDynamicSize() const noexcept;
    bool HasFallback() const noexcept;
    std::uint8_t* FallbackData() const;
    std::uint64_t StoredNameLength() const;
    std::uint32_t AddressGroup() const noexcept;
    std::uint32_t AreaNumber() const noexcept { return (pid_ >> 24) & 0x3F; }

    DataFormat Format() const noexcept { return format_; }
    DataAccess Access() const noexcept { return access_; }
    DataSource Source() const noexcept { return source_; }
    std::uint32_t Pid() const noexcept { return pid_; }
    std::uint8_t Flags() const noexcept { return flags_; }
    MemorySize Size() const noexcept { return size_; }
    MemorySize Offset() const noexcept { return offset_; }
    MemorySize Capacity() const noexcept { return capacity_; }
    std::uint32_t OwnerId() const noexcept { return ownerId_; }
    std::uint32_t ObjectId() const noexcept { return objectId_; }
    IQvMeasBuffer* Buffer() const noexcept { return buffer_.Get(); }
    IQvUnknown* Owner() const noexcept { return owner_.Get(); }
    IQvUnknown* Object() const noexcept { return object_.Get(); }
    std::int64_t ImageTime() const noexcept { return imageTime_; }
    std::int64_t LastImageTime() const noexcept { return lastImageTime_; }

  private:
    Result PrepareFallback(const std::string& text);
    Result AcquireDataPointer(IQvComObjectServer* server);
    Result AcquireParameter(IQvComObjectServer* server);
    Result AcquireHandle(IQvComObjectServer* server, const char* name, std::uint32_t length);
    Result AcquireIndirect(IQvComObjectServer* server, bool watch);
    // Releases first, then hands back the failure.
    Result ReleasedWith(Result failure);
    Result NewOwnedBuffer(const char* message);
    Result PrepareConstant(const std::string& text);

    std::uint8_t* data_ = nullptr;
    std::uint32_t pid_ = 0;
    DataFormat format_ = DataFormat::Unknown;
    DataAccess access_ = DataAccess::Unknown;
    DataSource source_ = DataSource::Pod;
    std::uint8_t flags_ = 0;
    std::int64_t imageTime_ = INT64_MIN;
    std::int64_t lastImageTime_ = INT64_MIN;
    MemorySize size_;
    MemorySize offset_;
    MemorySize capacity_;
    QvComPtr<IQvUnknown> owner_;
    std::uint32_t ownerId_ = 0;
    QvComPtr<IQvUnknown> object_;
    std::uint32_t objectId_ = 0;
    QvComPtr<IQvMeasBuffer> buffer_;
};

}  // namespace QvMeasSrv
