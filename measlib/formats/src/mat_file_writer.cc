/*
 * Turns samples into MAT file images, for a folder of files or for one file, by lending an output
 * buffer to a stream writer and giving out the bytes that writer built. One of the three opens has
 * to succeed first; they meet in `Start`, which sizes the buffer and sets up the stream writer. A
 * non-empty `path_` marks the writer as open, so a failed start clears it. The description and
 * symbol files beside the data carry the layout and channels, from which a later append rebuilds
 * its options.
 */
#include <string>

#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/error_conversions.h"
#include "measlib/foundation/file_name_time.h"
#include "measlib/foundation/file_path.h"
#include "measlib/foundation/file_system.h"
#include "measlib/foundation/time_base.h"
#include "measlib/formats/folder_files.h"
#include "measlib/formats/mat_files.h"
#include "measlib/model/upload_builder.h"
#include "measlib/model/scalar_elements.h"
#include "measlib/foundation/entry_ids.h"
#include "measlib/stream/aly_stream_desc.h"

namespace QvMeasSrv {
namespace {

Result MatWriterNotOpen() { return Result::FromCodeText(ErrorCode::InvalidState, "Writer is not open.", QV_HERE); }

// Bytes of one output buffer for the layout; sizes computed in 64 bits.
std::uint64_t OutputBufferSize(const MatWriterOptions& o, std::uint32_t capacity) {
    // The layouts differ in what the size depends on. Streaming counts 8 bytes for a channel
    // whatever its own size: 3 channels at a capacity of 1000 take (24 + 8) * 1000 bytes plus the
    // head.
    switch (o.layout) {
        case MatLayout::Streaming: return (8ull * o.channels.size() + 8) * capacity + kMatStreamingHeadSize;
        case MatLayout::Directory: {
            // Directory counts the channels' real sizes: channels of 4 and 8 bytes make a row of
            // 20, so 100 samples take 2000 bytes, with no head added.
            std::uint64_t row = 8;
            for (const MatChannel& c : o.channels)
                row += c.size;
            return row * capacity;
        }
        // Neither channels nor capacity enter here, so a capacity of 0 still gets a buffer.
        case MatLayout::Batch: return 256;
    }
    return 0;
}

}  // namespace

MatFileWriter::~MatFileWriter() {
    // An exception leaving a destructor would end the process. The result of the close is dropped
    // too, so a caller who needs it has to call `Close` before.
    try {
        if (HasPath())
            (void)Close();
    } catch (...) {
    }
}

// Shared by both kinds of open. `stream` is what the stream writer gets and may differ from
// `options.stream`; the buffer is sized with the capacity of the latter. `single` only selects the
// error texts.
Result MatFileWriter::Start(const MatFileWriterOptions& options, const MatWriterOptions& stream, bool single) {
    const std::uint64_t size = OutputBufferSize(stream, options.stream.sampleCapacity);
    // Tested on the 64-bit size, before the allocation and the narrowing to 32 bits below.
    if (size > kMaxBufferSize)
        return Result::FromCodeText(ErrorCode::OutOfMemory,
                                    single ? "Failed to allocate memory for MAT single-file writer buffer."
                                           : "Failed to allocate memory for MAT file writer buffer.",
                                    QV_HERE);
    // The stream writer works on a raw pointer into `buffer_`: resizing the vector while that
    // writer is in use would leave the pointer dangling.
    buffer_.assign(static_cast<std::size_t>(size), 0);
    Result init = writer_.Init(stream, buffer_.data(), static_cast<std::uint32_t>(size), true);
    // The stream writer's reason (a layout that cannot take a channel) stays
    // behind the open's message: without it the caller cannot tell why.
    if (!init.IsOk())
        return Result::AddContext(
            std::move(init),
            single ? "Failed to reset MAT stream writer for single-file mode." : "Failed to reset MAT stream writer.",
            QV_HERE);
    // Reached only once the stream writer accepted the layout, so a failed start does not take the
    // options over.
    TakeOptions(options);
    return Result();
}

Result MatFileWriter::Open(const std::string& directory, const MatFileWriterOptions& options) {
    try {
        QV_TRY(BeginFolder(directory, "Could not open MAT file writer for an empty path."));
        if (Result started = Start(options, options.stream, false); !started.IsOk()) {
            path_.clear();  // a failed open leaves the writer closed
            return started;
        }
        // Only Streaming puts several buffers into a file, and 0 is raised to 1. A value of 5
        // stays 5 for Streaming and becomes 1 for the other layouts.
        buffersPerFile_ =
            options.stream.layout == MatLayout::Streaming ? std::max<std::uint32_t>(options.BuffersPerFile, 1) : 1;
        filesInRing_ = options.FilesInRingBuffer;
        return Result();
    } catch (...) {
        return ResultFromCurrentException();
    }
}

Result MatFileWriter::OpenSingleFile(const std::string& path, const MatFileWriterOptions& options) {
    try {
        // The Directory layout treats the path as a folder even here, and then follows the folder
        // rules for buffers and ring. An empty path is left to `BeginSingleFile`.
        if (!path.empty() && options.stream.layout == MatLayout::Directory)
            return Open(path, options);
        QV_TRY(BeginSingleFile(path));
        // A copy, because Batch sets the capacity to 0 for the stream writer while the limit below
        // still needs the configured one.
        MatWriterOptions stream = options.stream;
        if (stream.layout == MatLayout::Batch)
            stream.sampleCapacity = 0;
        if (Result started = Start(options, stream, true); !started.IsOk()) {
            path_.clear();
            return started;
        }
        const std::uint32_t capacity = options.stream.sampleCapacity;
        // As many buffers as keep the file's sample count within 32 bits: a capacity of 1000
        // allows 4294967. The test for 0 comes first and prevents a division by zero.
        buffersPerFile_ = capacity == 0 || UINT32_MAX / capacity == 0 ? 1 : UINT32_MAX / capacity;
        // A single file has no ring, whatever the options ask for.
        filesInRing_ = 0;
        return Result();
    } catch (...) {
        return ResultFromCurrentException();
    }
}

const std::uint8_t* MatFileWriter::BufferData() {
    // Streaming: the head and the columns lie one after the other in the
    // output buffer; the other layouts hand over their built file image.
    return writer_.GetHeaderBytes().first;
}

// Has to describe the same bytes as `BufferData`: for Streaming the head plus the columns behind
// it, otherwise the built image alone, which counts as header bytes.
std::uint64_t MatFileWriter::BufferSize() {
    if (writer_.GetOptions().layout == MatLayout::Streaming)
        return writer_.GetHeaderBytes().second + static_cast<std::uint64_t>(writer_.GetBufferBytes().second);
    return writer_.GetHeaderBytes().second;
}

std::pair<const std::uint8_t*, std::uint64_t> MatFileWriter::HeaderBytes() {
    const auto [data, size] = writer_.GetHeaderBytes();
    return {data, size};
}

std::pair<const std::uint8_t*, std::uint64_t> MatFileWriter::PayloadBytes() {
    const auto [data, size] = writer_.GetBufferBytes();
    return {data, size};
}

Result MatFileWriter::WriteSymbolUpload(const QvKpw::SymbolAndTypeUpload& upload) { return WriteUploadFile(upload); }

// The caller's `upload` is replaced only after a successful read; on failure it keeps its content.
Result MatFileWriter::LoadSymbolUpload(QvKpw::SymbolAndTypeUpload& upload) {
    try {
        if (!HasPath())
            return MatWriterNotOpen();
        QV_TRY_ASSIGN(QvKpw::SymbolAndTypeUpload read, ReadWriterUploadSidecar(path_, "MAT"));
        upload = std::move(read);
        return Result();
    } catch (...) {
        return ResultFromCurrentException();
    }
}

// Goes by the description file on disk, not by the stream writer's current options.
Result MatFileWriter::ReadDescription(Cfg::PropertyList& properties) {
    try {
        AlyStreamDesc desc;
        QV_TRY(ReadStreamDescriptionFile(DescriptionFilePath(), desc));
        return SerializeStreamDescription(desc, properties);
    } catch (...) {
        return ResultFromCurrentException();
    }
}

Result MatFileWriter::WriteDescription(const Cfg::PropertyList& properties) {
    if (!HasPath())
        return MatWriterNotOpen();
    // Layout values come from the running stream writer rather than from the caller's properties.
    AlyStreamDesc desc;
    desc.dcTime = writer_.GetOptions().dcTime;
    desc.cycleTime = writer_.GetOptions().cycleTime;
    // "cycleTime" holds 100-ns units; a DC cycle keeps its nanoseconds here.
    if (desc.dcTime)
        desc.cycleTimeNs = desc.cycleTime;
    desc.dataSize = static_cast<std::int32_t>(writer_.GetRowSize());
    desc.samplesPerBuffer = static_cast<std::int32_t>(writer_.GetSampleCapacity());
    desc.filesInRingBuffer = static_cast<std::int32_t>(filesInRing_);
    desc.buffersPerFile = static_cast<std::int32_t>(buffersPerFile_);
    // A writer that continues the folder takes the layout from here.
    Cfg::PropertyList all = properties;
    // `OpenAppend` compares these names literally, so a new layout needs its name in both places;
    // here it would otherwise be stored as "Streaming".
    const MatLayout layout = writer_.GetOptions().layout;
    Cfg::SetProperty(all, Cfg::Property("matLayout", layout == MatLayout::Directory ? "Directory"
                                                     : layout == MatLayout::Batch   ? "Batch"
                                                                                    : "Streaming"));
    return WriteDescriptionFile(std::move(desc), all);
}

// Both sidecars must be readable: the description gives timing, capacity and layout, the symbols
// give the channels.
Result MatFileWriter::OpenAppend(const std::string& directory) {
    try {
        AlyStreamDesc desc;
        Result read = ReadStreamDescriptionFile((FilePath(directory) / "Analytics.qdx").Text(), desc);
        if (!read.IsOk())
            return Result::AddContext(std::move(read), "Failed to load MAT sidecar.", QV_HERE);
        ResultOr<QvKpw::SymbolAndTypeUpload> upload =
            ReadSymbolUploadFile((FilePath(directory) / "Analytics.qsx").Text());
        std::vector<Cfg::Symbol> symbols;
        // The order matters: the upload is dereferenced only after it is known to be there. An
        // unreadable, unconvertible or empty one ends in the same error.
        if (!upload.IsOk() || !UploadToSymbols(*upload, symbols).IsOk() || symbols.empty())
            return Result::FromCodeString(ErrorCode::NotFound,
                                          "The MAT folder " + directory +
                                              " has no readable symbol sidecar: the channels of its files are unknown.",
                                          QV_HERE);
        MatFileWriterOptions o;
        o.stream.dcTime = desc.dcTime;
        // The description holds a DC cycle in nanoseconds only in
        // "cycleTimeNs"; its "cycleTime" is in 100-ns units.
        o.stream.cycleTime = desc.dcTime ? desc.CycleTimeNs() : desc.cycleTime;
        // The description's counts are signed. Zero or negative ones get a default, as a cast of
        // -1 would ask for 4294967295 samples.
        o.stream.sampleCapacity = desc.samplesPerBuffer > 0 ? static_cast<std::uint32_t>(desc.samplesPerBuffer) : 10000;
        o.BuffersPerFile = desc.buffersPerFile > 0 ? static_cast<std::uint32_t>(desc.buffersPerFile) : 1;
        o.FilesInRingBuffer = desc.filesInRingBuffer > 0 ? static_cast<std::uint32_t>(desc.filesInRingBuffer) : 0;
        o.TimeStampFileNames = 1;
        o.MemoryMapped = 0;
        o.MemMapWindowSize = 0x4000000;
        const Cfg::Property* layout = Cfg::FindProperty(desc.properties, "matLayout");
        // A description without the property counts as Streaming, while an unknown name is
        // refused.
        const std::string name = layout != nullptr ? layout->Value : "Streaming";
        if (name == "Streaming")
            o.stream.layout = MatLayout::Streaming;
        else if (name == "Directory")
            o.stream.layout = MatLayout::Directory;
        else if (name == "Batch")
            o.stream.layout = MatLayout::Batch;
        else
            return Result::FromCodeString(ErrorCode::InvalidData,
                                          "Unknown MAT layout '" + name + "' in " + directory + "/Analytics.qdx.",
                                          QV_HERE);
        // Summed in 64 bits so that the limit check after the loop sees a total that 32 bits would
        // wrap.
        std::uint64_t size = 0;
        for (const Cfg::Symbol& s : symbols) {
            const Cfg::Property* unit = Cfg::FindProperty(s.Properties, "Unit");
            (void)ForEachScalarElement(s.Name, static_cast<std::uint8_t>(s.TypeId), s.Size,
                                       MatChannelElementSize(s.TypeId, s.Size), [&](ScalarElement&& e) {
                                           // A symbol can yield several channels, one per scalar
                                           // element, each tagged with the symbol's unit. Elements
                                           // of 4, 4 and 8 bytes bring the sample size to 16.
                                           o.stream.channels.emplace_back(
                                               AppendUnitAndTypeTags(e.Name, "", unit != nullptr ? unit->Value : ""),
                                               MatClassOfType(static_cast<TypeId>(e.TypeId)), e.Size);
                                           size += e.Size;
                                       });
        }
        if (size > 0xFFFFFFFFu)
            return Result::FromCodeText(ErrorCode::InvalidData, "MAT sample image exceeds 4 GiB.", QV_HERE);
        o.stream.sampleSize = static_cast<std::uint32_t>(size);
        // Continuing a folder takes the same path as starting one, so the checks and limits of
        // `Open` apply to the rebuilt options too.
        return Open(directory, o);
    } catch (...) {
        return ResultFromCurrentException();
    }
}

}  // namespace QvMeasSrv
