/*
 * Combines the samples of two or more sources into wider rows, either by aligning them to the
 * first source or by joining them on key columns. Each constructor runs Init, which checks the
 * setup, copies every source into memory and fills rows_ with one sample index per source, where
 * -1 stands for no sample. The matching itself is done pairwise by a JoinEngine, source 0 against
 * each other source, and PairSink records the results. Next then only walks rows_ and lets
 * BuildRow assemble the output, so the sources are not read again. A failed Init is kept in init_
 * and returned by Next.
 */
#include "measlib/query/align_join_iterators.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "measlib/foundation/error_codes.h"
#include "measlib/query/join_engine.h"

namespace QvMeasSrv {

namespace {

// Keeps, per reference sample, the tag of its partner in the other source.
class PairSink final : public IJoinMatchSink {
  public:
    explicit PairSink(std::vector<std::int64_t>& match) : match_(match) {}
    Result OnMatch(const JoinMatch& match) override {
        // Tags are sample positions, as BuildMatches pushes them. Results that lack one of the two
        // samples are skipped, so the entry keeps its initial -1; a further match for the same
        // reference sample would replace the earlier one.
        if (match.Samples[0] != nullptr && match.Samples[1] != nullptr && match.Samples[0]->Tag < match_.size())
            match_[match.Samples[0]->Tag] = static_cast<std::int64_t>(match.Samples[1]->Tag);
        return Result();
    }

