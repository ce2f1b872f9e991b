// COMTRADE recordings (IEEE C37.111, revisions 1991, 1999 and 2013): the
// configuration (CFG) text, combined files (CFF), DAT records in ASCII,
// BINARY, BINARY32 and FLOAT32, the mapping of typed symbols to analog and
// status channels, the stream writer and reader of one data section, and
// the file writer and reader of single files and rotating folders.
//
// In memory one sample is the COMTRADE sample image: one LREAL per analog
// channel, then (nD + 15) / 16 16-bit status words (channel i is bit i % 16
// of word i / 16).
//
// Files are outside input: channel and rate counts are bounded by the lines
// the configuration really has, data sizes are computed in 64 bits and
// bounded by the file, and a file never names another file to open.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "measlib/foundation/result.h"
#include "measlib/foundation/type_id.h"
#include "measlib/model/config_records.h"
#include "measlib/model/symbol_upload.h"
#include "measlib/stores/file_reader_base.h"
#include "measlib/stores/file_writer_base.h"
#include "measlib/stream/dataset.h"

namespace QvMeasSrv {

enum ComtradeDataFormat : std::uint32_t {
    kComtradeAscii = 0,
    kComtradeBinary = 1,
    kComtradeBinary32 = 2,
    kComtradeFloat32 = 3,
};

struct ComtradeAnalogChannel {
    std::uint32_t index = 0;
    std::string chId;
    std::string ph;
    std::string ccbm;
    std::string uu;
    double a = 1.0;
    double b = 0.0;
    double skew = 0.0;
    double min = -32767;
    double max = 32767;
    double primary = 1.0;
    double secondary = 1.0;
    char ps = 'P';
};

struct ComtradeStatusChannel {
    std::uint32_t index = 0;
    std::string chId;
    std::string ph;
    std::string ccbm;
    std::uint32_t y = 0;
};

struct ComtradeSamplingRate {
    double samp = 0;
    std::uint64_t endsamp = 0;
};

struct ComtradeDateTime {
    std::uint32_t day = 1;
    std::uint32_t month = 1;
    std::uint32_t year = 1970;
    std::uint32_t hour = 0;
    std::uint32_t minute = 0;
    std::uint32_t second = 0;
    std::uint32_t microsecond = 0;
    // Nanoseconds beyond the microsecond (0..999); set when the text had
    // more than six digits of fraction (revision 2013), which also makes
    // the data file's time stamps count nanoseconds.
    std::uint32_t nanosecond = 0;
    bool nanoResolution = false;
    bool operator==(const ComtradeDateTime&) const = default;
};

struct ComtradeConfig {
    std::string stationName;
    std::string recDevId;
    std::uint32_t revYear = 1999;
    std::vector<ComtradeAnalogChannel> analog;
    std::vector<ComtradeStatusChannel> status;
    double lineFrequency = 50.0;
    std::vector<ComtradeSamplingRate> rates;
    ComtradeDateTime startTime;
    ComtradeDateTime triggerTime;
    std::uint32_t dataFormat = kComtradeAscii;
    double timeMultiplier = 1.0;
    std::string timeCode;
    std::string localCode;
    std::string tmqCode;
    std::uint32_t leapSecond = 0;
};

// Where the changing fields of a template CFG text stand.
struct ComtradeCfgPositions {
    std::int64_t endsamp = -1;
    std::int64_t start = -1;
    std::int64_t trigger = -1;
};

// The configuration of a CFG text. Channel and rate counts above the lines
// the text holds are refused, so a small file cannot ask for huge tables.
ResultOr<ComtradeConfig> ParseComtradeCfg(std::istream& in);
Result WriteComtradeCfg(std::ostream& out, const ComtradeConfig& config);
// The same text with fixed-width placeholders for endsamp and the two times.
ResultOr<ComtradeCfgPositions> WriteComtradeCfgTemplate(std::ostream& out, const ComtradeConfig& config);
Result PatchComtradeCfg(std::ostream& out, const ComtradeCfgPositions& positions, std::uint64_t endsamp,
                        const ComtradeDateTime& start, const ComtradeDateTime& trigger, std::uint32_t revision);

ComtradeDateTime ComtradeParseDateTime(const std::string& text, std::uint32_t revision);
std::string ComtradeFormatDateTime(const ComtradeDateTime& time, std::uint32_t revision);
// Saturates at the ends of the 64-bit range (a text may give any year).
std::int64_t ComtradeDateTimeToFileTime(const ComtradeDateTime& time);
// The DC time (nanoseconds since 2000) of a file time plus a correction in
// file-time units; false when it does not fit 64 bits.
bool ComtradeFileTimeToDcTime(std::int64_t fileTime, std::int64_t correction, std::int64_t& dcTime);
ComtradeDateTime ComtradeDateTimeFromFileTime(std::int64_t fileTime);
std::int64_t ComtradeAdvanceTime(std::uint64_t count, std::int64_t fileTime, double rate, double multiplier);
// The DC time of the first data point: the start time with its nanoseconds,
// corrected by the time_code to UTC; false when the time_code is invalid or
// the time lies outside the 64-bit range.
bool ComtradeStartDcTime(const ComtradeConfig& config, std::int64_t& dcTime);
// Whether the configuration gives a sampling rate (samp above 0): the
// samples are then timed by the rates, not by the data file's time stamps.
bool ComtradeHasRates(const ComtradeConfig& config);
// Whether the binary decode may scale analog values with the widest vector
// instructions it has a path for (AVX2, where the processor runs them; the
// default) or keeps to those every processor of the build runs. Both give
// the same values to the bit; the tests read with each, so both stay
// checked on any machine. Answers the setting before.
bool ComtradeWideScaling(bool wide) noexcept;
// Nanoseconds from the first data point to sample number n (counted from
// 1) by the sampling rates; 0 without a usable rate.
double ComtradeRateOffsetNs(const ComtradeConfig& config, std::uint64_t sampleNumber);
// Nanoseconds of one unit of the data file's time stamps: the time
// multiplier times a microsecond, or a nanosecond when the start time has
// nanosecond resolution.
double ComtradeStampUnitNs(const ComtradeConfig& config);
const char* ComtradeDataFormatName(std::uint32_t format);
std::uint32_t ParseComtradeDataFormat(const std::string& text);
std::uint32_t ComtradeStatusWordCount(std::uint32_t statusCount);
// 64-bit: a configuration can claim more than 32 bits hold.
std::uint64_t ComtradeRecordSize(std::uint32_t format, std::uint64_t analogCount, std::uint64_t statusCount);

// ---- combined files ---------------------------------------------------------------------------

struct ComtradeCff {
    ComtradeConfig config;
    std::string headerText;
    std::string informationText;
    std::int64_t dataOffset = 0;
    std::int64_t binaryDataSize = 0;
    bool parsed = false;
};

struct ComtradeCffSections {
    std::uint32_t dataFormat = kComtradeBinary;
    std::uint32_t headerPresent = 0;
    std::string headerText;
    std::uint32_t informationPresent = 0;
    std::string informationText;
};

std::string ComtradeCffSectionMarker(std::uint32_t kind, std::uint32_t dataFormat);
// `in` is positioned at the start of the file; `fileSize` bounds the binary
// data a configuration can claim.
Result ParseComtradeCff(ComtradeCff& cff, std::istream& in, std::int64_t fileSize);
ResultOr<ComtradeCfgPositions> WriteComtradeCffHead(std::ostream& out, const ComtradeConfig& config,
                                                    const ComtradeCffSections& sections, std::int64_t& cfgOffset);
Result WriteComtradeCffTail(std::ostream& out, const ComtradeCfgPositions& positions, std::uint64_t endsamp,
                            const ComtradeDateTime& start, const ComtradeDateTime& trigger, std::uint32_t revision,
                            const ComtradeCffSections& sections);

// ---- channels of typed symbols ----------------------------------------------------------------

struct ComtradeChannelElement {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    TypeId typeId = TypeId::None;
    bool status = false;
};

struct ComtradeChannelSlot {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    TypeId typeId = TypeId::None;
};

// Whether a value of the type has a COMTRADE channel: BOOL (a status
// channel) and the numbers SINT to LREAL (analog channels). Texts, complex
// numbers and structures have none.
bool ComtradeCarriesType(TypeId typeId);

// Appends the channels of one symbol (BOOL gives status channels, every other
// type analog channels; arrays one channel per element) with the source type
// tagged in the channel identifier. False when the identifiers could not
// carry the tag or the size is no multiple of the element size.
bool ComtradeAppendChannels(ComtradeConfig& config, const std::string& name, TypeId typeId, std::uint32_t size,
                            const std::string& typeName, const std::string& unit,
                            const std::function<void(const ComtradeChannelElement&)>& callback);
// The base name and the tagged type (None when there is none).
std::pair<std::string, TypeId> ComtradeSplitChannelId(const std::string& chId);
std::vector<ComtradeChannelSlot> ComtradeListChannels(const ComtradeConfig& config);
bool ComtradeAllChannelsAnnotated(const ComtradeConfig& config);
// Logs one warning when the types of a symbol sidecar differ from the types
// the analog channel identifiers carry; the sidecar is used.
void ComtradeReconcileWithSidecar(const ComtradeConfig& config, const std::vector<ComtradeChannelSlot>& sidecar,
                                  const std::string& fileName);
std::uint32_t ComtradeSelectDataFormat(std::uint32_t requested, TypeId typeId);
// Sets a, min and max of an analog channel for values of the type: the
// type's range with a = 1 for integers; reals in ASCII records as integer
// millionths (a = 1e-6, up to the 53 bits a double holds exactly), since a
// = 1 would round them to whole numbers.
void ComtradeScaleChannel(ComtradeAnalogChannel& channel, std::uint32_t dataFormat, TypeId typeId);
std::uint32_t TypeIdByteSize(TypeId typeId);
void StoreValueAsType(void* destination, TypeId typeId, double value);
double LoadValueAsType(const void* source, TypeId typeId);

// ---- stream image reader ----------------------------------------------------------------------

class ComtradeStreamImageReader : public IDataImageReader {
  public:
    ComtradeStreamImageReader() = default;

