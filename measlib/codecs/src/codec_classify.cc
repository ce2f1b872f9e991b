#include "measlib/codecs/codec_classify.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "measlib/codecs/codec_builders.h"
#include "measlib/codecs/codec_expand.h"
#include "measlib/codecs/codec_registry.h"
#include "measlib/foundation/error_conversions.h"
#include "measlib/foundation/wildcard.h"
#include "measlib/model/symbol_entry.h"
#include "measlib/model/symbol_properties.h"
#include "measlib/model/type_ids.h"

namespace QvMeasSrv {

namespace {

constexpr double kPowers[7] = {1, 10, 100, 1000, 10000, 100000, 1000000};

// Whether x is, within one unit in the last place of its precision, the
// number nearest to an integer divided by 10^k (the test of a decimal
// scale: 1455.219971 passes for k = 6 but not for k = 2).
bool HasDecimals(double x, int k, bool singlePrecision) noexcept {
    const double scaled = x * kPowers[k];
    if (!(std::fabs(scaled) < 9007199254740992.0))  // 2^53; NaN and infinities fail too
        return false;
    const double q = std::nearbyint(scaled);
    if (singlePrecision) {
        const float v = static_cast<float>(x);
        const float r = static_cast<float>(q) / static_cast<float>(kPowers[k]);
        return r == v || std::nextafter(r, std::numeric_limits<float>::infinity()) == v ||
               std::nextafter(r, -std::numeric_limits<float>::infinity()) == v;
    }
    const double r = q / kPowers[k];
    return r == x || std::nextafter(r, std::numeric_limits<double>::infinity()) == x ||
           std::nextafter(r, -std::numeric_limits<double>::infinity()) == x;
}

void Welford(double x, double& mean, double& m2, std::uint64_t& count) noexcept {
    const double delta = x - mean;
    mean += delta / static_cast<double>(count + 1);
    m2 += delta * (x - mean);
    ++count;
}

using Loader = double (*)(const std::uint8_t*);

template <class T>
double LoadAs(const std::uint8_t* p) {
    if (p == nullptr)
        return 0;
    T v;
    std::memcpy(&v, p, sizeof v);
    return static_cast<double>(v);
}

Loader LoaderOf(TypeId t) noexcept {
    switch (t) {
        case TypeId::BOOL:
        case TypeId::USINT: return &LoadAs<std::uint8_t>;
        case TypeId::SINT: return &LoadAs<std::int8_t>;
        case TypeId::INT: return &LoadAs<std::int16_t>;
        case TypeId::UINT: return &LoadAs<std::uint16_t>;
        case TypeId::DINT: return &LoadAs<std::int32_t>;
        case TypeId::UDINT: return &LoadAs<std::uint32_t>;
        case TypeId::LINT: return &LoadAs<std::int64_t>;
        case TypeId::ULINT: return &LoadAs<std::uint64_t>;
        case TypeId::REAL: return &LoadAs<float>;
        case TypeId::LREAL: return &LoadAs<double>;
        default: return nullptr;
    }
}

}  // namespace

void SignalStatistics::Add(double x) noexcept {
    const std::uint64_t n = count;
    if (n == 0) {
        min = max = x;
    } else {
        if (x < min)
            min = x;
        if (x > max)
            max = x;
    }
    std::uint64_t c = n;
    Welford(x, mean, m2, c);
    if (n == 0) {
        previousMean = mean;
        runLength = 1;
    } else {
        lagCoMoment += (x - mean) * (previous - previousMean);
        previousMean = mean;
        const double d = x - previous;
        if (n == 1) {
            lastDiff = prevDiff = d;
            if (x > previous)
                direction = 1;
            else if (x < previous)
                direction = -1;
            else
                monotonic = 0;
        } else {
            if ((d > 0 && lastDiff < 0) || (d < 0 && lastDiff > 0))
                ++signChanges;
            lastDiff = d;
            Welford(d - prevDiff, diff2Mean, diff2M2, diff2Count);
            prevDiff = d;
            const std::int8_t step = x > previous ? 1 : -1;
            if (x == previous || step != direction)
                monotonic = 0;
        }
        if (!(x == runValue)) {
            ++changes;
            if (runLength > longestRun)
                longestRun = runLength;
            ++finishedRuns;
            finishedRunTotal += runLength;
            runLength = 1;
        } else {
            ++runLength;
        }
    }
    if (distinctCount < 256) {
        std::uint32_t i = 0;
        for (; i < distinctCount; ++i) {
            if (distinctValues[i] == x) {
                ++distinctCounts[i];
                break;
            }
        }
        if (i == distinctCount) {
            distinctValues[distinctCount] = x;
            distinctCounts[distinctCount] = 1;
            ++distinctCount;
        }
    }
    if (n >= 256) {
        for (std::uint32_t k = 0; k < 255; ++k)
            lagProducts[k] += ring[(n - 2 - k) % 256] * x;
        ++lagUpdates;
    }
    ring[n % 256] = x;
    for (int k = 1; k <= 6; ++k) {
        if (HasDecimals(x, k, singlePrecision))
            ++decimalCounts[k - 1];
    }
    runValue = previous = x;
    count = n + 1;
}

SignalSummary SummarizeSignalStatistics(const SignalStatistics& s) noexcept {
    SignalSummary out;
    const std::uint64_t n = s.count;
    const double nd = static_cast<double>(n);
    out.mean = s.mean;
    out.variance = n >= 2 ? s.m2 / nd : 0;
    out.lag1 = (n >= 3 && s.m2 > 0) ? s.lagCoMoment / s.m2 : 0;
    out.signChangeRate = n >= 3 ? s.signChanges / static_cast<double>(n - 2) : 0;
    if (n >= 1) {
        out.meanRun = static_cast<double>(s.finishedRunTotal + s.runLength) / static_cast<double>(s.finishedRuns + 1);
        out.longestRun = std::max(s.longestRun, s.runLength);
    }
    std::uint32_t top = 0;
    for (std::uint32_t i = 0; i < s.distinctCount; ++i)
        top = std::max(top, s.distinctCounts[i]);
    out.topShare = n != 0 ? top / nd : 0;
    out.monotonic = (n >= 2 && s.monotonic != 0) ? 1 : 0;
    out.diff2Variance = s.diff2Count >= 2 ? s.diff2M2 / static_cast<double>(s.diff2Count) : 0;
    out.diff2Mean = s.diff2Mean;
    out.range = s.max - s.min;
    out.changes = s.changes;
    out.distinct = s.distinctCount;
    if (s.lagUpdates > 0 && out.variance > 0) {
        double r[255];
        double peak = 0;
        int peakIndex = -1;
        for (int k = 0; k < 255; ++k) {
            r[k] = (s.lagProducts[k] / static_cast<double>(s.lagUpdates) - s.mean * s.mean) / out.variance;
            if (r[k] > 0 && (peakIndex < 0 || r[k] > peak)) {
                peak = r[k];
                peakIndex = k;
            }
        }
        const std::uint32_t lag = peakIndex >= 0 ? static_cast<std::uint32_t>(peakIndex) + 2 : 0;
        if (lag >= 3) {
            double m = r[0];
            for (std::uint32_t k = 0; k + 2 < lag; ++k)
                m = std::min(m, r[k]);
            if (peak > 0 && m <= 0.8 * peak) {
                out.peak = peak;
                out.peakLag = lag;
                out.period = peak > 0.8 ? lag : 0;
            }
        }
    }
    if (n >= 2) {
        for (int k = 1; k <= 6; ++k) {
            if (s.decimalCounts[k - 1] / nd > 0.95) {
                out.decimalScale = static_cast<std::int64_t>(kPowers[k]);
                break;
            }
        }
    }
    out.signalClass = SignalClass::Random;
    return out;
}

SignalClass ClassifySignal(const SignalSummary& s) noexcept {
    if (!(s.variance > 0) || s.distinct < 2)
        return SignalClass::Constant;
    if (s.topShare > 0.9)
        return SignalClass::Pulsed;
    if (s.distinct < 32)
        return s.meanRun > 8 ? SignalClass::PiecewiseConstant : SignalClass::MultiLevel;
    if (s.monotonic != 0)
        return SignalClass::Counter;
    if (s.decimalScale > 0)
        return SignalClass::QuantizedFloat;
    if (s.peak > 0.8 && s.peakLag >= 2)
        return s.lag1 > 0.9 ? SignalClass::Periodic : SignalClass::NoisyPeriodic;
    if (s.lag1 > 0.99 && s.diff2Variance < 1e-8)
        return SignalClass::Linear;
    if (s.lag1 > 0.9)
        return std::fabs(s.diff2Mean) > 1e-6 ? SignalClass::Curved : SignalClass::Smooth;
    if (s.lag1 > 0.3)
        return SignalClass::Noisy;
    return SignalClass::Random;
}

const char* SignalClassName(SignalClass value) noexcept {
    static const char* const kNames[] = {
        "Constant", "PiecewiseConstant", "Pulsed",        "MultiLevel",     "Counter", "Linear", "Curved",
        "Smooth",   "Periodic",          "NoisyPeriodic", "QuantizedFloat", "Noisy",   "Random"};
    const auto v = static_cast<std::uint8_t>(value);
    return v < 13 ? kNames[v] : "Unknown";
}

SignalCodecChoice FamilyForSignalClass(SignalClass value, TypeId type) {
    const bool real = type == TypeId::REAL || type == TypeId::LREAL;
    SignalCodecChoice choice;
    switch (value) {
        case SignalClass::Constant:
        case SignalClass::PiecewiseConstant:
        case SignalClass::Pulsed:
        case SignalClass::MultiLevel: choice.family = real ? "StatusFloat" : "StatusInt"; break;
        case SignalClass::Counter:
        case SignalClass::Linear: choice.family = real ? "LinearFloat" : "LinearInt"; break;
        case SignalClass::Curved: choice.family = real ? "CurvedFloat" : "CurvedInt"; break;
        case SignalClass::Smooth: choice.family = real ? "SmoothFloat" : "SmoothInt"; break;
        case SignalClass::Periodic: choice.family = real ? "PeriodicFloat" : "PeriodicInt"; break;
        case SignalClass::NoisyPeriodic: choice.family = real ? "NoisyPeriodicFloat" : "NoisyPeriodicInt"; break;
        case SignalClass::QuantizedFloat: choice.family = real ? "QuantizedFloat" : "QuantizedInt"; break;
        default: choice.family = real ? "NoisyFloat" : "NoisyInt"; break;
    }
    return choice;
}

SignalCodecChoice ChooseSignalCodec(const SignalSummary& s, TypeId type) {
    SignalCodecChoice choice = FamilyForSignalClass(s.signalClass, type);
    if (type != TypeId::REAL && type != TypeId::LREAL)
        return choice;
    if (!(s.range > 0) || !(s.variance > 0) || s.lag1 < 0.5 || !(s.variance * (1 - s.lag1) > 0))
        return choice;
    const double noise = std::sqrt(s.variance * (1 - s.lag1));
    const double ratio = std::log2(s.range / noise);
    if (!std::isfinite(ratio))
        return choice;
    const std::int64_t d = static_cast<std::int64_t>(std::floor(ratio));
    const std::int64_t c = (type == TypeId::REAL ? 23 : 52) - d;
    if (c < 4)
        return choice;
    const std::int64_t g = std::min<std::int64_t>(c, type == TypeId::REAL ? 19 : 48);
    choice.maskBits = g >= 24 ? 24 : g >= 20 ? 20 : g >= 16 ? 16 : g >= 12 ? 12 : g >= 8 ? 8 : 4;
    return choice;
}

namespace {

template <class T>
std::int64_t DecimalScaleOf(const T* values, std::size_t count) noexcept {
    if (values == nullptr || count < 2)
        return 0;
    for (int k = 1; k <= 6; ++k) {
        std::size_t hits = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (HasDecimals(static_cast<double>(values[i]), k, sizeof(T) == 4))
                ++hits;
        }
        if (static_cast<double>(hits) / static_cast<double>(count) > 0.95)
            return static_cast<std::int64_t>(kPowers[k]);
    }
    return 0;
}

}  // namespace

