// The function table of the registry and the filling with the built-ins.
#pragma once

#include "measlib/foundation/hash_table.h"
#include "measlib/script/function_registry.h"

namespace QvMeasSrv::ScriptDetail {

using FunctionTable = HashTable<BasicStringView<char const>, FuncInfo>;
using TypeFunctionTable = HashTable<BasicStringView<char const>, TypeFuncInfo>;

// Registers every built-in, in the registration order, without the lock.
// Throws when a method entry cannot be made.
void RegisterBuiltins(FunctionTable& table);

// The number of registrations (names registered twice count twice).
std::uint32_t BuiltinRegistrationCount() noexcept;

}  // namespace QvMeasSrv::ScriptDetail
