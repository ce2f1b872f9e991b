// Two measurement buffers (IQvMeasBuffer): BufferImpl owns its bytes;
// BufferRefImpl refers to memory it does not own and can be resized only up
// to the capacity it was given. Results are HRESULT-style: 0 success,
// negative failure. Only the IQvUnknown and IQvMeasBuffer faces are offered
// here.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "measlib/objects/com.h"
#include "measlib/query/meas_buffer.h"

namespace QvMeasSrv {

namespace MeasBufferStatus {
inline constexpr std::int32_t kOk = 0;
inline constexpr std::int32_t kInvalidated = static_cast<std::int32_t>(0x98110704u);
inline constexpr std::int32_t kOutOfMemory = static_cast<std::int32_t>(0x9811070Au);
inline constexpr std::int32_t kInvalidParameter = static_cast<std::int32_t>(0x9811070Bu);
inline constexpr std::int32_t kNoInterface = static_cast<std::int32_t>(0x9811071Au);
inline constexpr std::int32_t kOverflow = static_cast<std::int32_t>(0x98538005u);
}  // namespace MeasBufferStatus

namespace Detail {

// Reference count, valid flag and interface answers shared by the buffers.
class BufferBaseImpl : public IQvMeasBuffer {
  public:
    std::uint32_t QvAddRef() override;
    std::int32_t QvQueryInterface(const InterfaceId& iid, void** out) override;
    std::uint32_t QvRelease() override;
    bool IsValid() override { return valid_; }
    void Invalidate() { valid_ = false; }
    void Validate() { valid_ = true; }

  protected:
    BufferBaseImpl() = default;
    virtual ~BufferBaseImpl() = default;

  private:
    std::atomic<std::uint32_t> count_{0};
    bool valid_ = true;
};

}  // namespace Detail

// Owns its bytes. Create returns an object with one reference, or null.
class BufferImpl final : public Detail::BufferBaseImpl {
  public:
    static IQvMeasBuffer* Create() noexcept;

    bool IsReference() override { return false; }
    std::uint64_t Size() override { return bytes_.size(); }
    std::uint64_t Capacity() override { return bytes_.capacity(); }
    std::int32_t Compact() override;
    std::int32_t Clear() override;
    std::int32_t Reserve(std::uint64_t n) override;
    std::int32_t Resize(std::uint64_t n) override;
    std::uint8_t* Data() override { return bytes_.empty() && bytes_.capacity() == 0 ? nullptr : bytes_.data(); }
    std::int32_t Assign(const void* data, std::uint64_t size) override;
    std::int32_t Clone(IQvMeasBuffer** out) override;

  private:
    std::vector<std::uint8_t> bytes_;
};

// Refers to memory it does not own. Create returns an object with one
// reference, size 0 and the given capacity, or null.
class BufferRefImpl final : public Detail::BufferBaseImpl {
  public:
    static IQvMeasBuffer* Create(void* data, std::uint32_t capacity) noexcept;

    bool IsReference() override { return true; }
    std::uint64_t Size() override { return size_; }
    std::uint64_t Capacity() override { return capacity_; }
    std::int32_t Compact() override;
    std::int32_t Clear() override;
    std::int32_t Reserve(std::uint64_t n) override;
    std::int32_t Resize(std::uint64_t n) override;
    std::uint8_t* Data() override { return data_; }
    std::int32_t Assign(const void* data, std::uint64_t size) override;
    std::int32_t Clone(IQvMeasBuffer** out) override;

  private:
    std::uint8_t* data_ = nullptr;
    std::uint64_t size_ = 0;
    std::uint64_t capacity_ = 0;
};

}  // namespace QvMeasSrv
