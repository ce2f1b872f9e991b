// Packing stream folders into analytics containers and reading them back.
#include "measlib/api/container.h"

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <algorithm>
#include <map>
#include <set>

#include "measlib/foundation/directory_walk.h"
#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/json_numbers.h"
#include "measlib/foundation/file_system.h"

namespace QvMeasSrv {

using Archive::IsUnsafeEntryName;
using Archive::ZipMethod;
using Archive::ZipWriter;

namespace {

constexpr const char* kDescriptionFile = "Analytics.qdx";
constexpr const char* kUploadFile = "Analytics.qsx";
constexpr const char* kMetadataFolder = "Metadata";
constexpr const char* kMetadataPrefix = "Metadata/";

Result Failure(std::uint32_t code, const std::string& message) { return Result::FromCodeString(code, message); }

std::vector<std::string> SplitTopic(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = text.find('/', start);
        parts.push_back(text.substr(start, slash - start));
        if (slash == std::string::npos)
            return parts;
        start = slash + 1;
    }
}

// Calls the visitor with every entry directly inside the folder, in the order
// the file system lists them; the first failure ends the walk.
template <class Visitor>
Result ForEachEntry(const FilePath& folder, Visitor&& visitor) {
    QV_TRY_ASSIGN(DirectoryIterator it, DirectoryIteratorOpen(folder, 0));
    while (!it.AtEnd()) {
        QV_TRY(visitor(*it));
        QV_TRY(it.Increment());
    }
    return Result();
}

std::string_view SkipByteOrderMark(std::string_view text) {
    if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
        text.remove_prefix(3);
    return text;
}

Result RewriteDescription(PackedStream& stream, const std::vector<RelatesToEntry>& links) {
    const std::string_view text = SkipByteOrderMark(stream.descriptionText);
    std::string scratch;
    const std::string_view exactText = JsonTextForExactNumbers(text.data(), text.size(), scratch);
    rapidjson::Document document;
    document.Parse<rapidjson::kParseFullPrecisionFlag>(exactText.data(), exactText.size());
    if (document.HasParseError() || !document.IsObject())
        return Result::FromCodeText(ErrorCode::InvalidFormat, "Stream description is not a json object.", QV_HERE);
    document.RemoveMember("relatesTo");
    if (!links.empty()) {
        auto& allocator = document.GetAllocator();
        rapidjson::Value array(rapidjson::kArrayType);
        for (const RelatesToEntry& link : links) {
            rapidjson::Value item(rapidjson::kObjectType);
            if (!link.format.empty())
                item.AddMember("format", rapidjson::Value(link.format.c_str(), allocator), allocator);
            item.AddMember("topic", rapidjson::Value(link.topic.c_str(), allocator), allocator);
            array.PushBack(item, allocator);
        }
        document.AddMember("relatesTo", array, allocator);
    }
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    writer.SetIndent(' ', 4);
    if (!document.Accept(writer))
        return Result::FromCodeText(ErrorCode::InvalidFormat, "Failed to serialize the stream description.", QV_HERE);
    stream.descriptionText.assign(buffer.GetString(), buffer.GetSize());
    stream.description.relatesTo = links;
    return Result();
}

}  // namespace

// ---- packing ------------------------------------------------------------------------

Result ScanStreamFolder(const FilePath& folder, const std::string& name, PackedStream& stream) {
    if (name.empty() || IsUnsafeEntryName(name))
        return Failure(ErrorCode::InvalidData, "Invalid stream folder name '" + name + "'.");
    stream.name = name;
    stream.folder = folder.Text();
    auto bytes = ReadFileBytes(folder / kDescriptionFile, 0);
    if (!bytes.IsOk())
        return Result::WithContext(bytes.GetResult(), "Failed to load the description of stream '" + name + "'.",
                                   QV_HERE);
    stream.descriptionText.assign(bytes.Value().begin(), bytes.Value().end());
    Result parsed =
        ParseStreamDescription(stream.descriptionText.data(), stream.descriptionText.size(), stream.description);
    if (!parsed.IsOk())
        return Result::WithContext(parsed, "Failed to parse the description of stream '" + name + "'.", QV_HERE);

    QV_TRY(ForEachEntry(folder, [&](const DirectoryEntry& entry) -> Result {
        const std::string file = entry.Path().Filename().Text();
        QV_TRY_ASSIGN(const bool directory, IsDirectory(entry));
        if (directory)
            return Failure(ErrorCode::InvalidData, "Stream '" + name + "' holds the subfolder '" + file + "'.");
        QV_TRY_ASSIGN(const bool regular, IsRegularFile(entry));
        if (!regular || file == kDescriptionFile)
            return Result();
        if (IsUnsafeEntryName(file))
            return Failure(ErrorCode::InvalidData, "Invalid file name '" + file + "' in stream '" + name + "'.");
        stream.dataFiles.push_back(file);
        const std::string extension = entry.Path().Extension().Text();
        if (extension == ".qbx")
            stream.format = "binary";
        else if (extension == ".json" && stream.format.empty())
            stream.format = "json";
        return Result();
    }));
    std::sort(stream.dataFiles.begin(), stream.dataFiles.end(), [](const std::string& a, const std::string& b) {
        const bool aUpload = a == kUploadFile;
        const bool bUpload = b == kUploadFile;
        if (aUpload != bUpload)
            return aUpload;
        return a < b;
    });
    return Result();
}

