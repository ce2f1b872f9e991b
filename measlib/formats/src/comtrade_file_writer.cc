/*
 * Collects samples as COMTRADE records in a memory buffer and supplies the bytes of combined CFF
 * files, or of a data file whose configuration is written beside it on closing. Opening sets the
 * capacity and the file layout, then Start builds the configuration text and attaches the buffer.
 * An appended sample goes to writer_ first and is booked afterwards, so the counts and times cover
 * accepted records only. FinishBuffer must run before the bytes are taken, as it puts the sample
 * count and start time into the text. ClearBuffer then continues the same file, while ResetStream
 * begins a new one.
 */
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>

#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/error_conversions.h"
#include "measlib/foundation/file_name_time.h"
#include "measlib/foundation/file_path.h"
#include "measlib/foundation/file_system.h"
#include "measlib/foundation/time_base.h"
#include "measlib/formats/comtrade.h"
#include "measlib/formats/csv_reader.h"
#include "measlib/formats/folder_files.h"
#include "measlib/model/model_log.h"
#include "measlib/stream/aly_stream_desc.h"
#include "measlib/stream/dataset_samples.h"

namespace QvMeasSrv {
namespace {

Result NotOpen() { return Result::FromCodeText(ErrorCode::InvalidState, "Writer is not open.", QV_HERE); }

// The longest ASCII record: sample number and time offset of ten digits,
// every analog value of up to 20 characters, every status bit, CR LF.
std::uint64_t AsciiRecordBound(std::uint64_t analog, std::uint64_t status) { return 23 + 21 * analog + 2 * status; }

// The data file of a single-file writer. A DAT file's configuration is
// written beside it under the same name with ".cfg", so a path that names
// the configuration gives the data file ".dat" and a path without
// extension is refused; a combined file named ".cfg" would read as a bare
// configuration and is refused.
ResultOr<std::string> ComtradeDataFilePath(const std::string& path, bool combined) {
    // A name that begins with its dot has no extension: in "out/.cfg" the slash is at 3 and the
    // dot at 4, which is not greater than 4.
    const std::size_t slash = path.find_last_of("/\\");
    const std::size_t dot = path.find_last_of('.');
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    std::string extension = hasExtension ? path.substr(dot) : std::string();
    // Lower case is used for the comparison only. "run.CFG" is recognised and gives "run.dat",
    // while other paths are returned as they came.
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (combined) {
        if (extension == ".cfg")
            return Result::FromCodeString(ErrorCode::InvalidParameter,
                                          "A combined COMTRADE file cannot be named '" + path +
                                              "': the extension \".cfg\" names a configuration file.",
                                          QV_HERE);
        return path;
    }
    if (!hasExtension)
        return Result::FromCodeText(ErrorCode::InvalidData, "COMTRADE data file has no extension.", QV_HERE);
    if (extension == ".cfg")
        return path.substr(0, dot) + ".dat";
    return path;
}

}  // namespace

ComtradeFileWriter::~ComtradeFileWriter() {
    try {
        (void)Close();
    } catch (...) {
    }
}

// Builds the text from the options each time, never from the previous text, so changes made for an
// earlier buffer do not pile up. The offsets in positions_ belong to exactly this text, which is
// why edits after this point must keep its length.
Result ComtradeFileWriter::BuildCfgText() {
    std::ostringstream text;
    ResultOr<ComtradeCfgPositions> positions = ComtradeCfgPositions();
    if (options_.CffMode == 1) {
        ComtradeCffSections sections;
        sections.dataFormat = options_.DataFileType;
        std::int64_t cfgOffset = 0;
        // The configuration is copied so that the format chosen for the data file can replace the
        // one it came with, without changing the options.
        ComtradeConfig config = options_.config;
        config.dataFormat = options_.DataFileType;
        positions = WriteComtradeCffHead(text, config, sections, cfgOffset);
    } else {
        ComtradeConfig config = options_.config;
        config.dataFormat = options_.DataFileType;
        positions = WriteComtradeCfgTemplate(text, config);
    }
    if (!positions.IsOk())
        return std::move(positions).TakeResult();
    positions_ = *positions;
    cfgText_ = text.str();
    if (offGrid_ && !stampsMissing_ && positions_.endsamp > 0) {
        // Samples off the cycle's grid are timed by their stamps: the rate of
        // the last rate line becomes 0, written with as many characters as
        // before so that the text keeps its length. A file whose later records
        // lie beyond the reach of the stamps keeps its rate, which alone
        // still times those records.
        const std::size_t comma = static_cast<std::size_t>(positions_.endsamp) - 1;
        // The character before the endsamp field is the comma after the rate, and the line end
        // before it marks where the rate begins. A line "1000,500" becomes "0000,500". If the text
        // does not have this form, it is left alone.
        const std::size_t line = cfgText_.rfind('\n', comma);
        if (comma < cfgText_.size() && cfgText_[comma] == ',' && line != std::string::npos) {
            for (std::size_t i = line + 1; i < comma; ++i)
                cfgText_[i] = '0';
            // A file timed by its stamps alone has no rate: nrates 0 (its
            // one line then gives samp 0 and the sample count).
            const std::size_t countEnd = line > 0 ? cfgText_.rfind('\n', line - 1) : std::string::npos;
            // The count is changed only when its line is exactly "1"; the check of the next
            // character keeps a number such as 10 from being taken for it.
            if (options_.config.rates.size() == 1 && countEnd != std::string::npos && countEnd + 1 < line &&
                cfgText_[countEnd + 1] == '1' && (cfgText_[countEnd + 2] == '\r' || cfgText_[countEnd + 2] == '\n'))
                cfgText_[countEnd + 1] = '0';
        }
    }
    return Result();
}

Result ComtradeFileWriter::AttachBuffer() {
    const ComtradeStreamWriterSettings& s = options_.settings;
    std::uint64_t record = ComtradeRecordSize(options_.DataFileType, s.analogCount, s.statusCount);
    if (record == 0)
        record = AsciiRecordBound(s.analogCount, s.statusCount);
    // ASCII records vary in length, so the buffer is sized for the longest: 2 analog and 3 status
    // channels give 23 + 42 + 6 = 71 bytes, and 4096 samples need 290816. The product is formed in
    // 64 bits, and the limit of 1 GiB also makes the casts below lossless.
    const std::uint64_t size = record * capacity_;
    if (size > 0x40000000u)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "COMTRADE buffer would exceed 1 GiB.", QV_HERE);
    // The assignment may move the buffer, so writer_ has to be configured again after it. The
    // settings are adjusted in a copy, which leaves the options as the caller gave them.
    buffer_.assign(static_cast<std::size_t>(size), 0);
    ComtradeStreamWriterSettings settings = s;
    settings.dataFormat = options_.DataFileType;
    settings.samplesPerBuffer = capacity_;
    settings.timeMultiplier = options_.config.timeMultiplier;
    return writer_.Configure(buffer_.data(), static_cast<std::uint32_t>(size), settings, true);
}

