// MAT-file level 5: the element types and array classes, the miMATRIX head
// the writers share, the stream writer of the three layouts this library
// writes (Streaming, Directory, Batch) and the stream image reader that reads
// them back, and MAT files of other origin, sample by sample or variable by
// variable.
//
// Files are outside input: every count taken from a tag is bounded by the end
// of its element and by the stream, products of dimensions are computed in 64
// bits, cell and struct nesting is bounded, inflated images are bounded per
// variable and in total, and every read of a variable stays inside its data.
#pragma once

#include <climits>
#include <cstdint>
#include <memory>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "measlib/foundation/result.h"
#include "measlib/foundation/type_id.h"
#include "measlib/model/config_records.h"
#include "measlib/formats/column_spread.h"
#include "measlib/stream/dataset.h"

namespace QvMeasSrv {

// ---- element types and array classes ----------------------------------------------------------

inline constexpr std::uint32_t miINT8 = 1;
inline constexpr std::uint32_t miUINT8 = 2;
inline constexpr std::uint32_t miINT16 = 3;
inline constexpr std::uint32_t miUINT16 = 4;
inline constexpr std::uint32_t miINT32 = 5;
inline constexpr std::uint32_t miUINT32 = 6;
inline constexpr std::uint32_t miSINGLE = 7;
inline constexpr std::uint32_t miDOUBLE = 9;
inline constexpr std::uint32_t miINT64 = 12;
inline constexpr std::uint32_t miUINT64 = 13;
inline constexpr std::uint32_t miMATRIX = 14;
inline constexpr std::uint32_t miCOMPRESSED = 15;
inline constexpr std::uint32_t miUTF8 = 16;
inline constexpr std::uint32_t miUTF16 = 17;
inline constexpr std::uint32_t miUTF32 = 18;

inline constexpr std::uint8_t mxCELL_CLASS = 1;
inline constexpr std::uint8_t mxSTRUCT_CLASS = 2;
inline constexpr std::uint8_t mxOBJECT_CLASS = 3;
inline constexpr std::uint8_t mxCHAR_CLASS = 4;
inline constexpr std::uint8_t mxSPARSE_CLASS = 5;
inline constexpr std::uint8_t mxDOUBLE_CLASS = 6;
inline constexpr std::uint8_t mxSINGLE_CLASS = 7;
inline constexpr std::uint8_t mxINT8_CLASS = 8;
inline constexpr std::uint8_t mxUINT8_CLASS = 9;
inline constexpr std::uint8_t mxINT16_CLASS = 10;
inline constexpr std::uint8_t mxUINT16_CLASS = 11;
inline constexpr std::uint8_t mxINT32_CLASS = 12;
inline constexpr std::uint8_t mxUINT32_CLASS = 13;
inline constexpr std::uint8_t mxINT64_CLASS = 14;
inline constexpr std::uint8_t mxUINT64_CLASS = 15;

// One channel (one column of values) of a MAT writer, in sample image order.
struct MatChannel {
    MatChannel() = default;
    MatChannel(std::string n, std::uint8_t c, std::uint32_t s) : name(std::move(n)), cls(c), size(s) {}
    std::string name;
    std::uint8_t cls = 0;
    std::uint32_t size = 0;
};

// Bytes of one value of an element type; -1 for the unreadable types.
std::int32_t MatDataTypeSize(std::uint32_t type) noexcept;
// The class values of a TypeId are written in; 0 when there is none.
std::uint8_t MatClassOfType(TypeId typeId) noexcept;
// Bytes of one value of a class; -1 for sparse and classes outside 4..15.
std::int32_t MatClassElementSize(std::uint8_t cls) noexcept;
// Bytes of one channel's value when a symbol of the type and size is split
// into channels: a STRING stays one text channel (a char matrix of one row
// per sample), other types split into their class's elements; 0 when the
// type has no class (the symbol then splits into bytes).
std::uint32_t MatChannelElementSize(TypeId typeId, std::uint32_t symbolSize) noexcept;
std::uint32_t MatDataTypeOfClass(std::uint8_t cls) noexcept;
// The TypeId of a class read back (OBJECT when there is none).
TypeId MatTypeOfClass(std::uint8_t cls) noexcept;
const char* MatClassName(std::uint8_t cls) noexcept;
inline bool MatIsNumericClass(std::uint8_t cls) noexcept { return cls >= mxDOUBLE_CLASS && cls <= mxUINT64_CLASS; }
// Bytes of a miMATRIX element from its tag up to its value tag.
std::uint32_t MatMatrixHeaderSize(std::uint32_t nameLength) noexcept;
// Writes the head of a two-dimensional real miMATRIX element at destination
// and returns the offset where the value tag goes.
std::uint32_t WriteMatMatrixHeader(std::uint8_t* destination, std::uint32_t elementSize, std::uint8_t cls,
                                   std::int32_t rows, std::int32_t columns, const char* name,
                                   std::uint32_t nameLength) noexcept;
// Reads 2, 4 or 8 bytes, byte-reversed when swap is set; missing bytes are 0.
std::uint16_t MatReadUInt16(std::streambuf* stream, bool swap);
std::uint32_t MatReadUInt32(std::streambuf* stream, bool swap);
std::uint64_t MatReadUInt64(std::streambuf* stream, bool swap);

// Time stamp (DC time, ns since 2000, or file time) as the seconds since 1970
// the Streaming and Batch layouts store.
double MatTimeToSeconds(std::int64_t time, bool dcTime) noexcept;
// Seconds since 1970 as DC time; NaN gives no time stamp, values beyond the
// 64-bit range are clamped. Inline: the readers convert a run's stamps in
// one loop.
inline std::int64_t MatSecondsToDcTime(double seconds) noexcept {
    constexpr std::int64_t kDcEpochUnix = 946684800000000000LL;
    // Stamps of the next 29000 years either way: nothing to clamp (and no
    // NaN, which compares false), in one test.
    const double near = seconds * 1e7;
    if (near > -8.2e16 && near < 9.2e16)
        return static_cast<std::int64_t>(near) * 100 - kDcEpochUnix;
    if (seconds != seconds)
        return kNoTimestamp;
    // Whole 100-ns units (the conversion cuts the fraction off, as a
    // truncation would), then nanoseconds from 2000; anything the 64-bit
    // range cannot hold is clamped rather than wrapped. The limit is a whole
    // number: a product reaches it exactly when its whole part does.
    const double units = seconds * 1e7;
    constexpr double kLimit = 9.2e16;  // 100-ns units: about 29000 years
    constexpr std::int64_t kMax = INT64_MAX, kMin = INT64_MIN + 1;
    if (units >= kLimit)
        return kMax;
    if (units <= -kLimit)
        return kMin;
    const std::int64_t ns = static_cast<std::int64_t>(units) * 100;
    return ns < kMin + kDcEpochUnix ? kMin : ns - kDcEpochUnix;
}

// ---- stream writer ----------------------------------------------------------------------------

enum class MatLayout : std::uint8_t { Streaming = 0, Directory = 1, Batch = 2 };

struct MatWriterOptions {
    MatLayout layout = MatLayout::Streaming;
    std::uint8_t secondFlag = 0;
    bool dcTime = false;
    std::uint32_t sampleCapacity = 10000;
    std::uint32_t reserved = 100;
    std::uint32_t sampleSize = 0;
    std::int64_t cycleTime = 0;
    std::vector<MatChannel> channels;
};

inline constexpr std::uint32_t kMatStreamingHeadSize = 184;

class MatStreamWriter : public IDataImageWriter {
  public:
    MatStreamWriter() = default;

