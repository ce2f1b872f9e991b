/*
 * Writes DIAdem data files with a .dat header beside each, as one file or as a rotating set in a
 * folder. OpenFile and OpenDirectory share Prepare, which checks the options and sizes the buffer
 * that stream_ encodes into. Appended samples gather there; FinishBuffer merges the buffer's
 * statistics into the record of the open data file, and ClearBuffer then makes room for more.
 * Rotate brings the headers in line with the data files, writing those whose count changed and
 * removing those whose data file is gone. Sample times have to follow the cycle, since a header
 * carries one start time per file.
 */
#include <cmath>
#include <cstring>
#include <map>
#include <string>

#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/error_conversions.h"
#include "measlib/foundation/file_path.h"
#include "measlib/foundation/file_name_time.h"
#include "measlib/foundation/file_system.h"
#include "measlib/foundation/time_base.h"
#include "measlib/formats/diadem.h"
#include "measlib/model/model_log.h"
#include "measlib/model/type_ids.h"
#include "measlib/stream/aly_stream_desc.h"
#include "number_text.h"

namespace QvMeasSrv {

// BOOL and USINT share a code, so the code alone cannot give the type back; DiademAppendChannels
// keeps the type's name in typeAnnotation for that.
std::uint32_t DiademDataTypeOf(TypeId type) {
    switch (type) {
        case TypeId::BOOL:
        case TypeId::USINT: return kDiademWord8;
        case TypeId::SINT: return 12;
        case TypeId::INT: return kDiademInt16;
        case TypeId::DINT: return kDiademInt32;
        case TypeId::LINT: return 13;
        case TypeId::UINT: return kDiademWord16;
        case TypeId::UDINT: return kDiademWord32;
        case TypeId::ULINT: return 14;
        case TypeId::REAL: return kDiademReal32;
        case TypeId::LREAL: return kDiademReal64;
        default: return 15;
    }
}

// Adds one channel per array element. A UINT variable a of 6 bytes at offset 10 becomes a[0], a[1]
// and a[2] at 10, 12 and 14, while a single element keeps the plain name. False tells the caller
// that the variable was split into bytes; its channels are added all the same. A size of 0 adds
// none and also returns false.
bool DiademAppendChannels(std::vector<DiademChannelInfo>& channels, const std::string& name, TypeId type,
                          std::uint32_t size, std::uint32_t offset, const std::string& typeName,
                          const std::string& unit) {
    std::uint32_t code = DiademDataTypeOf(type);
    std::uint32_t element = DiademDataTypeSize(code);
    // No element type, or no whole number of elements: one byte each.
    const bool whole = element != 0 && size != 0 && size % element == 0;
    if (!whole) {
        code = kDiademWord8;
        element = 1;
    }
    const std::uint32_t count = size / element;
    for (std::uint32_t i = 0; i < count; ++i) {
        DiademChannelInfo c;
        c.name = count == 1 ? name : name + "[" + std::to_string(i) + "]";
        c.unit = unit;
        c.dataType = code;
        // typeName describes the variable as a whole, so array elements get the name of the
        // element type. Split bytes get no annotation, since a byte does not have the variable's
        // type.
        if (whole)
            c.typeAnnotation = count == 1 && !typeName.empty() ? typeName : TypeIdName(type);
        c.inputOffset = offset + i * element;
        channels.push_back(std::move(c));
    }
    return whole;
}

// An exception leaving a destructor would end the program, so it stops here, and the result of
// Close is dropped. A caller that needs to know of a failure has to call Close itself.
DiademFileWriter::~DiademFileWriter() {
    try {
        (void)Close();
    } catch (...) {
    }
}

// Replaces what follows the last dot: run.1.bin gets run.1.dat, and a name without a dot just
// gains the ending. Data files that differ in nothing but their extension would share one header.
std::string DiademFileWriter::HeaderPathOf(const std::string& dataFile) const {
    const std::size_t dot = dataFile.find_last_of('.');
    return (FilePath(path_) / ((dot == std::string::npos ? dataFile : dataFile.substr(0, dot)) + ".dat")).Text();
}

std::string DiademFileWriter::HeaderPath() const {
    if (!singleFile_ && !records_.empty())
        return HeaderPathOf(records_.back().name);
    return HeaderPathOf(fileName_);
}

// The option checks and the creation of the folder come before the first member is set, so refused
// options leave the writer's state as it was.
Result DiademFileWriter::Prepare(const std::string& directory, const DiademFileWriterOptions& options) {
    if (options.channels.empty())
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Symbols are empty.", QV_HERE);
    // A header gives a data file one start and one cycle: samples that
    // carry their own time stamps would be read back on that grid.
    if (options.eventBased)
        return Result::FromCodeText(ErrorCode::InvalidParameter, kDiademNoSampleTimestamps, QV_HERE);
    std::uint64_t size = 0;
    for (const DiademChannelInfo& c : options.channels) {
        // Places channels by the same rule as DiademStreamWriter::InputSizeOf; the two have to
        // stay in step, or the size checked here would not be the size used there.
        const std::uint64_t at = c.inputOffset >= 0 ? static_cast<std::uint64_t>(c.inputOffset) : size;
        size = std::max(size, at + DiademDataTypeSize(c.dataType));
    }
    // A given sample size holds every channel's value, or is refused.
    if (options.sampleSize != 0 && options.sampleSize < size)
        return Result::FromCodeString(ErrorCode::InvalidParameter,
                                      "DIAdem sample size " + std::to_string(options.sampleSize) +
                                          " is smaller than its channels' " + std::to_string(size) + " bytes.",
                                      QV_HERE);
    size = std::max<std::uint64_t>(size, options.sampleSize);
    const std::uint64_t rowBytes = DiademStreamWriter::RowBound(options);
    // 0 means 64 samples per buffer. The resolved number goes into options_, where OpenFile
    // divides by it.
    const std::uint32_t samples = options.samplesPerBuffer == 0 ? 64 : options.samplesPerBuffer;
    // The limit on the product also keeps the buffer size within the 32 bits that Init takes.
    if (size > 0x1000000 || rowBytes * samples > 0x40000000u)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "DIAdem buffer would exceed 1 GiB.", QV_HERE);
    QV_TRY(EnsureFolder(directory));
    options_ = options;
    options_.samplesPerBuffer = samples;
    path_ = directory;
    folder_ = directory;
    indexMode_ = 1;
    useMemoryMap_ = options.memoryMapped == 1 ? 1 : 0;
    mapChunkSize_ = options.memMapWindowSize != 0 ? options.memMapWindowSize : 0x4000000;
    // The buffer holds the longest rows its samples can make, so a sample
    // the buffer counts room for always fits.
    storage_.assign(static_cast<std::size_t>(std::max<std::uint64_t>(rowBytes * samples, 1)), 0);
    // Binary rows made of implicit channels alone take 0 bytes. The minimum of one byte of storage
    // keeps IsFull from reporting a full buffer before the first such row.
    QV_TRY(stream_.Init(options_, storage_.data(), static_cast<std::uint32_t>(storage_.size())));
    records_.clear();
    // INT64_MIN marks that no sample has been taken yet: Rotate then has nothing to write, and
    // CheckOnGrid accepts any first time.
    fileFirst_ = INT64_MIN;
    nextOnGrid_ = INT64_MIN;
    sampleCount_ = 0;
    firstIndex_ = lastIndex_ = 0;
    hasFirstIndex_ = false;
    return Result();
}

