#include "measlib/query/image_binding.h"

#include <algorithm>
#include <cstring>

#include "measlib/foundation/error_codes.h"
#include "measlib/query/runtime_data_interfaces.h"

namespace QvMeasSrv {

namespace {

constexpr std::int32_t kVersionInvalid = static_cast<std::int32_t>(0x98110711u);
constexpr std::int32_t kAccessNotPermitted = static_cast<std::int32_t>(0x98110704u);

Result BindingInvalid(const char* message) {
    return Result::FromCodeText(ErrorCode::InvalidParameter, message, QV_HERE);
}

}  // namespace

std::uint8_t* ImageBinding::ImageData() const {
    if (memoryBlock_)
        return data_;
    return buffer_ ? buffer_->Data() : nullptr;
}

std::uint32_t ImageBinding::ImageSize() const {
    if (memoryBlock_)
        return size_;
    return buffer_ ? static_cast<std::uint32_t>(std::min<std::uint64_t>(buffer_->Size(), UINT32_MAX)) : 0;
}

std::uint32_t ImageBinding::AccessorByteSize() const {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(WholeByteLength(accessor_.CurrentSize()), UINT32_MAX));
}

Result ImageBinding::Bind(IQvMeasBuffer* buffer, std::uint8_t* data, std::uint32_t size, MemorySize imageOffset,
                          bool source) {
    if (buffer != nullptr) {
        if (buffer != buffer_.Get())
            buffer_.Assign(buffer);
        memoryBlock_ = false;
        data_ = nullptr;
        size_ = 0;
    } else {
        buffer_.Reset();
        memoryBlock_ = true;
        data_ = data;
        size_ = size;
    }
    if (accessor_.Access() == DataAccess::Image)
        QV_TRY(accessor_.Update());
    imageOffset_ = imageOffset;
    MemorySize pieceSize;
    MemorySize accessorOffset;
    if (accessor_.Source() == DataSource::Buffer) {
        const std::uint64_t bytes = accessor_.Buffer() ? accessor_.Buffer()->Size() : 0;
        pieceSize = MemorySize::FromBytes(static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes, 0xFFFFFFFEu)));
    } else {
        pieceSize = accessor_.Size();
        if (accessor_.Access() == DataAccess::DataPtr) {
            const std::uint32_t bits = accessor_.Offset().bits;
            accessorOffset = MemorySize::FromBytes(bits / 8, bits % 8);
        }
    }
    mapping_ = source ? MemoryMapping(pieceSize, accessorOffset, imageOffset)
                      : MemoryMapping(pieceSize, imageOffset, accessorOffset);
    return Result();
}

Result ImageBinding::BindSourceBuffer(IQvMeasBuffer* buffer, MemorySize imageOffset) {
    if (buffer == nullptr)
        return BindingInvalid("Src buffer is null.");
    return Bind(buffer, nullptr, 0, imageOffset, true);
}

Result ImageBinding::BindSourceMemory(std::uint8_t* data, std::uint32_t size, MemorySize imageOffset) {
    if (data == nullptr)
        return BindingInvalid("Src pointer is null.");
    if (size == 0)
        return BindingInvalid("Src size is 0.");
    return Bind(nullptr, data, size, imageOffset, true);
}

Result ImageBinding::BindDestinationBuffer(IQvMeasBuffer* buffer, MemorySize imageOffset) {
    if (buffer == nullptr)
        return BindingInvalid("Dst buffer is null.");
    return Bind(buffer, nullptr, 0, imageOffset, false);
}

Result ImageBinding::BindDestinationMemory(std::uint8_t* data, std::uint32_t size, MemorySize imageOffset) {
    if (data == nullptr)
        return BindingInvalid("Dst pointer is null.");
    if (size == 0)
        return BindingInvalid("Dst size is 0.");
    return Bind(nullptr, data, size, imageOffset, false);
}

