// DIAdem data sets: the text ".DAT" header (a global block and one block per
// channel of "key,value" lines), the conversion of stored values of every
// DIAdem data type, the stream image reader of channel data in BLOCK,
// CHANNEL_WISE and ASCII layout, and the file reader of a header file or a
// folder of them.
//
// Headers are outside input: a data file is named by a bare file name in the
// header's own folder, never by a path, so a header cannot make the reader
// open a file elsewhere.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include "measlib/foundation/result.h"
#include "measlib/foundation/type_id.h"
#include "measlib/model/config_records.h"
#include "measlib/model/symbol_upload.h"
#include "measlib/stores/file_reader_base.h"
#include "measlib/stores/file_writer_base.h"
#include "measlib/stream/dataset.h"

namespace QvMeasSrv {

enum DiademDataType : std::uint32_t {
    kDiademReal32 = 0,
    kDiademReal48 = 1,
    kDiademReal64 = 2,
    kDiademMsReal32 = 3,
    kDiademInt16 = 4,
    kDiademInt32 = 5,
    kDiademWord8 = 6,
    kDiademWord16 = 7,
    kDiademWord32 = 8,
    kDiademTwoC12 = 9,
    kDiademTwoC16 = 10,
    kDiademAscii = 11,
};

struct DiademProperty {
    std::string name;
    std::string value;
};

struct DiademGlobalHeader {
    std::string text101;
    std::vector<DiademProperty> properties;
    std::string text103;
    std::string text104;
    std::string text105;
    std::string text110;
    double noValue = 9.9e34;
    std::uint32_t byteOrder = 0;
    std::string text1;
    std::string text2;
};

struct DiademChannelInfo {
    std::string name;
    std::string text201;
    std::string unit;
    std::uint32_t implicit = 0;
    std::string fileName;
    std::uint32_t channelWise = 0;
    std::uint32_t dataType = kDiademReal64;
    std::string typeAnnotation;
    std::uint32_t mask = 0;
    std::uint32_t valueCount = 0;
    std::uint32_t startPosition = 0;
    std::uint32_t stride = 0;
    std::uint32_t value223 = 0;
    std::string separator;
    std::string decimalText;
    std::string exponentText;
    double factor = 1.0;
    double offset = 0.0;
    std::int64_t offsetInteger = 0;
    double minimum = 0.0;
    double maximum = 0.0;
    std::uint32_t value252 = 0;
    std::uint32_t isTime = 0;
    double fillValue = 0.0;
    double reals270[6] = {};
    std::int32_t integers280[5] = {};
    std::string text300;
    std::string text301;
    // Writing: byte offset of the channel's value in the input sample image;
    // -1 places it after the channel before it. Not part of the header.
    std::int64_t inputOffset = -1;
};

struct DiademFile {
    DiademGlobalHeader global;
    std::vector<DiademChannelInfo> channels;
};

Result DiademParseHeader(const char* text, std::size_t length, DiademFile& file);
Result DiademBuildHeaderText(const DiademFile& file, std::string& text);

// The channel whose layout, data type and separator describe a header's
// stored values: its first explicit channel (an implicit channel, such as a
// time channel listed first, stores none), or the first channel when all
// are implicit. The channel list must not be empty.
inline const DiademChannelInfo& DiademLeadChannel(const std::vector<DiademChannelInfo>& channels) {
    for (const DiademChannelInfo& c : channels)
        if (c.implicit != 1)
            return c;
    return channels.front();
}

std::uint32_t DiademDataTypeSize(std::uint32_t code);
const char* DiademDataTypeName(std::uint32_t code);
std::uint32_t DiademDataTypeFromName(const std::string& name);
double DiademValueToDouble(const std::uint8_t* bytes, std::uint32_t code);
// Stores x as a value of the type, in the processor's byte order: integers
// truncated toward zero and held to their range (a NaN stores 0), REAL32 the
// nearest float; REAL48, MSREAL32, ASCII and unknown codes write nothing.
void EncodeDiademValue(std::uint8_t* destination, std::uint32_t code, double x);
// Reads an ASCII value with the decimal character; a text that is no number
// is logged as an error and reads as 0.0.
double DiademParseAsciiDouble(const char* text, std::size_t length, char decimal);
// Prints x with "%.*g", the decimal character for '.' and, unless it is 'e'
// or 'E', the exponent character for the exponent letter; the length
// written, 0 when the text does not fit the buffer.
std::size_t FormatDiademAsciiDouble(char* buffer, std::size_t size, std::uint32_t precision, char decimal,
                                    char exponent, double x);
// Whether the data files a header names hold different channels side by
// side (true) or pieces of the same channels, as a writer's successive
// files do (false): a file's explicit channel named like one of the first
// file's makes them pieces. Channel-wise storage (mode 1) always lies side
// by side; a single file never does.
bool DiademFilesSideBySide(const std::vector<DiademChannelInfo>& channels, const std::vector<std::string>& names,
                           std::uint32_t mode);

// One data source of a data set: a stream and the byte offset of its data.
struct DiademBufferEntry {
    std::streambuf* stream = nullptr;
    std::uint64_t offset = 0;
};

class DiademStreamImageReader : public IDataImageReader {
  public:
    Result SetBuffer(std::streambuf* stream, std::uint64_t offset);
    Result SetBuffers(const DiademBufferEntry* entries, std::uint32_t count);
    // native: the stored bytes of every channel not marked as time; else one
    // scaled real per channel.
    Result SetHeader(const DiademFile& header, bool native);
    void SetStartTime(std::int64_t time) noexcept { startTime_ = time; }
    void SetTimeStep(std::int64_t step) noexcept { timeStep_ = step < 2 ? 1 : step; }
    std::uint32_t SampleCount() const noexcept { return sampleCount_; }
    // Moves on over up to `n` samples without reading them where the data
    // lets it find a sample's place (the rows of one binary file); answers
    // how many it passed (0 where each is read). Next then reads the
    // sample after them.
    std::uint32_t Skip(std::uint32_t n);

