// Value shapes of types: how many elements a value holds, in how many
// dimensions (at most three), how large one element is and of which KPW data
// type; the three dimension lengths of a type; and the one-line signature
// text of a method ("Add(a:INT,b:INT)->LREAL").
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "measlib/foundation/memory_size.h"
#include "measlib/foundation/result.h"
#include "measlib/model/config_records.h"
#include "measlib/model/kpw_entries.h"
#include "measlib/model/type_entries.h"

namespace QvMeasSrv {

class ITypeResolver;

struct ValueInfo {
    std::uint8_t Dimensions = 0;   // 0 for a scalar, at most 3
    std::uint8_t ElementBits = 0;  // bits of the element size beyond whole bytes
    std::uint32_t ElementBytes = 0;
    std::uint32_t ElementCount = 1;
    std::uint32_t Lengths[3] = {1, 1, 1};
    std::uint32_t DataType = 0;  // KPW data-type number of the element

    MemorySize ElementSize() const noexcept { return MemorySize::FromBytes(ElementBytes, ElementBits); }
};

using ArrayLengths = std::array<std::uint32_t, 3>;

// Null entry: 0x70B "Type is null.".
ResultOr<ValueInfo> GetValueInfo(IQvMeasTypeEntry* entry, ITypeResolver* resolver);
ResultOr<ValueInfo> DatatypeEntryValueInfo(const KpwDatatypeEntry* entry, ITypeResolver* resolver);
ResultOr<ValueInfo> DatatypeEntryValueInfo(const KpwDatatypeEntry* const* entry, ITypeResolver* resolver);
// Through a temporary entry of the record; 0x70A "Failed to create kpw type."
// when none can be made.
ResultOr<ValueInfo> CfgTypeValueInfo(const Cfg::Type& type, ITypeResolver* resolver);
// A value known only by its type name and byte size.
ResultOr<ValueInfo> ValueInfoFromTypeName(const char* name, std::uint32_t length, std::uint32_t size,
                                          ITypeResolver* resolver);

// The lengths of dimensions 1 to 3 (1 for missing ones); `dimensionCount`
// receives the number of dimensions (also when there are more than three,
// which fails with 0x70E "Array dimension exceeds maximum dimension.").
ResultOr<ArrayLengths> GetArrayLengths(IQvMeasTypeEntry* entry, std::uint32_t& dimensionCount);
ResultOr<ArrayLengths> DatatypeEntryArrayLengths(const KpwDatatypeEntry* entry, std::uint32_t& dimensionCount);
ResultOr<ArrayLengths> DatatypeEntryArrayLengths(const KpwDatatypeEntry* const* entry, std::uint32_t& dimensionCount);
ResultOr<ArrayLengths> ArrayInfosLengths(const std::vector<Cfg::ArrayInfo>& infos, std::uint32_t& dimensionCount);

// Name(param:TYPE,...)->RETURN; "?" for missing names and types.
ResultOr<std::string> GetMethodSignature(IQvMeasMethodEntry* entry);
ResultOr<std::string> MethodEntrySignature(const KpwMethodEntry* entry);
ResultOr<std::string> MethodInfoSignature(const Cfg::MethodInfo& method);

}  // namespace QvMeasSrv
