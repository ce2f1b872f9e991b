/*
 * Gives access to the bytes of a symbol through one of several routes, such as a mapped area, an
 * object parameter, a symbol handle, an indirect read, a constant or an external buffer.
 * MakeDataAccessInfo derives a description from the symbol, Init checks it and sets up the state,
 * Acquire obtains the object references and memory, Update reads, Sync writes back, and Release
 * gives everything up. The access kind selects the route in each of these steps, while the source
 * kind tells whether the size is fixed or has to be found from the data. Most routes end in
 * buffer_, which Data prefers over the raw pointer.
 */
#include "measlib/query/data_accessor.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "measlib/foundation/base64.h"
#include "measlib/foundation/com_interfaces.h"
#include "measlib/foundation/error_codes.h"
#include "measlib/model/symbol_entry.h"
#include "measlib/model/symbol_properties.h"
#include "measlib/model/type_catalogue.h"
#include "measlib/model/type_entry_queries.h"
#include "measlib/query/runtime_data_interfaces.h"
#include "measlib/stream/buffer_impl.h"

namespace QvMeasSrv {

namespace {

// Ids below this value are refused by Init wherever an object has to be looked up.
constexpr std::uint32_t kFirstObjectId = 0x100000;

// A size counts as fixed only when its bit part is a valid remainder of a byte and its byte part
// is not the marker 0xFFFFFFFF.
bool IsFixed(MemorySize size) noexcept { return size.bits <= 7 && size.bytes != 0xFFFFFFFFu; }

// Bytes decide first and bits only break a tie, so 2 bytes 7 bits is less than 3 bytes 0 bits.
bool Less(MemorySize a, MemorySize b) noexcept { return a.bytes < b.bytes || (a.bytes == b.bytes && a.bits < b.bits); }

Result Fail(std::uint32_t code, const char* message) { return Result::FromCodeText(code, message, QV_HERE); }

const Cfg::Property* Property(const Cfg::Symbol& symbol, const char* name) {
    return Cfg::FindProperty(symbol.Properties, name);
}

// Standard base64 into out; the number of bytes, 0 when the text is invalid
// or decodes to more than the room.
std::size_t DecodeBase64Into(const std::string& text, std::uint8_t* out, std::size_t room) {
    if (text.empty() || out == nullptr || room == 0)
        return 0;
    // Every four characters decode to at most three bytes, and the extra three cover an incomplete
    // last group: 8 characters reserve 9 bytes for at most 6 decoded ones. Decoding into scratch
    // space leaves the target unchanged when the result does not fit.
    const std::size_t padded = text.size() / 4 * 3 + 3;
    std::string scratch(padded, '\0');
    const std::size_t n = Base64Decode(text.data(), text.size(), scratch.data(), scratch.size());
    if (n == 0 || n > room)
        return 0;
    std::memcpy(out, scratch.data(), n);
    return n;
}

}  // namespace

// Rounds a started byte up: 2 bytes 3 bits need 3 bytes, 2 bytes 0 bits need 2. Widening to 64
// bits before adding keeps the largest byte count from wrapping.
std::uint64_t WholeByteLength(MemorySize size) noexcept {
    return static_cast<std::uint64_t>(size.bytes) + (size.bits + 7) / 8;
}

MemorySize MemoryOffsetFromAddress(std::uint32_t indexGroup, std::uint32_t indexOffset, bool wideAreas) noexcept {
    return MemoryOffsetFromIndex(indexGroup, indexOffset, wideAreas, false);
}

DataAccessInfo MakeDataAccessInfo(const Cfg::Symbol& symbol, IQvComObjectServer* server) {
    DataAccessInfo info;
    info.indexGroup = symbol.IndexGroup;
    info.indexOffset = symbol.IndexOffset;
    // The size of a bit symbol is counted in bits, so 11 becomes 1 byte and 3 bits; other symbols
    // use their byte size.
    info.size = IsBitSymbol(symbol) ? MemorySize::FromBytes(symbol.Size / 8, symbol.Size % 8)
                                    : MemorySize::FromBytes(SymbolByteSize(symbol));
    info.maxSize = info.size;
    info.format = DetermineDataFormat(symbol, server);
    info.access = DetermineDataAccess(symbol, server);
    info.source = DetermineDataSource(symbol, server);
    info.offset = GetSymbolMemoryOffset(symbol, false);
    info.typeName = symbol.TypeName;
    if (const Cfg::Property* init = Property(symbol, "InitValue"))
        info.initValue = init->Value;
    if (const Cfg::Property* invalid = Property(symbol, "InvalidValue"))
        info.invalidValue = invalid->Value;
    // Only these two kinds may name their object by a property. When the text is missing or
    // unusable objectId stays unset, and Init falls back to the index group.
    if (info.access == DataAccess::ObjInd || info.access == DataAccess::WatchSrc) {
        if (const Cfg::Property* id = Property(symbol, "ObjectId")) {
            const std::string& text = id->Value;
            std::uint64_t value = 0;
            // Ten digits are enough for the largest 32-bit number and cannot overflow the 64-bit
            // sum. A non-digit makes ok false for good, so whatever the loop adds up after that is
            // not used.
            bool ok = !text.empty() && text.size() <= 10;
            for (char c : text) {
                ok = ok && c >= '0' && c <= '9';
                value = value * 10 + static_cast<std::uint64_t>(c - '0');
            }
            // Ten digits can still exceed 32 bits: 4294967295 is accepted, 4294967296 is ignored.
            if (ok && value <= 0xFFFFFFFFull)
                info.objectId = static_cast<std::uint32_t>(value);
        }
    }
    return info;
}

Result DataAccessor::InitFromSymbol(const Cfg::Symbol& symbol, IQvComObjectServer* server, ITypeResolver* resolver) {
    return Init(MakeDataAccessInfo(symbol, server), server, resolver);
}

// Checks the description and resets every member before looking at the access kind. It only drops
// the old references; mapped areas and open handles are given back by Release, so an accessor in
// use has to be released before it is initialised again.
Result DataAccessor::Init(const DataAccessInfo& info, IQvComObjectServer* server, ITypeResolver* resolver) {
    try {
        if (info.size.bytes == 0 && info.size.bits == 0)
            return Fail(ErrorCode::InvalidSize, "Size is zero.");
        if (info.access == DataAccess::Extern && info.source != DataSource::Buffer)
            return Fail(ErrorCode::Mismatch, "External access requires buffer source.");
        if (info.source == DataSource::Pod && info.size == MemorySize::Unset())
            return Fail(ErrorCode::Mismatch, "POD source requires valid fixed size.");

        data_ = nullptr;
        // What pid_ means depends on the access kind: an area or parameter id or an offset taken
        // from the index offset, and for handle access later the open symbol handle, with 0 for
        // none.
        pid_ = info.indexOffset;
        format_ = info.format;
        access_ = info.access;
        source_ = info.source;
        flags_ = 0;
        imageTime_ = lastImageTime_ = INT64_MIN;
        size_ = info.size;
        capacity_ = info.maxSize;
        // An explicit offset wins over one computed from the address, but an explicit offset that
        // is not fixed is replaced by zero.
        if (info.offset)
            offset_ = IsFixed(*info.offset) ? *info.offset : MemorySize();
        else
            offset_ = MemoryOffsetFromAddress(info.indexGroup, info.indexOffset, false);
        // Capacity may never be below size, since buffers and mapped areas are dimensioned from
        // it.
        if (Less(capacity_, size_))
            capacity_ = size_;
        owner_.Reset();
        // Both ids start from the index group. They differ only for indirect and watch access,
        // where the object id can be replaced while ownerId_ keeps the group.
        ownerId_ = info.indexGroup;
        object_.Reset();
        objectId_ = info.indexGroup;
        buffer_.Reset();

        const std::string typeName = info.typeName.value_or("");
        // An unknown capacity is taken from the type. Buffer sources are exempt because the buffer
        // reports its own size, and image access is exempt as well.
        if (!IsFixed(capacity_) && source_ != DataSource::Buffer && access_ != DataAccess::Image) {
            if (typeName.empty())
                return Fail(ErrorCode::InvalidParameter, "Type name is not specified for symbol of unknown size.");
            TypeEntryPtr type = ResolveType(typeName.c_str(), resolver);
            if (!type)
                return Result::FromCodeString(ErrorCode::NotFound,
                                              "Failed to resolve type '" + typeName + "' for symbol of unknown size.",
                                              QV_HERE);
            const std::uint32_t bytes = GetTypeByteSize(type.Get());
            // A type without a fixed size cannot supply the missing limit, so initialisation ends
            // here.
            if (bytes == 0xFFFFFFFFu) {
                capacity_ = MemorySize::Unset();
                return Result::FromCodeString(ErrorCode::Mismatch,
                                              "Resolved type '" + typeName + "' has unknown max size.", QV_HERE);
            }
            capacity_ = MemorySize::FromBytes(bytes);
        }

        switch (access_) {
            case DataAccess::DataPtr:
                if (ownerId_ < kFirstObjectId)
                    return Fail(ErrorCode::Mismatch, "Object id is invalid.");
                if (server == nullptr)
                    return Fail(ErrorCode::InvalidParameter, "Object server is null.");
                // With a buffer source the area holds a pointer to a buffer object, which is why
                // bit addresses and offsets that are not a multiple of 8 are refused.
                if (source_ == DataSource::Buffer) {
                    if (pid_ & 0x40000000u)
                        return Fail(ErrorCode::ServiceNotSupported, "Pid is bit type.");
                    if (pid_ & 0x7u)
                        return Fail(ErrorCode::InvalidIndexOffset, "Offset must be multiple of sizeof(void*).");
                }
                break;
            case DataAccess::Parameter:
                if (objectId_ < kFirstObjectId)
                    return Fail(ErrorCode::Mismatch, "Object id is invalid.");
                break;
            case DataAccess::Image:
                if (ownerId_ < kFirstObjectId)
                    return Fail(ErrorCode::Mismatch, "Object id is invalid.");
                if ((pid_ & 0x80000000u) == 0)
                    return Fail(ErrorCode::Mismatch, "No data area pid.");
                if (pid_ & 0x40000000u)
                    return Fail(ErrorCode::ServiceNotSupported, "Pid is bit type.");
                if (offset_.bytes % 8 != 0)
                    return Fail(ErrorCode::InvalidIndexOffset, "Offset must be multiple of sizeof(void*).");
                if (typeName.find("IQvVnImage") != std::string::npos)
                    flags_ |= DataAccessorFlags::VisionImage;
                if (typeName.find("IQvAlyVnImage") != std::string::npos)
                    flags_ |= DataAccessorFlags::AnalyticsVisionImage;
                break;
            // The interface is queried only to find out early whether the object offers it. The
            // reference is given back at once, and AcquireHandle asks again when the symbol is
            // opened.
            case DataAccess::Handle: {
                if (objectId_ < kFirstObjectId)
                    return Fail(ErrorCode::Mismatch, "Object id is invalid.");
                void* symbols = nullptr;
                // Without a server this failure status is used in place of an answer, so both
                // cases share the error path below. The same number is reported when the query
                // succeeds but yields no interface.
                const std::int32_t status =
                    server != nullptr ? server->QueryObjectInterface(objectId_, kIidIQvSymbolCyclicAccess, &symbols)
                                      : static_cast<std::int32_t>(0x9811071Bu);
                if (status < 0 || symbols == nullptr)
                    return Result::FromHResult(static_cast<std::uint32_t>(status < 0 ? status : 0x9811071B),
                                               "Failed to query IQvSymbolCyclicAccess interface.", QV_HERE);
                static_cast<IQvSymbolCyclicAccess*>(symbols)->QvRelease();
                // The fallback is sized from size_, so it has to be prepared before the end of
                // Init, where size_ is cleared for sources of variable length.
                if (info.invalidValue)
                    QV_TRY(PrepareFallback(*info.invalidValue));
                break;
            }
            // External access has no object behind it. The ids are cleared, and the buffer comes
            // later through AcquireExternal.
            case DataAccess::Extern:
                data_ = nullptr;
                pid_ = 0;
                ownerId_ = 0;
                objectId_ = 0;
                buffer_.Reset();
                break;
            case DataAccess::Constant:
                if (!info.initValue)
                    return Fail(ErrorCode::Mismatch, "Constant has no initial value.");
                // The constant is decoded here once; Acquire then has nothing left to do, and
                // Release keeps the buffer.
                QV_TRY(PrepareConstant(*info.initValue));
                break;
            case DataAccess::ObjInd:
            case DataAccess::WatchSrc:
                // The id from the property replaces the index group as the object, while ownerId_
                // still carries the group that ReadIndirect and WriteIndirect need.
                if (info.objectId)
                    objectId_ = *info.objectId;
                if (objectId_ < kFirstObjectId)
                    return Fail(ErrorCode::Mismatch, "Object id is invalid.");
                // These routes transfer plain bytes of a known length, so the source is forced to
                // Pod. Returning here skips the step below that would clear size_.
                source_ = DataSource::Pod;
                return Result();
            default: break;
        }
        // A source of variable length has no valid size until Update has measured it. The
        // condition is the same as in HasDynamicSize and has to stay in step with it.
        if (source_ != DataSource::Pod && !(source_ == DataSource::Image && IsFixed(capacity_)))
            size_ = MemorySize();
        return Result();
    } catch (...) {
        return Result::FromCode(ErrorCode::Internal);
    }
}

// Keeps the replacement bytes for an invalid value in buffer_. Empty text gives a block filled
// with 0xFF; other text must decode to exactly the symbol's length.
Result DataAccessor::PrepareFallback(const std::string& text) {
    IQvMeasBuffer* made = BufferImpl::Create();
    if (made == nullptr)
        return Fail(ErrorCode::OutOfMemory, "Failed to allocate buffer for invalid value fallback.");
    buffer_ = QvComPtr<IQvMeasBuffer>(made);
    const std::uint64_t length = WholeByteLength(size_);
    const std::int32_t status = made->Resize(length);
    if (status < 0)
        return Result::FromHResult(static_cast<std::uint32_t>(status),
                                   "Failed to resize buffer for invalid value fallback.", QV_HERE);
    if (text.empty()) {
        if (length != 0)
            std::memset(made->Data(), 0xFF, length);
    } else if (DecodeBase64Into(text, made->Data(), length) != length) {
        return Fail(ErrorCode::InvalidFormat, "Decoded base64 invalid value does not match symbol size.");
    }
    // Set last, so a failed preparation never leaves the flag on. With the flag set, other methods
    // treat the end of buffer_ as the fallback and not as name or data.
    flags_ |= DataAccessorFlags::Fallback;
    return Result();
}

Result DataAccessor::PrepareConstant(const std::string& text) {
    IQvMeasBuffer* made = BufferImpl::Create();
    if (made == nullptr)
        return Fail(ErrorCode::OutOfMemory, "Failed to allocate buffer for constant data.");
    buffer_ = QvComPtr<IQvMeasBuffer>(made);
    // The length comes from the declared size. Text that decodes to more than this is rejected,
    // because the decoder returns 0 when the room is too small.
    const std::uint64_t length = WholeByteLength(CurrentSize());
    const std::int32_t status = made->Resize(length);
    if (status < 0)
        return Result::FromHResult(static_cast<std::uint32_t>(status), "Failed to resize buffer for constant data.",
                                   QV_HERE);
    if (DecodeBase64Into(text, made->Data(), length) == 0)
        return Fail(ErrorCode::InvalidFormat, "Failed to decode base64 init value.");
    return Result();
}

MemorySize DataAccessor::CurrentSize() const {
    // A buffer source is asked for its size each time, since the buffer can change after it was
    // acquired; without a buffer the size is zero.
    if (source_ == DataSource::Buffer)
        return buffer_ ? MemorySize::FromBytes(static_cast<std::uint32_t>(buffer_->Size())) : MemorySize();
    return size_;
}

// The buffer comes first because data_ may only be the area that holds a pointer to it, as with a
// data pointer whose source is a buffer.
std::uint8_t* DataAccessor::Data() const { return buffer_ ? buffer_->Data() : data_; }

// True when the length has to be learned from the data. Pod sources, and image sources with a
// fixed capacity, keep the size given to Init.
bool DataAccessor::HasDynamicSize() const noexcept {
    return !(source_ == DataSource::Pod || (source_ == DataSource::Image && IsFixed(capacity_)));
}

bool DataAccessor::HasFallback() const noexcept { return (flags_ & DataAccessorFlags::Fallback) != 0 && buffer_; }

// The fallback always sits at the end of buffer_. With a 3-byte name and a 4-byte symbol the
// buffer has 7 bytes and the fallback starts at 3; before a name is stored it starts at 0.
std::uint8_t* DataAccessor::FallbackData() const {
    if (!HasFallback())
        return nullptr;
    return buffer_->Data() + buffer_->Size() - WholeByteLength(size_);
}

// Counts the bytes in front of the fallback. The result is 0 while only the fallback is stored,
// which is how AcquireHandle sees that the name still has to be added.
std::uint64_t DataAccessor::StoredNameLength() const {
    if (!buffer_)
        return 0;
    if (flags_ & DataAccessorFlags::Fallback)
        return buffer_->Size() - WholeByteLength(size_);
    return buffer_->Size();
}

std::uint32_t DataAccessor::AddressGroup() const noexcept {
    // For these two kinds ownerId_ is the index group and not an object, so the object id is the
    // right answer even though ownerId_ is set.
    if (access_ == DataAccess::ObjInd || access_ == DataAccess::WatchSrc || ownerId_ == 0)
        return objectId_;
    return ownerId_;
}

// ---- acquisition and transfer --------------------------------------------------------

namespace {

constexpr std::int32_t kInvalidContext = static_cast<std::int32_t>(0x98110709u);
constexpr std::int32_t kSizeNotCorrect = static_cast<std::int32_t>(0x98110705u);

Result FromStatus(std::int32_t status, const std::string& message) {
    return Result::FromHResult(static_cast<std::uint32_t>(status), message, QV_HERE);
}

// An interface of the holder's object; null when it has none.
template <class T>
QvComPtr<T> Ask(IQvUnknown* object, const GUID& iid) {
    // The pointer is reset after a failed query, so a caller can simply test the result and need
    // not look at a status. A null object gives null as well.
    QvComPtr<T> out;
    if (object != nullptr && object->QvQueryInterface(iid, out.ReceiveVoid()) < 0)
        out.Reset();
    return out;
}

}  // namespace

// An exception must not leave a destructor, and a failed release has no one to report to, so both
// are dropped.
DataAccessor::~DataAccessor() {
    try {
        (void)Release();
    } catch (...) {
    }
}

// Undoes a partly completed acquisition but hands back the first failure, since the outcome of the
// clean-up would hide the real cause.
Result DataAccessor::ReleasedWith(Result failure) {
    (void)Release();
    return failure;
}

// Creates the memory into which Update copies. For a source of variable length size_ is zero at
// this point, so the buffer starts empty and Update enlarges it when the object asks for more.
Result DataAccessor::NewOwnedBuffer(const char* message) {
    IQvMeasBuffer* made = BufferImpl::Create();
    if (made == nullptr)
        return ReleasedWith(Fail(ErrorCode::OutOfMemory, message));
    buffer_ = QvComPtr<IQvMeasBuffer>(made);
    const std::int32_t status = made->Resize(WholeByteLength(size_));
    if (status < 0)
        return ReleasedWith(FromStatus(status, "Failed to resize buffer."));
    return Result();
}

Result DataAccessor::Acquire(IQvComObjectServer* server, const char* name, std::uint32_t length) {
    try {
        if (server == nullptr)
            return Fail(ErrorCode::InvalidParameter, "Object server is null.");
        // Forgets the length measured from earlier data, so a stale size cannot be used before the
        // next Update.
        if (HasDynamicSize())
            size_ = MemorySize();
        switch (access_) {
            case DataAccess::DataPtr: return AcquireDataPointer(server);
            case DataAccess::Parameter: return AcquireParameter(server);
            case DataAccess::Image: {
                if (owner_ && data_ != nullptr)
                    return Result();
                const std::int32_t status = server->QueryObjectInterface(ownerId_, kIidIQvADI, owner_.ReceiveVoid());
                if (status < 0)
                    return FromStatus(status, "Failed to query IQvADI interface.");
                return Update();
            }
            case DataAccess::Handle: return AcquireHandle(server, name, length);
            case DataAccess::Constant: return Result();
            case DataAccess::ObjInd: return AcquireIndirect(server, false);
            case DataAccess::WatchSrc: return AcquireIndirect(server, true);
            default: return Fail(ErrorCode::Mismatch, "Data access cannot be acquired via object server.");
        }
    } catch (...) {
        return Result::FromCode(ErrorCode::Internal);
    }
}

// Maps an area of the owner object. A plain source is wrapped in a reference buffer over that
// memory, while for a buffer source the area supplies only the address of the real buffer.
// Repeated calls return at once while the mapping is held.
Result DataAccessor::AcquireDataPointer(IQvComObjectServer* server) {
    if (owner_ && data_ != nullptr)
        return Result();
    if (source_ != DataSource::Pod && source_ != DataSource::Buffer && !IsFixed(capacity_))
        return Fail(ErrorCode::InvalidSize,
                    "Cannot determine size for data pointer access for symbol of unknown size.");
    const std::int32_t status = server->QueryObjectInterface(ownerId_, kIidIQvADI, owner_.ReceiveVoid());
    if (status < 0)
        return FromStatus(status, "Failed to query IQvADI interface.");
    // For a buffer source only the 8 bytes of the stored pointer are mapped; otherwise the whole
    // capacity is, with a started byte rounded up.
    const std::uint64_t n = source_ == DataSource::Buffer ? 8 : WholeByteLength(capacity_);
    void* pointer = nullptr;
    const std::int32_t got = static_cast<IQvADI*>(static_cast<void*>(owner_.Get()))
                                 ->AcquireArea(static_cast<std::uint32_t>(n), offset_.bytes, AreaNumber(), &pointer);
    // data_ is not set yet, so the clean-up drops the owner without trying to release an area that
    // was never obtained.
    if (got < 0)
        return ReleasedWith(FromStatus(got, "Failed to get adi image pointer."));
    // Stored before the checks below, so that their failure path finds the pointer and gives the
    // area back.
    data_ = static_cast<std::uint8_t*>(pointer);
    if (source_ == DataSource::Buffer) {
        std::uint64_t address = 0;
        std::memcpy(&address, data_, 8);
        // The address is read from shared memory and checked for alignment and null before it is
        // used as an object pointer.
        if (address % 8 != 0)
            return ReleasedWith(Fail(ErrorCode::InvalidData, "Dynamic buffer pointer is not properly aligned."));
        auto* held = reinterpret_cast<IQvMeasBuffer*>(static_cast<std::uintptr_t>(address));
        if (held == nullptr)
            return ReleasedWith(Fail(ErrorCode::InvalidData, "Dynamic buffer interface is null."));
        if (held != buffer_.Get())
            buffer_.Assign(held);
        return Result();
    }
    // The reference buffer lets Data and Update treat a mapped area like any other buffer, so
    // plain sources need no special case there.
    IQvMeasBuffer* reference = BufferRefImpl::Create(nullptr, 0);
    if (reference == nullptr)
        return ReleasedWith(Fail(ErrorCode::OutOfMemory, "Failed to allocate reference buffer."));
    buffer_ = QvComPtr<IQvMeasBuffer>(reference);
    const std::int32_t assigned = reference->Assign(data_, n);
    if (assigned < 0)
        return ReleasedWith(FromStatus(assigned, "Failed to assign memory to reference buffer."));
    return Result();
}

// Looks up the object that owns the parameter. A buffer source takes over the buffer that the
// object hands out; other sources get a buffer of their own, which stays without parameter data
// until Update runs.
Result DataAccessor::AcquireParameter(IQvComObjectServer* server) {
    if (object_)
        return Result();
    const std::int32_t status = server->QueryObjectInterface(objectId_, kIidIQvUnknown, object_.ReceiveVoid());
    if (status < 0)
        return FromStatus(status, "Failed to query IQvUknown interface for parameter owner.");
    QvComPtr<IQvComObject> owner = Ask<IQvComObject>(object_.Get(), kIidIQvComObject);
    if (!owner)
        return Fail(ErrorCode::QueryInterfaceFailed, "Failed to query IQvComObject interface for parameter owner.");
    if (source_ == DataSource::Buffer) {
        std::uint32_t n = 8;
        void* answer = nullptr;
        const std::int32_t got = owner->GetObjPara(pid_, &n, &answer, 0);
        if (got < 0)
            return ReleasedWith(FromStatus(got, "Failed to get object param."));
        // The parameter value is itself the interface pointer, hence the requested length of 8
        // bytes.
        auto* held = static_cast<IQvMeasBuffer*>(answer);
        if (held == nullptr)
            return ReleasedWith(Fail(ErrorCode::InvalidData, "Dynamic buffer interface is null."));
        if (held != buffer_.Get())
            buffer_.Assign(held);
        return Result();
    }
    return NewOwnedBuffer("Failed to allocate buffer.");
}

// Opens the symbol by name and keeps the name in buffer_, so that the handle can be opened later
// or refreshed without the caller passing it again.
Result DataAccessor::AcquireHandle(IQvComObjectServer* server, const char* name, std::uint32_t length) {
    if (name == nullptr || length == 0 || name[0] == '\0')
        return Fail(ErrorCode::InvalidParameter, "Name is empty.");
    // Both parts are needed: before the first acquisition pid_ still holds the index offset, and
    // after a deferred one the object is held but pid_ is 0. In either case the symbol is opened.
    if (object_ && pid_ != 0)
        return Result();
    object_.Reset();
    const std::int32_t status = server->QueryObjectInterface(objectId_, kIidIQvUnknown, object_.ReceiveVoid());
    if (status < 0)
        return FromStatus(status, "Failed to query IQvADI interface.");
    QvComPtr<IQvSymbolCyclicAccess> symbols = Ask<IQvSymbolCyclicAccess>(object_.Get(), kIidIQvSymbolCyclicAccess);
    if (!symbols)
        return Fail(ErrorCode::QueryInterfaceFailed,
                    "Failed to query IQvSymbolCyclicAccess interface for symbol owner.");
    std::uint32_t handle = 0;
    const std::int32_t opened = symbols->OpenSymbol(name, length, &handle);
    // One status is not treated as a failure: the handle stays 0, the name is kept and the
    // accessor is marked as deferred for AcquireDeferredHandle.
    if (opened < 0 && opened != kInvalidContext)
        return FromStatus(opened, "Failed get symbol handle for '" + std::string(name, length) + "'.");
    pid_ = opened < 0 ? 0 : handle;
    // The name is stored only once; a retry after a deferred open finds it and leaves the buffer
    // alone.
    if (StoredNameLength() == 0) {
        const std::uint64_t fallback = (flags_ & DataAccessorFlags::Fallback) && buffer_ ? buffer_->Size() : 0;
        if (!buffer_) {
            IQvMeasBuffer* made = BufferImpl::Create();
            if (made == nullptr)
                return ReleasedWith(Fail(ErrorCode::OutOfMemory, "Failed to allocate reference buffer."));
            buffer_ = QvComPtr<IQvMeasBuffer>(made);
        }
        const std::int32_t resized = buffer_->Resize(length + fallback);
        if (resized < 0)
            return ReleasedWith(FromStatus(resized, "Failed to resize symbol name reference buffer."));
        std::uint8_t* bytes = buffer_->Data();
        // Moves the fallback behind the name. With a 3-byte name and a 4-byte fallback, bytes 0 to
        // 3 go to 3 to 6. The ranges overlap, so memmove is needed, and it has to run before the
        // name overwrites the front.
        if (fallback != 0)
            std::memmove(bytes + length, bytes, fallback);
        std::memcpy(bytes, name, length);
    }
    if (pid_ == 0)
        flags_ |= DataAccessorFlags::HandleDeferred;
    else
        flags_ &= static_cast<std::uint8_t>(~DataAccessorFlags::HandleDeferred);
    return Result();
}

// Checks once that the object supports the needed interface and then provides a buffer. The
// interface is not kept; Update and Sync ask the held object for it on each transfer.
Result DataAccessor::AcquireIndirect(IQvComObjectServer* server, bool watch) {
    if (object_)
        return Result();
    const std::int32_t status = server->QueryObjectInterface(objectId_, kIidIQvUnknown, object_.ReceiveVoid());
    if (status < 0)
        return FromStatus(status, watch ? "Failed to query IQvUnknown interface for watch source owner."
                                        : "Failed to query IQvUnknown interface for objind owner.");
    const bool answers = watch ? static_cast<bool>(Ask<IQvWatchSource>(object_.Get(), kIidIQvWatchSource))
                               : static_cast<bool>(Ask<IQvComObjInd>(object_.Get(), kIidIQvComObjInd));
    if (!answers)
        return ReleasedWith(Fail(ErrorCode::QueryInterfaceFailed, watch ? "Failed to query IQvWatchSource interface."
                                                                        : "Failed to query IQvComObjInd interface."));
    return NewOwnedBuffer("Failed to allocate buffer.");
}

// The caller supplies the buffer, so no object server is involved. A later call can replace it
// with another one.
Result DataAccessor::AcquireExternal(IQvMeasBuffer* buffer) {
    if (access_ != DataAccess::Extern)
        return Fail(ErrorCode::Mismatch, "Non external data access cannot be acquired via external buffer.");
    if (buffer == nullptr)
        return Fail(ErrorCode::InvalidParameter, "Buffer is null.");
    if (buffer != buffer_.Get())
        buffer_.Assign(buffer);
    return Result();
}

// Gives back the mapped area or the open handle before dropping the objects that own them, because
// both calls need those objects. If one of them fails, the method returns early and the members
// stay as they were.
Result DataAccessor::Release() {
    if ((access_ == DataAccess::DataPtr || access_ == DataAccess::Image) && owner_ && data_ != nullptr) {
        const std::int32_t status = static_cast<IQvADI*>(static_cast<void*>(owner_.Get()))->ReleaseArea(data_);
        if (status < 0)
            return FromStatus(status, "Failed to release adi image pointer.");
    }
    if (access_ == DataAccess::Handle && object_ && pid_ != 0) {
        QvComPtr<IQvSymbolCyclicAccess> symbols = Ask<IQvSymbolCyclicAccess>(object_.Get(), kIidIQvSymbolCyclicAccess);
        if (!symbols)
            return Fail(ErrorCode::QueryInterfaceFailed, "Failed to query IQvSymbolCyclicAccess interface.");
        const std::int32_t closed = symbols->CloseSymbol(pid_);
        // The status that AcquireHandle tolerates when opening is tolerated here too, so it does
        // not stop the rest of the release.
        if (closed < 0 && closed != kInvalidContext)
            return FromStatus(closed, "Failed to release symbol handle.");
        pid_ = 0;
    }
    imageTime_ = lastImageTime_ = INT64_MIN;
    flags_ &= static_cast<std::uint8_t>(~DataAccessorFlags::HandleDeferred);
    object_.Reset();
    owner_.Reset();
    data_ = nullptr;
    // The constant was decoded in Init and cannot be fetched again by Acquire, so its buffer
    // survives a release.
    if (access_ != DataAccess::Constant) {
        buffer_.Reset();
        // The fallback lived in the buffer just dropped.
        flags_ &= static_cast<std::uint8_t>(~DataAccessorFlags::Fallback);
    }
    return Result();
}

// Fetches current data for the routes that copy, then measures text of variable length. Mapped
// areas and shared buffers need no copying, because their memory is read directly.
Result DataAccessor::Update() {
    switch (access_) {
        case DataAccess::Parameter: {
            if (source_ == DataSource::Buffer)
                break;
            if (!buffer_)
                return Fail(ErrorCode::InvalidState, "Buffer is null.");
            QvComPtr<IQvComObject> owner = Ask<IQvComObject>(object_.Get(), kIidIQvComObject);
            if (!owner)
                return Fail(ErrorCode::InvalidState, "Object is null.");
            auto n = static_cast<std::uint32_t>(buffer_->Size());
            // The answer pointer goes in as our own buffer, but the object may change it to memory
            // of its own. Only in that case are the bytes copied below, limited to the smaller of
            // the two lengths.
            void* answer = buffer_->Data();
            std::int32_t status = owner->GetObjPara(pid_, &n, &answer, 0);
            // The object has put the length it needs into n. The buffer is resized and the read
            // repeated once, and the pointer is fetched again because resizing may move the
            // memory.
            if (status == kSizeNotCorrect) {
                const std::int32_t resized = buffer_->Resize(n);
                if (resized < 0)
                    return FromStatus(resized, "Failed to resize buffer.");
                answer = buffer_->Data();
                status = owner->GetObjPara(pid_, &n, &answer, 0);
            }
            if (status < 0)
                return FromStatus(status, "Failed to update object parameter.");
            if (answer != nullptr && answer != buffer_->Data())
                std::memcpy(buffer_->Data(), answer, std::min<std::uint64_t>(n, buffer_->Size()));
            break;
        }
        case DataAccess::Image: return Fail(ErrorCode::ServiceNotSupported, "Cannot update source image timestamp.");
        case DataAccess::ObjInd: {
            if (!buffer_)
                return Fail(ErrorCode::InvalidState, "Buffer is null.");
            QvComPtr<IQvComObjInd> indirect = Ask<IQvComObjInd>(object_.Get(), kIidIQvComObjInd);
            if (!indirect)
                return Fail(ErrorCode::InvalidState, "Object does not support IQvComObjInd.");
            void* answer = buffer_->Data();
            auto n = static_cast<std::uint32_t>(buffer_->Size());
            // ownerId_ is the index group here and pid_ the index offset, while the object itself
            // was chosen by objectId_.
            const std::int32_t status = indirect->ReadIndirect(ownerId_, pid_, &answer, &n);
            if (status < 0)
                return FromStatus(status, "Failed to read data via IQvComObjInd.");
            if (answer != nullptr && answer != buffer_->Data())
                std::memcpy(buffer_->Data(), answer, std::min<std::uint64_t>(n, buffer_->Size()));
            break;
        }
        case DataAccess::WatchSrc: {
            if (!buffer_)
                return Fail(ErrorCode::InvalidState, "Buffer is null.");
            QvComPtr<IQvWatchSource> watch = Ask<IQvWatchSource>(object_.Get(), kIidIQvWatchSource);
            if (!watch)
                return Fail(ErrorCode::InvalidState, "Object does not support IQvWatchSource.");
            auto n = static_cast<std::uint32_t>(buffer_->Size());
            // This interface writes straight into the given memory, so there is no other pointer
            // to compare or copy from.
            const std::int32_t status = watch->ReadParameter(pid_, &n, buffer_->Data());
            if (status < 0)
                return FromStatus(status, "Failed to read data via IQvWatchSource.");
            break;
        }
        default: break;
    }
    const std::uint8_t* data = Data();
    // Limits the text scan to the bytes held by the buffer, or to the capacity when there is none.
    const std::uint64_t room = buffer_ ? buffer_->Size() : WholeByteLength(capacity_);
    if (source_ == DataSource::FlexString) {
        // The text ends at its terminator, but never beyond the bytes held.
        std::uint64_t length = 0;
        while (data != nullptr && length < room && data[length] != 0)
            ++length;
        // The terminator is counted, so "abc" gives 4. Longer texts are marked as unset because
        // length plus one would reach the marker 0xFFFFFFFF or no longer fit in 32 bits.
        size_ = length >= 0xFFFFFFFEull ? MemorySize::Unset()
                                        : MemorySize::FromBytes(static_cast<std::uint32_t>(length + 1));
    } else if (source_ == DataSource::FlexWString) {
        std::uint64_t units = 0;
        // Works on units of two bytes and stops at one whose bytes are both zero. The bound makes
        // sure that the second byte also lies inside the room. Two characters give 2 * 2 + 2 = 6
        // bytes.
        while (data != nullptr && 2 * units + 1 < room && (data[2 * units] != 0 || data[2 * units + 1] != 0))
            ++units;
        size_ = 2 * units >= 0xFFFFFFFDull ? MemorySize::Unset()
                                           : MemorySize::FromBytes(static_cast<std::uint32_t>(2 * units + 2));
    }
    return Result();
}

// Writes the buffer back for the routes that work on a copy. Changes through a mapped area or a
// shared buffer already reach the owner's memory, so those cases succeed without doing anything.
Result DataAccessor::Sync() {
    // The interfaces take a 32-bit length, so the value is capped. For text of variable length
    // this is the size found by the last Update.
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(WholeByteLength(size_), UINT32_MAX));
    switch (access_) {
        case DataAccess::Parameter: {
            if (source_ == DataSource::Buffer)
                return Result();
            if (!buffer_)
                return Fail(ErrorCode::InvalidState, "Buffer is null.");
            QvComPtr<IQvComObject> owner = Ask<IQvComObject>(object_.Get(), kIidIQvComObject);
            if (!owner)
                return Fail(ErrorCode::InvalidState, "Object is null.");
            // Sends size_ rather than the buffer's size, which may be larger after Update has
            // enlarged the buffer for an earlier value.
            const std::int32_t status = owner->SetObjPara(pid_, n, buffer_->Data(), 0);
            if (status < 0)
                return FromStatus(status, "Failed to update object parameter.");
            return Result();
        }
        case DataAccess::Image: return Fail(ErrorCode::ServiceNotSupported, "Cannot sync with destination image.");
        case DataAccess::ObjInd: {
            if (!buffer_)
                return Fail(ErrorCode::InvalidState, "Buffer is null.");
            QvComPtr<IQvComObjInd> indirect = Ask<IQvComObjInd>(object_.Get(), kIidIQvComObjInd);
            if (!indirect)
                return Fail(ErrorCode::InvalidState, "Object does not support IQvComObjInd.");
            const std::int32_t status = indirect->WriteIndirect(ownerId_, pid_, buffer_->Data(), n);
            if (status < 0)
                return FromStatus(status, "Failed to write data via IQvComObjInd.");
            return Result();
        }
        case DataAccess::WatchSrc: {
            if (!buffer_)
                return Fail(ErrorCode::InvalidState, "Buffer is null.");
            QvComPtr<IQvWatchSource> watch = Ask<IQvWatchSource>(object_.Get(), kIidIQvWatchSource);
            if (!watch)
                return Fail(ErrorCode::InvalidState, "Object does not support IQvWatchSource.");
            const std::int32_t status = watch->WriteParameter(pid_, n, buffer_->Data());
            if (status < 0)
                return FromStatus(status, "Failed to write data via IQvWatchSource.");
            return Result();
        }
        default: return Result();
    }
}

