#include "measlib/stream/buffer_impl.h"

#include <cstring>
#include <new>

namespace QvMeasSrv {

using namespace MeasBufferStatus;

namespace Detail {

std::uint32_t BufferBaseImpl::QvAddRef() {
    return count_.fetch_add(1, std::memory_order_relaxed) + 1;
}

std::uint32_t BufferBaseImpl::QvRelease() {
    const std::uint32_t left = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0)
        delete this;
    return left;
}

std::int32_t BufferBaseImpl::QvQueryInterface(const InterfaceId& iid, void** out) {
    if (out == nullptr || iid == kZeroGuid)
        return kInvalidParameter;
    if (iid == kIidIQvUnknown || iid == kIidIQvMeasBuffer) {
        *out = static_cast<IQvMeasBuffer*>(this);
        QvAddRef();
        return kOk;
    }
    *out = nullptr;
    return kNoInterface;
}

}  // namespace Detail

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
            std::vector<std::uint8_t>().swap(bytes_);
            return kOk;
        }
        const auto* p = static_cast<const std::uint8_t*>(data);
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
    copy->Assign(data_, size_);
    *out = copy;
    return kOk;
}

}  // namespace QvMeasSrv