Result ScanStreamTree(const FilePath& folder, const std::string& prefix, std::uint32_t depth,
                      std::vector<PackedStream>& streams) {
    if (!prefix.empty()) {
        QV_TRY_ASSIGN(const bool isStream, PathExists(folder / kDescriptionFile));
        if (isStream) {
            PackedStream stream;
            QV_TRY(ScanStreamFolder(folder, prefix, stream));
            streams.push_back(std::move(stream));
            return Result();
        }
    }
    if (depth >= kContainerMaxDepth)
        return Result();
    return ForEachEntry(folder, [&](const DirectoryEntry& entry) -> Result {
        QV_TRY_ASSIGN(const bool directory, IsDirectory(entry));
        if (!directory)
            return Result();
        const std::string name = entry.Path().Filename().Text();
        if (prefix.empty() && name == kMetadataFolder)
            return Result();
        return ScanStreamTree(entry.Path(), prefix.empty() ? name : prefix + "/" + name, depth + 1, streams);
    });
}

Result ScanMetadataFolder(const FilePath& folder, const std::string& prefix, std::uint32_t depth,
                          std::vector<MetadataFile>& files) {
    if (depth >= kContainerMaxDepth)
        return Failure(ErrorCode::InvalidData, "Metadata folder '" + prefix + "' is nested too deeply.");
    return ForEachEntry(folder, [&](const DirectoryEntry& entry) -> Result {
        const std::string entryName = prefix + "/" + entry.Path().Filename().Text();
        if (IsUnsafeEntryName(entryName))
            return Failure(ErrorCode::InvalidData, "Invalid metadata entry name '" + entryName + "'.");
        QV_TRY_ASSIGN(const bool directory, IsDirectory(entry));
        if (directory)
            return ScanMetadataFolder(entry.Path(), entryName, depth + 1, files);
        QV_TRY_ASSIGN(const bool regular, IsRegularFile(entry));
        if (regular)
            files.push_back(MetadataFile{entryName, entry.Path().Text()});
        return Result();
    });
}

ResultOr<std::string> ResolveRelatesTo(const std::string& streamName, const std::string& topic) {
    if (topic.empty())
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Empty relatesTo topic.", QV_HERE);
    std::string copy = topic;
    std::replace(copy.begin(), copy.end(), '\\', '/');
    if (copy.front() == '/' || copy.find(':') != std::string::npos)
        return Failure(ErrorCode::InvalidData, "relatesTo topic '" + topic + "' is not relative.");
    std::vector<std::string> stack;
    bool left = false;
    for (const std::string* text : {&streamName, static_cast<const std::string*>(&copy)}) {
        for (const std::string& part : SplitTopic(*text)) {
            if (part.empty() || part == ".")
                continue;
            if (part == "..") {
                if (stack.empty()) {
                    left = true;
                    break;
                }
                stack.pop_back();
            } else {
                stack.push_back(part);
            }
        }
        if (left)
            break;
    }
    if (left || stack.empty())
        return Failure(ErrorCode::InvalidData, "relatesTo topic '" + topic + "' leaves the archive root.");
    std::string joined;
    for (const std::string& part : stack) {
        if (!joined.empty())
            joined += '/';
        joined += part;
    }
    return joined;
}

std::string RelativeTopic(const std::string& from, const std::string& to) {
    std::size_t common = 0;
    while (common < from.size() && common < to.size() && from[common] == to[common])
        ++common;
    std::size_t h = 0;
    for (std::size_t i = 0; i < common; ++i) {
        if (from[i] == '/')
            h = i + 1;
    }
    std::size_t ups =
        static_cast<std::size_t>(std::count(from.begin() + static_cast<std::ptrdiff_t>(h), from.end(), '/'));
    if (from.size() > h)
        ++ups;
    std::string topic;
    for (std::size_t i = 0; i < ups; ++i)
        topic += "../";
    topic += to.substr(h);
    return topic;
}

