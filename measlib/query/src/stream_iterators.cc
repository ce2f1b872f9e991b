/*
 * Three pull-style readers wrap a source reader: one hands each source sample to a callback, one
 * subtracts pairs of numeric symbols, and one puts samples on an even time grid. The first two
 * stream, advancing the source once per Next and building the output from its current sample. The
 * resampler instead drains its source during construction and afterwards works from its own
 * copies. The difference and resample readers keep their setup outcome in init_, so a bad
 * configuration surfaces as the result of Next rather than as a failed construction.
 */
#include "measlib/query/stream_iterators.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "measlib/foundation/error_codes.h"
#include "numeric_values.h"

namespace QvMeasSrv {

namespace {

Result IteratorNullSource(std::uint32_t code) { return Result::FromCodeText(code, "Source reader is null.", QV_HERE); }

// Buffer indices start at zero, so the count is the highest index plus one: entries in buffers 0
// and 2 give 3, even though buffer 1 is not named. An empty layout gives 0.
std::uint32_t BufferCountOf(const DatasetLayout& layout) {
    std::uint32_t count = 0;
    for (const DatasetSymbolInfo& entry : layout)
        count = std::max(count, entry.bufferIndex + 1);
    return count;
}

// The first match wins when names repeat. The returned pointer refers into the layout and is valid
// only as long as that layout is not changed.
const DatasetSymbolInfo* IteratorFindByName(const DatasetLayout& layout, const std::string& name) {
    for (const DatasetSymbolInfo& entry : layout)
        if (entry.symbol.Name == name)
            return &entry;
    return nullptr;
}

// The bytes of a symbol inside a sample buffer, or null when the buffer is
// missing or too short.
const std::uint8_t* SymbolBytes(const std::uint8_t* data, std::uint32_t size, const DatasetSymbolInfo& entry) {
    // The sum is widened to 64 bits first, because an offset near the 32-bit limit plus the symbol
    // size would otherwise wrap to a small number and pass the size check.
    const std::uint64_t end = static_cast<std::uint64_t>(entry.offset) + DatasetSymbolSize(entry.symbol);
    if (data == nullptr || size < end)
        return nullptr;
    return data + entry.offset;
}

}  // namespace

// ---- TransformIterator -------------------------------------------------------------

TransformIterator::TransformIterator(DataImageReaderPtr source, DatasetLayout outputLayout, TransformCallback transform)
    : source_(std::move(source)),
      layout_(std::move(outputLayout)),
      transform_(std::move(transform)),
      bufferCount_(BufferCountOf(layout_)) {}

Result TransformIterator::Reset() {
    if (!source_)
        return IteratorNullSource(ErrorCode::InvalidState);
    ClearCurrent();
    return source_->Reset();
}

// The previous output is cleared only once the source has delivered another sample, so at the end
// of the source, or when it fails, the last output stays current.
ResultOr<bool> TransformIterator::Next() {
    if (!source_)
        return IteratorNullSource(ErrorCode::InvalidState);
    if (!transform_)
        return Result::FromCodeText(ErrorCode::InvalidState, "Transform callback is not set.", QV_HERE);
    ResultOr<bool> next = source_->Next();
    if (!next.IsOk() || !*next)
        return next;
    ClearCurrent();
    // The callback reads through this view of the source's current sample, so the source must not
    // be advanced until the callback has returned.
    DataImageReaderSample sample(*source_);
    QV_TRY(transform_(sample, Current()));
    return true;
}

// ---- DiffIterator ------------------------------------------------------------------

DiffIterator::DiffIterator(DataImageReaderPtr source, DatasetLayout inputLayout, const DiffConfig& config)
    : source_(std::move(source)), inputLayout_(std::move(inputLayout)) {
    // Anything thrown during setup, such as a failed allocation, is turned into a stored error,
    // which Reset and Next then return.
    try {
        init_ = Init(config);
    } catch (...) {
        init_ = Result::FromCode(ErrorCode::Internal);
    }
}

// Resolves both names of each pair against the input layout once, so that Next needs no name
// lookups. It stops at the first bad pair; entries already planned stay in place but are not used,
// since Next checks init_ first.
Result DiffIterator::Init(const DiffConfig& config) {
    if (!source_)
        return IteratorNullSource(ErrorCode::InvalidParameter);
    if (config.Pairs.empty())
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Diff pair list must be non-empty.", QV_HERE);
    for (const DiffPair& pair : config.Pairs) {
        const DatasetSymbolInfo* left = IteratorFindByName(inputLayout_, pair.LeftSymbol);
        if (left == nullptr)
            return Result::FromCodeString(ErrorCode::NotFound, "Symbol not found in input layout: " + pair.LeftSymbol,
                                          QV_HERE);
        const DatasetSymbolInfo* right = IteratorFindByName(inputLayout_, pair.RightSymbol);
        if (right == nullptr)
            return Result::FromCodeString(ErrorCode::NotFound, "Symbol not found in input layout: " + pair.RightSymbol,
                                          QV_HERE);
        if (!Detail::IsNumericTypeId(left->symbol.TypeId) || !Detail::IsNumericTypeId(right->symbol.TypeId))
            return Result::FromCodeText(ErrorCode::InvalidParameter, "Diff symbols must be numeric.", QV_HERE);
        // Results are packed as 8-byte doubles in pair order, so the third pair lands at offset
        // 16. The offset comes from the plan size and must be taken before this pair is appended;
        // Next writes to the same 8 * i positions.
        const auto offset = static_cast<std::uint32_t>(8 * plan_.size());
        const std::string name =
            pair.OutputSymbol.empty() ? pair.LeftSymbol + "_minus_" + pair.RightSymbol : pair.OutputSymbol;
        DatasetSymbolInfo output;
        output.symbol = Cfg::Symbol(name, TypeId::LREAL, offset, 0xFFFFFFFFu);
        output.symbol.Size = 8;
        output.offset = offset;
        plan_.push_back(PlannedPair{*left, *right});
        outputLayout_.push_back(std::move(output));
    }
    return Result();
}

Result DiffIterator::Reset() {
    if (!init_.IsOk())
        return init_;
    ClearCurrent();
    return source_->Reset();
}

// Works on the source's current sample, so it is valid only after the source's Next returned true.
// A missing or short buffer is an error here, not a zero value.
ResultOr<double> DiffIterator::ReadValue(const DatasetSymbolInfo& entry) {
    const std::uint8_t* bytes =
        SymbolBytes(source_->CurrentData(entry.bufferIndex), source_->CurrentSize(entry.bufferIndex), entry);
    if (bytes == nullptr)
        return Result::FromCodeText(ErrorCode::InvalidState, "Symbol data out of range.", QV_HERE);
    double value = 0;
    if (!Detail::ReadAsDouble(entry.symbol.TypeId, bytes, value))
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Unsupported type for DiffIterator.", QV_HERE);
    return value;
}

ResultOr<bool> DiffIterator::Next() {
    if (!init_.IsOk())
        return init_;
    ResultOr<bool> next = source_->Next();
    if (!next.IsOk() || !*next)
        return next;
    std::vector<std::uint8_t> out(8 * plan_.size());
    for (std::size_t i = 0; i < plan_.size(); ++i) {
        QV_TRY_ASSIGN(const double left, ReadValue(plan_[i].left));
        QV_TRY_ASSIGN(const double right, ReadValue(plan_[i].right));
        const double difference = left - right;
        std::memcpy(out.data() + 8 * i, &difference, 8);
    }
    // The new sample is installed only after every pair was read and the bytes were assigned, so a
    // failure halfway leaves the earlier output sample in place.
    auto sample = std::make_unique<BufSample>();
    QV_TRY(sample->Assign(out.data(), out.size(), source_->CurrentTimestamp()));
    SetCurrent(std::move(sample));
    return true;
}

// ---- ResampleIterator --------------------------------------------------------------

ResampleIterator::ResampleIterator(DataImageReaderPtr source, DatasetLayout layout, const ResampleConfig& config)
    : source_(std::move(source)), layout_(std::move(layout)), config_(config), bufferCount_(BufferCountOf(layout_)) {
    try {
        init_ = Init();
    } catch (...) {
        init_ = Result::FromCode(ErrorCode::Internal);
    }
}

// Loads the whole source into memory, so cost grows with the number of samples. The copies are
// needed because interpolation looks at two neighbouring samples at once, while the source exposes
// only its current one.
Result ResampleIterator::Init() {
    if (!source_)
        return IteratorNullSource(ErrorCode::InvalidParameter);
    if (layout_.empty())
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Input layout is empty.", QV_HERE);
    if (config_.NewStepSize <= 0)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "NewStepSize must be > 0.", QV_HERE);
    QV_TRY(source_->Reset());
    for (;;) {
        QV_TRY_ASSIGN(const bool more, source_->Next());
        if (!more)
            break;
        auto copy = std::make_unique<BufSample>();
        DataImageReaderSample current(*source_);
        QV_TRY(copy->CopyFrom(current));
        samples_.push_back(std::move(copy));
    }
    // An empty source is a valid setup with no output. Produce indexes samples_ without a check,
    // so finished_ has to keep Next away from it.
    if (samples_.empty()) {
        finished_ = true;
        return Result();
    }
    // Samples may carry more buffers than the layout names; taking the larger count lets the extra
    // ones pass through.
    for (const auto& sample : samples_)
        bufferCount_ = std::max(bufferCount_, sample->SourceCount());
    scratch_.assign(LayoutSampleSize(layout_), 0);
    firstTime_ = samples_.front()->ImageTimestamp();
    lastTime_ = samples_.back()->ImageTimestamp();
    Rewind();
    return Result();
}