Result ComtradeFileWriter::Start(const ComtradeFileWriterOptions& options) {
    options_ = options;
    options_.settings.dataFormat = options.DataFileType;
    // BuildCfgText reads both flags, so they must be cleared before it runs, or the last file's
    // timing would shape the new header.
    offGrid_ = false;
    stampsMissing_ = false;
    ComtradeConfig& config = options_.config;
    if (options_.DataFileType == kComtradeFloat32) {
        // FLOAT32 records hold the values themselves: the channels say a 1
        // and b 0, so that every reader takes them as written.
        for (ComtradeAnalogChannel& a : config.analog) {
            a.a = 1.0;
            a.b = 0.0;
        }
        // The stream writer gets its scaling from the settings and not from the channels, so both
        // places must say 1 and 0. The lists keep their lengths.
        options_.settings.multipliers.assign(options_.settings.multipliers.size(), 1.0);
        options_.settings.offsets.assign(options_.settings.offsets.size(), 0.0);
    }
    if ((options_.CffMode == 1 || options_.DataFileType == kComtradeBinary32 ||
         options_.DataFileType == kComtradeFloat32) &&
        config.revYear != 2013) {
        // Combined files and BINARY32 and FLOAT32 data files belong to
        // revision 2013; its configuration also names the time zone of the
        // stamps (UTC here).
        config.revYear = 2013;
        // Only an empty code is filled in; a zone the caller named is kept.
        if (config.timeCode.empty())
            config.timeCode = "0";
        if (config.localCode.empty())
            config.localCode = "0";
    }
    useMemoryMap_ = options.MemoryMapped;
    mapChunkSize_ = static_cast<std::uint64_t>(options.MemMapWindowSize);
    indexMode_ = 1;
    const ComtradeStreamWriterSettings& s = options_.settings;
    sampleSize_ = 8 * s.analogCount + 2 * ComtradeStatusWordCount(s.statusCount);
    Result built = BuildCfgText();
    if (!built.IsOk())
        return Result::AddContext(std::move(built), "Failed to build CFG header.", QV_HERE);
    Result attached = AttachBuffer();
    if (!attached.IsOk())
        return Result::AddContext(std::move(attached), "Failed to initialize COMTRADE stream writer.", QV_HERE);
    bufferCount_ = 0;
    fileTotal_ = 0;
    offGrid_ = false;
    stampsMissing_ = false;
    // INT64_MIN stands for "no sample yet". Book tests for it to recognise the first sample of a
    // file.
    bufferFirst_ = bufferLast_ = fileFirst_ = fileLast_ = INT64_MIN;
    interval_ = 0;
    sampleCount_ = 0;
    firstIndex_ = 0;
    lastIndex_ = 0;
    hasFirstIndex_ = false;
    return Result();
}