Result RewriteRelatesTo(std::vector<PackedStream>& streams) {
    std::set<std::string> names;
    for (const PackedStream& stream : streams)
        names.insert(stream.name);
    for (PackedStream& stream : streams) {
        std::vector<RelatesToEntry> links;
        for (const RelatesToEntry& link : stream.description.relatesTo) {
            auto target = ResolveRelatesTo(stream.name, link.topic);
            if (!target.IsOk() || names.count(target.Value()) == 0)
                links.push_back(link);
        }
        for (const PackedStream& other : streams) {
            if (&other != &stream)
                links.push_back(RelatesToEntry{other.format, RelativeTopic(stream.name, other.name)});
        }
        Result rewritten = RewriteDescription(stream, links);
        if (!rewritten.IsOk())
            return Result::WithContext(rewritten, "Failed to update relatesTo of stream '" + stream.name + "'.",
                                       QV_HERE);
    }
    return Result();
}

Result WriteContainer(const ContainerPackRequest& request, const std::vector<PackedStream>& streams,
                      const std::vector<MetadataFile>& metadataFiles, bool& created) {
    ZipWriter writer;
    QV_TRY(writer.Open(request.outputPath));
    created = true;
    // Any byte other than 0 and 1 names no zip method; the writer refuses it.
    const ZipMethod method = request.compress == 1   ? ZipMethod::Deflate
                             : request.compress == 0 ? ZipMethod::Stored
                                                     : static_cast<ZipMethod>(0xFFFFFFFFu);
    for (const PackedStream& stream : streams) {
        QV_TRY(writer.AddData(stream.name + "/" + kDescriptionFile, stream.descriptionText.data(),
                              stream.descriptionText.size(), method));
        for (const std::string& file : stream.dataFiles)
            QV_TRY(writer.AddFile(stream.name + "/" + file, (FilePath(stream.folder) / file).Text(), method));
    }
    for (const MetadataFile& file : metadataFiles)
        QV_TRY(writer.AddFile(file.entryName, file.sourcePath, method));
    return writer.Close();
}

ResultOr<ContainerPackResult> PackContainer(const ContainerPackRequest& request) {
    if (request.inputPath.empty())
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Empty input path.", QV_HERE);
    if (request.outputPath.empty())
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Empty output path.", QV_HERE);
    const FilePath input(request.inputPath);
    QV_TRY_ASSIGN(const bool isDirectory, IsDirectory(input));
    if (!isDirectory)
        return Failure(ErrorCode::InvalidParameter, "'" + request.inputPath + "' is not a directory.");

    std::vector<PackedStream> streams;
    std::vector<MetadataFile> metadata;
    QV_TRY_ASSIGN(const bool inputIsStream, PathExists(input / kDescriptionFile));
    if (inputIsStream) {
        FilePath named = input.Filename();
        if (named.IsEmpty())
            named = input.ParentPath().Filename();
        PackedStream stream;
        QV_TRY(ScanStreamFolder(input, named.Text(), stream));
        streams.push_back(std::move(stream));
    } else {
        QV_TRY(ScanStreamTree(input, std::string(), 0, streams));
        std::sort(streams.begin(), streams.end(),
                  [](const PackedStream& a, const PackedStream& b) { return a.name < b.name; });
        const FilePath metadataFolder = input / kMetadataFolder;
        QV_TRY_ASSIGN(const bool hasMetadata, PathExists(metadataFolder));
        if (hasMetadata) {
            QV_TRY_ASSIGN(const bool metadataIsFolder, IsDirectory(metadataFolder));
            if (metadataIsFolder) {
                QV_TRY(ScanMetadataFolder(metadataFolder, kMetadataFolder, 0, metadata));
                std::sort(metadata.begin(), metadata.end(),
                          [](const MetadataFile& a, const MetadataFile& b) { return a.entryName < b.entryName; });
            }
        }
    }
    if (streams.empty())
        return Failure(ErrorCode::NotFound, "No analytics stream found in '" + request.inputPath + "'.");
    if (request.updateRelatesTo == 1)
        QV_TRY(RewriteRelatesTo(streams));

    bool created = false;
    Result written = WriteContainer(request, streams, metadata, created);
    if (!written.IsOk()) {
        if (created)
            (void)RemoveFile(FilePath(request.outputPath));
        return written;
    }
    ContainerPackResult result;
    for (const PackedStream& stream : streams)
        result.streams.push_back(stream.name);
    for (const MetadataFile& file : metadata)
        result.metadataEntries.push_back(file.entryName);
    return result;
}