    Result Configure(const ComtradeConfig& config);
    Result SetStream(std::streambuf* stream, std::int64_t dataOffset);
    Result ForEachSample(const std::function<Result(ComtradeStreamImageReader&)>& callback);

    std::uint32_t SourceCount() override { return 1; }
    Result Reset() override;
    // A record decoded ahead is taken here, in the caller; the others are
    // decoded by NextDecoded.
    ResultOr<bool> Next() override {
        if (held_.current + 1 < held_.count && configured_ && stream_ != nullptr && recordsRead_ < recordLimit_) {
            TakeRecord(held_.current + 1);
            ++recordsRead_;
            return true;
        }
        return NextDecoded();
    }
    Result Read(void* destination, std::uint32_t destinationSize, std::int64_t* timestamp,
                std::uint32_t bufferIndex) override;
    Result ReadCopyInfo(DataArea* areas, std::uint32_t areaCount, std::int64_t* timestamp,
                        std::uint32_t bufferIndex) override;
    std::int64_t CurrentTimestamp() override { return currentTime_; }
    std::uint32_t CurrentSize(std::uint32_t) override { return imageSize_; }
    const std::uint8_t* CurrentData(std::uint32_t) override { return CurrentImage(); }

    // The current record and those decoded with it that follow (at most
    // `most`, as long as their stamps lie in [from, to]) as one run; false
    // when no record is current. AdvanceInRun(n) makes the record n on the
    // current one current (n less than the run's count).
    bool CurrentRun(std::uint64_t most, std::int64_t from, std::int64_t to, ImageRun& run) const;
    void AdvanceInRun(std::uint64_t n) noexcept;

