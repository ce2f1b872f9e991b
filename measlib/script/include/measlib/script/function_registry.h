// The registry of the script language's native functions.
//
// One process-wide registry, created on first use with the built-in
// functions: a table from function name to native function and method entry,
// and a table from type name to that type's rows of operator functions. Each
// table has its own mutex; any thread may use the registry. Names compare
// byte for byte. Built-in names hide host functions of the same name, since
// the parser asks the registry first.
#pragma once

#include <cstdint>

#include "measlib/foundation/result.h"
#include "measlib/model/com_ref.h"
#include "measlib/model/config_records.h"
#include "measlib/model/type_entries.h"
#include "measlib/script/object.h"
#include "measlib/script/operator_tables.h"

namespace QvMeasSrv {

class CallContext;

// Arguments first, then the result object; the count includes the result.
using NativeFunction = Result (*)(std::uint32_t count, Object* objects, CallContext* context);

struct FuncInfo {
    NativeFunction function = nullptr;
    QvComRef<IQvMeasMethodEntry> entry;
};

struct TypeFuncInfo {
    OperatorKernel kernels[kOperatorKernelCount] = {};
    VariadicOperator operators[kVariadicOperatorCount] = {};
};

class FunctionProvider {
  public:
    // The method entry of the name (a new reference) and its function, or
    // null (the function pointer is then left as it was).
    static QvComRef<IQvMeasMethodEntry> FindFunction(const char* name, std::uint32_t length, NativeFunction* function);
    // The entry of the first node, in bucket order, holding the function.
    static QvComRef<IQvMeasMethodEntry> FindFunctionByPointer(NativeFunction function);
    // Registers under the entry's name; a name already present keeps its
    // function and yields its entry with inserted = false.
    static ResultOr<QvComRef<IQvMeasMethodEntry>> AddFunction(const KpwMethodEntry* entry, NativeFunction function,
                                                              bool* inserted);
    static ResultOr<QvComRef<IQvMeasMethodEntry>> AddFunction(const Cfg::MethodInfo& info, NativeFunction function,
                                                              bool* inserted);
    static Result UnregisterFunction(const char* name);

    // The caller keeps the name text valid until the type is removed.
    static Result AddTypeFunctions(const char* typeName, const OperatorKernel* kernels,
                                   const VariadicOperator* operators, bool* added);
    static Result UnregisterTypeFunctions(const char* typeName);

    // Method descriptions (nothing is registered).
    static ResultOr<QvComRef<IQvMeasMethodEntry>> CreateStructCreateMethod(IQvMeasTypeEntry* type);
    static ResultOr<QvComRef<IQvMeasMethodEntry>> CreateConversionMethod(TypeId source, TypeId target);
    static ResultOr<QvComRef<IQvMeasMethodEntry>> CreateUnaryMethod(const char* name, TypeId returnType,
                                                                    TypeId parameterType, const char* parameterName);
    static ResultOr<QvComRef<IQvMeasMethodEntry>> CreateBinaryMethod(const char* name, TypeId returnType,
                                                                     TypeId leftType, TypeId rightType,
                                                                     const char* leftName, const char* rightName);

    // Diagnostics: nodes in use, node capacity and bucket count of the
    // function table.
    static std::uint32_t FunctionCount();
    static std::uint32_t FunctionCapacity();
    static std::uint32_t FunctionBucketCount();
};

// Library start and clean-up hooks; they do nothing else.
Result InitFunctionTables();
Result DeinitFunctionTables();

}  // namespace QvMeasSrv