    Result Init(const MatWriterOptions& options, void* buffer, std::uint32_t capacity, bool resetTotals);
    Result InitWithHead(const MatWriterOptions& options, void* dataBuffer, std::uint32_t dataCapacity, void* headBuffer,
                        std::uint32_t headCapacity, bool resetTotals);
    // Appends one sample; a full writer fails here (Write answers false).
    Result WriteSample(const IDataSample& sample);
    // Completes the current buffer: the Streaming head totals, or the file
    // image of a Directory or Batch buffer.
    Result Finish();
    std::pair<const std::uint8_t*, std::uint32_t> GetHeaderBytes() const noexcept;
    std::pair<const std::uint8_t*, std::uint32_t> GetBufferBytes() const noexcept;
    // The 128-byte file header for a layout name.
    void WriteFileHeader(std::uint8_t* destination, const char* layoutName) const;

    // One file image sized in advance for maxSamples samples of the
    // Directory layout: "timestamps", one matrix per class of the channels
    // ("data_" and the class name, a channel per row, a sample per column)
    // and "names". Once it exists, GetHeaderBytes hands it out.
    Result PrepareDirectoryImage(std::uint32_t maxSamples);
    // Turns the current buffer into writes into that image (values and the
    // sample counts); a buffer that would pass the reserved samples is
    // refused.
    Result BuildImageUpdates();
    struct ImageUpdate {
        std::uint64_t offset = 0;
        const std::uint8_t* data = nullptr;
        std::uint32_t length = 0;
    };
    const std::vector<ImageUpdate>& GetImageUpdates() const noexcept { return updates_; }
    std::uint64_t GetPreallocatedSize() const noexcept { return preallocated_.size(); }
    // The samples of the buffer count as placed: the next buffer follows.
    Result TruncateSamples() { return Restart(0); }

