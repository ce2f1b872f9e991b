#include "measlib/codecs/codec_classify.h"

#include <cmath>
#include <cstring>

#include "measlib/codecs/codec_expand.h"
#include "measlib/foundation/error_conversions.h"
#include "measlib/foundation/wildcard.h"
#include "measlib/model/symbol_entry.h"
#include "measlib/model/symbol_properties.h"
#include "measlib/model/type_ids.h"

namespace QvMeasSrv {

namespace {

constexpr double kPowers[7] = {1, 10, 100, 1000, 10000, 100000, 1000000};

bool NearInteger(double v) noexcept {
    return std::fabs(v - std::nearbyint(v)) < 0.01;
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
        case TypeId::USINT:
            return &LoadAs<std::uint8_t>;
        case TypeId::SINT:
            return &LoadAs<std::int8_t>;
        case TypeId::INT:
            return &LoadAs<std::int16_t>;
        case TypeId::UINT:
            return &LoadAs<std::uint16_t>;
        case TypeId::DINT:
            return &LoadAs<std::int32_t>;
        case TypeId::UDINT:
            return &LoadAs<std::uint32_t>;
        case TypeId::LINT:
            return &LoadAs<std::int64_t>;
        case TypeId::ULINT:
            return &LoadAs<std::uint64_t>;
        case TypeId::REAL:
            return &LoadAs<float>;
        case TypeId::LREAL:
            return &LoadAs<double>;
        default:
            return nullptr;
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
        if (NearInteger(x * kPowers[k]))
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
    static const char* const kNames[] = {"Constant", "PiecewiseConstant", "Pulsed", "MultiLevel", "Counter",
                                         "Linear",   "Curved",            "Smooth", "Periodic",   "NoisyPeriodic",
                                         "QuantizedFloat", "Noisy",       "Random"};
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
        case SignalClass::MultiLevel:
            choice.family = real ? "StatusFloat" : "StatusInt";
            break;
        case SignalClass::Counter:
        case SignalClass::Linear:
            choice.family = real ? "LinearFloat" : "LinearInt";
            break;
        case SignalClass::Curved:
            choice.family = real ? "CurvedFloat" : "CurvedInt";
            break;
        case SignalClass::Smooth:
            choice.family = real ? "SmoothFloat" : "SmoothInt";
            break;
        case SignalClass::Periodic:
            choice.family = real ? "PeriodicFloat" : "PeriodicInt";
            break;
        case SignalClass::NoisyPeriodic:
            choice.family = real ? "NoisyPeriodicFloat" : "NoisyPeriodicInt";
            break;
        case SignalClass::QuantizedFloat:
            choice.family = real ? "QuantizedFloat" : "QuantizedInt";
            break;
        default:
            choice.family = real ? "NoisyFloat" : "NoisyInt";
            break;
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
            if (NearInteger(static_cast<double>(values[i]) * kPowers[k]))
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

Result CollectSignalStatistics(IDataImageReader& reader, const std::vector<std::vector<Cfg::Symbol>>& leaves,
                               std::uint32_t sampleLimit, std::vector<std::vector<SignalSummary>>& summaries,
                               const ClassificationProgress& progress) {
    try {
        struct Record {
            std::uint32_t buffer;
            std::uint32_t offset;
            std::uint32_t width;
            Loader loader;
            SignalStatistics statistics;
        };
        std::vector<Record> records;
        for (std::uint32_t b = 0; b < leaves.size(); ++b) {
            for (const Cfg::Symbol& leaf : leaves[b])
                records.push_back(Record{b, GetSymbolMemoryOffset(leaf).bytes, TypeIdSize(leaf.TypeId), LoaderOf(leaf.TypeId), {}});
        }
        summaries.assign(leaves.size(), {});
        if (records.empty())
            return Result();
        Result reset = reader.Reset();
        if (!reset.IsOk())
            return Result::AddContext(std::move(reset), "Failed to reset reader for classification pass 1", QV_HERE);
        const std::uint64_t limit = sampleLimit != 0 ? sampleLimit : 4294967295ull;
        std::uint64_t counter = 0;
        std::vector<double> block(records.size() * 256, 0.0);
        bool more = true;
        while (more && counter < limit) {
            std::size_t read = 0;
            while (read < 256 && counter < limit) {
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
                    if (records[r].loader == nullptr)
                        continue;
                    if (records[r].buffer != lastBuffer) {
                        lastBuffer = records[r].buffer;
                        data = reader.CurrentData(lastBuffer);
                        size = reader.CurrentSize(lastBuffer);
                    }
                    // A leaf the buffer does not cover contributes a 0.
                    const std::uint32_t width = records[r].width;
                    const bool inside = data != nullptr && static_cast<std::uint64_t>(records[r].offset) + width <= size;
                    block[r * 256 + read] = records[r].loader(inside ? data + records[r].offset : nullptr);
                }
                ++read;
                ++counter;
            }
            for (std::size_t r = 0; r < records.size(); ++r) {
                if (records[r].loader == nullptr)
                    continue;
                for (std::size_t i = 0; i < read; ++i)
                    records[r].statistics.Add(block[r * 256 + i]);
            }
            if (progress)
                progress(counter, limit);
            if (read == 0)
                break;
        }
        std::size_t r = 0;
        for (std::uint32_t b = 0; b < leaves.size(); ++b) {
            for (std::size_t i = 0; i < leaves[b].size(); ++i, ++r) {
                SignalSummary summary = SummarizeSignalStatistics(records[r].statistics);
                summary.signalClass = ClassifySignal(summary);
                summaries[b].push_back(summary);
            }
        }
        return Result();
    } catch (...) {
        return ResultFromCurrentException();
    }
}

Result DecideCodecRules(const std::vector<std::vector<Cfg::Symbol>>& leaves,
                        const std::vector<std::vector<SignalSummary>>& summaries, bool allowLossy,
                        std::vector<Cfg::Type>& rulesTypes) {
    try {
        rulesTypes.resize(leaves.size());
        for (std::size_t b = 0; b < leaves.size(); ++b) {
            for (std::size_t i = 0; i < leaves[b].size(); ++i) {
                const Cfg::Symbol& leaf = leaves[b][i];
                const SignalSummary summary = b < summaries.size() && i < summaries[b].size() ? summaries[b][i]
                                                                                               : SignalSummary{};
                const TypeId t = leaf.TypeId;
                Cfg::MemberInfo member;
                member.Name = leaf.Name;
                member.TypeName = "*";
                const std::string pattern = GlobEscape(leaf.Name);
                if (pattern.size() <= 255)
                    member.Properties.emplace_back("Pattern", pattern);
                const bool integer = t >= TypeId::SINT && t <= TypeId::ULINT;
                if (t == TypeId::BOOL) {
                    member.Properties.emplace_back("Codec", "Bool");
                } else if (integer && (IsPointerSymbol(leaf) || IsReferenceSymbol(leaf))) {
                    member.Properties.emplace_back("Codec", "StatusInt");
                } else if (integer || t == TypeId::REAL || t == TypeId::LREAL) {
                    SignalCodecChoice choice = ChooseSignalCodec(summary, t);
                    if (!(allowLossy && choice.maskBits != 0)) {
                        if (!allowLossy && choice.family == "QuantizedFloat") {
                            choice.family = "NoisyFloat";
                            choice.scale = 0;
                        }
                        // Masked mantissa bits are lossy: only with lossy coding.
                        if (!allowLossy)
                            choice.maskBits = 0;
                        if (choice.family == "SmoothFloat" || choice.family == "CurvedFloat" ||
                            choice.family == "StatusFloat")
                            choice.family = "NoisyFloat";
                    }
                    if (summary.period != 0)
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
                return Result::AddContext(std::move(expanded), "Failed to expand symbols for buffer " + std::to_string(c),
                                          QV_HERE);
        }
        std::vector<std::vector<SignalSummary>> summaries;
        QV_TRY(CollectSignalStatistics(reader, leaves, sampleLimit, summaries));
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