std::int64_t DetectDecimalScale(const double* values, std::size_t count) noexcept {
    return DecimalScaleOf(values, count);
}

std::int64_t DetectDecimalScale(const float* values, std::size_t count) noexcept {
    return DecimalScaleOf(values, count);
}

bool SignalCodecTrial::Lossy() const noexcept {
    return maskBits != 0 || family == CodecFamily::QuantizedFloat || family == CodecFamily::FixedPointRice ||
           family == CodecFamily::FixedPointBitPack;
}

namespace {

constexpr std::uint32_t kBlock = 256;

bool IsIntegerLeaf(TypeId t) noexcept { return t >= TypeId::SINT && t <= TypeId::ULINT; }

bool IsFloatLeaf(TypeId t) noexcept { return t == TypeId::REAL || t == TypeId::LREAL; }

// Whether the rules give the leaf a family by its values (not by its type
// alone), and so whether its values are worth coding on trial.
bool ChosenByValues(const Cfg::Symbol& leaf) {
    if (IsFloatLeaf(leaf.TypeId))
        return true;
    return IsIntegerLeaf(leaf.TypeId) && !IsPointerSymbol(leaf) && !IsReferenceSymbol(leaf);
}

SignalCodecTrial Candidate(CodecFamily family, std::int64_t scale = 0, std::uint32_t period = 0,
                           std::uint8_t maskBits = 0) {
    SignalCodecTrial t;
    t.family = family;
    t.scale = scale;
    t.period = period;
    t.maskBits = maskBits;
    return t;
}

// The candidates the first pass measures: every lossless family that may
// serve the leaf without a period (the type defaults among them: SmoothFloat
// for REAL and LREAL, SmoothInt - coded by NoisyInt - StatusInt and
// LinearInt for integers), and Plain, so that no rule codes larger than the
// raw values.
std::vector<SignalCodecTrial> FirstPassCandidates(TypeId t) {
    if (IsFloatLeaf(t))
        return {Candidate(CodecFamily::SmoothFloat), Candidate(CodecFamily::NoisyFloat),
                Candidate(CodecFamily::CurvedFloat), Candidate(CodecFamily::Plain)};
    return {Candidate(CodecFamily::NoisyInt),  Candidate(CodecFamily::StatusInt),    Candidate(CodecFamily::LinearInt),
            Candidate(CodecFamily::CurvedInt), Candidate(CodecFamily::QuantizedInt), Candidate(CodecFamily::Plain)};
}

// The histories worth a periodic trial: the period found; the lag of the
// highest local maximum of the autocorrelation and the shortest lag whose
// local maximum comes near it (a slow drift keeps the daily peak of hourly
// data from passing as a period and raises its multiples, yet the value one
// day back still predicts best); 1, the previous value itself, which codes
// runs of repeated values (for floats: XOR against the last value); and the
// longest history, 1024 values: no older value of a batch of up to that many
// predicts, so each value is coded against 0, which suits values scattered
// around 0 with no bond between neighbours.
std::vector<std::uint32_t> PeriodCandidates(const SignalStatistics& s, const SignalSummary& summary) {
    constexpr std::uint32_t kLongestHistory = 1024;
    std::vector<std::uint32_t> out{1, kLongestHistory};
    auto add = [&](std::uint32_t lag) {
        if (lag != 0 && std::find(out.begin(), out.end(), lag) == out.end())
            out.push_back(lag);
    };
    add(summary.period);
    if (s.lagUpdates == 0 || !(summary.variance > 0))
        return out;
    double r[255];
    for (int k = 0; k < 255; ++k)
        r[k] = (s.lagProducts[k] / static_cast<double>(s.lagUpdates) - s.mean * s.mean) / summary.variance;
    auto peakAt = [&](int k) { return r[k] > 0 && r[k] > r[k - 1] && r[k] >= r[k + 1]; };
    int highest = -1;
    for (int k = 1; k + 1 < 255; ++k) {
        if (peakAt(k) && (highest < 0 || r[k] > r[highest]))
            highest = k;
    }
    if (highest < 0)
        return out;
    for (int k = 1; k < highest; ++k) {
        if (peakAt(k) && r[k] >= 0.8 * r[highest]) {
            add(static_cast<std::uint32_t>(k) + 2);
            break;
        }
    }
    add(static_cast<std::uint32_t>(highest) + 2);
    return out;
}

// The candidates that need the summary: the periodic family at the periods
// worth a trial and, with lossy coding, the float families at the mask bits
// below the noise and the fixed-point families at the decimal scale.
std::vector<SignalCodecTrial> SecondPassCandidates(const SignalStatistics& statistics, const SignalSummary& summary,
                                                   TypeId t, bool lossy) {
    std::vector<SignalCodecTrial> out;
    const std::vector<std::uint32_t> periods = PeriodCandidates(statistics, summary);
    if (IsIntegerLeaf(t)) {
        for (std::uint32_t period : periods)
            out.push_back(Candidate(CodecFamily::PeriodicInt, 0, period));
        return out;
    }
    for (std::uint32_t period : periods)
        out.push_back(Candidate(CodecFamily::PeriodicFloat, 0, period));
    if (!lossy)
        return out;
    const std::uint8_t mask = ChooseSignalCodec(summary, t).maskBits;
    if (mask != 0) {
        for (CodecFamily f : {CodecFamily::SmoothFloat, CodecFamily::NoisyFloat, CodecFamily::CurvedFloat})
            out.push_back(Candidate(f, 0, 0, mask));
        if (summary.period != 0)
            out.push_back(Candidate(CodecFamily::PeriodicFloat, 0, summary.period, mask));
    }
    if (summary.decimalScale > 0) {
        for (CodecFamily f : {CodecFamily::QuantizedFloat, CodecFamily::FixedPointRice, CodecFamily::FixedPointBitPack})
            out.push_back(Candidate(f, summary.decimalScale));
    }
    return out;
}

struct AlignedDelete {
    void operator()(std::uint8_t* p) const noexcept { ::operator delete[](p, std::align_val_t(64)); }
};
using AlignedBytes = std::unique_ptr<std::uint8_t[], AlignedDelete>;

AlignedBytes AllocateAligned(std::size_t bytes) {
    auto* p = static_cast<std::uint8_t*>(::operator new[](bytes, std::align_val_t(64)));
    std::memset(p, 0, bytes);
    return AlignedBytes(p);
}

// One candidate coding of one leaf's values: the family's encoder stage with
// a state of its own, coding batch after batch from a reset state, each
// batch flushed and padded to a whole byte as the stream writer does. Only
// the bits are kept.
class TrialCoder {
  public:
    TrialCoder(const SignalCodecTrial& candidate, TypeId type, std::uint32_t batch)
        : width_(TypeIdSize(type)), batch_(batch) {
        const CodecEncoderFactory factory = CodecEncoderFactoryOf(candidate.family);
        if (factory == nullptr || width_ == 0 || width_ > 8)
            return;
        CodecStageParams params;
        params.scale = candidate.scale != 0 ? candidate.scale : 1000;
        params.period = candidate.period;
        params.maskBits = candidate.maskBits;
        const std::uint32_t index = factory(set_, type, CodecVariant::Single, params);
        if (index >= kMaxCodecStages)
            return;
        stage_ = set_.Stages()[index];
        state_ = AllocateAligned(stage_.stateSize != 0 ? stage_.stateSize : 1);
        stage_.stateOps->Construct(state_.get(), 1, 0);
        constructed_ = true;
        if (stage_.stateOps->ExtraBufferBytes != nullptr) {
            const std::uint32_t bytes = stage_.stateOps->ExtraBufferBytes(state_.get());
            if (bytes != 0) {
                extra_ = AllocateAligned(bytes);
                stage_.stateOps->AttachBuffer(state_.get(), extra_.get(), bytes);
            }
        }
        if (candidate.period != 0 && stage_.stateOps->ApplyParameter1 != nullptr)
            stage_.stateOps->ApplyParameter1(state_.get(), *set_.AddPeriod(candidate.period));
        out_.resize(stage_.stateOps->MaxEncodedBytes(1, width_, kBlock) + 64);
        writer_ = BitStreamWriter(out_.data(), static_cast<std::uint32_t>(out_.size()));
        stage_.ops->Reset(state_.get());
        ready_ = true;
    }
    ~TrialCoder() {
        if (constructed_)
            stage_.stateOps->Destroy(state_.get());
    }
    TrialCoder(const TrialCoder&) = delete;
    TrialCoder& operator=(const TrialCoder&) = delete;