    std::uint32_t GetRowSize() const noexcept { return rowSize_; }
    std::uint32_t GetSampleCapacity() const noexcept { return sampleCapacity_; }
    const MatWriterOptions& GetOptions() const noexcept { return options_; }
    bool IsReady() const noexcept;
    bool IsEmpty() const noexcept { return sampleCount_ == 0 && runningTotal_ == 0; }

    // Data sink and writer.
    ResultOr<bool> Write(const IDataSample& sample) override;
    ResultOr<bool> Write(const IDataImageSample& sample) override {
        return Write(static_cast<const IDataSample&>(sample));
    }
    std::int32_t FormatCode() const override { return 0x100; }
    std::int32_t FormatFlag() const override { return 1; }
    // Starts a new file (totals 0); with restart also forgets the time stamps.
    Result Reset(bool restart) override;
    // Starts the next buffer of the same file.
    Result Restart(std::uint32_t position) override;
    std::uint32_t SampleCount() const override { return sampleCount_; }
    std::int64_t FirstTimestamp() const override { return firstTime_; }
    std::int64_t LastTimestamp() const override { return lastTime_; }
    bool IsFull() const override { return sampleCount_ >= sampleCapacity_; }
    std::uint32_t DataSize() const override;
    Result Attach(void* buffer, std::uint32_t size, bool restart) override;

  private:
    Result StreamingSetup(bool resetTotals);
    void BatchSetup();
    void UpdateHead();
    Result BuildFileImage();
    const char* LayoutName() const noexcept;

    MatWriterOptions options_;
    std::uint8_t* head_ = nullptr;
    std::uint32_t headCapacity_ = 0;
    std::uint32_t headUsed_ = 0;
    std::uint8_t* data_ = nullptr;
    std::uint32_t dataCapacity_ = 0;
    std::uint32_t position_ = 0;
    std::uint32_t sampleCount_ = 0;
    std::uint32_t runningTotal_ = 0;
    std::uint32_t sampleCapacity_ = 0;
    std::int64_t firstTime_ = 0;
    std::int64_t lastTime_ = 0;
    std::uint32_t rowSize_ = 0;
    std::uint32_t channelCount_ = 0;
    std::vector<std::uint8_t> scratch_;
    std::vector<std::uint8_t> fileImage_;
    std::vector<std::vector<std::uint8_t>> batchValues_;
    std::vector<double> batchTimes_;

