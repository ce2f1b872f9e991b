// Identity of a class within its module, fixed sets of class ids, tests on
// 32-bit runtime object ids, and the line-end and separator texts. Pure
// functions of their arguments.
#pragma once

#include <cstdint>

#include "measlib/foundation/guid.h"

namespace QvMeasSrv {

struct ModuleVersion {
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    std::uint16_t build = 0;
};

// The class id XOR the MD5 digest of the lower-cased entry id
// "<company>|<module>|<version>" of the module the class belongs to
// ("QvMeasMockObjects", "QvAnalytics", "QvMeasSamples" or "QvMeasKernel");
// a zero version reads "3.4.121.0".
GUID ModuleClassId(const GUID& classId, const ModuleVersion& version);

// 0 "\n", 1 "\r", 2 "\r\n"; "" otherwise.
const char* LineEndText(std::uint32_t index) noexcept;
// 0 tab, 1 ",", 2 ":", 3 ";", 4 "~", 5 "|", 6 space; "" otherwise.
const char* SeparatorText(std::uint32_t index) noexcept;

// --- runtime object ids ------------------------------------------------------------

constexpr bool IsRangeOneObjectId(std::uint32_t id) noexcept { return (id & 0xF0000000u) == 0x10000000u; }
constexpr std::uint32_t ToRangeOneObjectId(std::uint32_t id) noexcept { return id | 0x10000000u; }
// 0x02010000 | (n << 4) for n < 50, else 0.
constexpr std::uint32_t IndexedObjectId(std::uint32_t n) noexcept { return n < 50 ? 0x02010000u | (n << 4) : 0; }
// 350 + n for n < 50, else 0.
constexpr std::uint32_t IndexedPortNumber(std::uint32_t n) noexcept { return n < 50 ? 350 + n : 0; }
constexpr bool IsIndexedObjectId(std::uint32_t id) noexcept { return (id & 0xFFFF000Fu) == 0x02010000u; }
bool IsPredefinedObjectId(std::uint32_t id) noexcept;
constexpr bool FlagAsBool(std::uint32_t value) noexcept { return value != 0; }
constexpr bool AlwaysTrue() noexcept { return true; }

// --- class-id sets -------------------------------------------------------------------

bool IsClassIdInSetA(const GUID& classId) noexcept;
bool IsClassIdInSetB(const GUID& classId) noexcept;
bool IsMockObjectClassId(const GUID& classId) noexcept;  // set C
bool IsAnalyticsClassId(const GUID& classId) noexcept;   // set D
bool IsSamplesClassId(const GUID& classId) noexcept;     // set E
bool IsClassIdInSetF(const GUID& classId) noexcept;
bool IsClassIdInSetG(const GUID& classId) noexcept;
bool IsClassIdInSetH(const GUID& classId) noexcept;
bool IsClassIdInSetI(const GUID& classId) noexcept;

}  // namespace QvMeasSrv
