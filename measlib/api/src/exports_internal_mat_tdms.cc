// Internal MAT and TDMS file writer and reader exports: sample images that a
// symbol upload describes written into MAT files (Streaming, Batch or a
// folder of Directory files) or one TDMS file, and MAT and TDMS files or
// folders read back as samples, through opaque handles without locks.
// Every scalar element of a symbol becomes one channel; the caller's image
// is read at the upload's offsets (or its symbols back to back) and handed to
// the writer with the channels packed in channel order.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "QvQuantix.h"
#include "internal_writer_internal.h"
#include "measlib/api/capi_core.h"
#include "measlib/api/stream_options.h"
#include "measlib/foundation/entry_ids.h"
#include "measlib/foundation/error_codes.h"
#include "measlib/formats/mat_files.h"
#include "measlib/formats/tdms_files.h"
#include "measlib/model/model_log.h"
#include "measlib/model/scalar_elements.h"
#include "measlib/model/symbol_properties.h"
#include "measlib/stream/dataset_samples.h"

namespace QvMeasSrv {
namespace {

// Each record size is pinned here because callers of the C interface build these records on their
// side and the size exports below report the same sizeof. A field added, removed or widened so
// that the size changes stops the build instead of shifting what the open functions read.
static_assert(sizeof(QvQuantix_InternalMatWriterOptions) == 48, "MAT writer options are 48 bytes");
static_assert(sizeof(QvQuantix_InternalMatFileWriterOptions) == 8, "MAT file writer options are 8 bytes");
static_assert(sizeof(QvQuantix_InternalTdmsWriterOptions) == 40, "TDMS writer options are 40 bytes");
static_assert(sizeof(QvQuantix_InternalTdmsFileWriterOptions) == 16, "TDMS file writer options are 16 bytes");

// One channel's bytes: where they lie in the caller's image.
struct Piece {
    // No target offset is stored: the place in the packed image is the sum of the sizes of the
    // pieces before it. With pieces {8, 4} and {0, 8}, image bytes 8 to 11 land at packed 0 to 3
    // and image bytes 0 to 7 at packed 4 to 11.
    std::uint32_t from = 0;
    std::uint32_t size = 0;
};

// A missing property and an empty one both give an empty string, which the open functions take as
// no unit.
std::string UnitOf(const Cfg::Symbol& symbol) {
    const Cfg::Property* unit = Cfg::FindProperty(symbol.Properties, "Unit");
    return unit != nullptr ? unit->Value : std::string();
}

// The writer-side handle shared by both formats: the caller's image is
// packed into channel order before the format writer sees it.
template <class Writer>
struct MatTdmsHandle {
    Writer writer;
    // Filled as the first step of opening, since the layout, the channels and the pieces are all
    // computed from it.
    QvKpw::SymbolAndTypeUpload upload;
    // The image size that the offsets in pieces belong to; an incoming sample of this size is read
    // with them.
    std::uint32_t imageSize = 0;
    // One entry for each channel, in the order in which the channels were given to the writer. The
    // two lists must grow together, or values end up under the wrong channel name.
    std::vector<Piece> pieces;
    // A second accepted image: the upload's own offsets where the record
    // has no data size to choose by (0 when there is none).
    std::uint32_t altImageSize = 0;
    // Runs parallel to pieces with the same count and sizes; just the source offsets differ, so
    // either list fills packed in the same way. Stays empty when altImageSize is 0.
    std::vector<Piece> altPieces;
    // Sized once when the file is opened and reused for each sample; Write overwrites it from the
    // front and does not resize it.
    std::vector<std::uint8_t> packed;
    Detail::PendingSample pending;

    // The test against 0 keeps an unset altImageSize from matching an empty sample. With sizes 12
    // and 16, samples of 12 or 16 bytes pass; with 12 and 0, a sample of 0 bytes is still refused.
    bool Accepts(std::uint32_t size) const { return size == imageSize || (altImageSize != 0 && size == altImageSize); }

