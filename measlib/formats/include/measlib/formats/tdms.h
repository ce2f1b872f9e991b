// TDMS files: the data type codes, time stamps and object paths of the
// segment format, and the stream writer that fills one segment at a time in
// memory (lead-in, metadata, interleaved or contiguous raw data) and writes
// continuation segments of 28 bytes while the shape and time line of the
// stream stay the same.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <memory>
#include <streambuf>

#include "measlib/foundation/result.h"
#include "measlib/foundation/type_id.h"
#include "measlib/model/config_records.h"
#include "measlib/formats/column_spread.h"
#include "measlib/stream/dataset.h"

namespace QvMeasSrv {

inline constexpr std::uint32_t kTdmsLeadInSize = 28;
inline constexpr std::uint32_t kTdmsVersion = 4713;
inline constexpr std::uint32_t kTdmsTocMetaData = 0x02;
inline constexpr std::uint32_t kTdmsTocNewObjectList = 0x04;
inline constexpr std::uint32_t kTdmsTocRawData = 0x08;
inline constexpr std::uint32_t kTdmsTocInterleaved = 0x20;
inline constexpr std::uint32_t kTdmsTocBigEndian = 0x40;
inline constexpr std::uint32_t kTdmsTocDaqmx = 0x80;

inline constexpr std::uint32_t kTdmsInt8 = 1;
inline constexpr std::uint32_t kTdmsInt16 = 2;
inline constexpr std::uint32_t kTdmsInt32 = 3;
inline constexpr std::uint32_t kTdmsInt64 = 4;
inline constexpr std::uint32_t kTdmsUInt8 = 5;
inline constexpr std::uint32_t kTdmsUInt16 = 6;
inline constexpr std::uint32_t kTdmsUInt32 = 7;
inline constexpr std::uint32_t kTdmsUInt64 = 8;
inline constexpr std::uint32_t kTdmsSingle = 9;
inline constexpr std::uint32_t kTdmsDouble = 10;
inline constexpr std::uint32_t kTdmsString = 32;
inline constexpr std::uint32_t kTdmsBoolean = 33;
inline constexpr std::uint32_t kTdmsTimeStamp = 68;

// Bytes of a value of a data type code; 0 for strings and unknown codes.
std::uint32_t TdmsTypeSize(std::uint32_t code) noexcept;
// The data type code values of a basic type are written with; 0 when it has
// none (strings and objects are written as bytes).
std::uint32_t TdmsTypeCodeOf(TypeId typeId) noexcept;

// A TDMS time stamp: 2^-64 s fractions, then seconds since 1904-01-01 UTC.
struct TdmsTimestamp {
    std::uint64_t fraction = 0;
    std::int64_t seconds = 0;
};
TdmsTimestamp TdmsTimestampFromDcTime(std::int64_t dcTime) noexcept;
TdmsTimestamp TdmsTimestampFromFileTime(std::int64_t fileTime) noexcept;
std::int64_t TdmsTimestampToDcTime(const TdmsTimestamp& t) noexcept;
std::int64_t TdmsTimestampToFileTime(const TdmsTimestamp& t) noexcept;

// "/'group'" and "/'group'/'channel'", quotes inside names doubled.
std::string TdmsGroupPath(const std::string& group);
std::string TdmsChannelPath(const std::string& group, const std::string& channel);

// One property: kind 1 a real number, kind 2 an integer, kind 3 a time
// stamp (integer = seconds, fraction = fraction); strings by their text.
struct TdmsProperty {
    std::string name;
    std::uint32_t dataType = 0;
    std::uint32_t kind = 0;
    double real = 0.0;
    std::uint64_t integer = 0;
    std::uint64_t fraction = 0;
    std::string text;
};

struct TdmsChannelSetup {
    std::string name;
    std::string groupName;
    std::uint32_t dataType = 0;
    std::uint32_t elementSize = 0;
    std::vector<TdmsProperty> properties;
};

struct TdmsGroupSetup {
    std::string name;
    std::vector<TdmsProperty> properties;
    bool hasCycleTime = false;
    std::int64_t cycleTime = 0;
    bool hasStartTime = false;
    std::int64_t startTime = 0;
};

struct TdmsWriterSetup {
    explicit TdmsWriterSetup(bool dc = true) : dcTime(dc) {}
    bool dcTime = true;
    bool eventBased = false;
    bool interleaved = true;
    std::uint32_t samplesPerSegment = 0;
    std::uint32_t sampleSize = 0;
    std::int64_t cycleTime = 0;
    std::uint32_t version = kTdmsVersion;
    std::string defaultGroupName;
    std::vector<TdmsChannelSetup> channels;
    std::vector<TdmsProperty> defaultGroupProperties;
    std::vector<TdmsGroupSetup> groups;
    // The last channel is a time stamp channel the writer fills with each
    // sample's time (a sample image holds the other channels only); the
    // groups then carry no cycle time.
    bool timeChannel = false;
};

// Gives an event-based setup, or one without any cycle time, a time stamp
// channel "TimeStamp" in its default group (after the other channels) that
// keeps every sample's time; other setups stay as they are.
void AddTdmsTimeChannel(TdmsWriterSetup& setup);

// The basic type values of a data type code are read as (OBJECT when none).
TypeId TdmsTypeIdOf(std::uint32_t code) noexcept;
// "wf_start_time", "wf_increment", "wf_start_offset" and "wf_samples" of an
// equidistant stream (the writer fills in start and count per segment);
// none for an event-based one.
std::vector<TdmsProperty> TdmsWaveformProperties(std::int64_t cycleTime, bool dcTime, bool eventBased,
                                                 std::uint32_t samples);
// Appends "unit_string" for a unit that is not empty.
void TdmsAddUnitProperty(std::vector<TdmsProperty>& properties, const std::string& unit);
// The text of the first "unit_string" property; empty without one.
std::string TdmsFindUnit(const std::vector<TdmsProperty>& properties);
// The group properties the writer adds itself ("CycleTime",
// "StartTimestamp", "DcTime").
bool IsTdmsReservedGroupProperty(const std::string& name) noexcept;
// Puts the source properties whose names the target lacks in front of it.
void TdmsMergeProperties(std::vector<TdmsProperty>& target, const std::vector<TdmsProperty>& source);
// Reads one "/'name'" component at position; false when there is none.
bool TdmsReadPathComponent(const std::string& path, std::size_t& position, std::string& name);

// Bytes of the metadata the writer writes for a setup (lead-in excluded).
std::uint64_t TdmsMetadataSize(const TdmsWriterSetup& setup);

class TdmsStreamWriter : public IDataImageWriter {
  public:
    TdmsStreamWriter() = default;

