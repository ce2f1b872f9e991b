#include "image_reads.h"

#include <algorithm>
#include <string>

#include "measlib/foundation/error_codes.h"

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

ResultOr<bool> WalkRange(IDataImageReader& reader, const IDataImageSample& current, std::int64_t from, std::int64_t to,
                         std::int32_t step, std::int32_t& phase, IDataSink& sink, const ImageRuns* runs) {
    for (;;) {
        QV_TRY_ASSIGN(const bool more, reader.Next());
        if (!more)
            return true;
        const std::int64_t t = reader.CurrentTimestamp();
        if (t < from)
            continue;
        if (t > to)
            return true;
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
        if (reader.CurrentTimestamp() < start)
            continue;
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
