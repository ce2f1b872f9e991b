// Type up- and download of component objects: a download indication carries a
// type archive whose types are registered in the global type catalogue; an
// upload response is the archive of the whole catalogue in a caller's buffer.
// Format ids: 0 binary, 1 XML, 2 JSON.
#pragma once

#include <cstdint>
#include <vector>

#include "measlib/foundation/result.h"
#include "measlib/foundation/stream_bufs.h"
#include "measlib/model/config_records.h"

namespace QvMeasSrv {

Result ReadTypeArchive(const void* bytes, uint32_t length, uint32_t optionWord, std::vector<Cfg::Type>& types,
                       const char* rootName, uint32_t formatId);
Result WriteTypeArchive(QvCppUtils::VecStreamBuf* buffer, uint32_t formatId, uint32_t optionWord,
                        const std::vector<Cfg::Type>& types, const char* rootName);
Result HandleTypeUpAndDownloadInd(const void* bytes, uint32_t length, uint32_t optionWord, uint32_t formatId);
// Fails with 0x705 when the caller's length is smaller than the archive; the
// buffer and length are then left as they were.
Result BuildTypeUpAndDownloadRes(void* buffer, uint32_t* length, uint32_t optionWord, uint32_t formatId);

}  // namespace QvMeasSrv
