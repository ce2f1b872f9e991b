// Codec rules from recorded data: the samples of a stream are read once,
// running statistics are gathered for every numeric leaf, each signal is
// classified (constant, stepped, counter, linear, smooth, periodic,
// quantized, noisy ...) and the class is mapped to a codec family, with
// mask bits below the signal's noise for floating-point leaves when lossy
// coding is allowed.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "measlib/foundation/result.h"
#include "measlib/foundation/type_id.h"
#include "measlib/model/config_records.h"
#include "measlib/stream/dataset.h"

namespace QvMeasSrv {

class ITypeResolver;

enum class SignalClass : std::uint8_t {
    Constant = 0,
    PiecewiseConstant = 1,
    Pulsed = 2,
    MultiLevel = 3,
    Counter = 4,
    Linear = 5,
    Curved = 6,
    Smooth = 7,
    Periodic = 8,
    NoisyPeriodic = 9,
    QuantizedFloat = 10,
    Noisy = 11,
    Random = 12,
};

struct SignalStatistics {
    double min = 0, max = 0;
    std::uint64_t count = 0;
    double mean = 0, m2 = 0;
    double previous = 0, previousMean = 0;
    double lagCoMoment = 0;
    double lastDiff = 0;
    std::uint32_t signChanges = 0;
    double prevDiff = 0;
    double diff2Mean = 0, diff2M2 = 0;
    std::uint64_t diff2Count = 0;
    std::uint8_t monotonic = 1;
    std::int8_t direction = 0;
    double runValue = 0;
    std::uint32_t runLength = 0;
    std::uint32_t longestRun = 0;
    std::uint32_t changes = 0;
    std::uint32_t finishedRuns = 0;
    std::uint64_t finishedRunTotal = 0;
    std::uint32_t distinctCount = 0;
    std::array<double, 256> distinctValues{};
    std::array<std::uint32_t, 256> distinctCounts{};
    std::array<double, 256> ring{};
    std::array<double, 255> lagProducts{};
    std::uint64_t lagUpdates = 0;
    std::array<std::uint32_t, 6> decimalCounts{};

    void Add(double x) noexcept;
};

struct SignalSummary {
    double mean = 0;
    double variance = 0;
    double lag1 = 0;
    double signChangeRate = 0;
    double meanRun = 0;
    double topShare = 0;
    std::uint8_t monotonic = 0;
    double diff2Variance = 0;
    double diff2Mean = 0;
    double peak = 0;
    double range = 0;
    std::uint32_t longestRun = 0;
    std::uint32_t changes = 0;
    std::uint32_t distinct = 0;
    std::uint32_t peakLag = 0;
    std::uint32_t period = 0;
    std::int64_t decimalScale = 0;
    std::uint8_t reserved = 0;
    SignalClass signalClass = SignalClass::Random;
};

struct SignalCodecChoice {
    std::string family;
    std::uint32_t period = 0;
    std::int64_t scale = 0;
    std::uint8_t maskBits = 0;
};

SignalSummary SummarizeSignalStatistics(const SignalStatistics& statistics) noexcept;
SignalClass ClassifySignal(const SignalSummary& summary) noexcept;
// "Unknown" for values outside the table.
const char* SignalClassName(SignalClass value) noexcept;
SignalCodecChoice FamilyForSignalClass(SignalClass value, TypeId type);
SignalCodecChoice ChooseSignalCodec(const SignalSummary& summary, TypeId type);
// 10 to 1000000 when more than 95 % of the values have at most that many
// decimal places; 0 otherwise (or for fewer than two values).
std::int64_t DetectDecimalScale(const double* values, std::size_t count) noexcept;
std::int64_t DetectDecimalScale(const float* values, std::size_t count) noexcept;

using ClassificationProgress = std::function<void(std::uint64_t samplesRead, std::uint64_t limit)>;

// One summary per leaf (class set), buffer by buffer.
Result CollectSignalStatistics(IDataImageReader& reader, const std::vector<std::vector<Cfg::Symbol>>& leaves,
                               std::uint32_t sampleLimit, std::vector<std::vector<SignalSummary>>& summaries,
                               const ClassificationProgress& progress = {});
// Appends one rule per leaf to the buffer's rules type.
Result DecideCodecRules(const std::vector<std::vector<Cfg::Symbol>>& leaves,
                        const std::vector<std::vector<SignalSummary>>& summaries, bool allowLossy,
                        std::vector<Cfg::Type>& rulesTypes);
// Expands the symbols of every buffer, reads up to `sampleLimit` samples (0:
// all), decides the rules and resets the reader again.
Result ClassifySymbols(IDataImageReader& reader, const std::vector<std::vector<Cfg::Symbol>>& symbols,
                       ITypeResolver* resolver, std::uint32_t sampleLimit, bool allowLossy,
                       std::vector<Cfg::Type>& rulesTypes);

}  // namespace QvMeasSrv
