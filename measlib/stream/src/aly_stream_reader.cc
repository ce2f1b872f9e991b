#include "measlib/stream/aly_stream_reader.h"

#include <algorithm>
#include <string>

#include "measlib/foundation/error_codes.h"
#include "stream_io_internal.h"

namespace QvMeasSrv {

namespace {

using StreamIo::ReadValue;
using StreamIo::SeekBy;
using StreamIo::SeekTo;

std::string ReaderNum(std::int64_t v) { return std::to_string(v); }

Result NotAttached(const char* message) { return Result::FromCodeText(ErrorCode::InvalidState, message, QV_HERE); }

Result ReaderIndexOutOfRange() {
    return Result::FromCodeText(ErrorCode::OutOfRange, "Reader index out of range.", QV_HERE);
}

Result RunOutsideImage(std::uint64_t length, std::uint64_t offset, std::uint32_t size) {
    return Result::FromCodeString(ErrorCode::InvalidFormat,
                                  "Delta-RLE run of " + std::to_string(length) + " bytes at image offset " +
                                      std::to_string(offset) + " exceeds the sample size " + std::to_string(size) + ".",
                                  QV_HERE);
}

struct TimeLess {
    bool operator()(const AlySample& s, std::int64_t t) const noexcept { return s.GetTimestamp() < t; }
    bool operator()(std::int64_t t, const AlySample& s) const noexcept { return t < s.GetTimestamp(); }
};

std::int32_t Mod(std::int64_t a, std::int64_t m) noexcept {
    const std::int64_t r = a % m;
    return static_cast<std::int32_t>(r < 0 ? r + m : r);
}

}  // namespace

// ---- AlyBaseReader ---------------------------------------------------------------

std::int64_t AlyBaseReader::GetFirstTimestamp() const {
    return head_.firstTimestamp != kAlyNoTime ? head_.firstTimestamp : head_.ext.coveredStart;
}

std::int64_t AlyBaseReader::GetLastTimestamp() const {
    if (head_.lastTimestamp != kAlyNoTime)
        return head_.lastTimestamp;
    if (IsEventBased() || head_.cycleTime <= 0 || head_.ext.sampleCount == 0)
        return head_.ext.coveredStop;
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(GetFirstTimestamp()) +
                                     static_cast<std::uint64_t>(head_.ext.sampleCount - 1) *
                                         static_cast<std::uint64_t>(head_.cycleTime));
}

Result AlyBaseReader::Attach(std::streambuf* stream, std::uint32_t start, const AlyStreamOptions* options) {
    if (stream == nullptr)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Streambuffer is null.", QV_HERE);
    try {
        start_ = start;
        stream_ = stream;
        if (options != nullptr)
            options_ = *options;
        buffers_.resize(options_.Offsets.size() + 1);
        attached_ = true;
        return Result();
    } catch (...) {
        return Result::FromCode(ErrorCode::Internal);
    }
}

Result AlyBaseReader::ReadHead() {
    wholeDataEnd_ = 0;
    QV_TRY(ReadAlyStreamHead(*stream_, start_, options_, head_));
    headSampleCount_ = head_.ext.sampleCount;
    if (fitToData_) {
        AlyStreamData data;
        if (MeasureAlyStreamData(*stream_, start_, head_, data)) {
            FitAlyStreamHeadToData(head_, data);
            wholeDataEnd_ = data.end;
        }
    }
    return Result();
}

// ---- AlyStreamReader -------------------------------------------------------------

Result AlyStreamReader::Attach(std::streambuf* stream, std::uint32_t start, const AlyStreamOptions* options) {
    return Attach(stream, start, options, false);
}

Result AlyStreamReader::Attach(std::streambuf* stream, std::uint32_t start, const AlyStreamOptions* options,
                               bool indexNow) {
    QV_TRY(AlyBaseReader::Attach(stream, start, options));
    current_ = -1;
    if (stream_ == nullptr)
        return NotAttached("AlyStreamReader is not attached to a stream buffer.");
    return Parse(indexNow, nullptr);
}

void AlyStreamReader::Detach() {
    samples_.clear();
    current_ = -1;
    stream_ = nullptr;
}

