#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "measlib/formats/column_spread.h"
#include "image_reads.h"
#include "measlib/foundation/error_codes.h"
#include "measlib/formats/tdms.h"
#include "measlib/model/type_ids.h"
#include "measlib/stream/dataset_samples.h"

namespace QvMeasSrv {
namespace {

constexpr std::uint32_t kDaqmxFormatChanging = 0x69120000;
constexpr std::uint32_t kDaqmxDigitalLine = 0x69130000;
constexpr std::int64_t kCycleLimit = 92233720368547758LL;

Result Data(const char* text) { return Result::FromCodeText(ErrorCode::InvalidData, text); }
Result Range(const char* text) { return Result::FromCodeText(ErrorCode::OutOfRange, text); }
Result Context(const char* text, const Result& cause) { return Result::FromCodeTextCause(cause.Code(), text, cause); }
Result Short() { return Data("Unexpected end of TDMS stream."); }

// Buffers of the window and the runs only grow: their bytes are written
// before they are read.
inline void GrowTo(std::vector<std::uint8_t>& buffer, std::uint64_t size) {
    if (buffer.size() < size)
        buffer.resize(static_cast<std::size_t>(size));
}

// The buffer grown to hold `size` bytes from a multiple of 64 on (the
// system's copy of file bytes into a destination at another place in a
// cache line runs at half its speed or less); where they start.
inline std::uint8_t* GrowLineAligned(std::vector<std::uint8_t>& buffer, std::uint64_t size) {
    GrowTo(buffer, size + 63);
    const auto address = reinterpret_cast<std::uintptr_t>(buffer.data());
    return buffer.data() + ((64 - (address & 63)) & 63);
}

// One value of the usual widths copied without a call.
inline void CopyValue(std::uint8_t* to, const std::uint8_t* from, std::uint32_t size) {
    switch (size) {
        case 1: *to = *from; break;
        case 2: std::memcpy(to, from, 2); break;
        case 4: std::memcpy(to, from, 4); break;
        case 8: std::memcpy(to, from, 8); break;
        case 16: std::memcpy(to, from, 16); break;
        default: std::memcpy(to, from, size); break;
    }
}

template <typename T>
T Swap(T v) {
    std::uint8_t b[sizeof(T)];
    std::memcpy(b, &v, sizeof v);
    std::reverse(b, b + sizeof(T));
    std::memcpy(&v, b, sizeof v);
    return v;
}

std::size_t SlashCount(const std::string& path) {
    return static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
}

std::uint64_t SaturatingProduct(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > UINT64_MAX / a)
        return UINT64_MAX;
    return a * b;
}

std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Seconds to whole nanoseconds, rounded half away from zero; values
// outside the 64-bit range and NaN give 0 (no usable cycle).
std::int64_t SecondsToNs(double seconds) {
    const double ns = std::round(seconds * 1e9);
    if (!std::isfinite(ns) || std::fabs(ns) >= 9.2e18)
        return 0;
    return static_cast<std::int64_t>(ns);
}

// A time stamp value: fraction then seconds, both little-endian; in a
// big-endian segment seconds then fraction, both big-endian.
TdmsTimestamp TimestampOf(const std::uint8_t* bytes, bool bigEndian) {
    TdmsTimestamp t;
    if (bigEndian) {
        std::memcpy(&t.seconds, bytes, 8);
        std::memcpy(&t.fraction, bytes + 8, 8);
        t.seconds = Swap(t.seconds);
        t.fraction = Swap(t.fraction);
    } else {
        std::memcpy(&t.fraction, bytes, 8);
        std::memcpy(&t.seconds, bytes + 8, 8);
    }
    return t;
}

Result DaqmxRefused() {
    return Data("TDMS files of DAQmx raw data are not supported: their values are unscaled device readings.");
}

std::int64_t FileTimeToDc(std::int64_t v) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(v) - 125911584000000000ull) * 100u);
}

}  // namespace

std::vector<std::string> TdmsSplitPath(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i < path.size()) {
        if (path[i] != '\'') {
            ++i;
            continue;
        }
        std::string part;
        ++i;
        while (i < path.size()) {
            if (path[i] == '\'') {
                if (i + 1 < path.size() && path[i + 1] == '\'') {
                    part.push_back('\'');
                    i += 2;
                    continue;
                }
                ++i;
                break;
            }
            part.push_back(path[i++]);
        }
        parts.push_back(std::move(part));
    }
    return parts;
}

namespace {

// The first quoted component of an object path, as `TdmsSplitPath` gives
// it (the whole path when it has none), into `part`.
void FirstPathPart(const std::string& path, std::string& part) {
    const std::size_t open = path.find('\'');
    if (open == std::string::npos) {
        part = path;
        return;
    }
    part.clear();
    for (std::size_t i = open + 1; i < path.size(); ++i) {
        if (path[i] != '\'') {
            part.push_back(path[i]);
        } else if (i + 1 < path.size() && path[i + 1] == '\'') {
            part.push_back('\'');
            ++i;
        } else {
            break;
        }
    }
}

}  // namespace

// ---- segment reader ---------------------------------------------------------------------------

bool TdmsBaseReader::SeekTo(std::uint64_t position) {
    if (stream_ == nullptr || position > streamSize_)
        return false;
    if (stream_->pubseekpos(static_cast<std::streamoff>(position), std::ios_base::in) !=
        std::streampos(static_cast<std::streamoff>(position)))
        return false;
    position_ = position;
    return true;
}

bool TdmsBaseReader::ReadExact(void* destination, std::uint64_t n) {
    if (n > limit_ || position_ > limit_ - n)
        return false;
    if (n == 0)
        return true;
    if (held_) {
        // Within the metadata held (the limit is its end).
        std::memcpy(destination, heldMetadata_.data() + (position_ - heldStart_), static_cast<std::size_t>(n));
        position_ += n;
        return true;
    }
    const std::streamsize got = stream_->sgetn(static_cast<char*>(destination), static_cast<std::streamsize>(n));
    if (got > 0)
        position_ += static_cast<std::uint64_t>(got);
    return static_cast<std::uint64_t>(got) == n;
}

// A number of the metadata: from the metadata held when it lies there
// whole (the limit is its end), else as `ReadExact` reads it.
template <typename T>
[[gnu::always_inline]] inline bool TdmsBaseReader::ReadNumber(T& value) {
    if (held_ && position_ <= limit_ && limit_ - position_ >= sizeof(T)) {
        std::memcpy(&value, heldMetadata_.data() + (position_ - heldStart_), sizeof(T));
        position_ += sizeof(T);
    } else if (!ReadExact(&value, sizeof(T))) {
        return false;
    }
    if (Swapped())
        value = Swap(value);
    return true;
}

Result TdmsBaseReader::ReadU32(std::uint32_t& value) { return ReadNumber(value) ? Result() : Short(); }

Result TdmsBaseReader::ReadU64(std::uint64_t& value) { return ReadNumber(value) ? Result() : Short(); }

Result TdmsBaseReader::ReadString(std::string& text) {
    std::uint32_t length = 0;
    if (!ReadNumber(length))
        return Context("Failed to read string length.", Short());
    if (length > kTdmsMaxStringLength)
        return Data("TDMS string length exceeds maximum.");
    // Never more than the metadata still holds.
    if (length > limit_ - position_)
        return Context("Failed to read string data.", Short());
    text.resize(length);
    if (length != 0 && !ReadExact(text.data(), length))
        return Context("Failed to read string data.", Short());
    return Result();
}

bool TdmsBaseReader::IsChannelSelected(std::uint32_t index) const noexcept {
    if (groupFilter_.empty())
        return true;
    return index < selection_.size() && selection_[index];
}

Result TdmsBaseReader::ParseSegment(std::streambuf* stream, std::uint64_t position) {
    const bool sizeMayServe = sizeMayServe_ && stream == stream_ && knownSize_ == UINT64_MAX &&
                              position <= streamSize_ && streamSize_ - position >= kTdmsLeadInSize;
    sizeMayServe_ = false;
    const bool follows = parsed_ && chainValid_ && position == chainNext_;
    objectsKept_ = false;
    parsed_ = false;
    daqmx_ = false;
    stream_ = stream;
    segmentStart_ = position;
    startTime_ = cycleTime_ = 0;
    cycleSeen_ = cycleConflict_ = false;
    currentGroup_.clear();
    if (stream == nullptr)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Buffer is null.");
    // A segment that does not follow the one parsed before starts the walk
    // afresh: nothing read further on may stand for it.
    if (!chainValid_ || position != chainNext_) {
        lastValid_ = false;
        ClearListedChannels();
        keptChannels_.clear();
        keptAt_.clear();
        groupProperties_.clear();
        propertyOwners_.clear();
        dcTime_ = false;
        chunkSize_ = 0;
        chainValid_ = false;
    }
    const auto measure = [&] {
        const std::streampos end = stream->pubseekoff(0, std::ios_base::end, std::ios_base::in);
        streamSize_ = end == std::streampos(-1) ? 0 : static_cast<std::uint64_t>(static_cast<std::streamoff>(end));
    };
    if (knownSize_ != UINT64_MAX)
        streamSize_ = knownSize_;
    else if (!sizeMayServe)
        measure();
    if (!SeekTo(position))
        return Range("Failed to seek to segment start.");
    Result r = ReadLeadIn();
    if (sizeMayServe && (!r.IsOk() || !wholeInSize_)) {
        // Not whole within the size measured before: read as measured now.
        measure();
        if (!SeekTo(position))
            return Range("Failed to seek to segment start.");
        r = ReadLeadIn();
    }
    if (!r.IsOk())
        return Context("Failed to parse TDMS lead-in.", r);
    if (HasMetadata()) {
        chunkSize_ = 0;
        daqmxStride_ = 0;
        daqmxWidths_.clear();
        daqmxOffsets_.clear();
        // The metadata ends where the raw data begins. Up to 1 MiB of it is
        // read in one piece and parsed from memory; a piece not read whole
        // is parsed from the stream as it stands.
        limit_ = segmentStart_ + kTdmsLeadInSize + rawDataOffset_;
        constexpr std::uint64_t kMostHeld = 1u << 20;
        const std::uint64_t metadataBytes = limit_ - position_;
        const bool lastValid = lastValid_;
        lastValid_ = false;
        if (metadataBytes != 0 && metadataBytes <= kMostHeld) {
            heldStart_ = position_;
            GrowTo(heldMetadata_, metadataBytes);
            held_ = stream->sgetn(reinterpret_cast<char*>(heldMetadata_.data()),
                                  static_cast<std::streamsize>(metadataBytes)) ==
                    static_cast<std::streamsize>(metadataBytes);
            if (!held_ && !SeekTo(heldStart_))
                return Range("Failed to seek to segment metadata.");
        }
        // The metadata of the segment parsed before, read again with the
        // same flags, leaves every object as it stands: what a parse of the
        // same bytes sets it set already, and it fails only on the bytes.
        const bool asBefore = held_ && lastValid && lastFlags_ == flags_ && lastSize_ == metadataBytes &&
                              std::memcmp(lastMetadata_.data(), heldMetadata_.data(), metadataBytes) == 0;
        if (asBefore) {
            position_ = heldStart_ + lastUsed_;
        } else {
            if (HasNewObjectList()) {
                // A new object list drops the channels, not their
                // properties: a channel listed again keeps what it had
                // unless changed. The channels it lists again in their order
                // stay where they are (`RepeatedChannel`); the others are
                // kept aside at the first object that differs, or at the
                // list's end.
                repeating_ = true;
                repeatAt_ = 0;
            }
            // Without a new object list the list in effect goes on as it
            // stands: a channel listed without data in a segment before has
            // none until it is listed with an index again.
            r = ParseMetadata();
            EndRepeat();
        }
        if (held_) {
            held_ = false;
            if (r.IsOk() && !asBefore) {
                std::swap(lastMetadata_, heldMetadata_);
                lastSize_ = metadataBytes;
                lastUsed_ = position_ - heldStart_;
                lastFlags_ = flags_;
            }
            lastValid_ = r.IsOk();
            // The stream stands at the end of the metadata; the parse may
            // have ended before it.
            if (position_ != limit_ && !SeekTo(position_) && r.IsOk())
                return Range("Failed to seek in segment metadata.");
        }
        if (!r.IsOk())
            return Context("Failed to parse TDMS metadata.", r);
        objectsKept_ = follows && asBefore;
    } else {
        objectsKept_ = follows;
    }
    r = ComputeChannelLayout();
    if (!r.IsOk())
        return Context("Failed to compute channel layout.", r);
    // The timing depends on the objects alone.
    const bool timingValid = timingValid_;
    timingValid_ = false;
    if (objectsKept_ && timingValid) {
        dcTime_ = timing_.dcTime;
        cycleSeen_ = timing_.cycleSeen;
        cycleConflict_ = timing_.cycleConflict;
        hasDeclaredStart_ = timing_.hasStart;
        declaredStart_ = timing_.start;
        declaredCycle_ = timing_.cycle;
    } else {
        r = ComputeTiming();
        if (!r.IsOk())
            return Context("Failed to parse TDMS metadata.", r);
        timing_ = {dcTime_, cycleSeen_, cycleConflict_, hasDeclaredStart_, declaredStart_, declaredCycle_};
    }
    timingValid_ = true;
    ApplyGroupFilter();
    ContinueTimeLine(position);
    parsed_ = true;
    return Result();
}