// Makes another attempt with the stored name after AcquireHandle left the handle open. For other
// access kinds, or when a handle exists, it succeeds without doing anything.
Result DataAccessor::AcquireDeferredHandle() {
    if (access_ != DataAccess::Handle || pid_ != 0)
        return Result();
    if (!buffer_)
        return Fail(ErrorCode::NotInitialized, "No symbol name stored for handle acquisition.");
    // Without a fallback the buffer holds nothing but the name, so a failure drops it and later
    // calls report that no name is stored. With a fallback the buffer must stay, and the name
    // stays with it for another attempt.
    auto dropName = [this](Result failure) {
        if ((flags_ & DataAccessorFlags::Fallback) == 0) {
            buffer_.Reset();
            flags_ &= static_cast<std::uint8_t>(~DataAccessorFlags::HandleDeferred);
        }
        return failure;
    };
    QvComPtr<IQvSymbolCyclicAccess> symbols = Ask<IQvSymbolCyclicAccess>(object_.Get(), kIidIQvSymbolCyclicAccess);
    if (!symbols)
        return dropName(Fail(ErrorCode::QueryInterfaceFailed, "Failed to query IQvSymbolCyclicAccess interface."));
    std::uint32_t handle = 0;
    const std::int32_t status = symbols->OpenSymbol(reinterpret_cast<const char*>(buffer_->Data()),
                                                    static_cast<std::uint32_t>(StoredNameLength()), &handle);
    if (status < 0)
        return dropName(FromStatus(status, "Failed to acquire deferred symbol handle."));
    pid_ = handle;
    return Result();
}

