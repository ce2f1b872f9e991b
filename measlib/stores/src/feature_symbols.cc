#include <atomic>
#include <string>

#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/error_conversions.h"
#include "measlib/model/dynamic_symbols.h"
#include "measlib/stores/feature_resolution_hook.h"
#include "measlib/stream/aly_dynamic_symbols.h"
#include "store_internal.h"

namespace QvMeasSrv {

namespace {

std::atomic<StoreFeatureResolution> g_resolution{nullptr};

}  // namespace

void InstallStoreFeatureResolution(StoreFeatureResolution resolution) noexcept {
    g_resolution.store(resolution, std::memory_order_release);
}

StoreFeatureResolution InstalledStoreFeatureResolution() noexcept {
    return g_resolution.load(std::memory_order_acquire);
}

Result ResolveStoreFeatureSymbols(const std::vector<FeatureSymbol>& requests, FeatureProvider* provider,
                                  const std::vector<TypeEntryPtr>& typeEntries, std::vector<Cfg::Symbol>& inputs,
                                  std::vector<Cfg::Symbol>& outputs) {
    try {
        inputs.clear();
        outputs.clear();
        bool features = false;
        for (const FeatureSymbol& request : requests)
            features = features || request.FeatureOid != 0;
        const StoreFeatureResolution resolution = InstalledStoreFeatureResolution();
        if (features && provider != nullptr && resolution != nullptr)
            return resolution(requests, *provider, typeEntries, inputs, outputs);
        for (const FeatureSymbol& request : requests) {
            if (request.InputSymbols.empty())
                return Result::FromCodeText(ErrorCode::InvalidParameter, "Feature symbol has no inputs.", QV_HERE);
            if (request.InputSymbols.size() > 1 && request.Name.empty())
                return Result::FromCodeText(ErrorCode::InvalidParameter, "Feature symbol name is empty.", QV_HERE);
            if (request.InputSymbols.size() > 1 && request.FeatureOid == 0)
                return Result::FromCodeText(ErrorCode::InvalidParameter,
                                            "Feature symbol has multiple inputs but no feature oid.", QV_HERE);
            if (request.FeatureOid != 0)
                return Result::FromCodeString(
                    ErrorCode::ServiceNotSupported,
                    "No feature provider can compute feature " + std::to_string(request.FeatureOid) + " of '" +
                        (request.Name.empty() ? request.InputSymbols.front().Name : request.Name) + "'.",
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

Result RestoreFeatureInputSymbols(std::vector<FeatureSymbol>& features) {
    for (FeatureSymbol& feature : features) {
        Result r = AlyRestoreDynamicSymbols(feature.InputSymbols, nullptr);
        if (!r.IsOk())
            return Result::AddContext(
                std::move(r), "Failed convert dynamic analytics symbols to dynamic symbols for '" + feature.Name + "'.",
                QV_HERE);
    }
    return Result();
}

}  // namespace QvMeasSrv