TdmsReaderChannel& TdmsBaseReader::KeptChannel(const std::string& path) {
    const auto [at, added] = keptAt_.emplace(path, keptChannels_.size());
    if (!added)
        return keptChannels_[at->second];
    keptChannels_.emplace_back();
    keptChannels_.back().path = path;
    return keptChannels_.back();
}

TdmsReaderChannel* TdmsBaseReader::ListedChannel(const std::string& path) {
    const auto at = channelAt_.find(path);
    return at != channelAt_.end() ? &channels_[at->second] : nullptr;
}

TdmsReaderChannel& TdmsBaseReader::AddListedChannel(TdmsReaderChannel&& channel) {
    channelAt_[channel.path] = channels_.size();
    channels_.push_back(std::move(channel));
    return channels_.back();
}

void TdmsBaseReader::DropKeptChannel(const std::string& path) {
    // The last kept channel takes the place of the one that leaves.
    const auto at = keptAt_.find(path);
    if (at == keptAt_.end())
        return;
    const std::size_t index = at->second;
    keptAt_.erase(at);
    if (index + 1 != keptChannels_.size()) {
        keptChannels_[index] = std::move(keptChannels_.back());
        keptAt_[keptChannels_[index].path] = index;
    }
    keptChannels_.pop_back();
}

TdmsReaderChannel* TdmsBaseReader::RepeatedChannel(const std::string& path, bool listedAgain) {
    if (!repeating_)
        return nullptr;
    if (listedAgain && repeatAt_ < channels_.size() && channels_[repeatAt_].path == path)
        return &channels_[repeatAt_++];
    EndRepeat();
    return nullptr;
}

void TdmsBaseReader::EndRepeat() {
    if (!repeating_)
        return;
    repeating_ = false;
    for (std::size_t i = repeatAt_; i < channels_.size(); ++i) {
        channelAt_.erase(channels_[i].path);
        TdmsReaderChannel& kept = KeptChannel(channels_[i].path);
        kept = std::move(channels_[i]);
    }
    channels_.resize(repeatAt_);
}

void TdmsBaseReader::ClearListedChannels() {
    channels_.clear();
    channelAt_.clear();
}

// The timing the properties in effect declare: the groups' "CycleTime" and
// "StartTimestamp", else the "wf_increment" and "wf_start_time" of the
// first active channel that has them.
Result TdmsBaseReader::ComputeTiming() {
    dcTime_ = false;
    for (const TdmsProperty& p : groupProperties_) {
        if (p.name == "DcTime" && p.dataType == kTdmsBoolean) {
            dcTime_ = p.integer != 0;
            break;
        }
    }
    bool cycleSeen = false, startSeen = false;
    std::int64_t cycle = 0, start = 0;
    cycleConflict_ = false;
    for (const TdmsProperty& p : groupProperties_) {
        if (p.dataType != kTdmsInt64)
            continue;
        const std::int64_t v = static_cast<std::int64_t>(p.integer);
        if (p.name == "CycleTime") {
            if (!dcTime_ && (v < -kCycleLimit || v > kCycleLimit))
                return Range("TDMS cycle time is out of range.");
            const std::int64_t ns = dcTime_ ? v : v * 100;
            if (!cycleSeen) {
                cycle = ns;
                cycleSeen = true;
            } else if (ns != cycle || cycleConflict_) {
                cycle = 0;
                cycleConflict_ = true;
            }
        } else if (p.name == "StartTimestamp") {
            start = dcTime_ ? v : FileTimeToDc(v);
            startSeen = true;
        }
    }
    for (const TdmsReaderChannel& c : channels_) {
        if (!c.active)
            continue;
        for (const TdmsProperty& p : c.properties) {
            if (!cycleSeen && p.dataType == kTdmsDouble && p.name == "wf_increment") {
                cycle = SecondsToNs(p.real);
                cycleSeen = true;
            } else if (!startSeen && p.dataType == kTdmsTimeStamp && p.name == "wf_start_time") {
                start = TdmsTimestampToDcTime({p.fraction, static_cast<std::int64_t>(p.integer)});
                startSeen = true;
            }
        }
    }
    declaredCycle_ = cycle;
    declaredStart_ = start;
    hasDeclaredStart_ = startSeen;
    cycleSeen_ = cycleSeen;
    return Result();
}

// A segment continues the time line of the segment before it when it
// follows it directly and declares no start of its own (no metadata, or
// the same start repeated): its first sample comes one cycle after the last
// one before. Any other segment starts at its declared start.
void TdmsBaseReader::ContinueTimeLine(std::uint64_t position) {
    const bool follows = chainValid_ && position == chainNext_;
    const bool sameStart = hasDeclaredStart_ == chainHasDeclaredStart_ && declaredStart_ == chainDeclaredStart_;
    cycleTime_ = declaredCycle_;
    if (follows && (!HasMetadata() || sameStart))
        startTime_ = static_cast<std::int64_t>(static_cast<std::uint64_t>(chainStart_) +
                                               static_cast<std::uint64_t>(chainCount_) *
                                                   static_cast<std::uint64_t>(chainCycle_));
    else
        startTime_ = declaredStart_;
    chainValid_ = true;
    chainNext_ = position + kTdmsLeadInSize + nextSegmentOffset_;
    chainStart_ = startTime_;
    chainCycle_ = cycleTime_;
    chainCount_ = sampleCount_;
    chainHasDeclaredStart_ = hasDeclaredStart_;
    chainDeclaredStart_ = declaredStart_;
}

std::int32_t TdmsBaseReader::TimeChannel() const noexcept {
    if (cycleTime_ != 0 || daqmx_)
        return -1;
    for (std::uint32_t i = 0; i < channels_.size(); ++i) {
        const TdmsReaderChannel& c = channels_[i];
        if (IsChannelSelected(i) && c.active && c.dataType == kTdmsTimeStamp)
            return static_cast<std::int32_t>(i);
    }
    return -1;
}

std::vector<std::uint64_t> TdmsBaseReader::ContiguousBlockOffsets() const {
    std::vector<std::uint64_t> offsets;
    std::uint64_t block = 0;
    for (const TdmsReaderChannel& c : channels_) {
        offsets.push_back(block);
        if (!c.active)
            continue;
        block = SaturatingAdd(block,
                              c.dataType == kTdmsString ? c.textBytes : SaturatingProduct(c.elementSize, c.valueCount));
    }
    return offsets;
}

bool TdmsBaseReader::ReadTimeChannelValue(std::uint64_t valueIndex, std::int64_t& time) {
    const std::int32_t channel = TimeChannel();
    if (channel < 0 || stream_ == nullptr)
        return false;
    const TdmsReaderChannel& c = channels_[static_cast<std::size_t>(channel)];
    const std::uint64_t raw = segmentStart_ + kTdmsLeadInSize + rawDataOffset_;
    std::uint64_t at = 0;
    if (IsInterleaved()) {
        at = SaturatingAdd(raw, SaturatingAdd(SaturatingProduct(valueIndex, chunkSize_), c.chunkOffset));
    } else {
        const std::uint64_t perChunk = perChunk_ != 0 ? perChunk_ : c.valueCount;
        if (perChunk == 0 || valueIndex % perChunk >= c.valueCount)
            return false;
        at = SaturatingAdd(raw, SaturatingAdd(SaturatingProduct(valueIndex / perChunk, chunkBytes_),
                                              SaturatingAdd(ContiguousBlockOffsets()[static_cast<std::size_t>(channel)],
                                                            SaturatingProduct(valueIndex % perChunk, 16))));
    }
    const std::uint64_t keepLimit = limit_;
    limit_ = segmentStart_ + kTdmsLeadInSize + nextSegmentOffset_;
    std::uint8_t bytes[16];
    const bool read = SeekTo(at) && ReadExact(bytes, 16);
    limit_ = keepLimit;
    if (!read)
        return false;
    time = TdmsTimestampToDcTime(TimestampOf(bytes, Swapped()));
    return true;
}

Result TdmsBaseReader::ReadLeadIn() {
    std::uint8_t* const lead = leadIn_;
    limit_ = streamSize_;
    if (!ReadExact(lead, kTdmsLeadInSize))
        return Context("Failed to read TDMS lead-in.", Short());
    const bool normal = std::memcmp(lead, "TDSm", 4) == 0;
    const bool index = std::memcmp(lead, "TDSh", 4) == 0;
    if (!normal && !index)
        return Data("Invalid TDMS segment tag.");
    std::memcpy(&flags_, lead + 4, 4);
    if (index)
        flags_ &= ~0x88u;
    daqmx_ = (flags_ & kTdmsTocDaqmx) != 0;
    if ((flags_ & kTdmsTocBigEndian) != 0 && daqmx_)
        return Data("Big-endian DAQmx segments are not supported.");
    if (daqmx_)
        return DaqmxRefused();
    std::memcpy(&version_, lead + 8, 4);
    std::memcpy(&nextSegmentOffset_, lead + 12, 8);
    std::memcpy(&rawDataOffset_, lead + 20, 8);
    // The table of contents is always little-endian; the other numbers of
    // a big-endian segment's lead-in are big-endian (a lead-in whose
    // version reads right little-endian is taken as it stands).
    if (Swapped() && version_ != 4712 && version_ != 4713) {
        version_ = Swap(version_);
        nextSegmentOffset_ = Swap(nextSegmentOffset_);
        rawDataOffset_ = Swap(rawDataOffset_);
    }
    if (version_ >= 4714)
        return Data("Unsupported TDMS version.");
    const std::uint64_t body = segmentStart_ + kTdmsLeadInSize;
    wholeInSize_ = nextSegmentOffset_ != ~0ull && body <= streamSize_ && nextSegmentOffset_ <= streamSize_ - body;
    if (nextSegmentOffset_ == ~0ull) {
        // An unfinished segment reaches to the end of the stream.
        nextSegmentOffset_ = streamSize_ > body ? streamSize_ - body : 0;
        if (!SeekTo(body))
            return Range("Failed to seek past lead-in after crash recovery.");
    }
    // Offsets are outside input: the metadata lies inside the segment and
    // the segment inside the stream (a cut last segment ends at the end).
    if (rawDataOffset_ > nextSegmentOffset_)
        return Data("TDMS raw data offset lies beyond its segment.");
    if (body + rawDataOffset_ > streamSize_ || body + rawDataOffset_ < body)
        return Data("TDMS metadata lies beyond the end of the stream.");
    if (nextSegmentOffset_ > streamSize_ - body)
        nextSegmentOffset_ = streamSize_ - body;
    return Result();
}