    Result Attach(void* buffer, std::uint32_t size, const TdmsWriterSetup& setup, bool writeLeadIn);
    Result AttachSplit(void* dataBuffer, std::uint32_t dataSize, void* headBuffer, std::uint32_t headSize,
                       const TdmsWriterSetup& setup, bool writeLeadIn);
    Result AppendSample(const IDataSample& sample);
    // One sample of one group's channels only (their values back to back in
    // channel order); contiguous layout only.
    Result WriteGroupSample(std::uint32_t group, const IDataSample& sample);
    Result WriteGroupSampleByName(const std::string& group, const IDataSample& sample);
    // The groups in the order of their first channel.
    std::vector<std::string> GroupNames() const;
    // Makes head and data a complete segment: metadata again when the
    // stream cannot continue without it, packed columns, the next-segment
    // offset and the values known only now.
    Result PrepareSegment();
    bool CanContinueWithoutMetadata() const;
    // A segment of metadata only that brings "wf_start_time" and
    // "wf_samples" up to date where segments without metadata followed the
    // last metadata written (other readers take the last values of a
    // property); empty when nothing is out of date.
    std::vector<std::uint8_t> ClosingSegment() const;

    const TdmsWriterSetup& Setup() const noexcept { return setup_; }
    std::pair<const std::uint8_t*, std::uint32_t> HeadSpan() const noexcept { return {head_, headUsed_}; }
    std::pair<const std::uint8_t*, std::uint64_t> DataSpan() const noexcept { return {data_, dataUsed_}; }
    std::uint32_t MetadataSize() const noexcept { return metadataSize_; }

    ResultOr<bool> Write(const IDataSample& sample) override;
    ResultOr<bool> Write(const IDataImageSample& sample) override;
    std::int32_t FormatCode() const override { return 0; }
    std::int32_t FormatFlag() const override { return 1; }
    // A new file: the next segment carries full metadata.
    Result Reset(bool restart) override;
    // Ends the segment; the next one starts with a continuation lead-in.
    Result Restart(std::uint32_t position) override;
    std::uint32_t SampleCount() const override { return sampleCount_; }
    std::int64_t FirstTimestamp() const override { return firstTime_; }
    std::int64_t LastTimestamp() const override { return lastTime_; }
    bool IsFull() const override;
    std::uint32_t DataSize() const override { return headUsed_ + static_cast<std::uint32_t>(dataUsed_); }
    Result Attach(void* buffer, std::uint32_t size, bool restart) override {
        return Attach(buffer, size, setup_, restart);
    }

