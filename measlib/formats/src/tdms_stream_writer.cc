/*
 * Builds TDMS segments in memory the caller supplies: a head area for lead-in and metadata, and a
 * data area holding samples row by row or as one contiguous column per channel. Attach or
 * AttachSplit binds the memory, the write methods add samples, PrepareSegment finalises the
 * segment and Restart opens the next. Metadata first gets placeholder counts and start times at
 * remembered offsets, which UpdateLeadIn patches once the counts are known. Group indexes follow
 * the order of GroupNames, which the per-group vectors share. A segment that exactly continues the
 * previous one carries no metadata, and ClosingSegment supplies the waveform totals this leaves
 * out of date.
 */
#include <algorithm>
#include <cstring>

#include "measlib/foundation/error_codes.h"
#include "measlib/formats/tdms.h"

namespace QvMeasSrv {
namespace {

// 96 years with 24 leap days are 35064 days, and 35064 x 86400 = 3029529600.
constexpr std::int64_t kSecondsFrom1904To2000 = 3029529600LL;
// 303 years with 72 leap days (1700, 1800 and 1900 have none) are 110667 days, and 110667 x 86400
// = 9561628800.
constexpr std::int64_t kSecondsFrom1601To1904 = 9561628800LL;

// Copies bytes instead of storing through a cast pointer, because names of any length precede the
// values and leave them at unaligned offsets. The bytes keep the host's order.
template <typename T>
void Put(std::uint8_t* p, T v) noexcept {
    std::memcpy(p, &v, sizeof v);
}

// The high word of a x b rounded to the nearest unit, so that a time
// written from whole nanoseconds or 100-ns units reads back unchanged.
std::uint64_t MulHighRounded(std::uint64_t a, std::uint64_t b) noexcept {
    // One nanosecond shows the need for the added half: its fraction is 18446744073, and times
    // 1000000000 that falls 709551616 short of 2^64, so plain truncation would return 0 instead of
    // 1.
    return static_cast<std::uint64_t>(
        (static_cast<unsigned __int128>(a) * b + (static_cast<unsigned __int128>(1) << 63)) >> 64);
}

// Gives part/whole as a binary fraction in units of 2^-64, rounded down; 500000000 of 1000000000
// becomes 2^63. The part must be below the whole, or the result no longer fits 64 bits.
std::uint64_t FractionOf(std::uint64_t part, std::uint64_t whole) noexcept {
    return static_cast<std::uint64_t>((static_cast<unsigned __int128>(part) << 64) / whole);
}

// A scalar integer property of a group.
TdmsProperty IntegerProperty(const char* name, std::uint32_t dataType, std::uint64_t value) {
    TdmsProperty property;
    property.name = name;
    property.dataType = dataType;
    // Kind 2 makes WriteMetadata take the value from the integer field and copy as many of its
    // bytes as the type has, up to eight.
    property.kind = 2;
    property.integer = value;
    return property;
}

// Doubles quotes inside the name so that they cannot end the path component early: it's becomes
// 'it''s'.
std::string Quoted(const std::string& name) {
    std::string out = "'";
    for (char c : name) {
        out.push_back(c);
        if (c == '\'')
            out.push_back('\'');
    }
    out.push_back('\'');
    return out;
}

// Must match what the property lambda in WriteMetadata emits. The 8 is the name's length field
// plus the type code; a string adds 4 more for its own length field. CycleTime as a 64-bit integer
// takes 8 + 9 + 8 = 25 bytes.
std::uint64_t PropertySize(const TdmsProperty& p) {
    if (p.dataType == kTdmsString)
        return 12 + p.name.size() + p.text.size();
    return 8 + p.name.size() + TdmsTypeSize(p.dataType);
}

Result TdmsInvalid(const char* text) { return Result::FromCodeText(ErrorCode::InvalidParameter, text); }
Result State(const char* text) { return Result::FromCodeText(ErrorCode::InvalidState, text); }

}  // namespace

// Bytes one value of a type code occupies. Zero means no fixed size is known, and WriteMetadata
// then writes no value bytes for such a non-string property.
std::uint32_t TdmsTypeSize(std::uint32_t code) noexcept {
    switch (code) {
        case 1:
        case 5:
        case 33: return 1;
        case 2:
        case 6: return 2;
        case 3:
        case 7:
        case 9:
        case 25: return 4;
        case 4:
        case 8:
        case 10:
        case 26:
        case 524300: return 8;
        case 11:
        case 27:
        case 68:
        case 1048589: return 16;
        default: return 0;
    }
}

// Zero marks a type without a TDMS counterpart. The two complex codes are the ones TdmsTypeSize
// lists with 8 and 16 bytes.
std::uint32_t TdmsTypeCodeOf(TypeId typeId) noexcept {
    switch (typeId) {
        case TypeId::SINT: return kTdmsInt8;
        case TypeId::INT: return kTdmsInt16;
        case TypeId::DINT: return kTdmsInt32;
        case TypeId::LINT: return kTdmsInt64;
        case TypeId::USINT: return kTdmsUInt8;
        case TypeId::UINT: return kTdmsUInt16;
        case TypeId::UDINT: return kTdmsUInt32;
        case TypeId::ULINT: return kTdmsUInt64;
        case TypeId::REAL: return kTdmsSingle;
        case TypeId::LREAL: return kTdmsDouble;
        case TypeId::BOOL: return kTdmsBoolean;
        case TypeId::COMPLEX: return 524300;
        case TypeId::LCOMPLEX: return 1048589;
        default: return 0;
    }
}

TdmsTimestamp TdmsTimestampFromDcTime(std::int64_t ns) noexcept {
    std::int64_t seconds = ns / 1000000000;
    std::int64_t rest = ns % 1000000000;
    // Division truncates towards zero, while the fraction must count forward from the second. For
    // ns = -1 the quotient 0 and remainder -1 become second -1 and 999999999 ns.
    if (rest < 0) {
        rest += 1000000000;
        --seconds;
    }
    return {FractionOf(static_cast<std::uint64_t>(rest), 1000000000), seconds + kSecondsFrom1904To2000};
}

// Same split as for DC time, but in 100-ns units counted from 1601. The offset is subtracted
// because 1601 lies before 1904.
TdmsTimestamp TdmsTimestampFromFileTime(std::int64_t ft) noexcept {
    std::int64_t seconds = ft / 10000000;
    std::int64_t rest = ft % 10000000;
    if (rest < 0) {
        rest += 10000000;
        --seconds;
    }
    return {FractionOf(static_cast<std::uint64_t>(rest), 10000000), seconds - kSecondsFrom1601To1904};
}

// Reverses TdmsTimestampFromDcTime. The sum runs in unsigned arithmetic, where wrapping is
// defined, so a negative result comes out right after the final cast. A fraction that rounds up to
// 1000000000 simply adds a whole second.
std::int64_t TdmsTimestampToDcTime(const TdmsTimestamp& t) noexcept {
    const std::uint64_t ns = static_cast<std::uint64_t>(t.seconds) * 1000000000u +
                             MulHighRounded(t.fraction, 1000000000u) -
                             static_cast<std::uint64_t>(kSecondsFrom1904To2000) * 1000000000u;
    return static_cast<std::int64_t>(ns);
}

std::int64_t TdmsTimestampToFileTime(const TdmsTimestamp& t) noexcept {
    // The last term is kSecondsFrom1601To1904 in 100-ns units: 9561628800 x 10000000.
    const std::uint64_t ft = static_cast<std::uint64_t>(t.seconds) * 10000000u + MulHighRounded(t.fraction, 10000000u) +
                             95616288000000000ull;
    return static_cast<std::int64_t>(ft);
}

std::string TdmsGroupPath(const std::string& group) { return "/" + Quoted(group); }
std::string TdmsChannelPath(const std::string& group, const std::string& channel) {
    return "/" + Quoted(group) + "/" + Quoted(channel);
}

// Lists the distinct groups in the order in which channels first mention them; an empty group name
// means the default group. Group indexes throughout the writer are positions in this list, so
// changing its order changes what they refer to.
std::vector<std::string> TdmsStreamWriter::GroupNames() const {
    std::vector<std::string> names;
    for (const TdmsChannelSetup& c : setup_.channels) {
        const std::string& g = c.groupName.empty() ? setup_.defaultGroupName : c.groupName;
        if (std::find(names.begin(), names.end(), g) == names.end())
            names.push_back(g);
    }
    return names;
}

namespace {

// An entry in setup.groups wins over the default properties, even for the default group's name.
// The result is a reference into setup or to the static empty list, so setup must outlive its use.
const std::vector<TdmsProperty>& GroupProperties(const TdmsWriterSetup& setup, const std::string& name) {
    static const std::vector<TdmsProperty> kNone;
    for (const TdmsGroupSetup& g : setup.groups) {
        if (g.name == name)
            return g.properties;
    }
    return name == setup.defaultGroupName ? setup.defaultGroupProperties : kNone;
}

std::int64_t GroupCycleTime(const TdmsWriterSetup& setup, const std::string& name) {
    // Samples timed by a time stamp channel have no cycle.
    if (setup.timeChannel)
        return 0;
    for (const TdmsGroupSetup& g : setup.groups) {
        if (g.name == name && g.hasCycleTime)
            return g.cycleTime;
    }
    return setup.cycleTime;
}

}  // namespace

// Appends a 16-byte time stamp channel when a start and a cycle cannot describe the sample times.
// It lengthens the channel list and thus the metadata, so it has to run before buffers are sized
// and attached. A second call changes nothing, because timeChannel is set by then.
void AddTdmsTimeChannel(TdmsWriterSetup& setup) {
    // Without a cycle time the samples' times are theirs alone as well.
    const bool ownTimes = setup.eventBased || (setup.cycleTime == 0 && !setup.channels.empty() &&
                                               std::none_of(setup.groups.begin(), setup.groups.end(),
                                                            [](const TdmsGroupSetup& g) { return g.hasCycleTime; }));
    if (!ownTimes || setup.timeChannel)
        return;
    // The channel goes into the default group, so only names there can clash; underscores are
    // added until the name is free, for example TimeStamp_.
    std::string name = "TimeStamp";
    auto taken = [&](const std::string& n) {
        for (const TdmsChannelSetup& c : setup.channels)
            if (c.name == n && (c.groupName.empty() || c.groupName == setup.defaultGroupName))
                return true;
        return false;
    };
    while (taken(name))
        name += "_";
    TdmsChannelSetup c;
    c.name = name;
    c.dataType = kTdmsTimeStamp;
    c.elementSize = 16;
    // It has to be the last channel: the write methods put the time directly behind the sample's
    // own bytes, and Configure checks the last channel's type.
    setup.channels.push_back(std::move(c));
    setup.timeChannel = true;
}

// Writes 16 bytes, fraction first and seconds second. The dcTime flag decides whether the time
// counts nanoseconds from 2000 or 100-ns units from 1601.
void TdmsStreamWriter::PutTime(std::uint8_t* at, std::int64_t time) const {
    const TdmsTimestamp t = setup_.dcTime ? TdmsTimestampFromDcTime(time) : TdmsTimestampFromFileTime(time);
    Put<std::uint64_t>(at, t.fraction);
    Put<std::int64_t>(at + 8, t.seconds);
}

// Computes the exact length of what WriteMetadata produces. The two must be changed together,
// since the head's size and the offset of the raw data both come from this number.
std::uint64_t TdmsMetadataSize(const TdmsWriterSetup& setup) {
    // The object count (4) and the root object: path length (4), the path "/" (1), raw data index
    // (4) and property count (4).
    std::uint64_t size = 17;
    std::vector<std::string> groups;
    for (const TdmsChannelSetup& c : setup.channels) {
        const std::string& g = c.groupName.empty() ? setup.defaultGroupName : c.groupName;
        if (std::find(groups.begin(), groups.end(), g) != groups.end())
            continue;
        groups.push_back(g);
        // 12 covers path length, raw data index and property count. 70 is the three fixed
        // properties: CycleTime 25, StartTimestamp 30 and DcTime 15 bytes.
        size += 12 + TdmsGroupPath(g).size() + 70;
        for (const TdmsProperty& p : GroupProperties(setup, g))
            size += PropertySize(p);
    }
    for (const TdmsChannelSetup& c : setup.channels) {
        // 28 is path length (4), the 20-byte raw data index with its 8-byte value count, and
        // property count (4).
        size += 28 + TdmsChannelPath(c.groupName.empty() ? setup.defaultGroupName : c.groupName, c.name).size();
        for (const TdmsProperty& p : c.properties)
            size += PropertySize(p);
    }
    return size;
}

// Uses one buffer for both areas: the head takes exactly lead-in plus metadata and the samples get
// the rest. The writer keeps raw pointers into the buffer and never frees it, so it must stay
// valid while the writer is in use.
Result TdmsStreamWriter::Attach(void* buffer, std::uint32_t size, const TdmsWriterSetup& setup, bool writeLeadIn) {
    if (buffer == nullptr || size == 0)
        return TdmsInvalid("Invalid buffer.");
    const std::uint64_t m = TdmsMetadataSize(setup);
    // The sum is formed in 64 bits so it cannot wrap. Passing this check also means that m fits 32
    // bits and that the subtraction for dataCapacity_ below cannot go negative.
    if (static_cast<std::uint64_t>(size) < m + kTdmsLeadInSize)
        return TdmsInvalid("Buffer too small for TDMS lead-in and metadata.");
    setup_ = setup;
    metadataSize_ = static_cast<std::uint32_t>(m);
    head_ = static_cast<std::uint8_t*>(buffer);
    headCapacity_ = metadataSize_ + kTdmsLeadInSize;
    headUsed_ = 0;
    data_ = head_ + headCapacity_;
    dataCapacity_ = size - headCapacity_;
    return Configure(writeLeadIn);
}

// As Attach, but with separate memory for samples and head, so the whole data buffer is available
// for samples. Both buffers must outlive the writer's use of them.
Result TdmsStreamWriter::AttachSplit(void* dataBuffer, std::uint32_t dataSize, void* headBuffer, std::uint32_t headSize,
                                     const TdmsWriterSetup& setup, bool writeLeadIn) {
    if (dataBuffer == nullptr || dataSize == 0)
        return TdmsInvalid("Invalid data buffer.");
    const std::uint64_t m = TdmsMetadataSize(setup);
    if (headBuffer == nullptr || static_cast<std::uint64_t>(headSize) < m + kTdmsLeadInSize)
        return TdmsInvalid("Invalid head buffer.");
    setup_ = setup;
    metadataSize_ = static_cast<std::uint32_t>(m);
    head_ = static_cast<std::uint8_t*>(headBuffer);
    headCapacity_ = headSize;
    headUsed_ = 0;
    data_ = static_cast<std::uint8_t*>(dataBuffer);
    dataCapacity_ = dataSize;
    return Configure(writeLeadIn);
}

// Shared end of both attach methods: validates the setup, clears the state of any earlier stream
// and derives the layout. Without writeLeadIn the head stays empty, and UpdateLeadIn reports an
// error until a lead-in is written.
Result TdmsStreamWriter::Configure(bool writeLeadIn) {
    // The sample must hold every channel's value.
    std::uint64_t sum = 0;
    for (const TdmsChannelSetup& c : setup_.channels)
        sum += c.elementSize;
    if (setup_.timeChannel && (setup_.channels.empty() || setup_.channels.back().dataType != kTdmsTimeStamp))
        return TdmsInvalid("TDMS time stamp channel is missing.");
    if (sum > RowSize())
        return TdmsInvalid("TDMS sample size is smaller than its channels.");
    sampleCount_ = 0;
    dataUsed_ = 0;
    compacted_ = false;
    firstTime_ = lastTime_ = 0;
    previousCounts_.clear();
    valueCountPositions_.clear();
    waveformStartPositions_.clear();
    waveformSamplesPositions_.clear();
    startTimePositions_.clear();
    ComputeLayout();
    if (writeLeadIn)
        return WriteLeadIn();
    return Result();
}

// Derives where each channel's bytes lie in a row and in the data area. With channels of 4 and 8
// bytes and 100 samples per segment, the row offsets are 0 and 4 and the column regions start at 0
// and 400.
void TdmsStreamWriter::ComputeLayout() {
    columnSourceOffsets_.clear();
    columnRegions_.clear();
    columnSizes_.clear();
    columnGroups_.clear();
    scratch_.clear();
    const std::vector<std::string> groups = GroupNames();
    groupCounts_.assign(groups.size(), 0);
    groupCycles_.clear();
    for (const std::string& g : groups)
        groupCycles_.push_back(GroupCycleTime(setup_, g));
    groupFirstTimes_.assign(groups.size(), {0, false});
    groupColumns_.assign(groups.size(), {});
    groupSourceOffsets_.assign(groups.size(), {});
    waveStart_.assign(groups.size(), 0);
    waveCount_.assign(groups.size(), 0);
    waveValid_.assign(groups.size(), false);
    segmentWave_.assign(groups.size(), {0, 0});
    writtenWave_.assign(groups.size(), {0, 0});
    // Interleaved rows are stored as they come, so the column tables stay empty; UpdateLeadIn
    // relies on that and finds a channel's group by name instead.
    if (setup_.interleaved || setup_.channels.empty())
        return;
    std::uint32_t source = 0;
    std::uint64_t region = 0;
    for (const TdmsChannelSetup& c : setup_.channels) {
        const std::string& g = c.groupName.empty() ? setup_.defaultGroupName : c.groupName;
        columnSourceOffsets_.push_back(source);
        columnRegions_.push_back(region);
        columnSizes_.push_back(c.elementSize);
        const auto group = static_cast<std::uint32_t>(std::find(groups.begin(), groups.end(), g) - groups.begin());
        columnGroups_.push_back(group);
        // Offset within a sample that holds this group's channels only. For channels A (4 bytes),
        // B (8) and A (2), the row offsets are 0, 4 and 12, but the second A channel is at 4 in a
        // sample of group A.
        std::uint32_t inGroup = 0;
        if (!groupColumns_[group].empty())
            inGroup = groupSourceOffsets_[group].back() + columnSizes_[groupColumns_[group].back()];
        groupSourceOffsets_[group].push_back(inGroup);
        groupColumns_[group].push_back(static_cast<std::uint32_t>(columnSizes_.size() - 1));
        source += c.elementSize;
        region += static_cast<std::uint64_t>(c.elementSize) * setup_.samplesPerSegment;
    }
    scratch_.assign(RowSize(), 0);
}

// True when another whole row cannot be taken, either because the sample limit is reached or
// because the memory is too small. An unattached writer counts as full as well.
bool TdmsStreamWriter::IsFull() const {
    if (setup_.samplesPerSegment != 0 && sampleCount_ >= setup_.samplesPerSegment)
        return true;
    if (data_ == nullptr)
        return true;
    // Contiguous columns hold samples-per-segment values each; nothing
    // beyond that may be scattered.
    if (!setup_.interleaved && setup_.samplesPerSegment == 0)
        return true;
    if (!setup_.interleaved) {
        // Each column's region is reserved for a full segment, so the complete span must fit from
        // the first sample on: columns of 4 and 8 bytes at 100 samples need 1200 bytes.
        std::uint64_t region = 0;
        for (std::uint32_t s : columnSizes_)
            region += static_cast<std::uint64_t>(s) * setup_.samplesPerSegment;
        if (region > dataCapacity_)
            return true;
    }
    return dataUsed_ + RowSize() > dataCapacity_;
}

// False means the segment is full and the sample was not taken, which is no error: the caller can
// finish the segment, restart and offer the sample again. A missing buffer goes through to
// AppendSample, which reports it.
ResultOr<bool> TdmsStreamWriter::Write(const IDataSample& sample) {
    if (data_ != nullptr && IsFull())
        return false;
    Result r = AppendSample(sample);
    if (!r.IsOk())
        return Result::FromCodeTextCause(r.Code(), "Failed to write sample.", r);
    return true;
}

// Takes the sample's bytes straight from its image instead of having it read into a buffer. A full
// segment again yields false, while a wrong size or missing data is an error.
ResultOr<bool> TdmsStreamWriter::Write(const IDataImageSample& sample) {
    if (data_ == nullptr)
        return State("Writer not initialized.");
    if (sample.ImageSize(0) != setup_.sampleSize)
        return TdmsInvalid("Sample size mismatch.");
    if (IsFull())
        return false;
    const std::uint8_t* bytes = sample.ImageData(0);
    if (bytes == nullptr && setup_.sampleSize != 0)
        return TdmsInvalid("Sample data is null.");
    const std::int64_t time = sample.ImageTimestamp();
    // Checked before anything is stored or counted, so a rejected sample leaves the segment as it
    // was. With a time stamp channel the cycle is passed as 0, which accepts any time.
    QV_TRY(CheckOnGrid(time, firstTime_, sampleCount_, setup_.timeChannel ? 0 : setup_.cycleTime));
    if (setup_.interleaved) {
        if (setup_.sampleSize != 0)
            std::memcpy(data_ + dataUsed_, bytes, setup_.sampleSize);
        if (setup_.timeChannel)
            PutTime(data_ + dataUsed_ + setup_.sampleSize, time);
    } else {
        // A prepared segment may have been packed; its columns must return to their regions before
        // a further value is scattered at region offsets.
        if (compacted_)
            PackColumns(false);
        if (setup_.timeChannel) {
            // The image lacks the time stamp, so the full row is put together in scratch_ before
            // it is scattered.
            if (setup_.sampleSize != 0)
                std::memcpy(scratch_.data(), bytes, setup_.sampleSize);
            PutTime(scratch_.data() + setup_.sampleSize, time);
            bytes = scratch_.data();
        }
        Scatter(bytes);
    }
    CountSample(time);
    return true;
}

// Unlike Write, this treats a full buffer as an error. Nothing is counted until the read and the
// time check have succeeded.
Result TdmsStreamWriter::AppendSample(const IDataSample& sample) {
    if (data_ == nullptr)
        return State("Writer not initialized.");
    if (IsFull())
        return State("Writer buffer is full.");
    std::int64_t time = 0;
    // Interleaved samples are read directly into the next free row. If the sample is then
    // rejected, its bytes lie beyond dataUsed_ and the next sample overwrites them.
    std::uint8_t* target = setup_.interleaved ? data_ + dataUsed_ : scratch_.data();
    Result r = sample.Read(target, setup_.sampleSize, &time, 0);
    if (!r.IsOk())
        return Result::FromCodeTextCause(r.Code(), "Failed to read sample data.", r);
    QV_TRY(CheckOnGrid(time, firstTime_, sampleCount_, setup_.timeChannel ? 0 : setup_.cycleTime));
    if (setup_.timeChannel)
        PutTime(target + setup_.sampleSize, time);
    if (!setup_.interleaved) {
        if (compacted_)
            PackColumns(false);
        Scatter(scratch_.data());
    }
    CountSample(time);
    return Result();
}

// Adds a sample holding only one group's channels, so groups can advance at different rates within
// a segment. This needs contiguous columns, because an interleaved row contains all channels.
Result TdmsStreamWriter::WriteGroupSample(std::uint32_t group, const IDataSample& sample) {
    if (data_ == nullptr)
        return State("Writer not initialized.");
    if (setup_.interleaved)
        return Result::FromCodeText(ErrorCode::ServiceNotSupported,
                                    "Group-scoped TDMS writes require contiguous layout.");
    if (group >= groupColumns_.size() || groupColumns_[group].empty())
        return TdmsInvalid("Group index is out of range.");
    // The time stamp channel belongs to no group's samples: it would stay
    // empty for the samples of a group.
    if (setup_.timeChannel)
        return Result::FromCodeText(ErrorCode::ServiceNotSupported,
                                    "Group-scoped TDMS writes do not keep the time stamps of event-based samples.");
    const std::vector<std::uint32_t>& columns = groupColumns_[group];
    // The end of the group's last channel within a group sample is the size of that sample.
    const std::uint32_t size = groupSourceOffsets_[group].back() + columnSizes_[columns.back()];
    if (setup_.samplesPerSegment != 0 && groupCounts_[group] >= setup_.samplesPerSegment)
        return State("Writer buffer is full.");
    if (dataUsed_ + size > dataCapacity_)
        return State("Not enough space in data buffer.");
    std::int64_t time = 0;
    Result r = sample.Read(scratch_.data(), size, &time, 0);
    if (!r.IsOk())
        return Result::FromCodeTextCause(r.Code(), "Failed to read sample data.", r);
    // Each group has its own grid, made of its first time, its own count and its own cycle.
    QV_TRY(CheckOnGrid(time, groupFirstTimes_[group].first, groupCounts_[group],
                       group < groupCycles_.size() ? groupCycles_[group] : 0));
    if (compacted_)
        PackColumns(false);
    for (std::size_t k = 0; k < columns.size(); ++k) {
        const std::uint32_t i = columns[k];
        std::memcpy(data_ + columnRegions_[i] + static_cast<std::uint64_t>(columnSizes_[i]) * groupCounts_[group],
                    scratch_.data() + groupSourceOffsets_[group][k], columnSizes_[i]);
    }
    dataUsed_ += size;
    if (groupCounts_[group] == 0)
        groupFirstTimes_[group] = {time, true};
    if (sampleCount_ == 0) {
        firstTime_ = lastTime_ = time;
    } else {
        // Groups may arrive in any order in time, so the segment's range is widened on both sides.
        firstTime_ = std::min(firstTime_, time);
        lastTime_ = std::max(lastTime_, time);
    }
    ++groupCounts_[group];
    // The segment's sample count is that of its longest group. With groups at 10 and 40 samples it
    // is 40.
    sampleCount_ = std::max(sampleCount_, groupCounts_[group]);
    return Result();
}

// The index is found in the same GroupNames order that ComputeLayout used for the per-group
// vectors.
Result TdmsStreamWriter::WriteGroupSampleByName(const std::string& group, const IDataSample& sample) {
    const std::vector<std::string> groups = GroupNames();
    const auto it = std::find(groups.begin(), groups.end(), group);
    if (it == groups.end())
        return Result::FromCodeString(ErrorCode::NotFound, "TDMS group not found: " + group + ".");
    return WriteGroupSample(static_cast<std::uint32_t>(it - groups.begin()), sample);
}

// Spreads one full row over the columns. The group's count is the index of the new value, so this
// must run before CountSample: a 4-byte column at region 400 with 3 values gets the next one at
// 412.
void TdmsStreamWriter::Scatter(const std::uint8_t* sample) {
    for (std::size_t i = 0; i < columnSizes_.size(); ++i) {
        const std::uint32_t size = columnSizes_[i];
        std::memcpy(data_ + columnRegions_[i] + static_cast<std::uint64_t>(size) * groupCounts_[columnGroups_[i]],
                    sample + columnSourceOffsets_[i], size);
    }
}

// Without a time stamp channel a reader only knows start and cycle, so a sample off that grid
// would get a wrong time. The first sample sets the grid and is always accepted: from 1000 with
// cycle 10, the fourth sample must have time 1030.
Result TdmsStreamWriter::CheckOnGrid(std::int64_t time, std::int64_t first, std::uint32_t count,
                                     std::int64_t cycle) const {
    if (cycle == 0 || count == 0)
        return Result();
    // Unsigned arithmetic, because signed overflow would be undefined.
    const std::int64_t expected = static_cast<std::int64_t>(
        static_cast<std::uint64_t>(first) + static_cast<std::uint64_t>(count) * static_cast<std::uint64_t>(cycle));
    if (time == expected)
        return Result();
    return Result::FromCodeString(ErrorCode::InvalidParameter,
                                  "Sample time " + std::to_string(time) + " is off the cycle's grid (" +
                                      std::to_string(expected) +
                                      " expected): a TDMS segment without a time stamp channel times its samples by "
                                      "its start and cycle; write the stream with per-sample time stamps to keep "
                                      "such times.");
}

// Accounts for a full row, which advances every group by one. It must come after the data has been
// stored, as the old counts and dataUsed_ say where to store it.
void TdmsStreamWriter::CountSample(std::int64_t time) {
    dataUsed_ += RowSize();
    for (std::size_t g = 0; g < groupCounts_.size(); ++g) {
        if (groupCounts_[g] == 0 && !groupFirstTimes_[g].second)
            groupFirstTimes_[g] = {time, true};
        ++groupCounts_[g];
    }
    if (sampleCount_ == 0) {
        firstTime_ = lastTime_ = time;
    } else {
        firstTime_ = std::min(firstTime_, time);
        lastTime_ = std::max(lastTime_, time);
    }
    ++sampleCount_;
}

// Starts the head afresh. A metadataSize_ of 0 yields a lead-in that announces raw data only, so
// the segment relies on the objects described earlier; otherwise the metadata follows at once.
Result TdmsStreamWriter::WriteLeadIn() {
    if (head_ == nullptr || headCapacity_ < kTdmsLeadInSize)
        return State("No head buffer for lead-in.");
    std::memcpy(head_, "TDSm", 4);
    std::uint32_t flags =
        metadataSize_ != 0 ? kTdmsTocMetaData | kTdmsTocNewObjectList | kTdmsTocRawData : kTdmsTocRawData;
    if (setup_.interleaved)
        flags |= kTdmsTocInterleaved;
    Put<std::uint32_t>(head_ + 4, flags);
    Put<std::uint32_t>(head_ + 8, setup_.version);
    // Placeholder for the length of the rest of the segment, which is unknown until UpdateLeadIn
    // fills it in.
    Put<std::uint64_t>(head_ + 12, ~0ull);
    Put<std::uint64_t>(head_ + 20, metadataSize_);
    headUsed_ = kTdmsLeadInSize;
    if (metadataSize_ != 0)
        return WriteMetadata();
    return Result();
}

// Writes root, groups and channels behind the lead-in and records the offsets of values that
// depend on the finished segment. Old offsets are dropped first, since they are valid only for the
// metadata they came from.
Result TdmsStreamWriter::WriteMetadata() {
    if (head_ == nullptr)
        return State("No head buffer.");
    if (setup_.channels.empty())
        return Result();
    if (headCapacity_ < static_cast<std::uint64_t>(metadataSize_) + kTdmsLeadInSize)
        return State("Head buffer too small for metadata.");
    startTimePositions_.clear();
    valueCountPositions_.clear();
    waveformStartPositions_.clear();
    waveformSamplesPositions_.clear();
    const std::vector<std::string> groups = GroupNames();
    std::uint32_t at = kTdmsLeadInSize;
    auto u32 = [&](std::uint32_t v) {
        Put(head_ + at, v);
        at += 4;
    };
    auto text = [&](const std::string& s) {
        u32(static_cast<std::uint32_t>(s.size()));
        std::memcpy(head_ + at, s.data(), s.size());
        at += static_cast<std::uint32_t>(s.size());
    };
    // Returns the offset of the value, not of the property, so that the caller can remember it for
    // patching.
    auto property = [&](const TdmsProperty& p) -> std::uint32_t {
        text(p.name);
        u32(p.dataType);
        const std::uint32_t value = at;
        const std::uint32_t size = TdmsTypeSize(p.dataType);
        if (p.dataType == kTdmsString) {
            text(p.text);
            return value;
        }
        // Clearing first leaves zero wherever no branch below writes, such as the upper half of a
        // 16-byte type.
        std::memset(head_ + at, 0, size);
        if (p.dataType == kTdmsTimeStamp) {
            Put<std::uint64_t>(head_ + at, p.fraction);
            Put<std::uint64_t>(head_ + at + 8, p.kind == 3 ? p.integer : 0);
        } else if (p.kind == 1) {
            if (p.dataType == kTdmsSingle)
                Put(head_ + at, static_cast<float>(p.real));
            else if (size >= 8)
                Put(head_ + at, p.real);
        } else if (p.kind == 2 || p.kind == 3) {
            std::memcpy(head_ + at, &p.integer, std::min<std::uint32_t>(size, 8));
        }
        at += size;
        return value;
    };
    // The extra one is the root object.
    u32(static_cast<std::uint32_t>(groups.size() + setup_.channels.size() + 1));
    text("/");
    // Marks an object without raw data, which root and groups are.
    u32(0xFFFFFFFFu);
    u32(0);
    for (const std::string& g : groups) {
        const std::vector<TdmsProperty>& props = GroupProperties(setup_, g);
        text(TdmsGroupPath(g));
        u32(0xFFFFFFFFu);
        u32(static_cast<std::uint32_t>(3 + props.size()));
        property(IntegerProperty("CycleTime", kTdmsInt64, static_cast<std::uint64_t>(GroupCycleTime(setup_, g))));
        // Zero for now; UpdateLeadIn enters the group's first sample time.
        startTimePositions_.push_back(property(IntegerProperty("StartTimestamp", kTdmsInt64, 0)));
        property(IntegerProperty("DcTime", kTdmsBoolean, setup_.dcTime ? 1 : 0));
        for (const TdmsProperty& p : props)
            property(p);
    }
    for (std::uint32_t i = 0; i < setup_.channels.size(); ++i) {
        const TdmsChannelSetup& c = setup_.channels[i];
        text(TdmsChannelPath(c.groupName.empty() ? setup_.defaultGroupName : c.groupName, c.name));
        // Length of the raw data index, counting this field: 4 + 4 for the type + 4 for the
        // dimension + 8 for the value count.
        u32(20);
        u32(c.dataType);
        u32(1);
        valueCountPositions_.push_back(at);
        // Provisional count, replaced by the number of values really stored.
        Put<std::uint64_t>(head_ + at, setup_.samplesPerSegment);
        at += 8;
        u32(static_cast<std::uint32_t>(c.properties.size()));
        for (const TdmsProperty& p : c.properties) {
            const std::uint32_t value = property(p);
            // The type is tested as well as the name, because UpdateLeadIn later writes 16 bytes
            // here and 4 bytes for wf_samples; a property of another type keeps the configured
            // value.
            if (p.name == "wf_start_time" && p.dataType == kTdmsTimeStamp)
                waveformStartPositions_.push_back({value, i});
            if (p.name == "wf_samples" && p.dataType == kTdmsUInt32)
                waveformSamplesPositions_.push_back({value, i});
        }
    }
    // Takes the length from TdmsMetadataSize rather than from the write position, so it is right
    // only while both agree.
    headUsed_ = metadataSize_ + kTdmsLeadInSize;
    return Result();
}

// A segment may leave out metadata only if the previous description still holds: same value
// counts, and a start exactly where the previous segment's cycle ended. Without a cycle no such
// start can be predicted.
bool TdmsStreamWriter::CanContinueWithoutMetadata() const {
    if (setup_.cycleTime == 0 || firstTime_ != expectedNextStart_)
        return false;
    if (setup_.interleaved)
        return previousCounts_.size() == 1 && previousCounts_[0] == sampleCount_;
    return previousCounts_ == groupCounts_;
}

// Finishes the segment before its bytes are taken out; Restart comes afterwards, as it clears the
// counts used here. UpdateLeadIn runs last because writing metadata anew puts the placeholders
// back.
Result TdmsStreamWriter::PrepareSegment() {
    if (metadataSize_ == 0 && !CanContinueWithoutMetadata()) {
        metadataSize_ = static_cast<std::uint32_t>(TdmsMetadataSize(setup_));
        Result r = WriteLeadIn();
        if (!r.IsOk())
            return Result::FromCodeTextCause(r.Code(), "Failed to write metadata for segment.", r);
    }
    // When every group is full, the regions already adjoin and nothing moves. One short group
    // leaves gaps that the format does not allow for, so then all columns are packed.
    if (!setup_.interleaved && !compacted_) {
        for (std::uint32_t count : groupCounts_) {
            if (count < setup_.samplesPerSegment) {
                PackColumns(true);
                break;
            }
        }
    }
    return UpdateLeadIn();
}

// Moves columns between their fixed regions and a gapless layout. With 4- and 8-byte columns, 100
// samples per segment and 30 taken, the second column moves from 400 to 120. Unpacking computes
// the packed offsets from the current counts, so it must happen before these change.
void TdmsStreamWriter::PackColumns(bool packed) {
    const std::size_t n = columnSizes_.size();
    std::vector<std::uint64_t> packedAt(n);
    std::uint64_t running = 0;
    for (std::size_t i = 0; i < n; ++i) {
        packedAt[i] = running;
        running += static_cast<std::uint64_t>(columnSizes_[i]) * groupCounts_[columnGroups_[i]];
    }
    // Packing moves data to lower offsets, so columns go front to back; unpacking goes back to
    // front. The other order could overwrite a column that has not been moved yet.
    if (packed) {
        for (std::size_t i = 0; i < n; ++i)
            std::memmove(data_ + packedAt[i], data_ + columnRegions_[i],
                         static_cast<std::uint64_t>(columnSizes_[i]) * groupCounts_[columnGroups_[i]]);
    } else {
        for (std::size_t i = n; i-- > 0;)
            std::memmove(data_ + columnRegions_[i], data_ + packedAt[i],
                         static_cast<std::uint64_t>(columnSizes_[i]) * groupCounts_[columnGroups_[i]]);
    }
    compacted_ = packed;
}

// Enters the values known only now: segment length, start times, value counts and waveform data.
// It derives them afresh from the counts on each call, so it can run repeatedly as samples are
// added.
Result TdmsStreamWriter::UpdateLeadIn() {
    if (head_ == nullptr || headUsed_ < kTdmsLeadInSize)
        return State("No lead-in to update.");
    // The distance to the next segment, measured from the end of the lead-in.
    Put<std::uint64_t>(head_ + 12, dataUsed_ + metadataSize_);
    // Remembered offsets survive Restart, but a head without metadata ends after the lead-in. This
    // test then skips them, so nothing is patched into bytes that are not part of the segment.
    auto fits = [&](std::uint32_t at, std::uint32_t width) {
        return at + static_cast<std::uint64_t>(width) <= headUsed_;
    };
    auto groupCount = [&](std::uint32_t channel) {
        if (setup_.interleaved || channel >= columnGroups_.size())
            return sampleCount_;
        return groupCounts_[columnGroups_[channel]];
    };
    // A group that got no sample in this segment takes the segment's first time.
    auto groupStart = [&](std::uint32_t group) {
        return group < groupFirstTimes_.size() && groupFirstTimes_[group].second ? groupFirstTimes_[group].first
                                                                                 : firstTime_;
    };
    for (std::uint32_t g = 0; g < startTimePositions_.size(); ++g) {
        if (fits(startTimePositions_[g], 8))
            Put<std::int64_t>(head_ + startTimePositions_[g], groupStart(g));
    }
    for (std::uint32_t i = 0; i < valueCountPositions_.size(); ++i) {
        if (fits(valueCountPositions_[i], 8))
            Put<std::uint64_t>(head_ + valueCountPositions_[i], groupCount(i));
    }
    const std::vector<std::string> groups = GroupNames();
    auto groupOf = [&](std::uint32_t channel) -> std::uint32_t {
        if (channel < columnGroups_.size())
            return columnGroups_[channel];
        const TdmsChannelSetup& c = setup_.channels[channel];
        const std::string& g = c.groupName.empty() ? setup_.defaultGroupName : c.groupName;
        return static_cast<std::uint32_t>(std::find(groups.begin(), groups.end(), g) - groups.begin());
    };
    // A segment without samples is not written.
    const bool metadata = headUsed_ > kTdmsLeadInSize;
    for (std::uint32_t g = 0; g < segmentWave_.size() && sampleCount_ != 0; ++g) {
        segmentWave_[g] = WaveOf(g);
        // Remembers what the stream's metadata last stated. A difference from segmentWave_ later
        // tells ClosingSegment that a correction is due.
        if (metadata)
            writtenWave_[g] = segmentWave_[g];
    }
    for (const auto& [at, channel] : waveformStartPositions_) {
        if (!fits(at, 16))
            continue;
        const std::uint32_t group = groupOf(channel);
        const std::int64_t t = group < segmentWave_.size() ? segmentWave_[group].first : groupStart(group);
        const TdmsTimestamp ts = setup_.dcTime ? TdmsTimestampFromDcTime(t) : TdmsTimestampFromFileTime(t);
        Put<std::uint64_t>(head_ + at, ts.fraction);
        Put<std::int64_t>(head_ + at + 8, ts.seconds);
    }
    for (const auto& [at, channel] : waveformSamplesPositions_) {
        if (!fits(at, 4))
            continue;
        const std::uint32_t group = groupOf(channel);
        const std::uint64_t n = group < segmentWave_.size() ? segmentWave_[group].second : groupCount(channel);
        // The property has 32 bits, so a longer waveform is stated as the maximum instead of
        // wrapping to a small number.
        Put<std::uint32_t>(head_ + at, static_cast<std::uint32_t>(std::min<std::uint64_t>(n, UINT32_MAX)));
    }
    return Result();
}

// The waveform a group's values form up to the end of the current segment:
// it goes on from the values before when the segment's first value comes
// one cycle after their last one, else it starts with this segment.
std::pair<std::int64_t, std::uint64_t> TdmsStreamWriter::WaveOf(std::uint32_t group) const {
    const std::uint64_t count = setup_.interleaved ? sampleCount_ : groupCounts_[group];
    // A group without new values keeps the waveform it had, or reports an empty one.
    if (count == 0)
        return waveValid_[group] ? std::pair<std::int64_t, std::uint64_t>{waveStart_[group], waveCount_[group]}
                                 : std::pair<std::int64_t, std::uint64_t>{firstTime_, 0};
    const std::int64_t start = groupFirstTimes_[group].second ? groupFirstTimes_[group].first : firstTime_;
    // With a waveform from 1000, 100 values and cycle 10, a segment of 50 values starting at 2000
    // gives {1000, 150}; one starting at 2050 gives {2050, 50}.
    if (waveValid_[group] && setup_.cycleTime != 0 &&
        start == static_cast<std::int64_t>(static_cast<std::uint64_t>(waveStart_[group]) +
                                           waveCount_[group] * static_cast<std::uint64_t>(setup_.cycleTime)))
        return {waveStart_[group], waveCount_[group] + count};
    return {start, count};
}

// Builds a segment of metadata only, which corrects waveform properties that grew in segments
// written without metadata. If the first of three 100-sample segments stated 100 and the others
// nothing, this states 300. It uses the values of the last UpdateLeadIn, so it belongs after the
// last PrepareSegment and before Reset. An empty result means nothing needs correcting.
std::vector<std::uint8_t> TdmsStreamWriter::ClosingSegment() const {
    std::vector<std::uint8_t> out;
    const std::vector<std::string> groups = GroupNames();
    std::vector<std::uint32_t> channels;
    for (std::uint32_t i = 0; i < setup_.channels.size(); ++i) {
        const TdmsChannelSetup& c = setup_.channels[i];
        const auto group = static_cast<std::uint32_t>(
            std::find(groups.begin(), groups.end(), c.groupName.empty() ? setup_.defaultGroupName : c.groupName) -
            groups.begin());
        if (group >= segmentWave_.size() || segmentWave_[group] == writtenWave_[group])
            continue;
        const bool waveform = std::any_of(c.properties.begin(), c.properties.end(), [](const TdmsProperty& p) {
            return (p.name == "wf_start_time" && p.dataType == kTdmsTimeStamp) ||
                   (p.name == "wf_samples" && p.dataType == kTdmsUInt32);
        });
        if (waveform)
            channels.push_back(i);
    }
    if (channels.empty())
        return out;
    auto u32 = [&](std::uint32_t v) {
        const std::size_t at = out.size();
        out.resize(at + 4);
        Put(out.data() + at, v);
    };
    auto text = [&](const std::string& t) {
        u32(static_cast<std::uint32_t>(t.size()));
        out.insert(out.end(), t.begin(), t.end());
    };
    // Leaves room for the lead-in, which is filled at the end when the metadata's length is known.
    out.resize(kTdmsLeadInSize);
    u32(static_cast<std::uint32_t>(channels.size()));
    for (std::uint32_t i : channels) {
        const TdmsChannelSetup& c = setup_.channels[i];
        const std::string& groupName = c.groupName.empty() ? setup_.defaultGroupName : c.groupName;
        const auto group =
            static_cast<std::uint32_t>(std::find(groups.begin(), groups.end(), groupName) - groups.begin());
        text(TdmsChannelPath(groupName, c.name));
        u32(0xFFFFFFFFu);  // no raw data in this segment
        u32(2);
        const TdmsTimestamp t = setup_.dcTime ? TdmsTimestampFromDcTime(segmentWave_[group].first)
                                              : TdmsTimestampFromFileTime(segmentWave_[group].first);
        text("wf_start_time");
        u32(kTdmsTimeStamp);
        std::size_t at = out.size();
        out.resize(at + 16);
        Put<std::uint64_t>(out.data() + at, t.fraction);
        Put<std::int64_t>(out.data() + at + 8, t.seconds);
        text("wf_samples");
        u32(kTdmsUInt32);
        u32(static_cast<std::uint32_t>(std::min<std::uint64_t>(segmentWave_[group].second, UINT32_MAX)));
    }
    // Both lengths in the lead-in get this value, because no raw data follows the metadata.
    const std::uint64_t meta = out.size() - kTdmsLeadInSize;
    std::memcpy(out.data(), "TDSm", 4);
    Put<std::uint32_t>(out.data() + 4, kTdmsTocMetaData);
    Put<std::uint32_t>(out.data() + 8, setup_.version);
    Put<std::uint64_t>(out.data() + 12, meta);
    Put<std::uint64_t>(out.data() + 20, meta);
    return out;
}

// Begins the next segment in the same memory, carrying over what is needed to recognise a seamless
// continuation. The argument is not used.
Result TdmsStreamWriter::Restart(std::uint32_t) {
    // Extends the waveforms while counts and first times still describe the finished segment.
    // Groups without values keep theirs, so a later segment can still continue them.
    for (std::uint32_t g = 0; g < waveStart_.size(); ++g) {
        const std::uint64_t count = setup_.interleaved ? sampleCount_ : groupCounts_[g];
        if (count == 0)
            continue;
        const auto [start, total] = WaveOf(g);
        waveStart_[g] = start;
        waveCount_[g] = total;
        waveValid_[g] = true;
    }
    if (setup_.interleaved)
        previousCounts_.assign(1, sampleCount_);
    else
        previousCounts_ = groupCounts_;
    // A segment from 1000 with 100 samples and cycle 10 must be followed by one from 2000 for its
    // metadata to be left out.
    expectedNextStart_ = static_cast<std::int64_t>(static_cast<std::uint64_t>(sampleCount_) *
                                                       static_cast<std::uint64_t>(setup_.cycleTime) +
                                                   static_cast<std::uint64_t>(firstTime_));
    sampleCount_ = 0;
    dataUsed_ = 0;
    compacted_ = false;
    firstTime_ = lastTime_ = 0;
    std::fill(groupCounts_.begin(), groupCounts_.end(), 0);
    std::fill(groupFirstTimes_.begin(), groupFirstTimes_.end(), std::pair<std::int64_t, bool>{0, false});
    // Starts optimistically without metadata; PrepareSegment adds it if the new segment turns out
    // not to continue the old one. Its room in the head stays reserved, so data_ does not move.
    if (head_ != nullptr) {
        metadataSize_ = 0;
        Result r = WriteLeadIn();
        if (!r.IsOk())
            return Result::FromCodeTextCause(r.Code(), "Failed to write lead-in for segment.", r);
    }
    return Result();
}

// Forgets samples and waveforms but keeps buffers, setup and the present head. The argument is not
// used.
Result TdmsStreamWriter::Reset(bool) {
    std::fill(waveValid_.begin(), waveValid_.end(), false);
    std::fill(segmentWave_.begin(), segmentWave_.end(), std::pair<std::int64_t, std::uint64_t>{0, 0});
    std::fill(writtenWave_.begin(), writtenWave_.end(), std::pair<std::int64_t, std::uint64_t>{0, 0});
    sampleCount_ = 0;
    dataUsed_ = 0;
    compacted_ = false;
    firstTime_ = lastTime_ = 0;
    std::fill(groupCounts_.begin(), groupCounts_.end(), 0);
    std::fill(groupFirstTimes_.begin(), groupFirstTimes_.end(), std::pair<std::int64_t, bool>{0, false});
    // With no previous counts to match, a following segment whose head lacks metadata gets it
    // written again.
    previousCounts_.clear();
    return Result();
}

}  // namespace QvMeasSrv
