// Symbol and data-type upload entries as a PLC target delivers them
// (index groups 0xF00B and 0xF00E), and the upload information block
// (0xF00F). Entries are byte-packed; each starts with its own length.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runtime/proto/wire.h"

namespace qvrt::proto::upload {

using Guid = std::array<std::uint8_t, 16>;

// KPW data types.
inline constexpr std::uint32_t kTypeInt = 2;
inline constexpr std::uint32_t kTypeDint = 3;
inline constexpr std::uint32_t kTypeReal = 4;
inline constexpr std::uint32_t kTypeLreal = 5;
inline constexpr std::uint32_t kTypeSint = 16;
inline constexpr std::uint32_t kTypeUsint = 17;
inline constexpr std::uint32_t kTypeUint = 18;
inline constexpr std::uint32_t kTypeUdint = 19;
inline constexpr std::uint32_t kTypeLint = 20;
inline constexpr std::uint32_t kTypeUlint = 21;
inline constexpr std::uint32_t kTypeString = 30;
inline constexpr std::uint32_t kTypeWstring = 31;
inline constexpr std::uint32_t kTypeBool = 33;
inline constexpr std::uint32_t kTypeBig = 65;  // structures and function blocks

// Symbol entry flags.
inline constexpr std::uint32_t kSymBitValue = 0x2;
inline constexpr std::uint32_t kSymReference = 0x4;
inline constexpr std::uint32_t kSymGuid = 0x8;
inline constexpr std::uint32_t kSymReadOnly = 0x20;
inline constexpr std::uint32_t kSymAttributes = 0x1000;

// Data-type entry flags.
inline constexpr std::uint32_t kDtDataType = 0x1;
inline constexpr std::uint32_t kDtMember = 0x2;
inline constexpr std::uint32_t kDtReference = 0x4;
inline constexpr std::uint32_t kDtExtraElement = 0x10;
inline constexpr std::uint32_t kDtBitValues = 0x20;
inline constexpr std::uint32_t kDtGuid = 0x80;
inline constexpr std::uint32_t kDtMethods = 0x800;
inline constexpr std::uint32_t kDtAttributes = 0x1000;

// Method parameter directions (low two bits of a parameter's flags).
inline constexpr std::uint32_t kParamIn = 1;
inline constexpr std::uint32_t kParamOut = 2;
inline constexpr std::uint32_t kParamInOut = 3;

struct Attribute {
  std::string name;
  std::string value;
  bool operator==(const Attribute&) const = default;
};

struct SymbolEntry {
  std::uint32_t group = 0;
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
  std::uint32_t dataType = 0;
  std::uint32_t flags = 0;  // the writer sets 0x8 and 0x1000 from guid and attributes
  std::string name;
  std::string type;
  std::string comment;
  std::optional<Guid> guid;
  std::vector<Attribute> attributes;
};

struct ArrayDim {
  std::int32_t lower = 0;
  std::uint32_t count = 0;
  bool operator==(const ArrayDim&) const = default;
};

struct MethodParam {
  std::string name;
  std::string type;
  std::string comment;
  std::uint32_t size = 0;
  std::uint32_t alignSize = 0;
  std::uint32_t dataType = 0;
  std::uint32_t flags = 0;  // low two bits: direction
  std::uint16_t lengthIs = 0;
};

struct Method {
  std::string name;
  std::string returnType;
  std::string comment;
  std::uint32_t vtableIndex = 0;
  std::uint32_t returnSize = 0;
  std::uint32_t returnAlignSize = 0;
  std::uint32_t returnDataType = 0;
  std::uint32_t flags = 0;
  std::vector<MethodParam> params;
};

struct DataTypeEntry {
  std::uint32_t version = 0;
  std::uint32_t hash = 0;
  std::uint32_t typeHash = 0;
  std::uint32_t size = 0;
  std::uint32_t offset = 0;  // of a member inside its parent
  std::uint32_t dataType = 0;
  std::uint32_t flags = 0;  // the writer sets 0x80, 0x800, 0x1000 from the lists
  std::string name;
  std::string type;
  std::string comment;
  std::vector<ArrayDim> dims;
  std::vector<DataTypeEntry> subItems;
  std::optional<Guid> guid;
  std::vector<Method> methods;
  std::vector<Attribute> attributes;
};

// Writers: append one whole entry (its length field covers exactly the
// bytes written). Texts are written as given; attribute names and values
// longer than 255 bytes are cut to 255.
void AppendSymbolEntry(Bytes& out, const SymbolEntry& e);
void AppendDataTypeEntry(Bytes& out, const DataTypeEntry& e);

// Readers of one entry at the start of `data`; `length` receives its entry
// length. Nullopt when the entry is malformed or reaches past `data`.
std::optional<SymbolEntry> ParseSymbolEntry(ByteView data, std::uint32_t* length = nullptr);
std::optional<DataTypeEntry> ParseDataTypeEntry(ByteView data, std::uint32_t* length = nullptr);

// Walks an area of back-to-back entries; an entry length of 0 or one that
// leaves the area ends the walk. Returns the entry views.
std::vector<ByteView> SplitEntries(ByteView area);

// Upload information (0xF00F): 24-byte form, or 64 bytes with the count of
// invalid dynamic entries and 36 zero bytes.
struct UploadInfo {
  std::uint32_t symbolCount = 0;
  std::uint32_t symbolBytes = 0;
  std::uint32_t typeCount = 0;
  std::uint32_t typeBytes = 0;
  std::uint32_t dynamicCount = 0;
  std::uint32_t dynamicUsed = 0;
  std::uint32_t dynamicInvalid = 0;
};
Bytes EncodeUploadInfo(const UploadInfo& info, bool longForm);

}  // namespace qvrt::proto::upload