    // Reads buffer 0 alone. The null and size checks come before any copying because the piece
    // offsets hold just for the image sizes they were computed from.
    Result Write(const IDataImageSample& sample) {
        const std::uint8_t* image = sample.ImageData(0);
        const std::uint32_t size = sample.ImageSize(0);
        if (image == nullptr || !Accepts(size))
            return Result::FromCodeText(ErrorCode::InvalidParameter, "Sample data does not match the sample image.");
        // Write position in packed; it moves on by each piece's size, so gaps between symbols in
        // the caller's image are not carried over.
        std::size_t at = 0;
        // The sample's size is the one sign of which offsets the caller used. OpenMat sets the
        // second size only when it differs from the first, so the choice is unambiguous.
        for (const Piece& p : size == imageSize ? pieces : altPieces) {
            std::memcpy(packed.data() + at, image + p.from, p.size);
            at += p.size;
        }
        // The whole packed buffer goes out as one sample, so its length has to equal the
        // sampleSize set at opening. The time stamp passes through unchanged.
        return writer.WriteImageSample(MemSample(packed, sample.ImageTimestamp()), nullptr);
    }
};

using MatHandle = MatTdmsHandle<MatFileWriter>;
using TdmsHandle = MatTdmsHandle<TdmsFileWriter>;

// Collects the symbol layout, the channels and the pieces first and opens the path last, so bad
// symbol data ends the call before the writer touches the path. The handle is filled along the way
// and is usable only after success.
Result OpenMat(MatHandle& handle, const QvQuantix_InternalMatWriterOptions& options,
               const QvQuantix_InternalMatFileWriterOptions* fileOptions, const std::string& path) {
    QV_TRY_ASSIGN(handle.upload, CopyCallerUpload(options.SymbolData, options.SymbolDataSize));
    MatFileWriterOptions o;
    // A count of 0 means the default of 10000 samples.
    o.stream.sampleCapacity = options.SamplesPerBuffer != 0 ? options.SamplesPerBuffer : 10000;
    o.stream.cycleTime = options.CycleTime;
    // Values other than 1 and 2, including 0, select Streaming; an unknown layout number is not
    // reported as an error.
    o.stream.layout = options.Layout == 1   ? MatLayout::Batch
                      : options.Layout == 2 ? MatLayout::Directory
                                            : MatLayout::Streaming;
    o.stream.secondFlag = options.OptionFlag == 1 ? 1 : 0;
    // Byte 0 selects DC time as in the other writer records; without it
    // DC time stamps would be stored as if they were file time.
    o.stream.dcTime = options.DcTime == 1;
    // The MAT record carries no data size, so 0 is passed where OpenTdms passes options.DataSize.
    // That is why a second accepted size is worked out below.
    QV_TRY_ASSIGN(const Detail::ImageLayout layout, Detail::LayoutOf(handle.upload, 0));
    const std::vector<Cfg::Symbol>& symbols = layout.symbols;
    const std::uint32_t imageSize = layout.size;
    std::vector<Cfg::Symbol> recorded;
    // A second look at the same upload, this time for the image size and symbols at their recorded
    // offsets.
    QV_TRY_ASSIGN(const std::uint32_t recordedSize, UploadImageDataSize(handle.upload, &recorded));
    // Equal sizes would leave Write unable to tell the two layouts apart, and unequal symbol
    // counts would break the pairing by index below. For example, sizes 12 and 16 with three
    // symbols each make both acceptable, while 12 and 12 leave just the first.
    if (recordedSize != imageSize && recorded.size() == symbols.size())
        handle.altImageSize = recordedSize;
    for (std::size_t k = 0; k < symbols.size(); ++k) {
        const Cfg::Symbol& symbol = symbols[k];
        // Indexing recorded with k is valid here because a non-zero altImageSize implies that both
        // lists have the same length.
        const std::uint32_t recordedOffset = handle.altImageSize != 0 ? SymbolByteOffset(recorded[k]) : 0;
        const std::string unit = UnitOf(symbol);
        (void)ForEachScalarElement(symbol.Name, static_cast<std::uint8_t>(symbol.TypeId), symbol.Size,
                                   MatChannelElementSize(symbol.TypeId, symbol.Size), [&](ScalarElement&& e) {
                                       // MAT channels carry the unit as a tag in their name,
                                       // whereas OpenTdms stores it as a property. The type tag is
                                       // passed as empty text. Class and size come from the
                                       // element, not from the symbol it was split from.
                                       o.stream.channels.emplace_back(AppendUnitAndTypeTags(e.Name, "", unit),
                                                                      MatClassOfType(static_cast<TypeId>(e.TypeId)),
                                                                      e.Size);
                                       // An element's offset counts from the start of its symbol,
                                       // so both are added: a symbol at 8 whose third 4-byte
                                       // element lies at 8 gives from = 16. The piece is pushed
                                       // right after its channel to keep the indexes equal.
                                       handle.pieces.push_back({symbol.IndexOffset + e.Offset, e.Size});
                                       if (handle.altImageSize != 0)
                                           handle.altPieces.push_back({recordedOffset + e.Offset, e.Size});
                                   });
    }
    handle.imageSize = imageSize;
    // Uses the layout's image size, the same number given to the writer as sampleSize just below;
    // OpenTdms adds up the element sizes instead.
    handle.packed.assign(imageSize, 0);
    o.stream.sampleSize = imageSize;
    // Without file options the two settings keep the defaults of MatFileWriterOptions. With them,
    // 0 buffers per file becomes 1, while FilesInRingBuffer is taken as it stands.
    if (fileOptions != nullptr) {
        o.BuffersPerFile = fileOptions->BuffersPerFile != 0 ? fileOptions->BuffersPerFile : 1;
        o.FilesInRingBuffer = fileOptions->FilesInRingBuffer;
    }
    // Comes after all of the options are set, since the channels and the sample size are handed
    // over in this call.
    QV_TRY(handle.writer.OpenSingleFile(path, o));
    // One buffer for each sample, in line with the add export, which supports only buffer index 0.
    handle.pending.Init(1);
    return Result();
}

// Follows the same steps as OpenMat, with two differences: a single image size is accepted, and
// the packed size is the sum of the element sizes, so padding in the image does not reach the
// file.
Result OpenTdms(TdmsHandle& handle, const QvQuantix_InternalTdmsWriterOptions& options,
                const QvQuantix_InternalTdmsFileWriterOptions* fileOptions, const std::string& path) {
    QV_TRY_ASSIGN(handle.upload, CopyCallerUpload(options.SymbolData, options.SymbolDataSize));
    // Only the value 1 selects DC time. It is settled at construction because the waveform
    // properties further down read it from the stream setup.
    TdmsFileWriterOptions o(options.DcTime == 1);
    TdmsWriterSetup& s = o.stream;
    // Any non-zero value counts here, unlike the neighbouring options, which are compared with 1.
    s.eventBased = options.SampleTimestamps != 0;
    // The record states the opposite of the setup field: 0, or anything other than 1, means
    // interleaved.
    s.interleaved = options.NonInterleaved != 1;
    // Handed on even when it is 0; there is no default here as there is for MAT files.
    s.samplesPerSegment = options.SamplesPerBuffer;
    s.cycleTime = options.CycleTime;
    s.defaultGroupName = "Data";
    // A null name and an empty name both keep the group name "Data".
    if (fileOptions != nullptr && fileOptions->GroupName != nullptr && fileOptions->GroupName[0] != '\0')
        s.defaultGroupName = fileOptions->GroupName;
    // The caller's data size goes along so that the layout can be chosen by it, which is why this
    // handle leaves altImageSize at 0.
    QV_TRY_ASSIGN(const Detail::ImageLayout layout, Detail::LayoutOf(handle.upload, options.DataSize));
    const std::vector<Cfg::Symbol>& symbols = layout.symbols;
    const std::uint32_t imageSize = layout.size;
    // Grows with each element. A 1-byte value at offset 0 and a 4-byte value at offset 4 of an
    // 8-byte image give a packedSize of 5 while imageSize stays 8.
    std::uint32_t packedSize = 0;
    // Other programs build the time axis of an equidistant file from the
    // waveform properties of its channels; event-based samples keep their
    // times in the writer's time stamp channel instead.
    const std::vector<TdmsProperty> waveform =
        s.cycleTime != 0 ? TdmsWaveformProperties(s.cycleTime, s.dcTime, s.eventBased, s.samplesPerSegment)
                         : std::vector<TdmsProperty>();
    for (const Cfg::Symbol& symbol : symbols) {
        // The symbol's own type code serves just to find the element size for the split; each
        // channel takes its code from its element's type.
        const std::uint32_t code = TdmsTypeCodeOf(symbol.TypeId);
        const std::string unit = UnitOf(symbol);
        (void)ForEachScalarElement(symbol.Name, static_cast<std::uint8_t>(symbol.TypeId), symbol.Size,
                                   TdmsTypeSize(code), [&](ScalarElement&& e) {
                                       TdmsChannelSetup c;
                                       c.name = e.Name;
                                       c.dataType = TdmsTypeCodeOf(static_cast<TypeId>(e.TypeId));
                                       c.elementSize = e.Size;
                                       // Each channel gets its own copy of the list, which is
                                       // empty when the cycle time is 0; the unit is appended to
                                       // that copy and so does not leak into other channels.
                                       c.properties = waveform;
                                       // A symbol without a unit gets no unit property at all,
                                       // rather than one with empty text.
                                       if (!unit.empty()) {
                                           TdmsProperty p;
                                           // The property name under which TDMS programs commonly
                                           // look for a channel's unit.
                                           p.name = "unit_string";
                                           p.dataType = kTdmsString;
                                           p.text = unit;
                                           c.properties.push_back(std::move(p));
                                       }
                                       s.channels.push_back(std::move(c));
                                       // Pushed together with the channel, because Write packs by
                                       // position and knows no channel names.
                                       handle.pieces.push_back({symbol.IndexOffset + e.Offset, e.Size});
                                       packedSize += e.Size;
                                   });
    }
    // Two sizes are kept apart: imageSize is what callers must supply, packedSize is what the
    // writer receives for each sample.
    handle.imageSize = imageSize;
    handle.packed.assign(packedSize, 0);
    s.sampleSize = packedSize;
    // Both values pass through as given; a 0 for BuffersPerFile is not replaced by 1 as in
    // OpenMat.
    if (fileOptions != nullptr) {
        o.BuffersPerFile = fileOptions->BuffersPerFile;
        o.FilesInRingBuffer = fileOptions->FilesInRingBuffer;
    }
    QV_TRY(handle.writer.OpenFile(path, o));
    handle.pending.Init(1);
    return Result();
}

// ---- readers: the format's file reader is the handle -------------------------------------------

Result OpenMatReader(MatFileReader& reader, const char* path) {
    QV_TRY(reader.Open(path, 0, 0));
    // Loaded while opening, so a file whose symbols cannot be read fails here and not at the first
    // request for them.
    QV_TRY(reader.LoadSymbols());
    // Variables the samples do not hold reach the caller's logger.
    if (const std::vector<std::string>* leftOut = reader.FirstLeftOut(); leftOut != nullptr && !leftOut->empty()) {
        std::string text = "MAT file " + std::string(path) + ": variables not read:";
        // The colon at the end of the text marks that no name has been added yet. For a.mat with x
        // and y left out the message reads "MAT file a.mat: variables not read: x, y."
        for (const std::string& v : *leftOut)
            text += (text.back() == ':' ? " " : ", ") + v;
        CApiLogMessage(text + ".", kApiLogWarning);
    }
    // Opening ends with a reset, whose error also counts as a failure to open.
    return reader.Reset();
}

// Groups of a file that run at different rates share no sample image: the
// reader takes the first of them. The groups and channels it leaves out are
// named to the caller's loggers (and the library log).
Result OpenTdmsReader(TdmsFileReader& reader, const char* path) {
    // Opened without a chosen group first, because the rates and group names are known only from
    // the file itself.
    QV_TRY(reader.Open(path, 0, 0));
    // Gathers the group and the channel notes so that they go out as one message; empty means
    // there is nothing to report.
    std::string said;
    if (reader.HasMixedCycleTimes()) {
        // Held in a local list because the names are still needed after the reader has been
        // closed.
        const std::vector<TdmsGroupSetup> groups = reader.ListGroups();
        if (!groups.empty()) {
            std::string others;
            // Starts at 1 since group 0 is the one being read. Groups A, B and C give "reading
            // group 'A' (not read: 'B', 'C')."
            for (std::size_t k = 1; k < groups.size(); ++k)
                others += (others.empty() ? "'" : ", '") + groups[k].name + "'";
            said = "holds groups of different rates; reading group '" + groups.front().name + "'" +
                   (others.empty() ? std::string(".") : " (not read: " + others + ").");
            // The group name is set between closing and reopening, so that the second Open already
            // runs with the choice made.
            QV_TRY(reader.Close());
            reader.SetGroupName(groups.front().name);
            QV_TRY(reader.Open(path, 0, 0));
        }
    }
    // Asked after a possible reopening, so the text describes the file as it will be read, not the
    // first attempt.
    const std::string& outside = reader.ChannelsOutsideImageText();
    if (!outside.empty())
        said += (said.empty() ? "" : " ") + outside;
    if (!said.empty()) {
        const std::string text = "TDMS file " + std::string(path) + " " + said;
        // Goes to the library log as well as to the caller's loggers, unlike the note about a cut
        // file below.
        ModelLogText(LogLevel::Warning, text);
        CApiLogMessage(text, kApiLogWarning);
    }
    // A file cut short reads what arrived; the library log has the cut
    // already, the caller's loggers get it here.
    const std::string& cut = reader.CutShortText();
    if (!cut.empty())
        CApiLogMessage(cut, kApiLogWarning);
    return reader.Reset();
}

// Turns the member into a plain function that AddOneBufferSample can take as an argument. Write
// tests the size again when the sample is written.
template <class H>
bool Accepts(const H& writer, std::uint32_t size) {
    return writer.Accepts(size);
}

// Gives the shared ReaderInfo helper the size getter of the file readers, so that the helper need
// not know their type.
template <class R>
std::uint32_t SampleSizeOf(R& reader) {
    return reader.SampleSize();
}

// Passes the upload on by reference, so no copy of the symbol bytes is made here.
template <class R>
const QvKpw::SymbolAndTypeUpload& SymbolsOfReader(R& reader) {
    return reader.GetSymbolUpload();
}

}  // namespace
}  // namespace QvMeasSrv

