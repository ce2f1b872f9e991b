#include "image_reads.h"

#include <algorithm>
#include <string>

#include "measlib/foundation/error_codes.h"
#include "measlib/stream/dataset_samples.h"

namespace QvMeasSrv::Detail {

Result WalkFromStamp(IDataImageReader& reader, const IDataImageSample& current, std::int64_t index, IDataSink& sink,
                     std::uint32_t count) {
    std::uint32_t written = 0;
    for (;;) {
        QV_TRY_ASSIGN(const bool more, reader.Next());
        if (!more)
            break;
        if (written == 0 && reader.CurrentTimestamp() != index)
            continue;
        QV_TRY_ASSIGN(const bool goOn, sink.Write(current));
        if (!goOn || ++written >= count)
            return Result();
    }
    if (written == 0)
        return Result::FromCodeString(ErrorCode::NotFound, "Sample with index " + std::to_string(index) + " not found.",
                                      QV_HERE);
    return Result();
}

ResultOr<bool> HandRun(const ImageRuns& runs, std::int64_t from, std::int64_t to, std::uint64_t most, IDataSink& sink,
                       std::uint64_t& handed, bool& used) {
    handed = 0;
    ImageRun run;
    used = most != 0 && runs.current(most, from, to, run) && run.count != 0;
    if (!used)
        return true;
    const std::uint64_t n = run.count;
    std::uint64_t taken = 0;
    ResultOr<bool> answer = sink.WriteRun(run, taken);
    handed = std::max<std::uint64_t>(1, std::min(taken, n));
    runs.advance(handed - 1);
    return answer;
}

Result RangeBounds::Pass(const IDataImageSample& sample) {
    if (!widen_)
        return Result();
    if (kept_ != nullptr) {
        time_ = sample.ImageTimestamp();
        held_ = true;
        return Result();
    }
    const std::uint32_t n = sample.SourceCount();
    sources_.resize(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        std::vector<std::uint8_t>& bytes = sources_[i];
        const std::uint32_t size = sample.ImageSize(i);
        const std::uint8_t* data = sample.ImageData(i);
        if (data != nullptr || size == 0) {
            bytes.assign(data, data + (data != nullptr ? size : 0));
            continue;
        }
        bytes.resize(size);
        std::int64_t ignored = 0;
        QV_TRY(sample.Read(bytes.data(), size, &ignored, i));
    }
    time_ = sample.ImageTimestamp();
    held_ = true;
    return Result();
}

void PassDecodedBefore(const ImageRuns* runs, std::int64_t from) {
    ImageRun run;
    if (runs != nullptr && from != INT64_MIN && runs->current(UINT64_MAX, INT64_MIN, from - 1, run) && run.count > 1)
        runs->advance(run.count - 1);
}

Result RangeBounds::Pass(const IDataImageSample& sample, std::int64_t from, const ImageRuns* runs) {
    // The samples decoded with this one that lie before the range too are
    // passed at once: only the last of them can be the one before the range.
    PassDecodedBefore(runs, from);
    return Pass(sample);
}

ResultOr<bool> RangeBounds::WriteKept(IDataSink& sink) {
    if (!held_)
        return true;
    held_ = false;
    if (kept_ != nullptr) {
        sources_.resize(1);
        QV_TRY((*kept_)(sources_[0]));
    }
    std::vector<SampleSpan> spans;
    spans.reserve(sources_.size());
    for (const std::vector<std::uint8_t>& bytes : sources_)
        spans.push_back({static_cast<std::uint32_t>(bytes.size()), bytes.data()});
    const MemSample sample(spans, time_);
    return sink.Write(static_cast<const IDataImageSample&>(sample));
}

ResultOr<bool> RangeBounds::Leave(const IDataImageSample& sample, IDataSink& sink) {
    if (!widen_)
        return true;
    QV_TRY_ASSIGN(const bool goOn, WriteKept(sink));
    if (!goOn)
        return false;
    return sink.Write(sample);
}

ResultOr<bool> WalkRange(IDataImageReader& reader, const IDataImageSample& current, std::int64_t from, std::int64_t to,
                         std::int32_t step, std::int32_t& phase, IDataSink& sink, bool widen, const ImageRuns* runs,
                         const KeptImage* kept) {
    RangeBounds bounds(widen, kept);
    for (;;) {
        QV_TRY_ASSIGN(const bool more, reader.Next());
        if (!more)
            return bounds.WriteKept(sink);
        const std::int64_t t = reader.CurrentTimestamp();
        if (t < from) {
            QV_TRY(bounds.Pass(current, from, runs));
            continue;
        }
        if (t > to)
            return bounds.Leave(current, sink);
        QV_TRY_ASSIGN(const bool entered, bounds.WriteKept(sink));
        if (!entered)
            return false;
        if (step > 1 && ++phase < step)
            continue;
        phase = 0;
        if (runs != nullptr && step <= 1) {
            std::uint64_t handed = 0;
            bool used = false;
            QV_TRY_ASSIGN(const bool goOn, HandRun(*runs, from, to, UINT64_MAX, sink, handed, used));
            if (!goOn)
                return false;
            if (used)
                continue;
        }
        QV_TRY_ASSIGN(const bool goOn, sink.Write(current));
        if (!goOn)
            return false;
    }
}

ResultOr<bool> WalkCount(IDataImageReader& reader, const IDataImageSample& current, std::int64_t start,
                         std::uint32_t count, std::int32_t step, std::int32_t& phase, IDataSink& sink,
                         std::uint32_t& written, const ImageRuns* runs) {
    while (written < count) {
        QV_TRY_ASSIGN(const bool more, reader.Next());
        if (!more)
            return true;
        if (reader.CurrentTimestamp() < start) {
            PassDecodedBefore(runs, start);
            continue;
        }
        if (step > 1 && ++phase < step)
            continue;
        phase = 0;
        if (runs != nullptr && step <= 1) {
            std::uint64_t handed = 0;
            bool used = false;
            ResultOr<bool> answer = HandRun(*runs, start, INT64_MAX, count - written, sink, handed, used);
            if (used) {
                // A sample the sink stopped at or failed on is not counted.
                const bool goOn = answer.IsOk() && *answer;
                written += static_cast<std::uint32_t>(goOn ? handed : handed - 1);
                if (!goOn)
                    return answer;
                continue;
            }
        }
        QV_TRY_ASSIGN(const bool goOn, sink.Write(current));
        if (!goOn)
            return false;
        ++written;
    }
    return true;
}

}  // namespace QvMeasSrv::Detail
