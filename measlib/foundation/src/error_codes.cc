// Lookups over the library's error code table.
#include "measlib/foundation/error_codes.h"

#include <iterator>

#include "facility_texts_internal.h"

namespace QvMeasSrv {
namespace {

constexpr ErrorCodeEntry kErrorCodeTable[] = {
#define QV_ERROR_CODE(code, text) {code, text},
#include "measlib/foundation/error_code_table.def"
#undef QV_ERROR_CODE
};

constexpr bool TableHasCode(std::uint32_t code) {
    for (const ErrorCodeEntry& row : kErrorCodeTable) {
        if (row.code == code)
            return true;
    }
    return false;
}

constexpr bool TableCodesUnique() {
    for (std::size_t i = 0; i < std::size(kErrorCodeTable); ++i) {
        for (std::size_t j = i + 1; j < std::size(kErrorCodeTable); ++j) {
            if (kErrorCodeTable[i].code == kErrorCodeTable[j].code)
                return false;
        }
    }
    return true;
}

static_assert(std::size(kErrorCodeTable) == 183, "error code table rows");
static_assert(TableCodesUnique(), "error codes must be unique");
static_assert(TableHasCode(ErrorCode::Unspecified) && TableHasCode(ErrorCode::InvalidParameter) &&
                  TableHasCode(ErrorCode::NotFound) && TableHasCode(ErrorCode::DeviceException) &&
                  TableHasCode(ErrorCode::RequestCancelled) && TableHasCode(ErrorCode::Internal) &&
                  TableHasCode(ErrorCode::OsError) && TableHasCode(ErrorCode::RemoteNotFound) &&
                  TableHasCode(ErrorCode::InvalidFormat) && TableHasCode(ErrorCode::OutOfRange),
              "named codes must have a row");

// The reduced code of a negative row value: low 16 bits for facility 0x1853,
// low 12 bits for 0x1811, 0x8000 for any other facility.
constexpr std::uint32_t ReducedCode(std::uint32_t value) noexcept {
    switch (HResultFacility(value)) {
        case kFacilityLibrary: return value & 0xFFFFu;
        case kFacilityKpw: return value & 0xFFFu;
        default: return 0x8000u;
    }
}

const char* FindText(std::uint32_t code) noexcept {
    for (const ErrorCodeEntry& row : kErrorCodeTable) {
        if (row.code == code)
            return row.text;
        if (static_cast<std::int32_t>(row.code) < 0 && ReducedCode(row.code) == code)
            return row.text;
    }
    return nullptr;
}

}  // namespace

const char* ErrorCodeText(std::uint32_t code) noexcept {
    if (code == 0)
        return "No error";
    const char* text = FindText(code);
    return text != nullptr ? text : "Unknown error";
}

std::vector<ErrorCodeEntry> ErrorCodeTextList() {
    std::vector<ErrorCodeEntry> list;
    list.reserve(std::size(kErrorCodeTable));
    for (const ErrorCodeEntry& row : kErrorCodeTable) {
        list.push_back({row.code, row.text != nullptr ? row.text : "Unspecified error."});
    }
    return list;
}

const char* HResultText(std::uint32_t hresult) noexcept {
    if (const char* text = Detail::FacilityHResultText(hresult))
        return text;
    if (static_cast<std::int32_t>(hresult) >= 0)
        return "No error";
    std::uint32_t code;
    switch (HResultFacility(hresult)) {
        case kFacilityKpw: code = hresult & 0xFFFu; break;
        case kFacilityLibrary: code = hresult & 0xFFFFu; break;
        default: code = 0x8000u; break;
    }
    if (code == 0)
        return "No error";
    const char* text = FindText(code);
    return text != nullptr ? text : "Unknown error";
}

std::uint32_t HResultFacilityKnown(std::uint32_t hresult) noexcept {
    const std::uint32_t facility = HResultFacility(hresult);
    switch (facility) {
        case 0x204:
        case 0x205:
        case 0x318:
        case 0x532:
        case 0x533:
        case kFacilityKpw:
        case 0x1851:
        case kFacilityLibrary: return facility;
        default: return 0;
    }
}

}  // namespace QvMeasSrv