// Closes the current handle and opens the symbol again by its stored name. If opening fails the
// accessor is left without a handle, but the name is kept, so the call can be repeated.
Result DataAccessor::RefreshHandle() {
    if (access_ != DataAccess::Handle)
        return Fail(ErrorCode::Mismatch, "Cannot refresh handle for non-handle access.");
    if (!buffer_)
        return Fail(ErrorCode::NotInitialized, "No symbol name stored for handle refresh.");
    QvComPtr<IQvSymbolCyclicAccess> symbols = Ask<IQvSymbolCyclicAccess>(object_.Get(), kIidIQvSymbolCyclicAccess);
    if (!symbols)
        return Fail(ErrorCode::QueryInterfaceFailed, "Failed to query IQvSymbolCyclicAccess interface.");
    // The result is ignored because the old handle is being given up in any case and must not
    // prevent the new open.
    if (pid_ != 0)
        (void)symbols->CloseSymbol(pid_);
    pid_ = 0;
    std::uint32_t handle = 0;
    const std::int32_t status = symbols->OpenSymbol(reinterpret_cast<const char*>(buffer_->Data()),
                                                    static_cast<std::uint32_t>(StoredNameLength()), &handle);
    if (status < 0)
        return FromStatus(status, "Failed to refresh symbol handle.");
    pid_ = handle;
    return Result();
}