Result DiademFileWriter::OpenFile(const std::string& path, const DiademFileWriterOptions& options) {
    try {
        if (HasPath())
            QV_TRY(Close());
        if (path.empty())
            return Result::FromCodeText(ErrorCode::InvalidParameter, "File path is empty.", QV_HERE);
        // Both kinds of slash are accepted. run.bin goes to the folder "." and /run.bin to "/",
        // because the part before the slash is empty there.
        const std::size_t slash = path.find_last_of("/\\");
        std::string directory = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
        if (directory.empty())
            directory = "/";
        std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        const std::size_t dot = name.find_last_of('.');
        std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
        // Lower case makes the test below catch .DAT as well, which names the same file on a file
        // system that ignores case.
        for (char& c : extension)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The header takes the data file's stem and ".dat": a data file of
        // that name would be overwritten by its own header.
        if (name.empty() || extension == ".dat")
            return Result::FromCodeString(ErrorCode::InvalidParameter,
                                          "DIAdem data file '" + name + "' would have the path of its .dat header.",
                                          QV_HERE);
        QV_TRY(Prepare(directory, options));
        singleFile_ = true;
        fileName_ = name;
        // Keeps the sample count of the one file within 32 bits: 64 samples per buffer allow
        // 67108863 buffers. It must use options_, since the caller's options may still hold 0
        // here.
        buffersPerFile_ = UINT32_MAX / options_.samplesPerBuffer;
        filesInRing_ = 0;
        return Result();
    } catch (...) {
        return ResultFromCurrentException();
    }
}