Result TdmsBaseReader::ParseMetadata() {
    std::uint32_t count = 0;
    if (!ReadNumber(count))
        return Context("Failed to read TDMS object count.", Short());
    Result r;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t propertyCount = 0;
        std::vector<TdmsProperty>* target = nullptr;
        bool groupTarget = false;
        r = ParseObject(propertyCount, target, groupTarget);
        if (!r.IsOk())
            return Context("Failed to parse TDMS object.", r);
        for (std::uint32_t p = 0; p < propertyCount; ++p) {
            TdmsProperty property;
            r = ParseProperty(property);
            if (!r.IsOk())
                return Context(
                    target != nullptr ? "Failed to parse TDMS properties." : "Failed to skip TDMS root property.", r);
            if (target == nullptr)
                continue;
            StoreProperty(*target, groupTarget, std::move(property));
        }
    }
    return Result();
}

Result TdmsBaseReader::ParseObject(std::uint32_t& propertyCount, std::vector<TdmsProperty>*& target,
                                   bool& groupTarget) {
    target = nullptr;
    groupTarget = false;
    currentGroup_.clear();
    std::string& path = objectPath_;
    Result r = ReadString(path);
    if (!r.IsOk())
        return Context("Failed to read TDMS object path.", r);
    const std::size_t slashes = SlashCount(path);
    const bool isChannel = slashes >= 2;
    const bool isGroup = slashes == 1 && path != "/";
    auto takeGroup = [&]() {
        target = &groupProperties_;
        groupTarget = true;
        FirstPathPart(path, currentGroup_);
    };
    std::uint32_t word = 0;
    if (!ReadNumber(word))
        return Context("Failed to read TDMS index type.", Short());
    auto readCount = [&]() -> Result {
        if (!ReadNumber(propertyCount))
            return Context("Failed to read property count.", Short());
        return Result();
    };
    if (word == 0 || word == 0xFFFFFFFFu) {
        QV_TRY(readCount());
        if (isChannel) {
            // Listed again with the index it had.
            if (TdmsReaderChannel* again = RepeatedChannel(path, word == 0 && RepeatCandidateHasIndex());
                again != nullptr) {
                again->active = true;
                target = &again->properties;
                return Result();
            }
            if (TdmsReaderChannel* listed = ListedChannel(path); listed != nullptr) {
                listed->active = word == 0;
                target = &listed->properties;
            }
            if (target == nullptr) {
                TdmsReaderChannel& kept = KeptChannel(path);
                if (word == 0 && kept.dataType != 0) {
                    // The index it had before applies again: it rejoins the
                    // object list.
                    kept.active = true;
                    TdmsReaderChannel& joined = AddListedChannel(std::move(kept));
                    DropKeptChannel(path);
                    target = &joined.properties;
                } else {
                    // Not (yet) in the object list: it keeps its properties
                    // for when it is.
                    target = &kept.properties;
                }
            }
        } else if (isGroup) {
            takeGroup();
        }
        return Result();
    }
    if (word == kDaqmxFormatChanging || word == kDaqmxDigitalLine)
        return DaqmxRefused();
    std::uint32_t dataType = 0, dimension = 0;
    std::uint64_t values = 0, textBytes = 0;
    if (!ReadNumber(dataType))
        return Context("Failed to read TDMS channel data type.", Short());
    if (!ReadNumber(dimension))
        return Context("Failed to read TDMS array dimension.", Short());
    if (!ReadNumber(values))
        return Context("Failed to read TDMS value count.", Short());
    if (dataType == kTdmsString && !(r = ReadU64(textBytes)).IsOk())
        return Context("Failed to read TDMS string total byte size.", r);
    QV_TRY(readCount());
    if (isGroup) {
        takeGroup();
        return Result();
    }
    if (!isChannel)
        return Result();
    TdmsReaderChannel* entry = RepeatedChannel(path, true);
    if (entry != nullptr) {
        // A new index: the channel keeps its properties alone.
        TdmsReaderChannel renewed;
        renewed.path = std::move(entry->path);
        renewed.properties = std::move(entry->properties);
        *entry = std::move(renewed);
    } else {
        entry = ListedChannel(path);
    }
    if (entry == nullptr) {
        TdmsReaderChannel fresh;
        fresh.path = path;
        if (const auto kept = keptAt_.find(path); kept != keptAt_.end()) {
            fresh.properties = std::move(keptChannels_[kept->second].properties);
            DropKeptChannel(path);
        }
        entry = &AddListedChannel(std::move(fresh));
    }
    entry->dataType = dataType;
    entry->elementSize = TdmsTypeSize(dataType);
    entry->textBytes = textBytes;
    entry->valueCount = values;
    entry->active = true;
    target = &entry->properties;
    return Result();
}

Result TdmsBaseReader::ParseProperty(TdmsProperty& p) {
    Result r = ReadString(p.name);
    if (!r.IsOk())
        return Context("Failed to read property name.", r);
    if (!ReadNumber(p.dataType))
        return Context("Failed to read property data type.", Short());
    if (p.dataType == kTdmsString) {
        p.kind = 0;
        if (!(r = ReadString(p.text)).IsOk())
            return Context("Failed to read string property value.", r);
        return Result();
    }
    const std::uint32_t size = TdmsTypeSize(p.dataType);
    if (size == 0)
        return Data("Unknown property data type.");
    std::uint8_t bytes[16] = {};
    if (!ReadExact(bytes, size))
        return Context("Failed to read property value.", Short());
    if (Swapped()) {
        // Every number of a big-endian segment is big-endian; a time stamp
        // holds its seconds first there.
        if (p.dataType == kTdmsTimeStamp) {
            const TdmsTimestamp t = TimestampOf(bytes, true);
            std::memcpy(bytes, &t.fraction, 8);
            std::memcpy(bytes + 8, &t.seconds, 8);
        } else if (p.dataType == 524300) {
            std::reverse(bytes, bytes + 4);
            std::reverse(bytes + 4, bytes + 8);
        } else if (size <= 8) {
            std::reverse(bytes, bytes + size);
        }
    }
    switch (p.dataType) {
        case kTdmsInt8:
            p.integer = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int8_t>(bytes[0])));
            p.kind = 3;
            break;
        case kTdmsInt16: {
            std::int16_t v;
            std::memcpy(&v, bytes, 2);
            p.integer = static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
            p.kind = 3;
            break;
        }
        case kTdmsInt32: {
            std::int32_t v;
            std::memcpy(&v, bytes, 4);
            p.integer = static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
            p.kind = 3;
            break;
        }
        case kTdmsInt64:
            std::memcpy(&p.integer, bytes, 8);
            p.kind = 3;
            break;
        case kTdmsSingle: {
            float v;
            std::memcpy(&v, bytes, 4);
            p.real = v;
            p.kind = 1;
            break;
        }
        case kTdmsDouble:
            std::memcpy(&p.real, bytes, 8);
            p.kind = 1;
            break;
        case kTdmsBoolean:
            p.integer = bytes[0] != 0 ? 1 : 0;
            p.kind = 2;
            break;
        case kTdmsTimeStamp:
            std::memcpy(&p.fraction, bytes, 8);
            std::memcpy(&p.integer, bytes + 8, 8);
            p.kind = 3;
            break;
        default:
            std::memcpy(&p.integer, bytes, std::min<std::uint32_t>(size, 8));
            p.kind = 2;
            break;
    }
    return Result();
}

void TdmsBaseReader::StoreProperty(std::vector<TdmsProperty>& target, bool group, TdmsProperty&& p) {
    for (std::size_t i = 0; i < target.size(); ++i) {
        if (target[i].name == p.name && (!group || propertyOwners_[i] == currentGroup_)) {
            target[i] = std::move(p);
            return;
        }
    }
    target.push_back(std::move(p));
    if (group)
        propertyOwners_.push_back(currentGroup_);
}

Result TdmsBaseReader::ComputeChannelLayout() {
    const std::uint64_t segmentRaw =
        nextSegmentOffset_ >= rawDataOffset_ && !daqmx_ ? nextSegmentOffset_ - rawDataOffset_ : 0;
    unfilledRaw_ = segmentRaw;
    rawChunkBytes_ = 0;
    if (channels_.empty()) {
        chunkSize_ = 0;
        sampleCount_ = 0;
        return Result();
    }
    if (chunkSize_ == 0) {
        std::uint64_t offset = 0;
        for (TdmsReaderChannel& c : channels_) {
            if (!c.active)
                continue;
            c.chunkOffset = static_cast<std::uint32_t>(offset);
            offset += c.elementSize;
            if (offset > TdmsStreamImageReader::kMaxChunkSize)
                return Data("TDMS chunk is too large.");
        }
        chunkSize_ = static_cast<std::uint32_t>(offset);
    }
    // Widths may be redefined by a later segment: every active DAQmx
    // channel must still lie inside its buffer.
    if (daqmx_) {
        for (const TdmsReaderChannel& c : channels_) {
            if (!c.active || !c.daqmx)
                continue;
            if (c.daqmxBufferIndex >= daqmxWidths_.size())
                return Data("DAQmx scaler buffer index out of range.");
            const std::uint32_t width = daqmxWidths_[c.daqmxBufferIndex];
            if (c.digitalLine ? c.daqmxByteOffset >= width
                              : static_cast<std::uint64_t>(c.daqmxByteOffset) + c.elementSize > width)
                return Data("DAQmx scaler exceeds buffer width.");
        }
    }
    // One pass over the active channels: the first value count, the text
    // bytes and the bytes of a contiguous chunk.
    sampleCount_ = 0;
    bool counted = false, text = false;
    std::uint64_t textBytes = 0, chunkBytes = 0;
    for (const TdmsReaderChannel& c : channels_) {
        if (!c.active)
            continue;
        if (!counted && c.valueCount != 0) {
            sampleCount_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(c.valueCount, UINT32_MAX));
            counted = true;
        }
        if (c.dataType == kTdmsString) {
            text = true;
            textBytes = SaturatingAdd(textBytes, c.textBytes);
            chunkBytes = SaturatingAdd(chunkBytes, c.textBytes);
        } else {
            chunkBytes = SaturatingAdd(chunkBytes, SaturatingProduct(c.elementSize, c.valueCount));
        }
    }
    rawChunkBytes_ = chunkBytes;
    unfilledRaw_ = chunkBytes == 0 ? segmentRaw : segmentRaw % chunkBytes;
    // A segment without raw data holds no text either: its text sizes are
    // checked too, before anything is allocated for them.
    if (nextSegmentOffset_ >= rawDataOffset_) {
        const std::uint64_t rawBytes = nextSegmentOffset_ - rawDataOffset_;
        if (textBytes > rawBytes)
            return Data("TDMS text data exceeds its segment.");
        // Rows that did not all arrive (a segment cut short) hold no sample.
        const std::uint32_t stride = daqmx_ ? daqmxStride_ : chunkSize_;
        if (stride != 0)
            sampleCount_ =
                static_cast<std::uint32_t>(std::min<std::uint64_t>((rawBytes - textBytes) / stride, UINT32_MAX));
    }
    // Contiguous raw data repeats the chunk the objects describe (each
    // channel's values, one channel after the other) until the segment's
    // end: the samples of every chunk follow one another. A chunk cut short
    // holds the rows whose values arrived for every channel.
    chunkBytes_ = 0;
    chunkCount_ = 1;
    partialRows_ = 0;
    if (!IsInterleaved() && !daqmx_) {
        chunkBytes_ = chunkBytes;
        if (chunkBytes_ != 0) {
            const std::uint64_t rawBytes = nextSegmentOffset_ - rawDataOffset_;
            chunkCount_ = rawBytes / chunkBytes_;
            // The texts of a chunk are read whole: a cut one has none.
            if (!text && rawBytes % chunkBytes_ != 0)
                partialRows_ = RowsArrived(rawBytes % chunkBytes_);
        }
    }
    return Result();
}

