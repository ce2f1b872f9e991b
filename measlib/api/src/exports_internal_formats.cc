// Internal CSV and COMTRADE file writer and reader exports: one CSV file or
// one COMTRADE file set written sample by sample from images that a symbol
// upload describes, and CSV and COMTRADE files read back as samples, through
// opaque handles without locks.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "QvQuantix.h"
#include "internal_writer_internal.h"
#include "measlib/api/capi_core.h"
#include "measlib/api/stream_options.h"
#include "measlib/foundation/error_codes.h"
#include "measlib/formats/comtrade.h"
#include "measlib/formats/csv_reader.h"
#include "measlib/formats/csv_writer.h"
#include "measlib/formats/diadem.h"
#include "measlib/formats/export_writer_options.h"
#include "measlib/model/symbol_properties.h"
#include "measlib/model/type_ids.h"
#include "measlib/model/upload_builder.h"
#include "measlib/stores/store_impl.h"

namespace QvMeasSrv {
namespace {

// The sizes are part of the C interface. A field added on one side only would shift what the
// library reads, so the build stops when a size changes.
static_assert(sizeof(QvQuantix_InternalCsvWriterOptions) == 64, "CSV writer options are 64 bytes");
static_assert(sizeof(QvQuantix_InternalCsvFileWriterOptions) == 8, "CSV file writer options are 8 bytes");
static_assert(sizeof(QvQuantix_InternalComtradeWriterOptions) == 64, "COMTRADE writer options are 64 bytes");
static_assert(sizeof(QvQuantix_InternalComtradeFileWriterOptions) == 8, "COMTRADE file options are 8 bytes");
static_assert(sizeof(QvQuantix_InternalDiademWriterOptions) == 40, "DIAdem writer options are 40 bytes");
static_assert(sizeof(QvQuantix_InternalDiademFileWriterOptions) == 8, "DIAdem file options are 8 bytes");

using Detail::ImageLayout;
using Detail::LayoutOf;

// ---- CSV ----------------------------------------------------------------------------------

struct CsvWriterHandle {
    // Declared first and therefore destroyed last, after the options, the upload and the pending
    // sample.
    CsvFileWriter writer;
    CsvFileWriterOptions options;
    QvKpw::SymbolAndTypeUpload upload;
    // Size in bytes of one image as the upload lays it out, set while opening.
    std::uint32_t imageSize = 0;
    // Holds the sample between AddSample and CommitSample; it has a single slot, since a CSV image
    // is one buffer.
    Detail::PendingSample pending;

    Result Write(const IDataImageSample& sample) { return writer.WriteImageSample(sample, nullptr); }
};

struct CsvReaderHandle {
    CsvFileReader reader;
};

// Turns the caller's records into CSV options, with one column per symbol of the image, and opens
// the file last. An error in the upload or the size therefore comes up before the file is touched.
Result OpenCsvWriter(CsvWriterHandle& handle, const QvQuantix_InternalCsvWriterOptions& options,
                     const QvQuantix_InternalCsvFileWriterOptions* fileOptions, const std::string& path) {
    QV_TRY_ASSIGN(handle.upload, CopyCallerUpload(options.SymbolData, options.SymbolDataSize));
    CsvFileWriterOptions& o = handle.options;
    o.Precision = options.Precision;
    o.WriteHeader = options.Header;
    // Null keeps the writer's default separator, and likewise the newline below. An empty string
    // is not null and replaces the default.
    if (options.Separator != nullptr)
        o.Separator = options.Separator;
    if (options.Newline != nullptr)
        o.Newline = options.Newline;
    // Resolves the upload into symbols with offsets and takes the caller's DataSize along, so the
    // two are matched in one place for all three formats.
    QV_TRY_ASSIGN(ImageLayout layout, LayoutOf(handle.upload, options.DataSize));
    // Builds each column from chosen fields instead of copying the symbol whole. Columns come out
    // in the order of the layout.
    for (Cfg::Symbol& s : layout.symbols) {
        Cfg::Symbol column;
        column.Name = s.Name;
        column.TypeId = s.TypeId;
        column.TypeGuid = s.TypeGuid;
        // The type name is derived from the type ID, not taken from the symbol, so the column
        // shows the name of the basic type even if the upload uses another name for it.
        column.TypeName = TypeIdName(s.TypeId);
        column.Size = s.Size;
        // The offset inside the image is kept, so each column finds its bytes in the sample,
        // whatever gaps lie between the symbols.
        column.IndexOffset = s.IndexOffset;
        column.Properties = s.Properties;
        o.Symbols.push_back(std::move(column));
    }
    handle.imageSize = layout.size;
    if (fileOptions != nullptr) {
        // The caller's SamplesPerBuffer field sets the number of samples per file here. Without
        // file options the writer's defaults stay.
        o.SamplesPerFile = fileOptions->SamplesPerBuffer;
        o.FilesInRingBuffer = fileOptions->FilesInRingBuffer;
    }
    QV_TRY(handle.writer.OpenFile(path, o));
    // One slot only, which matches AddSample refusing any buffer index but 0.
    handle.pending.Init(1);
    return Result();
}

// ---- COMTRADE -----------------------------------------------------------------------------

struct ComtradeWriterHandle {
    ComtradeFileWriter writer;
    ComtradeFileWriterOptions options;
    QvKpw::SymbolAndTypeUpload upload;
    std::uint32_t imageSize = 0;
    Detail::PendingSample pending;

