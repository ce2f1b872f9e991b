// Where uploads come from besides builders: the symbol-upload file of a
// directory, and the symbol information of a PLC application; and a check
// that every symbol of an upload lies on whole bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "measlib/foundation/result.h"
#include "measlib/model/symbol_upload.h"

namespace QvMeasSrv {

class IQvMeasSymbolInfo;

// The upload of the first file of the directory (in the order the system
// lists them) whose extension is exactly `extension` (".qsx"; case-sensitive).
// Failures: 0x70B "Directory name is empty." / "Directory does not exist.";
// "Failed to create directory iterator." in front of the iterator's error;
// 0x70C "Directory does not contain symbol file."; the file's read error.
ResultOr<QvKpw::SymbolAndTypeUpload> ReadSymbolUploadFromDirectory(const std::string& directory,
                                                                   const std::string& extension);

// The header of an upload of all symbol and data-type entries of the symbol
// information (the areas sized by its size queries, the counts 0).
ResultOr<std::array<std::uint8_t, 64>> GetSymbolInfoUploadHeader(IQvMeasSymbolInfo* info);
// All symbol and data-type entries of the symbol information behind a fresh
// header; the upload owns its bytes.
ResultOr<QvKpw::SymbolAndTypeUpload> ReadSymbolUploadFromSymbolInfo(IQvMeasSymbolInfo* info);

// Refuses (0x70E) a bit-sized symbol and a bit-counted index offset, and cuts
// every other index offset to its low 24 bits, in the upload's own bytes
// (also when it borrows them). Entries before a refused one stay changed.
Result CheckByteAlignedSymbols(QvKpw::SymbolAndTypeUpload& upload);

}  // namespace QvMeasSrv