    std::uint32_t SampleNumber() const noexcept { return headHeld_ ? HeldNumber() : sampleNumber_; }
    // Records from this count on read as the end of the data (kept across
    // Configure and SetStream): a file reader delivers no record beyond
    // those it counted.
    void LimitRecords(std::uint64_t records) noexcept { recordLimit_ = records; }
    // With a name (a file reader's path), data that end at a record that
    // does not decode before the limit are named in the library log, once
    // per reader: the records counted were more than those read.
    void NameForMessages(std::string name) { name_ = std::move(name); }
    // Records timed without their values decoded (the images are left as
    // they were, no value is missing; of an ASCII line only its first two
    // fields are looked at): for a walk over the times or the count alone.
    // A record reads or does not as it would whole.
    void SetTimesOnly(bool timesOnly) noexcept { timesOnly_ = timesOnly; }
    // The time the first record's time must be after (kept across Configure
    // and SetStream; INT64_MIN for none): records of one time that end one
    // file of a folder and go on in the next are timed on after that file,
    // as the records of one file are.
    void StampAfter(std::int64_t time) noexcept { stampAfter_ = time; }
    double TimeOffset() const noexcept { return headHeld_ ? HeldOffsetNs() / 1000.0 : timeOffset_; }
    bool HasMissingValue() const noexcept { return missingValue_; }
    const ComtradeConfig& Config() const noexcept { return config_; }

