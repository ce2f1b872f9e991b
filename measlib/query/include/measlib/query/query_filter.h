// The decision whether one sample passes: comparisons of sample symbols with
// constants joined by And or Or, or a script that sets $__result.
//
// Comparisons on fixed-size symbols go through a CompoundCondition; STRING
// and WSTRING symbols that live in a dynamic buffer of the sample are
// compared byte-wise by the filter itself. An uninitialised filter (after
// construction, Reset, a failed Init, or a configuration without script and
// comparisons) lets every sample pass.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "measlib/model/query_symbols.h"
#include "measlib/query/conditions.h"
#include "measlib/query/dataset_symbols.h"
#include "measlib/stream/dataset.h"

namespace QvMeasSrv {
class Interpreter;
class SampleScriptRTE;
struct ByteCode;
}  // namespace QvMeasSrv

namespace QvMeasSrv {

namespace DataFilterFlags {
inline constexpr std::uint32_t FilterFlagOr = 0x1;          // comparisons joined with Or
inline constexpr std::uint32_t FilterFlagScriptBody = 0x2;  // Script is a whole program
}  // namespace DataFilterFlags

enum class StringComparisonOp : std::uint8_t { Equal, NotEqual, StartsWith, EndsWith, Contains, Unsupported };

// "==" / "eq", "!=" / "ne", "startswith", "endswith", "contains" in any case;
// anything else is Unsupported (which always holds).
StringComparisonOp ParseStringComparisonOp(const std::string& text);

// Standard base64; an empty result for invalid text.
std::vector<std::uint8_t> DecodeBase64(const std::string& text);

class QueryFilter {
  public:
    QueryFilter();
    ~QueryFilter();
    QueryFilter(const QueryFilter&) = delete;
    QueryFilter& operator=(const QueryFilter&) = delete;

    // sampleSize: byte size of the sample's main buffer.
    Result Init(const Cfg::FilterConfig& config, const DatasetLayout& layout, std::uint32_t sampleSize);
    // True when the sample passes; never fails.
    bool Evaluate(const IDataImageSample& sample);
    Result Reset();
    bool IsInitialized() const noexcept { return initialized_; }

  private:
    struct StringComparison {
        Cfg::Symbol symbol;
        std::uint32_t bufferIndex = 0;
        std::uint32_t offset = 0;
        std::uint32_t size = 0;
        StringComparisonOp op = StringComparisonOp::Unsupported;
        std::string text;
    };

    Result InitScript(const Cfg::FilterConfig& config, const DatasetLayout& layout, std::uint32_t sampleSize);
    Result InitComparisons(const Cfg::FilterConfig& config, const DatasetLayout& layout, std::uint32_t sampleSize,
                           Combinator combinator);
    static bool StringComparisonHolds(const StringComparison& comparison, const IDataImageSample& sample);

    CompoundCondition condition_;
    std::vector<std::uint8_t> sampleBuffer_;
    std::vector<std::vector<std::uint8_t>> rhsConstants_;
    std::vector<DatasetSymbolInfo> lhsSymbols_;
    std::vector<std::uint32_t> lhsSizes_;
    std::vector<StringComparison> stringComparisons_;
    Combinator combinator_ = Combinator::And;
    bool initialized_ = false;
    std::vector<const void*> lhsData_;
    std::vector<std::uint32_t> lhsDataSizes_;
    std::vector<const void*> rhsData_;
    std::vector<std::uint32_t> rhsDataSizes_;
    std::vector<std::array<std::uint8_t, 8>> lhsShortSlots_;
    std::vector<std::array<std::uint8_t, 8>> rhsShortSlots_;
    std::unique_ptr<Interpreter> interpreter_;
    std::shared_ptr<ByteCode> byteCode_;
    std::unique_ptr<SampleScriptRTE> scriptEnvironment_;
    std::uint8_t scriptResult_ = 0;
};

}  // namespace QvMeasSrv