  private:
    Result Configure(bool writeLeadIn);
    void ComputeLayout();
    Result WriteLeadIn();
    Result WriteMetadata();
    void PackColumns(bool packed);
    Result UpdateLeadIn();
    void Scatter(const std::uint8_t* sample);
    void CountSample(std::int64_t time);
    std::uint32_t RowSize() const noexcept { return setup_.sampleSize + (setup_.timeChannel ? 16u : 0u); }
    void PutTime(std::uint8_t* at, std::int64_t time) const;
    // Without a time stamp channel a segment times its samples by its start
    // and cycle: a sample off that grid is refused, never moved onto it.
    Result CheckOnGrid(std::int64_t time, std::int64_t first, std::uint32_t count, std::int64_t cycle) const;

    TdmsWriterSetup setup_;
    std::uint32_t metadataSize_ = 0;
    std::uint8_t* head_ = nullptr;
    std::uint32_t headCapacity_ = 0;
    std::uint32_t headUsed_ = 0;
    std::uint8_t* data_ = nullptr;
    std::uint32_t dataCapacity_ = 0;
    std::uint64_t dataUsed_ = 0;
    std::uint32_t sampleCount_ = 0;
    std::int64_t firstTime_ = 0;
    std::int64_t lastTime_ = 0;
    std::vector<std::uint32_t> startTimePositions_;
    std::vector<std::pair<std::int64_t, bool>> groupFirstTimes_;
    std::vector<std::uint32_t> valueCountPositions_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> waveformStartPositions_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> waveformSamplesPositions_;
    std::vector<std::uint32_t> columnSourceOffsets_;
    std::vector<std::uint64_t> columnRegions_;
    std::vector<std::uint32_t> columnSizes_;
    std::vector<std::uint32_t> columnGroups_;
    std::vector<std::uint32_t> groupCounts_;
    std::vector<std::int64_t> groupCycles_;
    std::vector<std::vector<std::uint32_t>> groupColumns_;
    std::vector<std::vector<std::uint32_t>> groupSourceOffsets_;
    std::vector<std::uint8_t> scratch_;
    bool compacted_ = false;
    std::vector<std::uint32_t> previousCounts_;
    std::int64_t expectedNextStart_ = 0;
    // Per group, the waveform the channels' values form: the time of its
    // first value and the values before the current segment. A gap in the
    // time line starts a new one.
    std::vector<std::int64_t> waveStart_;
    std::vector<std::uint64_t> waveCount_;
    std::vector<bool> waveValid_;
    // Per group, the waveform values of the segment last prepared and of the
    // last metadata written.
    std::vector<std::pair<std::int64_t, std::uint64_t>> segmentWave_;
    std::vector<std::pair<std::int64_t, std::uint64_t>> writtenWave_;
    std::pair<std::int64_t, std::uint64_t> WaveOf(std::uint32_t group) const;
};

// ---- reading ----------------------------------------------------------------------------------

inline constexpr std::uint32_t kTdmsMaxStringLength = 16777216;

struct TdmsReaderChannel {
    std::string path;
    std::uint32_t dataType = 0;
    std::uint32_t elementSize = 0;
    std::uint64_t textBytes = 0;
    std::uint64_t valueCount = 0;
    std::uint32_t chunkOffset = 0;
    bool active = false;
    std::vector<TdmsProperty> properties;
    std::uint32_t daqmxBufferIndex = 0;
    std::uint32_t daqmxByteOffset = 0;
    std::uint32_t daqmxBitmap = 0;
    bool digitalLine = false;
    bool daqmx = false;
};

// The quoted components of an object path ('' inside stands for ').
std::vector<std::string> TdmsSplitPath(const std::string& path);

// Parses a TDMS stream one segment at a time: lead-in, object list with raw
// data indexes and properties, the channel layout of the segment, the
// selection of one group and the timing of the segment. Every read of the
// metadata stays before the segment's raw data, every count is bounded by
// the bytes it claims, and text sizes are bounded by the segment.
class TdmsBaseReader {
  public:
    TdmsBaseReader() = default;
    TdmsBaseReader(const TdmsBaseReader&) = delete;
    TdmsBaseReader& operator=(const TdmsBaseReader&) = delete;
    virtual ~TdmsBaseReader() = default;
    virtual Result ParseSegment(std::streambuf* stream, std::uint64_t position);

