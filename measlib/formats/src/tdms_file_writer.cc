#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/error_conversions.h"
#include "measlib/foundation/file_name_time.h"
#include "measlib/foundation/file_path.h"
#include "measlib/foundation/file_system.h"
#include "measlib/foundation/time_base.h"
#include "measlib/formats/tdms_files.h"
#include "measlib/model/model_log.h"
#include "measlib/model/upload_builder.h"
#include "measlib/foundation/value_text.h"
#include "measlib/foundation/file_stream_buf.h"
#include "measlib/formats/folder_files.h"
#include "measlib/model/memory_sizes.h"
#include "measlib/stream/aly_stream_desc.h"

namespace QvMeasSrv {
namespace {

Result TdmsWriterNotOpen() { return Result::FromCodeText(ErrorCode::InvalidState, "Writer is not open.", QV_HERE); }

}  // namespace

TdmsFileWriter::~TdmsFileWriter() {
    try {
        if (HasPath())
            (void)Close();
    } catch (...) {
    }
}

Result TdmsFileWriter::Start(const TdmsFileWriterOptions& given, bool single) {
    // Event-based samples keep their own times in a time stamp channel.
    TdmsFileWriterOptions options = given;
    AddTdmsTimeChannel(options.stream);
    const TdmsWriterSetup& s = options.stream;
    // One segment per buffer: it must hold a sample, and its size is
    // computed in 64 bits and bounded rather than wrapped in 32.
    if (s.samplesPerSegment == 0)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "TDMS samples per buffer must not be 0.", QV_HERE);
    const std::uint64_t size =
        kTdmsLeadInSize + TdmsMetadataSize(s) +
        static_cast<std::uint64_t>(s.samplesPerSegment) * (s.sampleSize + (s.timeChannel ? 16 : 0));
    if (size > kMaxBufferSize)
        return Result::FromCodeText(ErrorCode::OutOfMemory,
                                    single ? "Failed to allocate memory for TDMS single-file writer buffer."
                                           : "Failed to allocate memory for TDMS file writer buffer.",
                                    QV_HERE);
    buffer_.assign(static_cast<std::size_t>(size), 0);
    Result attached = writer_.Attach(buffer_.data(), static_cast<std::uint32_t>(size), s, true);
    if (!attached.IsOk())
        return Result::FromCodeTextCause(
            attached.Code(),
            single ? "Failed to reset TDMS stream writer for single-file mode." : "Failed to reset TDMS stream writer.",
            attached);
    TakeOptions(options);
    return Result();
}

Result TdmsFileWriter::OpenDirectory(const std::string& directory, const TdmsFileWriterOptions& options) {
    try {
        QV_TRY(BeginFolder(directory, "Could not open TDMS file writer for an empty path."));
        if (Result started = Start(options, false); !started.IsOk()) {
            path_.clear();  // a failed open leaves the writer closed
            return started;
        }
        buffersPerFile_ = std::max<std::uint32_t>(options.BuffersPerFile, 1);
        filesInRing_ = options.FilesInRingBuffer;
        return Result();
    } catch (...) {
        return ResultFromCurrentException();
    }
}

Result TdmsFileWriter::OpenFile(const std::string& path, const TdmsFileWriterOptions& options) {
    try {
        QV_TRY(BeginSingleFile(path));
        if (Result started = Start(options, true); !started.IsOk()) {
            path_.clear();
            return started;
        }
        // The file is written anew: an index of its former segments would
        // lead readers astray until the index of the new ones is written.
        (void)std::remove(((FilePath(path_) / fileName_).Text() + "_index").c_str());
        buffersPerFile_ = UINT32_MAX / options.stream.samplesPerSegment;
        filesInRing_ = 0;
        return Result();
    } catch (...) {
        return ResultFromCurrentException();
    }
}

Result TdmsFileWriter::WriteSymbolUpload(const QvKpw::SymbolAndTypeUpload& upload) {
    // Readers lay the sidecar's symbols over the files' sample images: one
    // of another size would put them on the wrong bytes.
    if (upload.Header() != nullptr && upload.Header()->symbolCount != 0) {
        const std::uint32_t image = MemorySizeWholeBytes(GetImageSize(upload, false, false, 8));
        if (HasPath() && image != writer_.Setup().sampleSize)
            return Result::FromCodeString(
                ErrorCode::Mismatch,
                "Image size of symbol download does not match sample size:" + std::to_string(image) +
                    " != " + std::to_string(writer_.Setup().sampleSize) + ".",
                QV_HERE);
    }
    return WriteUploadFile(upload);
}

