/*
 * Implements three byte buffers behind one reference-counted interface: one on a malloc block with
 * optional room in front of the data, one on a vector, and one that points at memory it does not
 * own. A shared base supplies the reference count, interface lookup and area and symbol access,
 * reaching the bytes through Data() and Size(). Create and Clone take a reference for the caller,
 * who gives it up with QvRelease. The calls that change size, capacity or contents by status code
 * check IsValid() first, and allocation failures become status codes instead of exceptions.
 */
#include "measlib/stream/buffer_impl.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace QvMeasSrv {

using namespace MeasBufferStatus;

namespace Detail {

// Relaxed order is enough because whoever adds a reference already holds one, so the object cannot
// vanish meanwhile.
std::uint32_t BufferBaseImpl::QvAddRef() { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }

// The release half publishes this thread's writes and the acquire half lets the last owner see
// them all before deleting. Only the local count is used after the delete.
std::uint32_t BufferBaseImpl::QvRelease() {
    const std::uint32_t left = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0)
        delete this;
    return left;
}

std::int32_t BufferBaseImpl::QvQueryInterface(const InterfaceId& iid, void** out) {
    if (out == nullptr || iid == kZeroGuid)
        return kInvalidParameter;
    // Each cast may shift the pointer to a different base subobject, so it has to happen before
    // the address is stored as void*. An IQvUnknown request gets the same pointer as
    // IQvMeasBuffer.
    if (iid == kIidIQvUnknown || iid == kIidIQvMeasBuffer)
        *out = static_cast<IQvMeasBuffer*>(this);
    else if (iid == kIidIQvADI)
        *out = static_cast<IQvADI*>(this);
    else if (iid == kIidIQvADIState)
        *out = static_cast<IQvADIState*>(this);
    else if (iid == kIidIQvSymbolCyclicAccess)
        *out = static_cast<IQvSymbolCyclicAccess*>(this);
    else {
        *out = nullptr;
        return kNoInterface;
    }
    QvAddRef();
    return kOk;
}

// Hands out a pointer into the buffer, not a copy, so it is good only until the storage is
// replaced or released.
std::int32_t BufferBaseImpl::AcquireArea(std::uint32_t size, std::uint32_t offset, std::uint32_t, void** data) {
    if (data == nullptr)
        return kInvalidParameter;
    // Added in 64 bits: offset 0xFFFFFFFF plus size 2 would wrap to 1 in 32 bits and pass.
    if (static_cast<std::uint64_t>(offset) + size > Size())
        return kInvalidSize;
    std::uint8_t* bytes = Data();
    if (bytes == nullptr)
        return kInvalidData;
    *data = bytes + offset;
    return kOk;
}

std::int32_t BufferBaseImpl::GetAreaSize(std::uint32_t, std::uint32_t* size) {
    if (size != nullptr)
        *size = static_cast<std::uint32_t>(Size());
    return kOk;
}

std::int32_t BufferBaseImpl::GetAreaState(std::uint32_t* state) {
    if (state != nullptr)
        *state = 0;
    return kOk;
}

// The whole buffer is the one symbol: any non-empty name yields handle 1 and is not looked up.
// Nothing is allocated, so CloseSymbol has nothing to release.
std::int32_t BufferBaseImpl::OpenSymbol(const char* name, std::uint32_t length, std::uint32_t* handle) {
    if (handle == nullptr)
        return kInvalidData;
    if (name == nullptr || name[0] == '\0' || length == 0)
        return kInvalidParameter;
    *handle = 1;
    return kOk;
}

std::int32_t BufferBaseImpl::CloseSymbol(std::uint32_t handle) { return handle == 1 ? kOk : kInvalidHandle; }

std::int32_t BufferBaseImpl::TransferSymbol(std::uint32_t handle, std::uint32_t direction, void* data,
                                            std::uint32_t size) {
    if (handle != 1)
        return kInvalidHandle;
    if (data == nullptr)
        return kInvalidParameter;
    std::uint8_t* bytes = Data();
    if (bytes == nullptr)
        return kInvalidData;
    // The transfer is cut to the buffer's size: asking for 100 bytes of a 40-byte buffer moves 40
    // and still returns kOk. Writing never grows the buffer.
    const std::uint64_t n = std::min<std::uint64_t>(size, Size());
    if (n > 0) {
        // Direction 0 reads from the buffer into data; every other value writes data into the
        // buffer.
        if (direction == 0)
            std::memcpy(data, bytes, n);
        else
            std::memcpy(bytes, data, n);
    }
    return kOk;
}

