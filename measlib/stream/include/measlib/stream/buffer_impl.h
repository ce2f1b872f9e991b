// The measurement buffers (IQvMeasBuffer): BufferImpl owns its bytes;
// BufferRefImpl refers to memory it does not own and can be resized only up
// to the capacity it was given; VrlBufferImpl owns one C-allocated block
// with a fixed head room in front of the payload. Every buffer also answers
// the runtime faces IQvADI, IQvADIState and IQvSymbolCyclicAccess (the whole
// buffer is one image and one symbol with handle 1), all counting on the
// same reference count. Results are HRESULT-style: 0 success, negative
// failure.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "measlib/foundation/com.h"
#include "measlib/query/meas_buffer.h"
#include "measlib/query/runtime_data_interfaces.h"

namespace QvMeasSrv {

namespace MeasBufferStatus {
inline constexpr std::int32_t kOk = 0;
inline constexpr std::int32_t kInvalidated = static_cast<std::int32_t>(0x98110704u);
inline constexpr std::int32_t kInvalidSize = static_cast<std::int32_t>(0x98110705u);
inline constexpr std::int32_t kInvalidData = static_cast<std::int32_t>(0x98110706u);
inline constexpr std::int32_t kInvalidHandle = static_cast<std::int32_t>(0x98110714u);
inline constexpr std::int32_t kOutOfMemory = static_cast<std::int32_t>(0x9811070Au);
inline constexpr std::int32_t kInvalidParameter = static_cast<std::int32_t>(0x9811070Bu);
inline constexpr std::int32_t kNoInterface = static_cast<std::int32_t>(0x9811071Au);
inline constexpr std::int32_t kOverflow = static_cast<std::int32_t>(0x98538005u);
}  // namespace MeasBufferStatus

namespace Detail {

// Reference count, valid flag and interface answers shared by the buffers.
class BufferBaseImpl : public IQvMeasBuffer, public IQvADI, public IQvADIState, public IQvSymbolCyclicAccess {
  public:
    std::uint32_t QvAddRef() override;
    std::int32_t QvQueryInterface(const InterfaceId& iid, void** out) override;
    std::uint32_t QvRelease() override;
    bool IsValid() override { return valid_; }
    void Invalidate() { valid_ = false; }
    void Validate() { valid_ = true; }

    // ---- IQvADI / IQvADIState ---------------------------------------------------
    std::int32_t AcquireArea(std::uint32_t size, std::uint32_t offset, std::uint32_t imageId, void** data) override;
    std::int32_t ReleaseArea(void*) override { return 0; }
    std::int32_t GetAreaSize(std::uint32_t imageId, std::uint32_t* size) override;
    std::int32_t GetAreaState(std::uint32_t* state) override;
    // ---- IQvSymbolCyclicAccess ----------------------------------------------------
    std::int32_t OpenSymbol(const char* name, std::uint32_t length, std::uint32_t* handle) override;
    std::int32_t CloseSymbol(std::uint32_t handle) override;
    std::int32_t TransferSymbol(std::uint32_t handle, std::uint32_t direction, void* data, std::uint32_t size) override;
    std::int32_t QuerySymbol(const char* name, std::uint32_t length, std::uint32_t* value) override;

  protected:
    BufferBaseImpl() = default;
    virtual ~BufferBaseImpl() = default;

  private:
    std::atomic<std::uint32_t> count_{0};
    bool valid_ = true;
};

}  // namespace Detail

// Owns one block of head room + capacity bytes from the C allocator; the
// payload starts behind the head room. Create returns an object with one
// reference, or null.
class VrlBufferImpl final : public Detail::BufferBaseImpl {
  public:
    static IQvMeasBuffer* Create(std::uint64_t headRoom = 0) noexcept;
    ~VrlBufferImpl() override;

    bool IsReference() override { return false; }
    std::uint64_t Size() override { return size_; }
    std::uint64_t Capacity() override { return capacity_; }
    std::int32_t Compact() override;
    std::int32_t Clear() override;
    std::int32_t Reserve(std::uint64_t n) override;
    std::int32_t Resize(std::uint64_t n) override;
    std::uint8_t* Data() override { return block_ == nullptr ? nullptr : block_ + headRoom_; }
    std::int32_t Assign(const void* data, std::uint64_t size) override;
    std::int32_t Clone(IQvMeasBuffer** out) override;

    // Hands the block to the caller (free it with std::free); the buffer is
    // left empty and valid.
    std::uint8_t* Detach() noexcept;
    std::uint8_t* Block() const noexcept { return block_; }
    std::uint64_t HeadRoom() const noexcept { return headRoom_; }
    void SetHeadRoom(std::uint64_t headRoom) noexcept { headRoom_ = headRoom; }

  private:
    std::uint8_t* block_ = nullptr;
    std::uint64_t headRoom_ = 0;
    std::uint64_t size_ = 0;
    std::uint64_t capacity_ = 0;
};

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