  private:
    // Refers to the caller's vector, which must outlive the sink and already have one entry per
    // reference sample.
    std::vector<std::int64_t>& match_;
};

// size bytes from offset of a sample buffer, zero where the buffer ends.
void CopyKeyBytes(const BufSample& sample, std::uint32_t bufferIndex, std::uint32_t offset, std::uint32_t size,
                  std::uint8_t* out) {
    const std::uint8_t* data = sample.ImageData(bufferIndex);
    const std::uint32_t available = sample.ImageSize(bufferIndex);
    // Leaves the output untouched here and writes just the available part below, so the caller
    // must zero the target first. With 10 bytes available, offset 8 and size 4, two bytes are
    // copied and two stay zero.
    if (data == nullptr || offset >= available)
        return;
    std::memcpy(out, data + offset, std::min(size, available - offset));
}

Result Fail(std::uint32_t code, const std::string& message) { return Result::FromCodeString(code, message, QV_HERE); }

}  // namespace

namespace Detail {

// Has to run before the rest of Init, which indexes layouts_ by source number and relies on the
// two counts being equal.
Result MultiSourceReader::Prepare(const char* name, bool setIndexOffsets) {
    const std::string prefix = name;
    setIndexOffsets_ = setIndexOffsets;
    if (sources_.size() < 2)
        return Fail(ErrorCode::InvalidParameter, prefix + " requires at least 2 sources.");
    if (layouts_.size() != sources_.size())
        return Fail(ErrorCode::InvalidParameter, prefix + ": layout count must match source count.");
    return Result();
}

// Plans the combined layout and then copies all samples. The sources are dereferenced here, so
// null ones must have been refused before. The limit applies to each source separately.
Result MultiSourceReader::LoadSources(std::uint64_t limit, const char* limitMessage) {
    const std::size_t n = sources_.size();
    fixedSizes_.assign(n, 0);
    extraBuffers_.assign(n, 0);
    totalFixed_ = 0;
    outputBuffers_ = 1;
    outputLayout_.clear();
    // Keeps offsets that Init has already set; only missing entries are filled with 0.
    offsets_.resize(n, 0);
    for (std::size_t k = 0; k < n; ++k) {
        fixedSizes_[k] = LayoutSampleSize(layouts_[k]);
        // The highest buffer index a layout uses equals its number of buffers beyond buffer 0.
        for (const DatasetSymbolInfo& entry : layouts_[k])
            extraBuffers_[k] = std::max(extraBuffers_[k], entry.bufferIndex);
    }
    std::uint32_t fixedBefore = 0, extraBefore = 0;
    for (std::size_t k = 0; k < n; ++k) {
        for (const DatasetSymbolInfo& entry : layouts_[k]) {
            DatasetSymbolInfo placed = entry;
            // Buffer 0 of all sources is laid end to end in one image, while further buffers keep
            // their offsets and are renumbered. If the sources have 16 and 8 fixed bytes and 1 and
            // 2 extra buffers, the second one's fixed columns shift by 16 and its buffers 1 and 2
            // become 2 and 3, giving 24 bytes and 4 buffers in total.
            if (entry.bufferIndex == 0)
                placed.offset += fixedBefore;
            else
                placed.bufferIndex += extraBefore;
            if (setIndexOffsets_)
                placed.symbol.IndexOffset = placed.offset;
            outputLayout_.push_back(std::move(placed));
        }
        fixedBefore += fixedSizes_[k];
        extraBefore += extraBuffers_[k];
    }
    totalFixed_ = fixedBefore;
    outputBuffers_ = 1 + extraBefore;

    samples_.clear();
    samples_.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
        IDataImageReader& source = *sources_[k];
        QV_TRY(source.Reset());
        for (;;) {
            QV_TRY_ASSIGN(const bool more, source.Next());
            if (!more)
                break;
            // Checked before the copy, so a source with exactly limit samples still loads and the
            // next sample fails.
            if (samples_[k].size() >= limit)
                return Result::FromCodeText(ErrorCode::OutOfMemory, limitMessage, QV_HERE);
            // Rows are built later and in any order, when the source has long moved past this
            // sample, so each one needs its own copy.
            auto copy = std::make_unique<BufSample>();
            DataImageReaderSample current(source);
            QV_TRY(copy->CopyFrom(current));
            samples_[k].push_back(std::move(copy));
        }
    }
    return Result();
}

// Rewinds over the rows already computed; it neither rereads the sources nor repeats the matching.
// It succeeds even after a failed Init, whose error then comes from Next.
Result MultiSourceReader::Reset() {
    cursor_ = 0;
    ClearCurrent();
    return Result();
}

ResultOr<bool> MultiSourceReader::Next() {
    if (!init_.IsOk())
        return init_;
    if (cursor_ >= rows_.size())
        return false;
    try {
        QV_TRY(BuildRow(rows_[cursor_]));
    } catch (...) {
        // Any exception while a row is built is reported as lack of memory.
        return Result::FromCode(ErrorCode::OutOfMemory);
    }
    // Advances only after success, so a call after a failed row tries the same row again.
    ++cursor_;
    return true;
}

// Assembles one output sample from the indexes in row. All indexes are checked first, so a bad one
// fails before anything is built.
Result MultiSourceReader::BuildRow(const std::vector<std::int64_t>& row) {
    const std::size_t n = sources_.size();
    for (std::size_t k = 0; k < n; ++k)
        if (row[k] >= 0 && static_cast<std::uint64_t>(row[k]) >= samples_[k].size())
            return Result::FromCodeText(ErrorCode::OutOfRange, rangeMessage_, QV_HERE);

    // Starts zeroed, so the fixed columns of a source without a sample read as zero.
    std::vector<std::uint8_t> image(totalFixed_, 0);
    auto sample = std::make_unique<BufSample>();
    if (outputBuffers_ > 1)
        sample->SetBufferAt(outputBuffers_ - 1, nullptr);
    std::int64_t time = std::numeric_limits<std::int64_t>::min();
    std::uint32_t region = 0, extra = 1;
    for (std::size_t k = 0; k < n; ++k) {
        if (row[k] >= 0) {
            const BufSample& source = *samples_[k][static_cast<std::size_t>(row[k])];
            const std::uint8_t* data = source.ImageData(0);
            // The smaller size counts: a short buffer leaves zeros behind it, and a long one
            // cannot run into the next source's region.
            const std::uint32_t size = std::min(fixedSizes_[k], source.ImageSize(0));
            if (data != nullptr && size != 0)
                std::memcpy(image.data() + region, data, size);
            for (std::uint32_t b = 1; b <= extraBuffers_[k]; ++b)
                QV_TRY(sample->SetBuffer(source.ImageData(b), source.ImageSize(b), 0, extra + b - 1));
            // The row carries the latest time of the samples present, after subtracting each
            // source's offset. Times 100 and 107 with offsets 0 and 5 become 100 and 102, so the
            // row gets 102.
            time = std::max(time, source.ImageTimestamp() - offsets_[k]);
        } else {
            // An absent source still gets its buffers, set empty, so the buffer numbers in the
            // output layout hold for every row.
            for (std::uint32_t b = 1; b <= extraBuffers_[k]; ++b)
                QV_TRY(sample->SetBuffer(nullptr, 0, 0, extra + b - 1));
        }
        // Advances for absent sources too; otherwise the data of later sources would land in the
        // wrong columns.
        region += fixedSizes_[k];
        extra += extraBuffers_[k];
    }
    // Buffer 0 comes last because its time stamp is known only after all sources have been
    // visited.
    QV_TRY(sample->SetBuffer(image.data(), image.size(), time, 0));
    SetCurrent(std::move(sample));
    return Result();
}

}  // namespace Detail

