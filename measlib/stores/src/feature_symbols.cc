#include <string>

#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/error_conversions.h"
#include "measlib/model/dynamic_symbols.h"
#include "store_internal.h"

namespace QvMeasSrv {

Result ResolveStoreFeatureSymbols(const std::vector<FeatureSymbol>& requests, FeatureProvider* provider,
                                  std::vector<Cfg::Symbol>& inputs, std::vector<Cfg::Symbol>& outputs) {
    (void)provider;
    try {
        inputs.clear();
        outputs.clear();
        for (const FeatureSymbol& request : requests) {
            if (request.InputSymbols.empty())
                return Result::FromCodeText(ErrorCode::InvalidParameter, "Feature symbol has no inputs.", QV_HERE);
            if (request.InputSymbols.size() > 1 && request.Name.empty())
                return Result::FromCodeText(ErrorCode::InvalidParameter, "Feature symbol name is empty.", QV_HERE);
            if (request.InputSymbols.size() > 1 && request.FeatureOid == 0)
                return Result::FromCodeText(ErrorCode::InvalidParameter,
                                            "Feature symbol has multiple inputs but no feature oid.", QV_HERE);
            if (request.FeatureOid != 0)
                return Result::FromCodeString(ErrorCode::ServiceNotSupported,
                                              "No feature provider can compute feature " +
                                                  std::to_string(request.FeatureOid) + " of '" +
                                                  (request.Name.empty() ? request.InputSymbols.front().Name
                                                                        : request.Name) +
                                                  "'.",
                                              QV_HERE);
            for (const Cfg::Symbol& input : request.InputSymbols) {
                ResultOr<bool> dynamic = IsDynamicSymbol(input);
                if (!dynamic.IsOk())
                    return std::move(dynamic).TakeResult();
                bool known = false;
                for (const Cfg::Symbol& s : inputs) {
                    if (s.Name == input.Name) {
                        known = true;
                        break;
                    }
                }
                if (!known)
                    inputs.push_back(input);
            }
        }
        return Result();
    } catch (...) {
        return ResultFromCurrentException();
    }
}

}  // namespace QvMeasSrv