    // The pre-allocated Directory image: where "timestamps" (first) and
    // each class group keep their fields.
    struct ImageRecord {
        std::uint64_t sizeField = 0;
        std::uint64_t countField = 0;
        std::uint64_t valueBytesField = 0;
        std::uint64_t values = 0;
        std::uint32_t bytesPerSample = 0;
        std::uint32_t channelCount = 0;
        std::uint32_t elementSize = 0;
        std::uint8_t cls = 0;
        std::vector<std::uint32_t> channels;
    };
    std::vector<ImageRecord> imageRecords_;
    std::vector<std::uint8_t> preallocated_;
    std::uint32_t preallocatedSamples_ = 0;
    std::vector<std::uint8_t> timeScratch_;
    std::vector<std::vector<std::uint8_t>> groupScratch_;
    std::uint32_t sampleTotalCell_ = 0;
    std::vector<std::uint32_t> valueBytesCells_;
    std::vector<ImageUpdate> updates_;
};

// ---- stream image reader ----------------------------------------------------------------------

enum class MatReadStrategy : std::uint8_t { None = 0, Streaming = 1, Directory = 2, Batch = 3, Matrix = 4 };

// One entry of the variable directory.
struct MatVariable {
    std::string Name;
    std::uint8_t Class = 0;
    bool Complex = false;
    bool Logical = false;
    std::vector<std::int32_t> Dimensions;
    std::int32_t Rows = 0;
    std::int32_t Columns = 0;
    std::uint32_t DataType = 0;
    std::int32_t ElementSize = -1;
    std::int64_t DataPosition = 0;
    // Bytes of the real part as its tag gives them; reads never pass them.
    std::uint64_t DataBytes = 0;
    bool Compressed = false;
    std::int32_t Root = -1;
    std::uint32_t ImagDataType = 0;
    std::int64_t ImagPosition = 0;
    std::uint64_t ImagBytes = 0;
    std::uint32_t NonZeroMax = 0;
    std::int64_t RowIndexPosition = 0;
    std::uint32_t RowIndexBytes = 0;
    std::int64_t ColumnPointerPosition = 0;
    std::uint32_t ColumnPointerBytes = 0;
    std::vector<std::string> FieldNames;
    std::vector<MatVariable> SubVariables;
    std::string Text;

    // Rows x Columns in 64 bits (negative dimensions count as 0).
    std::uint64_t ElementCount() const noexcept;
};

struct MatChannelInfo {
    std::string Name;
    TypeId Type = TypeId::OBJECT;
    std::uint32_t ElementSize = 0;
    std::uint32_t SampleCount = 0;
};

struct MatChannelSlot {
    std::uint32_t VariableIndex = 0;
    std::uint32_t Column = 0;
    std::uint32_t Offset = 0;
};

bool MatIsTimestampName(const MatVariable& variable) noexcept;

class MatSource;
class MatInflater;
class FileStreamBuf;

class MatStreamImageReader : public IDataImageReader {
  public:
    // Deepest cell and struct nesting a file may have.
    static constexpr std::uint32_t kMaxNesting = 32;
    static constexpr std::uint64_t kMaxCompressedBytes = 0x10000000;
    static constexpr std::uint64_t kMaxInflatedBytes = 0x20000000;
    // All inflated images of one file together.
    static constexpr std::uint64_t kMaxTotalInflatedBytes = 0x40000000;
    // A compressed numeric vector that inflates to at least this many bytes,
    // or one the images already held leave no room for, is not held: its
    // values are inflated block by block as they are read (a second inflate
    // of the whole stream, slower than holding it), and only the blocks'
    // buffers count against the total.
    static constexpr std::uint64_t kMinStreamedInflate = 0x4000000;

    MatStreamImageReader();
    ~MatStreamImageReader() override;

    Result Open(std::streambuf* stream, std::uint32_t startOffset);
    // Bytes all inflated images of one file may hold together; variables
    // beyond it are left out like variables that do not inflate.
    void SetTotalInflateLimit(std::uint64_t bytes) noexcept { totalInflateLimit_ = bytes; }
    void Clear();
    bool IsOpen() const noexcept { return stream_ != nullptr && strategy_ != MatReadStrategy::None; }
    std::uint32_t GetSampleCount() const noexcept { return sampleCount_; }
    std::int64_t GetCycleTime() const noexcept { return cycleTime_; }
    bool IsDcTime() const noexcept { return dcFlag_; }
    MatReadStrategy GetStrategy() const noexcept { return strategy_; }
    const std::vector<MatChannelInfo>& GetChannels() const noexcept { return channels_; }
    const std::vector<MatVariable>& GetVariables() const noexcept { return variables_; }
    // The top-level variables the sample view leaves out, each as
    // "'name' (why)": texts, cells, structures, variables of another length
    // than the samples, variables that do not inflate, ...; top-level
    // elements that hold no variable; and bytes after the last variable
    // that are no whole element (a file cut short), but in a file of the
    // Streaming layout, which ends so by design.
    const std::vector<std::string>& LeftOutVariables() const noexcept { return leftOut_; }
    bool IsByteSwapped() const noexcept { return swap_; }