    Result Write(const IDataImageSample& sample) { return writer.WriteImageSample(sample, nullptr); }
};

struct ComtradeReaderHandle {
    ComtradeFileReader reader;
    // Describes the samples as the reader hands them out. It is filled when the file is opened and
    // returned by GetQsx.
    QvKpw::SymbolAndTypeUpload upload;
};

// Builds the channel list first and derives everything else from it: the final data format, the
// counts, the sample size and the scaling arrays. Only then is the file opened and the upload
// written. Steps that read the channels must stay behind the loop that appends them.
Result OpenComtradeWriter(ComtradeWriterHandle& handle, const QvQuantix_InternalComtradeWriterOptions& options,
                          const QvQuantix_InternalComtradeFileWriterOptions* fileOptions, const std::string& path) {
    QV_TRY_ASSIGN(handle.upload, CopyCallerUpload(options.SymbolData, options.SymbolDataSize));
    ComtradeFileWriterOptions& o = handle.options;
    const std::uint32_t requested = static_cast<std::uint32_t>(options.DataFileType);
    // Only a starting value: both fields are set again below, once the symbols have settled the
    // format.
    o.config.dataFormat = requested;
    o.DataFileType = requested;
    // Only mode 1 selects the combined file; any other number counts as 0.
    o.CffMode = options.FileMode == 1 ? 1 : 0;
    o.config.lineFrequency = options.LineFrequency;
    if (options.StationName != nullptr)
        o.config.stationName = options.StationName;
    ComtradeStreamWriterSettings& s = o.settings;
    // Replaces the whole settings object to set the time unit, so the single settings have to be
    // assigned after it.
    s = ComtradeStreamWriterSettings(options.DcTime == 1);
    s.samplesPerBuffer = options.SamplesPerBuffer;
    // A zero or negative cycle time becomes 0. A plain cast would turn -1 into the largest 64-bit
    // number.
    s.cycleTime = options.CycleTime > 0 ? static_cast<std::uint64_t>(options.CycleTime) : 0;
    QV_TRY_ASSIGN(const ImageLayout layout, LayoutOf(handle.upload, options.DataSize));
    // Carries the format from symbol to symbol: each call receives the one reached so far and
    // returns the one to go on with. Without symbols it remains the requested one.
    std::uint32_t format = requested;
    for (const Cfg::Symbol& symbol : layout.symbols) {
        QV_TRY_ASSIGN(format, ComtradeAppendSymbolChannels(o, symbol, "", requested, format));
    }
    // The format is held in three places that must agree, so all three are set together from the
    // final value.
    o.config.dataFormat = format;
    o.DataFileType = format;
    s.dataFormat = format;
    o.InputSampleSize = layout.size;
    handle.imageSize = layout.size;
    // Counted after the loop because one symbol need not give exactly one channel.
    s.analogCount = static_cast<std::uint32_t>(o.config.analog.size());
    s.statusCount = static_cast<std::uint32_t>(o.config.status.size());
    // Eight bytes for each analog channel, then two for each status word, with 16 status bits to a
    // word. Example: 3 analog and 20 status channels need 2 words, so a sample takes 24 + 4 = 28
    // bytes. ComtradeSampleSize uses the same formula for reading, and the two have to stay in
    // step.
    s.sampleSize = 8 * s.analogCount + 2 * ComtradeStatusWordCount(s.statusCount);
    // Four parallel arrays in channel order: entry i in each belongs to analog channel i.
    for (const ComtradeAnalogChannel& a : o.config.analog) {
        s.multipliers.push_back(a.a);
        s.offsets.push_back(a.b);
        s.minimums.push_back(a.min);
        s.maximums.push_back(a.max);
    }
    // Samples with their own time stamps are timed by them: a sampling
    // rate would time them on its grid.
    if (options.CycleTime > 0 && options.SampleTimestamps != 1) {
        // Seconds per tick: 1 ns for DC time, 100 ns for file time. A CycleTime of 10000 is thus
        // 10 µs, or about 100000 samples per second, in DC time, but 1 ms, or about 1000 per
        // second, in file time.
        const double unit = options.DcTime == 1 ? 1e-9 : 1e-7;
        o.config.rates.push_back({1.0 / (unit * static_cast<double>(options.CycleTime)), 0});
    }
    if (fileOptions != nullptr) {
        // A 0 means 4096 samples per buffer. This applies only if file options are given; with
        // null the default of the options type stays.
        o.SamplesPerBuffer = fileOptions->SamplesPerBuffer != 0 ? fileOptions->SamplesPerBuffer : 4096;
        o.FilesInRingBuffer = fileOptions->FilesInRingBuffer;
    }
    QV_TRY(handle.writer.OpenFile(path, o));
    // Needs the open writer, so it cannot move up to where the upload is read.
    QV_TRY(handle.writer.WriteSymbolUpload(handle.upload));
    handle.pending.Init(1);
    return Result();
}

// ---- DIAdem -------------------------------------------------------------------------------

struct DiademWriterHandle {
    // The handle keeps no options, unlike those for CSV and COMTRADE: OpenDiademWriter builds them
    // as a local and passes them to OpenFile.
    DiademFileWriter writer;
    QvKpw::SymbolAndTypeUpload upload;
    std::uint32_t imageSize = 0;
    Detail::PendingSample pending;