Result AlyStreamReader::Parse(bool readAll, const AlyStreamOptions* options) {
    if (stream_ == nullptr)
        return NotAttached("Reader is not attached to a stream buffer.");
    try {
        if (options != nullptr)
            options_ = *options;
        samples_.clear();
        QV_TRY(ReadHead());
        const bool compressedV10 =
            head_.header.versionMajor == 1 && head_.header.versionMinor == 0 && head_.IsCompressed();
        if (!readAll && !compressedV10)
            return Result();
        if (head_.HasSampleBlocks())
            return Result::FromCodeText(ErrorCode::ServiceNotSupported,
                                        "Cannot parse block-compressed analytics stream with AlyStreamReader.",
                                        QV_HERE);
        if (head_.HasSampleDataSize())
            return Result::FromCodeText(ErrorCode::ServiceNotSupported,
                                        "Cannot parse analytics stream with dynamic sample size.", QV_HERE);
        if (head_.Compression() > 1)
            return Result::FromCodeText(ErrorCode::ServiceNotSupported,
                                        "Cannot parse codec-compressed analytics stream with AlyStreamReader.",
                                        QV_HERE);
        const std::int64_t t = GetFirstTimestamp();
        const std::uint64_t p = FirstSamplePosition();
        if (SeekTo(*stream_, p) < 0) {
            if (head_.ext.sampleCount == 0)
                return Result();
            return Result::FromCodeText(ErrorCode::InvalidFormat,
                                        "Could not set stream cursor to first sample position.", QV_HERE);
        }
        // Room for the samples the stream can hold at most, whatever its
        // header claims.
        const std::int64_t end = StreamIo::EndPosition(*stream_);
        const std::uint64_t minEntry =
            head_.header.sampleHeadSize + (head_.IsCompressed() ? std::uint64_t{2} : head_.header.dataSize);
        const std::uint64_t fit = end > static_cast<std::int64_t>(p)
                                      ? (static_cast<std::uint64_t>(end) - p) / std::max<std::uint64_t>(1, minEntry) + 1
                                      : 1;
        const std::uint64_t wanted = head_.ext.sampleCount != 0 ? head_.ext.sampleCount : 128;
        samples_.reserve(std::min(wanted, fit));
        if (!head_.IsCompressed())
            QV_TRY(IndexPlain(t, p));
        else
            QV_TRY(IndexDelta(t, p));
        if (!samples_.empty()) {
            if (head_.firstTimestamp == kAlyNoTime)
                head_.firstTimestamp = samples_.front().GetTimestamp();
            head_.lastTimestamp = samples_.back().GetTimestamp();
        }
        return Result();
    } catch (...) {
        return Result::FromCode(ErrorCode::Internal);
    }
}

Result AlyStreamReader::IndexPlain(std::int64_t t, std::uint64_t p) {
    const std::uint32_t headSize = head_.header.sampleHeadSize;
    const std::uint32_t dataSize = head_.header.dataSize;
    const std::uint64_t record = static_cast<std::uint64_t>(headSize) + dataSize;
    const std::int64_t end = StreamIo::EndPosition(*stream_);
    for (std::uint32_t i = 0; i < head_.ext.sampleCount; ++i) {
        // A sample cut off by the end of the data is not indexed.
        if (end >= 0 && p + record > static_cast<std::uint64_t>(end))
            break;
        bool readTime = false;
        if (HasSampleTimeStamp()) {
            std::int64_t stamp = 0;
            if (!ReadValue(*stream_, stamp))
                break;
            t = head_.ToDcTime(stamp);
            readTime = true;
        }
        samples_.emplace_back(stream_, t, dataSize, p + headSize);
        if (SeekBy(*stream_, static_cast<std::int64_t>(record) - (readTime ? 8 : 0)) < 0)
            return Result::FromCodeString(
                ErrorCode::InvalidFormat,
                "Could not set stream cursor to position of sample " + std::to_string(i) + ".", QV_HERE);
        t = static_cast<std::int64_t>(static_cast<std::uint64_t>(t) + static_cast<std::uint64_t>(head_.cycleTime));
        p += record;
    }
    return Result();
}