    bool IsParsed() const noexcept { return parsed_; }
    std::uint32_t GetVersion() const noexcept { return version_; }
    std::uint64_t GetNextSegmentOffset() const noexcept { return nextSegmentOffset_; }
    std::uint64_t GetRawDataOffset() const noexcept { return rawDataOffset_; }
    // The bytes of the lead-in the last parse read.
    const std::uint8_t* RawLeadIn() const noexcept { return leadIn_; }
    bool HasMetadata() const noexcept { return (flags_ & kTdmsTocMetaData) != 0; }
    bool HasNewObjectList() const noexcept { return (flags_ & kTdmsTocNewObjectList) != 0; }
    bool HasRawData() const noexcept { return (flags_ & kTdmsTocRawData) != 0; }
    // The last parse followed the segment parsed before it and left its
    // objects (channels, their indexes and properties) as they stood.
    bool ObjectsAsBefore() const noexcept { return objectsKept_; }
    bool IsInterleaved() const noexcept { return (flags_ & kTdmsTocInterleaved) != 0; }
    std::uint32_t GetSampleCount() const noexcept { return sampleCount_; }
    std::uint32_t GetChunkSize() const noexcept { return chunkSize_; }
    // Bytes of the segment's raw data that no whole chunk of its objects
    // fills (all of them when no object takes any), and a chunk's bytes.
    std::uint64_t GetUnfilledRawBytes() const noexcept { return unfilledRaw_; }
    std::uint64_t GetRawChunkBytes() const noexcept { return rawChunkBytes_; }
    std::uint32_t GetChannelCount() const noexcept { return static_cast<std::uint32_t>(channels_.size()); }
    const std::vector<TdmsReaderChannel>& GetChannels() const noexcept { return channels_; }
    const std::vector<TdmsProperty>& GetGroupProperties() const noexcept { return groupProperties_; }
    std::int64_t GetStartTime() const noexcept { return startTime_; }
    std::int64_t GetCycleTime() const noexcept { return cycleTime_; }
    std::int64_t GetEndTime() const noexcept;
    bool HasCycleTimeConflict() const noexcept { return cycleConflict_; }
    bool IsDcTime() const noexcept { return dcTime_; }
    void SetGroupFilter(const std::string& group) { groupFilter_ = group; }
    // The stream's size as a walk over its segments measured it once (the
    // segments are parsed within it instead of measuring it anew each).
    void SetKnownStreamSize(std::uint64_t size) noexcept { knownSize_ = size; }
    const std::string& GetGroupFilter() const noexcept { return groupFilter_; }
    bool IsChannelSelected(std::uint32_t index) const noexcept;
    // Selected, active and not left out of the sample image.
    bool IsChannelInImage(std::uint32_t index) const noexcept;
    // Channels (paths) the sample image leaves out because they do not hold
    // values in every segment of the samples, each with the reason.
    const std::vector<std::pair<std::string, std::string>>& LeftOutChannels() const noexcept { return leftOut_; }
    // Whole chunks of the current segment: its raw data repeats the
    // objects' chunk (every channel's values) until the segment's end.
    std::uint64_t GetChunkCount() const noexcept { return chunkCount_; }
    std::vector<TdmsGroupSetup> ListGroups() const;
    // The channel whose time stamps time the samples of the segment: the
    // first selected active time stamp channel when no cycle time is in
    // effect; -1 when there is none.
    std::int32_t TimeChannel() const noexcept;
    // The time stamp value `valueIndex` of the time channel in the current
    // segment (moves the stream position); false when it cannot be read.
    bool ReadTimeChannelValue(std::uint64_t valueIndex, std::int64_t& time);

  protected:
    // Reads within [position, limit) of the stream; false on a short read.
    bool ReadExact(void* destination, std::uint64_t n);
    bool SeekTo(std::uint64_t position);
    // Byte offset of each channel's values from the start of the raw data
    // in the contiguous layout.
    std::vector<std::uint64_t> ContiguousBlockOffsets() const;
    bool Swapped() const noexcept { return (flags_ & kTdmsTocBigEndian) != 0; }

