// Shared inside the type model: the deduction of TypeId, type GUID and size
// from what an entry offers, and the message of a damaged entry.
#pragma once

#include <cstdint>
#include <string_view>

#include "measlib/foundation/guid.h"
#include "measlib/foundation/type_id.h"

namespace QvMeasSrv {

// "Entry content exceeds its entry length." (code 0x706)
extern const char kEntryDamagedMessage[];

struct DeducedType {
    TypeId id = TypeId::None;
    GUID guid = kZeroGuid;
    std::uint32_t size = 0;
};

// TypeId: of the type-naming text, else `existing` when the text is empty,
// then of the KPW number, then (when usable) of the stored GUID. GUID: the
// stored one, else of the text, else of the TypeId. Size: the field, else the
// TypeId's size.
DeducedType DeduceType(std::string_view text, TypeId existing, std::uint32_t dataType, bool guidUsable,
                       const GUID& stored, std::uint32_t sizeField) noexcept;

}  // namespace QvMeasSrv