// ---- AlignNIterator ----------------------------------------------------------------

AlignNIterator::AlignNIterator(std::vector<DataImageReaderPtr> sources, std::vector<DatasetLayout> layouts,
                               const Cfg::Align& config)
    : MultiSourceReader(std::move(sources), std::move(layouts)), config_(config) {
    rangeMessage_ = "AlignNIterator: sample index out of range.";
    try {
        // A constructor has no result to return, so errors and exceptions from Init end up in
        // init_.
        init_ = Init();
    } catch (...) {
        init_ = Result::FromCode(ErrorCode::Internal);
    }
}

// Checks the sources, loads them and, in key mode, locates the key column in each. The null check
// has to precede LoadSources.
Result AlignNIterator::Init() {
    QV_TRY(Prepare("AlignNIterator", false));
    for (std::size_t i = 0; i < sources_.size(); ++i) {
        if (!sources_[i])
            return Fail(ErrorCode::InvalidParameter, "AlignNIterator: null source at index " + std::to_string(i));
        if (layouts_[i].empty())
            return Fail(ErrorCode::InvalidParameter, "AlignNIterator: empty layout at index " + std::to_string(i));
    }
    offsets_.assign(sources_.size(), 0);
    // Offsets are assigned by position. Sources without an entry keep 0, and surplus entries are
    // ignored.
    for (std::size_t i = 0; i < config_.SourceOffsets.size() && i < sources_.size(); ++i)
        offsets_[i] = config_.SourceOffsets[i].Offset;
    // The limit is the largest possible value, so in practice the sample count is not capped here.
    QV_TRY(LoadSources(std::numeric_limits<std::uint64_t>::max(), ""));

    if (config_.Mode == AlignMode::Key) {
        const std::string& name = config_.KeyColumn.Name;
        if (name.empty())
            return Fail(ErrorCode::InvalidParameter, "AlignNIterator: key mode requires KeyColumn.");
        keys_.clear();
        // The key is looked up in each source's own layout, since its offset and buffer may
        // differ, and keys_ ends up in source order. The combined layout would not do, because the
        // stored samples keep their source's layout.
        for (const DatasetLayout& layout : layouts_) {
            const auto found = std::find_if(layout.begin(), layout.end(),
                                            [&](const DatasetSymbolInfo& e) { return e.symbol.Name == name; });
            if (found == layout.end())
                return Fail(ErrorCode::NotFound, "AlignNIterator: key column not found: " + name);
            const std::uint32_t size = DatasetSymbolSize(found->symbol);
            // A column without a fixed size cannot be compared as a key.
            if (size == 0 || size == 0xFFFFFFFFu)
                return Fail(ErrorCode::InvalidParameter, "AlignNIterator: key column has no fixed size: " + name);
            KeyLocation key;
            key.offset = found->offset;
            key.size = size;
            key.bufferIndex = found->bufferIndex;
            // The offset is 0 because BuildMatches copies the key bytes alone to the start of a
            // separate buffer.
            key.symbol = Cfg::Symbol(name, found->symbol.TypeId, 0, 0xFFFFFFFFu);
            key.symbol.Size = size;
            keys_.push_back(std::move(key));
        }
    }
    return BuildMatches();
}