Result AlyStreamReader::IndexDelta(std::int64_t t, std::uint64_t p) {
    const std::uint32_t headSize = head_.header.sampleHeadSize;
    const std::uint32_t size = head_.header.dataSize;
    const bool v10 = head_.header.versionMajor == 1 && head_.header.versionMinor == 0;
    // Sample 0 is the plain image. A stream without any sample entry (an
    // empty stream is valid) or whose first entry is cut off holds no
    // sample.
    const std::int64_t end = StreamIo::EndPosition(*stream_);
    if (end >= 0 && p + headSize + size > static_cast<std::uint64_t>(end))
        return Result();
    if (HasSampleTimeStamp()) {
        std::int64_t stamp = 0;
        if (!ReadValue(*stream_, stamp))
            return Result::FromCodeText(ErrorCode::InvalidFormat, "Could not read index of sample 0.", QV_HERE);
        t = head_.ToDcTime(stamp);
    }
    samples_.emplace_back(stream_, t, size, p + headSize);
    p += static_cast<std::uint64_t>(headSize) + size;

    std::vector<SampleEntry> runs;
    for (;;) {
        if (head_.ext.sampleCount != 0 && samples_.size() >= head_.ext.sampleCount)
            break;
        // The end of the data ends the walk.
        if (end >= 0 && p >= static_cast<std::uint64_t>(end))
            break;
        if (SeekTo(*stream_, p) < 0)
            break;
        t = static_cast<std::int64_t>(static_cast<std::uint64_t>(t) + static_cast<std::uint64_t>(head_.cycleTime));
        std::uint64_t skipHead = headSize;
        if (HasSampleTimeStamp()) {
            std::int64_t stamp = 0;
            if (!ReadValue(*stream_, stamp))
                break;
            t = head_.ToDcTime(stamp);
            skipHead -= 8;
        }
        if (v10 && t == 0)
            return Result::FromCodeText(ErrorCode::InvalidFormat, "Invalid Timestamp for sample.", QV_HERE);
        if (skipHead != 0 && SeekBy(*stream_, static_cast<std::int64_t>(skipHead)) < 0)
            return Result::FromCodeString(
                ErrorCode::InvalidFormat,
                "Could not set stream cursor to data position of sample " + std::to_string(samples_.size()) + ".",
                QV_HERE);
        // Run list of the sample from its control words.
        const AlySample& previous = samples_.back();
        runs.clear();
        std::uint64_t o = 0;
        std::uint64_t literal = p + headSize + 2;
        std::uint64_t entryBytes = headSize;
        while (o < size) {
            std::int16_t c = 0;
            if (!ReadValue(*stream_, c))
                return Result::FromCodeText(ErrorCode::InvalidFormat, "Could not read sample entry header.", QV_HERE);
            entryBytes += 2;
            if (c == 0) {
                runs.emplace_back(literal, static_cast<std::uint32_t>(o), static_cast<std::uint32_t>(size - o));
                entryBytes += size - o;
                o = size;
                break;
            }
            if (c < 0) {
                const std::uint64_t length = static_cast<std::uint64_t>(-static_cast<std::int32_t>(c));
                if (o + length > size)
                    return RunOutsideImage(length, o, size);
                runs.emplace_back(literal, static_cast<std::uint32_t>(o), static_cast<std::uint32_t>(length));
                if (SeekBy(*stream_, static_cast<std::int64_t>(length)) < 0)
                    return Result::FromCodeString(ErrorCode::InvalidFormat,
                                                  "Could not read sample entry " + std::to_string(runs.size()) +
                                                      " for sample " + std::to_string(samples_.size()) + ".",
                                                  QV_HERE);
                o += length;
                literal += 2 + length;
                entryBytes += length;
                continue;
            }
            const std::uint64_t length = static_cast<std::uint64_t>(c);
            if (o + length > size)
                return RunOutsideImage(length, o, size);
            if (previous.HasEntries()) {
                const std::vector<SampleEntry>& prior = previous.GetEntries();
                auto it =
                    std::upper_bound(prior.begin(), prior.end(), o, [](std::uint64_t value, const SampleEntry& e) {
                        return value < static_cast<std::uint64_t>(e.offset) + e.size;
                    });
                std::uint64_t covered = o;
                for (; it != prior.end() && covered < o + length; ++it) {
                    const std::uint64_t from = std::max<std::uint64_t>(covered, it->offset);
                    const std::uint64_t to =
                        std::min<std::uint64_t>(o + length, static_cast<std::uint64_t>(it->offset) + it->size);
                    if (to <= from)
                        continue;
                    runs.emplace_back(it->position + (from - it->offset), static_cast<std::uint32_t>(from),
                                      static_cast<std::uint32_t>(to - from));
                    covered = to;
                }
            } else {
                runs.emplace_back(previous.GetPosition() + o, static_cast<std::uint32_t>(o),
                                  static_cast<std::uint32_t>(length));
            }
            o += length;
            literal += 2;
        }
        samples_.emplace_back(stream_, t, size, runs);
        p += entryBytes;
    }
    if (head_.ext.coveredStop == 0)
        head_.ext.coveredStop = samples_.back().GetTimestamp();
    head_.ext.sampleCount = static_cast<std::uint32_t>(samples_.size());
    return Result();
}

