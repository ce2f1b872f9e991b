// Resolution of array type names that nobody has registered yet: when no
// resolver knows the name, it is parsed as an array declaration, the element
// type is resolved, a zero-based array type of the element's name and size is
// built and registered in the global type catalogue, and that entry is the
// answer. Besides the entry the operation reports the type's TypeId and byte
// size.
#pragma once

#include <cstdint>

#include "measlib/foundation/result.h"
#include "measlib/model/type_catalogue.h"

namespace QvMeasSrv {

class ITypeResolver;

// `name` must be NUL-terminated (the parse reads it to its NUL); `length` is
// used for the first look-up. A null resolver means the global type
// catalogue. The outputs are written only on success.
ResultOr<TypeEntryPtr> ResolveArrayType(const char* name, std::uint32_t length, ITypeResolver* resolver, TypeId& typeId,
                                        std::uint32_t& byteSize);
ResultOr<TypeEntryPtr> ResolveArrayType(const char* name, std::uint32_t length, TypeId& typeId,
                                        std::uint32_t& byteSize);

}  // namespace QvMeasSrv