    // Whole-variable access.
    Result ReadVariableData(std::uint32_t index, std::vector<std::uint8_t>& bytes);
    Result ReadVariableImagData(std::uint32_t index, std::vector<std::uint8_t>& bytes);
    Result ReadSubVariableData(std::uint32_t index, std::uint32_t sub, std::vector<std::uint8_t>& bytes);
    Result ReadSubVariableImagData(std::uint32_t index, std::uint32_t sub, std::vector<std::uint8_t>& bytes);
    Result ReadSparseRowIndices(std::uint32_t index, std::vector<std::int32_t>& values);
    Result ReadSparseColumnPointers(std::uint32_t index, std::vector<std::int32_t>& values);
    Result ReadVariableDenseData(std::uint32_t index, std::vector<double>& values);
    std::string VariableText(std::uint32_t index) const;
    // A type description of a variable: a list for a cell, a structure of
    // its fields for a struct or object, a string for text, an array of its
    // elements for numeric and sparse arrays (a single real element: the
    // basic type of its class).
    Cfg::Type VariableType(std::uint32_t index) const;

    // Image reader.
    std::uint32_t SourceCount() override { return 1; }
    Result Reset() override;
    // Positions the reader before sample `index`: the next Next reads it.
    // The image keeps the sample read last.
    void SeekBefore(std::uint32_t index) noexcept { index_ = static_cast<std::int64_t>(index) - 1; }
    ResultOr<bool> Next() override;
    // The stamp of sample `index` as a walk reaching it gives it, its
    // values read too (a sample that does not read fails here as there),
    // with the reader left on it: the sample is decoded alone, not with the
    // run a walk decodes from it. 0x70C NotFound beyond the last sample.
    ResultOr<std::int64_t> SampleTime(std::uint32_t index);
    // At most `most` samples decoded with the current one, from it on, as a
    // run that ends before the first later sample stamped outside [from, to]
    // (false when the reader is on no sample of a run).
    bool CurrentRun(std::uint64_t most, std::int64_t from, std::int64_t to, ImageRun& run);
    // Makes the sample n on from the current one (inside its run) current.
    void AdvanceInRun(std::uint64_t n) noexcept;
    Result Read(void* destination, std::uint32_t destinationSize, std::int64_t* timestamp,
                std::uint32_t bufferIndex) override;
    Result ReadCopyInfo(DataArea* areas, std::uint32_t areaCount, std::int64_t* timestamp,
                        std::uint32_t bufferIndex) override;
    std::int64_t CurrentTimestamp() override;
    std::uint32_t CurrentSize(std::uint32_t) override { return imageSize_ >= 8 ? imageSize_ - 8 : 0; }
    const std::uint8_t* CurrentData(std::uint32_t) override { return current_ != nullptr ? current_ + 8 : nullptr; }