    bool Ready() const noexcept { return ready_; }

    // `count` (at most one block) values of the element width, one after
    // another.
    void Add(const std::uint8_t* values, std::uint64_t count) noexcept {
        while (ready_ && count != 0) {
            const std::uint64_t n = std::min<std::uint64_t>(count, batch_ - inBatch_);
            stage_.ops->Encode(state_.get(), values, width_, n, writer_);
            Drain();
            values += n * width_;
            count -= n;
            inBatch_ += n;
            if (inBatch_ == batch_)
                CloseBatch();
        }
    }
    // The bits of all values, the last batch closed.
    std::uint64_t Finish() noexcept {
        if (ready_ && inBatch_ != 0)
            CloseBatch();
        return bits_;
    }

  private:
    // Counts the stored words and makes room for the next call; the pending
    // bits stay.
    void Drain() noexcept {
        bits_ += static_cast<std::uint64_t>(writer_.length) * 8;
        writer_.length = 0;
    }
    void CloseBatch() noexcept {
        stage_.ops->Flush(state_.get(), writer_);
        writer_.AlignToByte();
        Drain();
        bits_ += writer_.bitCount;
        writer_ = BitStreamWriter(out_.data(), static_cast<std::uint32_t>(out_.size()));
        stage_.ops->Reset(state_.get());
        inBatch_ = 0;
    }