Result DiademFileWriter::OpenDirectory(const std::string& directory, const DiademFileWriterOptions& options) {
    try {
        if (HasPath())
            QV_TRY(Close());
        if (directory.empty())
            return Result::FromCodeText(ErrorCode::InvalidParameter,
                                        "Could not open DIAdem file writer for an empty path.", QV_HERE);
        QV_TRY(Prepare(directory, options));
        singleFile_ = false;
        fileName_.clear();
        // 0 buffers per file counts as 1.
        buffersPerFile_ = options.buffersPerFile == 0 ? 1 : options.buffersPerFile;
        filesInRing_ = options.filesInRing;
        return Result();
    } catch (...) {
        return ResultFromCurrentException();
    }
}

// In single-file mode the name does not depend on the index; otherwise the index goes into the
// rotating name.
std::string DiademFileWriter::DataFileName(std::int64_t firstIndex) {
    if (singleFile_)
        return fileName_;
    return RotatingFileName(firstIndex, options_.dcTime, options_.nameByTime, DataFileExtension());
}

// The buffer goes into the data file being written: its statistics and, for
// a new file, its first time join that file's record. Merging the same
// buffer twice changes nothing (minimum and maximum only).
Result DiademFileWriter::FinishBuffer() {
    const auto open = Files().find(kOpenFileKey);
    // Without an open data file or without samples in the buffer there is nothing to merge, and
    // that is a success.
    if (open == Files().end() || stream_.SampleCount() == 0)
        return Result();
    const std::string name = open->second->path.Filename().Text();
    if (records_.empty() || records_.back().name != name) {
        // The files before this one are complete: their headers are written
        // now, so that their samples read without a synchronisation (after
        // a crash, or a device that filled up before the close). A failure
        // leaves them to the next synchronisation or close, which reports it.
        if (!records_.empty())
            (void)Rotate();
        // Rotate ran before this record is added, so it dealt with the earlier files alone. The
        // buffer's first timestamp becomes the start time in the new file's header.
        Record record;
        record.name = name;
        record.first = stream_.FirstTimestamp();
        record.statistics.assign(options_.channels.size(), Statistics());
        records_.push_back(std::move(record));
    }
    Record& record = records_.back();
    const std::vector<Statistics>& statistics = stream_.GetStatistics();
    for (std::size_t i = 0; i < statistics.size() && i < record.statistics.size(); ++i) {
        const Statistics& b = statistics[i];
        Statistics& r = record.statistics[i];
        // WriteHeader takes its value count from the file's sample count, not from here; minimum
        // and maximum are what it uses of these statistics.
        r.valueCount += b.valueCount;
        if (!b.valid)
            continue;
        // The first valid buffer sets the range. Without that, a default value in the record could
        // pass for a measured one.
        r.minimum = r.valid ? std::min(r.minimum, b.minimum) : b.minimum;
        r.maximum = r.valid ? std::max(r.maximum, b.maximum) : b.maximum;
        r.valid = true;
    }
    return Result();
}

// Has to come after FinishBuffer, which still needs the buffer's statistics and first time. In a
// folder each buffer's statistics are merged into a record and then start afresh. A single file
// keeps them running, because Rotate takes the range of the whole file straight from stream_.
Result DiademFileWriter::ClearBuffer() {
    QV_TRY(stream_.Reset(true));
    if (!singleFile_)
        stream_.ClearStatistics();
    return Result();
}

// A data file starts at its first sample; every later one lies a cycle
// after the one before.
Result DiademFileWriter::CheckOnGrid(std::int64_t time) const {
    // With cycle 10 and a last sample at 100, exactly 110 passes and 115 is refused; there is no
    // tolerance. A jump is allowed when no data file is open and the buffer is empty, since the
    // next sample then starts a file with a start time of its own. A cycle of 0 turns the check
    // off.
    if (nextOnGrid_ == INT64_MIN || options_.cycleTime == 0 || time == nextOnGrid_ ||
        (!IsWritingFile() && stream_.SampleCount() == 0))
        return Result();
    return Result::FromCodeString(ErrorCode::InvalidParameter,
                                  "Sample time " + std::to_string(time) + " is off the cycle's grid (" +
                                      std::to_string(nextOnGrid_) +
                                      " expected): a DIAdem data file times its samples by its start and cycle.",
                                  QV_HERE);
}