// The rows of a contiguous chunk of which `bytes` arrived whose values
// arrived for every channel that holds a value in that row.
std::uint64_t TdmsBaseReader::RowsArrived(std::uint64_t bytes) const {
    std::uint64_t rows = UINT64_MAX, largest = 0, block = 0;
    for (const TdmsReaderChannel& c : channels_) {
        if (!c.active)
            continue;
        largest = std::max(largest, c.valueCount);
        if (c.elementSize != 0) {
            const std::uint64_t arrived = bytes > block ? std::min(c.valueCount, (bytes - block) / c.elementSize) : 0;
            if (arrived < c.valueCount)
                rows = std::min(rows, arrived);
        }
        block = SaturatingAdd(block, SaturatingProduct(c.elementSize, c.valueCount));
    }
    return std::min(rows, largest);
}

bool TdmsBaseReader::IsChannelInImage(std::uint32_t index) const noexcept {
    if (index >= channels_.size() || !channels_[index].active || !IsChannelSelected(index))
        return false;
    const std::string& path = channels_[index].path;
    return std::none_of(leftOut_.begin(), leftOut_.end(), [&](const auto& l) { return l.first == path; });
}

// Samples of the contiguous chunks when a chunk holds `perChunk`: the
// whole chunks' and the rows of a cut last chunk that arrived whole.
std::uint32_t TdmsBaseReader::ContiguousSampleCount(std::uint64_t perChunk) const {
    const std::uint64_t rows =
        SaturatingAdd(SaturatingProduct(perChunk, chunkCount_), std::min(perChunk, partialRows_));
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(rows, UINT32_MAX));
}

void TdmsBaseReader::ApplyGroupFilter() {
    selection_.assign(channels_.size(), true);
    perChunk_ = 0;
    if (groupFilter_.empty()) {
        // Contiguous channels may hold different numbers of values: a chunk
        // has as many samples as the longest.
        if (!IsInterleaved() && !daqmx_) {
            std::uint64_t largest = 0;
            for (const TdmsReaderChannel& c : channels_)
                if (c.active)
                    largest = std::max(largest, c.valueCount);
            if (largest != 0) {
                perChunk_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(largest, UINT32_MAX));
                sampleCount_ = ContiguousSampleCount(largest);
            }
        }
        return;
    }
    bool anyActive = false;
    std::uint64_t largest = 0;
    for (std::size_t i = 0; i < channels_.size(); ++i) {
        const std::vector<std::string> parts = TdmsSplitPath(channels_[i].path);
        selection_[i] = parts.size() >= 2 && parts[0] == groupFilter_;
        if (selection_[i] && channels_[i].active) {
            anyActive = true;
            largest = std::max(largest, channels_[i].valueCount);
        }
    }
    if (!anyActive) {
        sampleCount_ = 0;
    } else if (!IsInterleaved() && !daqmx_) {
        perChunk_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(largest, UINT32_MAX));
        sampleCount_ = ContiguousSampleCount(largest);
    }
    // The group's own timing, from the properties in effect.
    bool hasCycle = false, hasStart = false;
    std::int64_t cycle = 0, start = 0;
    ResolveGroupTiming(groupFilter_, false, hasCycle, cycle, hasStart, start);
    if (hasCycle)
        declaredCycle_ = cycle;
    if (hasStart) {
        declaredStart_ = start;
        hasDeclaredStart_ = true;
    }
    cycleConflict_ = false;
}

void TdmsBaseReader::ResolveGroupTiming(const std::string& group, bool useDefaults, bool& hasCycle, std::int64_t& cycle,
                                        bool& hasStart, std::int64_t& start) const {
    hasCycle = hasStart = false;
    for (std::size_t i = 0; i < groupProperties_.size(); ++i) {
        const TdmsProperty& p = groupProperties_[i];
        if (propertyOwners_[i] != group || p.kind != 3)
            continue;
        const std::int64_t v = static_cast<std::int64_t>(p.integer);
        if (p.name == "CycleTime") {
            hasCycle = true;
            cycle = dcTime_ ? v : (v >= -kCycleLimit && v <= kCycleLimit ? v * 100 : 0);
        } else if (p.name == "StartTimestamp") {
            hasStart = true;
            start = dcTime_ ? v : FileTimeToDc(v);
        }
    }
    bool incSeen = false, incAgree = true, wfSeen = false, wfAgree = true;
    std::int64_t inc = 0, wf = 0;
    for (const TdmsReaderChannel& c : channels_) {
        const std::vector<std::string> parts = TdmsSplitPath(c.path);
        if (parts.size() < 2 || parts[0] != group)
            continue;
        for (const TdmsProperty& p : c.properties) {
            if (p.name == "wf_increment" && p.kind == 1) {
                const std::int64_t v = SecondsToNs(p.real);
                incAgree = incAgree && (!incSeen || v == inc);
                inc = v;
                incSeen = true;
            } else if (p.name == "wf_start_time" && p.kind == 3) {
                const std::int64_t v = TdmsTimestampToDcTime({p.fraction, static_cast<std::int64_t>(p.integer)});
                wfAgree = wfAgree && (!wfSeen || v == wf);
                wf = v;
                wfSeen = true;
            }
        }
    }
    if (!hasCycle) {
        if (incSeen && incAgree) {
            hasCycle = true;
            cycle = inc;
        } else if (useDefaults && cycleTime_ != 0) {
            hasCycle = true;
            cycle = cycleTime_;
        }
    }
    if (!hasStart) {
        if (wfSeen && wfAgree) {
            hasStart = true;
            start = wf;
        } else if (useDefaults) {
            hasStart = true;
            start = startTime_;
        }
    }
}

std::vector<TdmsGroupSetup> TdmsBaseReader::ListGroups() const {
    std::vector<TdmsGroupSetup> groups;
    for (const TdmsReaderChannel& c : channels_) {
        const std::vector<std::string> parts = TdmsSplitPath(c.path);
        if (parts.size() < 2)
            continue;
        if (std::none_of(groups.begin(), groups.end(), [&](const TdmsGroupSetup& g) { return g.name == parts[0]; }))
            groups.push_back({parts[0], {}, false, 0});
    }
    for (TdmsGroupSetup& g : groups) {
        for (std::size_t i = 0; i < groupProperties_.size(); ++i) {
            const std::string& n = groupProperties_[i].name;
            if (propertyOwners_[i] == g.name && n != "CycleTime" && n != "StartTimestamp" && n != "DcTime")
                g.properties.push_back(groupProperties_[i]);
        }
        ResolveGroupTiming(g.name, groups.size() == 1, g.hasCycleTime, g.cycleTime, g.hasStartTime, g.startTime);
    }
    return groups;
}

std::int64_t TdmsBaseReader::GetEndTime() const noexcept {
    if (sampleCount_ == 0 || cycleTime_ == 0)
        return startTime_;
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(startTime_) +
                                     static_cast<std::uint64_t>(cycleTime_) * (sampleCount_ - 1u));
}

// ---- sample-image reader ------------------------------------------------------------------------

TdmsStreamImageReader::TdmsStreamImageReader() = default;
TdmsStreamImageReader::~TdmsStreamImageReader() = default;

// Without a cycle time every sample of a segment would have the same time:
// a time stamp channel times them then, also with a start time in effect.
void TdmsStreamImageReader::ChooseTimeChannel() {
    const std::int32_t channel = TimeChannel();
    if (channel >= 0)
        timeChannelOffset_ = channels_[static_cast<std::size_t>(channel)].chunkOffset;
}

Result TdmsStreamImageReader::ParseSegment(std::streambuf* stream, std::uint64_t position) {
    sampleIndex_ = 0;
    currentTime_ = 0;
    timeChannelOffset_ = 0xFFFFFFFF;
    firstSegmentOffset_ = position;
    Result r = TdmsBaseReader::ParseSegment(stream, position);
    if (!r.IsOk())
        return Context("Failed to init TDMS base reader.", r);
    // Segments that only set properties (no channel with raw data yet) come
    // before the first one that describes the samples.
    for (;;) {
        bool active = false;
        for (std::uint32_t i = 0; i < channels_.size() && !active; ++i)
            active = IsChannelSelected(i) && channels_[i].active;
        const std::uint64_t following = segmentStart_ + kTdmsLeadInSize + nextSegmentOffset_;
        if (active || following <= segmentStart_ || following + kTdmsLeadInSize > streamSize_)
            break;
        r = TdmsBaseReader::ParseSegment(stream, following);
        if (!r.IsOk())
            return Context("Failed to init TDMS base reader.", r);
    }
    FixImageLayout();
    ChooseTimeChannel();
    firstTimeChannel_ = timeChannelOffset_ != 0xFFFFFFFF ? TimeChannel() : -1;
    QV_TRY(EnterSegment(true));
    // Time calibration from the first two time stamps of the channel.
    if (timeChannelOffset_ != 0xFFFFFFFF && sampleCount_ != 0) {
        const std::uint32_t keepIndex = sampleIndex_;
        std::int64_t first = 0;
        if (ReadOneSample()) {
            first = currentTime_;
            startTime_ = first;
            if (sampleCount_ >= 2 && ReadOneSample())
                // Wrapped: the stamps of a damaged file may lie anywhere.
                cycleTime_ = static_cast<std::int64_t>(static_cast<std::uint64_t>(currentTime_) -
                                                       static_cast<std::uint64_t>(first));
        }
        sampleIndex_ = keepIndex;
        currentTime_ = 0;
        (void)SeekTo(rawDataPosition_);
    }
    firstStartTime_ = startTime_;
    // Samples timed by a time stamp channel have no fixed step: the first
    // two stamps tell nothing about the others.
    firstCycleTime_ = timeChannelOffset_ != 0xFFFFFFFF ? 0 : cycleTime_;
    // Groups of one file that run at different cycle times cannot share one
    // sample image.
    mixedCycles_ = false;
    if (groupFilter_.empty()) {
        mixedCycles_ = cycleConflict_;
        bool seen = false;
        std::int64_t cycle = 0;
        for (const TdmsGroupSetup& g : ListGroups()) {
            if (!g.hasCycleTime)
                continue;
            mixedCycles_ = mixedCycles_ || (seen && g.cycleTime != cycle);
            seen = true;
            cycle = g.cycleTime;
        }
    }
    return Result();
}

Result TdmsStreamImageReader::EnterSegment(bool) {
    if (chunkSize_ != 0)
        rawImage_.assign(chunkSize_, 0);
    textColumns_.clear();
    textValues_.clear();
    blockOffsets_.clear();
    if (daqmx_) {
        contiguous_ = false;
        if (daqmxStride_ != 0)
            daqmxRow_.assign(daqmxStride_, 0);
    } else {
        contiguous_ = !IsInterleaved();
        if (contiguous_)
            blockOffsets_ = ContiguousBlockOffsets();
    }
    // The image's channels where this segment holds them (found by their
    // paths: a later segment may list them in another order, or add
    // others); the image is the chunk itself when they lie as it does.
    compactionMap_.clear();
    bool asChunk = imageBytes_ == chunkSize_;
    std::uint32_t at = 0;
    for (const auto& [path, size] : imageSlots_) {
        std::uint32_t from = UINT32_MAX;
        for (const TdmsReaderChannel& c : channels_) {
            if (c.active && c.elementSize == size && c.dataType != kTdmsString && c.path == path) {
                from = c.chunkOffset;
                break;
            }
        }
        asChunk = asChunk && from == at;
        compactionMap_.push_back({from, size});
        at += size;
    }
    compact_ = !asChunk;
    if (compact_)
        compactImage_.assign(imageBytes_, 0);
    else
        compactionMap_.clear();
    windowValid_ = false;
    runValid_ = false;
    current_ = OwnImage();
    rawDataPosition_ = segmentStart_ + kTdmsLeadInSize + rawDataOffset_;
    limit_ = segmentStart_ + kTdmsLeadInSize + nextSegmentOffset_;
    if (!SeekTo(rawDataPosition_))
        return Range("Failed to seek to raw data start.");
    Result r = PreReadText();
    if (!r.IsOk())
        return Context("Failed to pre-read string column data.", r);
    return Result();
}