std::int32_t BufferBaseImpl::QuerySymbol(const char* name, std::uint32_t length, std::uint32_t* value) {
    if (value == nullptr)
        return kInvalidData;
    if (name == nullptr || name[0] == '\0' || length == 0)
        return kInvalidParameter;
    *value = 0;
    return kOk;
}

}  // namespace Detail

// ---- VrlBufferImpl ------------------------------------------------------------------

IQvMeasBuffer* VrlBufferImpl::Create(std::uint64_t headRoom) noexcept {
    auto* buffer = new (std::nothrow) VrlBufferImpl();
    if (buffer == nullptr)
        return nullptr;
    // Set before any allocation, since every offset into the block counts from it.
    buffer->headRoom_ = headRoom;
    buffer->QvAddRef();
    return buffer;
}

VrlBufferImpl::~VrlBufferImpl() { std::free(block_); }

std::int32_t VrlBufferImpl::Compact() { return IsValid() ? kOk : kInvalidated; }

std::int32_t VrlBufferImpl::Clear() {
    if (!IsValid())
        return kInvalidated;
    // Block and capacity stay, so refilling up to the old capacity needs no allocation.
    size_ = 0;
    return kOk;
}

std::int32_t VrlBufferImpl::Reserve(std::uint64_t n) {
    if (!IsValid())
        return kInvalidated;
    if (capacity_ >= n)
        return kOk;
    // capacity_ counts data bytes only, so the head room comes on top and the sum must not wrap.
    if (n > SIZE_MAX - headRoom_)
        return kOutOfMemory;
    auto* block = static_cast<std::uint8_t*>(std::malloc(headRoom_ + n));
    if (block == nullptr)
        return kOutOfMemory;
    // Only the data moves, not the head room's contents. With head room 16 and size 100,
    // Reserve(200) allocates 216 bytes and copies 100 from offset 16 to offset 16.
    if (block_ != nullptr && size_ != 0)
        std::memcpy(block + headRoom_, block_ + headRoom_, size_);
    std::free(block_);
    block_ = block;
    capacity_ = n;
    return kOk;
}

std::int32_t VrlBufferImpl::Resize(std::uint64_t n) {
    if (!IsValid())
        return kInvalidated;
    if (capacity_ < n) {
        const std::int32_t status = Reserve(n);
        if (status < 0)
            return status;
    }
    // Bytes gained by growing are not initialised, unlike in BufferImpl, which fills them with
    // zeros.
    size_ = n;
    return kOk;
}

std::int32_t VrlBufferImpl::Assign(const void* data, std::uint64_t size) {
    if (!IsValid())
        return kInvalidated;
    // An empty assignment gives the memory back, where Clear would keep it.
    if (data == nullptr || size == 0) {
        std::free(block_);
        block_ = nullptr;
        size_ = capacity_ = 0;
        return kOk;
    }
    if (capacity_ < size) {
        if (size > SIZE_MAX - headRoom_)
            return kOutOfMemory;
        auto* block = static_cast<std::uint8_t*>(std::malloc(headRoom_ + size));
        if (block == nullptr)
            return kOutOfMemory;
        std::memcpy(block + headRoom_, data, size);
        // Freed only once the new block is filled, so a failed allocation leaves the old contents
        // intact.
        std::free(block_);
        block_ = block;
        size_ = capacity_ = size;
        return kOk;
    }
    // memmove, because data may point into this very buffer, for example to drop its first bytes.
    std::memmove(block_ + headRoom_, data, size);
    size_ = size;
    return kOk;
}

std::int32_t VrlBufferImpl::Clone(IQvMeasBuffer** out) {
    if (out == nullptr)
        return kInvalidParameter;
    // The copy gets no head room, whatever this buffer has.
    IQvMeasBuffer* copy = Create(0);
    if (copy == nullptr)
        return kOutOfMemory;
    const std::int32_t status = copy->Assign(Data(), size_);
    if (status < 0) {
        copy->QvRelease();
        return status;
    }
    *out = copy;
    return kOk;
}

// Ownership passes to the caller, who must release the block with free. The pointer is the start
// of the allocation, so the data begins headRoom_ bytes in; it is null if nothing was allocated.
std::uint8_t* VrlBufferImpl::Detach() noexcept {
    std::uint8_t* block = std::exchange(block_, nullptr);
    size_ = capacity_ = 0;
    Validate();
    return block;
}

// ---- BufferImpl ------------------------------------------------------------------