  private:
    Result ReadHeader();
    Result ScanElements();
    bool ParseMatrixHeader(MatSource& source, MatVariable& variable, std::int64_t end);
    bool ParseMatrixBody(MatSource& source, MatVariable& variable, std::int64_t end, std::uint32_t depth);
    bool ParseChildren(MatSource& source, MatVariable& variable, std::uint64_t count, std::int64_t end,
                       std::uint32_t depth);
    Result DecompressVariable(std::uint32_t index);
    // The compressed variable `index` (`packed` bytes of stream) parsed as
    // its stream inflates: true when it is a large numeric vector, read from
    // then on block by block; false (and nothing kept) otherwise.
    bool StreamVariable(std::uint32_t index, std::uint32_t packed);
    Result DiscoverChannels();
    // Sparse numeric variables whose dense form is of a sane size are read
    // as channels through a dense copy (kept after the variables).
    void ExpandSparseVariables();
    const MatVariable& VariableAt(std::uint32_t index) const noexcept {
        return index < variables_.size() ? variables_[index] : dense_[index - variables_.size()];
    }
    ResultOr<bool> DiscoverStreaming();
    Result CheckStoredSizes() const;
    std::uint64_t ChannelLimit() const noexcept;
    // 1: channels found, 0: none (the caller falls back), -1: too many
    // channels, -2: samples counted from an empty matrix alone.
    int ScanVectorsAndMatrices(MatReadStrategy remembered);
    Result DiscoverDirectory();
    // A char matrix of one row per sample (a text channel of the library's
    // Batch and Directory files).
    bool IsTextChannel(const MatVariable& variable, std::uint32_t samples) const noexcept;
    void AddTextChannel(std::uint32_t index, std::uint64_t& offset);
    bool ReadText(const MatVariable& variable, std::uint64_t sample, std::uint8_t* slot, std::uint32_t width);
    Result ReadNames(const MatVariable& names, std::vector<std::string>& out);
    // Reads n bytes at position of a variable's data (its root's image or
    // the stream); false when the range is not there.
    bool ReadBytes(const MatVariable& variable, std::int64_t position, void* destination, std::uint64_t n);
    // The same through read window `window` for sample reads that walk a
    // variable's data in order: the stream is read a window at a time, up
    // to `end` (the end of the part being read), not element by element.
    bool ReadBytesWindowed(const MatVariable& variable, std::int64_t position, void* destination, std::uint64_t n,
                           std::int64_t end, std::size_t window);
    Result ReadElementBytes(const MatVariable& variable, std::int64_t position, std::uint64_t available,
                            std::uint64_t count, std::int32_t elementSize, const char* failure,
                            std::vector<std::uint8_t>& bytes);
    ResultOr<const MatVariable*> FindSubVariable(std::uint32_t index, std::uint32_t sub);
    Result ReadInt32Array(const MatVariable& variable, std::int64_t position, std::uint64_t bytes, const char* failure,
                          std::vector<std::int32_t>& values);
    bool ReadElement(const MatVariable& variable, std::uint64_t elementIndex, std::uint8_t* slot,
                     std::uint32_t slotSize, std::uint8_t slotClass, std::size_t window);
    // One element of a stored part (real or imaginary) converted into the
    // slot's class.
    bool ReadStoredElement(const MatVariable& variable, std::uint32_t type, std::int32_t elementSize,
                           std::int64_t position, std::uint64_t bytes, std::uint64_t elementIndex, std::uint8_t* slot,
                           std::uint32_t slotSize, std::uint8_t slotClass, std::size_t window);
    // Arrays of more than two dimensions are seen as Rows x (the product of
    // the others), as their column-major data lies.
    void FoldTrailingDimensions();
    // Lists every top-level variable that gives no channel (and is no time
    // stamp or channel names variable) with its reason.
    void NoteLeftOutVariables();
    bool ReadTime(const MatVariable& variable, std::uint64_t index, std::int64_t& time);
    // One sample into `image` (imageSize_ bytes).
    Result ReadSample(std::int64_t index, std::uint8_t* image);
    Result ReadStreamingSample(std::int64_t index, std::uint8_t* image);
    Result ReadTableSample(std::int64_t index, bool directory, std::uint8_t* image);
    // Decodes the samples from `index` on into the run: in bulk, each
    // channel's values of the run read at once, or else one sample at a
    // time up to the first that does not read (whose failure is returned
    // when it is the first of the run); at most `most` samples.
    Result FillRun(std::int64_t index, std::uint32_t most = UINT32_MAX);
    bool FillRunInBulk(std::int64_t index, std::uint32_t count);
    // The values [first, first + count) of a variable's real part in the
    // host's byte order, where they lie in an inflated image or read into
    // `room` (room for them, null when there is none); null unless every
    // one is stored.
    const std::uint8_t* ColumnValues(const MatVariable& v, std::uint64_t first, std::uint32_t count,
                                     std::uint8_t* room);
    // Whether channel k's values of a run are one column of its variable
    // stored as the channel holds them (read, or taken where they lie).
    bool ReadsAsColumn(std::size_t k) const noexcept;
    // Lays the run's block out for the file's longest run (once).
    void PlaceRun();
    bool FillStreamingRun(std::int64_t index, std::uint32_t count);
    // Stored elements first, first + stride, ... (count of them) of one part
    // of a variable in their stored form and host byte order; null when the
    // range is not all there. The span of the last call is kept for the
    // other channels of the same matrix.
    const std::uint8_t* ReadSpan(const MatVariable& variable, std::uint32_t variableIndex, bool imaginary,
                                 std::uint64_t first, std::uint64_t stride, std::uint32_t count);
    const MatVariable* Find(const char* name, std::uint8_t cls) const;