// False means that the buffer is full and the sample was not taken. The expected time does not
// move in that case, so the same sample can be appended again once the buffer has been cleared.
ResultOr<bool> DiademFileWriter::AppendImageSample(const IDataImageSample& sample) {
    if (!HasPath())
        return Result::FromCodeText(ErrorCode::NotInitialized, "Writer not initialized.", QV_HERE);
    const std::int64_t time = sample.ImageTimestamp();
    QV_TRY(CheckOnGrid(time));
    QV_TRY_ASSIGN(const bool written, stream_.Write(sample));
    if (written && fileFirst_ == INT64_MIN)
        fileFirst_ = stream_.LastTimestamp();
    // Unsigned addition wraps round near the end of the range, where signed overflow would be
    // undefined.
    if (written)
        nextOnGrid_ = static_cast<std::int64_t>(static_cast<std::uint64_t>(time) +
                                                static_cast<std::uint64_t>(options_.cycleTime));
    return written;
}

// Unlike AppendImageSample, a full buffer is an error here, so the caller has to make room before
// the call.
Result DiademFileWriter::AppendSample(const IDataSample& sample) {
    if (!HasPath())
        return Result::FromCodeText(ErrorCode::NotInitialized, "Writer not initialized.", QV_HERE);
    // The time is asked for first, so a sample off the grid is refused before it reaches the
    // buffer.
    QV_TRY_ASSIGN(const std::int64_t time, sample.Timestamp());
    QV_TRY(CheckOnGrid(time));
    QV_TRY_ASSIGN(const bool written, stream_.Write(sample));
    if (!written)
        return Result::FromCodeText(ErrorCode::InvalidState, "DIAdem writer is full.", QV_HERE);
    if (fileFirst_ == INT64_MIN)
        fileFirst_ = stream_.LastTimestamp();
    nextOnGrid_ =
        static_cast<std::int64_t>(static_cast<std::uint64_t>(time) + static_cast<std::uint64_t>(options_.cycleTime));
    return Result();
}

Result DiademFileWriter::Rotate() {
    if (!HasPath() || fileFirst_ == INT64_MIN)
        return Result();
    // The single file's header is written anew on each call, with the first time of the file and
    // the statistics gathered over all its buffers.
    if (singleFile_) {
        Record whole;
        whole.name = fileName_;
        whole.first = fileFirst_;
        whole.statistics = stream_.GetStatistics();
        return WriteHeader(whole, SampleCount());
    }
    // Samples each data file holds, by name.
    std::map<std::string, std::uint32_t> counts;
    // The files still on the list decide what happens to a record: a name found here keeps its
    // header up to date, and a name missing from it loses its header.
    for (const auto& [key, file] : Files())
        counts[file->path.Filename().Text()] = file->sampleCount;
    // Every record stays until its data file is gone and its header removed;
    // the first failure is reported after all the others were tried.
    Result failure;
    std::vector<Record> kept;
    for (Record& record : records_) {
        const auto found = counts.find(record.name);
        if (found != counts.end()) {
            // A header is rewritten only if the count has changed. A file that grew from 64 to 128
            // samples gets a new one, while a finished file is left alone on later calls.
            if (record.headerCount != found->second) {
                Result written = WriteHeader(record, found->second);
                if (written.IsOk())
                    record.headerCount = found->second;
                else if (failure.IsOk())
                    failure = std::move(written);
            }
            // The record stays after a failed write too. headerCount still holds the old number
            // then, so the next call tries again.
            kept.push_back(std::move(record));
            continue;
        }
        // The ring removed the data file: its header goes too.
        const std::string header = HeaderPathOf(record.name);
        ResultOr<bool> exists = PathExists(FilePath(header));
        if (exists.IsOk() && *exists) {
            Result removed = RemoveFile(FilePath(header));
            if (!removed.IsOk()) {
                if (failure.IsOk())
                    failure = Result::AddContext(std::move(removed),
                                                 "Failed to remove the header of a rotated out data file.", QV_HERE);
                // Keeping the record lets a later call try the removal again; dropping it would
                // leave the header behind for good.
                kept.push_back(std::move(record));
            }
        }
    }
    records_ = std::move(kept);
    return failure;
}

Result DiademFileWriter::WriteSymbolUpload(const QvKpw::SymbolAndTypeUpload& upload) { return WriteUploadFile(upload); }

