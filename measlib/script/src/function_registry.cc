// The process-wide function registry and the factories of method
// descriptions.
#include "measlib/script/function_registry.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "measlib/foundation/error_conversions.h"
#include "measlib/model/type_entry_convert.h"
#include "measlib/model/type_entry_queries.h"
#include "measlib/model/type_ids.h"
#include "builtin_registrations_internal.h"
#include "storage_internal.h"

namespace QvMeasSrv {

using namespace ScriptDetail;

namespace {

// Keeps two process-wide tables: one maps a function name to its native function and method
// description, the other maps a type name to its operator rows. Both live in one object that is
// built, with the built-in functions in place, the first time a provider method asks for it.
// Adding looks the name up first, and a name already present keeps its old row and still counts as
// success. The factories at the end only build descriptions and store nothing, so a caller that
// wants one found by name has to add it together with a native function.
struct Registry {
    FunctionTable functions;
    TypeFunctionTable types;

    Registry() {
        // A table without buckets has no place for a row, so construction stops here, before the
        // built-ins are registered.
        if (functions.BucketCount() == 0 || types.BucketCount() == 0)
            throw std::bad_alloc();
        // Only the function table is filled; the type table gets its rows through
        // AddTypeFunctions. The table is handed over as an argument because code reached from this
        // constructor must not call Tables(): entering the initialization of a static again from
        // within it is undefined.
        RegisterBuiltins(functions);
    }
};

// Created on first use; a constructor that throws leaves it to be tried again.
Registry& Tables() {
    // The language lets one thread run the constructor while other first callers wait, so no
    // caller sees a half-filled table.
    static Registry registry;
    return registry;
}

// Holds a table's lock for a scope.
class TableLock {
  public:
    // The destructor gives the lock back on an early return or an exception too. Only a reference
    // is kept, so the table must outlive this object.
    explicit TableLock(ILockable& lock) : lock_(lock) { lock_.Lock(); }
    ~TableLock() { lock_.Unlock(); }
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;