Result ComtradeFileWriter::OpenFile(const std::string& path, const ComtradeFileWriterOptions& options) {
    try {
        if (HasPath())
            QV_TRY(Close());
        if (path.empty())
            return Result::FromCodeText(ErrorCode::InvalidParameter, "File path is empty.", QV_HERE);
        QV_TRY_ASSIGN(const std::string data, ComtradeDataFilePath(path, options.CffMode == 1));
        QV_TRY_ASSIGN(auto target, SingleFileTarget(data));
        path_ = std::move(target.first);
        fileName_ = std::move(target.second);
        singleFile_ = true;
        // The settings' own buffer size wins over the general option, and 4096 is used when
        // neither is given, so the division below never has a divisor of 0.
        capacity_ = options.settings.samplesPerBuffer != 0 ? options.settings.samplesPerBuffer
                    : options.SamplesPerBuffer != 0        ? options.SamplesPerBuffer
                                                           : 4096;
        // As many buffers as a 32-bit sample count allows: with 4096 samples each that is 1048575
        // buffers, or 4294963200 samples in the one file.
        buffersPerFile_ = UINT32_MAX / capacity_;
        filesInRing_ = 0;
        return Start(options);
    } catch (...) {
        return ResultFromCurrentException();
    }
}

Result ComtradeFileWriter::OpenDirectory(const std::string& directory, const ComtradeFileWriterOptions& options) {
    try {
        if (HasPath())
            QV_TRY(Close());
        if (directory.empty())
            return Result::FromCodeText(ErrorCode::InvalidParameter,
                                        "Could not open COMTRADE file writer for an empty path.", QV_HERE);
        if (options.CffMode != 1)
            return Result::FromCodeText(ErrorCode::InvalidParameter,
                                        "Directory-based COMTRADE writing only supports CFF file mode.", QV_HERE);
        QV_TRY(EnsureFolder(directory));
        path_ = directory;
        fileName_.clear();
        singleFile_ = false;
        // In a folder one buffer makes one file, so SamplesPerBuffer is also the number of samples
        // per file.
        capacity_ = options.SamplesPerBuffer;
        buffersPerFile_ = 1;
        filesInRing_ = options.FilesInRingBuffer;
        return Start(options);
    } catch (...) {
        return ResultFromCurrentException();
    }
}