Result TdmsFileWriter::ReadSymbolUpload(QvKpw::SymbolAndTypeUpload& upload) {
    try {
        if (!HasPath())
            return TdmsWriterNotOpen();
        QV_TRY_ASSIGN(QvKpw::SymbolAndTypeUpload read, ReadWriterUploadSidecar(path_, "TDMS"));
        upload = std::move(read);
        return Result();
    } catch (...) {
        return ResultFromCurrentException();
    }
}

Result TdmsFileWriter::ReadDescription(Cfg::PropertyList& properties) {
    try {
        AlyStreamDesc desc;
        QV_TRY(ReadStreamDescriptionFile(DescriptionFilePath(), desc));
        return SerializeStreamDescription(desc, properties);
    } catch (...) {
        return ResultFromCurrentException();
    }
}

Result TdmsFileWriter::WriteDescription(const Cfg::PropertyList& properties) {
    if (!HasPath())
        return TdmsWriterNotOpen();
    const TdmsWriterSetup& s = writer_.Setup();
    AlyStreamDesc desc;
    desc.dcTime = s.dcTime;
    desc.isEvtBsdStream = s.eventBased;
    desc.cycleTime = s.cycleTime;
    // "cycleTime" holds 100-ns units; a DC cycle keeps its nanoseconds here.
    if (s.dcTime)
        desc.cycleTimeNs = s.cycleTime;
    desc.dataSize = static_cast<std::int32_t>(s.sampleSize);
    desc.samplesPerBuffer = static_cast<std::int32_t>(s.samplesPerSegment);
    desc.buffersPerFile = static_cast<std::int32_t>(buffersPerFile_);
    desc.filesInRingBuffer = static_cast<std::int32_t>(filesInRing_);
    Cfg::Property interleaved;
    interleaved.Name = "interleaved";
    interleaved.Value = s.interleaved ? "true" : "false";
    desc.properties.push_back(interleaved);
    return WriteDescriptionFile(std::move(desc), properties);
}

namespace {

// The channels, groups, version and timing of the folder's first TDMS file
// with channel metadata.
Result ReloadFolderMetadata(const std::string& directory, TdmsFileWriterOptions& o, bool cycleGiven) {
    ResultOr<std::vector<std::string>> names = ListFolderFiles(directory, ".tdms");
    if (!names.IsOk())
        return Result::AddContext(std::move(names).TakeResult(), "Failed to enumerate TDMS directory.", QV_HERE);
    TdmsWriterSetup& s = o.stream;
    for (const std::string& name : *names) {
        const std::string path = (FilePath(directory) / name).Text();
        ResultOr<std::uint64_t> size = FileSize(FilePath(path));
        if (!size.IsOk() || *size < kTdmsLeadInSize)
            continue;
        ResultOr<std::unique_ptr<FileStreamBuf>> stream =
            MakeFileStreamBuf(FilePath(path), std::ios_base::in | std::ios_base::binary);
        if (!stream.IsOk())
            continue;
        TdmsStreamImageReader reader;
        if (!reader.Open(stream->get(), 0).IsOk() || reader.GetChannels().empty())
            continue;
        s.version = reader.GetVersion();
        s.interleaved = reader.IsInterleaved();
        s.channels.clear();
        const std::vector<TdmsReaderChannel>& channels = reader.GetChannels();
        std::uint64_t channelBytes = 0;
        for (const TdmsReaderChannel& c : channels)
            channelBytes += c.elementSize;
        for (std::size_t k = 0; k < channels.size(); ++k) {
            const TdmsReaderChannel& c = channels[k];
            // The writer's time stamp channel lies behind the sample image;
            // the writer adds it again when it opens.
            if (k + 1 == channels.size() && k > 0 && c.dataType == kTdmsTimeStamp && channelBytes > s.sampleSize)
                continue;
            TdmsChannelSetup setup;
            std::size_t at = 0;
            if (!TdmsReadPathComponent(c.path, at, setup.groupName) || !TdmsReadPathComponent(c.path, at, setup.name) ||
                at != c.path.size())
                return Result::FromCodeString(ErrorCode::InvalidData,
                                              "Failed to parse TDMS channel path " + c.path + ".", QV_HERE);
            setup.dataType = c.dataType;
            setup.elementSize = c.elementSize;
            setup.properties = c.properties;
            s.channels.push_back(std::move(setup));
        }
        s.defaultGroupName = s.channels.front().groupName;
        s.defaultGroupProperties.clear();
        s.groups = reader.ListGroups();
        for (TdmsGroupSetup& g : s.groups) {
            if (g.hasCycleTime && !s.dcTime)
                g.cycleTime /= 100;
            g.hasStartTime = false;
            g.startTime = 0;
        }
        if (reader.CycleTime() != 0 || !cycleGiven)
            s.cycleTime = s.dcTime ? reader.CycleTime() : reader.CycleTime() / 100;
        return Result();
    }
    return Result::FromCodeString(
        ErrorCode::NotFound, "No TDMS file with channel metadata found for append mode in " + directory + ".", QV_HERE);
}

}  // namespace