    std::uint32_t SourceCount() override { return 1; }
    Result Reset() override;
    ResultOr<bool> Next() override;
    Result Read(void* destination, std::uint32_t destinationSize, std::int64_t* timestamp,
                std::uint32_t bufferIndex) override;
    Result ReadCopyInfo(DataArea* areas, std::uint32_t areaCount, std::int64_t* timestamp,
                        std::uint32_t bufferIndex) override;
    std::int64_t CurrentTimestamp() override { return currentTime_; }
    std::uint32_t CurrentSize(std::uint32_t) override { return static_cast<std::uint32_t>(image_.size()); }
    const std::uint8_t* CurrentData(std::uint32_t) override { return image_.data(); }

  private:
    struct ChannelState {
        std::uint64_t base = 0;
        std::uint32_t valueCount = 0;
        std::uint32_t read = 0;
        std::uint32_t entry = 0;
        std::uint32_t stride = 0;
        // The channel's bytes read ahead from its file, starting at windowAt.
        std::vector<std::uint8_t> window;
        std::uint64_t windowAt = 0;
    };

    // The `element` bytes at `at` of the channel's file, from its window
    // (read ahead when `at` is not in it); false when the file ends first.
    bool ChannelValueAt(ChannelState& s, std::streambuf* stream, std::uint64_t at, std::uint64_t step,
                        std::uint32_t element, std::uint8_t* out);
    ResultOr<bool> ReadBinary(bool channelWise);
    ResultOr<bool> ReadAscii();
    bool ReadLine(std::string& line);
    void Store(std::size_t& at, const DiademChannelInfo& channel, const std::uint8_t* bytes, double value,
               bool hasBytes);

