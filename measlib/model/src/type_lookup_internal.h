// Type look-up by a name given as a text view.
#pragma once

#include <cstdint>
#include <string_view>

#include "measlib/model/type_catalogue.h"

namespace QvMeasSrv {

// The resolver first, then the global type catalogue; empty when not found.
inline TypeEntryPtr ResolveTypeName(std::string_view name, ITypeResolver* resolver) {
    if (name.empty())
        return TypeEntryPtr();
    return ResolveType(name.data(), static_cast<std::uint32_t>(name.size()), resolver);
}

}  // namespace QvMeasSrv