  private:
    // What an ASCII record says besides its values (a binary record's
    // number and offset are read from its bytes when asked for).
    struct RecordHead {
        std::int64_t time = 0;
        double offsetNs = 0;  // from the first sample
        std::uint32_t number = 0;
        bool missing = false;
    };

    Result ReadAsciiRecord(std::uint8_t* image, RecordHead& head, std::uint64_t& stamp, bool& timeMissing);
    // A line of plain numbers alone, one field for each: the sample number
    // and the time stamp in digits, the analog values plain decimals, the
    // status values digits: the record as ReadAsciiRecord reads it. False
    // for any other line, which ReadAsciiRecord then reads as a whole (the
    // image may be written in part). `readable` bytes from the line's start
    // on may be looked at.
    bool ReadPlainAsciiLine(const char* line, std::size_t length, std::size_t readable, std::uint8_t* image,
                            RecordHead& head, std::uint64_t& stamp, bool& timeMissing) const;
    // The first `count` records read into record_, values of type Raw
    // (`marker` the missing value), decoded into the run buffers and timed.
    template <class Raw>
    void DecodeBinaryRecords(std::size_t count, Raw marker);
    void TimeRecord(RecordHead& head, std::uint64_t stamp, bool timeMissing);
    // The record's time from its offset from the first sample.
    void StampRecord(RecordHead& head, double offsetNs);
    // Decodes the records that follow into the run buffers; false when the
    // first of them does not decode (the end of the data).
    bool DecodeAhead();
    ResultOr<bool> NextDecoded();
    // The record becomes current: its time and whether it holds a missing
    // value are kept per record; the number and offset of a binary record
    // stay in its bytes (headHeld_) until they are asked for or the run's
    // buffers are about to change (SettleHead).
    void TakeRecord(std::size_t index) noexcept {
        held_.current = index;
        currentTime_ = times_[index];
        missingValue_ = marks_[index] != 0;
        headHeld_ = binary_;
        if (!binary_) {
            const RecordHead& head = heads_[index];
            sampleNumber_ = head.number;
            timeOffset_ = head.offsetNs / 1000.0;
        }
    }
    std::uint32_t HeldNumber() const noexcept;
    double HeldOffsetNs() const noexcept;
    void SettleHead() noexcept;
    const std::uint8_t* CurrentImage() const noexcept { return images_.data() + held_.current * imageSize_; }

