// The sample reads of the format file readers that walk their file's image
// reader from the start: samples from a time stamp on, in a time range or a
// count of them, handed to a sink as the reader's current sample.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "measlib/foundation/result.h"
#include "measlib/stream/dataset.h"

namespace QvMeasSrv::Detail {

// From the sample stamped `index` on, `count` samples (at least one) or
// until the sink stops; 0x70C NotFound when no sample has that stamp. The
// reader must have been reset.
Result WalkFromStamp(IDataImageReader& reader, const IDataImageSample& current, std::int64_t index, IDataSink& sink,
                     std::uint32_t count);

// The samples a reader has decoded from its current one on: `current`
// gives at most `most` of them as a run, as long as their stamps lie in
// [from, to] after the current sample (false when none is at hand);
// `advance` makes the sample that many on the current one.
struct ImageRuns {
    std::function<bool(std::uint64_t most, std::int64_t from, std::int64_t to, ImageRun& run)> current;
    std::function<void(std::uint64_t n)> advance;
};

// With the reader's current sample stamped before `from`: moves the reader
// on over the samples decoded with it that are stamped before `from` too,
// so that the next step reaches the first sample from `from` on (or the
// end of the run). Nothing without `runs`.
void PassDecodedBefore(const ImageRuns* runs, std::int64_t from);

// The neighbours of a range read with the boundary flag: the last sample
// stamped before the range, held back (copied, as readers reuse their
// buffers; with the reader's runs only the last of each run is copied)
// until the walk reaches the range, passes it or ends, and the first sample
// stamped after it. Without the flag it holds and writes
// nothing. The step and its phase never count the neighbours.
//
// A reader that reads the samples before the range without their values
// keeps the last of them itself: with `kept` only its time is held here,
// and `kept` gives its image when it is written.
using KeptImage = std::function<Result(std::vector<std::uint8_t>& image)>;

class RangeBounds {
  public:
    explicit RangeBounds(bool widen, const KeptImage* kept = nullptr) noexcept : widen_(widen), kept_(kept) {}

    // A sample stamped before the range: kept as the one just before it.
    Result Pass(const IDataImageSample& sample);
    // The same for the reader's current sample, stamped before `from`, when
    // the reader may have decoded the samples after it (`runs`, may be
    // null): the reader is moved on over those that lie before `from` too
    // (with or without the flag), and only the last of them is kept. Of all
    // the samples before the range, one per run is copied and stepped to,
    // whatever their number.
    Result Pass(const IDataImageSample& sample, std::int64_t from, const ImageRuns* runs);
    // The sample kept before the range goes to the sink, once: when a
    // forward walk reaches the range or ends, when a backward one is done.
    // True when there was none or the sink goes on.
    ResultOr<bool> WriteKept(IDataSink& sink);
    // The first sample after the range: written after the one kept before
    // the range (a range that held no sample).
    ResultOr<bool> Leave(const IDataImageSample& sample, IDataSink& sink);

  private:
    bool widen_;
    const KeptImage* kept_;
    bool held_ = false;
    std::int64_t time_ = 0;
    std::vector<std::vector<std::uint8_t>> sources_;
};

// Every `step`th sample stamped from `from` to `to`; true when the walk ran
// to its end, false when the sink stopped it. The reader must have been
// reset. With `runs` (and a step of 1 or less) the samples the reader
// decoded together go to the sink as runs. With `widen` the sample just
// before `from` comes first and the one just after `to` last, when the file
// has them (`RangeBounds`; `kept` as there).
ResultOr<bool> WalkRange(IDataImageReader& reader, const IDataImageSample& current, std::int64_t from, std::int64_t to,
                         std::int32_t step, std::int32_t& phase, IDataSink& sink, bool widen,
                         const ImageRuns* runs = nullptr, const KeptImage* kept = nullptr);

// Every `step`th sample from `start` on until `written` reaches `count`.
ResultOr<bool> WalkCount(IDataImageReader& reader, const IDataImageSample& current, std::int64_t start,
                         std::uint32_t count, std::int32_t step, std::int32_t& phase, IDataSink& sink,
                         std::uint32_t& written, const ImageRuns* runs = nullptr);

// Hands the reader's current sample and those decoded with it (at most
// `most`, as long as their stamps lie in [from, to]) to the sink as one run
// and leaves the reader on the last sample handed; `handed` counts them
// (the one that stopped the sink or failed included). False in `used` when
// the reader has no run at hand.
ResultOr<bool> HandRun(const ImageRuns& runs, std::int64_t from, std::int64_t to, std::uint64_t most, IDataSink& sink,
                       std::uint64_t& handed, bool& used);

}  // namespace QvMeasSrv::Detail