    Result Write(const IDataImageSample& sample) { return writer.WriteImageSample(sample, nullptr); }
};

Result OpenDiademWriter(DiademWriterHandle& handle, const QvQuantix_InternalDiademWriterOptions& options,
                        const QvQuantix_InternalDiademFileWriterOptions*, const std::string& path) {
    QV_TRY_ASSIGN(handle.upload, CopyCallerUpload(options.SymbolData, options.SymbolDataSize));
    // The time unit goes in through the constructor; the other options are set on the result.
    DiademFileWriterOptions o(options.DcTime == 1);
    // Any value other than 0 counts as on here, while the COMTRADE writer tests for exactly 1.
    o.eventBased = options.SampleTimestamps != 0;
    o.samplesPerBuffer = options.SamplesPerBuffer;
    o.cycleTime = options.CycleTime;
    // Every type other than ASCII falls back to REAL64, so an unknown number is not an error.
    o.dataType = options.DataType == kDiademAscii ? kDiademAscii : kDiademReal64;
    QV_TRY_ASSIGN(const ImageLayout layout, LayoutOf(handle.upload, options.DataSize));
    // A symbol of no DIAdem data type (texts, structures) is written byte by
    // byte, one WORD8 channel per byte: every byte is kept.
    for (const Cfg::Symbol& s : layout.symbols)
        (void)DiademAppendChannels(o.channels, s.Name, s.TypeId, s.Size, s.IndexOffset, s.TypeName, "");
    handle.imageSize = layout.size;
    // Runs after the channel list is complete, since the options are handed over in this call.
    QV_TRY(handle.writer.OpenFile(path, o));
    handle.pending.Init(1);
    return Result();
}

bool EndsWith(const std::string& text, const char* tail) {
    const std::size_t n = std::strlen(tail);
    // The text must be longer than the tail, so "a.cfg" matches ".cfg" but ".cfg" alone does not.
    // Case counts: "A.CFG" does not match. The length test also keeps the subtraction from going
    // below zero.
    return text.size() > n && text.compare(text.size() - n, n, tail) == 0;
}

// The sample size of a reader whose upload describes its samples.
template <class R>
std::uint32_t FormatsUploadSampleSize(R& reader) {
    const QvKpw::SymbolAndTypeUpload& upload = reader.GetSymbolUpload();
    // An upload without symbols gives 0 instead of going through the size computation.
    return upload.SymbolArea().IsEmpty() ? 0 : UploadDataSize(upload);
}

template <class R>
const QvKpw::SymbolAndTypeUpload& ReaderUpload(R& reader) {
    // Returns a reference to the reader's own upload, not a copy, because callers receive pointers
    // into it.
    return reader.GetSymbolUpload();
}

// The samples are the COMTRADE image: reals, then status words.
std::uint32_t ComtradeSampleSize(ComtradeReaderHandle& handle) {
    const ComtradeConfig& c = handle.reader.GetConfig();
    // Computed from the configuration that was read, not from the upload. Example: 2 analog and 17
    // status channels give 16 + 2 * 2 = 20 bytes.
    return static_cast<std::uint32_t>(8 * c.analog.size() +
                                      2 * ComtradeStatusWordCount(static_cast<std::uint32_t>(c.status.size())));
}

// Hands out the upload kept in the handle, which matches the image samples, and not one taken from
// the reader.
const QvKpw::SymbolAndTypeUpload& ComtradeUpload(ComtradeReaderHandle& handle) { return handle.upload; }

}  // namespace
}  // namespace QvMeasSrv