    CodecEncoderSet set_;  // the pushed stage's record and the Period's holder
    CodecStage stage_;
    AlignedBytes state_;
    AlignedBytes extra_;
    std::vector<std::uint8_t> out_;
    BitStreamWriter writer_;
    std::uint32_t width_;
    std::uint64_t batch_;
    std::uint64_t inBatch_ = 0;
    std::uint64_t bits_ = 0;
    bool constructed_ = false;
    bool ready_ = false;
};

struct TrialSet {
    std::vector<SignalCodecTrial> candidates;
    std::vector<std::unique_ptr<TrialCoder>> coders;

    void Start(std::vector<SignalCodecTrial> list, TypeId type, std::uint32_t batch) {
        for (SignalCodecTrial& c : list) {
            auto coder = std::make_unique<TrialCoder>(c, type, batch);
            if (!coder->Ready())
                continue;
            candidates.push_back(c);
            coders.push_back(std::move(coder));
        }
    }
    void Add(const std::uint8_t* values, std::uint64_t count) noexcept {
        for (auto& coder : coders)
            coder->Add(values, count);
    }
    void FinishInto(std::vector<SignalCodecTrial>& out) {
        for (std::size_t i = 0; i < coders.size(); ++i) {
            candidates[i].bits = coders[i]->Finish();
            out.push_back(candidates[i]);
        }
        coders.clear();
        candidates.clear();
    }
};

// The stage family that codes leaves of a class's family (SmoothInt and
// NoisyPeriodicInt leaves take NoisyInt stages; StatusFloat and LinearFloat
// SmoothFloat stages; NoisyPeriodicFloat NoisyFloat stages).
CodecFamily CodingFamily(CodecFamily family) noexcept {
    switch (family) {
        case CodecFamily::SmoothInt:
        case CodecFamily::NoisyPeriodicInt: return CodecFamily::NoisyInt;
        case CodecFamily::StatusFloat:
        case CodecFamily::LinearFloat: return CodecFamily::SmoothFloat;
        case CodecFamily::NoisyPeriodicFloat: return CodecFamily::NoisyFloat;
        default: return family;
    }
}

// Puts the lossless candidate of the class's family first, so that it wins
// a tie.
void ClassFamilyFirst(std::vector<SignalCodecTrial>& trials, SignalClass signalClass, TypeId type) {
    const CodecFamily classFamily = CodingFamily(ParseCodecFamily(FamilyForSignalClass(signalClass, type).family));
    const auto it = std::find_if(trials.begin(), trials.end(),
                                 [&](const SignalCodecTrial& t) { return t.family == classFamily && !t.Lossy(); });
    if (it != trials.end())
        std::rotate(trials.begin(), it, it + 1);
}

}  // namespace