    std::streambuf* main_ = nullptr;
    std::uint64_t mainOffset_ = 0;
    DiademFile header_;
    bool channelWise_ = false;
    bool swap_ = false;
    bool native_ = false;
    bool ascii_ = false;
    std::vector<std::uint8_t> image_;
    std::uint32_t sampleIndex_ = 0;
    std::uint32_t sampleCount_ = 0;
    std::int64_t currentTime_ = 0;
    std::int64_t startTime_ = 0;
    std::int64_t timeStep_ = 1;
    std::vector<ChannelState> states_;
    std::vector<DiademBufferEntry> entries_;
    std::string line_;
    // The bytes of one row of a binary file that holds the channels as the
    // header lists them, read together (0: read value by value).
    std::uint32_t rowBytes_ = 0;
    std::vector<std::uint8_t> row_;
};

// The DIAdem data type that stores values of a basic type (BOOL and USINT
// WORD8, SINT 12, INT INT16, DINT INT32, LINT 13, UINT WORD16, UDINT WORD32,
// ULINT 14, REAL REAL32, LREAL REAL64; 15 for the others).
std::uint32_t DiademDataTypeOf(TypeId type);
// Appends one channel per element of a symbol of a basic type at the
// symbol's offset. A symbol of another type, or whose size is no whole
// number of its elements, is appended as one WORD8 channel per byte and the
// answer is false (the writers refuse such symbols).
bool DiademAppendChannels(std::vector<DiademChannelInfo>& channels, const std::string& name, TypeId type,
                          std::uint32_t size, std::uint32_t offset, const std::string& typeName,
                          const std::string& unit);

// ---- read maps ------------------------------------------------------------------------

// Where one value of a read sample (the file reader delivers one real per
// channel of the header, in header order) goes in a store's image, and in
// which type it is stored there.
struct DiademReadMapEntry {
    std::uint32_t sourceOffset = 0;
    std::uint32_t targetOffset = 0;
    TypeId targetType = TypeId::LREAL;
};
using DiademReadMap = std::vector<DiademReadMapEntry>;

// Positions in the channel list of the channels that carry one value each
// in a sample: explicit, not time, up to the first channel whose name
// repeats (a header merged from several data files of one recording).
std::vector<std::size_t> DiademDataChannels(const std::vector<DiademChannelInfo>& channels);
// The basic type the library's writer annotated the channel with
// ("QvMeas|Type:<name>", a basic type with a size); None without one.
TypeId DiademAnnotatedType(const DiademChannelInfo& channel);
// The basic type a channel is read back as: its annotation, else the type
// of its stored values, else LREAL.
TypeId DiademChannelTypeId(const DiademChannelInfo& channel);
// The map from the samples of the channels onto an image laid out by the
// symbols: one entry per element of each symbol (a symbol whose size is not
// a whole number of its elements gives USINT bytes), filled from the data
// channels in order. Empty when the image size is 0, a symbol lies outside
// the image, there are fewer data channels than entries, or the samples
// already are such images.
DiademReadMap DiademBuildReadMap(const std::vector<DiademChannelInfo>& channels,
                                 const std::vector<Cfg::Symbol>& symbols, std::uint32_t imageSize);
// The map onto the image of the upload built from the channels (the data
// channels packed, each in DiademChannelTypeId); empty when the samples
// already are such images.
DiademReadMap DiademBuildChannelMap(const std::vector<DiademChannelInfo>& channels);
// Fills the image from one read sample; values outside either buffer are
// left 0.
void DiademConvertSample(const std::uint8_t* sample, std::size_t sampleLength, const DiademReadMap& map,
                         std::uint8_t* image, std::size_t imageLength);
// Logs a warning when the symbols of a sidecar give a channel another type
// than its annotation; the sidecar stays in force.
void DiademReconcileSidecar(const std::vector<DiademChannelInfo>& channels, const std::vector<Cfg::Symbol>& symbols,
                            const std::string& sidecarName);

// Converts every sample through a read map on its way to the target sink;
// an empty map passes samples unchanged. The map is borrowed.
class DiademConvertSink final : public IDataSink {
  public:
    DiademConvertSink(IDataSink& target, const DiademReadMap& map, std::uint32_t imageSize)
        : target_(target), map_(map), image_(imageSize, 0) {}
    ResultOr<bool> Write(const IDataSample& sample) override;