using namespace QvMeasSrv;

extern "C" {

// ---- CSV writer -----------------------------------------------------------------------------

QVQUANTIX_API uint32_t QvQuantix_Internal_CsvWriterOptionsSize(void) {
    // Lets a caller compare its own declaration of the record with the library's before passing
    // one in; the check at the top of this code fixes the value at 64.
    return sizeof(QvQuantix_InternalCsvWriterOptions);
}

QVQUANTIX_API uint32_t QvQuantix_Internal_CsvFileWriterOptionsSize(void) {
    return sizeof(QvQuantix_InternalCsvFileWriterOptions);
}

QVQUANTIX_API int32_t QvQuantix_Internal_CsvFileWriterOpen(const QvQuantix_InternalCsvWriterOptions* options,
                                                           const QvQuantix_InternalCsvFileWriterOptions* fileOptions,
                                                           const char* path, void** handle) {
    // The handle type selects the shared code, and OpenCsvWriter supplies what is special to CSV.
    return Detail::OpenFileWriter<CsvWriterHandle>(options, fileOptions, path, handle, OpenCsvWriter);
}

QVQUANTIX_API int32_t QvQuantix_Internal_CsvFileWriterAddSample(void* handle, uint32_t bufferIndex, const void* data,
                                                                uint32_t size, int64_t time) {
    // The image is a single buffer, so any other index is refused with this text. The sample is
    // only stored here; the commit writes it.
    return Detail::AddOneBufferSample<CsvWriterHandle>(handle, bufferIndex, data, size, time,
                                                       "CSV writer supports only buffer index 0.");
}

QVQUANTIX_API int32_t QvQuantix_Internal_CsvFileWriterCommitSample(void* handle) {
    return Detail::CommitSample<CsvWriterHandle>(handle);
}

QVQUANTIX_API int32_t QvQuantix_Internal_CsvFileWriterSync(void* handle) {
    return Detail::SyncWriter<CsvWriterHandle>(handle);
}

QVQUANTIX_API int32_t QvQuantix_Internal_CsvFileWriterGetInfo(void* handle, int64_t* firstTime, int64_t* lastTime,
                                                              uint32_t* sampleCount) {
    return Detail::WriterInfoWritten<CsvWriterHandle>(handle, firstTime, lastTime, sampleCount);
}

QVQUANTIX_API int32_t QvQuantix_Internal_CsvFileWriterClose(void* handle) {
    return Detail::CloseWriter<CsvWriterHandle>(handle);
}

// ---- CSV reader -----------------------------------------------------------------------------

QVQUANTIX_API int32_t QvQuantix_Internal_CsvFileReaderOpen(const char* path, void** handle) {
    return Detail::OpenFileReader<CsvReaderHandle>(path, handle, [](CsvReaderHandle& reader, const char* file) {
        // The rows are read during Open, so the text about rows left out can be asked for only
        // after it.
        QV_TRY(reader.reader.Open(file, CsvFileReaderOptions(), 0, 0));
        // Rows that do not read are left out; the caller's loggers (and the
        // library log) name them.
        const std::string leftOut = reader.reader.LeftOutRowsText();
        // Rows left out are a warning and not a failure: the open goes on with the rows that could
        // be read.
        if (!leftOut.empty())
            CApiLogMessage(leftOut, kApiLogWarning);
        // Puts the reader back to the start, so the first MoveNext leads to the first sample.
        return reader.reader.Reset();
    });
}

QVQUANTIX_API int32_t QvQuantix_Internal_CsvFileReaderGetInfo(void* handle, int64_t* firstTime, int64_t* lastTime,
                                                              uint32_t* sampleCount, uint32_t* sampleSize,
                                                              uint32_t* bufferCount) {
    // The shared code passes the handle, while the size function wants the reader inside it; the
    // lambda bridges the two.
    return Detail::ReaderInfo<CsvReaderHandle>(handle, firstTime, lastTime, sampleCount, sampleSize, bufferCount,
                                               [](CsvReaderHandle& h) { return FormatsUploadSampleSize(h.reader); });
}

QVQUANTIX_API int32_t QvQuantix_Internal_CsvFileReaderGetQsx(void* handle, const void** data, uint32_t* size) {
    // The explicit reference return type is essential. Without it the lambda would return a copy
    // of the upload, and the pointer given to the caller would refer to memory that is already
    // freed.
    return Detail::ReaderSymbols<CsvReaderHandle>(
        handle, data, size, [](CsvReaderHandle & h) -> const auto& { return h.reader.GetSymbolUpload(); });
}

QVQUANTIX_API int32_t QvQuantix_Internal_CsvFileReaderMoveNext(void* handle, uint8_t* hasMore) {
    return Detail::ReaderMoveNext<CsvReaderHandle>(handle, hasMore);
}

QVQUANTIX_API int32_t QvQuantix_Internal_CsvFileReaderGetSample(void* handle, uint32_t bufferIndex, const void** data,
                                                                uint32_t* size, int64_t* time) {
    return Detail::ReaderSample<CsvReaderHandle>(handle, bufferIndex, data, size, time);
}

QVQUANTIX_API int32_t QvQuantix_Internal_CsvFileReaderReset(void* handle) {
    return Detail::ReaderReset<CsvReaderHandle>(handle);
}

QVQUANTIX_API int32_t QvQuantix_Internal_CsvFileReaderClose(void* handle) {
    return Detail::CloseReader<CsvReaderHandle>(handle);
}

// ---- COMTRADE writer ------------------------------------------------------------------------

QVQUANTIX_API uint32_t QvQuantix_Internal_ComtradeWriterOptionsSize(void) {
    return sizeof(QvQuantix_InternalComtradeWriterOptions);
}

QVQUANTIX_API uint32_t QvQuantix_Internal_ComtradeFileWriterOptionsSize(void) {
    return sizeof(QvQuantix_InternalComtradeFileWriterOptions);
}

QVQUANTIX_API int32_t QvQuantix_Internal_ComtradeFileWriterOpen(
    const QvQuantix_InternalComtradeWriterOptions* options,
    const QvQuantix_InternalComtradeFileWriterOptions* fileOptions, const char* path, void** handle) {
    return Detail::OpenFileWriter<ComtradeWriterHandle>(options, fileOptions, path, handle, OpenComtradeWriter);
}

QVQUANTIX_API int32_t QvQuantix_Internal_ComtradeFileWriterAddSample(void* handle, uint32_t bufferIndex,
                                                                     const void* data, uint32_t size, int64_t time) {
    // As with CSV, the image is one buffer and only index 0 is accepted.
    return Detail::AddOneBufferSample<ComtradeWriterHandle>(handle, bufferIndex, data, size, time,
                                                            "COMTRADE writer supports only buffer index 0.");
}

QVQUANTIX_API int32_t QvQuantix_Internal_ComtradeFileWriterCommitSample(void* handle) {
    return Detail::CommitSample<ComtradeWriterHandle>(handle);
}

QVQUANTIX_API int32_t QvQuantix_Internal_ComtradeFileWriterSync(void* handle) {
    return Detail::SyncWriter<ComtradeWriterHandle>(handle);
}

QVQUANTIX_API int32_t QvQuantix_Internal_ComtradeFileWriterGetInfo(void* handle, int64_t* firstTime, int64_t* lastTime,
                                                                   uint32_t* sampleCount) {
    // Uses WriterInfoInclBuffer, while the CSV and DIAdem writers use WriterInfoWritten, so the
    // calls are not interchangeable when one is copied from another.
    return Detail::WriterInfoInclBuffer<ComtradeWriterHandle>(handle, firstTime, lastTime, sampleCount);
}

QVQUANTIX_API int32_t QvQuantix_Internal_ComtradeFileWriterClose(void* handle) {
    return Detail::CloseWriter<ComtradeWriterHandle>(handle);
}

// ---- COMTRADE reader ------------------------------------------------------------------------

QVQUANTIX_API int32_t QvQuantix_Internal_ComtradeFileReaderOpen(const char* path, void** handle) {
    return Detail::OpenFileReader<ComtradeReaderHandle>(
        path, handle, [](ComtradeReaderHandle& reader, const char* file) {
            const std::string text = file;
            // A path that names one of the known COMTRADE files is opened as that file; anything
            // else, an upper-case ending included, goes to the general Open.
            QV_TRY(EndsWith(text, ".cff") || EndsWith(text, ".cfg") || EndsWith(text, ".dat")
                       ? reader.reader.OpenFile(text)
                       : reader.reader.Open(text, 0, 0));
            // The upload describes the samples handed out: the COMTRADE image.
            QV_TRY(reader.reader.LoadImageSymbols(reader.upload));
            // Data that end before the records counted: the caller's
            // loggers (and the library log) say where.
            const std::string missing = reader.reader.RecordsMissingText();
            // Missing records only cause a warning; the records that are there can still be read.
            if (!missing.empty())
                CApiLogMessage(missing, kApiLogWarning);
            return reader.reader.Reset();
        });
}

QVQUANTIX_API int32_t QvQuantix_Internal_ComtradeFileReaderGetInfo(void* handle, int64_t* firstTime, int64_t* lastTime,
                                                                   uint32_t* sampleCount, uint32_t* sampleSize,
                                                                   uint32_t* bufferCount) {
    // Takes the size from the channel counts, so it holds for the COMTRADE image even though the
    // general function for uploads is used for CSV and DIAdem.
    return Detail::ReaderInfo<ComtradeReaderHandle>(handle, firstTime, lastTime, sampleCount, sampleSize, bufferCount,
                                                    ComtradeSampleSize);
}

QVQUANTIX_API int32_t QvQuantix_Internal_ComtradeFileReaderGetQsx(void* handle, const void** data, uint32_t* size) {
    return Detail::ReaderSymbols<ComtradeReaderHandle>(handle, data, size, ComtradeUpload);
}

QVQUANTIX_API int32_t QvQuantix_Internal_ComtradeFileReaderMoveNext(void* handle, uint8_t* hasMore) {
    return Detail::ReaderMoveNext<ComtradeReaderHandle>(handle, hasMore);
}

QVQUANTIX_API int32_t QvQuantix_Internal_ComtradeFileReaderGetSample(void* handle, uint32_t bufferIndex,
                                                                     const void** data, uint32_t* size, int64_t* time) {
    // The samples handed out have the layout described by GetQsx and the size given by GetInfo.
    return Detail::ReaderSample<ComtradeReaderHandle>(handle, bufferIndex, data, size, time);
}

QVQUANTIX_API int32_t QvQuantix_Internal_ComtradeFileReaderReset(void* handle) {
    return Detail::ReaderReset<ComtradeReaderHandle>(handle);
}

QVQUANTIX_API int32_t QvQuantix_Internal_ComtradeFileReaderClose(void* handle) {
    return Detail::CloseReader<ComtradeReaderHandle>(handle);
}

// ---- DIAdem writer --------------------------------------------------------------------------

QVQUANTIX_API uint32_t QvQuantix_Internal_DiademWriterOptionsSize(void) {
    return sizeof(QvQuantix_InternalDiademWriterOptions);
}

QVQUANTIX_API uint32_t QvQuantix_Internal_DiademFileWriterOptionsSize(void) {
    return sizeof(QvQuantix_InternalDiademFileWriterOptions);
}

QVQUANTIX_API int32_t QvQuantix_Internal_DiademFileWriterOpen(
    const QvQuantix_InternalDiademWriterOptions* options, const QvQuantix_InternalDiademFileWriterOptions* fileOptions,
    const char* path, void** handle) {
    return Detail::OpenFileWriter<DiademWriterHandle>(options, fileOptions, path, handle, OpenDiademWriter);
}

QVQUANTIX_API int32_t QvQuantix_Internal_DiademFileWriterAddSample(void* handle, uint32_t bufferIndex, const void* data,
                                                                   uint32_t size, int64_t time) {
    // Index 0 only, in line with the single slot that OpenDiademWriter sets up.
    return Detail::AddOneBufferSample<DiademWriterHandle>(handle, bufferIndex, data, size, time,
                                                          "Diadem writer supports only buffer index 0.");
}

QVQUANTIX_API int32_t QvQuantix_Internal_DiademFileWriterCommitSample(void* handle) {
    // Commits through the strict variant, like the analytics file writer, while CSV and COMTRADE
    // use the plain one.
    return Detail::CommitSampleStrict<DiademWriterHandle>(handle);
}

QVQUANTIX_API int32_t QvQuantix_Internal_DiademFileWriterSync(void* handle) {
    // Passes its own sync steps instead of relying on the shared default as the other writers do.
    return Detail::SyncWriter<DiademWriterHandle>(handle, [](DiademWriterHandle& writer) {
        // The flush comes before the rotation, so buffered samples go out before the writer moves
        // on. If the flush fails, the rotation is not attempted.
        QV_TRY(writer.writer.FlushFinal(nullptr));
        return writer.writer.Rotate();
    });
}

QVQUANTIX_API int32_t QvQuantix_Internal_DiademFileWriterGetInfo(void* handle, int64_t* firstTime, int64_t* lastTime,
                                                                 uint32_t* sampleCount) {
    return Detail::WriterInfoWritten<DiademWriterHandle>(handle, firstTime, lastTime, sampleCount);
}

QVQUANTIX_API int32_t QvQuantix_Internal_DiademFileWriterClose(void* handle) {
    return Detail::CloseWriter<DiademWriterHandle>(handle);
}

// ---- DIAdem reader --------------------------------------------------------------------------

QVQUANTIX_API int32_t QvQuantix_Internal_DiademFileReaderOpen(const char* path, void** handle) {
    // The reader itself serves as the handle, with no wrapper around it, because nothing has to be
    // kept beside it.
    return Detail::OpenFileReader<DiademFileReader>(path, handle, [](DiademFileReader& reader, const char* file) {
        QV_TRY(reader.Open(file));
        // The upload describes the samples the reader hands out.
        QV_TRY(reader.LoadRealSymbols());
        // Comes last, after the symbols are loaded, so that reading begins at the first sample.
        return reader.Reset();
    });
}

QVQUANTIX_API int32_t QvQuantix_Internal_DiademFileReaderGetInfo(void* handle, int64_t* firstTime, int64_t* lastTime,
                                                                 uint32_t* sampleCount, uint32_t* sampleSize,
                                                                 uint32_t* bufferCount) {
    return Detail::ReaderInfo<DiademFileReader>(handle, firstTime, lastTime, sampleCount, sampleSize, bufferCount,
                                                FormatsUploadSampleSize<DiademFileReader>);
}

QVQUANTIX_API int32_t QvQuantix_Internal_DiademFileReaderGetQsx(void* handle, const void** data, uint32_t* size) {
    // ReaderUpload returns a reference into the reader, so the data pointer given out depends on
    // this handle staying open.
    return Detail::ReaderSymbols<DiademFileReader>(handle, data, size, ReaderUpload<DiademFileReader>);
}

QVQUANTIX_API int32_t QvQuantix_Internal_DiademFileReaderMoveNext(void* handle, uint8_t* hasMore) {
    return Detail::ReaderMoveNext<DiademFileReader>(handle, hasMore);
}

QVQUANTIX_API int32_t QvQuantix_Internal_DiademFileReaderGetSample(void* handle, uint32_t bufferIndex,
                                                                   const void** data, uint32_t* size, int64_t* time) {
    return Detail::ReaderSample<DiademFileReader>(handle, bufferIndex, data, size, time);
}

QVQUANTIX_API int32_t QvQuantix_Internal_DiademFileReaderReset(void* handle) {
    // Starts the reading over on the same open handle; the file need not be opened again.
    return Detail::ReaderReset<DiademFileReader>(handle);
}

QVQUANTIX_API int32_t QvQuantix_Internal_DiademFileReaderClose(void* handle) {
    // Ends the reader, after which the handle and the symbol pointers taken from it must not be
    // used.
    return Detail::CloseReader<DiademFileReader>(handle);
}

}  // extern "C"