Result CollectSignalStatistics(IDataImageReader& reader, const std::vector<std::vector<Cfg::Symbol>>& leaves,
                               std::uint32_t sampleLimit, std::vector<std::vector<SignalSummary>>& summaries,
                               const ClassificationProgress& progress, const SignalTrialOptions& options) {
    try {
        struct Record {
            std::uint32_t buffer;
            std::uint32_t offset;
            std::uint32_t width;
            TypeId type;
            Loader loader;
            SignalStatistics statistics;
            TrialSet trials;
        };
        const std::uint32_t batch = options.batchSize != 0 ? options.batchSize : kDefaultCodecBatchSize;
        std::vector<Record> records;
        for (std::uint32_t b = 0; b < leaves.size(); ++b) {
            for (const Cfg::Symbol& leaf : leaves[b]) {
                Record& r = records.emplace_back(Record{b,
                                                        GetSymbolMemoryOffset(leaf).bytes,
                                                        TypeIdSize(leaf.TypeId),
                                                        leaf.TypeId,
                                                        LoaderOf(leaf.TypeId),
                                                        {},
                                                        {}});
                r.statistics.singlePrecision = leaf.TypeId == TypeId::REAL;
                if (options.measure && r.loader != nullptr && ChosenByValues(leaf))
                    r.trials.Start(FirstPassCandidates(leaf.TypeId), leaf.TypeId, batch);
            }
        }
        summaries.assign(leaves.size(), {});
        if (records.empty())
            return Result();
        const std::uint64_t limit = sampleLimit != 0 ? sampleLimit : 4294967295ull;
        std::vector<double> block(records.size() * kBlock, 0.0);
        std::vector<std::uint8_t> raw(records.size() * kBlock * 8, 0);
        // Reads the samples from the start, a block at a time, into the
        // columns of the records that `wanted` selects; `fed` then takes each
        // block. Returns the samples read.
        auto pass = [&](const char* resetContext, bool report, auto wanted, auto fed) -> ResultOr<std::uint64_t> {
            Result reset = reader.Reset();
            if (!reset.IsOk())
                return Result::AddContext(std::move(reset), resetContext, QV_HERE);
            std::uint64_t counter = 0;
            bool more = true;
            while (more && counter < limit) {
                std::size_t read = 0;
                while (read < kBlock && counter < limit) {
                    ResultOr<bool> next = reader.Next();
                    if (!next.IsOk())
                        return std::move(next).TakeResult();
                    if (!*next) {
                        more = false;
                        break;
                    }
                    std::uint32_t lastBuffer = 0xFFFFFFFFu;
                    const std::uint8_t* data = nullptr;
                    std::uint32_t size = 0;
                    for (std::size_t r = 0; r < records.size(); ++r) {
                        if (records[r].loader == nullptr || !wanted(records[r]))
                            continue;
                        if (records[r].buffer != lastBuffer) {
                            lastBuffer = records[r].buffer;
                            data = reader.CurrentData(lastBuffer);
                            size = reader.CurrentSize(lastBuffer);
                        }
                        // A leaf the buffer does not cover contributes a 0.
                        const std::uint32_t width = records[r].width;
                        const bool inside =
                            data != nullptr && static_cast<std::uint64_t>(records[r].offset) + width <= size;
                        const std::uint8_t* at = inside ? data + records[r].offset : nullptr;
                        block[r * kBlock + read] = records[r].loader(at);
                        std::uint8_t* column = raw.data() + (r * kBlock + read) * 8;
                        if (at != nullptr)
                            std::memcpy(column, at, width);
                        else
                            std::memset(column, 0, width);
                    }
                    ++read;
                    ++counter;
                }
                for (std::size_t r = 0; r < records.size(); ++r) {
                    if (records[r].loader != nullptr && wanted(records[r]))
                        fed(r, read);
                }
                if (report && progress)
                    progress(counter, limit);
                if (read == 0)
                    break;
            }
            return counter;
        };
        // Values of record r, one after another at the element width.
        auto packed = [&](std::size_t r, std::size_t read) {
            const std::uint32_t width = records[r].width;
            std::uint8_t* column = raw.data() + r * kBlock * 8;
            if (width != 8) {
                for (std::size_t i = 1; i < read; ++i)
                    std::memmove(column + i * width, column + i * 8, width);
            }
            return column;
        };
        ResultOr<std::uint64_t> first = pass(
            "Failed to reset reader for classification pass 1", true, [](const Record&) { return true; },
            [&](std::size_t r, std::size_t read) {
                Record& record = records[r];
                for (std::size_t i = 0; i < read; ++i)
                    record.statistics.Add(block[r * kBlock + i]);
                if (!record.trials.coders.empty())
                    record.trials.Add(packed(r, read), read);
            });
        if (!first.IsOk())
            return std::move(first).TakeResult();
        std::vector<SignalSummary> flat(records.size());
        bool second = false;
        for (std::size_t r = 0; r < records.size(); ++r) {
            Record& record = records[r];
            flat[r] = SummarizeSignalStatistics(record.statistics);
            flat[r].signalClass = ClassifySignal(flat[r]);
            if (record.trials.coders.empty())
                continue;
            record.trials.FinishInto(flat[r].trials);
            record.trials.Start(SecondPassCandidates(record.statistics, flat[r], record.type, options.lossy),
                                record.type, batch);
            second = second || !record.trials.coders.empty();
        }
        // The candidates that needed the summary read the same samples again.
        if (second) {
            ResultOr<std::uint64_t> again = pass(
                "Failed to reset reader for classification pass 2", false,
                [](const Record& record) { return !record.trials.coders.empty(); },
                [&](std::size_t r, std::size_t read) { records[r].trials.Add(packed(r, read), read); });
            if (!again.IsOk())
                return std::move(again).TakeResult();
            for (std::size_t r = 0; r < records.size(); ++r) {
                if (!records[r].trials.coders.empty())
                    records[r].trials.FinishInto(flat[r].trials);
            }
        }
        std::size_t r = 0;
        for (std::uint32_t b = 0; b < leaves.size(); ++b) {
            for (std::size_t i = 0; i < leaves[b].size(); ++i, ++r) {
                if (!flat[r].trials.empty())
                    ClassFamilyFirst(flat[r].trials, flat[r].signalClass, records[r].type);
                summaries[b].push_back(std::move(flat[r]));
            }
        }
        return Result();
    } catch (...) {
        return ResultFromCurrentException();
    }
}

