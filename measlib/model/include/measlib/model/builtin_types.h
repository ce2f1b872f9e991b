// The built-in type descriptors: the types with which the global type
// catalogue fills itself on first use (after the 32 basic type names), and a
// few further descriptors of the vision and event-log interfaces that the
// catalogue does not register.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "measlib/model/config_records.h"

namespace QvMeasSrv {

// The 32 basic type names, in the catalogue's registration order; each is
// described by MakeBasicType.
const std::vector<std::string>& BasicTypeNames();

// The registered descriptors, rows 1 to 40 in registration order: OBJECT,
// MAP, GUID, LIST, DICT, REGEX, TIMER, STATUS, CALLABLE, INTERFACE, PVOID,
// UXINT, XINT, IMAGE, IQvUnknown, BIT, BIT2 ... BIT8, BITARR4 ... BITARR32,
// ARRAY [0..7] OF USINT, DCTIME, FILETIME, LDT, LTOD, LDATE, LDATE_AND_TIME,
// LTIME_OF_DAY, DT, TOD, DATE, DATE_AND_TIME, TIME_OF_DAY.
inline constexpr std::uint32_t kBuiltinTypeDescriptorCount = 40;
// Row 1 to 40; the empty description for any other row.
Cfg::Type BuiltinTypeDescriptor(std::uint32_t row);

Cfg::Type MakeGuidType();
Cfg::Type MakeIQvUnknownType();

// Descriptors the catalogue does not register.
Cfg::Type MakeIQvComObjectType();
Cfg::Type MakeIQvVnImageBaseType();
Cfg::Type MakeIQvVnImageType();
Cfg::Type MakeIQvVnDisplayableImageType();
Cfg::Type MakeIQvVnTiffExportType();
Cfg::Type MakeIQvVnBitmapExportType();
Cfg::Type MakeIQvVnTiffExportRpcUnlockedType();
Cfg::Type MakeIQvVnBitmapExportRpcUnlockedType();
Cfg::Type MakeIQvSerializableNotificationType();
Cfg::Type MakeIQvVnTiffExportNotificationType();
Cfg::Type MakeIQvVnBitmapExportNotificationType();
Cfg::Type MakeIQvVnImageTimestampsType();
Cfg::Type MakeQvEventTypeType();
Cfg::Type MakeQvEventSeverityType();
Cfg::Type MakeQvEventEntryFlagsType();
Cfg::Type MakeQvEventConfirmationStateType();
Cfg::Type MakeQvEventEntryType();

// Byte arrays of at most maxSize bytes (0xFFFFFFFF: unbounded) with the
// properties "Category" and "MaxSize": ImageObject<n>, TiffImage<n>,
// ByteImage<n>.
Cfg::Type MakeVisionImageObjectType(std::uint32_t maxSize);
Cfg::Type MakeVisionImageTiffType(std::uint32_t maxSize);
Cfg::Type MakeVisionImageBmpType(std::uint32_t maxSize);

}  // namespace QvMeasSrv