Result ComtradeFileWriter::OpenForAppend(const std::string& directory) {
    try {
        AlyStreamDesc desc;
        Result described = ReadStreamDescriptionFile((FilePath(directory) / "Analytics.qdx").Text(), desc);
        if (!described.IsOk())
            return Result::AddContext(std::move(described), "Failed to load COMTRADE sidecar.", QV_HERE);
        ComtradeFileReader existing;
        Result read = existing.Open(directory, 0, 0);
        if (!read.IsOk())
            return Result::AddContext(std::move(read), "Failed to read existing COMTRADE files for append.", QV_HERE);
        ComtradeFileWriterOptions o;
        // Continuing takes the channels, scaling and format from the files already there, and the
        // sizes and cycle time from the description file. The reader is closed before the writer
        // opens the same folder.
        o.config = existing.GetConfig();
        (void)existing.Close();
        o.DataFileType = o.config.dataFormat;
        const std::uint64_t buffers = desc.buffersPerFile > 0 ? static_cast<std::uint64_t>(desc.buffersPerFile) : 1;
        const std::uint64_t samples = desc.samplesPerBuffer > 0 ? static_cast<std::uint64_t>(desc.samplesPerBuffer) : 0;
        if (samples == 0 || buffers * samples > 0xFFFFFFFFu)
            return Result::FromCodeText(ErrorCode::InvalidData,
                                        "The COMTRADE sidecar gives no usable number of samples per file.", QV_HERE);
        // The folder mode writes one buffer per file, so the described buffers are merged into
        // one: 4 buffers of 1000 samples become one of 4000, and the files keep their length.
        o.SamplesPerBuffer = static_cast<std::uint32_t>(buffers * samples);
        o.FilesInRingBuffer = desc.filesInRingBuffer > 0 ? static_cast<std::uint32_t>(desc.filesInRingBuffer) : 0;
        // Directory mode writes CFF files only; a folder of DAT files cannot be continued.
        ResultOr<std::vector<std::string>> cff = ListFolderFiles(directory, ".cff");
        // Without a CFF file in the folder the mode becomes 0, which OpenDirectory refuses with an
        // error.
        o.CffMode = cff.IsOk() && !cff->empty() ? 1 : 0;
        ComtradeStreamWriterSettings& settings = o.settings;
        settings = ComtradeStreamWriterSettings(desc.dcTime);
        settings.analogCount = static_cast<std::uint32_t>(o.config.analog.size());
        settings.statusCount = static_cast<std::uint32_t>(o.config.status.size());
        settings.dataFormat = o.DataFileType;
        settings.samplesPerBuffer = o.SamplesPerBuffer;
        settings.event = desc.IsEventBased();
        // The cycle time in nanoseconds is preferred, and INT64_MIN means it is not given. Stamps
        // that are not DC times count in units of 100 ns, so 1000000 ns become 10000 units.
        const std::int64_t cycle =
            desc.cycleTimeNs != INT64_MIN ? (desc.dcTime ? desc.cycleTimeNs : desc.cycleTimeNs / 100) : desc.cycleTime;
        settings.cycleTime = cycle > 0 ? static_cast<std::uint64_t>(cycle) : 0;
        settings.timeMultiplier = o.config.timeMultiplier;
        // The records are scaled as the configuration says.
        for (const ComtradeAnalogChannel& a : o.config.analog) {
            settings.multipliers.push_back(a.a);
            settings.offsets.push_back(a.b);
            settings.minimums.push_back(a.min);
            settings.maximums.push_back(a.max);
        }
        settings.sampleSize = 8 * settings.analogCount + 2 * ComtradeStatusWordCount(settings.statusCount);
        return OpenDirectory(directory, o);
    } catch (...) {
        return ResultFromCurrentException();
    }
}

std::string ComtradeFileWriter::DataFileName(std::int64_t firstIndex) {
    if (singleFile_)
        return fileName_;
    return RotatingFileName(firstIndex, options_.settings.dcTime, true, DataFileExtension());
}

