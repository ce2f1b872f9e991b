// Storage of the two pattern kinds: REGEX (a compiled regular expression
// held inline as a shared pointer) and GLOB (a heap record with the
// separator set and the shared compiled expression of a wildcard pattern).
// Copies share the compiled expression; its owners are counted atomically.
// The whole-value operations (Object::Swap, MoveAssign, DestroyValue,
// BindTypeEntry) are declared with Object.
#pragma once

#include "measlib/foundation/regex.h"
#include "measlib/foundation/wildcard.h"
#include "measlib/script/object.h"

namespace QvMeasSrv {

extern const TypeTag kRegexTag;
extern const TypeTag kGlobTag;

inline constexpr std::uint32_t kGlobRecordSize = 40;

void* RegexManager(StorageAction action, Object* self, Object* other, const TypeTag* tag, void* info);
void* GlobManager(StorageAction action, Object* self, Object* other, const TypeTag* tag, void* info);

}  // namespace QvMeasSrv
