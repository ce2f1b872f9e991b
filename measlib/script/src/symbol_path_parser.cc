/*
 * Turns a method call found in a symbol path, whose arguments are typed raw bytes, into one whose
 * arguments are owned script objects, giving up at the first argument that cannot be converted.
 */
#include "measlib/script/symbol_path_parser.h"

#include <string>

#include "measlib/foundation/error_conversions.h"
#include "measlib/model/type_entry_convert.h"
#include "measlib/model/type_entry_queries.h"
#include "measlib/script/object_types.h"

namespace QvMeasSrv {

ResultOr<SymbolMethodCall> MakeSymbolMethodCall(const SymbolPathMethodCall& call) {
    return CallGuarded([&]() -> ResultOr<SymbolMethodCall> {
        SymbolMethodCall out;
        out.type = call.type;
        out.method = call.method;
        const KpwMethodEntry* method = call.method ? call.method->GetEntry() : nullptr;
        for (std::size_t i = 0; i < call.arguments.size(); ++i) {
            const SymbolPathArgument& argument = call.arguments[i];
            ResultOr<Object> value = CreateReadOnlyViewOfType(argument.type.Get(), argument.data.data());
            Result made = value.GetResult();
            // The view is built directly on argument.data, so it is replaced by an owned object
            // before it is stored in out. From here made holds the outcome of whichever of the two
            // steps ran last.
            if (made.IsOk())
                made = Object::MakeOwned(*value);
            if (!made.IsOk()) {
                const std::string name = ParamEntryNameString(MethodEntryParam(method, static_cast<std::uint16_t>(i)));
                return Result::AddContext(made, "Failed to create object for method parameter " + name + ".", QV_HERE);
            }
            out.arguments.push_back(std::move(*value));
        }
        return out;
    });
}

}  // namespace QvMeasSrv
