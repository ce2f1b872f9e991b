// How the value an element read leaves on the stack is used by the
// instructions that follow it.
#pragma once

#include <cstddef>

namespace QvMeasSrv {

struct ByteCode;

namespace ScriptDetail {

// Whether a copy of the element read by the GETIDX ending just before
// `next` serves exactly as well as a reference to the element: the
// instructions from `next` on, up to the one that takes the value, only
// push values, read them and compute (nothing that could change a list,
// nothing that runs code of the program), and that instruction only reads
// the value (an operator, a conversion, a bound copy, a store of the value,
// a print, a return, a condition, a drop). False when the value may be
// written through or kept as a reference (an increment, ref(), a call that
// receives it) and for anything not known here.
bool ElementCopyServes(const ByteCode& chunk, std::size_t next) noexcept;

// Whether the instruction at `next` is the bound copy of the one value on
// top (`var p = ps[i]`): the element read just before is copied at once,
// so a copy of it serves, and its address need not be handed out.
bool CopiedAtOnce(const ByteCode& chunk, std::size_t next) noexcept;

}  // namespace ScriptDetail
}  // namespace QvMeasSrv
