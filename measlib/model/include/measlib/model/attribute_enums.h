// The enumerations carried as text by the symbol attributes "DataFormat",
// "DataAccess" and "DataSource": how a value's bytes are interpreted, how the
// runtime reaches the value and what kind of container the symbol is.
//
// Each is one byte; 0 and every value without a name are unknown. Parsers
// take a name (exact, case-sensitive, only `length` bytes compared) or a
// decimal number, of which the low byte is the value whether or not it has a
// name ("300" gives 44). They write their output only on success.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "measlib/foundation/result.h"

namespace QvMeasSrv {

enum class DataFormat : std::uint8_t {
    Unknown = 0,
    Analytics = 1,
    Tivvel = 2,
    Tiff = 16,
    Bitmap = 17,
    Vision = 18,
    GigEVision = 19,
    Base16 = 32,
    Base64 = 33,
    Text = 64,
    Json = 65,
    Xml = 66,
};

enum class DataAccess : std::uint8_t {
    Unknown = 0,
    DataPtr = 1,
    Parameter = 2,
    Image = 3,
    Handle = 4,
    Extern = 5,
    Constant = 6,
    ObjInd = 7,
    WatchSrc = 8,
};

enum class DataSource : std::uint8_t {
    Unknown = 0,
    Pod = 1,
    Image = 2,
    Buffer = 3,
    MultiArray = 4,
    FlexArray = 5,
    FlexString = 6,
    FlexWString = 7,
};

// The name, or "Unknown" for a value without one.
std::string DataFormatName(DataFormat value);
std::string DataAccessName(DataAccess value);
std::string DataSourceName(DataSource value);

// Refusals: 0x70B "String is empty." (null, empty or starting with NUL);
// "Failed to parse numeric data format value." in front of the number
// conversion's error (all three parsers use this text); 0x70B "Invalid enum
// string value." for any other text ("Unknown" included).
Result ParseDataFormat(const char* text, std::size_t length, DataFormat& out);
Result ParseDataAccess(const char* text, std::size_t length, DataAccess& out);
Result ParseDataSource(const char* text, std::size_t length, DataSource& out);

}  // namespace QvMeasSrv