ResultOr<std::int64_t> AlyStreamReader::Timestamp() {
    if (!HasCurrent())
        return ReaderIndexOutOfRange();
    return samples_[static_cast<std::size_t>(current_)].Timestamp();
}

ResultOr<std::uint32_t> AlyStreamReader::SampleSize(std::uint32_t bufferIndex) {
    if (!HasCurrent())
        return ReaderIndexOutOfRange();
    return samples_[static_cast<std::size_t>(current_)].Size(bufferIndex);
}

Result AlyStreamReader::Reset() {
    if (stream_ == nullptr)
        return NotAttached("Reader is not attached to a stream buffer.");
    if (samples_.empty())
        QV_TRY(Parse(true, nullptr));
    current_ = -1;
    return Result();
}

ResultOr<bool> AlyStreamReader::Next() {
    if (current_ < static_cast<std::int64_t>(samples_.size()))
        ++current_;
    return HasCurrent();
}

Result AlyStreamReader::Read(void* destination, std::uint32_t destinationSize, std::int64_t* timestamp,
                             std::uint32_t bufferIndex) {
    if (!HasCurrent())
        return ReaderIndexOutOfRange();
    return samples_[static_cast<std::size_t>(current_)].Read(destination, destinationSize, timestamp, bufferIndex);
}

Result AlyStreamReader::ReadCopyInfo(DataArea* areas, std::uint32_t areaCount, std::int64_t* timestamp,
                                     std::uint32_t bufferIndex) {
    if (!HasCurrent())
        return ReaderIndexOutOfRange();
    return samples_[static_cast<std::size_t>(current_)].ReadCopyInfo(areas, areaCount, timestamp, bufferIndex);
}

Result AlyStreamReader::ReadAt(std::int64_t a, void* destination, std::uint32_t destinationSize,
                               std::uint32_t bufferIndex) {
    if (stream_ == nullptr)
        return NotAttached("Reader is not attached to a stream buffer.");
    try {
        if (samples_.empty())
            QV_TRY(Parse(true, nullptr));
        const std::int64_t start = GetCoveredStart();
        const std::int64_t stop = GetCoveredStop();
        if (a < start || a > stop)
            return Result::FromCodeString(
                ErrorCode::NotFound,
                "Index " + ReaderNum(a) + " not in range [" + ReaderNum(start) + "," + ReaderNum(stop) + "].", QV_HERE);
        std::int64_t dropped = 0;
        if (IsEventBased()) {
            auto it = std::lower_bound(samples_.begin(), samples_.end(), a, TimeLess());
            if (it == samples_.end())
                return Result::FromCodeString(ErrorCode::NotFound,
                                              "Index " + ReaderNum(a) + " could not be found in [" + ReaderNum(start) +
                                                  "," + ReaderNum(stop) + "].",
                                              QV_HERE);
            return it->Read(destination, destinationSize, &dropped, bufferIndex);
        }
        const std::int64_t first = GetFirstTimestamp();
        if (a < first)
            return Result::FromCodeString(
                ErrorCode::NotFound,
                "Index " + ReaderNum(a) + " precedes first sample timestamp " + ReaderNum(first) + ".", QV_HERE);
        const std::int64_t index = (a - first) / head_.cycleTime;
        if (index >= static_cast<std::int64_t>(samples_.size()))
            return Result::FromCodeString(ErrorCode::OutOfRange,
                                          "Sample index " + ReaderNum(index) + " exceeds available sample count " +
                                              std::to_string(samples_.size()) + ".",
                                          QV_HERE);
        const AlySample& sample = samples_[static_cast<std::size_t>(index)];
        if (sample.GetTimestamp() != a)
            return Result::FromCodeString(ErrorCode::Mismatch,
                                          "Sample index and requested index do not match:" +
                                              ReaderNum(sample.GetTimestamp()) + " != " + ReaderNum(a) + ".",
                                          QV_HERE);
        return sample.Read(destination, destinationSize, &dropped, bufferIndex);
    } catch (...) {
        return Result::FromCode(ErrorCode::Internal);
    }
}