// Finds a partner in every other source for each sample of source 0 and keeps the samples for
// which all sources have one.
Result AlignNIterator::BuildMatches() {
    rows_.clear();
    // Comes before the empty check, so an unsupported mode is an error even when source 0 has no
    // samples.
    if (static_cast<std::uint32_t>(config_.Mode) > 3)
        return Fail(ErrorCode::InvalidParameter, "AlignNIterator: unsupported align mode.");
    const std::size_t n = samples_[0].size();
    if (n == 0)
        return Result();
    // match[i][c] is the position in source i of the partner of reference sample c, or -1. The
    // entry for source 0 stays empty.
    std::vector<std::vector<std::int64_t>> match(sources_.size());
    for (std::size_t i = 1; i < sources_.size(); ++i) {
        match[i].assign(n, -1);
        JoinEngineConfig config;
        config.SourceCount = 2;
        // As large as the longer of the two sources, at least 1 and capped to 32 bits: 300 and 500
        // samples give 500.
        config.StreamingWindow = static_cast<std::uint32_t>(
            std::min<std::size_t>(std::max({n, samples_[i].size(), std::size_t{1}}), 0xFFFFFFFFu));
        switch (config_.Mode) {
            // Time mode is an equality join on the offset-corrected time stamp, which serves as an
            // 8-byte key. With offsets 0 and 5, a reference sample at 100 pairs with one at 105,
            // but not with one at 106.
            case AlignMode::Time: {
                config.EquiJoinOnKeys = true;
                config.FirstMatchOnly = true;
                Cfg::Symbol index("__idx", TypeId::LINT, 0, 0xFFFFFFFFu);
                index.Size = 8;
                config.LeftSymbols = config.RightSymbols = {index};
                break;
            }
            case AlignMode::Key:
                config.EquiJoinOnKeys = true;
                config.FirstMatchOnly = true;
                config.LeftSymbols = {keys_[0].symbol};
                config.RightSymbols = {keys_[i].symbol};
                break;
            // This mode works on the corrected time itself, with MaxDistance as the tolerance, so
            // push passes the real time and a one-byte placeholder key.
            case AlignMode::Nearest:
                config.Nearest = true;
                config.AsofReferenceSource = 0;
                config.AsofTolerance = config_.MaxDistance;
                break;
            case AlignMode::Sequential: config.Sequential = true; break;
        }
        JoinEngine engine;
        QV_TRY(engine.Configure(config));
        PairSink sink(match[i]);
        // The engine sees just two sources, 0 for the reference and 1 for the partner, whereas
        // source is the index into samples_. The position j goes along as the tag from which
        // PairSink fills match.
        auto push = [&](std::uint32_t engineSource, std::size_t source, std::size_t j) -> Result {
            const BufSample& sample = *samples_[source][j];
            const std::int64_t adjusted = sample.ImageTimestamp() - offsets_[source];
            std::vector<std::uint8_t> key;
            // Except in nearest mode, the sample's position stands in for its time.
            std::int64_t time = static_cast<std::int64_t>(j);
            switch (config_.Mode) {
                case AlignMode::Time:
                    key.resize(8);
                    std::memcpy(key.data(), &adjusted, 8);
                    break;
                case AlignMode::Key: {
                    const KeyLocation& location = keys_[source];
                    key.assign(location.size, 0);
                    CopyKeyBytes(sample, location.bufferIndex, location.offset, location.size, key.data());
                    break;
                }
                case AlignMode::Nearest:
                    key.assign(1, 0);
                    time = adjusted;
                    break;
                default: key.assign(1, 0); break;
            }
            const KeyBuffer buffer{key.data(), static_cast<std::uint32_t>(key.size())};
            return engine.Push(engineSource, time, j, &buffer, 1, sink);
        };
        // The partner source goes in completely before the first reference sample, so every
        // candidate has been pushed by the time a reference sample arrives.
        for (std::size_t j = 0; j < samples_[i].size(); ++j)
            QV_TRY(push(1, i, j));
        for (std::size_t j = 0; j < n; ++j)
            QV_TRY(push(0, 0, j));
    }
    // Turns the pairwise results into rows, in the order of the reference samples. One miss drops
    // the sample: if match[1] is {0, -1, 2}, rows come out for reference samples 0 and 2 only.
    for (std::size_t c = 0; c < n; ++c) {
        std::vector<std::int64_t> row(sources_.size(), -1);
        row[0] = static_cast<std::int64_t>(c);
        bool complete = true;
        for (std::size_t i = 1; i < sources_.size() && complete; ++i) {
            row[i] = match[i][c];
            complete = row[i] >= 0;
        }
        if (complete)
            rows_.push_back(std::move(row));
    }
    return Result();
}