Result TdmsStreamImageReader::PreReadText() {
    if (sampleCount_ == 0)
        return Result();
    std::uint64_t before = 0;
    for (std::uint32_t j = 0; j < channels_.size(); ++j) {
        const TdmsReaderChannel& c = channels_[j];
        if (!c.active || c.dataType != kTdmsString)
            continue;
        const std::uint64_t textBytes = c.textBytes;
        const std::uint64_t mine = before;
        before = SaturatingAdd(before, textBytes);
        if (!IsChannelInImage(j) || textBytes == 0 || c.valueCount == 0)
            continue;
        // Both sizes come from the file: bounded by the segment's raw bytes
        // (the layout checked the sum) before anything is allocated.
        if (SaturatingProduct(4, c.valueCount) > textBytes)
            return Data("String offset array exceeds total byte size.");
        TextColumn column;
        column.channel = j;
        column.perChunk = c.valueCount;
        // Every chunk holds the channel's offsets and texts anew; their
        // ends are kept counted from the first chunk's texts.
        const std::uint64_t chunks = contiguous_ ? chunkCount_ : 1;
        const std::uint64_t size = textBytes - 4 * c.valueCount;
        std::vector<std::uint32_t> ends(c.valueCount);
        for (std::uint64_t k = 0; k < chunks; ++k) {
            const std::uint64_t at = contiguous_ ? SaturatingAdd(SaturatingProduct(k, chunkBytes_), blockOffsets_[j])
                                                 : SaturatingAdd(SaturatingProduct(chunkSize_, sampleCount_), mine);
            if (at > limit_ - rawDataPosition_ || textBytes > limit_ - rawDataPosition_ - at ||
                !SeekTo(rawDataPosition_ + at))
                return Range("Failed to seek to string column data.");
            if (!ReadExact(ends.data(), 4 * c.valueCount))
                return Data("Failed to read string offset array.");
            const std::uint64_t base = column.bytes.size();
            if (base + size > UINT32_MAX)
                return Data("String data of a segment exceeds 4 GiB.");
            for (std::uint32_t e : ends) {
                if (Swapped())
                    e = Swap(e);
                if (e > size)
                    return Data("String offset exceeds string data size.");
                column.ends.push_back(static_cast<std::uint32_t>(base + e));
            }
            column.bytes.resize(base + size);
            if (size != 0 && !ReadExact(column.bytes.data() + base, size))
                return Data("Failed to read string data.");
        }
        textColumns_.push_back(std::move(column));
    }
    textValues_.assign(textColumns_.size(), {0, 0});
    return Result();
}

const std::uint8_t* TdmsStreamImageReader::OwnImage() const noexcept {
    const std::vector<std::uint8_t>& image = compact_ ? compactImage_ : rawImage_;
    return image.empty() ? nullptr : image.data();
}

namespace {

// Reverses the bytes of `count` values of type T, `step` apart.
template <typename T>
void ReverseEach(std::uint8_t* p, std::uint64_t count, std::size_t step) {
    for (std::uint64_t k = 0; k < count; ++k, p += step) {
        T v;
        std::memcpy(&v, p, sizeof v);
        if constexpr (sizeof(T) == 2)
            v = __builtin_bswap16(v);
        else if constexpr (sizeof(T) == 4)
            v = __builtin_bswap32(v);
        else
            v = __builtin_bswap64(v);
        std::memcpy(p, &v, sizeof v);
    }
}

// The same for values of `size` bytes.
void ReverseValues(std::uint8_t* p, std::uint64_t count, std::size_t step, std::uint32_t size) {
    switch (size) {
        case 2: ReverseEach<std::uint16_t>(p, count, step); break;
        case 4: ReverseEach<std::uint32_t>(p, count, step); break;
        case 8: ReverseEach<std::uint64_t>(p, count, step); break;
        default:
            for (std::uint64_t k = 0; k < count; ++k, p += step)
                std::reverse(p, p + size);
            break;
    }
}

}  // namespace

void TdmsStreamImageReader::SwapChunks(std::uint8_t* chunks, std::uint64_t count) const {
    // Channel by channel, so that each value type is turned in one loop.
    const std::size_t chunk = chunkSize_;
    for (const TdmsReaderChannel& c : channels_) {
        if (!c.active || c.dataType == kTdmsString ||
            c.chunkOffset + static_cast<std::uint64_t>(c.elementSize) > chunkSize_)
            continue;
        std::uint8_t* p = chunks + c.chunkOffset;
        if (c.dataType == kTdmsTimeStamp) {
            // Seconds then fraction there: the image holds the
            // little-endian form.
            for (std::uint64_t k = 0; k < count; ++k, p += chunk) {
                const TdmsTimestamp t = TimestampOf(p, true);
                std::memcpy(p, &t.fraction, 8);
                std::memcpy(p + 8, &t.seconds, 8);
            }
            continue;
        }
        const std::uint32_t half = c.elementSize == 16 || c.dataType == 524300 ? c.elementSize / 2 : c.elementSize;
        if (half < 2)
            continue;
        for (std::uint32_t at = 0; at < c.elementSize; at += half)
            ReverseValues(p + at, count, chunk, half);
    }
}

void TdmsStreamImageReader::DecodeRun(std::uint64_t index) {
    // About 256 KiB of images at a time, however much the window holds, so
    // that they are still in the cache when the reader hands them out.
    const std::uint64_t count =
        std::min<std::uint64_t>(windowEnd_ - index, std::max<std::uint64_t>(1, (256u << 10) / chunkSize_));
    const std::uint64_t row = index - windowFirst_;
    const std::size_t chunk = chunkSize_;
    if (!contiguous_ && !Swapped()) {
        // The window's rows are the chunk images.
        runRaw_ = windowBytes_ + row * chunk;
    } else if (!contiguous_) {
        rawRun_.assign(windowBytes_ + row * chunk, windowBytes_ + (row + count) * chunk);
        runRaw_ = rawRun_.data();
    } else {
        // Each channel's run of values spread over the chunk images; bytes
        // no channel covers stay 0, as do the values a channel does not
        // hold for the last samples of its chunk.
        std::uint64_t covered = 0;
        for (const WindowCopy& w : windowCopies_)
            covered += w.size;
        if (covered != chunk)
            rawRun_.assign(static_cast<std::size_t>(count * chunk), 0);
        else
            GrowTo(rawRun_, count * chunk);
        std::uint8_t* out = rawRun_.data();
        const std::uint64_t inChunk = perChunk_ != 0 ? index % perChunk_ : index;
        // Every channel's values of the run at once where the window holds
        // them all, image by image (`SpreadColumns`); a channel that holds
        // values for fewer of the run's samples is copied as far as it
        // holds them, and its bytes of the others stay 0.
        spreadColumns_.clear();
        for (const WindowCopy& w : windowCopies_) {
            const std::uint64_t held = w.count > inChunk ? std::min(count, w.count - inChunk) : 0;
            if (held == 0) {
                for (std::uint64_t k = 0; k < count; ++k)
                    std::memset(out + k * chunk + w.to, 0, w.size);
                continue;
            }
            const std::uint8_t* from = windowBytes_ + w.from + row * w.size;
            if (held == count) {
                spreadColumns_.push_back({from, w.to, w.size});
                continue;
            }
            const Detail::SpreadColumn part{from, w.to, w.size};
            Detail::SpreadColumns(&part, 1, held, out, chunk);
            for (std::uint64_t k = held; k < count; ++k)
                std::memset(out + k * chunk + w.to, 0, w.size);
        }
        Detail::SpreadColumns(spreadColumns_.data(), spreadColumns_.size(), count, out, chunk);
        runRaw_ = rawRun_.data();
    }
    if (Swapped())
        SwapChunks(rawRun_.data(), count);
    if (compact_) {
        GrowTo(compactRun_, count * imageBytes_);
        std::uint8_t* out = compactRun_.data();
        for (std::uint64_t k = 0; k < count; ++k) {
            const std::uint8_t* raw = runRaw_ + k * chunk;
            for (const auto& [offset, length] : compactionMap_) {
                // A channel of the image this segment does not hold has no
                // value.
                if (offset == UINT32_MAX || static_cast<std::uint64_t>(offset) + length > chunk)
                    std::memset(out, 0, length);
                else
                    std::memcpy(out, raw + offset, length);
                out += length;
            }
        }
        runImages_ = compactRun_.data();
        runStride_ = imageBytes_;
    } else {
        runImages_ = runRaw_;
        runStride_ = chunkSize_;
    }
    runFirst_ = index;
    runEnd_ = index + count;
    runValid_ = true;
}

bool TdmsStreamImageReader::ReadOneSample() {
    const std::uint64_t index = sampleIndex_;
    const std::uint8_t* raw = rawImage_.data();
    if (chunkSize_ != 0 && (!daqmx_ || daqmxStride_ == 0)) {
        if (!runValid_ || index < runFirst_ || index >= runEnd_) {
            if ((!windowValid_ || index < windowFirst_ || index >= windowEnd_) && !FillWindow(index))
                return false;
            DecodeRun(index);
        }
        const std::uint64_t k = index - runFirst_;
        raw = runRaw_ + k * chunkSize_;
        current_ = runImages_ + k * runStride_;
    } else {
        if (chunkSize_ != 0) {
            if (!SeekTo(rawDataPosition_ + index * daqmxStride_) || !ReadExact(daqmxRow_.data(), daqmxStride_))
                return false;
            for (const TdmsReaderChannel& c : channels_) {
                if (!c.active || !c.daqmx || c.daqmxBufferIndex >= daqmxOffsets_.size())
                    continue;
                const std::uint64_t at =
                    static_cast<std::uint64_t>(daqmxOffsets_[c.daqmxBufferIndex]) + c.daqmxByteOffset;
                if (c.chunkOffset + static_cast<std::uint64_t>(c.elementSize) > rawImage_.size())
                    continue;
                if (c.digitalLine) {
                    const std::uint32_t width = daqmxWidths_[c.daqmxBufferIndex];
                    const std::uint32_t n = std::min<std::uint32_t>(4, width - c.daqmxByteOffset);
                    std::uint32_t value = 0;
                    if (at + n <= daqmxRow_.size())
                        std::memcpy(&value, daqmxRow_.data() + at, n);
                    rawImage_[c.chunkOffset] = (value & c.daqmxBitmap) != 0 ? 1 : 0;
                } else if (at + c.elementSize <= daqmxRow_.size()) {
                    std::memcpy(rawImage_.data() + c.chunkOffset, daqmxRow_.data() + at, c.elementSize);
                }
            }
            if (Swapped())
                SwapChunks(rawImage_.data(), 1);
        } else if (textColumns_.empty()) {
            return false;
        }
        std::size_t at = 0;
        for (const auto& [offset, length] : compactionMap_) {
            // A channel of the image this segment does not hold has no value.
            if (offset == UINT32_MAX || static_cast<std::uint64_t>(offset) + length > rawImage_.size())
                std::memset(compactImage_.data() + at, 0, length);
            else
                std::memcpy(compactImage_.data() + at, rawImage_.data() + offset, length);
            at += length;
        }
        raw = rawImage_.data();
        current_ = OwnImage();
    }
    for (std::size_t k = 0; k < textColumns_.size(); ++k) {
        const TextColumn& col = textColumns_[k];
        textValues_[k] = {0, 0};
        // Contiguous chunks each hold a run of the texts: the sample's
        // value lies in its chunk's run.
        std::uint64_t value = index;
        bool held = true;
        if (contiguous_ && perChunk_ != 0) {
            const std::uint64_t inChunk = index % perChunk_;
            held = inChunk < col.perChunk;
            value = (index / perChunk_) * col.perChunk + inChunk;
        }
        if (held && value < col.ends.size()) {
            const std::uint32_t end = col.ends[value];
            const std::uint32_t begin = value == 0 ? 0 : col.ends[value - 1];
            if (begin <= end && end <= col.bytes.size())
                textValues_[k] = {begin, end - begin};
        }
    }
    currentTime_ = SampleTime(index, raw);
    ++sampleIndex_;
    return true;
}

std::int64_t TdmsStreamImageReader::SampleTime(std::uint64_t index, const std::uint8_t* raw) const noexcept {
    if (timeChannelOffset_ != 0xFFFFFFFF && chunkSize_ != 0 && timeChannelOffset_ + 16ull <= chunkSize_) {
        TdmsTimestamp t;
        std::memcpy(&t.fraction, raw + timeChannelOffset_, 8);
        std::memcpy(&t.seconds, raw + timeChannelOffset_ + 8, 8);
        return TdmsTimestampToDcTime(t);
    }
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(startTime_) +
                                     index * static_cast<std::uint64_t>(cycleTime_));
}