// Rearranges an input sample into the image writer_ expects: one double per analog channel, then
// the status bits in 16-bit words. Two analog and 17 status channels give 16 + 4 = 20 bytes. The
// result lies in converted_ and holds until the next call.
const std::uint8_t* ComtradeFileWriter::Convert(const std::uint8_t* input, std::uint32_t size) {
    const std::size_t nA = options_.AnalogChannelMap.size();
    const std::size_t nD = options_.StatusChannelMap.size();
    converted_.assign(8 * nA + 2 * ((nD + 15) / 16), 0);
    auto valueOf = [&](const ComtradeChannelSlot& slot, bool& present) {
        // A slot beyond the input, of unknown type or too small for its type yields 0 instead of a
        // read outside the sample. The sum is formed in 64 bits because a 32-bit one could wrap
        // and pass the test.
        present = std::uint64_t{slot.offset} + slot.size <= size && TypeIdByteSize(slot.typeId) != 0 &&
                  slot.size >= TypeIdByteSize(slot.typeId);
        return present ? LoadValueAsType(input + slot.offset, slot.typeId) : 0.0;
    };
    for (std::size_t i = 0; i < nA; ++i) {
        bool present = false;
        const double v = valueOf(options_.AnalogChannelMap[i], present);
        std::memcpy(converted_.data() + 8 * i, &v, 8);
    }
    std::uint8_t* words = converted_.data() + 8 * nA;
    for (std::size_t i = 0; i < nD; ++i) {
        bool present = false;
        const double v = valueOf(options_.StatusChannelMap[i], present);
        if (!present || v == 0)
            continue;
        // Status channel i goes to bit i % 16 of word i / 16: channel 17 sets bit 1 of the second
        // word. Any value other than 0 counts as set.
        std::uint16_t w = 0;
        std::memcpy(&w, words + 2 * (i / 16), 2);
        w = static_cast<std::uint16_t>(w | (1u << (i % 16)));
        std::memcpy(words + 2 * (i / 16), &w, 2);
    }
    return converted_.data();
}

void ComtradeFileWriter::Book(std::int64_t time) {
    if (fileFirst_ != INT64_MIN && !offGrid_ && !options_.config.rates.empty()) {
        // A reader times the samples of a rate on its grid: each sample must
        // lie there, to the unit of the stamps.
        const double rate = options_.config.rates.front().samp;
        const double unitsPerSecond = options_.settings.dcTime ? 1e9 : 1e7;
        // bufferCount_ is not yet raised, so the sum is this sample's index in the file. At 1000
        // samples per second in DC time, index 3 belongs at 3000000 ns after the first sample; a
        // stamp of 3000050 sets offGrid_, which stays set until the next file.
        const double grid = static_cast<double>(std::uint64_t{fileTotal_} + bufferCount_) * (unitsPerSecond / rate);
        // The order of the tests matters: a rate of 0 or a NaN is caught first, and llround sees
        // finite values only.
        offGrid_ = !(rate > 0) || !std::isfinite(grid) || std::llround(grid) != time - fileFirst_;
    }
    if (fileFirst_ != INT64_MIN && !stampsMissing_)
        stampsMissing_ = !ComtradeTimeOffsetMicros(time, fileFirst_, options_.settings.dcTime ? 1000 : 10,
                                                   options_.settings.timeMultiplier)
                              .IsOk();
    if (bufferCount_ == 0)
        bufferFirst_ = time;
    bufferLast_ = time;
    if (fileFirst_ == INT64_MIN)
        fileFirst_ = time;
    fileLast_ = time;
    // The interval is the distance between the first two samples of a buffer. It is taken once and
    // kept while it is not 0.
    if (bufferCount_ == 1 && interval_ == 0)
        interval_ = time - bufferFirst_;
    ++bufferCount_;
}