using namespace QvMeasSrv;

extern "C" {

// Lets a caller compare its own record with this library's before opening; the assertion at the
// top holds the value at 48.
QVQUANTIX_API uint32_t QvQuantix_Internal_MatWriterOptionsSize(void) {
    return sizeof(QvQuantix_InternalMatWriterOptions);
}
QVQUANTIX_API uint32_t QvQuantix_Internal_MatFileWriterOptionsSize(void) {
    return sizeof(QvQuantix_InternalMatFileWriterOptions);
}
// OpenMat is passed as the step that fills the new handle. It accepts null file options and then
// uses the defaults.
QVQUANTIX_API int32_t QvQuantix_Internal_MatFileWriterOpen(const QvQuantix_InternalMatWriterOptions* options,
                                                           const QvQuantix_InternalMatFileWriterOptions* fileOptions,
                                                           const char* path, void** handle) {
    return Detail::OpenFileWriter<MatHandle>(options, fileOptions, path, handle, OpenMat);
}
// The size may match either accepted image: the computed layout or the upload's recorded offsets.
QVQUANTIX_API int32_t QvQuantix_Internal_MatFileWriterAddSample(void* handle, uint32_t bufferIndex, const void* data,
                                                                uint32_t size, int64_t time) {
    return Detail::AddOneBufferSample<MatHandle>(handle, bufferIndex, data, size, time,
                                                 "MAT writer supports only buffer index 0.", Accepts<MatHandle>);
}
QVQUANTIX_API int32_t QvQuantix_Internal_MatFileWriterCommitSample(void* handle) {
    return Detail::CommitSample<MatHandle>(handle);
}
QVQUANTIX_API int32_t QvQuantix_Internal_MatFileWriterSync(void* handle) {
    return Detail::SyncWriter<MatHandle>(handle);
}
QVQUANTIX_API int32_t QvQuantix_Internal_MatFileWriterGetInfo(void* handle, int64_t* firstTime, int64_t* lastTime,
                                                              uint32_t* sampleCount) {
    return Detail::WriterInfoInclBuffer<MatHandle>(handle, firstTime, lastTime, sampleCount);
}
QVQUANTIX_API int32_t QvQuantix_Internal_MatFileWriterClose(void* handle) {
    return Detail::CloseWriter<MatHandle>(handle);
}

// The handle is the file reader itself, with no wrapper as on the writer side, because samples are
// read without repacking.
QVQUANTIX_API int32_t QvQuantix_Internal_MatFileReaderOpen(const char* path, void** handle) {
    return Detail::OpenFileReader<MatFileReader>(path, handle, OpenMatReader);
}
QVQUANTIX_API int32_t QvQuantix_Internal_MatFileReaderGetInfo(void* handle, int64_t* firstTime, int64_t* lastTime,
                                                              uint32_t* sampleCount, uint32_t* sampleSize,
                                                              uint32_t* bufferCount) {
    return Detail::ReaderInfo<MatFileReader>(handle, firstTime, lastTime, sampleCount, sampleSize, bufferCount,
                                             SampleSizeOf<MatFileReader>);
}
QVQUANTIX_API int32_t QvQuantix_Internal_MatFileReaderGetQsx(void* handle, const void** data, uint32_t* size) {
    return Detail::ReaderSymbols<MatFileReader>(handle, data, size, SymbolsOfReader<MatFileReader>);
}
QVQUANTIX_API int32_t QvQuantix_Internal_MatFileReaderMoveNext(void* handle, uint8_t* hasMore) {
    return Detail::ReaderMoveNext<MatFileReader>(handle, hasMore);
}
QVQUANTIX_API int32_t QvQuantix_Internal_MatFileReaderGetSample(void* handle, uint32_t bufferIndex, const void** data,
                                                                uint32_t* size, int64_t* time) {
    return Detail::ReaderSample<MatFileReader>(handle, bufferIndex, data, size, time);
}
QVQUANTIX_API int32_t QvQuantix_Internal_MatFileReaderReset(void* handle) {
    return Detail::ReaderReset<MatFileReader>(handle);
}
QVQUANTIX_API int32_t QvQuantix_Internal_MatFileReaderClose(void* handle) {
    return Detail::CloseReader<MatFileReader>(handle);
}

QVQUANTIX_API uint32_t QvQuantix_Internal_TdmsWriterOptionsSize(void) {
    return sizeof(QvQuantix_InternalTdmsWriterOptions);
}
QVQUANTIX_API uint32_t QvQuantix_Internal_TdmsFileWriterOptionsSize(void) {
    return sizeof(QvQuantix_InternalTdmsFileWriterOptions);
}
// OpenTdms does the format's part; it keeps the default group name and file settings when the file
// options are null.
QVQUANTIX_API int32_t QvQuantix_Internal_TdmsFileWriterOpen(const QvQuantix_InternalTdmsWriterOptions* options,
                                                            const QvQuantix_InternalTdmsFileWriterOptions* fileOptions,
                                                            const char* path, void** handle) {
    return Detail::OpenFileWriter<TdmsHandle>(options, fileOptions, path, handle, OpenTdms);
}
// Here a single size fits, that of the image layout and not the smaller packed size.
QVQUANTIX_API int32_t QvQuantix_Internal_TdmsFileWriterAddSample(void* handle, uint32_t bufferIndex, const void* data,
                                                                 uint32_t size, int64_t time) {
    return Detail::AddOneBufferSample<TdmsHandle>(handle, bufferIndex, data, size, time,
                                                  "TDMS writer supports only buffer index 0.", Accepts<TdmsHandle>);
}
QVQUANTIX_API int32_t QvQuantix_Internal_TdmsFileWriterCommitSample(void* handle) {
    return Detail::CommitSample<TdmsHandle>(handle);
}
QVQUANTIX_API int32_t QvQuantix_Internal_TdmsFileWriterSync(void* handle) {
    return Detail::SyncWriter<TdmsHandle>(handle);
}
QVQUANTIX_API int32_t QvQuantix_Internal_TdmsFileWriterGetInfo(void* handle, int64_t* firstTime, int64_t* lastTime,
                                                               uint32_t* sampleCount) {
    return Detail::WriterInfoInclBuffer<TdmsHandle>(handle, firstTime, lastTime, sampleCount);
}
QVQUANTIX_API int32_t QvQuantix_Internal_TdmsFileWriterClose(void* handle) {
    return Detail::CloseWriter<TdmsHandle>(handle);
}

// Warnings about groups, channels or a cut file are logged during this call and do not make it
// fail.
QVQUANTIX_API int32_t QvQuantix_Internal_TdmsFileReaderOpen(const char* path, void** handle) {
    return Detail::OpenFileReader<TdmsFileReader>(path, handle, OpenTdmsReader);
}
QVQUANTIX_API int32_t QvQuantix_Internal_TdmsFileReaderGetInfo(void* handle, int64_t* firstTime, int64_t* lastTime,
                                                               uint32_t* sampleCount, uint32_t* sampleSize,
                                                               uint32_t* bufferCount) {
    return Detail::ReaderInfo<TdmsFileReader>(handle, firstTime, lastTime, sampleCount, sampleSize, bufferCount,
                                              SampleSizeOf<TdmsFileReader>);
}
QVQUANTIX_API int32_t QvQuantix_Internal_TdmsFileReaderGetQsx(void* handle, const void** data, uint32_t* size) {
    return Detail::ReaderSymbols<TdmsFileReader>(handle, data, size, SymbolsOfReader<TdmsFileReader>);
}
QVQUANTIX_API int32_t QvQuantix_Internal_TdmsFileReaderMoveNext(void* handle, uint8_t* hasMore) {
    return Detail::ReaderMoveNext<TdmsFileReader>(handle, hasMore);
}
QVQUANTIX_API int32_t QvQuantix_Internal_TdmsFileReaderGetSample(void* handle, uint32_t bufferIndex, const void** data,
                                                                 uint32_t* size, int64_t* time) {
    return Detail::ReaderSample<TdmsFileReader>(handle, bufferIndex, data, size, time);
}
QVQUANTIX_API int32_t QvQuantix_Internal_TdmsFileReaderReset(void* handle) {
    return Detail::ReaderReset<TdmsFileReader>(handle);
}
QVQUANTIX_API int32_t QvQuantix_Internal_TdmsFileReaderClose(void* handle) {
    return Detail::CloseReader<TdmsFileReader>(handle);
}

}  // extern "C"