bool TdmsStreamImageReader::CurrentRun(std::uint64_t most, std::int64_t from, std::int64_t to, ImageRun& run) {
    if (!runValid_ || !textColumns_.empty() || sampleIndex_ == 0 || chunkSize_ == 0)
        return false;
    const std::uint64_t index = sampleIndex_ - 1;
    if (index < runFirst_ || index >= runEnd_ || current_ != runImages_ + (index - runFirst_) * runStride_)
        return false;
    const std::uint64_t count = std::min(runEnd_ - index, most);
    if (runTimes_.size() < count)
        runTimes_.resize(static_cast<std::size_t>(count));
    const std::uint8_t* raw = runRaw_ + (index - runFirst_) * chunkSize_;
    std::uint64_t n = 0;
    if (timeChannelOffset_ != 0xFFFFFFFF && timeChannelOffset_ + 16ull <= chunkSize_) {
        for (; n < count; ++n, raw += chunkSize_) {
            runTimes_[n] = SampleTime(index + n, raw);
            if (n != 0 && (runTimes_[n] < from || runTimes_[n] > to))
                break;
        }
    } else {
        // Timed by the start and the cycle (`SampleTime`), one cycle on
        // from sample to sample.
        const auto cycle = static_cast<std::uint64_t>(cycleTime_);
        std::uint64_t time = static_cast<std::uint64_t>(startTime_) + index * cycle;
        n = Detail::StepStampsInRange(static_cast<std::int64_t>(time), cycleTime_, count, from, to);
        std::int64_t* times = runTimes_.data();
        for (std::uint64_t k = 0; k < n; ++k, time += cycle)
            times[k] = static_cast<std::int64_t>(time);
    }
    run.data = current_;
    run.stride = runStride_;
    run.size = CurrentSize(0);
    run.times = runTimes_.data();
    run.count = n;
    return true;
}

void TdmsStreamImageReader::AdvanceInRun(std::uint64_t n) {
    if (n == 0)
        return;
    sampleIndex_ += static_cast<std::uint32_t>(n);
    const std::uint64_t k = sampleIndex_ - 1 - runFirst_;
    current_ = runImages_ + k * runStride_;
    currentTime_ = SampleTime(sampleIndex_ - 1, runRaw_ + k * chunkSize_);
}

std::uint64_t TdmsStreamImageReader::ReadUpTo(std::uint64_t position, void* destination, std::uint64_t n) {
    if (position >= limit_ || !SeekTo(position))
        return 0;
    n = std::min(n, limit_ - position);
    if (n == 0)
        return 0;
    const std::streamsize got = stream_->sgetn(static_cast<char*>(destination), static_cast<std::streamsize>(n));
    if (got <= 0)
        return 0;
    position_ = position + static_cast<std::uint64_t>(got);
    return static_cast<std::uint64_t>(got);
}

// Reads ahead about 1 MiB: interleaved rows from the sample on, or each
// channel's run of values in the sample's chunk; a contiguous chunk of at
// most 4 MiB is read whole, in one read. A segment cut off (a writer
// stopped) ends with the last sample whose values all arrived.
bool TdmsStreamImageReader::FillWindow(std::uint64_t index) {
    windowValid_ = false;
    runValid_ = false;
    if (index >= sampleCount_ || chunkSize_ == 0)
        return false;
    constexpr std::uint64_t kWindowBytes = 1u << 20;
    constexpr std::uint64_t kWholeChunkBytes = 4u << 20;
    std::uint64_t first = index;
    std::uint64_t rows =
        std::min<std::uint64_t>(std::max<std::uint64_t>(1, kWindowBytes / chunkSize_), sampleCount_ - index);
    if (!contiguous_) {
        windowBytes_ = GrowLineAligned(window_, rows * chunkSize_);
        rows =
            ReadUpTo(SaturatingAdd(rawDataPosition_, index * chunkSize_), windowBytes_, rows * chunkSize_) / chunkSize_;
    } else {
        const std::uint64_t perChunk = perChunk_ != 0 ? perChunk_ : sampleCount_;
        const std::uint64_t inChunk = index % perChunk;
        const std::uint64_t base = SaturatingAdd(rawDataPosition_, SaturatingProduct(index / perChunk, chunkBytes_));
        windowCopies_.clear();
        if (chunkBytes_ <= kWholeChunkBytes) {
            // The chunk as it lies in the file: each channel's values at its
            // block offset; a channel whose values did not all arrive ends
            // the samples there.
            first = index - inChunk;
            rows = std::min<std::uint64_t>(perChunk, sampleCount_ - first);
            windowBytes_ = GrowLineAligned(window_, chunkBytes_);
            const std::uint64_t got = ReadUpTo(base, windowBytes_, chunkBytes_);
            for (std::size_t i = 0; i < channels_.size(); ++i) {
                const TdmsReaderChannel& c = channels_[i];
                if (!c.active || c.elementSize == 0 || c.dataType == kTdmsString)
                    continue;
                windowCopies_.push_back({blockOffsets_[i], c.valueCount, c.chunkOffset, c.elementSize});
                const std::uint64_t arrived = got > blockOffsets_[i] ? (got - blockOffsets_[i]) / c.elementSize : 0;
                if (arrived < c.valueCount)
                    rows = std::min(rows, arrived);
            }
            rows = rows > inChunk ? rows - inChunk : 0;
        } else {
            // Each channel's values from the sample on, one after the other.
            rows = std::min(rows, perChunk - inChunk);
            const std::uint64_t room = rows;
            windowBytes_ = GrowLineAligned(window_, room * chunkSize_);
            std::uint64_t at = 0;
            for (std::size_t i = 0; i < channels_.size(); ++i) {
                const TdmsReaderChannel& c = channels_[i];
                if (!c.active || c.elementSize == 0 || c.dataType == kTdmsString)
                    continue;
                windowCopies_.push_back({at, c.valueCount, c.chunkOffset, c.elementSize});
                if (inChunk < c.valueCount) {
                    const std::uint64_t n = std::min(room, c.valueCount - inChunk);
                    const std::uint64_t got =
                        ReadUpTo(SaturatingAdd(base, SaturatingAdd(blockOffsets_[i], inChunk * c.elementSize)),
                                 windowBytes_ + at, n * c.elementSize);
                    if (got / c.elementSize < n)
                        rows = std::min(rows, got / c.elementSize);
                }
                at += room * c.elementSize;
            }
        }
    }
    if (rows == 0)
        return false;
    windowFirst_ = first;
    windowEnd_ = index + rows;
    windowValid_ = true;
    return true;
}

namespace {

// The parts of channel paths, split once per path: the first part (the
// group) and how many parts the path has.
class PathParts {
  public:
    const std::pair<std::string, std::size_t>& Of(const std::string& path) {
        auto at = known_.find(path);
        if (at == known_.end()) {
            std::vector<std::string> parts = TdmsSplitPath(path);
            const std::size_t n = parts.size();
            at = known_.emplace(path, std::make_pair(n != 0 ? std::move(parts[0]) : std::string(), n)).first;
        }
        return at->second;
    }

  private:
    std::unordered_map<std::string, std::pair<std::string, std::size_t>> known_;
};

// Whether the segments holding samples carry the same groups (contiguous
// groups of one segment also as many values each), and the groups that hold
// channels with data in order of appearance, over the segments visited.
struct SegmentGroups {
    bool first = true;
    bool shared = true;
    std::vector<std::string> layout;
    std::vector<std::string> groups;
    PathParts parts;

    void Visit(const TdmsBaseReader& walk) {
        if (walk.GetSampleCount() == 0)
            return;
        // A channel that joins a group later changes no group's place in
        // the samples; segments of other groups do. Groups of one segment
        // holding different numbers of values are sample sequences of their
        // own as well: two contiguous channels of different groups hold
        // different numbers unless all of them hold as many.
        std::vector<std::string> active;
        std::vector<std::string> counted;
        std::uint64_t count = 0;
        bool counts = false, oneCount = true;
        for (const TdmsReaderChannel& c : walk.GetChannels()) {
            if (!c.active)
                continue;
            const auto& [group, n] = parts.Of(c.path);
            if (n < 2)
                continue;
            if (!walk.IsInterleaved()) {
                oneCount = oneCount && (!counts || c.valueCount == count);
                count = c.valueCount;
                counts = true;
                if (std::find(counted.begin(), counted.end(), group) == counted.end())
                    counted.push_back(group);
            }
            if (std::find(groups.begin(), groups.end(), group) == groups.end())
                groups.push_back(group);
            if (std::find(active.begin(), active.end(), group) == active.end())
                active.push_back(group);
        }
        if (counted.size() >= 2 && !oneCount)
            shared = false;
        std::sort(active.begin(), active.end());
        if (first)
            layout = std::move(active);
        else if (active != layout)
            shared = false;
        first = false;
    }
};

// What the walk over the segments learns of one segment: its channels
// (paths, whether selected and active, and value counts), its layout,
// whether it holds samples and whether it lies before the first segment
// of the samples.
struct SegmentChannels {
    std::vector<std::string> paths;
    std::vector<std::uint64_t> counts;
    std::vector<std::uint8_t> flags;
    bool interleaved = false, samples = false, ahead = false, taken = false;

    void Take(const TdmsBaseReader& walk, bool beforeSamples) {
        const std::vector<TdmsReaderChannel>& cs = walk.GetChannels();
        paths.resize(cs.size());
        counts.resize(cs.size());
        flags.resize(cs.size());
        for (std::uint32_t i = 0; i < cs.size(); ++i) {
            if (paths[i] != cs[i].path)
                paths[i] = cs[i].path;
            counts[i] = cs[i].valueCount;
            flags[i] = static_cast<std::uint8_t>((cs[i].active ? 1 : 0) | (walk.IsChannelSelected(i) ? 2 : 0));
        }
        interleaved = walk.IsInterleaved();
        samples = walk.GetSampleCount() != 0;
        ahead = beforeSamples;
        taken = true;
    }
    // What a segment that kept the objects of the one taken before may
    // still change.
    bool SameBesideObjects(const TdmsBaseReader& walk, bool beforeSamples) const {
        return taken && interleaved == walk.IsInterleaved() && samples == (walk.GetSampleCount() != 0) &&
               ahead == beforeSamples;
    }
    bool operator==(const SegmentChannels& o) const {
        return taken && o.taken && interleaved == o.interleaved && samples == o.samples && ahead == o.ahead &&
               counts == o.counts && flags == o.flags && paths == o.paths;
    }
};

}  // namespace

