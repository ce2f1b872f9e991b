// Finding the files of a recording in its folder, shared by the file readers
// of every format: the data files at open, the files that appeared since at
// refresh, and the symbol-upload sidecar ".qsx" beside them.
//
// All functions look only at the folder itself (not below it) and return
// names or paths in byte-wise name order, so that the same folder is always
// read the same way. Paths are the folder joined with "/" and the name.
#pragma once

#include <string>
#include <vector>

#include "measlib/foundation/result.h"
#include "measlib/model/upload_builder.h"
#include "measlib/stores/file_reader_base.h"

namespace QvMeasSrv {

// The names (bare file names, not paths) of the regular files of `folder`
// whose names end in `extension` (exact, case-sensitive) and are longer than
// it; "" takes every regular file. A folder that cannot be listed fails with
// code 0x70C (not found) or the system's error, naming the folder.
ResultOr<std::vector<std::string>> ListFolderFiles(const std::string& folder, const std::string& extension);

// The paths of the files ListFolderFiles gives that no data file of `files`
// (a reader's file map) has yet: what a refresh adds.
ResultOr<std::vector<std::string>> NewFolderFiles(const std::string& folder, const std::string& extension,
                                                  const AlyFileReaderBase::FileMap& files);

// Whether the file at `path` holds no byte: a data file that a writer created
// for its next samples and was stopped before it wrote any. The folder
// readers leave such a file out (a refresh takes it once it holds data).
bool IsUnwrittenFile(const std::string& path);

// The path of the first ".qsx" file of `folder` large enough to hold a symbol
// upload (64 bytes); an empty text when there is none. A size that cannot
// be read fails with "Failed to get file size." in front of the cause.
ResultOr<std::string> FindUploadSidecar(const std::string& folder);

// The symbol upload a writer keeps beside its files ("Analytics.qsx" in
// `folder`). An upload without symbols or types fails with code 0x706
// (invalid data): "<format> file <folder>/Analytics.qsx contains no symbols
// or types.", `format` naming the writer's format ("TDMS", "MAT").
ResultOr<QvKpw::SymbolAndTypeUpload> ReadWriterUploadSidecar(const std::string& folder, const std::string& format);

// The folder a file path lies in: "." for a bare name, "/" for a file
// directly in the root.
std::string FolderOfFile(const std::string& path);

}  // namespace QvMeasSrv
