#include "measlib/model/query_symbols.h"

#include <cstdint>
#include <string>

#include "measlib/foundation/error_codes.h"

namespace QvMeasSrv {
namespace Cfg {

QuerySymbol::QuerySymbol(const Symbol& symbol, std::uint32_t featureOid)
    : FeatureOid(featureOid), InputSymbols{symbol} {}

QuerySymbol::QuerySymbol(const std::string& name, QvMeasSrv::TypeId typeId, std::uint32_t indexOffset,
                         std::uint32_t featureOid)
    : FeatureOid(featureOid), InputSymbols{Symbol(name, typeId, indexOffset, 0xFFFFFFFFu)} {}

QuerySymbol::QuerySymbol(const std::vector<Symbol>& symbols, const std::string& name, std::uint32_t featureOid)
    : FeatureOid(featureOid), Name(name), InputSymbols(symbols) {}

}  // namespace Cfg

namespace {

std::string WideToString(__int128 value) {
    if (value >= INT64_MIN && value <= INT64_MAX)
        return std::to_string(static_cast<long long>(value));
    const bool negative = value < 0;
    unsigned __int128 magnitude =
        negative ? static_cast<unsigned __int128>(-(value + 1)) + 1 : static_cast<unsigned __int128>(value);
    std::string digits;
    while (magnitude != 0) {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
        magnitude /= 10;
    }
    return negative ? "-" + digits : digits;
}

Result Refuse(const char* message, const SourceLocation& site) {
    return Result::FromCodeText(ErrorCode::InvalidParameter, message, site);
}

}  // namespace

Cfg::QuerySymbol MakeInvalidQuerySymbol() {
    Cfg::QuerySymbol symbol;
    symbol.Flags = 0xFFFFFFFFu;
    symbol.FeatureOid = 0xFFFFFFFFu;
    symbol.Name = Cfg::kInvalidMarker;
    symbol.InputSymbols.push_back(MakeInvalidSymbol());
    symbol.FeatureInputSymbols.push_back(MakeInvalidSymbol());
    symbol.Properties.push_back(Cfg::Property::Invalid());
    return symbol;
}

Cfg::Query ToQuery(const Cfg::DataQuery& query) {
    Cfg::Query result;
    static_cast<Cfg::QueryBase&>(result) = static_cast<const Cfg::QueryBase&>(query);
    result.DataQuerySymbols.reserve(query.DataSymbols.size());
    for (const Cfg::Symbol& symbol : query.DataSymbols)
        result.DataQuerySymbols.emplace_back(symbol, 0);
    return result;
}

Result ValidateTransformConfig(const Cfg::TransformConfig& transform) {
    switch (transform.Kind) {
        case Cfg::TransformKind::Bitmask:
        case Cfg::TransformKind::ScaleOffset:
            if (transform.Inputs.size() != 1)
                return Refuse("Scalar data transform requires exactly one input symbol.", QV_HERE);
            if (transform.Outputs.size() > 1)
                return Refuse("Scalar data transform does not support multiple outputs.", QV_HERE);
            return Result();
        case Cfg::TransformKind::Condition:
            if (transform.Script.empty() && transform.Comparisons.empty())
                return Refuse("Condition transform has neither a script nor comparisons.", QV_HERE);
            if (transform.Inputs.empty())
                return Refuse("Condition transform requires input symbols.", QV_HERE);
            if (transform.Outputs.size() != 1 || transform.Outputs.front().Name.empty())
                return Refuse("Condition transform requires exactly one named output symbol.", QV_HERE);
            return Result();
        case Cfg::TransformKind::Script:
            if (transform.Script.empty())
                return Refuse("Script transform has an empty script.", QV_HERE);
            if (transform.Inputs.empty())
                return Refuse("Script transform requires input symbols.", QV_HERE);
            if (transform.Outputs.empty())
                return Refuse("Script transform requires at least one output symbol.", QV_HERE);
            for (const Cfg::Symbol& output : transform.Outputs) {
                if (output.Name.empty())
                    return Refuse("Script transform has an output with an empty name.", QV_HERE);
            }
            return Result();
        default:
            return Result::FromCodeString(ErrorCode::InvalidParameter,
                                          "Unknown data transform kind: " + std::to_string(transform.Kind) + ".",
                                          QV_HERE);
    }
}

Result ValidateQueryBase(const Cfg::QueryBase& query) {
    if (!(query.StepSize > 0 || query.Window.Size > 0 || query.Window.Mode == DataWindowMode::Global))
        return Refuse("Stepsize is less than 1.", QV_HERE);
    if (query.LastIndex < query.FirstIndex) {
        return Result::FromCodeString(ErrorCode::InvalidParameter,
                                      "Last index is less than first index:" + std::to_string(query.LastIndex) + " < " +
                                          std::to_string(query.FirstIndex) + ".",
                                      QV_HERE);
    }
    constexpr std::uint32_t kBothCycles = Cfg::QueryFlags::ClientCycle | Cfg::QueryFlags::InternalCycle;
    if ((query.Flags & kBothCycles) == kBothCycles)
        return Refuse("Client cycle was configured in addition to internal cycle.", QV_HERE);
    return Result();
}

Result ValidateDataQuery(const Cfg::DataQuery& query) {
    QV_TRY(ValidateQueryBase(query));
    if (query.DataSymbols.empty())
        return Refuse("No data symbols.", QV_HERE);
    return Result();
}

Result ValidateQuery(const Cfg::Query& query) {
    QV_TRY(ValidateQueryBase(query));
    if (query.DataQuerySymbols.empty() && query.FrameQuerySymbols.empty())
        return Refuse("No data symbols and no frame symbols.", QV_HERE);
    // Shifted indices are compared in 128 bits so that large shifts cannot wrap.
    const __int128 first = static_cast<__int128>(query.FirstShift) + query.FirstIndex;
    const __int128 last = static_cast<__int128>(query.LastShift) + query.LastIndex;
    if (last < first) {
        return Result::FromCodeString(ErrorCode::InvalidParameter,
                                      "Shifted last index is less than shifted first index:" + WideToString(last) +
                                          " < " + WideToString(first) + ".",
                                      QV_HERE);
    }
    for (const Cfg::QuerySymbol& frame : query.FrameQuerySymbols) {
        if (frame.IsPlainDataSymbol())
            return Refuse("Frame symbol contains no feature.", QV_HERE);
    }
    bool anyPlain = false;
    bool anyFrame = false;
    for (const Cfg::QuerySymbol& symbol : query.DataQuerySymbols) {
        (symbol.IsPlainDataSymbol() ? anyPlain : anyFrame) = true;
    }
    if (anyPlain && anyFrame)
        return Refuse("Query data symbols mixing levels.", QV_HERE);
    return Result();
}

}  // namespace QvMeasSrv