Result TdmsFileWriter::AddSampleToGroup(std::uint32_t group, const IDataSample& sample, FileDeleter* deleter) {
    groupIndex_ = group;
    groupWrite_ = true;
    Result r = AddSample(sample, deleter);
    groupWrite_ = false;
    return r;
}

Result TdmsFileWriter::AddSampleToGroup(const std::string& group, const IDataSample& sample, FileDeleter* deleter) {
    const std::vector<std::string> groups = writer_.GroupNames();
    const auto it = std::find(groups.begin(), groups.end(), group);
    if (it == groups.end())
        return Result::FromCodeString(ErrorCode::NotFound, "TDMS group not found: " + group + ".", QV_HERE);
    return AddSampleToGroup(static_cast<std::uint32_t>(it - groups.begin()), sample, deleter);
}

Result TdmsFileWriter::OnClose() {
    if (!singleFile_)
        return Result();
    const std::string file = (FilePath(path_) / fileName_).Text();
    // A writer that wrote no segment leaves no data file to index.
    ResultOr<std::uint64_t> size = FileSize(FilePath(file));
    if (!size.IsOk() || *size == 0)
        return Result();
    Result written = WriteTdmsIndexFile(file);
    if (!written.IsOk())
        return Result::AddContext(std::move(written), "Failed to write TDMS index file for single-file mode.", QV_HERE);
    return Result();
}

namespace {

struct TdmsIndexFileCloser {
    void operator()(std::FILE* f) const noexcept { (void)std::fclose(f); }
};

template <typename T>
T TdmsIndexSwapped(T v) {
    std::uint8_t b[sizeof(T)];
    std::memcpy(b, &v, sizeof v);
    std::reverse(b, b + sizeof(T));
    std::memcpy(&v, b, sizeof v);
    return v;
}

// Copies every segment's lead-in, tagged "TDSh", and its metadata from the
// data file into the index; false when the index could not be written.
Result CopyTdmsIndexSegments(std::FILE* in, std::uint64_t size, std::FILE* out, const std::string& indexPath) {
    const auto writeFailed = [&]() {
        return Result::FromCodeString(ErrorCode::OsError, "Failed to write TDMS index file: " + indexPath, QV_HERE);
    };
    std::uint64_t position = 0;
    std::vector<std::uint8_t> chunk(65536);
    while (position + kTdmsLeadInSize <= size) {
        if (std::fseek(in, static_cast<long>(position), SEEK_SET) != 0)
            return Result::FromCodeString(ErrorCode::OsError, "Failed to seek in TDMS file.", QV_HERE);
        std::uint8_t lead[kTdmsLeadInSize];
        if (std::fread(lead, 1, sizeof lead, in) != sizeof lead)
            return Result::FromCodeString(ErrorCode::OsError, "Failed to read TDMS lead-in.", QV_HERE);
        if (std::memcmp(lead, "TDSm", 4) != 0)
            return Result::FromCodeString(ErrorCode::InvalidData,
                                          "No TDMS segment at offset " + std::to_string(position) + ".", QV_HERE);
        std::uint32_t flags = 0, version = 0;
        std::uint64_t next = 0, raw = 0;
        std::memcpy(&flags, lead + 4, 4);
        std::memcpy(&version, lead + 8, 4);
        std::memcpy(&next, lead + 12, 8);
        std::memcpy(&raw, lead + 20, 8);
        // The numbers after the table of contents of a big-endian segment
        // are big-endian.
        if ((flags & kTdmsTocBigEndian) != 0 && version != 4712 && version != 4713) {
            next = TdmsIndexSwapped(next);
            raw = TdmsIndexSwapped(raw);
        }
        const std::uint64_t body = position + kTdmsLeadInSize;
        // A segment whose metadata was cut off (a writer stopped while
        // writing it) ends the file for every reader.
        if (raw > size - body)
            break;
        // The index segment is the data file's: the same lead-in (table of
        // contents and offsets), tagged "TDSh", and the metadata without
        // the raw data.
        std::memcpy(lead, "TDSh", 4);
        if (std::fwrite(lead, 1, sizeof lead, out) != sizeof lead)
            return writeFailed();
        for (std::uint64_t left = raw; left > 0;) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
            if (std::fread(chunk.data(), 1, n, in) != n)
                return Result::FromCodeString(ErrorCode::OsError, "Failed to read TDMS metadata.", QV_HERE);
            if (std::fwrite(chunk.data(), 1, n, out) != n)
                return writeFailed();
            left -= n;
        }
        if (next == ~0ull || next > size - body)
            break;  // an unfinished segment reaches to the end of the file
        position = body + next;
    }
    if (std::fflush(out) != 0)
        return writeFailed();
    return Result();
}

}  // namespace