namespace {

// The candidate that coded the values smallest; null when none may serve.
const SignalCodecTrial* SmallestTrial(const std::vector<SignalCodecTrial>& trials, bool allowLossy) {
    const SignalCodecTrial* best = nullptr;
    for (const SignalCodecTrial& t : trials) {
        if (t.Lossy() && !allowLossy)
            continue;
        if (best == nullptr || t.bits < best->bits)
            best = &t;
    }
    return best;
}

// The family of the class, as a rule without measurements gets it.
SignalCodecChoice ChoiceByClass(const SignalSummary& summary, TypeId t, bool allowLossy) {
    SignalCodecChoice choice = ChooseSignalCodec(summary, t);
    if (!(allowLossy && choice.maskBits != 0)) {
        if (!allowLossy && choice.family == "QuantizedFloat") {
            choice.family = "NoisyFloat";
            choice.scale = 0;
        }
        // Masked mantissa bits are lossy: only with lossy coding.
        if (!allowLossy)
            choice.maskBits = 0;
        if (choice.family == "SmoothFloat" || choice.family == "CurvedFloat" || choice.family == "StatusFloat")
            choice.family = "NoisyFloat";
    }
    // A fixed-point rule codes at the values' decimal scale (without one the
    // rules' default Scale of 1000 would apply); mask bits mean nothing to it.
    if (choice.family == "QuantizedFloat") {
        choice.scale = summary.decimalScale;
        choice.maskBits = 0;
    }
    return choice;
}

}  // namespace

