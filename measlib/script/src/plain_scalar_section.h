// The section of the program that holds the storage managers of the plain
// scalars (BOOL ... LREAL) and nothing else: the linker names its bounds, so
// that a subtraction and a compare of a manager's address tell a plain
// scalar, without a load.
#pragma once

#include <cstdint>

#include "measlib/script/object.h"

#define QV_PLAIN_SCALAR_SECTION "qv_plain_scalars"

// (The bounds are those of the module's own section: hidden, so that they
// bind within the module that holds the managers.)
extern "C" {
[[gnu::visibility("hidden")]] extern const char __start_qv_plain_scalars[];
[[gnu::visibility("hidden")]] extern const char __stop_qv_plain_scalars[];
}

namespace QvMeasSrv::ScriptDetail {

// The address where the section starts, and its length.
[[gnu::always_inline]] inline std::uintptr_t PlainScalarSectionStart() noexcept {
    return reinterpret_cast<std::uintptr_t>(__start_qv_plain_scalars);
}
[[gnu::always_inline]] inline std::uintptr_t PlainScalarSectionLength() noexcept {
    return reinterpret_cast<std::uintptr_t>(__stop_qv_plain_scalars) - PlainScalarSectionStart();
}

// Whether the manager lies in the section of `length` bytes (the section's,
// as a rule, kept where it is read at once).
[[gnu::always_inline]] inline bool InPlainScalarSection(StorageManager manager, std::uintptr_t length) noexcept {
    return reinterpret_cast<std::uintptr_t>(manager) - PlainScalarSectionStart() < length;
}

}  // namespace QvMeasSrv::ScriptDetail