void ResampleIterator::Rewind() {
    ClearCurrent();
    // The current sample keeps one empty buffer per source until the first
    // grid sample fills it.
    for (std::uint32_t i = 1; i < bufferCount_; ++i)
        Current().SetBufferAt(i, nullptr);
    gridTime_ = firstTime_;
    lower_ = 0;
    hasSample_ = false;
    finished_ = samples_.empty();
}

// Replays from the stored copies without touching the source. After a failed setup there is
// nothing to rewind, and Next goes on returning the stored error.
Result ResampleIterator::Reset() {
    if (init_.IsOk())
        Rewind();
    return Result();
}

// Builds the output for grid time t. Calls must come with rising t after a Rewind, because lower_
// only moves forward. With equal timestamps it settles on the last of them.
Result ResampleIterator::Produce(std::int64_t t) {
    while (lower_ + 1 < samples_.size() && samples_[lower_ + 1]->ImageTimestamp() <= t)
        ++lower_;
    const BufSample& low = *samples_[lower_];
    // At the last sample both neighbours are the same one, which makes the time span zero and
    // skips the interpolation along with its division.
    const BufSample& high = *samples_[std::min(lower_ + 1, samples_.size() - 1)];

    // The lower sample is the base of the output: non-numeric symbols keep its bytes, and whatever
    // a short image does not cover stays zero rather than keeping data from the previous grid
    // step.
    std::fill(scratch_.begin(), scratch_.end(), 0);
    if (const std::uint8_t* data = low.ImageData(0); data != nullptr)
        std::memcpy(scratch_.data(), data, std::min<std::size_t>(low.ImageSize(0), scratch_.size()));

    if (config_.Method == 0 && high.ImageTimestamp() > low.ImageTimestamp()) {
        // With neighbours at times 0 and 10 holding 100 and 200, t = 4 gives a fraction of 0.4 and
        // a value of 140.
        const double frac = static_cast<double>(t - low.ImageTimestamp()) /
                            static_cast<double>(high.ImageTimestamp() - low.ImageTimestamp());
        for (const DatasetSymbolInfo& entry : layout_) {
            // Only numeric symbols in buffer 0 are interpolated; the other buffers are taken from
            // the lower sample below.
            if (entry.bufferIndex != 0 || !Detail::IsNumericTypeId(entry.symbol.TypeId))
                continue;
            const std::uint8_t* a = SymbolBytes(low.ImageData(0), low.ImageSize(0), entry);
            const std::uint8_t* b = SymbolBytes(high.ImageData(0), high.ImageSize(0), entry);
            if (a == nullptr || b == nullptr)
                return Result::FromCodeText(ErrorCode::InvalidState, "Symbol data out of range.", QV_HERE);
            double x0 = 0, x1 = 0;
            if (!Detail::ReadAsDouble(entry.symbol.TypeId, a, x0) || !Detail::ReadAsDouble(entry.symbol.TypeId, b, x1))
                return Result::FromCodeText(ErrorCode::InvalidParameter, "Unsupported type for linear resample.",
                                            QV_HERE);
            const double product = (x1 - x0) * frac;
            const double value = product + x0;
            const std::uint64_t end = static_cast<std::uint64_t>(entry.offset) + DatasetSymbolSize(entry.symbol);
            if (end > scratch_.size())
                return Result::FromCodeText(ErrorCode::OutOfRange, "Output symbol offset out of range.", QV_HERE);
            if (!Detail::WriteFromDouble(entry.symbol.TypeId, value, scratch_.data() + entry.offset))
                return Result::FromCodeText(ErrorCode::InvalidParameter, "Unsupported type for linear resample output.",
                                            QV_HERE);
        }
    }

    QV_TRY(Current().SetBuffer(scratch_.data(), scratch_.size(), t, 0));
    for (std::uint32_t n = 1; n < bufferCount_; ++n) {
        if (n >= Current().SourceCount())
            Current().SetBufferAt(n, nullptr);
        QV_TRY(Current().SetBuffer(low.ImageData(n), low.ImageSize(n), t, n));
    }
    return Result();
}

ResultOr<bool> ResampleIterator::Next() {
    if (!init_.IsOk())
        return init_;
    if (finished_)
        return false;
    // On failure the grid time has not moved yet, so a further call tries the same point again.
    QV_TRY(Produce(gridTime_));
    hasSample_ = true;
    // The limit is tested by subtraction, since adding first could overflow a signed integer,
    // which is undefined behaviour.
    if (gridTime_ > std::numeric_limits<std::int64_t>::max() - config_.NewStepSize) {
        finished_ = true;
    } else {
        gridTime_ += config_.NewStepSize;
        // A grid point equal to the last source time is still produced. Sources from 0 to 10 with
        // step 4 give 0, 4 and 8, and the next point, 12, ends the pass.
        finished_ = lastTime_ < gridTime_;
    }
    return true;
}

}  // namespace QvMeasSrv
