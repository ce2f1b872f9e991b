// How the value an element read leaves on the stack is used by the
// instructions that follow it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace QvMeasSrv {

struct ByteCode;

namespace ScriptDetail {

// Whether a copy of the element read by the GETIDX ending just before
// `next` serves exactly as well as a reference to the element: the
// instructions from `next` on, up to the one that takes the value, only
// push values, read them and compute (nothing that could change a list,
// nothing that runs code of the program), and that instruction only reads
// the value (an operator, a conversion, a bound copy, a built-in that only
// reads its arguments such as abs() or len(), a store of the value, a
// print, a return, a condition, a drop). False when the value may be
// written through or kept as a reference (an increment, ref(), any other
// call that receives it) and for anything not known here.
bool ElementCopyServes(const ByteCode& chunk, std::size_t next) noexcept;

// Whether the value read by the GETIDX ending just before `next` is taken
// as ElementCopyServes' readers take it, only read, but with a call of the
// program's code (a function, a method, a constructor) before: the call
// may replace or drop the container, so the value is read before it, as a
// copy (a reference would outlive the element).
bool ReadAfterCall(const ByteCode& chunk, std::size_t next) noexcept;

// Whether the instructions from `at` on, after a read of an element of an
// array of structs, write into that element (a member's store or step,
// through member and element reads of it): the element is a struct made of
// the array's bytes, so such a write would change that copy alone.
bool WritesIntoElement(const ByteCode& chunk, std::size_t at) noexcept;

// Whether the instruction at `next` is the bound copy of the one value on
// top (`var p = ps[i]`): the element read just before is copied at once,
// so a copy of it serves, and its address need not be handed out.
bool CopiedAtOnce(const ByteCode& chunk, std::size_t next) noexcept;

// How the value of a MAP or DICT read through a reference by the GETIDX
// ending just before `next` (a reference to the value where the record
// keeps it) is used by the instructions from `next` on.
enum class KeyedUse : std::uint8_t {
    // Only read (through element reads of it in turn, too) before anything
    // could change or copy a collection: the reference may point into a
    // record other copies share.
    Read = 1,
    // Written through at once (a store into it, or into an element of it
    // read in turn, or a step of it, with nothing but pushes of variables
    // and constants before): the record must be the container's own, but
    // the reference ends with the write.
    WrittenAtOnce = 2,
    // Anything else (kept, passed, or not known here): the record must be
    // the container's own and stay so while the reference may live.
    Other = 3,
};
KeyedUse KeyedValueUse(const ByteCode& chunk, std::size_t next) noexcept;
// Whether the value left by the instruction ending just before `next` (a
// reference into a list, MAP or DICT record) is used up before any code of
// the program can run or any collection can change: the instructions from
// `next` on, up to the one that takes the value, only push values, read
// them, compute or follow fields of the value, and that instruction runs no
// code of the program before it is done with the value. False for anything
// else and for anything not known here: the record must then be kept (held)
// while the reference may be in use.
bool UsedUpBeforeCode(const ByteCode& chunk, std::size_t next) noexcept;

// Where the two answers are kept for each instruction (in the chunk's
// elementUses): ElementCopyServes' in the low two bits (1 yes, 2 no),
// KeyedValueUse's in the two above, ReadAfterCall's in the two above those
// (1 yes, 2 no), UsedUpBeforeCode's in the top two (1 yes, 2 no); 0 while
// not worked out.
inline constexpr std::uint8_t kElementUseBits = 3;
inline constexpr unsigned kKeyedUseShift = 2;
inline constexpr unsigned kAfterCallShift = 4;
inline constexpr unsigned kUsedUpShift = 6;

}  // namespace ScriptDetail
}  // namespace QvMeasSrv