Result DecideCodecRules(const std::vector<std::vector<Cfg::Symbol>>& leaves,
                        const std::vector<std::vector<SignalSummary>>& summaries, bool allowLossy,
                        std::vector<Cfg::Type>& rulesTypes) {
    try {
        rulesTypes.resize(leaves.size());
        static const SignalSummary kNone{};
        for (std::size_t b = 0; b < leaves.size(); ++b) {
            for (std::size_t i = 0; i < leaves[b].size(); ++i) {
                const Cfg::Symbol& leaf = leaves[b][i];
                const SignalSummary& summary =
                    b < summaries.size() && i < summaries[b].size() ? summaries[b][i] : kNone;
                const TypeId t = leaf.TypeId;
                Cfg::MemberInfo member;
                member.Name = leaf.Name;
                member.TypeName = "*";
                const std::string pattern = GlobEscape(leaf.Name);
                if (pattern.size() <= 255)
                    member.Properties.emplace_back("Pattern", pattern);
                const bool integer = IsIntegerLeaf(t);
                if (t == TypeId::BOOL) {
                    member.Properties.emplace_back("Codec", "Bool");
                } else if (integer && (IsPointerSymbol(leaf) || IsReferenceSymbol(leaf))) {
                    member.Properties.emplace_back("Codec", "StatusInt");
                } else if (integer || IsFloatLeaf(t)) {
                    SignalCodecChoice choice;
                    if (const SignalCodecTrial* best = SmallestTrial(summary.trials, allowLossy)) {
                        choice.family = CodecFamilyName(best->family);
                        choice.scale = best->scale;
                        choice.maskBits = best->maskBits;
                    } else {
                        choice = ChoiceByClass(summary, t, allowLossy);
                    }
                    if (const SignalCodecTrial* best = SmallestTrial(summary.trials, allowLossy);
                        best != nullptr && best->period != 0)
                        choice.period = best->period;
                    else if (summary.period != 0)
                        choice.period = summary.period;
                    member.Properties.emplace_back("Codec", choice.family);
                    if (choice.scale > 0)
                        member.Properties.emplace_back("Scale", std::to_string(choice.scale));
                    if (choice.period != 0)
                        member.Properties.emplace_back("Period", std::to_string(choice.period));
                    if (choice.maskBits != 0)
                        member.Properties.emplace_back("MaskBits", std::to_string(choice.maskBits));
                } else if (t == TypeId::STRING) {
                    member.Properties.emplace_back("Codec", "String");
                } else if (t == TypeId::WSTRING) {
                    member.Properties.emplace_back("Codec", "WString");
                } else {
                    member.Properties.emplace_back("Codec", "Blob");
                }
                rulesTypes[b].MemberInfos.push_back(std::move(member));
            }
        }
        return Result();
    } catch (...) {
        return ResultFromCurrentException();
    }
}