// ---- JoinNIterator -----------------------------------------------------------------

JoinNIterator::JoinNIterator(std::vector<DataImageReaderPtr> sources, std::vector<DatasetLayout> layouts,
                             const Cfg::Join& config)
    : MultiSourceReader(std::move(sources), std::move(layouts)), config_(config) {
    rangeMessage_ = "JoinNIterator: sample index out of range.";
    try {
        init_ = Init();
    } catch (...) {
        init_ = Result::FromCode(ErrorCode::Internal);
    }
}

// Checks the sources and plans the packed key before any sample is read, so a wrong key column
// fails without loading data.
Result JoinNIterator::Init() {
    QV_TRY(Prepare("JoinNIterator", true));
    if (config_.KeyColumns.empty())
        return Fail(ErrorCode::InvalidParameter, "JoinNIterator requires at least one key column.");
    for (std::size_t i = 0; i < sources_.size(); ++i) {
        if (!sources_[i])
            return Fail(ErrorCode::InvalidParameter, "JoinNIterator: null source at index " + std::to_string(i));
        if (layouts_[i].empty())
            return Fail(ErrorCode::InvalidParameter, "JoinNIterator: empty layout at index " + std::to_string(i));
    }
    // A join applies no time offsets, so a row's time is simply the latest time stamp among its
    // samples.
    offsets_.assign(sources_.size(), 0);
    keys_.assign(sources_.size(), {});
    keySymbols_.assign(sources_.size(), {});
    keySizes_.assign(sources_.size(), 0);
    for (std::size_t i = 0; i < sources_.size(); ++i) {
        // The key columns are packed without gaps, in the order of the config and thus alike for
        // all sources. Keys of 8 and 4 bytes get offsets 0 and 8, and the key size becomes 12.
        std::uint32_t running = 0;
        for (const Cfg::KeyColumn& column : config_.KeyColumns) {
            const DatasetLayout& layout = layouts_[i];
            const auto found = std::find_if(layout.begin(), layout.end(),
                                            [&](const DatasetSymbolInfo& e) { return e.symbol.Name == column.Name; });
            if (found == layout.end())
                return Fail(ErrorCode::NotFound, "JoinNIterator: key column not found: " + column.Name);
            const std::uint32_t size = DatasetSymbolSize(found->symbol);
            // Types without a fixed size have no usable key size either.
            if (size == 0 || size == 0xFFFFFFFFu)
                return Fail(ErrorCode::InvalidState, "JoinNIterator: key column has zero size: " + column.Name);
            keys_[i].push_back(KeyLocation{found->offset, size, found->bufferIndex});
            Cfg::Symbol key(column.Name, found->symbol.TypeId, running, 0xFFFFFFFFu);
            key.Size = size;
            keySymbols_[i].push_back(std::move(key));
            running += size;
        }
        keySizes_[i] = running;
    }
    QV_TRY(LoadSources(kMaxSamples, "JoinN source exceeds maximum sample count (10M)."));
    return BuildMatches();
}