    std::streambuf* stream_ = nullptr;
    // The stream as a file's stream buffer, which reads at a position
    // without a seek (null when it is another kind).
    FileStreamBuf* positioned_ = nullptr;
    std::uint32_t startOffset_ = 0;
    std::int64_t streamEnd_ = 0;
    bool swap_ = false;
    MatReadStrategy strategy_ = MatReadStrategy::None;
    std::vector<MatVariable> variables_;
    // Dense copies of sparse variables, indexed after variables_.
    std::vector<MatVariable> dense_;
    std::vector<MatChannelInfo> channels_;
    std::int64_t index_ = -1;
    std::uint32_t sampleCount_ = 0;
    std::uint32_t imageSize_ = 0;
    std::vector<std::uint8_t> image_;
    // Samples decoded ahead: runCount_ images of imageSize_ bytes from
    // sample runFirst_ on; current_ is the current sample's image (image_
    // before the first sample). The block holds the images, their stamps
    // and the columns read for them (PlaceRun).
    std::vector<std::uint8_t> run_;
    // Where the images in run_ start (a multiple of 64).
    std::uint8_t* runImages_ = nullptr;
    // The longest run the block is laid out for (0: none yet), and per
    // channel where its column lies from runImages_ on (0: none, its
    // values are taken where they lie or read otherwise).
    std::uint32_t runPlaced_ = 0;
    std::vector<std::uint64_t> columnAt_;
    std::int64_t runFirst_ = 0;
    std::uint32_t runCount_ = 0;
    const std::uint8_t* current_ = nullptr;
    // The current sample's stamp (a run's images decoded in bulk leave
    // their first 8 bytes unwritten: the run's stamps are beside them).
    std::int64_t currentStamp_ = 0;
    // The stamps of the run's samples, from runFirst_ on (in run_, at a
    // multiple of 64 bytes).
    std::int64_t* runStamps_ = nullptr;
    // The run's stamps are its samples' numbers (sample k stamped k + 1).
    bool runNumbered_ = false;
    // The least and the greatest stamp of the run, where its stamps were
    // turned from the file's in one loop (runBounded_): a range holding
    // both takes the run from any sample of it on without a test per stamp.
    bool runBounded_ = false;
    std::int64_t runLeast_ = 0;
    std::int64_t runGreatest_ = 0;
    // The channels' values spread into the run's images together.
    std::vector<Detail::SpreadColumn> spreadColumns_;
    std::vector<std::uint8_t> span_;
    std::vector<std::uint8_t> spanRaw_;
    std::uint32_t spanVariable_ = 0xFFFFFFFF;
    bool spanImaginary_ = false;
    std::uint64_t spanFirst_ = 0;
    std::uint64_t spanStride_ = 0;
    std::uint32_t spanCount_ = 0;
    std::vector<std::vector<std::uint8_t>> images_;
    // Per variable, its stream inflated as it is read (null unless so).
    std::vector<std::unique_ptr<MatInflater>> inflaters_;
    std::uint64_t inflatedTotal_ = 0;
    std::uint64_t totalInflateLimit_ = kMaxTotalInflatedBytes;
    std::vector<std::uint8_t> column_;
    std::uint32_t dataVariable_ = 0xFFFFFFFF;
    std::uint32_t channelCount_ = 0;
    std::int32_t timeVariable_ = -1;
    bool dcFlag_ = false;
    std::int64_t cycleTime_ = 0;
    std::vector<MatChannelSlot> slots_;
    std::vector<std::uint8_t> slotClasses_;
    // Complex channels: real and imaginary part side by side in the slot.
    std::vector<std::uint8_t> slotComplex_;
    // The variable each dense copy was made from.
    std::vector<std::uint32_t> denseSource_;
    // Why the open or the channel discovery left a variable out (by index).
    std::vector<std::string> reasons_;
    std::vector<std::string> leftOut_;
    // Top-level elements that hold no variable and bytes after the last
    // variable that are no whole element, as left-out entries.
    std::vector<std::string> skippedLeftOut_;
    // Read windows of the sample reads (two per channel, real and
    // imaginary part, then the time stamps), filled on first use.
    struct ReadWindow {
        std::int64_t start = 0;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<ReadWindow> windows_;
};

}  // namespace QvMeasSrv
