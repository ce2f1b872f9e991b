// Folders of export-format files (MAT, DIAdem, COMTRADE, CSV, TDMS) served
// by the analytics file store. The format readers and writers stand above
// the stores, so each format hands its folder handling down through this
// registry when it is installed (InstallExportFolderFormats of
// measlib/formats, called by the query engine and the C API before they
// open stores). A format that is not installed is refused by the store.
//
// The handling of one folder is a single-level store of the format, which
// the analytics file store drives as its level 0.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "measlib/foundation/result.h"
#include "measlib/stores/store.h"

namespace QvMeasSrv {

struct AlyFileStoreInfo;

struct ExportFolderFormat {
    // Opens the folder of existing files read-only.
    ResultOr<std::shared_ptr<IStore>> (*open)(const std::string& folder, const AlyFileStoreInfo& options) = nullptr;
    // Creates the store's files in the folder from the symbols, types,
    // stream settings and format alternative of the options.
    ResultOr<std::shared_ptr<IStore>> (*create)(const std::string& folder, const AlyFileStoreInfo& options) = nullptr;
    // Opens the folder of existing files for appending: new files beside
    // them with their symbols and step; null when the format cannot.
    ResultOr<std::shared_ptr<IStore>> (*append)(const std::string& folder, const AlyFileStoreInfo& options) = nullptr;
};

// Installs (or, with null members, removes) the handling of a format tag
// (FileFormatTag). Meant for start-up; safe from any thread.
void RegisterExportFolderFormat(std::uint32_t tag, const ExportFolderFormat& format);
// The installed handling of the tag; nothing when none is.
std::optional<ExportFolderFormat> FindExportFolderFormat(std::uint32_t tag);

}  // namespace QvMeasSrv