  private:
    IDataSink& target_;
    const DiademReadMap& map_;
    std::vector<std::uint8_t> image_;
    std::vector<std::uint8_t> scratch_;
};

// Why an event-based stream is refused: the files keep no per-sample time.
inline constexpr const char* kDiademNoSampleTimestamps =
    "DIAdem files hold no per-sample time stamps: a stream whose samples carry their own time stamps cannot be "
    "written as DIAdem.";

struct DiademFileWriterOptions {
    explicit DiademFileWriterOptions(bool dc = true) : dcTime(dc) {}
    bool dcTime = true;
    // Samples carry their own time stamps: refused by the writer, whose
    // files time every sample by the start and the cycle time.
    bool eventBased = false;
    std::uint32_t samplesPerBuffer = 64;
    std::int64_t cycleTime = 0;
    // 11 writes ASCII data, every other value binary REAL64.
    std::uint32_t dataType = kDiademReal64;
    // Channels of the input image: each channel's dataType is the type of
    // its value in the input, inputOffset where that value lies.
    std::vector<DiademChannelInfo> channels;
    // Bytes of one input sample image; 0: the end of the last channel.
    std::uint32_t sampleSize = 0;
    std::string separator = ";";
    char decimalChar = '.';
    // Exponent letter of ASCII values ('E' and 'e' keep the printed 'e').
    char exponentChar = 'E';
    std::uint32_t precision = 17;
    // Directory mode: buffers per data file (0 counts as 1), data files kept
    // by the ring (0: all), and data files named by the time of their first
    // sample (else by its time value in decimal).
    std::uint32_t buffersPerFile = 1;
    std::uint32_t filesInRing = 0;
    bool nameByTime = true;
    // 1: data files are written through a memory mapping of this window.
    std::uint32_t memoryMapped = 0;
    std::uint64_t memMapWindowSize = 0x4000000;
    // Key 101 of every header; none when empty.
    std::string description;
};

// Lays samples out as the rows of a DIAdem data file in a buffer it is
// given: one REAL64 per explicit channel (processor byte order), or one
// text line of the explicit channels' values (the separator between them,
// or each on its own line with "CRLF"; CR LF ends a row), each value taken
// from the input image at the channel's offset in its stored type. A row
// that does not fit is not written (Write answers false) and leaves the
// buffer as it was. Per channel it counts the values and keeps the
// smallest and largest finite one, until the statistics are cleared.
class DiademStreamWriter final : public IDataImageWriter {
  public:
    struct Statistics {
        double minimum = 0;
        double maximum = 0;
        std::uint32_t valueCount = 0;
        // At least one finite value seen.
        bool valid = false;
    };

    // Bytes of one input image: the options' sample size, or the end of
    // the last channel.
    static std::uint64_t InputSizeOf(const DiademFileWriterOptions& options);
    // Bytes the longest row of one sample can take.
    static std::uint64_t RowBound(const DiademFileWriterOptions& options);

    // Takes the options and the buffer (used, sample count and times 0)
    // and clears the statistics.
    Result Init(const DiademFileWriterOptions& options, std::uint8_t* buffer, std::uint32_t capacity);
    std::uint32_t InputSize() const noexcept { return inputSize_; }
    const std::uint8_t* BufferData() const noexcept { return buffer_; }
    bool HasBuffer() const noexcept { return buffer_ != nullptr && capacity_ != 0; }
    const std::vector<Statistics>& GetStatistics() const noexcept { return statistics_; }
    void ClearStatistics() { statistics_.assign(options_.channels.size(), Statistics()); }