  private:
    ILockable& lock_;
};

// Turns a null description into an OutOfMemory failure, so that the factories below can return its
// answer directly.
ResultOr<QvComRef<IQvMeasMethodEntry>> Described(const Cfg::MethodInfo& info) {
    QvComRef<IQvMeasMethodEntry> entry = CreateMethodEntry(info);
    if (!entry)
        return Fail(ErrorCode::OutOfMemory, "Failed to allocate method description.", QV_HERE);
    return entry;
}

bool IsPrimitive(TypeId type) noexcept { return IsValidTypeId(type); }

}  // namespace

// An empty result means a null name or a name not found, and *function is then left as it was. The
// length comes from the caller, so the name needs no closing zero. Not being wrapped in
// CallGuarded, the call lets a bad_alloc from the first construction of the tables through to its
// caller.
QvComRef<IQvMeasMethodEntry> FunctionProvider::FindFunction(const char* name, std::uint32_t length,
                                                            NativeFunction* function) {
    FunctionTable& table = Tables().functions;
    FuncInfo info;
    if (name == nullptr || !table.Find(BasicStringView<char const>(name, length), info))
        return {};
    if (function != nullptr)
        *function = info.function;
    return info.entry;
}

// Walks the whole table, as rows are keyed by name and not by pointer. A function registered under
// two names gives the description of whichever row ForEach visits first.
QvComRef<IQvMeasMethodEntry> FunctionProvider::FindFunctionByPointer(NativeFunction function) {
    FunctionTable& table = Tables().functions;
    QvComRef<IQvMeasMethodEntry> found;
    bool done = false;
    TableLock lock(table);
    table.ForEach([&](const BasicStringView<char const>&, const FuncInfo& info) {
        // The callback has no way to end the walk, so the flag keeps later matches from replacing
        // the first.
        if (!done && info.function == function) {
            found = info.entry;
            done = true;
        }
    });
    return found;
}

// When the name is taken, the given function is ignored and the existing description comes back
// with *inserted false. Adding "F" with one function and then with another leaves the first in
// force; UnregisterFunction has to come between them to replace it. On a failure *inserted is not
// written.
ResultOr<QvComRef<IQvMeasMethodEntry>> FunctionProvider::AddFunction(const KpwMethodEntry* entry,
                                                                     NativeFunction function, bool* inserted) {
    return CallGuarded([&]() -> ResultOr<QvComRef<IQvMeasMethodEntry>> {
        if (function == nullptr)
            return Fail(ErrorCode::InvalidParameter, "Function is invalid.", QV_HERE);
        if (entry == nullptr)
            return Fail(ErrorCode::InvalidParameter, "Method entry is invalid.", QV_HERE);
        const std::string name = MethodEntryNameString(entry);
        if (name.empty())
            return Fail(ErrorCode::InvalidParameter, "Method name is empty.", QV_HERE);
        FunctionTable& table = Tables().functions;
        FuncInfo existing;
        if (table.Find(BasicStringView<char const>(name.data(), name.size()), existing)) {
            if (inserted != nullptr)
                *inserted = false;
            return existing.entry;
        }
        auto* impl = new (std::nothrow) MethodEntryImpl(entry, true);
        if (impl == nullptr)
            return Fail(ErrorCode::OutOfMemory, "Failed to allocate method info.", QV_HERE);
        QvComRef<IQvMeasMethodEntry> own(impl);
        // The key is read from the new description, which the row holds as well, and not from the
        // local string, which ends with this call.
        const char* key = MethodEntryName(own->GetEntry());
        const BasicStringView<char const> view(key, std::strlen(key));
        // The row and the caller share one description object, each through its own reference.
        if (!table.Insert(view, FuncInfo{function, own}))
            return FailText(ErrorCode::OutOfMemory, "Failed to add function '" + name + "'.", QV_HERE);
        if (inserted != nullptr)
            *inserted = true;
        return own;
    });
}

// Follows the same rules for duplicates and *inserted as the overload above, but builds the
// description from a MethodInfo.
ResultOr<QvComRef<IQvMeasMethodEntry>> FunctionProvider::AddFunction(const Cfg::MethodInfo& info,
                                                                     NativeFunction function, bool* inserted) {
    return CallGuarded([&]() -> ResultOr<QvComRef<IQvMeasMethodEntry>> {
        if (function == nullptr)
            return Fail(ErrorCode::InvalidParameter, "Function is invalid.", QV_HERE);
        if (info.Name.empty())
            return Fail(ErrorCode::InvalidParameter, "Method name is empty.", QV_HERE);
        FunctionTable& table = Tables().functions;
        FuncInfo existing;
        if (table.Find(BasicStringView<char const>(info.Name.data(), info.Name.size()), existing)) {
            if (inserted != nullptr)
                *inserted = false;
            return existing.entry;
        }
        QvComRef<IQvMeasMethodEntry> own = CreateMethodEntry(info);
        if (!own)
            return Fail(ErrorCode::OutOfMemory, "Failed to allocate method info.", QV_HERE);
        const char* key = MethodEntryName(own->GetEntry());
        const BasicStringView<char const> view(key, std::strlen(key));
        // empty() goes by the stored length while strlen stops at the first zero character, so a
        // name that begins with one passes the earlier test and is refused here.
        if (view.Size() == 0 || !table.Insert(view, FuncInfo{function, own}))
            return FailText(ErrorCode::OutOfMemory, "Failed to add function '" + info.Name + "'", QV_HERE);
        if (inserted != nullptr)
            *inserted = true;
        return own;
    });
}

// Removing a name that is not there is a NotFound failure, whereas adding one twice succeeds. The
// name must end with a zero, as no length is passed.
Result FunctionProvider::UnregisterFunction(const char* name) {
    return CallGuarded([&]() -> Result {
        if (name == nullptr || *name == '\0')
            return Fail(ErrorCode::InvalidParameter, "Function name is empty.", QV_HERE);
        if (!Tables().functions.Erase(BasicStringView<char const>(name)))
            return FailText(ErrorCode::NotFound, "Failed to unregister function " + std::string(name) + ".", QV_HERE);
        return Result();
    });
}

// A type's rows are set once and never merged. If the first call gives only kernels and a second
// only operators, the second succeeds with *added false and its operators are not stored; both
// belong in one call, or UnregisterTypeFunctions must come first.
Result FunctionProvider::AddTypeFunctions(const char* typeName, const OperatorKernel* kernels,
                                          const VariadicOperator* operators, bool* added) {
    return CallGuarded([&]() -> Result {
        if (typeName == nullptr || *typeName == '\0')
            return Fail(ErrorCode::InvalidParameter, "Type name is empty.", QV_HERE);
        TypeFunctionTable& table = Tables().types;
        const BasicStringView<char const> key(typeName);
        TypeFuncInfo existing;
        if (table.Find(key, existing)) {
            if (added != nullptr)
                *added = false;
            return Result();
        }
        TypeFuncInfo rows;
        // A non-null array must hold at least the full constant count of entries, since no length
        // is passed; a null one leaves that part of the row as TypeFuncInfo initializes it.
        if (kernels != nullptr)
            std::copy(kernels, kernels + kOperatorKernelCount, rows.kernels);
        if (operators != nullptr)
            std::copy(operators, operators + kVariadicOperatorCount, rows.operators);
        // Insert runs only when TryInsert has refused, and the call fails only when both do.
        if (!table.TryInsert(key, rows) && !table.Insert(key, rows))
            return FailText(ErrorCode::OutOfMemory, "Failed to add functions for type " + std::string(typeName),
                            QV_HERE);
        if (added != nullptr)
            *added = true;
        return Result();
    });
}

Result FunctionProvider::UnregisterTypeFunctions(const char* typeName) {
    return CallGuarded([&]() -> Result {
        if (typeName == nullptr || *typeName == '\0')
            return Fail(ErrorCode::InvalidParameter, "Type name is empty.", QV_HERE);
        if (!Tables().types.Erase(BasicStringView<char const>(typeName))) {
            return FailText(ErrorCode::NotFound,
                            "Failed to unregister functions for type " + std::string(typeName) + ".", QV_HERE);
        }
        return Result();
    });
}

// Describes a function that makes a value of the struct from its subitems, one parameter each in
// their order. A type named "Point" gives the method "CreatePoint" with the type name "Point".
ResultOr<QvComRef<IQvMeasMethodEntry>> FunctionProvider::CreateStructCreateMethod(IQvMeasTypeEntry* type) {
    return CallGuarded([&]() -> ResultOr<QvComRef<IQvMeasMethodEntry>> {
        if (type == nullptr)
            return Fail(ErrorCode::InvalidParameter, "Type is null.", QV_HERE);
        const KpwDatatypeEntry* raw = type->GetEntry();
        if (!DatatypeEntryHasSubItems(raw))
            return Fail(ErrorCode::InvalidParameter, "Type has no subitems.", QV_HERE);
        Cfg::MethodInfo info;
        const std::string name = GetTypeNameString(type);
        info.Id = GetTypeId(type);
        info.TypeGuid = GetTypeGuid(type);
        info.Size = GetTypeByteSize(type);
        // The alignment is the size capped at 8: a size of 4 gives 4, a size of 24 gives 8.
        // Parameters follow the same rule.
        info.AlignSize = std::min<std::uint32_t>(info.Size, 8);
        info.Name = "Create" + name;
        info.TypeName = name;
        for (std::uint16_t i = 0; i < raw->subItemCount; ++i) {
            const KpwDatatypeEntry* sub = DatatypeEntrySubItem(raw, i);
            // A null subitem ends the list, so the description keeps just the parameters before
            // it.
            if (sub == nullptr)
                break;
            Cfg::ParamInfo param;
            param.Id = DatatypeEntryTypeId(sub);
            param.TypeGuid = DatatypeEntryGuid(sub);
            param.Size = DatatypeEntryByteSize(sub);
            param.AlignSize = std::min<std::uint32_t>(param.Size, 8);
            param.Name = DatatypeEntryName(sub);
            param.TypeName = DatatypeEntryBaseTypeNameString(sub);
            info.ParamInfos.push_back(std::move(param));
        }
        return Described(info);
    });
}

// The name is built from both type names, as in "STRING_TO_WSTRING", the form the interpreter
// compares against to recognize that conversion. With two invalid types the failure names the
// target.
ResultOr<QvComRef<IQvMeasMethodEntry>> FunctionProvider::CreateConversionMethod(TypeId source, TypeId target) {
    if (!IsPrimitive(target))
        return Fail(ErrorCode::Mismatch, "Target type is not a primitive type.", QV_HERE);
    if (!IsPrimitive(source))
        return Fail(ErrorCode::Mismatch, "Source type is not a primitive type.", QV_HERE);
    const std::string name = std::string(TypeIdName(source)) + "_TO_" + TypeIdName(target);
    // The order turns round here: the target goes first, as the return type, and the source
    // second, as the parameter.
    return CreateUnaryMethod(name.c_str(), target, source, "?");
}

// A null method or parameter name is replaced by "?".
ResultOr<QvComRef<IQvMeasMethodEntry>> FunctionProvider::CreateUnaryMethod(const char* name, TypeId returnType,
                                                                           TypeId parameterType,
                                                                           const char* parameterName) {
    if (!IsPrimitive(returnType))
        return Fail(ErrorCode::Mismatch, "Return type is not a primitive type.", QV_HERE);
    if (!IsPrimitive(parameterType))
        return Fail(ErrorCode::Mismatch, "Parameter type is not a primitive type.", QV_HERE);
    return CallGuarded([&]() -> ResultOr<QvComRef<IQvMeasMethodEntry>> {
        Cfg::MethodInfo info;
        info.SetName(name != nullptr ? name : "?");
        info.SetReturnType(returnType);
        info.AddParamWithFlags(parameterType, 0, parameterName != nullptr ? parameterName : "?");
        return Described(info);
    });
}

// The left parameter is added before the right, matching the interpreter's stack, where the left
// operand lies below the right. Types are checked in the order return, left, right, and the first
// invalid one is reported.
ResultOr<QvComRef<IQvMeasMethodEntry>> FunctionProvider::CreateBinaryMethod(const char* name, TypeId returnType,
                                                                            TypeId leftType, TypeId rightType,
                                                                            const char* leftName,
                                                                            const char* rightName) {
    if (!IsPrimitive(returnType))
        return Fail(ErrorCode::Mismatch, "Return type is not a primitive type.", QV_HERE);
    if (!IsPrimitive(leftType))
        return Fail(ErrorCode::Mismatch, "Left parameter type is not a primitive type.", QV_HERE);
    if (!IsPrimitive(rightType))
        return Fail(ErrorCode::Mismatch, "Right parameter type is not a primitive type.", QV_HERE);
    return CallGuarded([&]() -> ResultOr<QvComRef<IQvMeasMethodEntry>> {
        Cfg::MethodInfo info;
        info.SetName(name != nullptr ? name : "?");
        info.SetReturnType(returnType);
        info.AddParamWithFlags(leftType, 0, leftName != nullptr ? leftName : "?");
        info.AddParamWithFlags(rightType, 0, rightName != nullptr ? rightName : "?");
        return Described(info);
    });
}

std::uint32_t FunctionProvider::FunctionCount() { return Tables().functions.Count(); }

std::uint32_t FunctionProvider::FunctionCapacity() {
    FunctionTable& table = Tables().functions;
    TableLock lock(table);
    // The number is read before the lock is released, but may be out of date once the caller uses
    // it.
    return table.NodeCapacity();
}

std::uint32_t FunctionProvider::FunctionBucketCount() {
    FunctionTable& table = Tables().functions;
    TableLock lock(table);
    return table.BucketCount();
}

// Has nothing to build, as the first call of Tables() does that.
Result InitFunctionTables() { return Result(); }

// Frees nothing: the registry is a static that lasts until the process ends, so registered
// functions are still found after this call.
Result DeinitFunctionTables() { return Result(); }

}  // namespace QvMeasSrv