ResultOr<bool> AlyStreamReader::ForEachInRange(std::int64_t from, std::int64_t to, std::int32_t step,
                                               std::int32_t* phase, IDataSink& callback, bool widen) {
    if (stream_ == nullptr)
        return NotAttached("AlyStreamReader is not attached to a stream buffer.");
    try {
        if (samples_.empty())
            QV_TRY(Parse(true, nullptr));
        if (from > to || step == 0 || samples_.empty() || GetCoveredStop() < from || GetCoveredStart() > to)
            return true;
        auto lo = GetCoveredStart() >= from ? samples_.begin()
                                            : std::lower_bound(samples_.begin(), samples_.end(), from, TimeLess());
        auto hi = GetCoveredStop() <= to ? samples_.end()
                                         : std::upper_bound(samples_.begin(), samples_.end(), to, TimeLess());
        if (widen) {
            if (lo != samples_.begin())
                --lo;
            if (hi != samples_.end())
                ++hi;
        }
        if (lo >= hi)
            return true;
        const std::int64_t n = static_cast<std::int64_t>(samples_.size());
        const std::int64_t ph = phase != nullptr ? *phase : 0;
        const std::int64_t loIndex = lo - samples_.begin();
        const std::int64_t hiIndex = hi - samples_.begin();
        if (step > 0) {
            for (std::int64_t i = loIndex + ph; i >= 0 && i < n && i < hiIndex; i += step) {
                ResultOr<bool> answer = callback.Write(samples_[static_cast<std::size_t>(i)]);
                if (!answer.IsOk() || !*answer)
                    return answer;
            }
            // The pace goes on from the samples walked here, not the whole stream.
            if (phase != nullptr)
                *phase = Mod(ph - (hiIndex - loIndex), step);
        } else {
            const std::int64_t m = -static_cast<std::int64_t>(step);
            for (std::int64_t i = hiIndex - 1 - ph; i >= 0 && i < n && i >= loIndex; i += step) {
                ResultOr<bool> answer = callback.Write(samples_[static_cast<std::size_t>(i)]);
                if (!answer.IsOk() || !*answer)
                    return answer;
            }
            if (phase != nullptr)
                *phase = Mod(ph - (hiIndex - loIndex), m);
        }
        return true;
    } catch (...) {
        return Result::FromCode(ErrorCode::Internal);
    }
}

ResultOr<bool> AlyStreamReader::ForEachFrom(std::int64_t from, std::uint32_t count, std::int32_t step,
                                            std::int32_t* phase, IDataSink& callback, std::uint32_t* delivered) {
    if (stream_ == nullptr)
        return NotAttached("AlyStreamReader is not attached to a stream buffer.");
    try {
        if (samples_.empty())
            QV_TRY(Parse(true, nullptr));
        std::uint32_t done = 0;
        if (delivered != nullptr)
            *delivered = 0;
        if (count == 0 || step == 0 || samples_.empty())
            return true;
        const std::int64_t n = static_cast<std::int64_t>(samples_.size());
        const std::int64_t ph = phase != nullptr ? *phase : 0;
        if (step > 0) {
            if (GetCoveredStop() < from)
                return true;
            auto start = GetCoveredStart() >= from
                             ? samples_.begin()
                             : std::lower_bound(samples_.begin(), samples_.end(), from, TimeLess());
            if (start == samples_.end())
                return true;
            const std::int64_t startIndex = start - samples_.begin();
            for (std::int64_t i = startIndex + ph; i >= 0 && i < n && done < count; i += step) {
                ResultOr<bool> answer = callback.Write(samples_[static_cast<std::size_t>(i)]);
                if (!answer.IsOk() || !*answer)
                    return answer;
                ++done;
                if (delivered != nullptr)
                    *delivered = done;
            }
            if (phase != nullptr)
                *phase = Mod(ph - (n - startIndex), step);
        } else {
            if (GetCoveredStart() > from)
                return true;
            std::int64_t startIndex;
            if (from >= GetCoveredStop()) {
                startIndex = n - 1;
            } else {
                auto it = std::lower_bound(samples_.begin(), samples_.end(), from, TimeLess());
                if (it == samples_.end())
                    return true;
                startIndex = it - samples_.begin();
            }
            const std::int64_t m = -static_cast<std::int64_t>(step);
            for (std::int64_t i = startIndex - ph; i >= 0 && i < n && done < count; i += step) {
                ResultOr<bool> answer = callback.Write(samples_[static_cast<std::size_t>(i)]);
                if (!answer.IsOk() || !*answer)
                    return answer;
                ++done;
                if (delivered != nullptr)
                    *delivered = done;
            }
            if (phase != nullptr)
                *phase = Mod(ph - (startIndex + 1), m);
        }
        return true;
    } catch (...) {
        return Result::FromCode(ErrorCode::Internal);
    }
}

}  // namespace QvMeasSrv
