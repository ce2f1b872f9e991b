// Shared by the type archives of the three formats.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "measlib/foundation/result.h"
#include "measlib/model/config_records.h"

namespace QvCppUtils {
class VecStreamBuf;
}

namespace QvMeasSrv {

// Each byte is widened before shifting, so a high top byte cannot reach a sign bit. The bytes 78
// 56 34 12 give 0x12345678 on any host.
inline std::uint32_t LoadLittleEndian32(const std::uint8_t* b) noexcept {
    return std::uint32_t{b[0]} | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16) | (std::uint32_t{b[3]} << 24);
}

// Each cast keeps the low 8 bits. The target needs room for four bytes, and LoadLittleEndian32
// reverses the result.
inline void StoreLittleEndian32(std::uint8_t* b, std::uint32_t v) noexcept {
    b[0] = static_cast<std::uint8_t>(v);
    b[1] = static_cast<std::uint8_t>(v >> 8);
    b[2] = static_cast<std::uint8_t>(v >> 16);
    b[3] = static_cast<std::uint8_t>(v >> 24);
}

// Format 1 of SaveTypeArchive.
Result SaveTypesXml(QvCppUtils::VecStreamBuf* buffer, std::uint32_t version, const std::vector<Cfg::Type>& types,
                    const std::string& rootName);

}  // namespace QvMeasSrv
