// Template parts of json_dom_reader.h.
#pragma once

#include "measlib/model/archive_errors.h"
#include "measlib/model/model_log.h"

namespace QvMeasSrv {

template <class Routine>
Result LoadRecord(Routine&& routine, const char* name, JsonDomReader& reader, QvCppUtils::MemStreamBuf& buffer,
                  bool root) {
    Result guarded;
    try {
        if (root) {
            routine(reader);
        } else if (!reader.HasError()) {
            reader.SetKey(name != nullptr ? name : "");
            if (!reader.HasError()) {
                reader.EnterNode();
                routine(reader);
                reader.LeaveNode();
            }
        }
    } catch (...) {
        guarded = ArchiveExceptionResult();
    }
    if (!guarded.IsOk()) {
        ModelLogResult(guarded);
        return guarded;
    }
    return reader.GetResult(buffer);
}

}  // namespace QvMeasSrv