Result ImageBinding::CopyFromSource(bool updateFirst) {
    if (updateFirst)
        QV_TRY(accessor_.Update());
    if (accessor_.Access() == DataAccess::Handle)
        return CopyViaHandle(true);
    if (accessor_.Access() == DataAccess::Image)
        return Result::FromCodeText(ErrorCode::ServiceNotSupported, "Cannot copy data from source image.", QV_HERE);
    return mapping_.Copy(ImageData(), ImageSize(), accessor_.Data(), AccessorByteSize());
}

Result ImageBinding::CopyToDestination() {
    if (accessor_.Access() == DataAccess::Handle)
        return CopyViaHandle(false);
    QV_TRY(mapping_.Copy(accessor_.Data(), AccessorByteSize(), ImageData(), ImageSize()));
    if (accessor_.Access() == DataAccess::Image)
        return Result::FromCodeText(ErrorCode::ServiceNotSupported, "Cannot copy data to destination image.", QV_HERE);
    return accessor_.Sync();
}

// The image must hold the symbol at its offset: the transfers below write
// without a mapping's bounds check.
Result ImageBinding::CopyFallback() {
    const std::uint32_t n = AccessorByteSize();
    std::uint8_t* image = ImageData();
    if (image == nullptr || static_cast<std::uint64_t>(imageOffset_.bytes) + n > ImageSize())
        return Result::FromCodeText(ErrorCode::OutOfRange, "Symbol lies beyond the bound image.", QV_HERE);
    std::memcpy(image + imageOffset_.bytes, accessor_.FallbackData(), n);
    return Result();
}

Result ImageBinding::CopyViaHandle(bool read) {
    Result deferred = accessor_.AcquireDeferredHandle();
    if (!deferred.IsOk()) {
        if (read && accessor_.HasFallback())
            return CopyFallback();
        return deferred;
    }
    QvComPtr<IQvSymbolCyclicAccess> symbols;
    if (accessor_.Object() == nullptr ||
        accessor_.Object()->QvQueryInterface(kIidIQvSymbolCyclicAccess, symbols.ReceiveVoid()) < 0 || !symbols)
        return Result::FromCodeText(ErrorCode::QueryInterfaceFailed, "Failed to query IQvSymbolCyclicAccess interface.",
                                    QV_HERE);
    const std::uint32_t n = AccessorByteSize();
    std::uint8_t* image = ImageData();
    if (image == nullptr || static_cast<std::uint64_t>(imageOffset_.bytes) + n > ImageSize())
        return Result::FromCodeText(ErrorCode::OutOfRange, "Symbol lies beyond the bound image.", QV_HERE);
    std::uint8_t* at = image + imageOffset_.bytes;
    const std::uint32_t direction = read ? 0 : 1;
    const std::int32_t first = symbols->TransferSymbol(accessor_.Pid(), direction, at, n);
    if (first >= 0)
        return Result();
    if (first == kVersionInvalid && accessor_.RefreshHandle().IsOk()) {
        QvComPtr<IQvSymbolCyclicAccess> again;
        if (accessor_.Object() != nullptr &&
            accessor_.Object()->QvQueryInterface(kIidIQvSymbolCyclicAccess, again.ReceiveVoid()) >= 0 && again &&
            again->TransferSymbol(accessor_.Pid(), direction, at, n) >= 0)
            return Result();
    } else if (read && first == kAccessNotPermitted && accessor_.HasFallback()) {
        return CopyFallback();
    }
    return Result::FromHResult(static_cast<std::uint32_t>(first),
                               std::string("Failed to copy data ") + (read ? "from" : "to") + " symbol with handle " +
                                   std::to_string(accessor_.Pid()) + ".",
                               QV_HERE);
}

std::string ToString(const ImageBinding& binding) {
    const DataAccessor& accessor = binding.Accessor();
    const MemorySize size = accessor.CurrentSize();
    return "(Mapping,iGrp:" + std::to_string(accessor.AddressGroup()) + ",iOffs:" + std::to_string(accessor.Pid()) +
           ",Size:" + std::to_string(size.bytes) + "+b" + std::to_string(size.bits) + ")";
}

}  // namespace QvMeasSrv