// ---- reading ------------------------------------------------------------------------

Result ContainerReader::Close() {
    streams_.clear();
    metadataEntries_.clear();
    return zip_.Close();
}

Result ContainerReader::Open(const std::string& path) {
    (void)Close();
    Result result = OpenArchive(path);
    if (!result.IsOk())
        (void)Close();
    return result;
}

Result ContainerReader::OpenArchive(const std::string& path) {
    QV_TRY(zip_.Open(path));
    static const std::string kSuffix = std::string("/") + kDescriptionFile;
    std::vector<std::string> names;
    for (const Archive::ZipEntry& entry : zip_.Entries()) {
        if (entry.isDirectory || entry.name.compare(0, 9, kMetadataPrefix) == 0)
            continue;
        if (entry.name.size() > kSuffix.size() &&
            entry.name.compare(entry.name.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0)
            names.push_back(entry.name.substr(0, entry.name.size() - kSuffix.size()));
    }
    std::sort(names.begin(), names.end());
    std::map<std::string, std::size_t> index;
    for (const std::string& name : names) {
        const std::string entryName = name + kSuffix;
        ContainerStream stream;
        stream.name = name;
        auto bytes = zip_.Read(entryName, kContainerDescriptionLimit);
        Result parsed = bytes.GetResult();
        if (parsed.IsOk())
            parsed = ParseStreamDescription(reinterpret_cast<const char*>(bytes.Value().data()), bytes.Value().size(),
                                            stream.description);
        if (!parsed.IsOk())
            return Result::WithContext(parsed, "Failed to parse '" + entryName + "'.", QV_HERE);
        index.emplace(name, streams_.size());
        streams_.push_back(std::move(stream));
    }
    for (const Archive::ZipEntry& entry : zip_.Entries()) {
        if (entry.isDirectory)
            continue;
        if (entry.name.compare(0, 9, kMetadataPrefix) == 0) {
            metadataEntries_.push_back(entry.name);
            continue;
        }
        // The stream whose name is the longest prefix followed by "/".
        for (std::size_t slash = entry.name.rfind('/'); slash != std::string::npos && slash > 0;
             slash = entry.name.rfind('/', slash - 1)) {
            const auto found = index.find(entry.name.substr(0, slash));
            if (found != index.end()) {
                streams_[found->second].entries.push_back(entry.name);
                break;
            }
        }
    }
    if (streams_.empty())
        return Failure(ErrorCode::NotFound, "'" + path + "' holds no analytics stream.");
    for (ContainerStream& stream : streams_) {
        for (const RelatesToEntry& link : stream.description.relatesTo) {
            auto target = ResolveRelatesTo(stream.name, link.topic);
            if (target.IsOk() && index.count(target.Value()) != 0)
                stream.relatedStreams.push_back(target.Value());
        }
    }
    return Result();
}

const ContainerStream* ContainerReader::FindStream(const std::string& name) const {
    for (const ContainerStream& stream : streams_) {
        if (stream.name == name)
            return &stream;
    }
    return nullptr;
}

ResultOr<std::vector<std::uint8_t>> ContainerReader::ReadEntry(const std::string& name, std::uint64_t limit) {
    if (!IsOpen())
        return Result::FromCodeText(ErrorCode::InvalidState, "Container is not open.", QV_HERE);
    return zip_.Read(name, limit);
}

Result ContainerReader::ExtractAll(const std::string& destination, std::uint64_t limit) {
    if (!IsOpen())
        return Result::FromCodeText(ErrorCode::InvalidState, "Container is not open.", QV_HERE);
    return zip_.ExtractAll(destination, limit);
}

ResultOr<std::string> ContainerReader::ExtractStream(const std::string& name, const std::string& destination,
                                                     std::uint64_t limit) {
    if (!IsOpen())
        return Result::FromCodeText(ErrorCode::InvalidState, "Container is not open.", QV_HERE);
    const ContainerStream* stream = FindStream(name);
    if (stream == nullptr)
        return Failure(ErrorCode::NotFound, "Stream '" + name + "' not found in the container.");
    QV_TRY(zip_.ExtractEntries(stream->entries, name, destination, limit));
    FilePath path(destination);
    for (const std::string& part : SplitTopic(name))
        path /= part;
    return path.Text();
}

}  // namespace QvMeasSrv