    std::streambuf* stream_ = nullptr;
    std::uint64_t streamSize_ = 0;
    std::uint64_t knownSize_ = UINT64_MAX;
    // Set before parsing the segment that follows the one parsed last on
    // the same stream: the size measured last serves when the segment lies
    // whole within it (a file only grows; one that may have grown past it is
    // measured anew).
    bool sizeMayServe_ = false;
    // The segment's lead-in gives its end, and it lies within the size.
    bool wholeInSize_ = false;
    // The segment's metadata, read in one piece and parsed from memory
    // (from `heldStart_` on, while `held_`).
    std::vector<std::uint8_t> heldMetadata_;
    std::uint64_t heldStart_ = 0;
    bool held_ = false;
    // The metadata parsed last (while `lastValid_`), the flags it was read
    // with and the bytes its parse took: the same bytes again on the same
    // walk leave the objects as they stand (a parse of them is idempotent).
    std::vector<std::uint8_t> lastMetadata_;
    std::uint64_t lastSize_ = 0;
    std::uint64_t lastUsed_ = 0;
    std::uint32_t lastFlags_ = 0;
    bool lastValid_ = false;
    // The segment parsed last followed a segment parsed whole and changed
    // no object (no metadata, or the metadata parsed before).
    bool objectsKept_ = false;
    // The timing the properties declared at the last whole parse.
    struct DeclaredTiming {
        bool dcTime = false, cycleSeen = false, cycleConflict = false, hasStart = false;
        std::int64_t start = 0, cycle = 0;
    } timing_;
    bool timingValid_ = false;
    std::uint8_t leadIn_[kTdmsLeadInSize] = {};
    std::uint64_t position_ = 0;
    std::uint64_t limit_ = 0;
    std::uint64_t segmentStart_ = 0;
    std::uint32_t flags_ = kTdmsTocInterleaved;
    std::uint32_t version_ = kTdmsVersion;
    std::uint64_t nextSegmentOffset_ = 0;
    std::uint64_t rawDataOffset_ = 0;
    std::vector<TdmsReaderChannel> channels_;
    std::vector<TdmsProperty> groupProperties_;
    std::vector<std::string> propertyOwners_;
    std::string currentGroup_;
    std::uint32_t chunkSize_ = 0;
    std::uint32_t sampleCount_ = 0;
    // Contiguous layout: bytes of one chunk and samples per chunk.
    std::uint64_t chunkBytes_ = 0;
    std::uint32_t perChunk_ = 0;
    std::uint64_t chunkCount_ = 1;
    // Rows of a last chunk cut short whose values all arrived.
    std::uint64_t partialRows_ = 0;
    std::uint64_t unfilledRaw_ = 0;
    std::uint64_t rawChunkBytes_ = 0;
    std::vector<std::pair<std::string, std::string>> leftOut_;
    std::int64_t startTime_ = 0;
    std::int64_t cycleTime_ = 0;
    bool cycleSeen_ = false;
    bool cycleConflict_ = false;
    bool dcTime_ = false;
    std::string groupFilter_;
    std::vector<bool> selection_;
    bool parsed_ = false;
    // Timing the properties in effect declare (an object keeps its
    // properties until a later segment changes them).
    bool hasDeclaredStart_ = false;
    std::int64_t declaredStart_ = 0;
    std::int64_t declaredCycle_ = 0;
    // The time line of the segment parsed before, for the segment that
    // follows it: a segment whose declared start did not change continues it.
    bool chainValid_ = false;
    std::uint64_t chainNext_ = 0;
    std::int64_t chainStart_ = 0;
    std::int64_t chainCycle_ = 0;
    std::uint32_t chainCount_ = 0;
    bool chainHasDeclaredStart_ = false;
    std::int64_t chainDeclaredStart_ = 0;
    // Channels that are not in the current object list, with their last
    // index (data type 0 when they never had one) and properties.
    std::vector<TdmsReaderChannel> keptChannels_;
    // Where each path lies in channels_ and keptChannels_ (a path is in each
    // at most once), so that an object is found at once however many the
    // segment lists.
    std::unordered_map<std::string, std::size_t> channelAt_;
    std::unordered_map<std::string, std::size_t> keptAt_;
    // A new object list being parsed: channels_ before repeatAt_ are listed
    // again, the others are those of the list before still to come.
    bool repeating_ = false;
    std::size_t repeatAt_ = 0;
    std::string objectPath_;
    bool daqmx_ = false;
    std::uint32_t daqmxStride_ = 0;
    std::vector<std::uint32_t> daqmxWidths_;
    std::vector<std::uint32_t> daqmxOffsets_;