Result ClassifySymbols(IDataImageReader& reader, const std::vector<std::vector<Cfg::Symbol>>& symbols,
                       ITypeResolver* resolver, std::uint32_t sampleLimit, bool allowLossy,
                       std::vector<Cfg::Type>& rulesTypes) {
    try {
        std::vector<std::vector<Cfg::Symbol>> leaves(symbols.size());
        for (std::size_t c = 0; c < symbols.size(); ++c) {
            Result expanded = ExpandSymbols(symbols[c].data(), symbols[c].size(), resolver, leaves[c]);
            if (!expanded.IsOk())
                return Result::AddContext(std::move(expanded),
                                          "Failed to expand symbols for buffer " + std::to_string(c), QV_HERE);
        }
        std::vector<std::vector<SignalSummary>> summaries;
        SignalTrialOptions trials;
        trials.lossy = allowLossy;
        QV_TRY(CollectSignalStatistics(reader, leaves, sampleLimit, summaries, {}, trials));
        QV_TRY(DecideCodecRules(leaves, summaries, allowLossy, rulesTypes));
        Result reset = reader.Reset();
        if (!reset.IsOk())
            return Result::AddContext(std::move(reset), "Failed to reset reader after classification", QV_HERE);
        return Result();
    } catch (...) {
        return ResultFromCurrentException();
    }
}

}  // namespace QvMeasSrv