Result ComtradeFileWriter::AppendSample(const IDataSample& sample) {
    if (bufferCount_ >= capacity_)
        return Result::FromCodeText(ErrorCode::InvalidState, "COMTRADE writer is full.", QV_HERE);
    if (options_.AnalogChannelMap.empty() && options_.StatusChannelMap.empty()) {
        QV_TRY(writer_.WriteSample(sample));
    } else {
        input_.assign(options_.InputSampleSize, 0);
        std::int64_t time = 0;
        QV_TRY(sample.Read(input_.data(), static_cast<std::uint32_t>(input_.size()), &time, 0));
        const std::uint8_t* image = Convert(input_.data(), static_cast<std::uint32_t>(input_.size()));
        QV_TRY(writer_.WriteSample(MemSample(image, static_cast<std::uint32_t>(converted_.size()), time)));
    }
    // The time comes from writer_ in both branches, because a sample written directly never shows
    // its stamp here.
    Book(writer_.LastTimestamp());
    return Result();
}

ResultOr<bool> ComtradeFileWriter::AppendImageSample(const IDataImageSample& sample) {
    // A full buffer is answered with false here, where AppendSample reports an error; in both
    // cases nothing is written or booked.
    if (bufferCount_ >= capacity_)
        return false;
    if (options_.AnalogChannelMap.empty() && options_.StatusChannelMap.empty()) {
        QV_TRY_ASSIGN(const bool written, writer_.Write(sample));
        if (!written)
            return false;
    } else {
        // An image may be shorter than the configured input. The rest of input_ stays zero, and
        // Convert gets the shorter size, so slots beyond it count as absent.
        const std::uint32_t size = std::min(options_.InputSampleSize, sample.ImageSize(0));
        const std::uint8_t* data = sample.ImageData(0);
        input_.assign(options_.InputSampleSize, 0);
        if (data != nullptr && size != 0)
            std::memcpy(input_.data(), data, size);
        const std::uint8_t* image = Convert(input_.data(), size);
        QV_TRY_ASSIGN(const bool written,
                      writer_.Write(static_cast<const IDataImageSample&>(
                          MemSample(image, static_cast<std::uint32_t>(converted_.size()), sample.ImageTimestamp()))));
        if (!written)
            return false;
    }
    Book(writer_.LastTimestamp());
    return true;
}

Result ComtradeFileWriter::FinishBuffer() {
    if (fileTotal_ == 0 && bufferCount_ == 0)
        return Result();
    // The start time is converted to units of 100 ns since the FILETIME epoch: a first stamp of
    // 1500000000 ns in DC time adds 15000000 units to the offset of the DC epoch.
    const std::int64_t fileTime = options_.settings.dcTime ? fileFirst_ / 100 + kFileTimeOfDcEpoch : fileFirst_;
    const ComtradeDateTime start = ComtradeDateTimeFromFileTime(fileTime);
    // Rebuilt before patching, because offGrid_ and stampsMissing_ may have changed since the last
    // buffer. The count covers the whole file, finished buffers included, and the first sample's
    // time is given for both time fields.
    QV_TRY(BuildCfgText());
    std::stringstream text(cfgText_, std::ios::in | std::ios::out);
    QV_TRY(PatchComtradeCfg(text, positions_, std::uint64_t{fileTotal_} + bufferCount_, start, start,
                            options_.config.revYear));
    cfgText_ = text.str();
    return Result();
}

Result ComtradeFileWriter::ResetStream(std::uint32_t) {
    bufferCount_ = 0;
    fileTotal_ = 0;
    // As in Start, the flags are cleared before the text is rebuilt from them. The calls after
    // this also empty the buffer, so samples not yet taken are lost.
    offGrid_ = false;
    stampsMissing_ = false;
    bufferFirst_ = bufferLast_ = fileFirst_ = fileLast_ = INT64_MIN;
    Result built = BuildCfgText();
    if (!built.IsOk())
        return Result::AddContext(std::move(built), "Failed to rebuild CFG header.", QV_HERE);
    Result attached = AttachBuffer();
    if (!attached.IsOk())
        return Result::AddContext(std::move(attached), "Failed to reset COMTRADE stream writer.", QV_HERE);
    return Result();
}

Result ComtradeFileWriter::ClearBuffer() {
    // Moves the buffer's samples into the file's total, and Restart gets that total so that the
    // numbering goes on: after two buffers of 4096 it is 8192. fileFirst_ and the timing flags
    // stay, as they describe the file and not the buffer.
    fileTotal_ += bufferCount_;
    bufferCount_ = 0;
    bufferFirst_ = bufferLast_ = INT64_MIN;
    return writer_.Restart(fileTotal_);
}