  private:
    Result ReadLeadIn();
    Result ParseMetadata();
    Result ParseObject(std::uint32_t& propertyCount, std::vector<TdmsProperty>*& target, bool& groupTarget);
    Result ParseProperty(TdmsProperty& property);
    Result ComputeTiming();
    void ContinueTimeLine(std::uint64_t position);
    TdmsReaderChannel& KeptChannel(const std::string& path);
    TdmsReaderChannel* ListedChannel(const std::string& path);
    // A channel joins the object list; one leaves the kept channels.
    TdmsReaderChannel& AddListedChannel(TdmsReaderChannel&& channel);
    void DropKeptChannel(const std::string& path);
    // While a new object list lists the channels of the list before in
    // their order, each stays in its place: the channel at the cursor when
    // `path` is its path and `listedAgain`, else null (and the channels from
    // the cursor on are kept aside, as `EndRepeat` does).
    TdmsReaderChannel* RepeatedChannel(const std::string& path, bool listedAgain);
    // The channels of the list before not listed again are kept aside.
    void EndRepeat();
    bool RepeatCandidateHasIndex() const noexcept {
        return repeating_ && repeatAt_ < channels_.size() && channels_[repeatAt_].dataType != 0;
    }
    void ClearListedChannels();
    void StoreProperty(std::vector<TdmsProperty>& target, bool group, TdmsProperty&& property);
    Result ComputeChannelLayout();
    void ApplyGroupFilter();
    std::uint64_t RowsArrived(std::uint64_t bytes) const;
    std::uint32_t ContiguousSampleCount(std::uint64_t perChunk) const;
    void ResolveGroupTiming(const std::string& group, bool useDefaults, bool& hasCycle, std::int64_t& cycle,
                            bool& hasStart, std::int64_t& start) const;
    template <typename T>
    bool ReadNumber(T& value);
    Result ReadU32(std::uint32_t& value);
    Result ReadU64(std::uint64_t& value);
    Result ReadString(std::string& text);
};

// Samples of a TDMS stream: source 0 is one chunk of the segment (every
// active channel at its chunk offset, or the selected group's channels
// packed), sources 1..n the current values of the text channels.
class TdmsStreamImageReader : public TdmsBaseReader, public IDataImageReader {
  public:
    // Largest chunk and DAQmx row one sample may have.
    static constexpr std::uint32_t kMaxChunkSize = 0x1000000;

    TdmsStreamImageReader();
    ~TdmsStreamImageReader() override;

    Result ParseSegment(std::streambuf* stream, std::uint64_t position) override;
    // Opens the stream at its first segment (ParseSegment).
    Result Open(std::streambuf* stream, std::uint64_t position) { return ParseSegment(stream, position); }
    bool IsOpen() const noexcept { return parsed_ && stream_ != nullptr; }
    // Lets go of the stream (the group filter stays).
    void Close();
    void SetGroupName(const std::string& group) { SetGroupFilter(group); }
    // Start time of the first segment as it was opened (calibrated from a
    // time stamp channel when the segment has no timing).
    std::int64_t StartTime() const noexcept { return firstStartTime_; }
    // Cycle time of the first segment as it was opened; 0 when a time stamp
    // channel times the samples.
    std::int64_t CycleTime() const noexcept { return firstCycleTime_; }
    bool HasMixedCycleTimes() const noexcept { return mixedCycles_; }
    // The time stamp channel that timed the first segment as it was opened;
    // -1 when there is none.
    std::int32_t OpenedTimeChannel() const noexcept { return firstTimeChannel_; }
    // False when the segments holding samples do not all carry the same
    // channels (groups written at their own rates, in segments of their
    // own), which no single sample image describes. `groups` receives every
    // group that holds channels with data, in order of appearance. Without
    // a group filter the answer comes from the walk over the segments the
    // open made; else the metadata of every segment is walked. The stream
    // position is kept.
    bool SegmentsShareChannels(std::vector<std::string>& groups);
    bool IsChannelInGroup(std::uint32_t index) const noexcept { return IsChannelSelected(index); }

