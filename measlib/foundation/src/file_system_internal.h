// The text family's route into the library's file-access table, shared by
// the file-system operations and the directory walker.
#pragma once

#include <cstdint>
#include <utility>

#include "measlib/foundation/file_access.h"
#include "measlib/foundation/file_system.h"
#include "measlib/foundation/result.h"

namespace QvMeasSrv::Detail {

// The unit's own table, filled once before its first use.
const FileAccessTable& UnitTable();

// The calling thread's last file-access error, as recorded by
// RecordLastFileAccessError.
Result& ThreadLastFileAccessError();

// Calls into the table with the last error cleared; on failure puts the
// operation's message in front of the failure the table reported (or, when
// it reported none, of its answer) and returns it. `message` builds the text.
template <class Message, class Call>
Result TableCall(Message&& message, const SourceLocation& location, Call&& call) {
    Result& last = ThreadLastFileAccessError();
    last = Result();
    const std::int32_t hr = call(UnitTable());
    if (hr >= 0)
        return Result();
    try {
        if (last.IsOk())
            last = Result::FromHResultAt(static_cast<std::uint32_t>(hr), location);
        last.AddMessage(message(), true);
        return last;
    } catch (...) {
        return Result::FromCode(0x8000);
    }
}

}  // namespace QvMeasSrv::Detail