    ResultOr<bool> Write(const IDataSample& sample) override;
    ResultOr<bool> Write(const IDataImageSample& sample) override;
    std::int32_t FormatCode() const override { return 0; }
    std::int32_t FormatFlag() const override { return 0; }
    // Empties the buffer (used, sample count and times 0).
    Result Reset(bool restart) override;
    // The sample count becomes `position`; used and times 0.
    Result Restart(std::uint32_t position) override;
    std::uint32_t SampleCount() const override { return sampleCount_; }
    std::int64_t FirstTimestamp() const override { return firstTime_; }
    std::int64_t LastTimestamp() const override { return lastTime_; }
    bool IsFull() const override;
    std::uint32_t DataSize() const override { return static_cast<std::uint32_t>(used_); }
    Result Attach(void* buffer, std::uint32_t size, bool restart) override;

  private:
    bool WriteRow(const std::uint8_t* image, std::uint32_t size, std::int64_t time);
    bool Put(const char* bytes, std::size_t n);

    DiademFileWriterOptions options_;
    std::uint8_t* buffer_ = nullptr;
    std::uint32_t capacity_ = 0;
    std::uint64_t used_ = 0;
    std::uint32_t sampleCount_ = 0;
    std::int64_t firstTime_ = 0;
    std::int64_t lastTime_ = 0;
    std::uint32_t inputSize_ = 0;
    // Per channel: where its value lies in the input image.
    std::vector<std::uint64_t> offsets_;
    std::vector<Statistics> statistics_;
    std::vector<std::uint8_t> input_;
};

// Writes one data file ("*.r64" REAL64 rows, or "*.asc" text rows) and its
// ".dat" header beside it, rewritten whole through a temporary file on every
// header update.
class DiademFileWriter : public AlyFileWriterBase {
  public:
    DiademFileWriter() = default;
    ~DiademFileWriter() override;

    Result OpenFile(const std::string& path, const DiademFileWriterOptions& options);
    // A folder of rotating data files, each with its own ".dat" header; the
    // headers of data files the ring removed are removed as well.
    Result OpenDirectory(const std::string& directory, const DiademFileWriterOptions& options);
    // Completes the data files on disk: writes the header of every data
    // file whose sample count changed since its header was written, and
    // removes the headers of data files the ring removed. Called after a
    // flush (sync) and on close; headers are left untouched otherwise.
    Result Rotate();
    // The sidecars of an analytics store: the symbol upload "Analytics.qsx"
    // and the stream description "Analytics.qdx".
    Result WriteSymbolUpload(const QvKpw::SymbolAndTypeUpload& upload);
    Result WriteDescription(const Cfg::PropertyList& properties);
    // The JSON text of the folder's "Analytics.qdx" (the writer need not be
    // open: the folder it was last opened on).
    Result ReadDescription(std::string& json);
    std::string HeaderPath() const;

    std::string DataFileExtension() override { return options_.dataType == kDiademAscii ? ".asc" : ".r64"; }
    std::string DataFileName(std::int64_t firstIndex) override;
    Result AppendSample(const IDataSample& sample) override;
    ResultOr<bool> AppendImageSample(const IDataImageSample& sample) override;
    bool IsBufferFull() override { return stream_.IsFull(); }
    Result ResetStream(std::uint32_t) override { return ClearBuffer(); }
    Result ClearBuffer() override;
    std::uint32_t BufferSampleCount() override { return stream_.SampleCount(); }
    std::uint32_t BufferCapacity() override { return options_.samplesPerBuffer; }
    std::int64_t BufferFirstIndex() override { return stream_.FirstTimestamp(); }
    std::int64_t BufferLastIndex() override { return stream_.LastTimestamp(); }
    bool IndexIsDcTime() override { return options_.dcTime; }
    const std::uint8_t* BufferData() override { return stream_.DataSize() == 0 ? nullptr : stream_.BufferData(); }
    std::uint64_t BufferSize() override { return stream_.DataSize(); }
    std::pair<const std::uint8_t*, std::uint64_t> HeaderBytes() override { return {nullptr, 0}; }
    std::pair<const std::uint8_t*, std::uint64_t> PayloadBytes() override { return {BufferData(), BufferSize()}; }
    std::uint32_t DataSize() override { return stream_.InputSize(); }
    std::uint64_t CycleTime() override { return static_cast<std::uint64_t>(options_.cycleTime); }
    bool IsSingleFile() override { return singleFile_; }
    Result FinishBuffer() override;
    Result OnClose() override { return Rotate(); }