    // Samples of the range [from, to]; a step of 2 or more writes one sample
    // and passes over step - 1 (skip carries over between calls); with
    // widen the last sample before from comes first and the first sample
    // after to last, when the stream has them (neither counts for the
    // step). True when the range or the data ended, false when the sink
    // asked to stop.
    ResultOr<bool> ReadRange(std::int64_t from, std::int64_t to, std::int32_t step, std::int32_t& skip, IDataSink& sink,
                             bool widen);
    // At most maxCount samples from from on; count grows by each written.
    ResultOr<bool> ReadCount(std::int64_t from, std::uint32_t maxCount, std::int32_t step, std::int32_t& skip,
                             IDataSink& sink, std::uint32_t& count);
    // Samples and last time stamp of the whole stream, counted from the
    // segment lead-ins (segments counted before, by the open's walk or an
    // earlier count, are not parsed again while the stream below them stays
    // the same). The stream position is kept.
    bool CountSamples(std::uint32_t& count, std::int64_t& lastTime);
    // Where the segments the last walk from the stream's start found whole
    // end (0 when it found none or began elsewhere): a check of the
    // segments' lead-ins can go on from there.
    std::uint64_t WholeSegmentsEnd() const noexcept {
        return scan_.origin == 0 && firstSegmentOffset_ == 0 ? scan_.next : 0;
    }
    // The first whole segment the walks found whose raw data no whole chunk
    // of its objects fills: where it starts, its raw data's bytes and a
    // chunk's (0 when no object takes any); false when there is none.
    bool FirstUnfilledSegment(std::uint64_t& at, std::uint64_t& raw, std::uint64_t& chunk) const noexcept {
        at = scan_.unfilledAt;
        raw = scan_.unfilledRaw;
        chunk = scan_.unfilledChunk;
        return raw != 0;
    }
    std::uint32_t SampleCount();
    std::int64_t LastTime();
    // The 28 bytes at offset, when they are a lead-in.
    bool ReadLeadInAt(std::uint64_t offset, std::uint8_t* buffer);
    // One symbol (and type) per channel of the sample image.
    void DiscoverSymbols(std::vector<Cfg::Symbol>& symbols, std::vector<Cfg::Type>& types) const;

    std::uint32_t SourceCount() override { return 1 + static_cast<std::uint32_t>(textColumns_.size()); }
    Result Reset() override;
    ResultOr<bool> Next() override;
    // At most `most` samples decoded with the current one, from it on, as a
    // run that ends before the first later sample stamped outside [from, to]
    // (false when the reader is on no sample of a run, or the samples have
    // text sources).
    bool CurrentRun(std::uint64_t most, std::int64_t from, std::int64_t to, ImageRun& run);
    // Makes the sample n on from the current one (inside its run) current.
    void AdvanceInRun(std::uint64_t n);
    Result Read(void* destination, std::uint32_t destinationSize, std::int64_t* timestamp,
                std::uint32_t bufferIndex) override;
    Result ReadCopyInfo(DataArea* areas, std::uint32_t areaCount, std::int64_t* timestamp,
                        std::uint32_t bufferIndex) override;
    std::int64_t CurrentTimestamp() override { return currentTime_; }
    std::uint32_t CurrentSize(std::uint32_t index) override;
    const std::uint8_t* CurrentData(std::uint32_t index) override;

  private:
    struct TextColumn {
        std::uint32_t channel = 0;
        std::uint64_t perChunk = 0;
        std::vector<std::uint32_t> ends;
        std::vector<std::uint8_t> bytes;
    };
    Result EnterSegment(bool first);
    Result PreReadText();
    bool ReadOneSample();
    // Decodes the samples from index to the end of the window at once into
    // sample images (the window's rows themselves where they are the
    // images already).
    void DecodeRun(std::uint64_t index);
    // `count` chunk images (chunkSize_ apart) in the host's byte order.
    void SwapChunks(std::uint8_t* chunks, std::uint64_t count) const;
    // The image handed out when the current sample is not in a run.
    const std::uint8_t* OwnImage() const noexcept;
    // The time of sample `index` of the segment, whose chunk image is `raw`.
    std::int64_t SampleTime(std::uint64_t index, const std::uint8_t* raw) const noexcept;
    // Reads the values of samples from index on (as many as the window
    // holds, inside the sample's chunk) into the window.
    bool FillWindow(std::uint64_t index);
    std::uint64_t ReadUpTo(std::uint64_t position, void* destination, std::uint64_t n);
    // The channels of the sample image: those of the first segment with
    // samples that hold values in every such segment of the stream.
    void FixImageLayout();
    void ChooseTimeChannel();
    void DropScan();
    // CountSamples; with `visit`, a fresh walk from the first segment that
    // shows every parsed segment (the scan reader, its offset) to `visit`.
    using SegmentVisit = std::function<void(const TdmsBaseReader& segment, std::uint64_t offset)>;
    bool ScanSegments(std::uint32_t& count, std::int64_t& lastTime, const SegmentVisit* visit);

