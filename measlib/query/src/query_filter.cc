#include "measlib/query/query_filter.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "measlib/foundation/base64.h"
#include "measlib/foundation/error_codes.h"
#include "measlib/model/symbol_properties.h"
#include "measlib/model/type_ids.h"
#include "measlib/model/type_resolvers.h"
#include "script_support.h"

namespace QvMeasSrv {

namespace {

bool IsTextType(TypeId type) { return type == TypeId::STRING || type == TypeId::WSTRING; }

Result DecodeRhsConstant(const Cfg::Symbol& rhs, std::vector<std::uint8_t>& constant) {
    const Cfg::Property* init = Cfg::FindProperty(rhs.Properties, "InitValue");
    if (init != nullptr && !init->Value.empty()) {
        constant = DecodeBase64(init->Value);
        if (constant.empty())
            return Result::FromCodeString(ErrorCode::InvalidFormat,
                                          "Failed to decode base64 InitValue for symbol '" + rhs.Name + "'.", QV_HERE);
        return Result();
    }
    const std::uint32_t size = DatasetSymbolSize(rhs);
    // A constant of a type without fixed size needs its value.
    if (size == 0 || size == 0xFFFFFFFFu)
        return Result::FromCodeString(ErrorCode::InvalidParameter,
                                      "Cannot determine size for RHS symbol '" + rhs.Name + "'.", QV_HERE);
    constant.assign(size, 0);
    return Result();
}

}  // namespace

StringComparisonOp ParseStringComparisonOp(const std::string& text) {
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    if (lower == "==" || lower == "eq")
        return StringComparisonOp::Equal;
    if (lower == "!=" || lower == "ne")
        return StringComparisonOp::NotEqual;
    if (lower == "startswith")
        return StringComparisonOp::StartsWith;
    if (lower == "endswith")
        return StringComparisonOp::EndsWith;
    if (lower == "contains")
        return StringComparisonOp::Contains;
    return StringComparisonOp::Unsupported;
}

std::vector<std::uint8_t> DecodeBase64(const std::string& text) {
    if (text.empty() || text.size() % 4 == 1)
        return {};
    // "=" may only pad the last group.
    const std::size_t firstPad = text.find('=');
    if (firstPad != std::string::npos) {
        if (text.size() % 4 != 0 || firstPad < text.size() - 2)
            return {};
        for (std::size_t i = firstPad; i < text.size(); ++i)
            if (text[i] != '=')
                return {};
    }
    std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
    const std::size_t n = Base64Decode(text.data(), text.size(), bytes.data(), bytes.size());
    bytes.resize(n);
    return bytes;
}

QueryFilter::QueryFilter() = default;

QueryFilter::~QueryFilter() { (void)Reset(); }

Result QueryFilter::Reset() {
    if (interpreter_ && byteCode_ && scriptEnvironment_)
        (void)interpreter_->ReleaseByteCode(byteCode_, scriptEnvironment_.get());
    byteCode_.reset();
    interpreter_.reset();
    scriptEnvironment_.reset();
    scriptResult_ = 0;
    (void)condition_.Clear();
    sampleBuffer_.clear();
    rhsConstants_.clear();
    lhsSymbols_.clear();
    lhsSizes_.clear();
    stringComparisons_.clear();
    combinator_ = Combinator::And;
    initialized_ = false;
    lhsData_.clear();
    lhsDataSizes_.clear();
    rhsData_.clear();
    rhsDataSizes_.clear();
    lhsShortSlots_.clear();
    rhsShortSlots_.clear();
    return Result();
}

Result QueryFilter::Init(const Cfg::FilterConfig& config, const DatasetLayout& layout, std::uint32_t sampleSize) {
    try {
        (void)Reset();
        Result r =
            config.Script.empty()
                ? InitComparisons(config, layout, sampleSize,
                                  (config.Flags & DataFilterFlags::FilterFlagOr) ? Combinator::Or : Combinator::And)
                : InitScript(config, layout, sampleSize);
        if (!r.IsOk())
            (void)Reset();
        return r;
    } catch (...) {
        (void)Reset();
        return Result::FromCode(ErrorCode::Internal);
    }
}

Result QueryFilter::InitScript(const Cfg::FilterConfig& config, const DatasetLayout& layout, std::uint32_t sampleSize) {
    if (sampleSize == 0)
        return Result::FromCodeText(ErrorCode::InvalidParameter,
                                    "Sample size must be greater than zero for script filter.", QV_HERE);
    std::vector<SampleScriptRTE::InputSymbol> inputs;
    if (!config.Symbols.empty()) {
        for (const Cfg::Symbol& symbol : config.Symbols)
            inputs.push_back({symbol, 0, SymbolByteOffset(symbol)});
    } else {
        for (const DatasetSymbolInfo& entry : layout)
            inputs.push_back({entry.symbol, entry.bufferIndex, entry.offset});
    }
    scriptEnvironment_ = std::make_unique<SampleScriptRTE>();
    DefaultTypeResolver resolver;
    Result bound = scriptEnvironment_->BindInputs(inputs, sampleSize, &resolver);
    if (!bound.IsOk())
        return Result::AddContext(std::move(bound), "Failed to initialize SampleScriptRTE for script filter.", QV_HERE);
    scriptResult_ = 0;
    Result output = scriptEnvironment_->AddOutputBinding("__result", 1, &scriptResult_, &resolver, "BOOL");
    if (!output.IsOk())
        return Result::AddContext(std::move(output), "Failed to add output binding for script result.", QV_HERE);
    interpreter_ = std::make_unique<Interpreter>(256, 16);
    const bool body = (config.Flags & DataFilterFlags::FilterFlagScriptBody) != 0;
    const std::string text = body ? config.Script : "$__result = " + config.Script + ";";
    Result compiled = interpreter_->Compile(text.data(), static_cast<std::uint32_t>(text.size()), byteCode_,
                                            scriptEnvironment_.get());
    if (!compiled.IsOk())
        return Result::AddContext(std::move(compiled), "Failed to compile filter script.", QV_HERE);
    if (body && !scriptEnvironment_->IsOutputAssigned("__result"))
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Script filter body must assign $__result.", QV_HERE);
    sampleBuffer_.assign(sampleSize, 0);
    initialized_ = true;
    return Result();
}

Result QueryFilter::InitComparisons(const Cfg::FilterConfig& config, const DatasetLayout& layout,
                                    std::uint32_t sampleSize, Combinator combinator) {
    combinator_ = combinator;
    if (config.Comparisons.empty())
        return Result();
    if (sampleSize == 0)
        return Result::FromCodeText(ErrorCode::InvalidParameter,
                                    "Sample size must be greater than zero for query filter.", QV_HERE);
    sampleBuffer_.assign(sampleSize, 0);
    condition_.SetLogic(combinator);

    for (const Cfg::Comparison& comparison : config.Comparisons) {
        const DatasetSymbolInfo* entry = FindLayoutEntry(layout, comparison.Lhs);
        if (entry == nullptr) {
            Result missing = Result::FromCodeString(
                ErrorCode::NotFound, "Filter symbol '" + comparison.Lhs.Name + "' not found in dataset layout.",
                QV_HERE);
            return Result::AddContext(std::move(missing), "Failed to resolve LHS symbol binding for query filter.",
                                      QV_HERE);
        }
        const std::uint32_t lhsSize = DatasetSymbolSize(comparison.Lhs);
        // Counted in 64 bits, so that a sum beyond 32 bits cannot wrap into range.
        if (entry->bufferIndex == 0 && static_cast<std::uint64_t>(entry->offset) + lhsSize > sampleSize)
            return Result::FromCodeText(ErrorCode::InvalidParameter, "LHS symbol offset + size exceeds sample size.",
                                        QV_HERE);
        std::vector<std::uint8_t> constant;
        Result decoded = DecodeRhsConstant(comparison.Rhs, constant);
        if (!decoded.IsOk())
            return Result::AddContext(std::move(decoded), "Failed to decode RHS constant for query filter.", QV_HERE);

        if (entry->bufferIndex != 0 && IsTextType(entry->symbol.TypeId)) {
            StringComparison text;
            text.symbol = entry->symbol;
            text.bufferIndex = entry->bufferIndex;
            text.offset = entry->offset;
            text.size = lhsSize;
            text.op = ParseStringComparisonOp(comparison.Operator);
            const auto nul = std::find(constant.begin(), constant.end(), std::uint8_t{0});
            text.text.assign(constant.begin(), nul);
            stringComparisons_.push_back(std::move(text));
            continue;
        }
        Result added = condition_.Add(comparison.Lhs, comparison.Rhs, comparison.Operator, nullptr, 0.0);
        if (!added.IsOk())
            return Result::AddContext(std::move(added), "Failed to add comparison to query filter.", QV_HERE);
        lhsSymbols_.push_back(*entry);
        lhsSizes_.push_back(lhsSize);
        rhsConstants_.push_back(std::move(constant));
    }

    if (lhsSymbols_.empty()) {
        initialized_ = true;
        return Result();
    }

    const std::size_t n = lhsSymbols_.size();
    lhsData_.resize(n);
    lhsDataSizes_.resize(n);
    rhsData_.resize(n);
    rhsDataSizes_.resize(n);
    lhsShortSlots_.assign(n, {});
    rhsShortSlots_.assign(n, {});
    bool allInMainBuffer = true;
    for (std::size_t m = 0; m < n; ++m) {
        const DatasetSymbolInfo& entry = lhsSymbols_[m];
        allInMainBuffer = allInMainBuffer && entry.bufferIndex == 0;
        // Pointers into the main buffer only where the symbol lies inside it.
        const bool inside = entry.bufferIndex == 0;
        lhsData_[m] = inside ? sampleBuffer_.data() + entry.offset : sampleBuffer_.data();
        lhsDataSizes_[m] = inside ? lhsSizes_[m] : 0;
        rhsData_[m] = rhsConstants_[m].data();
        rhsDataSizes_[m] = static_cast<std::uint32_t>(rhsConstants_[m].size());
        if (IsTextType(entry.symbol.TypeId)) {
            if (inside && lhsSizes_[m] < 8) {
                std::memcpy(lhsShortSlots_[m].data(), lhsData_[m], lhsSizes_[m]);
                lhsData_[m] = lhsShortSlots_[m].data();
                lhsDataSizes_[m] = 8;
            }
            if (rhsConstants_[m].size() < 8) {
                std::memcpy(rhsShortSlots_[m].data(), rhsConstants_[m].data(), rhsConstants_[m].size());
                rhsData_[m] = rhsShortSlots_[m].data();
                rhsDataSizes_[m] = 8;
            }
        }
    }
    if (allInMainBuffer) {
        Result linked = condition_.SetSourceData(lhsData_.data(), n, lhsDataSizes_.data(), n, rhsData_.data(), n,
                                                 rhsDataSizes_.data(), n);
        if (!linked.IsOk())
            return Result::AddContext(std::move(linked), "Failed to pre-link compound condition.", QV_HERE);
    }
    initialized_ = true;
    return Result();
}

bool QueryFilter::StringComparisonHolds(const StringComparison& comparison, const IDataImageSample& sample) {
    const std::uint8_t* data = sample.ImageData(comparison.bufferIndex);
    const std::uint32_t size = sample.ImageSize(comparison.bufferIndex);
    if (data == nullptr || size <= comparison.offset)
        return true;
    const std::size_t available = std::min<std::size_t>(size - comparison.offset, comparison.size);
    std::string_view lhs(reinterpret_cast<const char*>(data + comparison.offset), available);
    if (const std::size_t nul = lhs.find('\0'); nul != std::string_view::npos)
        lhs = lhs.substr(0, nul);
    const std::string_view text = comparison.text;
    switch (comparison.op) {
        case StringComparisonOp::Equal: return lhs == text;
        case StringComparisonOp::NotEqual: return lhs != text;
        case StringComparisonOp::StartsWith: return lhs.size() >= text.size() && lhs.substr(0, text.size()) == text;
        case StringComparisonOp::EndsWith:
            return lhs.size() >= text.size() && lhs.substr(lhs.size() - text.size()) == text;
        case StringComparisonOp::Contains: return text.empty() || lhs.find(text) != std::string_view::npos;
        case StringComparisonOp::Unsupported: return true;
    }
    return true;
}

bool QueryFilter::Evaluate(const IDataImageSample& sample) {
    if (!initialized_)
        return true;
    if (scriptEnvironment_) {
        if (sample.ImageSize(0) == 0 || sample.ImageData(0) == nullptr)
            return true;
        for (std::uint32_t i = 0; i < sample.SourceCount(); ++i)
            scriptEnvironment_->SetBuffer(i, sample.ImageData(i), sample.ImageSize(i));
        scriptResult_ = 0;
        if (!interpreter_->ExecuteWithRte(byteCode_, scriptEnvironment_.get()).IsOk())
            return false;
        return scriptResult_ != 0;
    }
    const bool isOr = combinator_ == Combinator::Or;
    for (const StringComparison& comparison : stringComparisons_) {
        const bool holds = StringComparisonHolds(comparison, sample);
        if (!isOr && !holds)
            return false;
        if (isOr && holds)
            return true;
    }
    const std::size_t n = lhsSymbols_.size();
    if (n == 0)
        return !isOr;
    for (std::size_t m = 0; m < n; ++m) {
        const DatasetSymbolInfo& entry = lhsSymbols_[m];
        const std::uint8_t* data = sample.ImageData(entry.bufferIndex);
        const std::uint32_t size = sample.ImageSize(entry.bufferIndex);
        if (data == nullptr || lhsSizes_[m] == 0)
            return true;
        std::uint32_t used = lhsSizes_[m];
        if (static_cast<std::uint64_t>(entry.offset) + used > size) {
            if (IsTextType(entry.symbol.TypeId) && entry.offset < size)
                used = size - entry.offset;
            else
                return true;
        }
        lhsData_[m] = data + entry.offset;
        lhsDataSizes_[m] = used;
    }
    if (!condition_
             .SetSourceData(lhsData_.data(), n, lhsDataSizes_.data(), n, rhsData_.data(), n, rhsDataSizes_.data(), n)
             .IsOk())
        return true;
    if (!condition_.Evaluate().IsOk())
        return true;
    return condition_.Verdict();
}

}  // namespace QvMeasSrv
