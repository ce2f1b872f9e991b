// Symbol expansion for codecs: the symbols of one buffer become the ordered
// list of leaves that start on a byte boundary and have whole bytes.
// Structures and arrays of structures are opened down to their members;
// arrays of other types, string arrays and unions stay whole; pointers and
// references become unsigned integers; bit-valued symbols are packed into
// unsigned integer leaves.
#pragma once

#include <cstddef>
#include <vector>

#include "measlib/foundation/result.h"
#include "measlib/model/config_records.h"

namespace QvMeasSrv {

class ITypeResolver;

// The deepest nesting the expansion opens.
inline constexpr std::uint64_t kMaxCodecNestingDepth = 2048;

// `out` is cleared first; on failure it holds the leaves made so far. A
// null resolver means the global type catalogue.
Result ExpandSymbols(const Cfg::Symbol* symbols, std::size_t count, ITypeResolver* resolver,
                     std::vector<Cfg::Symbol>& out);

}  // namespace QvMeasSrv