// Matches source 0 with each other source on the packed key and then applies the join type. An
// empty source 0 does not end it early, because right and full joins still have rows to deliver.
Result JoinNIterator::BuildMatches() {
    rows_.clear();
    const std::size_t sourceCount = sources_.size();
    const std::size_t n = samples_[0].size();
    std::vector<std::vector<std::int64_t>> match(sourceCount);
    const bool tolerant = std::any_of(config_.KeyColumns.begin(), config_.KeyColumns.end(),
                                      [](const Cfg::KeyColumn& c) { return c.Tolerance > 0.0; });
    // Builds the packed key with the offsets planned in Init. The image starts zeroed, as
    // CopyKeyBytes requires, so bytes missing from a short buffer count as zero.
    auto keyImage = [&](std::size_t source, const BufSample& sample) {
        std::vector<std::uint8_t> image(keySizes_[source], 0);
        std::uint32_t at = 0;
        for (const KeyLocation& key : keys_[source]) {
            CopyKeyBytes(sample, key.bufferIndex, key.offset, key.size, image.data() + at);
            at += key.size;
        }
        return image;
    };
    for (std::size_t i = 1; i < sourceCount; ++i) {
        match[i].assign(n, -1);
        JoinEngineConfig config;
        config.SourceCount = 2;
        config.StreamingWindow = static_cast<std::uint32_t>(
            std::min<std::size_t>(std::max({n, samples_[i].size(), std::size_t{1}}), 0xFFFFFFFFu));
        config.EquiJoinOnKeys = true;
        config.FirstMatchOnly = true;
        config.LeftSymbols = keySymbols_[0];
        config.RightSymbols = keySymbols_[i];
        // One positive tolerance is enough to pass the whole list, zeros included, so that its
        // entries line up with the key columns.
        if (tolerant)
            for (const Cfg::KeyColumn& column : config_.KeyColumns)
                config.KeyTolerances.push_back(column.Tolerance);
        JoinEngine engine;
        QV_TRY(engine.Configure(config));
        PairSink sink(match[i]);
        // As in the alignment, all partner samples are pushed before the reference samples, with
        // their positions as tags.
        for (std::size_t j = 0; j < samples_[i].size(); ++j) {
            const std::vector<std::uint8_t> key = keyImage(i, *samples_[i][j]);
            QV_TRY(engine.PushKey(1, j, key.data(), static_cast<std::uint32_t>(key.size()), sink));
        }
        for (std::size_t j = 0; j < n; ++j) {
            const std::vector<std::uint8_t> key = keyImage(0, *samples_[0][j]);
            QV_TRY(engine.PushKey(0, j, key.data(), static_cast<std::uint32_t>(key.size()), sink));
        }
    }

    const JoinType type = config_.Type;
    const bool keepLeft = type == JoinType::Left || type == JoinType::Full;
    const bool keepRight = type == JoinType::Right || type == JoinType::Full;
    std::vector<std::vector<bool>> matched(sourceCount);
    for (std::size_t i = 1; i < sourceCount; ++i)
        matched[i].assign(samples_[i].size(), false);
    for (std::size_t c = 0; c < n; ++c) {
        std::vector<std::int64_t> row(sourceCount, -1);
        row[0] = static_cast<std::int64_t>(c);
        bool complete = true;
        for (std::size_t i = 1; i < sourceCount; ++i) {
            // All sources are visited even after a miss, because a left or full join keeps the
            // partial row with the partners it did find.
            row[i] = match[i][c];
            complete = complete && row[i] >= 0;
        }
        if (!complete && !keepLeft)
            continue;
        // Marks partners only for rows that are kept. In a right join of three sources, a
        // reference sample that finds sample 4 in source 1 but nothing in source 2 is dropped;
        // sample 4 stays unmarked and appears below as {-1, 4, -1}.
        for (std::size_t i = 1; i < sourceCount; ++i)
            if (row[i] >= 0)
                matched[i][static_cast<std::size_t>(row[i])] = true;
        rows_.push_back(std::move(row));
    }
    // Every sample left unmarked gets a row of its own, with all other sources absent. These rows
    // follow those of source 0 and are grouped by source, so the output as a whole need not be in
    // time order.
    if (keepRight) {
        for (std::size_t i = 1; i < sourceCount; ++i) {
            for (std::size_t s = 0; s < samples_[i].size(); ++s) {
                if (matched[i][s])
                    continue;
                std::vector<std::int64_t> row(sourceCount, -1);
                row[i] = static_cast<std::int64_t>(s);
                rows_.push_back(std::move(row));
            }
        }
    }
    return Result();
}

}  // namespace QvMeasSrv
