// Analytics containers: one zip archive that carries analytics stream folders
// (folders holding an "Analytics.qdx" description) and, optionally, the files
// of a top-level "Metadata" folder.
//
// Layout: "<stream>/Analytics.qdx", "<stream>/Analytics.qsx", then the other
// files of the stream folder by name; streams by name; then
// "Metadata/<path>" by name. No directory entries; all entries use one
// method. Packing can rewrite the relatesTo links of the descriptions so
// that the packed streams name each other by topics relative to their own
// folder ("../L1").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "measlib/api/zip_archive.h"
#include "measlib/foundation/file_path.h"
#include "measlib/foundation/result.h"
#include "measlib/stream/aly_stream_desc.h"

namespace QvMeasSrv {

struct ContainerPackRequest {
    std::string inputPath;
    std::string outputPath;
    std::uint8_t updateRelatesTo = 1;  // 1: rewrite relatesTo
    std::uint8_t compress = 1;         // 1 deflate, 0 stored; anything else is refused
};

struct ContainerPackResult {
    std::vector<std::string> streams;          // in packing order
    std::vector<std::string> metadataEntries;  // in packing order
};

struct PackedStream {
    std::string name;             // folder relative to the packed folder, "/"-separated
    std::string folder;           // on disk
    std::string descriptionText;  // bytes of "Analytics.qdx" (rewritten by RewriteRelatesTo)
    AlyStreamDesc description;
    std::vector<std::string> dataFiles;  // "Analytics.qsx" first, the others by name
    std::string format;                  // "binary", "json" or empty
};

struct MetadataFile {
    std::string entryName;  // "Metadata/<path>"
    std::string sourcePath;
};

struct ContainerStream {
    std::string name;
    AlyStreamDesc description;
    std::vector<std::string> entries;         // archive order, the description included
    std::vector<std::string> relatedStreams;  // container streams its relatesTo topics name
};

inline constexpr std::uint32_t kContainerMaxDepth = 16;
inline constexpr std::uint64_t kContainerDescriptionLimit = 0x1000000;     // 16 MiB
inline constexpr std::uint64_t kContainerDefaultSizeLimit = 0x1000000000;  // 64 GiB

ResultOr<ContainerPackResult> PackContainer(const ContainerPackRequest& request);

// Collecting steps of the pack.
Result ScanStreamTree(const FilePath& folder, const std::string& prefix, std::uint32_t depth,
                      std::vector<PackedStream>& streams);
Result ScanStreamFolder(const FilePath& folder, const std::string& name, PackedStream& stream);
Result ScanMetadataFolder(const FilePath& folder, const std::string& prefix, std::uint32_t depth,
                          std::vector<MetadataFile>& files);

// The container path a relatesTo topic of a stream names: the topic read
// relative to the stream's folder, "\" taken as "/". Fails for an empty
// topic, one that is absolute or holds ":", and one that leaves the root.
ResultOr<std::string> ResolveRelatesTo(const std::string& streamName, const std::string& topic);
// The topic that names the stream `to` from the stream `from`.
std::string RelativeTopic(const std::string& from, const std::string& to);
Result RewriteRelatesTo(std::vector<PackedStream>& streams);
Result WriteContainer(const ContainerPackRequest& request, const std::vector<PackedStream>& streams,
                      const std::vector<MetadataFile>& metadataFiles, bool& created);

class ContainerReader {
  public:
    ContainerReader() = default;
    ContainerReader(const ContainerReader&) = delete;
    ContainerReader& operator=(const ContainerReader&) = delete;

    // Opens the archive and finds its streams; a failure leaves it closed.
    Result Open(const std::string& path);
    Result Close();
    bool IsOpen() const noexcept { return zip_.IsOpen(); }
    const std::vector<ContainerStream>& Streams() const noexcept { return streams_; }
    const std::vector<std::string>& MetadataEntries() const noexcept { return metadataEntries_; }
    // The stream with exactly that name, or null.
    const ContainerStream* FindStream(const std::string& name) const;

    ResultOr<std::vector<std::uint8_t>> ReadEntry(const std::string& name, std::uint64_t limit);
    Result ExtractAll(const std::string& destination, std::uint64_t limit);
    // Extracts one stream folder; answers its path below the destination.
    ResultOr<std::string> ExtractStream(const std::string& name, const std::string& destination, std::uint64_t limit);

  private:
    Result OpenArchive(const std::string& path);

    Archive::ZipReader zip_;
    std::vector<ContainerStream> streams_;
    std::vector<std::string> metadataEntries_;
};

}  // namespace QvMeasSrv