IQvMeasBuffer* BufferImpl::Create() noexcept {
    auto* buffer = new (std::nothrow) BufferImpl();
    if (buffer != nullptr)
        buffer->QvAddRef();
    return buffer;
}

std::int32_t BufferImpl::Compact() {
    if (!IsValid())
        return kInvalidated;
    try {
        std::vector<std::uint8_t> fresh(bytes_.size(), 0);
        bytes_.swap(fresh);
    } catch (...) {
        return kOutOfMemory;
    }
    return kOk;
}

std::int32_t BufferImpl::Clear() {
    if (!IsValid())
        return kInvalidated;
    bytes_.clear();
    return kOk;
}

std::int32_t BufferImpl::Reserve(std::uint64_t n) {
    if (!IsValid())
        return kInvalidated;
    try {
        if (n > bytes_.capacity())
            bytes_.reserve(n);
    } catch (...) {
        return kOutOfMemory;
    }
    return kOk;
}

std::int32_t BufferImpl::Resize(std::uint64_t n) {
    if (!IsValid())
        return kInvalidated;
    try {
        // May throw for lack of memory or for a length beyond the vector's limit; both end as
        // kOutOfMemory.
        bytes_.resize(n, 0);
    } catch (...) {
        return kOutOfMemory;
    }
    return kOk;
}

std::int32_t BufferImpl::Assign(const void* data, std::uint64_t size) {
    if (!IsValid())
        return kInvalidated;
    try {
        if (data == nullptr || size == 0) {
            // Swapping with an empty temporary releases the storage; clear() would keep the
            // capacity.
            std::vector<std::uint8_t>().swap(bytes_);
            return kOk;
        }
        const auto* p = static_cast<const std::uint8_t*>(data);
        // The source must not lie inside bytes_, as vector::assign requires.
        bytes_.assign(p, p + size);
    } catch (...) {
        return kOutOfMemory;
    }
    return kOk;
}

std::int32_t BufferImpl::Clone(IQvMeasBuffer** out) {
    if (out == nullptr)
        return kInvalidParameter;
    IQvMeasBuffer* copy = Create();
    if (copy == nullptr)
        return kOutOfMemory;
    const std::int32_t status = copy->Assign(bytes_.data(), bytes_.size());
    if (status < 0) {
        copy->QvRelease();
        return status;
    }
    *out = copy;
    return kOk;
}

// ---- BufferRefImpl ---------------------------------------------------------------

IQvMeasBuffer* BufferRefImpl::Create(void* data, std::uint32_t capacity) noexcept {
    auto* buffer = new (std::nothrow) BufferRefImpl();
    if (buffer == nullptr)
        return nullptr;
    buffer->data_ = static_cast<std::uint8_t*>(data);
    buffer->capacity_ = capacity;
    buffer->QvAddRef();
    return buffer;
}

std::int32_t BufferRefImpl::Compact() {
    if (!IsValid())
        return kInvalidated;
    // Gives up the room past the data: with size 30 of 100, a later Resize(31) returns kOverflow.
    capacity_ = size_;
    return kOk;
}

std::int32_t BufferRefImpl::Clear() {
    if (!IsValid())
        return kInvalidated;
    size_ = 0;
    return kOk;
}

std::int32_t BufferRefImpl::Reserve(std::uint64_t n) {
    if (!IsValid())
        return kInvalidated;
    // Borrowed memory cannot be reallocated, so a larger request is refused.
    if (n > capacity_)
        return kOverflow;
    capacity_ = n;
    return kOk;
}

std::int32_t BufferRefImpl::Resize(std::uint64_t n) {
    if (!IsValid())
        return kInvalidated;
    if (n > capacity_)
        return kOverflow;
    size_ = n;
    return kOk;
}

std::int32_t BufferRefImpl::Assign(const void* data, std::uint64_t size) {
    if (!IsValid())
        return kInvalidated;
    // Points the buffer at the given memory without copying. The const is dropped, so writes
    // through the buffer reach the caller's bytes.
    data_ = static_cast<std::uint8_t*>(const_cast<void*>(data));
    size_ = capacity_ = size;
    return kOk;
}

std::int32_t BufferRefImpl::Clone(IQvMeasBuffer** out) {
    if (out == nullptr)
        return kInvalidParameter;
    auto* copy = new (std::nothrow) BufferRefImpl();
    if (copy == nullptr)
        return kOutOfMemory;
    copy->QvAddRef();
    // The clone shares the same bytes, so a change through one shows in the other; its capacity is
    // this buffer's size.
    copy->Assign(data_, size_);
    *out = copy;
    return kOk;
}

}  // namespace QvMeasSrv