    ComtradeConfig config_;
    std::streambuf* stream_ = nullptr;
    std::int64_t dataOffset_ = 0;
    // Records decoded together: their images one after another, their
    // times, whether each holds a missing value (1) and, of ASCII records,
    // their heads; `current` is the one handed out, `count` how many are
    // held, `endNext` that the record after them did not decode.
    std::vector<std::uint8_t> images_;
    std::vector<RecordHead> heads_;
    std::vector<std::int64_t> times_;
    std::vector<std::uint8_t> marks_;
    // Binary records (their bytes stay in record_ while they are held) and
    // whether the current record's number and offset are still only there.
    bool binary_ = false;
    bool headHeld_ = false;
    // The least and the greatest of the held records' times, found by the
    // first run asked for within a bounded range (timesBounded_): a range
    // holding both takes the records from any of them on without a test
    // per time. A range of the whole time line needs neither.
    mutable bool timesBounded_ = false;
    mutable std::int64_t timesLeast_ = 0;
    mutable std::int64_t timesGreatest_ = 0;
    struct Held {
        std::size_t current = 0;
        std::size_t count = 0;
        bool endNext = false;
    } held_;
    std::vector<std::uint8_t> record_;
    // Where the run's records start in record_ (a multiple of 64).
    std::uint8_t* records_ = nullptr;
    // ASCII data taken from the stream ahead of the line read; the reader
    // alone reads its stream between SetStream calls.
    bool FillText();
    std::vector<char> text_;
    std::size_t textAt_ = 0;
    std::size_t textEnd_ = 0;
    std::string line_;
    // Where each field of the current ASCII line starts and how long it is.
    std::vector<std::pair<std::size_t, std::size_t>> fields_;
    std::uint32_t imageSize_ = 0;
    std::uint32_t recordSize_ = 0;
    std::uint32_t runRecords_ = 1;
    std::uint32_t sampleNumber_ = 0;
    std::uint64_t recordsRead_ = 0;
    std::uint64_t recordLimit_ = UINT64_MAX;
    std::string name_;
    bool saidEarlyEnd_ = false;
    double timeOffset_ = 0;
    bool timedByRates_ = false;
    // The binary records decoded last held missing-value markers.
    bool markersBefore_ = false;
    bool timesOnly_ = false;
    // The sampling rate of the last record timed by rates: the numbers less
    // one in [rateFirst_, rateEnd_) lie rateStartNs_ + n * rateStepNs_ on.
    std::uint64_t rateFirst_ = 1;
    std::uint64_t rateEnd_ = 0;
    double rateStartNs_ = 0;
    double rateStepNs_ = 0;
    // Each analog channel's a and b, side by side.
    std::vector<double> scales_;
    std::vector<double> offsets_;
    double stampUnitNs_ = 1000.0;
    std::int64_t baseTime_ = 0;
    std::int64_t previousTime_ = INT64_MIN;
    std::int64_t stampAfter_ = INT64_MIN;
    std::int64_t currentTime_ = INT64_MIN;
    bool missingValue_ = false;
    bool configured_ = false;
};

// ---- stream writer ----------------------------------------------------------------------------

struct ComtradeStreamWriterSettings {
    explicit ComtradeStreamWriterSettings(bool dc = true) : dcTime(dc) {}
    bool dcTime = true;
    bool event = false;
    std::uint32_t samplesPerBuffer = 0;
    std::uint32_t sampleSize = 0;
    std::uint64_t cycleTime = 0;
    std::uint32_t dataFormat = kComtradeAscii;
    std::uint32_t analogCount = 0;
    std::uint32_t statusCount = 0;
    std::vector<double> multipliers;
    std::vector<double> offsets;
    std::vector<double> minimums;
    std::vector<double> maximums;
    double timeMultiplier = 1.0;
};

// Time offset of a sample from the first one in microseconds (divided by the
// time multiplier); code 0x734 when it is negative or beyond 32 bits.
ResultOr<std::uint32_t> ComtradeTimeOffsetMicros(std::int64_t time, std::int64_t first, std::int64_t divider,
                                                 double multiplier);

class ComtradeStreamWriter : public IDataImageWriter {
  public:
    ComtradeStreamWriter() = default;

    Result Configure(void* buffer, std::uint32_t capacity, const ComtradeStreamWriterSettings& settings, bool reset);
    Result WriteSample(const IDataSample& sample);

