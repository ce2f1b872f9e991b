// HRESULT texts of the runtime's signal-processing libraries, one table per
// facility. Each lookup compares the whole 32-bit value and falls back to the
// facility's own text for values it does not list.
#pragma once

#include <cstdint>

namespace QvMeasSrv::Detail {

inline constexpr std::uint32_t kFacilityConditionMonitoring = 0x1851;
inline constexpr std::uint32_t kFacilityFilter = 0x532;
inline constexpr std::uint32_t kFacilityPowerMonitoring = 0x318;
inline constexpr std::uint32_t kFacilityWeighing = 0x533;
inline constexpr std::uint32_t kFacilityAnalytics = 0x204;
inline constexpr std::uint32_t kFacilityAnalyticsVision = 0x205;

const char* ConditionMonitoringHResultText(std::uint32_t hresult) noexcept;
const char* FilterHResultText(std::uint32_t hresult) noexcept;
const char* PowerMonitoringHResultText(std::uint32_t hresult) noexcept;
const char* WeighingHResultText(std::uint32_t hresult) noexcept;
const char* AnalyticsHResultText(std::uint32_t hresult) noexcept;
const char* AnalyticsVisionHResultText(std::uint32_t hresult) noexcept;

// The text from the table of the value's facility; null when the facility is
// not one of the six.
const char* FacilityHResultText(std::uint32_t hresult) noexcept;

// Number of rows of each table (for tests).
struct FacilityTableSize {
    std::uint32_t facility;
    std::uint32_t rows;
};
const FacilityTableSize* FacilityTableSizes(std::uint32_t* count) noexcept;

}  // namespace QvMeasSrv::Detail