Result WriteTdmsIndexFile(const std::string& path) {
    const std::string indexPath = path + "_index";
    // An index left from an earlier file of this name would describe other
    // segments: it goes whatever happens below.
    (void)std::remove(indexPath.c_str());
    std::unique_ptr<std::FILE, TdmsIndexFileCloser> input(std::fopen(path.c_str(), "rb"));
    if (!input)
        return Result::FromCodeString(ErrorCode::AccessNotPermitted,
                                      "Cannot open TDMS file for index generation: " + path, QV_HERE);
    ResultOr<std::uint64_t> size = FileSize(FilePath(path));
    if (!size.IsOk())
        return std::move(size).TakeResult();
    if (*size < 1)
        return Result::FromCodeString(ErrorCode::InvalidData, "TDMS file is empty: " + path, QV_HERE);
    // Written beside it first and renamed when whole: a reader never finds
    // a partial index.
    const std::string partPath = indexPath + ".part";
    std::FILE* out = std::fopen(partPath.c_str(), "wb");
    if (out == nullptr)
        return Result::FromCodeString(ErrorCode::AccessNotPermitted, "Cannot create TDMS index file: " + indexPath,
                                      QV_HERE);
    Result copied = CopyTdmsIndexSegments(input.get(), *size, out, indexPath);
    if (std::fclose(out) != 0 && copied.IsOk())
        copied = Result::FromCodeString(ErrorCode::OsError, "Failed to write TDMS index file: " + indexPath, QV_HERE);
    if (copied.IsOk() && std::rename(partPath.c_str(), indexPath.c_str()) != 0)
        copied = Result::FromCodeString(ErrorCode::OsError, "Failed to write TDMS index file: " + indexPath, QV_HERE);
    if (!copied.IsOk())
        (void)std::remove(partPath.c_str());
    return copied;
}

Result TdmsFileWriter::OpenForAppend(const std::string& directory) {
    try {
        AlyStreamDesc desc;
        Result read = ReadStreamDescriptionFile((FilePath(directory) / "Analytics.qdx").Text(), desc);
        if (!read.IsOk())
            return Result::AddContext(std::move(read), "Failed to load TDMS sidecar.", QV_HERE);
        TdmsFileWriterOptions o(desc.dcTime);
        o.TimeStampFileNames = 1;
        o.MemoryMapped = 0;
        o.MemMapWindowSize = 0x4000000;
        TdmsWriterSetup& s = o.stream;
        s.eventBased = desc.isEvtBsdStream;
        s.samplesPerSegment = desc.samplesPerBuffer > 0 ? static_cast<std::uint32_t>(desc.samplesPerBuffer) : 0;
        s.sampleSize = desc.dataSize > 0 ? static_cast<std::uint32_t>(desc.dataSize) : 0;
        // The description holds a DC cycle in nanoseconds only in
        // "cycleTimeNs"; its "cycleTime" is in 100-ns units.
        s.cycleTime = desc.dcTime ? desc.CycleTimeNs() : desc.cycleTime;
        o.BuffersPerFile = desc.buffersPerFile > 0 ? static_cast<std::uint32_t>(desc.buffersPerFile) : 1;
        o.FilesInRingBuffer = desc.filesInRingBuffer > 0 ? static_cast<std::uint32_t>(desc.filesInRingBuffer) : 0;
        s.interleaved = true;
        if (const Cfg::Property* p = Cfg::FindProperty(desc.properties, "interleaved")) {
            bool value = false;
            Result parsed = ParseBool(p->Value.data(), p->Value.size(), value);
            if (!parsed.IsOk())
                ModelLogResultWithContext(parsed, "Failed to parse TDMS interleaved property value: " + p->Value);
            s.interleaved = parsed.IsOk() && value;
        }
        Result reloaded = ReloadFolderMetadata(directory, o, desc.cycleTime != 0);
        if (!reloaded.IsOk())
            return Result::AddContext(std::move(reloaded), "Failed to reload TDMS metadata for append mode.", QV_HERE);
        return OpenDirectory(directory, o);
    } catch (...) {
        return ResultFromCurrentException();
    }
}

}  // namespace QvMeasSrv