  private:
    using Statistics = DiademStreamWriter::Statistics;
    // What the header of one data file needs besides the base's count.
    struct Record {
        std::string name;
        std::int64_t first = INT64_MIN;
        std::vector<Statistics> statistics;
        // The count the file's header on disk holds; none yet.
        std::int64_t headerCount = -1;
    };
    Result Prepare(const std::string& directory, const DiademFileWriterOptions& options);
    Result WriteHeader(const Record& record, std::uint32_t count);
    std::string HeaderPathOf(const std::string& dataFile) const;

    DiademFileWriterOptions options_;
    // The folder of the last open, kept after the close for ReadDescription.
    std::string folder_;
    bool singleFile_ = true;
    std::vector<Record> records_;
    std::string fileName_;
    // The buffer the stream writer fills, sized for its longest rows.
    std::vector<std::uint8_t> storage_;
    DiademStreamWriter stream_;
    std::int64_t fileFirst_ = INT64_MIN;
    // The time the next sample of the data file must have: a data file
    // times its samples by its start and cycle.
    std::int64_t nextOnGrid_ = INT64_MIN;
    Result CheckOnGrid(std::int64_t time) const;
};

// Reads the data sets of a ".DAT" header file or of every header of a folder
// as one stream of real images (one LREAL per channel, scaled).
class DiademFileReader : public AlyFileReaderBase {
  public:
    class File;

    DiademFileReader();
    ~DiademFileReader() override;

    // accessMode 1 reads the data files through a memory mapping of the
    // window size, any other value through file streams.
    Result Open(const std::string& path, std::int32_t accessMode = 0, std::uint64_t windowSize = 0x4000000);
    // Reads the headers again and adds the data files that appeared since;
    // files already open stay as they are, the newest is measured again.
    // Files that cannot be read yet are left for a later refresh.
    Result Refresh();
    // The upload of the first ".qsx" sidecar of 64 bytes or more in the
    // reader's folder, else one symbol per data channel of the current
    // header in the type it is read back as, packed.
    Result LoadSymbols();
    // One LREAL symbol per channel of the current header: the images the
    // reader itself delivers.
    Result LoadRealSymbols();
    // The sidecar LoadSymbols took; empty when it built the upload.
    const std::string& SidecarPath() const noexcept { return sidecar_; }
    const QvKpw::SymbolAndTypeUpload& GetSymbolUpload() const noexcept { return upload_; }
    const DiademFile& GetCurrentFile() const noexcept { return current_; }
    std::int64_t CycleTime() const noexcept { return cycleTime_; }

  private:
    Result Discover(const std::string& stem);
    Result OpenDataFiles(bool refresh = false);
    std::int64_t StartOf(const std::string& dataFile) const;
    // The current header cut to one data file: the implicit channels and
    // the channels stored in that file.
    DiademFile HeaderOf(const std::string& dataFile) const;

    // A parsed header, valid while its file keeps its size and last-write
    // time (0 when either could not be read: parsed again every time).
    struct CachedHeader {
        std::uint64_t size = 0;
        std::uint64_t lastWrite = 0;
        DiademFile header;
    };
    // Reads a header, or takes it from the cache when the file is unchanged
    // and not the newest (which a writer may still be extending). Nothing
    // when the file vanished since the folder was listed.
    ResultOr<const DiademFile*> CachedOrParsed(const std::string& path, bool newest);

    DiademFile current_;
    // Every header parsed so far, by path.
    std::map<std::string, CachedHeader> headerCache_;
    std::string stem_;
    QvKpw::SymbolAndTypeUpload upload_;
    std::string sidecar_;
    std::int64_t cycleTime_ = 0;
    bool dcTime_ = false;
    std::int64_t startTime_ = INT64_MIN;
    std::int32_t accessMode_ = 0;
    std::uint64_t windowSize_ = 0x4000000;
};

}  // namespace QvMeasSrv