// The sample image holds the channels of the first segment with samples
// that every later segment with samples holds too. Channels missing from a
// later segment, and channels that first hold values in a later one, have
// no value for some samples: they are left out and named (unless the
// segments hold different groups, which are read one at a time).
void TdmsStreamImageReader::FixImageLayout() {
    std::string key = groupFilter_;
    std::uint8_t lead[kTdmsLeadInSize];
    if (ReadLeadInAt(segmentStart_, lead))
        key.append(reinterpret_cast<const char*>(lead), sizeof lead);
    key += "@" + std::to_string(segmentStart_);
    if (key != leftOutKey_) {
        leftOut_.clear();
        SegmentGroups shared;
        std::vector<std::string> first, firstGroups;
        for (std::uint32_t i = 0; i < channels_.size(); ++i) {
            if (!IsChannelSelected(i) || !channels_[i].active)
                continue;
            first.push_back(channels_[i].path);
            const auto& [group, n] = shared.parts.Of(channels_[i].path);
            if (n != 0 && std::find(firstGroups.begin(), firstGroups.end(), group) == firstGroups.end())
                firstGroups.push_back(group);
        }
        std::sort(firstGroups.begin(), firstGroups.end());
        const std::unordered_set<std::string> firstSet(first.begin(), first.end());
        std::vector<std::string> missing, late;
        std::unordered_set<std::string> missingSet, lateSet;
        bool sameGroups = true;
        // One walk over the segments: the image's channels, the groups'
        // layout and the sample count (kept for CountSamples). What a
        // segment adds depends only on its channels: a segment whose
        // channels are those of the one visited before adds nothing.
        SegmentChannels before, now;
        const SegmentVisit visit = [&](const TdmsBaseReader& walk, std::uint64_t offset) {
            if (walk.ObjectsAsBefore() && before.SameBesideObjects(walk, offset < segmentStart_))
                return;
            now.Take(walk, offset < segmentStart_);
            if (now == before)
                return;
            std::swap(before, now);
            if (groupFilter_.empty())
                shared.Visit(walk);
            if (offset < segmentStart_ || walk.GetSampleCount() == 0)
                return;
            std::vector<const std::string*> present;
            std::unordered_set<std::string_view> presentSet;
            std::vector<std::string> groups;
            const std::vector<TdmsReaderChannel>& cs = walk.GetChannels();
            std::uint64_t most = 0;
            for (std::uint32_t i = 0; i < cs.size(); ++i)
                if (walk.IsChannelSelected(i) && cs[i].active)
                    most = std::max(most, cs[i].valueCount);
            for (std::uint32_t i = 0; i < cs.size(); ++i) {
                if (!walk.IsChannelSelected(i) || !cs[i].active)
                    continue;
                // Contiguous values fewer than the others' leave the
                // channel without a value for the last samples.
                if (!walk.IsInterleaved() && cs[i].valueCount < most) {
                    if (missingSet.insert(cs[i].path).second)
                        missing.push_back(cs[i].path);
                    continue;
                }
                present.push_back(&cs[i].path);
                presentSet.insert(cs[i].path);
                const auto& [group, n] = shared.parts.Of(cs[i].path);
                if (n != 0 && std::find(groups.begin(), groups.end(), group) == groups.end())
                    groups.push_back(group);
            }
            std::sort(groups.begin(), groups.end());
            sameGroups = sameGroups && groups == firstGroups;
            for (const std::string& f : first)
                if (presentSet.count(f) == 0 && missingSet.insert(f).second)
                    missing.push_back(f);
            for (const std::string* p : present)
                if (firstSet.count(*p) == 0 && lateSet.insert(*p).second)
                    late.push_back(*p);
        };
        std::uint32_t count = 0;
        std::int64_t last = 0;
        (void)ScanSegments(count, last, &visit);
        sharedKey_.clear();
        if (groupFilter_.empty()) {
            sharedChannels_ = shared.shared;
            writtenGroups_ = std::move(shared.groups);
            sharedKey_ = key;
        }
        if (sameGroups || !groupFilter_.empty()) {
            // A waveform of another step than the samples' would be read on
            // the wrong times.
            for (std::uint32_t i = 0; i < channels_.size() && cycleTime_ != 0 && TimeChannel() < 0; ++i) {
                if (!IsChannelSelected(i) || !channels_[i].active)
                    continue;
                for (const TdmsProperty& p : channels_[i].properties)
                    if (p.name == "wf_increment" && p.kind == 1 && SecondsToNs(p.real) != cycleTime_ &&
                        missingSet.count(channels_[i].path) == 0)
                        leftOut_.push_back({channels_[i].path, "its wf_increment is not the samples' step"});
            }
            for (const std::string& m : missing)
                leftOut_.push_back({m, "holds fewer values than the others in some segments"});
            for (const std::string& l : late)
                leftOut_.push_back({l, "first holds values in a later segment"});
        }
        leftOutKey_ = key;
    }
    // Channels of no basic type (time stamps among them) have no symbol:
    // the image the symbols describe leaves them out. A time stamp channel
    // that times the samples gives its values as the samples' times.
    imageSlots_.clear();
    imageBytes_ = 0;
    for (std::uint32_t i = 0; i < channels_.size(); ++i) {
        const TdmsReaderChannel& c = channels_[i];
        if (!IsChannelInImage(i) || c.elementSize == 0 || TdmsTypeIdOf(c.dataType) == TypeId::OBJECT ||
            c.dataType == kTdmsString)
            continue;
        imageSlots_.push_back({c.path, c.elementSize});
        imageBytes_ += c.elementSize;
    }
}

ResultOr<bool> TdmsStreamImageReader::Next() {
    if (!parsed_)
        return Result::FromCodeText(ErrorCode::InvalidState, "Reader not initialized.");
    for (;;) {
        if (sampleIndex_ < sampleCount_)
            return ReadOneSample();
        if (nextSegmentOffset_ == ~0ull)
            return false;
        const std::uint64_t next = segmentStart_ + nextSegmentOffset_ + kTdmsLeadInSize;
        if (next <= segmentStart_)
            return false;
        const std::uint64_t keepStart = segmentStart_;
        const std::int64_t keepStartTime = startTime_, keepCycle = cycleTime_;
        const bool keepDeclared = hasDeclaredStart_;
        const std::int64_t keepDeclaredStart = declaredStart_, keepDeclaredCycle = declaredCycle_;
        const std::uint32_t keepCount = sampleCount_, keepChunk = chunkSize_, keepFlags = flags_;
        const std::uint64_t keepNext = nextSegmentOffset_, keepRaw = rawDataOffset_;
        // The walk goes on from the segment before on the same stream.
        sizeMayServe_ = true;
        Result r = TdmsBaseReader::ParseSegment(stream_, next);
        if (!r.IsOk() || !parsed_) {
            // Stay at the end of the segment before: a later call tries the
            // next one again (it may still be growing).
            segmentStart_ = keepStart;
            startTime_ = keepStartTime;
            cycleTime_ = keepCycle;
            sampleCount_ = keepCount;
            chunkSize_ = keepChunk;
            flags_ = keepFlags;
            nextSegmentOffset_ = keepNext;
            rawDataOffset_ = keepRaw;
            hasDeclaredStart_ = keepDeclared;
            declaredStart_ = keepDeclaredStart;
            declaredCycle_ = keepDeclaredCycle;
            sampleIndex_ = keepCount;
            parsed_ = true;
            return false;
        }
        timeChannelOffset_ = 0xFFFFFFFF;
        ChooseTimeChannel();
        if (!EnterSegment(false).IsOk())
            return false;
        sampleIndex_ = 0;
    }
}

Result TdmsStreamImageReader::Reset() {
    sampleIndex_ = 0;
    currentTime_ = 0;
    windowValid_ = false;
    runValid_ = false;
    if (stream_ == nullptr)
        return Result();
    if (segmentStart_ == firstSegmentOffset_) {
        rawDataPosition_ = segmentStart_ + kTdmsLeadInSize + rawDataOffset_;
        if (!SeekTo(rawDataPosition_))
            return Range("Failed to seek to raw data start on reset.");
        return Result();
    }
    return ParseSegment(stream_, firstSegmentOffset_);
}

std::uint32_t TdmsStreamImageReader::CurrentSize(std::uint32_t index) {
    if (index == 0)
        return compact_ ? imageBytes_ : chunkSize_;
    return index - 1 < textValues_.size() ? textValues_[index - 1].second : 0;
}

const std::uint8_t* TdmsStreamImageReader::CurrentData(std::uint32_t index) {
    if (index == 0)
        return current_;
    if (index - 1 >= textValues_.size() || textValues_[index - 1].second == 0)
        return nullptr;
    return textColumns_[index - 1].bytes.data() + textValues_[index - 1].first;
}

Result TdmsStreamImageReader::Read(void* destination, std::uint32_t length, std::int64_t* timestamp,
                                   std::uint32_t index) {
    if (index == 0) {
        const std::uint32_t n = CurrentSize(0);
        if (n != 0) {
            const std::uint8_t* data = CurrentData(0);
            if (data == nullptr)
                return Result::FromCodeText(ErrorCode::InvalidState, "No sample data available.");
            std::memcpy(destination, data, std::min(n, length));
        }
    } else {
        if (index - 1 >= textColumns_.size())
            return Range("String buffer index out of range.");
        if (length != 0) {
            const std::uint32_t n = std::min(CurrentSize(index), length - 1);
            if (n != 0)
                std::memcpy(destination, CurrentData(index), n);
            static_cast<std::uint8_t*>(destination)[n] = 0;
        }
    }
    if (timestamp != nullptr)
        *timestamp = currentTime_;
    return Result();
}

Result TdmsStreamImageReader::ReadCopyInfo(DataArea* areas, std::uint32_t areaCount, std::int64_t* timestamp,
                                           std::uint32_t bufferIndex) {
    DataImageReaderSample sample(*this);
    return SampleReadCopyInfo(sample, areas, areaCount, timestamp, bufferIndex);
}

namespace {

// The runs the reader decodes, for its sample reads.
Detail::ImageRuns TdmsRunsOf(TdmsStreamImageReader& reader) {
    return {[&reader](std::uint64_t most, std::int64_t from, std::int64_t to, ImageRun& run) {
                return reader.CurrentRun(most, from, to, run);
            },
            [&reader](std::uint64_t n) { reader.AdvanceInRun(n); }};
}

}  // namespace

ResultOr<bool> TdmsStreamImageReader::ReadRange(std::int64_t from, std::int64_t to, std::int32_t step,
                                                std::int32_t& skip, IDataSink& sink, bool widen) {
    if (!parsed_)
        return Result::FromCodeText(ErrorCode::InvalidState, "Reader not initialized.");
    // The rows are walked front to back only.
    if (step < 0)
        return Result::FromCodeText(ErrorCode::ServiceNotSupported, "Reverse streaming not supported for TDMS.");
    Result reset = Reset();
    if (!reset.IsOk())
        return Context("Failed to reset reader.", reset);
    DataImageReaderSample view(*this);
    const Detail::ImageRuns runs = TdmsRunsOf(*this);
    Detail::RangeBounds bounds(widen);
    const auto bound = [](ResultOr<bool> written) -> ResultOr<bool> {
        if (!written.IsOk())
            return Result::FromCodeText(written.GetResult().Code(), "Sink write failed.");
        return written;
    };
    for (;;) {
        ResultOr<bool> next = Next();
        if (!next.IsOk())
            return Result::FromCodeText(next.GetResult().Code(), "Failed to read sample.");
        if (!*next)
            return bound(bounds.WriteKept(sink));
        const std::int64_t t = currentTime_;
        if (t < from) {
            Result kept = bounds.Pass(view, from, &runs);
            if (!kept.IsOk())
                return Result::FromCodeText(kept.Code(), "Failed to read sample.");
            continue;
        }
        if (t > to)
            return bound(bounds.Leave(view, sink));
        ResultOr<bool> entered = bound(bounds.WriteKept(sink));
        if (!entered.IsOk() || !*entered)
            return entered;
        if (skip > 0) {
            --skip;
            continue;
        }
        if (step < 2) {
            std::uint64_t handed = 0;
            bool used = false;
            ResultOr<bool> written = Detail::HandRun(runs, from, to, UINT64_MAX, sink, handed, used);
            if (!written.IsOk())
                return Result::FromCodeText(written.GetResult().Code(), "Sink write failed.");
            if (!*written)
                return false;
            if (used)
                continue;
        }
        ResultOr<bool> written = sink.Write(static_cast<const IDataImageSample&>(view));
        if (!written.IsOk())
            return Result::FromCodeText(written.GetResult().Code(), "Sink write failed.");
        if (!*written)
            return false;
        if (step >= 2)
            skip = step - 1;
    }
}