    struct ScanCache {
        std::unique_ptr<TdmsBaseReader> reader;
        std::uint64_t origin = 0;
        std::uint64_t next = 0;
        std::uint64_t lastScanned = 0;
        std::uint8_t lastLeadIn[kTdmsLeadInSize] = {};
        std::uint32_t total = 0;
        std::int64_t lastTime = 0;
        bool hasLastTime = false;
        // The first whole segment whose raw data no whole chunk of its
        // objects fills: where, its raw bytes and its chunk's (0: none).
        std::uint64_t unfilledAt = 0;
        std::uint64_t unfilledRaw = 0;
        std::uint64_t unfilledChunk = 0;
    };

    std::int64_t currentTime_ = 0;
    std::uint32_t sampleIndex_ = 0;
    std::vector<std::uint8_t> rawImage_;
    std::vector<std::uint8_t> compactImage_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> compactionMap_;
    // The sample image: channel paths and sizes in image order, fixed at
    // open; a segment whose channels lie otherwise is mapped onto it.
    std::vector<std::pair<std::string, std::uint32_t>> imageSlots_;
    std::uint32_t imageBytes_ = 0;
    bool compact_ = false;
    std::string leftOutKey_;
    // What the walk behind leftOutKey_ found without a group filter: whether
    // the segments share their channels, and the groups with data.
    bool sharedChannels_ = true;
    std::vector<std::string> writtenGroups_;
    std::string sharedKey_;
    // Values read ahead: rows of interleaved raw data, per channel a run of
    // contiguous values, or a whole contiguous chunk as it lies in the file
    // (from its first sample on), for the samples [windowFirst_, windowEnd_).
    std::vector<std::uint8_t> window_;
    // Where the window's bytes start in window_ (a multiple of 64).
    std::uint8_t* windowBytes_ = nullptr;
    // Contiguous layout: where each channel's value of a sample comes from
    // in the window and goes to in the chunk image.
    struct WindowCopy {
        std::uint64_t from = 0;
        std::uint64_t count = 0;
        std::uint32_t to = 0;
        std::uint32_t size = 0;
    };
    std::vector<WindowCopy> windowCopies_;
    // The columns of a run spread into its images together.
    std::vector<Detail::SpreadColumn> spreadColumns_;
    std::uint64_t windowFirst_ = 0;
    std::uint64_t windowEnd_ = 0;
    bool windowValid_ = false;
    // Samples decoded from the window: [runFirst_, runEnd_), their chunk
    // images at runRaw_ (chunkSize_ apart) and the sample images at
    // runImages_ (runStride_ apart); current_ is the current sample's.
    bool runValid_ = false;
    std::uint64_t runFirst_ = 0;
    std::uint64_t runEnd_ = 0;
    const std::uint8_t* runRaw_ = nullptr;
    const std::uint8_t* runImages_ = nullptr;
    std::uint32_t runStride_ = 0;
    std::vector<std::uint8_t> rawRun_;
    std::vector<std::uint8_t> compactRun_;
    const std::uint8_t* current_ = nullptr;
    std::vector<std::int64_t> runTimes_;
    bool contiguous_ = false;
    std::uint64_t rawDataPosition_ = 0;
    std::uint64_t firstSegmentOffset_ = 0;
    std::vector<std::uint64_t> blockOffsets_;
    std::uint32_t timeChannelOffset_ = 0xFFFFFFFF;
    std::vector<std::uint8_t> daqmxRow_;
    std::vector<TextColumn> textColumns_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> textValues_;
    std::int64_t firstStartTime_ = 0;
    std::int64_t firstCycleTime_ = 0;
    std::int32_t firstTimeChannel_ = -1;
    bool mixedCycles_ = false;
    ScanCache scan_;
};

// One symbol per channel of a parsed reader's sample image (selected, active
// channels of a basic type; others only take their room), named by the
// channel, or "group.channel" when two groups hold the name.
void BuildTdmsSymbolList(const TdmsBaseReader& reader, std::vector<Cfg::Symbol>& symbols,
                         std::vector<Cfg::Type>& types);

}  // namespace QvMeasSrv