const std::uint8_t* ComtradeFileWriter::BufferData() {
    const auto [data, size] = writer_.DataSpan();
    // Header and records are joined in image_ for callers that need one block, and the pointer
    // holds until the next call. HeaderBytes and PayloadBytes give the same two parts without this
    // copy.
    image_.clear();
    if (options_.CffMode == 1)
        image_ = cfgText_;
    if (data != nullptr)
        image_.append(reinterpret_cast<const char*>(data), size);
    return image_.empty() ? nullptr : reinterpret_cast<const std::uint8_t*>(image_.data());
}

std::uint64_t ComtradeFileWriter::BufferSize() {
    return (options_.CffMode == 1 ? cfgText_.size() : 0) + writer_.DataSpan().second;
}

std::pair<const std::uint8_t*, std::uint64_t> ComtradeFileWriter::HeaderBytes() {
    if (options_.CffMode != 1)
        return {nullptr, 0};
    return {reinterpret_cast<const std::uint8_t*>(cfgText_.data()), cfgText_.size()};
}

std::pair<const std::uint8_t*, std::uint64_t> ComtradeFileWriter::PayloadBytes() {
    const auto [data, size] = writer_.DataSpan();
    return {data, size};
}

Result ComtradeFileWriter::OnClose() {
    // The configuration beside a DAT file is part of the recording: a close
    // that could not write it reports so (the writer is closed all the same).
    Result written = WriteCfgFile();
    if (!written.IsOk())
        ModelLogResult(written);
    return written;
}

Result ComtradeFileWriter::WriteCfgFile() {
    // A combined file carries its configuration inside, so there is nothing to write beside it.
    if (options_.CffMode == 1 || !HasPath())
        return Result();
    std::string data;
    // The loop leaves the last file's path. This point is reached by single-file writers only,
    // because OpenDirectory accepts combined files alone. The text written is the one the last
    // FinishBuffer left in cfgText_.
    for (const auto& [key, file] : Files())
        data = file->path.Text();
    const std::size_t dot = data.find_last_of('.');
    const std::size_t slash = data.find_last_of("/\\");
    if (data.empty() || dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return Result::FromCodeText(ErrorCode::InvalidData, "COMTRADE data file has no extension.", QV_HERE);
    Result written = ReplaceFileContent(FilePath(data.substr(0, dot) + ".cfg"), cfgText_.data(), cfgText_.size());
    if (!written.IsOk())
        return Result::AddContext(std::move(written), "Failed to write COMTRADE configuration file.", QV_HERE);
    return Result();
}

Result ComtradeFileWriter::WriteSymbolUpload(const QvKpw::SymbolAndTypeUpload& upload) {
    return WriteUploadFile(upload);
}

std::string ComtradeFileWriter::DescriptionPath() const { return DescriptionFilePath(); }

Result ComtradeFileWriter::WriteDescription(const Cfg::PropertyList& properties) {
    if (!HasPath())
        return NotOpen();
    AlyStreamDesc desc;
    desc.isEvtBsdStream = options_.settings.event;
    desc.dcTime = options_.settings.dcTime;
    desc.cycleTime = static_cast<std::int64_t>(options_.settings.cycleTime);
    // The opposite of the conversion in OpenForAppend: 10000 units of 100 ns are stored as 1000000
    // ns. OpenForAppend also multiplies the two sizes stored below to get the samples per file, so
    // they must describe the same layout.
    desc.cycleTimeNs = desc.dcTime ? desc.cycleTime : desc.cycleTime * 100;
    desc.dataSize = static_cast<std::int32_t>(sampleSize_);
    desc.samplesPerBuffer = static_cast<std::int32_t>(capacity_);
    desc.filesInRingBuffer = static_cast<std::int32_t>(filesInRing_);
    desc.buffersPerFile = static_cast<std::int32_t>(buffersPerFile_);
    return WriteDescriptionFile(std::move(desc), properties);
}

}  // namespace QvMeasSrv
