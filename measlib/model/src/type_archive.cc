/*
 * Loads and saves lists of type descriptions in the binary format, and picks the binary, XML or
 * JSON code by format id. The size functions give a record's length without its own four-byte size
 * field; the writer puts that length before the record, and the reader recomputes it from the
 * loaded data and compares. Reader, writer, size functions and minimum sizes must therefore change
 * together and keep one field order. A stream failure sets the archive's error state, after which
 * byte transfers do nothing; TakeArchiveResult finally converts and clears that state.
 */
#include "measlib/model/type_archive.h"

#include <cstring>
#include <ios>
#include <string>

#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/error_conversions.h"
#include "measlib/foundation/stream_bufs.h"
#include "measlib/model/archive_errors.h"
#include "measlib/model/json_dom_reader.h"
#include "measlib/model/json_write_archive.h"
#include "measlib/model/model_log.h"
#include "type_archive_internal.h"

namespace QvMeasSrv {

namespace {

// TakeArchiveResult casts these kinds to StreamErrorKind, so their numbers must agree with that
// enumeration.
constexpr std::int32_t kArchiveOverflow = 4;
constexpr std::int32_t kArchiveInvalidArgument = 6;
constexpr std::int32_t kInvalidSize = 9;
constexpr std::int32_t kInvalidData = 11;

const char kReadFailed[] = "Failed to read requested number of bytes from input stream.";
const char kWriteFailed[] = "Failed to write requested number of bytes to output stream.";
const char kIncompatible[] = "Loading from binary archive failed. Content is incompatible. Possible version mismatch.";

// Smallest record of each kind: its size field and its fixed part.
constexpr std::uint32_t kMinType = 4 + 57;
// The 8 is the lower bound and the element count, both 32-bit.
constexpr std::uint32_t kMinArrayInfo = 4 + 8;
// 20 is two text lengths (8), the 64-bit value (8) and the property count (4).
constexpr std::uint32_t kMinEnum = 4 + 20;
// 45 is the head of 25 bytes (id 1, GUID 16, flags 4, size 4), the offset (4), three text lengths
// (12) and the property count (4).
constexpr std::uint32_t kMinMember = 4 + 45;
// 53 is the 25-byte head, two 32-bit fields (8), three text lengths (12) and the counts of
// parameters and properties (8).
constexpr std::uint32_t kMinMethod = 4 + 53;
// A parameter has one list count fewer than a method, hence 49 instead of 53.
constexpr std::uint32_t kMinParam = 4 + 49;
// The 8 is the two text lengths; a property with empty name and value takes just these 12 bytes.
constexpr std::uint32_t kMinProperty = 4 + 8;

// Widening the first length makes the whole sum 64-bit, even where size_t has 32 bits.
std::uint64_t Texts(const std::string& a, const std::string& b, const std::string& c) {
    return std::uint64_t{a.size()} + b.size() + c.size();
}

// The 8 is the two length fields. Name "unit" and value "mm" give 8 + 4 + 2 = 14, so the property
// takes 18 bytes in the stream together with its size field.
std::uint64_t PropertySize(const Cfg::Property& p) { return 8 + std::uint64_t{p.Name.size()} + p.Value.size(); }

// Adds 4 per property for its size field; the count in front of the list belongs to the fixed part
// of the owning record.
std::uint64_t PropertiesSize(const Cfg::PropertyList& list) {
    std::uint64_t sum = 0;
    for (const Cfg::Property& p : list)
        sum += 4 + PropertySize(p);
    return sum;
}

std::uint64_t EnumSize(const Cfg::EnumInfo& e) {
    return 20 + std::uint64_t{e.Name.size()} + e.Comment.size() + PropertiesSize(e.Properties);
}

std::uint64_t MemberSize(const Cfg::MemberInfo& m) {
    return 45 + Texts(m.Name, m.Comment, m.TypeName) + PropertiesSize(m.Properties);
}

std::uint64_t ParamSize(const Cfg::ParamInfo& p) {
    return 49 + Texts(p.Name, p.Comment, p.TypeName) + PropertiesSize(p.Properties);
}

// The starting 4 is the type count. The total field itself is left out, so an empty list has a
// total of 4 and takes 8 bytes in the stream.
std::uint64_t TotalSize(const std::vector<Cfg::Type>& types) {
    std::uint64_t total = 4;
    for (const Cfg::Type& t : types)
        total += 4 + BinaryTypeRecordSize(t);
    return total;
}

}  // namespace

// Parameters enter with their size fields and nested properties, so the result depends on the
// whole subtree. ReadMethodInfo can check it only once both lists are loaded.
std::uint64_t BinaryMethodRecordSize(const Cfg::MethodInfo& m) noexcept {
    std::uint64_t sum = 53 + Texts(m.Name, m.Comment, m.TypeName) + PropertiesSize(m.Properties);
    for (const Cfg::ParamInfo& p : m.ParamInfos)
        sum += 4 + ParamSize(p);
    return sum;
}

// 57 is the 25-byte head, three text lengths (12) and five list counts (20).
std::uint64_t BinaryTypeRecordSize(const Cfg::Type& t) noexcept {
    std::uint64_t sum = 57 + Texts(t.Name, t.Comment, t.BaseTypeName) + PropertiesSize(t.Properties);
    // An array record has a fixed length: 4 for its size field and 8 for its content.
    sum += 12 * std::uint64_t{t.ArrayInfos.size()};
    for (const Cfg::EnumInfo& e : t.EnumInfos)
        sum += 4 + EnumSize(e);
    for (const Cfg::MemberInfo& m : t.MemberInfos)
        sum += 4 + MemberSize(m);
    for (const Cfg::MethodInfo& m : t.MethodInfos)
        sum += 4 + BinaryMethodRecordSize(m);
    return sum;
}

// Cuts the 64-bit size to 32 bits, so the value is exact up to 4294967295. The version has no
// influence.
std::uint32_t TypeRecordBinarySize(const Cfg::Type& type, std::uint32_t /*version*/) noexcept {
    return static_cast<std::uint32_t>(BinaryTypeRecordSize(type));
}

std::uint32_t MethodRecordBinarySize(const Cfg::MethodInfo& method, std::uint32_t /*version*/) noexcept {
    return static_cast<std::uint32_t>(BinaryMethodRecordSize(method));
}

Result InvalidFormatIdResult() {
    return Result::FromCodeString(ErrorCode::InvalidParameter, "Invalid format id.", QV_HERE);
}

// Empties the state while converting it: kind goes back to 0 and the message is cleared, so a
// second call does not report the same failure again.
Result TakeArchiveResult(ArchiveErrorState& state) {
    const std::int32_t kind = std::exchange(state.kind, 0);
    const std::string message = std::move(state.message);
    state.message.clear();
    return Result::FromStreamErrorKind(static_cast<StreamErrorKind>(kind), message);
}

// --- reading the binary format ------------------------------------------------------------------

BinaryReadArchive::BinaryReadArchive(std::streambuf* buffer, std::uint32_t version, std::uint64_t available)
    : version_(version), buffer_(buffer), available_(buffer != nullptr ? available : 0) {}

// Reads exactly count bytes or sets the error. A count of 0 succeeds without touching the buffer,
// while a null buffer fails for a larger count. After a short read the target may hold the part
// that did arrive, which is why the number readers go through a local array.
bool BinaryReadArchive::Bytes(void* target, std::uint32_t count) {
    if (error_.IsSet())
        return false;
    const std::streamsize got =
        count == 0 || buffer_ == nullptr ? 0 : buffer_->sgetn(static_cast<char*>(target), count);
    const auto taken = static_cast<std::uint64_t>(got < 0 ? 0 : got);
    // Text and List hold lengths against available_, so it must shrink by what was really taken.
    // It stops at 0 rather than wrapping around.
    available_ = taken > available_ ? 0 : available_ - taken;
    if (taken < count) {
        error_.Set(kArchiveOverflow, kReadFailed);
        return false;
    }
    return true;
}

// On failure the value stays as it was, so callers set sizes and counts to 0 before reading them.
void BinaryReadArchive::U32(std::uint32_t& value) {
    std::uint8_t b[4];
    if (Bytes(b, 4))
        value = LoadLittleEndian32(b);
}

// Starts from the present value, so that a failed read gives it back unchanged.
void BinaryReadArchive::I32(std::int32_t& value) {
    std::uint32_t v = static_cast<std::uint32_t>(value);
    U32(v);
    value = static_cast<std::int32_t>(v);
}

void BinaryReadArchive::I64(std::int64_t& value) {
    std::uint8_t b[8];
    if (!Bytes(b, 8))
        return;
    std::uint64_t v = 0;
    // Byte 7 is the most significant and goes in first: 02 01 followed by six zero bytes gives
    // 258.
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | b[i];
    value = static_cast<std::int64_t>(v);
}

void BinaryReadArchive::U8(std::uint8_t& value) {
    std::uint8_t b;
    if (Bytes(&b, 1))
        value = b;
}

// The 16 bytes are the memory image of the GUID, as WriteHead writes it, with no change of byte
// order.
void BinaryReadArchive::Guid(GUID& value) {
    std::uint8_t b[16];
    if (Bytes(b, 16))
        std::memcpy(&value, b, 16);
}

void BinaryReadArchive::Text(std::string& text) {
    std::uint32_t length = 0;
    U32(length);
    if (error_.IsSet())
        return;
    // A length that cannot be in the remaining input is refused before any
    // memory is taken for it.
    if (length > available_) {
        error_.Set(kArchiveOverflow, kReadFailed);
        return;
    }
    // Replaces earlier content for length 0 too, which leaves an empty string.
    text.assign(length, '\0');
    if (length != 0)
        Bytes(text.data(), length);
}

// Reads a 32-bit count and then that many records. The minimum size passed in must not exceed what
// an empty record takes in the stream, or valid short lists would be refused.
template <class T, class ReadElement>
void BinaryReadArchive::List(std::vector<T>& list, std::uint32_t minimumRecord, ReadElement&& read) {
    std::uint32_t count = 0;
    U32(count);
    if (error_.IsSet())
        return;
    // The product is formed in 64 bits and cannot wrap. With 500 bytes left, a count of 100
    // properties needs at least 100 * 12 = 1200 bytes and is refused before the list is resized.
    if (std::uint64_t{count} * minimumRecord > available_) {
        error_.Set(kArchiveOverflow, kReadFailed);
        return;
    }
    list.resize(count);
    // When an element fails, those after it stay as resize left them.
    for (T& element : list) {
        if (error_.IsSet())
            break;
        read(element);
    }
}

// The comparison is made in 64 bits, so a record whose computed size is over 4294967295 cannot
// match its 32-bit field by wrapping.
void BinaryReadArchive::CheckSize(std::uint32_t stored, std::uint64_t computed) {
    if (stored != computed)
        error_.Set(kInvalidData, kIncompatible);
}

// The head of a type, member, method or parameter record: id, type GUID,
// flags and size.
template <class Info>
void BinaryReadArchive::ReadHead(Info& info) {
    // Starts from the current id, because U8 leaves its argument alone on failure.
    std::uint8_t id = static_cast<std::uint8_t>(info.Id);
    U8(id);
    info.Id = static_cast<TypeId>(id);
    Guid(info.TypeGuid);
    U32(info.Flags);
    U32(info.Size);
}

// Name, comment and type name of a member, method or parameter record.
template <class Info>
void BinaryReadArchive::ReadNames(Info& info) {
    Text(info.Name);
    Text(info.Comment);
    Text(info.TypeName);
}

// The check comes last because the expected size is computed from the texts just loaded; the same
// holds for the other records.
void BinaryReadArchive::ReadProperty(Cfg::Property& p) {
    std::uint32_t size = 0;
    U32(size);
    Text(p.Name);
    Text(p.Value);
    CheckSize(size, PropertySize(p));
}

void BinaryReadArchive::ReadArrayInfo(Cfg::ArrayInfo& a) {
    std::uint32_t size = 0;
    U32(size);
    I32(a.LBound);
    U32(a.Elements);
    CheckSize(size, 8);
}

void BinaryReadArchive::ReadEnumInfo(Cfg::EnumInfo& e) {
    std::uint32_t size = 0;
    U32(size);
    Text(e.Name);
    I64(e.Value);
    Text(e.Comment);
    List(e.Properties, kMinProperty, [this](Cfg::Property& p) { ReadProperty(p); });
    CheckSize(size, EnumSize(e));
}

void BinaryReadArchive::ReadMemberInfo(Cfg::MemberInfo& m) {
    std::uint32_t size = 0;
    U32(size);
    ReadHead(m);
    U32(m.Offset);
    ReadNames(m);
    List(m.Properties, kMinProperty, [this](Cfg::Property& p) { ReadProperty(p); });
    CheckSize(size, MemberSize(m));
}

void BinaryReadArchive::ReadParamInfo(Cfg::ParamInfo& p) {
    std::uint32_t size = 0;
    U32(size);
    ReadHead(p);
    U32(p.AlignSize);
    U32(p.LengthIs);
    ReadNames(p);
    List(p.Properties, kMinProperty, [this](Cfg::Property& q) { ReadProperty(q); });
    CheckSize(size, ParamSize(p));
}

// Parameters come before properties, as in the writer's Method. Both lists begin with a bare
// count, so swapping them would misread the stream.
void BinaryReadArchive::ReadMethodInfo(Cfg::MethodInfo& m) {
    std::uint32_t size = 0;
    U32(size);
    ReadHead(m);
    U32(m.AlignSize);
    U32(m.VTableIndex);
    ReadNames(m);
    List(m.ParamInfos, kMinParam, [this](Cfg::ParamInfo& p) { ReadParamInfo(p); });
    List(m.Properties, kMinProperty, [this](Cfg::Property& p) { ReadProperty(p); });
    CheckSize(size, BinaryMethodRecordSize(m));
}

// t.Size is loaded as plain data of the described type, while the local size is the length of this
// record and serves the check alone.
void BinaryReadArchive::ReadType(Cfg::Type& t) {
    std::uint32_t size = 0;
    U32(size);
    ReadHead(t);
    Text(t.Name);
    Text(t.Comment);
    Text(t.BaseTypeName);
    List(t.ArrayInfos, kMinArrayInfo, [this](Cfg::ArrayInfo& a) { ReadArrayInfo(a); });
    List(t.EnumInfos, kMinEnum, [this](Cfg::EnumInfo& e) { ReadEnumInfo(e); });
    List(t.MemberInfos, kMinMember, [this](Cfg::MemberInfo& m) { ReadMemberInfo(m); });
    List(t.MethodInfos, kMinMethod, [this](Cfg::MethodInfo& m) { ReadMethodInfo(m); });
    List(t.Properties, kMinProperty, [this](Cfg::Property& p) { ReadProperty(p); });
    CheckSize(size, BinaryTypeRecordSize(t));
}

// Fills the caller's vector directly, so after an error it may hold partly loaded types.
void BinaryReadArchive::ReadTypeList(std::vector<Cfg::Type>& types) {
    (void)version_;
    std::uint32_t total = 0;
    U32(total);
    if (!error_.IsSet())
        List(types, kMinType, [this](Cfg::Type& t) { ReadType(t); });
    CheckSize(total, TotalSize(types));
}

// --- writing the binary format -----------------------------------------------------------------------

BinaryWriteArchive::BinaryWriteArchive(std::streambuf* buffer, std::uint32_t version)
    : version_(version), buffer_(buffer) {}

// Does nothing after an error, so the record functions need not test after each field. A short
// write, or a null buffer with data to write, sets the error.
void BinaryWriteArchive::Bytes(const void* data, std::size_t count) {
    if (error_.IsSet() || count == 0)
        return;
    const std::streamsize put =
        buffer_ != nullptr ? buffer_->sputn(static_cast<const char*>(data), static_cast<std::streamsize>(count)) : 0;
    if (put < static_cast<std::streamsize>(count))
        error_.Set(kArchiveOverflow, kWriteFailed);
}

void BinaryWriteArchive::U32(std::uint32_t value) {
    std::uint8_t b[4];
    StoreLittleEndian32(b, value);
    Bytes(b, 4);
}

// The length fits 32 bits because WriteTypeList refuses a list whose total, which includes this
// text, exceeds that range.
void BinaryWriteArchive::Text(const std::string& text) {
    U32(static_cast<std::uint32_t>(text.size()));
    Bytes(text.data(), text.size());
}

// Order and widths are those of ReadHead: 1 + 16 + 4 + 4 = 25 bytes.
template <class Info>
void BinaryWriteArchive::WriteHead(const Info& info) {
    const auto id = static_cast<std::uint8_t>(info.Id);
    Bytes(&id, 1);
    Bytes(&info.TypeGuid, 16);
    U32(info.Flags);
    U32(info.Size);
}

template <class Info>
void BinaryWriteArchive::WriteNames(const Info& info) {
    Text(info.Name);
    Text(info.Comment);
    Text(info.TypeName);
}

void BinaryWriteArchive::Property(const Cfg::Property& p) {
    U32(static_cast<std::uint32_t>(PropertySize(p)));
    Text(p.Name);
    Text(p.Value);
}

// An empty list is still written as a count of 0, which the size functions include in the fixed
// part of the owning record.
void BinaryWriteArchive::Properties(const Cfg::PropertyList& list) {
    U32(static_cast<std::uint32_t>(list.size()));
    for (const Cfg::Property& p : list)
        Property(p);
}

void BinaryWriteArchive::Enum(const Cfg::EnumInfo& e) {
    U32(static_cast<std::uint32_t>(EnumSize(e)));
    Text(e.Name);
    std::uint8_t b[8];
    // The cast keeps the bit pattern, so -1 becomes eight FF bytes; the loop then writes the low
    // byte first.
    const auto v = static_cast<std::uint64_t>(e.Value);
    for (int i = 0; i < 8; ++i)
        b[i] = static_cast<std::uint8_t>(v >> (8 * i));
    Bytes(b, 8);
    Text(e.Comment);
    Properties(e.Properties);
}

void BinaryWriteArchive::Member(const Cfg::MemberInfo& m) {
    U32(static_cast<std::uint32_t>(MemberSize(m)));
    WriteHead(m);
    U32(m.Offset);
    WriteNames(m);
    Properties(m.Properties);
}

void BinaryWriteArchive::Param(const Cfg::ParamInfo& p) {
    U32(static_cast<std::uint32_t>(ParamSize(p)));
    WriteHead(p);
    U32(p.AlignSize);
    U32(p.LengthIs);
    WriteNames(p);
    Properties(p.Properties);
}

void BinaryWriteArchive::Method(const Cfg::MethodInfo& m) {
    U32(static_cast<std::uint32_t>(BinaryMethodRecordSize(m)));
    WriteHead(m);
    U32(m.AlignSize);
    U32(m.VTableIndex);
    WriteNames(m);
    U32(static_cast<std::uint32_t>(m.ParamInfos.size()));
    for (const Cfg::ParamInfo& p : m.ParamInfos)
        Param(p);
    Properties(m.Properties);
}

void BinaryWriteArchive::Type(const Cfg::Type& t) {
    U32(static_cast<std::uint32_t>(BinaryTypeRecordSize(t)));
    WriteHead(t);
    Text(t.Name);
    Text(t.Comment);
    Text(t.BaseTypeName);
    U32(static_cast<std::uint32_t>(t.ArrayInfos.size()));
    for (const Cfg::ArrayInfo& a : t.ArrayInfos) {
        U32(8);
        // A lower bound of -1 is stored as FF FF FF FF, and I32 in the reader turns it back.
        U32(static_cast<std::uint32_t>(a.LBound));
        U32(a.Elements);
    }
    U32(static_cast<std::uint32_t>(t.EnumInfos.size()));
    for (const Cfg::EnumInfo& e : t.EnumInfos)
        Enum(e);
    U32(static_cast<std::uint32_t>(t.MemberInfos.size()));
    for (const Cfg::MemberInfo& m : t.MemberInfos)
        Member(m);
    U32(static_cast<std::uint32_t>(t.MethodInfos.size()));
    for (const Cfg::MethodInfo& m : t.MethodInfos)
        Method(m);
    Properties(t.Properties);
}

void BinaryWriteArchive::WriteTypeList(const std::vector<Cfg::Type>& types) {
    (void)version_;
    // Computed before the first byte goes out, so a list that is too large leaves the stream
    // untouched. A total that fits also means that the nested sizes, counts and text lengths fit,
    // as they are parts of it.
    const std::uint64_t total = TotalSize(types);
    // Sizes are 32-bit fields: a list that does not fit is refused rather
    // than written with wrapped sizes.
    if (total > 0xFFFFFFFFu) {
        error_.Set(kInvalidSize, "Type list exceeds 4294967295 bytes.");
        return;
    }
    U32(static_cast<std::uint32_t>(total));
    U32(static_cast<std::uint32_t>(types.size()));
    for (const Cfg::Type& t : types) {
        if (error_.IsSet())
            break;
        Type(t);
    }
}

// --- load and save by format ---------------------------------------------------------------------------

namespace {

// A read-only memory stream over the caller's block (an empty block is a
// valid empty input).
struct BlockStream {
    // For null data the length is ignored and the buffer gets the object's own empty byte with
    // length 0. The const_cast serves the parameter type; the buffer is opened for input.
    BlockStream(const void* data, std::uint32_t length)
        : buffer(data != nullptr ? const_cast<char*>(static_cast<const char*>(data)) : &empty,
                 data != nullptr ? length : 0, std::ios_base::in) {}
    char empty = 0;
    QvCppUtils::MemStreamBuf buffer;
};

}  // namespace

Result LoadTypesBinary(const std::string& /*rootName*/, std::vector<Cfg::Type>& types, const void* data,
                       std::uint32_t length, std::uint32_t version) {
    BlockStream stream(data, length);
    BinaryReadArchive archive(&stream.buffer, version, data != nullptr ? length : 0);
    // Growing strings and vectors can throw. The failure is built inside the handler, while the
    // exception is still current, and is logged before it is returned.
    try {
        archive.ReadTypeList(types);
    } catch (...) {
        Result failure = ArchiveExceptionResult();
        ModelLogResult(failure);
        return failure;
    }
    return stream.buffer.TakeResult(TakeArchiveResult(archive.Error()));
}

// The reader gets the low 16 bits of the version. Unlike the binary loader, this one has no
// handler of its own.
Result LoadTypesJson(const std::string& /*rootName*/, std::vector<Cfg::Type>& types, const void* data,
                     std::uint32_t length, std::uint32_t version) {
    BlockStream stream(data, length);
    JsonDomReader reader(&stream.buffer, static_cast<std::uint16_t>(version));
    return ReadJsonTypeList(types, reader, stream.buffer);
}

// An unknown format id gives an error result and leaves types untouched.
Result LoadTypeArchive(const void* data, std::uint32_t length, std::uint32_t version, std::vector<Cfg::Type>& types,
                       const std::string& rootName, std::int32_t formatId) {
    return CallGuarded([&]() -> Result {
        switch (formatId) {
            case TypeArchiveFormat::Binary: return LoadTypesBinary(rootName, types, data, length, version);
            case TypeArchiveFormat::Xml: return LoadTypesXml(rootName, types, data, length, version);
            case TypeArchiveFormat::Json: return LoadTypesJson(rootName, types, data, length, version);
            default: return InvalidFormatIdResult();
        }
    });
}

Result SaveTypeArchive(QvCppUtils::VecStreamBuf* buffer, std::int32_t formatId, std::uint32_t version,
                       const std::vector<Cfg::Type>& types, const std::string& rootName) {
    try {
        switch (formatId) {
            case TypeArchiveFormat::Binary: {
                BinaryWriteArchive archive(buffer, version);
                // The check comes before the writing because buffer is dereferenced below. The
                // error goes through the archive's state so that it is converted the same way as a
                // stream error.
                if (buffer == nullptr) {
                    archive.Error().Set(kArchiveInvalidArgument, "Invalid stream buffer.");
                    return TakeArchiveResult(archive.Error());
                }
                archive.WriteTypeList(types);
                return buffer->TakeResult(TakeArchiveResult(archive.Error()));
            }
            case TypeArchiveFormat::Xml: return SaveTypesXml(buffer, version, types, rootName);
            case TypeArchiveFormat::Json: {
                JsonWriteOptions options;
                options.indentChar = ' ';
                options.formatOptions = 0;
                options.maxDecimalPlaces = 6;
                options.indentCount = 0;
                JsonWriteArchive archive(buffer, options, static_cast<std::int32_t>(version));
                archive.WriteTypeList(types);
                archive.Finish(true);
                // Without a buffer there is nothing to combine the archive's result with, so it is
                // returned by itself.
                return buffer != nullptr ? TakeWriteResult(*buffer, archive) : archive.TakeResult();
            }
            default: return InvalidFormatIdResult();
        }
    } catch (...) {
        Result failure = ArchiveExceptionResult();
        ModelLogResult(failure);
        return failure;
    }
}

}  // namespace QvMeasSrv
