// The dataset layer's configuration records: query symbols (a plain data
// symbol, or a "frame" symbol that stands for a feature over input symbols),
// transforms, filters with their comparisons, windows, and whole queries,
// with the rules that refuse an inconsistent configuration.
//
// All records are plain values (copy, move, destroy member by member).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "measlib/foundation/result.h"
#include "measlib/foundation/type_id.h"
#include "measlib/model/config_records.h"
#include "measlib/model/dataset_enums.h"

namespace QvMeasSrv {
namespace Cfg {

// One item a query asks for.
struct QuerySymbol {
    std::uint32_t Flags = 0;       // the "Flags" of the feature description
    std::uint32_t FeatureOid = 0;  // object id of the computing feature; 0 for raw data
    std::string Name;
    std::vector<Symbol> InputSymbols;
    std::vector<Symbol> FeatureInputSymbols;
    PropertyList Properties;

    QuerySymbol() = default;
    // One copy of the symbol as input.
    QuerySymbol(const Symbol& symbol, std::uint32_t featureOid);
    // The scalar symbol of the name and TypeId at the index offset (index
    // group 0xFFFFFFFF) as input.
    QuerySymbol(const std::string& name, QvMeasSrv::TypeId typeId, std::uint32_t indexOffset, std::uint32_t featureOid);
    QuerySymbol(const std::vector<Symbol>& symbols, const std::string& name, std::uint32_t featureOid);

    // FeatureOid 0 and exactly one input symbol.
    bool IsPlainDataSymbol() const noexcept { return FeatureOid == 0 && InputSymbols.size() == 1; }
    bool operator==(const QuerySymbol&) const = default;
};

// One comparison of a filter or condition; its meaning belongs to the query
// filters.
struct Comparison {
    std::uint32_t Flags = 0;
    Symbol Lhs;
    Symbol Rhs;
    std::string Operator;
    double Tolerance = 0.0;

    bool operator==(const Comparison&) const = default;
};

struct FilterConfig {
    std::uint32_t Flags = 0;
    std::string Script;
    std::vector<Symbol> Symbols;
    std::vector<Comparison> Comparisons;
    PropertyList Properties;

    bool operator==(const FilterConfig&) const = default;
};

// Kinds of data transforms.
namespace TransformKind {
inline constexpr std::uint32_t Bitmask = 0;
inline constexpr std::uint32_t ScaleOffset = 1;
inline constexpr std::uint32_t Condition = 2;
inline constexpr std::uint32_t Script = 3;
}  // namespace TransformKind

struct TransformConfig {
    std::uint32_t Flags = 0;  // bit 0: read by the condition transform
    std::uint32_t Kind = TransformKind::Bitmask;
    std::uint64_t Mask = 0;
    double Scale = 0.0;
    double Offset = 0.0;
    std::string Script;
    std::vector<Symbol> Inputs;
    std::vector<Symbol> Outputs;
    std::vector<Comparison> Comparisons;
    PropertyList Properties;

    bool operator==(const TransformConfig&) const = default;
};

struct WindowConfig {
    std::uint32_t Flags = 0;
    DataWindowMode Mode = DataWindowMode::Tumbling;
    std::int64_t Size = 0;
    std::int64_t Hop = 0;
    std::int64_t GapThreshold = 0;
    PropertyList Properties;

    bool operator==(const WindowConfig&) const = default;
};

// Bits of QueryBase::Flags: the two cycle sources, at most one may be set.
namespace QueryFlags {
inline constexpr std::uint32_t ClientCycle = 0x1;
inline constexpr std::uint32_t InternalCycle = 0x2;
}  // namespace QueryFlags

struct QueryBase {
    std::uint32_t Flags = 0;
    std::int64_t StepSize = 0;
    std::int64_t FirstIndex = 0;
    std::int64_t LastIndex = 0;
    // Carried with the record; no rule here reads them.
    std::int64_t Reserved0 = 0;
    std::int64_t Reserved1 = 0;
    PropertyList Properties;
    FilterConfig Filter;
    WindowConfig Window;
    FilterConfig PostFilter;
    std::vector<TransformConfig> Transforms;

    bool operator==(const QueryBase&) const = default;
};

struct DataQuery : QueryBase {
    std::vector<Symbol> DataSymbols;

    bool operator==(const DataQuery&) const = default;
};

struct Query : QueryBase {
    std::int64_t FirstShift = 0;
    std::int64_t LastShift = 0;
    std::vector<QuerySymbol> DataQuerySymbols;
    std::vector<QuerySymbol> FrameQuerySymbols;

    bool operator==(const Query&) const = default;
};

}  // namespace Cfg

// Flags and FeatureOid all ones, the invalid marker as Name, one invalid
// symbol in each symbol list and one invalid property.
Cfg::QuerySymbol MakeInvalidQuerySymbol();

// The base part copied, no shifts, one plain query symbol per data symbol.
Cfg::Query ToQuery(const Cfg::DataQuery& query);

// Every refusal has code 0x70B; the first failing rule is reported.
Result ValidateTransformConfig(const Cfg::TransformConfig& transform);
Result ValidateQueryBase(const Cfg::QueryBase& query);
Result ValidateDataQuery(const Cfg::DataQuery& query);
Result ValidateQuery(const Cfg::Query& query);

}  // namespace QvMeasSrv
