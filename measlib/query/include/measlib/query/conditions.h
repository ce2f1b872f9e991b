// Typed comparisons over raw sample memory.
//
// A DataCondition compares a left and a right operand, each described by a
// symbol (its type name) and bound to bytes of a sample or a constant: both
// sides are converted to their common type and one comparison function,
// chosen by an operator text ("==", "<=", "startswith", "like", ...), writes
// a BOOL verdict. Values, conversions and comparison kernels are those of the
// script language. A CompoundCondition joins conditions with And or Or and
// evaluates them with short-circuit.
//
// Calling order: Init (Add) once, then per sample SetSourceData and Evaluate.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "measlib/foundation/result.h"
#include "measlib/model/config_records.h"
#include "measlib/model/dataset_enums.h"
#include "measlib/model/type_entries.h"
#include "measlib/script/object.h"
#include "measlib/script/operator_tables.h"

namespace QvMeasSrv {

class ITypeResolver;

class DataCondition {
  public:
    // Comparison function: (lhs, rhs, result) writing a BOOL into result.
    using BinaryFunction = OperatorKernel;
    using ConversionFunction = ConversionKernel;

    DataCondition() = default;
    DataCondition(DataCondition&& other) noexcept;
    DataCondition& operator=(DataCondition&& other) noexcept;
    DataCondition(const DataCondition&) = delete;
    DataCondition& operator=(const DataCondition&) = delete;
    ~DataCondition() = default;

    // Resolves both types, their common type, the conversions and the
    // function. A tolerance above 0 makes "==" / "!=" on REAL or LREAL an
    // absolute, inclusive tolerant comparison.
    Result Init(const Cfg::Symbol& lhs, const Cfg::Symbol& rhs, const std::string& operatorText,
                ITypeResolver* resolver, double tolerance);
    // Binds the operands to bytes that stay valid until the next call.
    Result SetSourceData(const void* lhsData, std::uint32_t lhsSize, const void* rhsData, std::uint32_t rhsSize);
    Result Evaluate();
    bool ResultIsTrue() const noexcept;
    bool ResultIsFalse() const noexcept;

  private:
    void MoveFrom(DataCondition& other) noexcept;
    Result ParseOperator(const std::string& operatorText);

    Object result_;
    Object lhsView_;
    Object lhsValue_;
    Object rhsView_;
    Object rhsValue_;
    TypeEntryPtr lhsType_;
    TypeEntryPtr rhsType_;
    TypeEntryPtr commonType_;
    BinaryFunction function_ = nullptr;
    ConversionFunction lhsConversion_ = nullptr;
    ConversionFunction rhsConversion_ = nullptr;
    double tolerance_ = 0.0;
    std::uint8_t commonTypeId_ = 0xFF;
    bool tolerant_ = false;
    bool negate_ = false;
    // Which of eq, ne, lt, gt, le, ge the operator chose; -1 for a word operator.
    int rowEntry_ = -1;
};

class CompoundCondition {
  public:
    // Appends the condition only when its Init succeeds.
    Result Add(const Cfg::Symbol& lhs, const Cfg::Symbol& rhs, const std::string& operatorText, ITypeResolver* resolver,
               double tolerance);
    void SetLogic(Combinator combinator) noexcept { combinator_ = combinator; }
    Combinator Logic() const noexcept { return combinator_; }
    // One data pointer and one size per side and condition, in list order.
    Result SetSourceData(const void* const* lhsData, std::size_t lhsDataCount, const std::uint32_t* lhsSizes,
                         std::size_t lhsSizeCount, const void* const* rhsData, std::size_t rhsDataCount,
                         const std::uint32_t* rhsSizes, std::size_t rhsSizeCount);
    // An empty list holds under both combinators.
    Result Evaluate();
    bool Verdict() const noexcept { return result_; }
    std::size_t Count() const noexcept { return conditions_.size(); }
    Result Clear();

  private:
    std::vector<DataCondition> conditions_;
    Combinator combinator_ = Combinator::And;
    bool result_ = false;
};

}  // namespace QvMeasSrv
