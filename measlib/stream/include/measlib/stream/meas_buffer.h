// The measurement buffer: a reference-counted, variable-size byte buffer
// handed between modules as a component object (IQvUnknown model). Results
// are HRESULT-style: 0 success, negative failure.
//
// BufferImpl owns its bytes; BufferRefImpl refers to memory it does not own
// and can be resized only up to the capacity it was given. Only the
// IQvUnknown and IQvMeasBuffer faces are offered here.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "measlib/foundation/rt_interfaces.h"

namespace QvMeasSrv {

// {3EEF09B5-BAEE-451C-A317-4F0C7BE93829}
inline constexpr InterfaceId kIidIQvMeasBuffer = {0x3EEF09B5, 0xBAEE, 0x451C,
                                                   {0xA3, 0x17, 0x4F, 0x0C, 0x7B, 0xE9, 0x38, 0x29}};

namespace MeasBufferStatus {
inline constexpr std::int32_t kOk = 0;
inline constexpr std::int32_t kInvalidated = static_cast<std::int32_t>(0x98110704u);
inline constexpr std::int32_t kOutOfMemory = static_cast<std::int32_t>(0x9811070Au);
inline constexpr std::int32_t kInvalidParameter = static_cast<std::int32_t>(0x9811070Bu);
inline constexpr std::int32_t kNoInterface = static_cast<std::int32_t>(0x9811071Au);
inline constexpr std::int32_t kOverflow = static_cast<std::int32_t>(0x98538005u);
}  // namespace MeasBufferStatus

class IQvMeasBuffer : public IQvUnknown {
  public:
    virtual bool IsReference() = 0;
    virtual bool IsValid() = 0;
    virtual std::uint64_t Size() = 0;
    virtual std::uint64_t Capacity() = 0;
    virtual std::int32_t Compact() = 0;
    virtual std::int32_t Clear() = 0;
    virtual std::int32_t Reserve(std::uint64_t n) = 0;
    virtual std::int32_t Resize(std::uint64_t n) = 0;
    virtual std::uint8_t* Data() = 0;
    virtual std::int32_t Assign(const void* data, std::uint64_t size) = 0;
    virtual std::int32_t Clone(IQvMeasBuffer** out) = 0;

  protected:
    ~IQvMeasBuffer() = default;
};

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

// A counted reference to a measurement buffer.
class MeasBufferRef {
  public:
    MeasBufferRef() noexcept = default;
    explicit MeasBufferRef(IQvMeasBuffer* buffer) noexcept : buffer_(buffer) {
        if (buffer_ != nullptr)
            buffer_->QvAddRef();
    }
    MeasBufferRef(const MeasBufferRef& other) noexcept : MeasBufferRef(other.buffer_) {}
    MeasBufferRef(MeasBufferRef&& other) noexcept : buffer_(other.buffer_) { other.buffer_ = nullptr; }
    MeasBufferRef& operator=(MeasBufferRef other) noexcept {
        std::swap(buffer_, other.buffer_);
        return *this;
    }
    ~MeasBufferRef() { Reset(); }
    // Takes over a reference the caller owns.
    static MeasBufferRef Adopt(IQvMeasBuffer* buffer) noexcept {
        MeasBufferRef ref;
        ref.buffer_ = buffer;
        return ref;
    }
    void Reset() noexcept {
        if (buffer_ != nullptr)
            buffer_->QvRelease();
        buffer_ = nullptr;
    }
    IQvMeasBuffer* Get() const noexcept { return buffer_; }
    IQvMeasBuffer* operator->() const noexcept { return buffer_; }
    explicit operator bool() const noexcept { return buffer_ != nullptr; }

  private:
    IQvMeasBuffer* buffer_ = nullptr;
};

}  // namespace QvMeasSrv
