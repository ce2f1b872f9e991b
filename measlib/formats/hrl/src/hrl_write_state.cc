/*
 * Holds the state of an open HRL recording: samples are packed into per-channel blocks, complete
 * blocks go to a temporary spool, and finishing turns the spool into the final file. Level 0 keeps
 * raw samples, and a record of each higher level keeps a pair of extrema covering samplesPerBlock
 * entries of the level below. AddSample advances the working counts and blocks, while queries see
 * the published copies, which move on when Publish or Finish succeeds. Finish publishes, computes
 * the aggregate records still missing, writes a staging file and renames it to the target path.
 * The images addImage and queryImage are scratch shared by adding, folding and reading, so a call
 * may overwrite what an earlier one left there.
 */
#include "hrl_write_state.h"

#include <algorithm>
#include <cstring>

#include "hrl_channels.h"
#include "measlib/formats/hrl/hrl_layout.h"
#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/file_system.h"
#include "measlib/stream/dataset_samples.h"

namespace QvMeasSrv {

using namespace Hrl;

namespace {
Result NotOpen() { return Result::FromCodeText(ErrorCode::AccessNotPermitted, "HRL writer is not open."); }
Result Misaligned() {
    return Result::FromCodeText(ErrorCode::InvalidParameter,
                                "HRL requires contiguous fixed-rate DC timestamps aligned to 100 ns.");
}
Result OutsideView() {
    return Result::FromCodeText(ErrorCode::OutOfRange, "Sample is outside the published HRL view.");
}
}  // namespace

// An unfinished writer takes its spool and staging files with it. After a successful Finish the
// staging file already bears the final name, so nothing is removed by path here.
HrlWriteState::~HrlWriteState() {
    spool.reset();
    spoolFile.Discard();
    if (!finished) {
        if (!spoolPath.empty())
            (void)RemoveFile(spoolPath);
        if (!stagingPath.empty())
            (void)RemoveFile(stagingPath);
    }
}

// Time covered by one entry of a level: sampleTime multiplied by samplesPerBlock once per level.
// With 1,000,000 ns and 100 samples per block, level 2 gives 10,000,000,000 ns. Zero reports an
// unusable block size or an overflow, so callers must test for it before dividing.
std::int64_t HrlWriteState::Step(std::uint32_t level) const noexcept {
    if (samplesPerBlock < 1)
        return 0;
    std::int64_t step = sampleTime;
    for (std::uint32_t k = 0; k < level; ++k) {
        if (!MulFits(step, samplesPerBlock, step))
            return 0;
    }
    return step;
}

// Checks everything before changing any count or block, so a refused sample leaves the recording
// as it was; only the scratch image is overwritten. Time stamps are not stored for gaps: the
// sample's index alone fixes the time it must have.
Result HrlWriteState::AddSample(std::uint32_t level, const IDataSample& sample) {
    if (!Ready())
        return NotOpen();
    if (level >= levelCount || sample.SourceCount() != 1)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Invalid HRL level or sample buffers.");
    QV_TRY_ASSIGN(const std::uint32_t size, sample.Size(0));
    // An aggregate sample carries two values per channel, hence twice the image size.
    const std::uint64_t expected = level == 0 ? imageSize : 2ull * imageSize;
    // The count is 32 bits wide; stopping at its largest value keeps the increment at the end from
    // wrapping to zero.
    if (size != expected || working[level] == 0xFFFFFFFFu)
        return Result::FromCodeText(ErrorCode::InvalidSize, "Invalid HRL sample size or sample count limit reached.");
    std::int64_t t = 0;
    QV_TRY(sample.Read(addImage.data(), size, &t, 0));

    const std::int64_t step = Step(level);
    // Refusing negative times keeps a negative firstTime free to mean that nothing has been
    // recorded yet.
    if (t < 0 || static_cast<std::uint64_t>(t) % 100u != 0 || step <= 0)
        return Misaligned();
    // The first raw sample defines the time origin, so an aggregate cannot come before it.
    if (firstTime < 0 && level != 0)
        return Misaligned();
    const std::int64_t first = firstTime < 0 ? t : firstTime;
    // t must be first + working count x step exactly.
    std::int64_t offset = 0;
    // The bound on t leaves room for one more step without overflow. With first = 1000, step = 100
    // and three samples counted, only t = 1300 passes; 1200 would be a duplicate and 1400 a gap.
    if (t < first || t > INT64_MAX - step || !MulFits(static_cast<std::int64_t>(working[level]), step, offset) ||
        t - first != offset)
        return Misaligned();
    // An aggregate record may be added only once all the raw samples it covers exist. With 10
    // samples per block, the second record of level 2 needs 2 x 10 x 10 = 200 raw samples.
    if (level >= 1) {
        std::int64_t span = static_cast<std::int64_t>(working[level]) + 1;
        for (std::uint32_t k = 0; k < level; ++k) {
            if (!MulFits(span, samplesPerBlock, span)) {
                // An overflowing span becomes a value no 32-bit sample count can reach, so the
                // test below refuses it.
                span = INT64_MAX;
                break;
            }
        }
        if (span > static_cast<std::int64_t>(working[0]))
            return Result::FromCodeText(ErrorCode::InvalidParameter,
                                        "HRL aggregate extends beyond recorded raw samples.");
    }
    const std::uint32_t factor = level == 0 ? 1 : 2;
    for (const Channel& c : channels) {
        if (c.element != TypeId::BOOL)
            continue;
        // In an aggregate image both the offset and the size of a channel double: a channel at
        // offset 6 with 2 bytes occupies bytes 12 to 15.
        const std::uint8_t* value = addImage.data() + std::size_t{c.offset} * factor;
        for (std::uint32_t k = 0; k < c.size * factor; ++k) {
            if (value[k] > 1)
                return Result::FromCodeText(ErrorCode::InvalidData,
                                            "HRL boolean values must be encoded as zero or one.");
        }
    }

    // Position inside the raw block. With 10 samples per block and 19 recorded, p is 9 and this
    // sample completes the block. An aggregate record is a block of its own, so it takes position
    // 0 and goes to the spool at once.
    const std::int64_t p =
        level == 0 ? static_cast<std::int64_t>(working[0] % static_cast<std::uint32_t>(samplesPerBlock)) : 0;
    if (level != 0 || p == samplesPerBlock - 1)
        return AddCompletingSample(level, t, p);
    // A sample that completes no block touches memory only.
    FillEntries(0, t, p);
    if (firstTime < 0)
        firstTime = t;
    ++working[0];
    return Result();
}

// Copies the sample in addImage into every channel's working block without touching counts or the
// spool. The caller advances the count afterwards, or undoes the change when a write fails.
void HrlWriteState::FillEntries(std::uint32_t level, std::int64_t t, std::int64_t p) {
    const std::int64_t fileTime = DcToFileTime(t);
    for (std::size_t i = 0; i < channels.size(); ++i) {
        const Channel& c = channels[i];
        std::vector<std::uint8_t>& block = buffers[StreamIndex(i, level)].working;
        // The first entry clears what the previous block left behind and stamps the start time.
        // Entries not yet filled therefore stay zero when Publish writes out a partial block.
        if (p == 0) {
            std::fill(block.begin(), block.end(), 0);
            StoreLe(block.data(), fileTime);
        }
        if (level == 0) {
            // A raw block is 8 bytes of file time, a 4-byte entry count, then entries of a 4-byte
            // tick offset followed by the value. For a 4-byte channel and p = 2, entry is 16, so
            // the offset lies at byte 28 and the value at byte 32.
            const std::size_t entry = static_cast<std::size_t>(p) * (c.size + 4);
            StoreLe(block.data() + 8, static_cast<std::uint32_t>(p + 1));
            StoreLe(block.data() + 12 + entry, static_cast<std::int32_t>(p * ticks));
            std::memcpy(block.data() + 16 + entry, addImage.data() + c.offset, c.size);
        } else {
            // An aggregate block has no count and no tick offsets: the pair of values follows the
            // 8-byte file time directly.
            std::memcpy(block.data() + 8, addImage.data() + std::size_t{c.offset} * 2, std::size_t{c.size} * 2);
        }
    }
}

// Writes one block per channel as a unit: if any channel fails, the blocks of all channels return
// to their former contents and the sample is not counted, so the caller may add it again.
Result HrlWriteState::AddCompletingSample(std::uint32_t level, std::int64_t t, std::int64_t p) {
    BlockSpoolTransaction transaction(*spool);
    // A level-0 sample that completes its block only fills the block's last
    // entry (blocks have two entries at least), which is zero again when
    // undone; an aggregate sample replaces its whole record, so that record
    // is kept aside.
    std::vector<std::vector<std::uint8_t>> snapshot;
    if (level != 0 || p == 0) {
        snapshot.reserve(channels.size());
        for (std::size_t i = 0; i < channels.size(); ++i)
            snapshot.push_back(buffers[StreamIndex(i, level)].working);
    }
    FillEntries(level, t, p);
    for (std::size_t i = 0; i < channels.size(); ++i) {
        const std::vector<std::uint8_t>& block = buffers[StreamIndex(i, level)].working;
        Result written = spool->WriteBlock(StreamIndex(i, level), block.data(), block.size(), true);
        if (written.IsOk())
            continue;
        // Undoing takes off just the last entry: with p = 9 the count goes from 10 back to 9 and
        // the tenth entry is zeroed. All channels are undone, since FillEntries changed them all
        // before the first write.
        if (snapshot.empty()) {
            for (std::size_t j = 0; j < channels.size(); ++j) {
                std::vector<std::uint8_t>& undone = buffers[StreamIndex(j, 0)].working;
                const std::size_t at = static_cast<std::size_t>(p) * (channels[j].size + 4);
                StoreLe(undone.data() + 8, static_cast<std::uint32_t>(p));
                std::memset(undone.data() + 12 + at, 0, channels[j].size + 4);
            }
        }
        for (std::size_t j = 0; j < snapshot.size(); ++j)
            buffers[StreamIndex(j, level)].working = std::move(snapshot[j]);
        return written;  // the transaction rolls the spool back
    }
    transaction.Commit();
    QV_TRY(transaction.End());
    // Set after the transaction has ended, so that a failed first sample does not fix the time
    // origin.
    if (firstTime < 0)
        firstTime = t;
    ++working[level];
    return Result();
}

// Makes the samples added so far visible to queries, for one level or, with 0xFFFFFFFF, for all.
// The published counts and blocks change last, so after a failure queries still see the former
// view.
Result HrlWriteState::Publish(std::uint32_t level, bool sync) {
    if (!Ready())
        return NotOpen();
    const bool all = level == 0xFFFFFFFFu;
    if (!all && level >= levelCount)
        return Result::FromCodeText(ErrorCode::OutOfRange, "Invalid HRL sync level.");
    BlockSpoolTransaction transaction(*spool);
    // Complete blocks went to the spool when their last sample arrived; only a partly filled raw
    // block still exists in memory alone. It is written with false as the last argument, where
    // complete blocks pass true.
    if ((all || level == 0) && working[0] % samplesPerBlock != 0) {
        for (std::size_t i = 0; i < channels.size(); ++i) {
            const std::vector<std::uint8_t>& block = buffers[StreamIndex(i, 0)].working;
            QV_TRY(spool->WriteBlock(StreamIndex(i, 0), block.data(), block.size(), false));
        }
    }
    // With sync the spool is flushed, otherwise it is merely written out.
    QV_TRY(sync ? spool->Flush() : spool->WriteOut());
    transaction.Commit();
    QV_TRY(transaction.End());
    for (std::uint32_t l = 0; l < levelCount; ++l) {
        if (!all && l != level)
            continue;
        for (std::size_t i = 0; i < channels.size(); ++i) {
            // Queries on the partial block read this copy, so samples added later to the working
            // block do not show through before the next call.
            HrlLevelBuffers& b = buffers[StreamIndex(i, l)];
            b.published = b.working;
        }
        published[l] = working[l];
    }
    return Result();
}

// Loads the newest published entry at or before t into queryImage for all channels. A time between
// two entries yields the earlier one, but a time past the last published entry is refused.
Result HrlWriteState::LoadPublishedSample(std::uint32_t level, std::int64_t t) {
    if (!open || !spool || !spool->IsInitialized() || level >= levelCount || published[level] == 0 || firstTime < 0 ||
        t < firstTime)
        return OutsideView();
    const std::int64_t step = Step(level);
    std::int64_t lastOffset = 0;
    if (step <= 0 || !MulFits(step, static_cast<std::int64_t>(published[level]) - 1, lastOffset) ||
        lastOffset > INT64_MAX - firstTime || firstTime + lastOffset < t)
        return OutsideView();
    // With 10 samples per block and 25 published, n = 23 lies in block 2 at position 3; that block
    // holds only 5 entries, so it is partial and comes from memory. For n = 17, block 1 is
    // complete and comes from the spool.
    const std::int64_t n = (t - firstTime) / step;
    const std::int64_t block = level == 0 ? n / samplesPerBlock : n;
    const std::int64_t p = level == 0 ? n % samplesPerBlock : 0;
    const bool partial = level == 0 && published[0] % samplesPerBlock != 0 &&
                         block == static_cast<std::int64_t>(published[0] / samplesPerBlock);
    for (std::size_t i = 0; i < channels.size(); ++i) {
        const Channel& c = channels[i];
        HrlLevelBuffers& b = buffers[StreamIndex(i, level)];
        const std::vector<std::uint8_t>* source = &b.published;
        if (!partial) {
            if (b.cachedIndex != block) {
                // The index is invalidated before reading, so a failed read cannot leave a
                // half-filled cache that passes for the old block.
                b.cachedIndex = -1;
                QV_TRY(spool->ReadBlock(StreamIndex(i, level), static_cast<std::uint64_t>(block), b.cache.data(),
                                        b.cache.size()));
                b.cachedIndex = block;
            }
            source = &b.cache;
        }
        if (level == 0)
            std::memcpy(queryImage.data() + c.offset, source->data() + 16 + p * (c.size + 4), c.size);
        else
            std::memcpy(queryImage.data() + std::size_t{c.offset} * 2, source->data() + 8, std::size_t{c.size} * 2);
    }
    return Result();
}

// Sends the published entries between from and to, both inclusive, to the sink. The sign of c
// gives the direction and its magnitude the stride, counted from the end where reading starts. An
// empty range is a success without samples, not an error.
Result HrlWriteState::ReadSamples(std::uint32_t level, std::int64_t from, std::int64_t to, std::int32_t c,
                                  IDataSink& sink, std::uint32_t widen) {
    if (!open || !spool || !spool->IsInitialized() || level >= levelCount)
        return Result::FromCodeText(ErrorCode::AccessNotPermitted, "HRL query level is unavailable.");
    const std::int64_t step = Step(level);
    const std::int64_t count = published[level];
    if (c == 0 || from > to || count == 0 || firstTime > to || step <= 0)
        return Result();
    std::int64_t lastOffset = 0;
    if (!MulFits(step, count - 1, lastOffset) || lastOffset > INT64_MAX - firstTime)
        return Result();
    const std::int64_t last = firstTime + lastOffset;
    if (last < from)
        return Result();
    // The lower bound rounds up and the upper one down. With firstTime = 1000, step = 100 and the
    // range 1150 to 1480, the indexes run from 2 to 4. Clamping to firstTime first keeps the
    // subtraction from overflowing for very early times.
    const std::int64_t lo = std::max(from, firstTime) - firstTime;
    std::int64_t i0 = lo / step + (lo % step != 0 ? 1 : 0);
    std::int64_t i1 = (std::min(last, to) - firstTime) / step;
    const std::int64_t stride = c < 0 ? -static_cast<std::int64_t>(c) : c;
    // Widening adds one stride on both sides, held within the published entries. It also turns a
    // range that falls between two entries, where i0 exceeds i1, into one that holds its
    // neighbours.
    if (widen != 0) {
        i0 = std::max<std::int64_t>(i0 - stride, 0);
        i1 = std::min<std::int64_t>(i1 + stride, count - 1);
    }
    if (i0 > i1)
        return Result();
    const std::size_t size = level == 0 ? imageSize : std::size_t{imageSize} * 2;
    std::vector<std::uint8_t> sampleBuffer(size);
    for (std::int64_t k = c > 0 ? i0 : i1; k >= i0 && k <= i1; k += c) {
        const std::int64_t t = firstTime + k * step;
        QV_TRY(LoadPublishedSample(level, t));
        // The sample is built on a buffer of this call, because queryImage is overwritten by the
        // next load.
        std::memcpy(sampleBuffer.data(), queryImage.data(), size);
        const MemSample sample(sampleBuffer, t);
        ResultOr<bool> more = sink.Write(static_cast<const IDataImageSample&>(sample));
        if (!more.IsOk())
            return std::move(more).TakeResult();
        // A sink that wants no more ends the query early, and that counts as success.
        if (!*more)
            return Result();
        if ((c > 0 && i1 - k < stride) || (c < 0 && k - i0 < stride))
            break;
    }
    return Result();
}

// Turns a count query into a time range for ReadSamples. With t0 = 1000, n = 4, s = -2 and a step
// of 100, the span is 2 x 100 x 3 = 600, so entries from 1000 down to 400 are read with stride 2.
Result HrlWriteState::ReadSamplesAt(std::uint32_t level, std::int64_t t0, std::int32_t n, std::int32_t s,
                                    IDataSink& sink, std::uint32_t widen) {
    if (level >= levelCount)
        return Result::FromCodeText(ErrorCode::OutOfRange, "Invalid HRL query level.");
    if (s == 0 || n == 0)
        return Result();
    const std::int64_t step = Step(level);
    // Widened before negating, since the smallest 32-bit value has no positive counterpart in 32
    // bits.
    const std::int64_t a = s < 0 ? -static_cast<std::int64_t>(s) : s;
    // The number of strides is taken as unsigned, so n = -1 gives 4,294,967,294 rather than a
    // negative span; a span beyond 64 bits is then refused.
    const std::int64_t runs = static_cast<std::int64_t>(static_cast<std::uint32_t>(n - 1));
    std::int64_t span = 0;
    if (step <= 0 || !MulFits(a, step, span) || !MulFits(span, runs, span))
        return Result::FromCodeText(ErrorCode::OutOfRange, "HRL count query range overflow.");
    if ((s > 0 && t0 > INT64_MAX - span) || (s < 0 && t0 < INT64_MIN + span))
        return Result::FromCodeText(ErrorCode::OutOfRange, "HRL count query timestamp overflow.");
    const std::int64_t t1 = s > 0 ? t0 + span : t0 - span;
    return ReadSamples(level, std::min(t0, t1), std::max(t0, t1), s, sink, widen);
}

// Folds one value into the running pair kept in addImage, the first result at byte 0 and the
// second at c.size. The caller starts a new record by passing initialised as false, and the first
// value then becomes both results.
Result HrlWriteState::FoldInto(const Channel& c, bool& initialised, const std::uint8_t* value) {
    std::uint8_t* first = addImage.data();
    std::uint8_t* second = addImage.data() + c.size;
    std::memcpy(queryImage.data(), value, c.size);
    if (!initialised) {
        std::memcpy(first, value, c.size);
        std::memcpy(second, value, c.size);
        initialised = true;
        return Result();
    }
    const auto type = static_cast<std::uint8_t>(c.element);
    if (type < 1 || type > 11 || c.elementSize == 0)
        return Result::FromCodeText(ErrorCode::ServiceNotSupported, "Unsupported HRL extrema element type.");
    // Array channels are folded element by element, so the pair may combine elements from
    // different samples.
    for (std::uint32_t k = 0; k < c.size / c.elementSize; ++k) {
        const std::size_t at = std::size_t{k} * c.elementSize;
        FoldExtremaElement(c.element, first + at, second + at, value + at);
    }
    return Result();
}

// Does the same for count values lying stride bytes apart, with one FoldExtremaRun per element
// instead of a call per value. With no values addImage keeps its old contents.
Result HrlWriteState::FoldValues(const Channel& c, const std::uint8_t* values, std::size_t stride, std::size_t count) {
    if (count == 0)
        return Result();
    bool initialised = false;
    QV_TRY(FoldInto(c, initialised, values));
    // Leaves before the type check, as FoldInto does for a first value: a single value is copied
    // whatever its type.
    if (count == 1)
        return Result();
    const auto type = static_cast<std::uint8_t>(c.element);
    if (type < 1 || type > 11 || c.elementSize == 0)
        return Result::FromCodeText(ErrorCode::ServiceNotSupported, "Unsupported HRL extrema element type.");
    std::uint8_t* first = addImage.data();
    std::uint8_t* second = addImage.data() + c.size;
    for (std::uint32_t k = 0; k < c.size / c.elementSize; ++k) {
        const std::size_t at = std::size_t{k} * c.elementSize;
        FoldExtremaRun(c.element, first + at, second + at, values + stride + at, stride, count - 1);
    }
    // As folding value by value leaves it: the last value in the query image.
    std::memcpy(queryImage.data(), values + (count - 1) * stride, c.size);
    return Result();
}

// Fills in the aggregate records that AddSample did not supply, from the lowest level upwards,
// because each level is folded from the one below. The partial raw block must already be in the
// spool, which Finish ensures by publishing first.
Result HrlWriteState::CompleteAggregateLevels() {
    // Channel after channel, so that the blocks of the level below are read
    // and the new records written in runs (64 KiB at most) rather than one
    // by one.
    constexpr std::uint64_t kRunBytes = 65536;
    const std::int64_t spb = samplesPerBlock;
    std::vector<std::uint8_t> run;
    std::vector<std::uint8_t> records;
    for (std::uint32_t n = 1; n < levelCount; ++n) {
        const std::int64_t below = working[n - 1];
        // Rounded up, so that a last, shorter group gets a record too. With 1234 raw samples and
        // 100 per block, level 1 needs 13 records, the last covering 34 samples, and level 2 needs
        // one. Records already present are kept, as the work begins at working[n].
        const std::int64_t needed = below / spb + (below % spb != 0 ? 1 : 0);
        const std::int64_t start = working[n];
        for (std::size_t i = 0; i < channels.size() && start < needed; ++i) {
            const Channel& ch = channels[i];
            const std::uint64_t source = StreamIndex(i, n - 1);
            const auto stride = static_cast<std::uint64_t>(Stride(i, n - 1));
            // A block larger than the run size still gets a capacity of one.
            const std::uint64_t capacity = std::max<std::uint64_t>(1, kRunBytes / stride);
            run.resize(static_cast<std::size_t>(capacity * stride));
            buffers[source].cachedIndex = -1;
            std::int64_t runFirst = 0;
            std::int64_t runCount = 0;
            // Returns a pointer into the current run and reads a new run, starting at b, when b
            // lies outside it. The pointer holds only until the next call, which may overwrite the
            // buffer.
            const auto blockAt = [&](std::int64_t b, const std::uint8_t*& at) -> Result {
                if (b < runFirst || b >= runFirst + runCount) {
                    std::uint64_t read = 0;
                    QV_TRY(spool->ReadBlocks(source, static_cast<std::uint64_t>(b), capacity, run.data(), read));
                    runFirst = b;
                    runCount = static_cast<std::int64_t>(read);
                }
                at = run.data() + static_cast<std::size_t>(b - runFirst) * stride;
                return Result();
            };
            std::vector<std::uint8_t>& block = buffers[StreamIndex(i, n)].working;
            const std::uint64_t recordCapacity = std::max<std::uint64_t>(1, kRunBytes / block.size());
            records.resize(static_cast<std::size_t>(recordCapacity * block.size()));
            std::uint64_t recordCount = 0;
            for (std::int64_t c = start; c < needed; ++c) {
                const std::int64_t from = c * spb;
                const std::int64_t to = std::min(from + spb, below);
                bool initialised = false;
                const std::uint8_t* at = nullptr;
                // Raw values sit 4 bytes apart from each other because of their tick offsets, so
                // the stride is the value size plus 4.
                if (n == 1) {
                    QV_TRY(blockAt(c, at));
                    QV_TRY(FoldValues(ch, at + 16 + (from % spb) * (ch.size + 4), ch.size + 4,
                                      static_cast<std::size_t>(to - from)));
                } else {
                    // Above level 1 both values of a lower record are folded into both results, so
                    // the new pair spans the extrema of the whole group.
                    for (std::int64_t j = from; j < to; ++j) {
                        QV_TRY(blockAt(j, at));
                        QV_TRY(FoldInto(ch, initialised, at + 8));
                        QV_TRY(FoldInto(ch, initialised, at + 8 + ch.size));
                    }
                }
                std::int64_t offset = 0;
                if (!MulFits(c, Step(n), offset) || Step(n) == 0)
                    offset = 0;
                StoreLe(block.data(), DcToFileTime(firstTime + offset));
                std::memcpy(block.data() + 8, addImage.data(), std::size_t{ch.size} * 2);
                std::memcpy(records.data() + recordCount * block.size(), block.data(), block.size());
                // Written when the buffer is full or the last record is reached, so no remainder
                // is left behind in records.
                if (++recordCount == recordCapacity || c + 1 == needed) {
                    QV_TRY(spool->WriteBlocks(StreamIndex(i, n), records.data(), recordCount));
                    recordCount = 0;
                }
            }
        }
        // Raised only after every channel has its records, since the count is shared by all
        // channels.
        if (start < needed)
            working[n] = static_cast<std::uint32_t>(needed);
    }
    return spool->WriteOut();
}

// Writes container header, channel table, channels and finally the document, strictly front to
// back. The headers name offsets of data that follows, so all sizes are computed and checked for
// overflow before the first byte.
Result HrlWriteState::WriteRecording(HrlBuffer& staging) {
    HrlSequentialWriter out(staging);
    const std::int64_t spb = samplesPerBlock;
    const auto blocksOf = [&](std::uint32_t level) -> std::int64_t {
        const std::int64_t w = working[level];
        // Raw samples are counted in blocks, rounded up: 25 samples at 10 per block make 3. Higher
        // levels hold one block per record.
        return level == 0 ? w / spb + (w % spb != 0 ? 1 : 0) : w;
    };
    const std::int64_t headerPart = kChannelHeaderSize + kLevelHeaderSize * static_cast<std::int64_t>(levelCount);
    std::vector<std::int64_t> sizes(channels.size());
    for (std::size_t i = 0; i < channels.size(); ++i) {
        std::int64_t size = headerPart;
        for (std::uint32_t k = 0; k < levelCount; ++k) {
            std::int64_t bytes = 0;
            if (!MulFits(Stride(i, k), blocksOf(k), bytes) || !AddFits(size, bytes, size))
                return Result::FromCodeText(ErrorCode::OutOfRange, "HRLX channel size overflow.");
        }
        sizes[i] = size;
    }
    std::int64_t configStart = kContainerHeaderSize;
    if (!AddFits(configStart, static_cast<std::int64_t>(kChannelEntrySize * channels.size()), configStart))
        return Result::FromCodeText(ErrorCode::OutOfRange, "HRLX file size overflow.");
    for (std::int64_t size : sizes) {
        if (!AddFits(configStart, size, configStart))
            return Result::FromCodeText(ErrorCode::OutOfRange, "HRLX file size overflow.");
    }
    std::int64_t end = 0;
    if (!AddFits(configStart, static_cast<std::int64_t>(document.size()), end))
        return Result::FromCodeText(ErrorCode::OutOfRange, "HRLX metadata offset overflow.");

    QV_TRY(out.WriteU64(static_cast<std::uint64_t>(configStart)));
    QV_TRY(out.WriteU64(document.size()));
    QV_TRY(out.WriteU32(static_cast<std::uint32_t>(channels.size())));
    std::uint64_t offset = kContainerHeaderSize + kChannelEntrySize * channels.size();
    for (std::size_t i = 0; i < channels.size(); ++i) {
        std::uint8_t entry[kChannelEntrySize];
        ChannelEntry{offset, static_cast<std::uint64_t>(sizes[i]), static_cast<std::uint32_t>(i + 1)}.Encode(entry);
        QV_TRY(out.Write(entry, sizeof(entry)));
        offset += static_cast<std::uint64_t>(sizes[i]);
    }
    const std::int64_t ticksPerSample = sampleTime / 100;
    for (std::size_t i = 0; i < channels.size(); ++i) {
        ChannelHeader h;
        std::memcpy(h.formatVersion, kWrittenVersion, 11);
        h.startTime = firstTime >= 0 ? DcToFileTime(firstTime) : kFileTimeOf2000;
        // The duration runs from the first sample to the last, in units of 100 ns: 25 samples of
        // 1,000,000 ns give 24 x 10,000 = 240,000.
        h.duration = working[0] == 0 ? 0 : (static_cast<std::int64_t>(working[0]) - 1) * ticksPerSample;
        h.rangeStart = h.startTime;
        h.rangeEnd = h.startTime + h.duration;
        h.recordLevels = levelCount;
        h.blockSize = static_cast<std::uint64_t>(spb);
        h.recordSampleTime = ticksPerSample;
        std::uint8_t raw[kChannelHeaderSize];
        h.Encode(raw);
        QV_TRY(out.Write(raw, sizeof(raw)));
        // Ring offsets count from the start of the channel, not of the file, and the first stream
        // follows the headers.
        std::int64_t ring = headerPart;
        for (std::uint32_t k = levelCount; k-- > 0;) {
            LevelHeader l;
            l.blockCount = blocksOf(k);
            // An empty level still states a capacity of one.
            l.capacity = l.blockCount == 0 ? 1 : l.blockCount;
            l.stage = static_cast<std::int32_t>(k);
            l.ringOffset = ring;
            l.firstSlot = 0;
            l.endIndex = l.blockCount;
            l.blockBaseSize = static_cast<std::uint32_t>(spb);
            l.firstIndex = 0;
            std::uint8_t rawLevel[kLevelHeaderSize];
            l.Encode(rawLevel);
            QV_TRY(out.Write(rawLevel, sizeof(rawLevel)));
            ring += l.blockCount * Stride(i, k);
        }
        // The streams must follow in the same order as the level headers, highest level first, or
        // the ring offsets would point at the wrong data.
        for (std::uint32_t k = levelCount; k-- > 0;)
            QV_TRY(spool->CopyStream(StreamIndex(i, k), out));
    }
    QV_TRY(out.Write(document.data(), document.size()));
    QV_TRY(out.Flush());
    // Catches a stream whose copied length differs from the size computed for the headers.
    if (out.Position() != static_cast<std::uint64_t>(end))
        return Result::FromCodeText(ErrorCode::Unspecified, "Failed to write HRLX output.");
    return Result();
}

// Produces the recording and then drops the spool. If only the removal of the spool fails, the
// writer already counts as finished, and another call merely tries that removal again.
Result HrlWriteState::Finish() {
    if (finished)
        return ReleaseSpool();
    // The spool is only read from here on and removed at the end: its bytes
    // need not be on the device, the recording's do (before the rename).
    QV_TRY(Publish(0xFFFFFFFFu, false));
    BlockSpoolTransaction transaction(*spool);
    // A failed finish leaves the writer as it was: counts and the working
    // blocks of the aggregate levels come back, the spool rolls back.
    const std::vector<std::uint32_t> savedCounts = working;
    std::vector<std::vector<std::uint8_t>> savedBlocks;
    // The raw level needs no copy, as completing the aggregates only reads it. restore relies on
    // the same order of channels and levels.
    for (std::size_t i = 0; i < channels.size(); ++i) {
        for (std::uint32_t k = 1; k < levelCount; ++k)
            savedBlocks.push_back(buffers[StreamIndex(i, k)].working);
    }
    auto restore = [&]() {
        if (finished)
            return;
        working = savedCounts;
        std::size_t at = 0;
        for (std::size_t i = 0; i < channels.size(); ++i) {
            for (std::uint32_t k = 1; k < levelCount; ++k)
                buffers[StreamIndex(i, k)].working = savedBlocks[at++];
        }
    };
    Result result = CompleteAggregateLevels();
    if (result.IsOk()) {
        (void)RemoveFile(stagingPath);
        HrlBuffer staging;
        if (!staging.CreateExclusive(stagingPath).IsOk()) {
            result = Result::FromCodeText(ErrorCode::Unspecified, "Failed to create HRLX staging file.");
        } else {
            result = WriteRecording(staging);
            if (result.IsOk() && !staging.Sync().IsOk())
                result = Result::FromCodeText(ErrorCode::Unspecified, "Failed to close HRLX output.");
            // Renamed while still open and locked, so that a writer starting
            // meanwhile never takes it for the leftover of a killed one.
            if (result.IsOk())
                result = RenameFile(stagingPath, options.path);
            if (!staging.Close().IsOk() && result.IsOk())
                result = Result::FromCodeText(ErrorCode::Unspecified, "Failed to close HRLX output.");
        }
    }
    if (!result.IsOk()) {
        restore();
        return result;
    }
    // The directory is synced so that the rename itself lasts: "/data/a" gives "/data", "/a" gives
    // "/", and a name without a slash gives the current directory. A failure here does not undo
    // the finish.
    const std::size_t slash = options.path.find_last_of('/');
    (void)SyncDirectory(slash == std::string::npos ? std::string(".") : options.path.substr(0, slash == 0 ? 1 : slash));
    transaction.Commit();
    published = working;
    open = false;
    finished = true;
    (void)transaction.End();
    // Comes after the transaction has ended, because it destroys the spool that the transaction
    // works on.
    return ReleaseSpool();
}

Result HrlWriteState::ReleaseSpool() {
    spool.reset();
    // Removed right after: syncing its bytes first would only write to the
    // device what is deleted next (the recording is on the device already).
    spoolFile.Discard();
    // A spool file that is already gone counts as removed, which lets Finish be repeated.
    if (!spoolPath.empty()) {
        QV_TRY_ASSIGN(const bool exists, PathExists(spoolPath));
        if (exists)
            QV_TRY(RemoveFile(spoolPath));
    }
    return Result();
}

}  // namespace QvMeasSrv
