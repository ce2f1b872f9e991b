// The per-type operator tables of the script language: kernels that work on
// values, and variadic entries that check an argument count and call them.
// One row per TypeId (0 OBJECT ... 15 WSTRING); a type id above 15 reads as
// row 0, and a target id above 15 as column 0.
//
// Columns: 0-21 binary operators, 22-24 unary ones, 25-39 conversions to the
// type id (column - 24), 40-44 in-place operators, and in the variadic table
// 45-57 the reductions over several inputs. A cell that its row does not
// support answers "not supported" (0x701).
#pragma once

#include <array>
#include <cstdint>

#include "measlib/foundation/result.h"
#include "measlib/script/object.h"

namespace QvMeasSrv {

class CallContext;

inline constexpr std::uint32_t kOperatorKernelCount = 45;
inline constexpr std::uint32_t kVariadicOperatorCount = 58;
inline constexpr std::uint32_t kFirstConversionIndex = 25;  // entry 24 + target type id

// Binary kernels take (lhs, rhs, destination); unary ones (source,
// destination, null).
using OperatorKernel = Result (*)(Object* a, Object* b, Object* c);
// The operands then the destination; the count includes the destination.
using VariadicOperator = Result (*)(std::uint32_t count, Object* objects, CallContext* context);
using ConversionKernel = OperatorKernel;

using OperatorKernelTable = std::array<std::array<OperatorKernel, kOperatorKernelCount>, 16>;
using VariadicOperatorTable = std::array<std::array<VariadicOperator, kVariadicOperatorCount>, 16>;
using VariadicConversionTable = std::array<std::array<VariadicOperator, 16>, 16>;
using ConversionKernelTable = std::array<std::array<OperatorKernel, 16>, 16>;

extern const OperatorKernelTable kOperatorKernelTable;
extern const VariadicOperatorTable kVariadicOperatorTable;
extern const VariadicConversionTable kVariadicConversionTable;
extern const ConversionKernelTable kConversionKernelTable;

// The row of a type (ids above 15 give row 0).
const OperatorKernel* GetOperatorKernels(std::uint8_t type) noexcept;
const VariadicOperator* GetVariadicOperators(std::uint8_t type) noexcept;
// The cell (source, target); null for target OBJECT.
VariadicOperator GetVariadicConversion(std::uint8_t source, std::uint8_t target) noexcept;
ConversionKernel GetConversionKernel(std::uint8_t source, std::uint8_t target) noexcept;

// Operators for operands whose types are known only when they run: binary
// column `index` (0-21) in the common type of the operands' promoted types,
// or in `fallback` (the type known when compiling) where an operand is not
// a plain scalar; unary column `index` (22-24, 41, 42) in the row of the
// operand's type. Null for other columns.
VariadicOperator GetDynamicBinaryOperator(std::uint32_t index, std::uint8_t fallback) noexcept;
VariadicOperator GetDynamicUnaryOperator(std::uint32_t index) noexcept;
// The conversion of any value to basic type `type` (1-15) that the compiler
// emits for a value of unknown type; null for other types.
VariadicOperator DynamicConversionTo(std::uint8_t type) noexcept;
// The basic type (1-15) of a plain scalar, the reference followed; else 0.
std::uint8_t RunTimeScalarType(const Object& value) noexcept;
// `value` (the reference followed) converted to the basic type into `out`,
// as the conversion the compiler emits for a value of that type (or of
// unknown type) would.
Result ConvertToBasicType(const Object& value, std::uint8_t type, Object& out, CallContext* context);

}  // namespace QvMeasSrv