    ResultOr<bool> Write(const IDataSample& sample) override;
    ResultOr<bool> Write(const IDataImageSample& sample) override {
        return Write(static_cast<const IDataSample&>(sample));
    }
    std::int32_t FormatCode() const override { return static_cast<std::int32_t>(settings_.dataFormat); }
    std::int32_t FormatFlag() const override { return 1; }
    Result Reset(bool) override;
    Result Restart(std::uint32_t written) override;
    std::uint32_t SampleCount() const override { return sampleCount_; }
    std::int64_t FirstTimestamp() const override { return firstTime_; }
    std::int64_t LastTimestamp() const override { return lastTime_; }
    bool IsFull() const override { return sampleCount_ >= settings_.samplesPerBuffer; }
    std::uint32_t DataSize() const override { return position_; }
    Result Attach(void* buffer, std::uint32_t size, bool restart) override;

    bool IsAttached() const noexcept { return buffer_ != nullptr; }
    const ComtradeStreamWriterSettings& Settings() const noexcept { return settings_; }
    std::pair<const std::uint8_t*, std::uint32_t> DataSpan() const noexcept { return {buffer_, position_}; }

  private:
    double Raw(std::uint32_t channel, double x) const;

    ComtradeStreamWriterSettings settings_;
    std::uint8_t* buffer_ = nullptr;
    std::uint32_t capacity_ = 0;
    std::uint32_t position_ = 0;
    std::uint32_t sampleCount_ = 0;
    std::uint32_t sampleNumber_ = 0;
    std::int64_t firstTime_ = 0;
    std::int64_t lastTime_ = 0;
    std::uint32_t recordSize_ = 0;
    std::vector<std::uint8_t> staging_;
    std::string line_;
};

// ---- file writer ------------------------------------------------------------------------------

struct ComtradeFileWriterOptions {
    ComtradeConfig config;
    std::uint32_t DataFileType = kComtradeBinary;
    std::uint32_t CffMode = 0;
    std::uint32_t SamplesPerBuffer = 100000;
    std::uint32_t FilesInRingBuffer = 0;
    ComtradeStreamWriterSettings settings;
    std::vector<ComtradeChannelSlot> AnalogChannelMap;
    std::vector<ComtradeChannelSlot> StatusChannelMap;
    std::uint32_t InputSampleSize = 0;
    std::uint32_t MemoryMapped = 0;
    std::int64_t MemMapWindowSize = 0x4000000;
};

class ComtradeFileWriter : public AlyFileWriterBase {
  public:
    ComtradeFileWriter() = default;
    ~ComtradeFileWriter() override;

    Result OpenFile(const std::string& path, const ComtradeFileWriterOptions& options);
    Result OpenDirectory(const std::string& directory, const ComtradeFileWriterOptions& options);
    // Continues a folder of CFF files written in directory mode: the
    // configuration of its last file, the buffer and ring sizes and the time
    // base of its "Analytics.qdx" description. Samples are taken as the
    // converted images (reals, then status words); new files follow the
    // existing ones.
    Result OpenForAppend(const std::string& directory);
    Result WriteSymbolUpload(const QvKpw::SymbolAndTypeUpload& upload);
    Result WriteDescription(const Cfg::PropertyList& properties);
    std::string DescriptionPath() const;
    Result WriteCfgFile();
    const ComtradeFileWriterOptions& GetOptions() const noexcept { return options_; }
    std::uint32_t GetSampleSize() const noexcept { return sampleSize_; }

