// Type archives: a list of type descriptions (Cfg::Type) saved and loaded as
// a whole, in one of three formats chosen by a format id: 0 binary, 1 XML,
// 2 JSON. The version number an archive carries is handed to the records and
// changes no byte of any format; the root name names the XML root element
// and is not used by the other formats.
//
// Every archive object keeps a sticky error (a stream error kind and a
// message): the first failure stops all further reading or writing, and the
// operation turns it into its Result at the end. An error the stream buffer
// recorded itself wins over the archive's own.
#pragma once

#include <cstdint>
#include <streambuf>
#include <string>
#include <vector>

#include "measlib/foundation/result.h"
#include "measlib/model/config_records.h"

namespace QvCppUtils {
class VecStreamBuf;
}

namespace QvMeasSrv {

namespace TypeArchiveFormat {
inline constexpr std::int32_t Binary = 0;
inline constexpr std::int32_t Xml = 1;
inline constexpr std::int32_t Json = 2;
}  // namespace TypeArchiveFormat

// Loads the list from `length` bytes at `data` (only read). On failure the
// list holds what was read up to the failure; an invalid format id reads
// nothing and leaves it.
Result LoadTypeArchive(const void* data, std::uint32_t length, std::uint32_t version, std::vector<Cfg::Type>& types,
                       const std::string& rootName, std::int32_t formatId);
// Appends the archive of the list at the buffer's put position.
Result SaveTypeArchive(QvCppUtils::VecStreamBuf* buffer, std::int32_t formatId, std::uint32_t version,
                       const std::vector<Cfg::Type>& types, const std::string& rootName);

Result LoadTypesBinary(const std::string& rootName, std::vector<Cfg::Type>& types, const void* data,
                       std::uint32_t length, std::uint32_t version);
Result LoadTypesXml(const std::string& rootName, std::vector<Cfg::Type>& types, const void* data, std::uint32_t length,
                    std::uint32_t version);
Result LoadTypesJson(const std::string& rootName, std::vector<Cfg::Type>& types, const void* data, std::uint32_t length,
                     std::uint32_t version);

// Code 0x70B "Invalid format id.".
Result InvalidFormatIdResult();

// The sticky error of an archive.
struct ArchiveErrorState {
    std::int32_t kind = 0;
    std::string message;

    bool IsSet() const noexcept { return kind != 0; }
    void Set(std::int32_t newKind, std::string newMessage) {
        kind = newKind;
        message = std::move(newMessage);
    }
};

// The archive's kind and message as a Result (success for kind 0); both are
// cleared.
Result TakeArchiveResult(ArchiveErrorState& state);

// --- the binary format ---------------------------------------------------------------
//
// Little-endian; counts, lengths and record sizes are 4-byte unsigned; texts
// are a length and the bytes; every record begins with the byte count of the
// rest of the record (nested records' size fields included); the whole
// archive is a total size, the type count and the type records.

class BinaryReadArchive {
  public:
    // `available` bounds what the buffer can still deliver: a count or text
    // length that cannot fit in it is refused before anything is allocated.
    BinaryReadArchive(std::streambuf* buffer, std::uint32_t version, std::uint64_t available = UINT64_MAX);

    void ReadTypeList(std::vector<Cfg::Type>& types);
    ArchiveErrorState& Error() noexcept { return error_; }

    void ReadType(Cfg::Type& type);
    void ReadArrayInfo(Cfg::ArrayInfo& info);
    void ReadEnumInfo(Cfg::EnumInfo& info);
    void ReadMemberInfo(Cfg::MemberInfo& info);
    void ReadMethodInfo(Cfg::MethodInfo& info);
    void ReadParamInfo(Cfg::ParamInfo& info);
    void ReadProperty(Cfg::Property& property);

  private:
    bool Bytes(void* target, std::uint32_t count);
    void U32(std::uint32_t& value);
    void I32(std::int32_t& value);
    void I64(std::int64_t& value);
    void U8(std::uint8_t& value);
    void Guid(GUID& value);
    void Text(std::string& text);
    template <class Info>
    void ReadHead(Info& info);
    template <class Info>
    void ReadNames(Info& info);
    template <class T, class ReadElement>
    void List(std::vector<T>& list, std::uint32_t minimumRecord, ReadElement&& read);
    void CheckSize(std::uint32_t stored, std::uint64_t computed);

    ArchiveErrorState error_;
    std::uint32_t version_;
    std::streambuf* buffer_;
    std::uint64_t available_;
};

class BinaryWriteArchive {
  public:
    BinaryWriteArchive(std::streambuf* buffer, std::uint32_t version);

    void WriteTypeList(const std::vector<Cfg::Type>& types);
    ArchiveErrorState& Error() noexcept { return error_; }

  private:
    void Bytes(const void* data, std::size_t count);
    void U32(std::uint32_t value);
    void Text(const std::string& text);
    template <class Info>
    void WriteHead(const Info& info);
    template <class Info>
    void WriteNames(const Info& info);
    void Type(const Cfg::Type& type);
    void Enum(const Cfg::EnumInfo& info);
    void Member(const Cfg::MemberInfo& info);
    void Method(const Cfg::MethodInfo& info);
    void Param(const Cfg::ParamInfo& info);
    void Property(const Cfg::Property& property);
    void Properties(const Cfg::PropertyList& list);

    ArchiveErrorState error_;
    std::uint32_t version_;
    std::streambuf* buffer_;
};

// Byte counts of the binary records (the size field of the record itself not
// counted, those of nested records counted); 64-bit so that no sum wraps.
std::uint64_t BinaryTypeRecordSize(const Cfg::Type& type) noexcept;
std::uint64_t BinaryMethodRecordSize(const Cfg::MethodInfo& method) noexcept;
// The same as 32-bit values, taken modulo 2^32 (the version changes nothing).
std::uint32_t TypeRecordBinarySize(const Cfg::Type& type, std::uint32_t version) noexcept;
std::uint32_t MethodRecordBinarySize(const Cfg::MethodInfo& method, std::uint32_t version) noexcept;

// --- the XML format ---------------------------------------------------------------------

// Integer text of an XML value: leading white space, an optional sign,
// hexadecimal after "0x" or "#x", "true"/"false" in any case, else decimal;
// held to the bounds. The 32-bit form gives the low 32 bits of its result, so
// that it serves signed fields and, with the bounds 0 and 4294967295,
// unsigned ones.
std::int32_t XmlTextToInt32(const char* text, std::int64_t lower, std::int64_t upper) noexcept;
std::int64_t XmlTextToInt64(const char* text, std::int64_t lower, std::int64_t upper) noexcept;

}  // namespace QvMeasSrv
