// Uploads to the records of the stores and the dataset layer: symbol and
// type records of an upload, query symbols of a data upload together with a
// feature upload, and the symbol entry that a path names in an upload.
//
// A feature upload describes features: the comment of each of its symbols
// holds a JSON object (the feature description) whose "Inputs" lists the
// paths of the data symbols the feature reads, "Oid" the feature's object id
// and "Flags" its flags.
#pragma once

#include <memory>
#include <vector>

#include "measlib/foundation/result.h"
#include "measlib/model/com_ref.h"
#include "measlib/model/config_records.h"
#include "measlib/model/query_symbols.h"
#include "measlib/model/symbol_entry.h"
#include "measlib/model/symbol_upload.h"
#include "measlib/model/type_entries.h"

namespace QvMeasSrv {

class ITypeResolver;

// The types of the upload (each taken from the global catalogue when its
// name is known there, else registered there) and its symbols. The type list
// gets one slot per counted type entry (at most as many as the area holds);
// slots without an entry stay empty.
Result UploadToSymbolsAndTypeEntries(const QvKpw::SymbolAndTypeUpload& upload,
                                     std::vector<QvComRef<IQvMeasTypeEntry>>& types, std::vector<Cfg::Symbol>& symbols);
Result UploadToSymbolsAndTypes(const QvKpw::SymbolAndTypeUpload& upload, std::vector<std::shared_ptr<Cfg::Type>>& types,
                               std::vector<Cfg::Symbol>& symbols);

// One query symbol per feature of the feature upload (in its stored order),
// then one plain query symbol per data symbol that no feature takes as input
// (in the data upload's stored order). A feature description that is no
// JSON object, or whose "Inputs", "Oid" or "Flags" are of the wrong kind,
// fails with 0x8007; an input path that names no data symbol with 0x70C.
Result UploadToQuerySymbols(const QvKpw::SymbolAndTypeUpload& data, const QvKpw::SymbolAndTypeUpload& features,
                            std::vector<Cfg::QuerySymbol>& out);
// The same, with the types of the feature upload.
Result UploadToQuerySymbolsAndTypeEntries(const QvKpw::SymbolAndTypeUpload& data,
                                          const QvKpw::SymbolAndTypeUpload& features,
                                          std::vector<QvComRef<IQvMeasTypeEntry>>& types,
                                          std::vector<Cfg::QuerySymbol>& out);
Result UploadToQuerySymbolsAndTypes(const QvKpw::SymbolAndTypeUpload& data, const QvKpw::SymbolAndTypeUpload& features,
                                    std::vector<std::shared_ptr<Cfg::Type>>& types, std::vector<Cfg::QuerySymbol>& out);

// The symbol a path names in the upload's symbol area (FindSymbolEntryByName
// over the area); an empty pointer when nothing is found.
ResultOr<QvComRef<IQvMeasSymbolEntry>> FindSymbolEntryByName(const QvKpw::SymbolAndTypeUpload& upload, const char* name,
                                                             std::uint32_t length, ITypeResolver* resolver,
                                                             bool dataAreaOffsets);

}  // namespace QvMeasSrv
