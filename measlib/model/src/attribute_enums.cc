#include "measlib/model/attribute_enums.h"

#include <cstdint>
#include <span>

#include "enum_text_internal.h"
#include "measlib/foundation/error_codes.h"

namespace QvMeasSrv {
namespace {

struct EnumName {
    std::uint8_t value;
    const char* name;
};

constexpr EnumName kDataFormatNames[] = {
    {1, "Analytics"}, {2, "Tivvel"},  {16, "Tiff"}, {17, "Bitmap"}, {18, "Vision"}, {19, "GigEVision"},
    {32, "Base16"},   {33, "Base64"}, {64, "Text"}, {65, "Json"},   {66, "Xml"},
};
constexpr EnumName kDataAccessNames[] = {
    {1, "DataPtr"}, {2, "Parameter"}, {3, "Image"},  {4, "Handle"},
    {5, "Extern"},  {6, "Constant"},  {7, "ObjInd"}, {8, "WatchSrc"},
};
constexpr EnumName kDataSourceNames[] = {
    {1, "Pod"}, {2, "Image"}, {3, "Buffer"}, {4, "MultiArray"}, {5, "FlexArray"}, {6, "FlexString"}, {7, "FlexWString"},
};

std::string NameOf(std::span<const EnumName> table, std::uint8_t value) {
    for (const EnumName& entry : table) {
        if (entry.value == value)
            return entry.name;
    }
    return "Unknown";
}

Result ParseByTable(const char* text, std::size_t length, std::span<const EnumName> table, std::uint8_t& out) {
    if (EnumText::IsEmptyText(text, length))
        return Result::FromCodeText(ErrorCode::InvalidParameter, "String is empty.", QV_HERE);
    if (EnumText::IsAllDigits(text, length)) {
        auto number = EnumText::ParseUdintDigits(text, length);
        if (!number.IsOk()) {
            return Result::WithContext(number.GetResult(), "Failed to parse numeric data format value.", QV_HERE);
        }
        out = static_cast<std::uint8_t>(*number & 0xFFu);
        return Result();
    }
    for (const EnumName& entry : table) {
        if (EnumText::TextEquals(text, length, entry.name)) {
            out = entry.value;
            return Result();
        }
    }
    return Result::FromCodeText(ErrorCode::InvalidParameter, "Invalid enum string value.", QV_HERE);
}

template <class Enum>
Result ParseInto(const char* text, std::size_t length, std::span<const EnumName> table, Enum& out) {
    std::uint8_t value = 0;
    QV_TRY(ParseByTable(text, length, table, value));
    out = static_cast<Enum>(value);
    return Result();
}

}  // namespace

std::string DataFormatName(DataFormat value) { return NameOf(kDataFormatNames, static_cast<std::uint8_t>(value)); }
std::string DataAccessName(DataAccess value) { return NameOf(kDataAccessNames, static_cast<std::uint8_t>(value)); }
std::string DataSourceName(DataSource value) { return NameOf(kDataSourceNames, static_cast<std::uint8_t>(value)); }

Result ParseDataFormat(const char* text, std::size_t length, DataFormat& out) {
    return ParseInto(text, length, kDataFormatNames, out);
}
Result ParseDataAccess(const char* text, std::size_t length, DataAccess& out) {
    return ParseInto(text, length, kDataAccessNames, out);
}
Result ParseDataSource(const char* text, std::size_t length, DataSource& out) {
    return ParseInto(text, length, kDataSourceNames, out);
}

}  // namespace QvMeasSrv
