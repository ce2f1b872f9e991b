// Runtime service access: how a library object reaches the runtime's services
// through its component-object model. Free functions over the interface they
// work on; runtime status codes become results through the library's status
// conversion.
#pragma once

#include <cstdint>
#include <string>

#include "measlib/foundation/com.h"
#include "measlib/foundation/com_interfaces.h"
#include "measlib/foundation/file_access.h"
#include "measlib/foundation/result.h"
#include "measlib/foundation/time_zone.h"

namespace QvMeasSrv {

// The runtime's function tables read from its server-control object.
using TimeFunctions = TimeServiceTable;  // 24 bytes; the caller sets version 1 and size 24
using FileFunctions = FileAccessTable;   // 264 bytes
struct VrlFunctions {                    // 96 bytes, only read into the caller's buffer
    uint8_t bytes[96];
};
static_assert(sizeof(TimeFunctions) == 24 && sizeof(VrlFunctions) == 96);

// Parameter ids of the server-control object and the common object parameters.
namespace QvParameter {
inline constexpr uint32_t kFileFunctions = 0x0205F001;
inline constexpr uint32_t kVrlFunctions = 0x0205F002;
inline constexpr uint32_t kTimeFunctions = 0x0205F003;
inline constexpr uint32_t kObjectName = 0x101;
inline constexpr uint32_t kClassId = 0x102;
inline constexpr uint32_t kParentObjectId = 0x103;
inline constexpr uint32_t kObjectState = 0x104;
inline constexpr uint32_t kReferenceCount = 0x105;
}  // namespace QvParameter

// The job-pool manager of the object server; created (object 0x01020005 below
// the router, state preop) only when the server answers exactly 0x9811070B.
Result GetOrCreateJobPoolManager(IQvComObjectServer* server, bool* created, IQvJobPoolManager** manager);

// UTF-8 (flag 1, code page 65001), an empty target text and the local zone.
Result GetTargetInformation(IQvComObjectServer* server, uint8_t* utf8, uint32_t* codePage, std::string* text,
                            TimeZoneInfo* timeZone);

// The runtime's tables, read from the server-control object into the caller's
// buffer; the forms without a server use the module's.
Result ReadTimeFunctions(IQvComObjectServer* server, TimeFunctions* table);
Result ReadFileFunctions(IQvComObjectServer* server, FileFunctions* table);
Result ReadVrlFunctions(IQvComObjectServer* server, VrlFunctions* table);
Result ReadTimeFunctions(TimeFunctions* table);
Result ReadFileFunctions(FileFunctions* table);
Result ReadVrlFunctions(VrlFunctions* table);

// DC time (ns since 2000-01-01 UTC): the host clock, or the time table's
// system-time entry when the runtime's simulated time is in use.
ResultOr<int64_t> GetCurrentSystemTime(IQvRTime* rt, const TimeFunctions* table);

// Always fails: the runtime's file access is not offered here.
Result CreateFileAccess();

// The router's memory manager (operation 4 with argument 1) into first; second
// stays cleared.
Result GetRouterMemory(void** first, void** second);

Result WriteCommonParameter(IQvComObject* object, uint32_t parameterId, uint32_t size, const void* data);
Result ReadCommonParameter(IQvComObject* object, uint32_t parameterId, uint32_t* size, void* data);

bool ParameterAsBool(const void* data, uint32_t size);
// Copies the text without terminator; with a null buffer only the length.
int32_t CopyStringOut(const std::string& text, char* buffer, uint32_t* length);
// The text up to its last non-zero byte within length; empty for null or 0.
void AssignTrimmedText(std::string* target, const char* text, uint32_t length);
// A window into a data block: size 0 asks for the size from offset to the end;
// flags bit 0 cuts a window that reaches beyond the block.
int32_t GetDataWindow(void* data, uint32_t blockLength, uint32_t offset, uint32_t* size, void** out, uint32_t flags);

}  // namespace QvMeasSrv