Result DiademFileWriter::WriteDescription(const Cfg::PropertyList& properties) {
    // The values below are the ones Prepare and the open call settled, such as 64 samples per
    // buffer where the options gave 0, so an open writer is required.
    if (!HasPath())
        return Result::FromCodeText(ErrorCode::InvalidState, "Writer is not open.", QV_HERE);
    AlyStreamDesc desc;
    desc.cycleTime = options_.cycleTime;
    desc.dataSize = static_cast<std::int32_t>(stream_.InputSize());
    desc.samplesPerBuffer = static_cast<std::int32_t>(options_.samplesPerBuffer);
    desc.dcTime = options_.dcTime;
    desc.isEvtBsdStream = options_.eventBased;
    desc.filesInRingBuffer = static_cast<std::int32_t>(filesInRing_);
    desc.buffersPerFile = static_cast<std::int32_t>(buffersPerFile_);
    return WriteDescriptionFile(std::move(desc), properties);
}

Result DiademFileWriter::ReadDescription(std::string& json) {
    try {
        AlyStreamDesc desc;
        // While the writer is open the current path is used, otherwise the folder from the last
        // Prepare, so the description can still be read without an open path.
        QV_TRY(ReadStreamDescriptionFile((FilePath(HasPath() ? path_ : folder_) / "Analytics.qdx").Text(), desc));
        return StreamDescriptionText(desc, json);
    } catch (...) {
        return ResultFromCurrentException();
    }
}

// count is the number of samples in this record's data file. The channels are copied from options_
// and changed in the copy, so one set of options serves the headers of all files.
Result DiademFileWriter::WriteHeader(const Record& record, std::uint32_t count) {
    DiademFile file;
    file.global.text2 = "1";
    file.global.text101 = options_.description;
    std::string cycle;
    FormatText::AppendInt(cycle, options_.cycleTime);
    file.global.properties = {{"QvMeasCycleTime", cycle}, {"QvMeasDcTime", options_.dcTime ? "true" : "false"}};
    const std::uint32_t written = count;
    std::uint32_t explicitCount = 0;
    for (const DiademChannelInfo& c : options_.channels)
        explicitCount += c.implicit != 1 ? 1 : 0;
    std::uint32_t position = 0;
    for (std::size_t i = 0; i < options_.channels.size(); ++i) {
        DiademChannelInfo c = options_.channels[i];
        c.fileName = record.name;
        c.valueCount = written;
        c.inputOffset = -1;
        if (c.implicit == 1) {
            // An implicit channel has no data in the file; it carries the file's first timestamp
            // and takes no start position.
            c.offsetInteger = record.first;
        } else {
            // The header states what WriteRow puts into the file, not the type the value had in
            // the input; that type survives in the annotation below.
            c.dataType = options_.dataType == kDiademAscii ? kDiademAscii : kDiademReal64;
            // Positions run from 1 over the explicit channels alone. Two explicit channels round
            // an implicit one get positions 1 and 2 with stride 2, which DiademStreamImageReader
            // recognises as rows in listed order.
            c.startPosition = ++position;
            c.stride = explicitCount;
            if (c.dataType == kDiademAscii) {
                // Every ASCII channel names the separator, as readers that take each
                // channel's keys on their own expect; this library's reader takes the first.
                c.separator = options_.separator;
                // A point and the letter E are what the reader assumes when these texts are empty,
                // so they are written for other characters alone.
                if (options_.decimalChar != '.')
                    c.decimalText = std::string(1, options_.decimalChar);
                if (options_.exponentChar != 'E' && options_.exponentChar != 'e')
                    c.exponentText = std::string(1, options_.exponentChar);
            }
            // A text of the user's own in text301 is kept; an empty one, or one already starting
            // with QvMeas|, is replaced by the type.
            if (!c.typeAnnotation.empty() && (c.text301.empty() || c.text301.rfind("QvMeas|", 0) == 0))
                c.text301 = "QvMeas|Type:" + c.typeAnnotation;
            // The start time is written as integer text, once per file, on the first explicit
            // channel. It replaces whatever text300 held.
            if (position == 1) {
                c.text300 = "QvMeasStartTimestamp=";
                FormatText::AppendInt(c.text300, record.first);
            }
            // A channel without a finite value gets no range from here.
            if (i < record.statistics.size() && record.statistics[i].valid) {
                c.minimum = record.statistics[i].minimum;
                c.maximum = record.statistics[i].maximum;
            }
        }
        file.channels.push_back(std::move(c));
    }
    std::string text;
    // The whole text is built before the file is touched, so a failure here leaves an existing
    // header as it was.
    QV_TRY(DiademBuildHeaderText(file, text));
    const std::string header = HeaderPathOf(record.name);
    Result written2 = ReplaceFileContent(FilePath(header), text.data(), text.size());
    if (!written2.IsOk())
        return Result::AddContext(std::move(written2), "Failed to move the generated .DAT header over " + header,
                                  QV_HERE);
    return Result();
}

}  // namespace QvMeasSrv