    // ---- the format's hooks --------------------------------------------------------------
    std::string DataFileExtension() override { return options_.CffMode == 1 ? ".cff" : ".dat"; }
    std::string DataFileName(std::int64_t firstIndex) override;
    Result AppendSample(const IDataSample& sample) override;
    ResultOr<bool> AppendImageSample(const IDataImageSample& sample) override;
    Result FinishBuffer() override;
    bool IsBufferFull() override { return bufferCount_ >= capacity_; }
    Result ResetStream(std::uint32_t flag) override;
    Result ClearBuffer() override;
    std::uint32_t BufferSampleCount() override { return bufferCount_; }
    std::uint32_t BufferCapacity() override { return capacity_; }
    std::int64_t BufferFirstIndex() override { return bufferFirst_; }
    std::int64_t BufferLastIndex() override { return bufferLast_; }
    bool IndexIsDcTime() override { return options_.settings.dcTime; }
    const std::uint8_t* BufferData() override;
    std::uint64_t BufferSize() override;
    std::pair<const std::uint8_t*, std::uint64_t> HeaderBytes() override;
    std::pair<const std::uint8_t*, std::uint64_t> PayloadBytes() override;
    std::uint32_t DataSize() override { return sampleSize_; }
    std::uint64_t CycleTime() override { return static_cast<std::uint64_t>(interval_); }
    bool IsSingleFile() override { return singleFile_; }
    Result OnClose() override;

  private:
    Result Start(const ComtradeFileWriterOptions& options);
    Result BuildCfgText();
    Result AttachBuffer();
    // The image of an input sample through the channel maps.
    const std::uint8_t* Convert(const std::uint8_t* input, std::uint32_t size);
    void Book(std::int64_t time);

    ComtradeStreamWriter writer_;
    std::vector<std::uint8_t> buffer_;
    std::string cfgText_;
    ComtradeCfgPositions positions_;
    ComtradeFileWriterOptions options_;
    std::uint32_t bufferCount_ = 0;
    std::uint32_t fileTotal_ = 0;
    std::uint32_t capacity_ = 0;
    std::int64_t bufferFirst_ = INT64_MIN;
    std::int64_t bufferLast_ = INT64_MIN;
    std::int64_t fileFirst_ = INT64_MIN;
    std::int64_t fileLast_ = INT64_MIN;
    std::int64_t interval_ = 0;
    std::uint32_t sampleSize_ = 0;
    bool singleFile_ = false;
    std::string fileName_;
    std::vector<std::uint8_t> converted_;
    std::vector<std::uint8_t> input_;
    std::string image_;
    // A sample of the current file lay off the grid of its sampling rate
    // (a gap or jitter): the file is then timed by its records' stamps.
    bool offGrid_ = false;
    bool stampsMissing_ = false;
};

// ---- file reader ------------------------------------------------------------------------------

class ComtradeFileReader : public AlyFileReaderBase {
  public:
    class File final : public AlyReaderFileBase {
      public:
        File(const std::string& path, const ComtradeConfig& config, std::int64_t dataOffset, std::int64_t dataSize,
             std::uint32_t memoryMapped, std::int64_t windowSize);
        ~File() override;

        // Counts the samples and dates the file from its size.
        Result Measure();
        bool IsValid() const noexcept { return valid_; }

        bool IsEmpty() override { return count_ == 0; }
        bool IsOpen() override { return static_cast<bool>(stream_); }
        std::uint32_t SampleCount() override { return count_; }
        std::int64_t FirstTime() override { return firstTime_; }
        std::int64_t LastTime() override { return lastTime_; }
        Result Open() override;
        Result Close() override;
        // A combined file that grew is parsed again: its configuration
        // counts the records it holds now.
        Result Refresh() override;
        Result ReadAt(std::int64_t index, IDataSink& sink, std::uint32_t count, std::uint32_t option) override;
        ResultOr<bool> ReadRange(std::int64_t from, std::int64_t to, std::int32_t step, std::int32_t& phase,
                                 IDataSink& sink, bool boundary) override;
        ResultOr<bool> ReadCount(std::int64_t start, std::uint32_t count, std::int32_t step, std::int32_t& phase,
                                 IDataSink& sink, std::uint32_t& written) override;
        Result Reset() override;
        ResultOr<bool> Next() override;
        Result Read(void* destination, std::uint32_t destinationSize, std::int64_t* timestamp,
                    std::uint32_t bufferIndex) override;
        Result ReadCopyInfo(DataArea* areas, std::uint32_t areaCount, std::int64_t* timestamp,
                            std::uint32_t bufferIndex) override;
        std::uint32_t SourceCount() override { return 1; }
        IDataImageSample* ImageSample() override { return view_.get(); }
        bool CurrentRun(std::uint64_t most, ImageRun& run) override {
            return stream_ && reader_.CurrentRun(most, INT64_MIN, INT64_MAX, run);
        }
        void AdvanceInRun(std::uint64_t n) override { reader_.AdvanceInRun(n); }
        ComtradeStreamImageReader& ImageReader() noexcept { return reader_; }
        // For ASCII or binary data that hold fewer readable records than the
        // configuration counts (a record that does not read ends the data,
        // or the file was cut short): the file and the counts, also in the
        // library log; empty otherwise.
        const std::string& RecordsMissingText() const noexcept { return missing_; }
        // The first record's time as the file gives it, before StampAfter.
        std::int64_t WrittenFirstTime() const noexcept { return writtenFirst_; }
        // Times the file's records on after `time` (a file of the folder
        // that starts no later ends there) and measures the file again.
        Result StampAfter(std::int64_t time);
        // The stream the open parsed a combined file through serves the
        // file's first measure (the file is not opened again for it).
        void HoldParsed(std::unique_ptr<std::streambuf> stream) noexcept { parsed_ = std::move(stream); }
        void DropParsed() noexcept { parsed_.reset(); }