ResultOr<bool> TdmsStreamImageReader::ReadCount(std::int64_t from, std::uint32_t maxCount, std::int32_t step,
                                                std::int32_t& skip, IDataSink& sink, std::uint32_t& count) {
    if (!parsed_)
        return Result::FromCodeText(ErrorCode::InvalidState, "Reader not initialized.");
    // The rows are walked front to back only.
    if (step < 0)
        return Result::FromCodeText(ErrorCode::ServiceNotSupported, "Reverse streaming not supported for TDMS.");
    Result reset = Reset();
    if (!reset.IsOk())
        return Context("Failed to reset reader.", reset);
    DataImageReaderSample view(*this);
    const Detail::ImageRuns runs = TdmsRunsOf(*this);
    while (count < maxCount) {
        ResultOr<bool> next = Next();
        if (!next.IsOk())
            return Result::FromCodeText(next.GetResult().Code(), "Failed to read sample.");
        if (!*next)
            return true;
        if (currentTime_ < from)
            continue;
        if (skip > 0) {
            --skip;
            continue;
        }
        if (step < 2) {
            std::uint64_t handed = 0;
            bool used = false;
            ResultOr<bool> written = Detail::HandRun(runs, from, INT64_MAX, maxCount - count, sink, handed, used);
            if (used) {
                // A sample the sink stopped at or failed on is not counted.
                const bool goOn = written.IsOk() && *written;
                count += static_cast<std::uint32_t>(goOn ? handed : handed - 1);
                if (!written.IsOk())
                    return Result::FromCodeText(written.GetResult().Code(), "Sink write failed.");
                if (!goOn)
                    return false;
                continue;
            }
        }
        ResultOr<bool> written = sink.Write(static_cast<const IDataImageSample&>(view));
        if (!written.IsOk())
            return Result::FromCodeText(written.GetResult().Code(), "Sink write failed.");
        if (!*written)
            return false;
        ++count;
        if (step >= 2)
            skip = step - 1;
    }
    return true;
}

bool TdmsStreamImageReader::ReadLeadInAt(std::uint64_t offset, std::uint8_t* buffer) {
    if (stream_ == nullptr)
        return false;
    if (stream_->pubseekpos(static_cast<std::streamoff>(offset), std::ios_base::in) !=
        std::streampos(static_cast<std::streamoff>(offset)))
        return false;
    if (stream_->sgetn(reinterpret_cast<char*>(buffer), kTdmsLeadInSize) != kTdmsLeadInSize)
        return false;
    return std::memcmp(buffer, "TDSm", 4) == 0 || std::memcmp(buffer, "TDSh", 4) == 0;
}

void TdmsStreamImageReader::Close() {
    // The sample count stays cached: a reopened stream is checked against
    // it (the lead-in counted last must still be there) before it is used.
    windowValid_ = false;
    runValid_ = false;
    std::vector<std::uint8_t>().swap(window_);
    windowBytes_ = nullptr;
    std::vector<std::uint8_t>().swap(rawRun_);
    std::vector<std::uint8_t>().swap(compactRun_);
    current_ = OwnImage();
    stream_ = nullptr;
    parsed_ = false;
    sampleIndex_ = 0;
    currentTime_ = 0;
    textColumns_.clear();
    textValues_.clear();
}

void TdmsStreamImageReader::DropScan() {
    ScanCache fresh;
    scan_ = std::move(fresh);
}

// The time of the last sample of the segment the scan reader parsed: from
// its time channel when the segment has no cycle time, else from its time
// line.
static bool LastTimeOfSegment(TdmsBaseReader& reader, std::int64_t& time) {
    const std::uint32_t n = reader.GetSampleCount();
    if (n == 0)
        return false;
    if (reader.TimeChannel() >= 0 && reader.ReadTimeChannelValue(n - 1u, time))
        return true;
    time = reader.GetEndTime();
    return true;
}

bool TdmsStreamImageReader::CountSamples(std::uint32_t& count, std::int64_t& lastTime) {
    return ScanSegments(count, lastTime, nullptr);
}

bool TdmsStreamImageReader::ScanSegments(std::uint32_t& count, std::int64_t& lastTime, const SegmentVisit* visit) {
    if (!parsed_ || stream_ == nullptr)
        return false;
    const std::streampos here = stream_->pubseekoff(0, std::ios_base::cur, std::ios_base::in);
    if (here == std::streampos(-1))
        return false;
    const std::streampos end = stream_->pubseekoff(0, std::ios_base::end, std::ios_base::in);
    const std::uint64_t size = end == std::streampos(-1) ? 0 : static_cast<std::uint64_t>(std::streamoff(end));
    std::uint8_t lead[kTdmsLeadInSize];
    bool valid = visit == nullptr && scan_.reader && scan_.origin == firstSegmentOffset_ &&
                 scan_.reader->GetGroupFilter() == groupFilter_ && scan_.next <= size;
    if (valid && scan_.next != scan_.origin)
        valid = ReadLeadInAt(scan_.lastScanned, lead) && std::memcmp(lead, scan_.lastLeadIn, sizeof lead) == 0;
    if (!valid) {
        DropScan();
        scan_.reader = std::make_unique<TdmsBaseReader>();
        scan_.reader->SetGroupFilter(groupFilter_);
        scan_.origin = scan_.next = firstSegmentOffset_;
    }
    scan_.reader->SetKnownStreamSize(size);
    std::uint32_t total = scan_.total;
    bool hasLast = scan_.hasLastTime;
    std::int64_t last = scan_.lastTime;
    for (;;) {
        // The segment's lead-in as its parse read it (a lead-in not yet
        // whole is waited for).
        const std::uint64_t offset = scan_.next;
        if (offset > size || size - offset < kTdmsLeadInSize)
            break;
        Result parsed = scan_.reader->ParseSegment(stream_, offset);
        if (!parsed.IsOk() || !scan_.reader->IsParsed()) {
            scan_.reader.reset();
            break;
        }
        if (visit != nullptr)
            (*visit)(*scan_.reader, offset);
        std::memcpy(lead, scan_.reader->RawLeadIn(), sizeof lead);
        std::uint64_t nextOffset = 0;
        std::memcpy(&nextOffset, lead + 12, 8);
        std::uint32_t flags = 0, version = 0;
        std::memcpy(&flags, lead + 4, 4);
        std::memcpy(&version, lead + 8, 4);
        if ((flags & kTdmsTocBigEndian) != 0 && version != 4712 && version != 4713)
            nextOffset = Swap(nextOffset);
        const std::uint64_t following = offset + nextOffset + kTdmsLeadInSize;
        const bool cut = nextOffset == ~0ull || following <= offset || following > size;
        const std::uint32_t n = scan_.reader->GetSampleCount();
        std::int64_t segmentLast = 0;
        const bool segmentHasLast = LastTimeOfSegment(*scan_.reader, segmentLast);
        if (cut) {
            // An unfinished or cut last segment: counted, never cached.
            total = scan_.total + n >= scan_.total ? scan_.total + n : UINT32_MAX;
            if (segmentHasLast) {
                hasLast = true;
                last = segmentLast;
            }
            scan_.reader.reset();
            break;
        }
        scan_.total = scan_.total + n >= scan_.total ? scan_.total + n : UINT32_MAX;
        if (segmentHasLast) {
            scan_.hasLastTime = true;
            scan_.lastTime = segmentLast;
        }
        if (scan_.unfilledRaw == 0 && scan_.reader->GetUnfilledRawBytes() != 0) {
            scan_.unfilledAt = offset;
            scan_.unfilledRaw = scan_.reader->GetNextSegmentOffset() - scan_.reader->GetRawDataOffset();
            scan_.unfilledChunk = scan_.reader->GetRawChunkBytes();
        }
        scan_.lastScanned = offset;
        std::memcpy(scan_.lastLeadIn, lead, sizeof lead);
        scan_.next = following;
        total = scan_.total;
        hasLast = scan_.hasLastTime;
        last = scan_.lastTime;
    }
    (void)stream_->pubseekpos(here, std::ios_base::in);
    count = total;
    lastTime = hasLast ? last : firstStartTime_;
    return true;
}

bool TdmsStreamImageReader::SegmentsShareChannels(std::vector<std::string>& groups) {
    groups.clear();
    if (!parsed_ || stream_ == nullptr)
        return true;
    if (groupFilter_.empty() && !sharedKey_.empty() && sharedKey_ == leftOutKey_) {
        groups = writtenGroups_;
        return sharedChannels_;
    }
    const std::streampos here = stream_->pubseekoff(0, std::ios_base::cur, std::ios_base::in);
    const std::streampos end = stream_->pubseekoff(0, std::ios_base::end, std::ios_base::in);
    TdmsBaseReader walk;
    walk.SetKnownStreamSize(end == std::streampos(-1) ? 0 : static_cast<std::uint64_t>(std::streamoff(end)));
    SegmentGroups shared;
    for (std::uint64_t offset = firstSegmentOffset_;;) {
        if (!walk.ParseSegment(stream_, offset).IsOk() || !walk.IsParsed())
            break;
        shared.Visit(walk);
        const std::uint64_t following = offset + kTdmsLeadInSize + walk.GetNextSegmentOffset();
        if (following <= offset)
            break;
        offset = following;
    }
    if (here != std::streampos(-1))
        (void)stream_->pubseekpos(here, std::ios_base::in);
    groups = std::move(shared.groups);
    return shared.shared;
}

std::uint32_t TdmsStreamImageReader::SampleCount() {
    std::uint32_t count = 0;
    std::int64_t last = 0;
    return CountSamples(count, last) ? count : 0;
}

std::int64_t TdmsStreamImageReader::LastTime() {
    std::uint32_t count = 0;
    std::int64_t last = 0;
    return CountSamples(count, last) ? last : firstStartTime_;
}

void TdmsStreamImageReader::DiscoverSymbols(std::vector<Cfg::Symbol>& symbols, std::vector<Cfg::Type>& types) const {
    BuildTdmsSymbolList(*this, symbols, types);
}

void BuildTdmsSymbolList(const TdmsBaseReader& reader, std::vector<Cfg::Symbol>& symbols,
                         std::vector<Cfg::Type>& types) {
    const std::vector<TdmsReaderChannel>& channels = reader.GetChannels();
    std::vector<std::pair<std::string, std::string>> names;
    names.reserve(channels.size());
    for (const TdmsReaderChannel& c : channels) {
        std::vector<std::string> parts = TdmsSplitPath(c.path);
        if (parts.size() >= 2)
            names.emplace_back(std::move(parts[0]), std::move(parts[1]));
        else if (parts.size() == 1)
            names.emplace_back(std::string(), std::move(parts[0]));
        else
            names.emplace_back(std::string(), c.path);
    }
    // The groups that hold a name among the image's typed channels.
    std::vector<std::pair<std::string, std::vector<std::string>>> groupsOf;
    for (std::uint32_t i = 0; i < channels.size(); ++i) {
        const TdmsReaderChannel& c = channels[i];
        if (!reader.IsChannelInImage(i) || TdmsTypeIdOf(c.dataType) == TypeId::OBJECT)
            continue;
        auto it =
            std::find_if(groupsOf.begin(), groupsOf.end(), [&](const auto& e) { return e.first == names[i].second; });
        if (it == groupsOf.end()) {
            groupsOf.push_back({names[i].second, {}});
            it = std::prev(groupsOf.end());
        }
        if (std::find(it->second.begin(), it->second.end(), names[i].first) == it->second.end())
            it->second.push_back(names[i].first);
    }
    std::uint32_t offset = 0;
    for (std::uint32_t i = 0; i < channels.size(); ++i) {
        const TdmsReaderChannel& c = channels[i];
        if (!reader.IsChannelInImage(i))
            continue;
        const TypeId type = TdmsTypeIdOf(c.dataType);
        // Text channels take no room in the image: their values are sources
        // of their own.
        if (type != TypeId::OBJECT && c.elementSize != 0) {
            auto it = std::find_if(groupsOf.begin(), groupsOf.end(),
                                   [&](const auto& e) { return e.first == names[i].second; });
            const bool shared = it != groupsOf.end() && it->second.size() >= 2;
            Cfg::Symbol s(shared ? names[i].first + "." + names[i].second : names[i].second, type, offset);
            s.Size = c.elementSize;
            const std::string unit = TdmsFindUnit(c.properties);
            if (!unit.empty())
                s.Properties.emplace_back("Unit", unit);
            symbols.push_back(std::move(s));
            Cfg::Type t;
            t.Id = type;
            t.Name = TypeIdName(type);
            t.Size = c.elementSize;
            types.push_back(std::move(t));
            offset += c.elementSize;
        }
    }
}

}  // namespace QvMeasSrv