// Tests whether the accessor has what its access kind needs: a size if the length is fixed, memory
// or a handle, and an object unless the data is external or constant.
bool DataAccessor::IsValid() const {
    const bool sizeZero = size_.bytes == 0 && size_.bits == 0;
    if (access_ == DataAccess::Handle) {
        if (source_ == DataSource::Buffer) {
            if (!buffer_ || buffer_->Size() == 0)
                return false;
        } else if (sizeZero) {
            return false;
        }
        // A stored name is enough without a handle, so a deferred symbol still counts as valid.
        if (pid_ == 0 && !buffer_)
            return false;
    } else {
        // A zero size is a fault only where the length is fixed; for variable sources it just
        // means that Update has not measured anything yet.
        if ((source_ == DataSource::Pod || (source_ == DataSource::Image && IsFixed(capacity_))) && sizeZero)
            return false;
        if (buffer_ ? buffer_->Data() == nullptr : data_ == nullptr)
            return false;
    }
    // Neither kind refers to an object, so the id and reference checks below do not apply to them.
    if (access_ == DataAccess::Extern || access_ == DataAccess::Constant)
        return true;
    // The index group in ownerId_ says nothing about the object for these two kinds, so only
    // objectId_ counts.
    if (access_ == DataAccess::ObjInd || access_ == DataAccess::WatchSrc) {
        if (objectId_ == 0)
            return false;
    } else if (ownerId_ == 0 && objectId_ == 0) {
        return false;
    }
    return owner_ || object_;
}