      private:
        void DateFrom(std::uint64_t count);
        // Names the records missing from data counted to `count` of `endsamp`.
        void NameMissing(std::uint64_t count, std::uint64_t endsamp);
        void TimeFromRecords(std::int64_t start, bool byRates);
        std::uint64_t AsciiRecordCount(std::uint64_t endsamp) const;
        // The file read from its start: the stream the open parsed the file
        // through, while it holds it (taken once), else opened afresh.
        ResultOr<std::unique_ptr<std::streambuf>> ReadFromStart() const;

        ComtradeConfig config_;
        ComtradeStreamImageReader reader_;
        std::unique_ptr<std::streambuf> stream_;
        mutable std::unique_ptr<std::streambuf> parsed_;
        std::unique_ptr<IDataImageSample> view_;
        std::uint32_t count_ = 0;
        std::int64_t firstTime_ = INT64_MIN;
        std::int64_t lastTime_ = INT64_MAX;
        std::int64_t writtenFirst_ = INT64_MIN;
        std::int64_t stampAfter_ = INT64_MIN;
        std::int64_t dataOffset_ = 0;
        std::int64_t dataSize_ = -1;
        bool valid_ = false;
        std::uint32_t memoryMapped_ = 0;
        std::int64_t windowSize_ = 0x4000000;
        std::string missing_;
    };

    ComtradeFileReader();
    ~ComtradeFileReader() override;

    Result Open(const std::string& path, std::uint32_t memoryMapped = 0, std::int64_t windowSize = 0x4000000);
    Result OpenFile(const std::string& path);
    Result LoadCfg(const std::string& path);
    // `parsed` (null: not kept): the stream the file was parsed through.
    Result LoadCff(const std::string& path, std::int64_t& dataOffset, std::int64_t& dataSize,
                   std::unique_ptr<std::streambuf>* parsed = nullptr);
    Result Refresh();
    Result LoadSymbols(QvKpw::SymbolAndTypeUpload& upload) const;
    // The symbols of the sample image the reader delivers: one LREAL per
    // analog channel (named by its identifier, with its unit), then the
    // status words as UINT "Status_" + word number.
    Result LoadImageSymbols(QvKpw::SymbolAndTypeUpload& upload) const;
    const ComtradeConfig& GetConfig() const noexcept { return config_; }
    // Every file's File::RecordsMissingText, one line per file.
    std::string RecordsMissingText() const;

  private:
    Result AddCff(const std::string& path);
    Result AddDat(const std::string& path);
    void Enter(std::shared_ptr<File> file);

    ComtradeConfig config_;
    std::uint32_t memoryMapped_ = 0;
    std::int64_t windowSize_ = 0x4000000;
    bool singleFile_ = false;
};

}  // namespace QvMeasSrv
