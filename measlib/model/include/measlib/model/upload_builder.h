// Building symbol-and-type uploads from symbol records and their types, and
// reading uploads and symbol-upload files back into symbol records.
//
// Every builder makes an owned upload with the default header, appends the
// symbol entries in list order and then the data-type entries, and computes
// the digest after the last entry (an upload of no entries carries the digest
// of zero bytes).
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "measlib/foundation/result.h"
#include "measlib/model/com_ref.h"
#include "measlib/model/config_records.h"
#include "measlib/model/symbol_entry.h"
#include "measlib/model/symbol_upload.h"
#include "measlib/model/type_entries.h"

namespace QvMeasSrv {

class ITypeResolver;

// Type entries by the names under which they were collected (byte order).
using TypeEntryMap = std::map<std::string, QvComRef<IQvMeasTypeEntry>>;

// The symbols, then the types in list order.
ResultOr<QvKpw::SymbolAndTypeUpload> BuildSymbolUpload(const std::vector<Cfg::Symbol>& symbols,
                                                       const std::vector<Cfg::Type>& types);
// The symbols, then every type they need: each symbol's type resolved through
// the resolver (then the global catalogue) and, depth first, every type those
// refer to (base type, member types, method return and parameter types), in
// the byte order of their names. Names that resolve to nothing are skipped.
ResultOr<QvKpw::SymbolAndTypeUpload> BuildSymbolUpload(const std::vector<Cfg::Symbol>& symbols,
                                                       ITypeResolver* resolver);
// The symbols, then copies of the type entries in list order.
ResultOr<QvKpw::SymbolAndTypeUpload> BuildSymbolUpload(const std::vector<Cfg::Symbol>& symbols,
                                                       const std::vector<QvComRef<IQvMeasTypeEntry>>& types);
// Copies of the symbol entries, then the types they need (as with records).
ResultOr<QvKpw::SymbolAndTypeUpload> BuildSymbolUpload(const std::vector<QvComRef<IQvMeasSymbolEntry>>& symbols,
                                                       ITypeResolver* resolver);

// Adds every type the entry refers to (depth first) to the map under the
// name by which it is referred to.
Result CollectDependentTypes(IQvMeasTypeEntry* type, TypeEntryMap& types, ITypeResolver* resolver);

// Replaces `out` by the symbols of the upload's symbol area, in stored order
// (at most as many as the header counts).
Result UploadToSymbols(const QvKpw::SymbolAndTypeUpload& upload, std::vector<Cfg::Symbol>& out);

// Reads a symbol-upload file. An empty path gives an upload of the default
// header alone. A file of 63 bytes or less, or one whose header declares
// more bytes than the file holds, fails with 0x706 "File contains no valid
// symbol upload."; bytes behind the declared upload are ignored; a file whose
// two areas are empty gives an upload without data.
ResultOr<QvKpw::SymbolAndTypeUpload> ReadSymbolUploadFile(const std::string& path);

// Further builders and tools of the upload format.

// An upload of data-type entries only; the digest only for a non-empty list.
ResultOr<QvKpw::SymbolAndTypeUpload> BuildTypeUpload(const std::vector<Cfg::Type>& types);
// A new upload of copies of every entry of the two areas.
ResultOr<QvKpw::SymbolAndTypeUpload> MergeEntryAreas(const UploadEntryArea& symbolArea,
                                                     const UploadEntryArea& datatypeArea);
// Marks the symbol entries in place: index group 0 becomes 0x100000; with
// markEncoded, bit 31 of the index offset is set on entries of index group
// 0x100000 and above and cleared on the others. The upload's `available`
// bytes must hold the upload its header declares. Returns the number of
// entries walked.
ResultOr<std::uint32_t> MarkUploadSymbols(void* header, std::size_t available, bool markEncoded);
// Replaces the digest of the upload by that of a normalised copy (no
// comments, no attributes but "AnalyticsDynamicSize" and "BitOffset", index
// groups 0 when asked), so that uploads differing only in those get equal
// digests. The entries themselves are not changed.
Result PatchUploadDigest(void* header, std::size_t available, bool zeroIndexGroups);

}  // namespace QvMeasSrv