// Returns 0 for kinds without a mapped area and for owners that do not offer a state. 0x80000000
// reports that there is no owner or that the state could not be read.
std::uint32_t DataAccessor::ImageState() const {
    if (access_ != DataAccess::DataPtr && access_ != DataAccess::Image)
        return 0;
    if (!owner_)
        return 0x80000000u;
    QvComPtr<IQvADIState> state = Ask<IQvADIState>(owner_.Get(), kIidIQvADIState);
    if (!state)
        return 0;
    std::uint32_t value = 0;
    return state->GetAreaState(&value) < 0 ? 0x80000000u : value;
}

bool DataAccessor::IsOperational() const {
    if (!IsValid())
        return false;
    // Holds whichever object this access kind acquired; both pointers are empty for external and
    // constant data, and the query then gives null.
    IQvUnknown* holder = owner_ ? owner_.Get() : object_.Get();
    QvComPtr<IQvComObject> object = Ask<IQvComObject>(holder, kIidIQvComObject);
    std::uint32_t state = 0;
    if (object && object->GetObjectState(&state) >= 0 && state == 8)
        return true;
    // Any other or unreadable object state is not final: the area state decides. It is 0 for kinds
    // without an area, so those count as operational once they are valid.
    return ImageState() == 0;
}

bool DataAccessor::HasNewImageData() const noexcept {
    // Only image access compares time stamps. Init and Release set both to the same minimum, so
    // nothing is reported as new directly after them; other kinds always report new data.
    return access_ != DataAccess::Image || imageTime_ != lastImageTime_;
}

}  // namespace QvMeasSrv
