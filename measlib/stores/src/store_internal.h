// Helpers shared by the sources of the stores folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "measlib/foundation/result.h"
#include "measlib/stores/store.h"

namespace QvMeasSrv {

class FeatureProvider;

namespace StoreText {

// prefix + level in decimal + ".".
inline std::string LevelMessage(const char* prefix, std::uint32_t level) {
    return std::string(prefix) + std::to_string(level) + ".";
}

}  // namespace StoreText

// Resolves a store's feature symbols into the input symbols of level 0
// (deduplicated by exact name, in request order) and the output symbols of
// the feature level. Plain data symbols (object id 0, one input) contribute
// their input only. Features are resolved with the feature provider through
// the installed feature resolution; without a provider or a resolution a
// feature request is refused with code 0x701.
Result ResolveStoreFeatureSymbols(const std::vector<FeatureSymbol>& requests, FeatureProvider* provider,
                                  const std::vector<TypeEntryPtr>& typeEntries, std::vector<Cfg::Symbol>& inputs,
                                  std::vector<Cfg::Symbol>& outputs);

// Turns the analytics dynamic symbols among each feature symbol's inputs
// back into dynamic-size symbols ("Failed convert dynamic analytics symbols
// to dynamic symbols for '<name>'." in front of a failure).
Result RestoreFeatureInputSymbols(std::vector<FeatureSymbol>& features);

}  // namespace QvMeasSrv
