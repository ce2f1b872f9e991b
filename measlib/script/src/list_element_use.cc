// How an element read is used by the instructions after it.
#include "list_element_use.h"

#include <cstdint>
#include <new>

#include "measlib/script/builtins_math.h"
#include "measlib/script/builtins_misc.h"
#include "measlib/script/byte_code.h"
#include "measlib/script/callables.h"

namespace QvMeasSrv::ScriptDetail {

namespace {

// The native function called by the CALLVAR at `offset`, or null.
NativeFunction CalledFunction(const ByteCode& chunk, std::size_t offset) noexcept {
    const std::uint16_t index = chunk.ReadU16(offset + 1);
    if (index >= chunk.constants.size())
        return nullptr;
    const CallableObject* callable = chunk.constants[index].GetCallable();
    return callable != nullptr ? CallableObject::GetNativeFunction(*callable) : nullptr;
}

// Whether the native function only reads the values it is given, keeps no
// reference to them and runs no code of the program: its result stands in
// the place of its arguments, as an operator's does.
bool OnlyReadsArguments(NativeFunction function) noexcept {
    return function == &Builtins::Abs || function == &Builtins::Real || function == &Builtins::Imag ||
           function == &Builtins::Phase || function == &Builtins::Len || function == &Builtins::TypeOf ||
           function == &Builtins::TypeIdOf || function == &Builtins::SizeOf || function == &Builtins::AlignOf;
}

// Instructions looked at after the read before the answer is "unknown".
constexpr int kElementUseWindow = 24;

// The instruction at `at` and its length; false where none lies wholly
// within the code (the walks then answer "unknown").
bool InstructionAt(const ByteCode& chunk, std::size_t at, std::uint8_t& op, std::uint32_t& length) noexcept {
    if (at >= chunk.code.size())
        return false;
    op = chunk.code[at];
    length = InstructionLength(chunk, at);
    return length != 0 && at + length <= chunk.code.size();
}

// Whether the JUMPFALSE at `at` (`length` bytes) is followed by a drop of
// its condition on both ways on.
bool DroppedBothWays(const ByteCode& chunk, std::size_t at, std::uint32_t length) noexcept {
    const std::vector<std::uint8_t>& code = chunk.code;
    const std::size_t target = at + length + chunk.ReadU32(at + 1);
    return at + length < code.size() && code[at + length] == OP_POP && target < code.size() && code[target] == OP_POP;
}

// The operands taken by an instruction that only reads what it takes and
// leaves one value (operators, negations, conversions, joins); false for
// any other instruction.
bool ReadsOnly(const ByteCode& chunk, std::size_t at, std::uint8_t op, std::size_t& taken) noexcept {
    if (op >= OP_ADD && op <= OP_GREATEREQUAL) {
        taken = 2;
        return true;
    }
    switch (op) {
        case OP_NOT:
        case OP_NEG:
        case OP_INEG:
        case OP_CONVERT: taken = 1; return true;
        case OP_STRCAT: taken = chunk.ReadU16(at + 1); return true;
        default: return false;
    }
}

// The answer of ElementCopyServes, worked out from the code; with
// `called`, calls of the program's code are gone past too (and noted
// there).
bool WalkElementUse(const ByteCode& chunk, std::size_t next, bool* called = nullptr) noexcept;
// The answer of KeyedValueUse, worked out from the code.
KeyedUse WalkKeyedUse(const ByteCode& chunk, std::size_t next) noexcept;
// The answer of UsedUpBeforeCode, worked out from the code.
bool WalkUsedUp(const ByteCode& chunk, std::size_t next) noexcept;

// The chunk's table of answers, sized to its code; null where no memory
// is left for it.
std::vector<std::uint8_t>* Answers(const ByteCode& chunk) noexcept {
    std::vector<std::uint8_t>& known = chunk.elementUses;
    if (known.size() != chunk.code.size()) {
        try {
            known.assign(chunk.code.size(), 0);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
    return &known;
}

}  // namespace

bool CopiedAtOnce(const ByteCode& chunk, std::size_t next) noexcept {
    return next + 3 < chunk.code.size() && chunk.code[next] == OP_CALLVAR && chunk.code[next + 3] == 1 &&
           CalledFunction(chunk, next) == &Builtins::Identity;
}

KeyedUse KeyedValueUse(const ByteCode& chunk, std::size_t next) noexcept {
    if (next >= chunk.code.size())
        return KeyedUse::Other;
    std::vector<std::uint8_t>* known = Answers(chunk);
    if (known == nullptr)
        return WalkKeyedUse(chunk, next);
    std::uint8_t& answer = (*known)[next];
    if (((answer >> kKeyedUseShift) & kElementUseBits) == 0)
        answer = static_cast<std::uint8_t>(answer |
                                           (static_cast<std::uint8_t>(WalkKeyedUse(chunk, next)) << kKeyedUseShift));
    return static_cast<KeyedUse>((answer >> kKeyedUseShift) & kElementUseBits);
}

bool ReadAfterCall(const ByteCode& chunk, std::size_t next) noexcept {
    if (next >= chunk.code.size())
        return false;
    auto walk = [&] {
        bool called = false;
        return WalkElementUse(chunk, next, &called) && called;
    };
    std::vector<std::uint8_t>* known = Answers(chunk);
    if (known == nullptr)
        return walk();
    std::uint8_t& answer = (*known)[next];
    if (((answer >> kAfterCallShift) & kElementUseBits) == 0)
        answer = static_cast<std::uint8_t>(answer | ((walk() ? 1 : 2) << kAfterCallShift));
    return ((answer >> kAfterCallShift) & kElementUseBits) == 1;
}

bool UsedUpBeforeCode(const ByteCode& chunk, std::size_t next) noexcept {
    if (next >= chunk.code.size())
        return false;
    std::vector<std::uint8_t>* known = Answers(chunk);
    if (known == nullptr)
        return WalkUsedUp(chunk, next);
    std::uint8_t& answer = (*known)[next];
    if (((answer >> kUsedUpShift) & kElementUseBits) == 0)
        answer = static_cast<std::uint8_t>(answer | ((WalkUsedUp(chunk, next) ? 1 : 2) << kUsedUpShift));
    return ((answer >> kUsedUpShift) & kElementUseBits) == 1;
}

bool ElementCopyServes(const ByteCode& chunk, std::size_t next) noexcept {
    if (next >= chunk.code.size())
        return false;
    std::vector<std::uint8_t>* known = Answers(chunk);
    if (known == nullptr)
        return WalkElementUse(chunk, next);
    std::uint8_t& answer = (*known)[next];
    if ((answer & kElementUseBits) == 0)
        answer = static_cast<std::uint8_t>(answer | (WalkElementUse(chunk, next) ? 1 : 2));
    return (answer & kElementUseBits) == 1;
}

namespace {

bool WalkElementUse(const ByteCode& chunk, std::size_t next, bool* called) noexcept {
    const std::vector<std::uint8_t>& code = chunk.code;
    // Values above the element's value on the stack.
    std::size_t above = 0;
    std::size_t at = next;
    for (int step = 0; step < kElementUseWindow; ++step) {
        std::uint8_t op = 0;
        std::uint32_t length = 0;
        if (!InstructionAt(chunk, at, op, length))
            return false;
        // Operands the instruction takes off the stack and values it leaves.
        std::size_t taken = 0;
        std::size_t left = 0;
        bool onlyReads = false;  // the instruction only reads what it takes
        if (ReadsOnly(chunk, at, op, taken)) {
            left = 1;
            onlyReads = true;
        } else {
            switch (op) {
                case OP_GETLOC:
                case OP_GETGLB:
                case OP_GETUPVAL:
                case OP_CONST:
                case OP_NULL:
                case OP_TRUE:
                case OP_FALSE:
                case OP_GETTHIS: left = 1; break;
                case OP_GETPROP:
                    // A field, member or export read, or a method bound:
                    // no code of the program runs.
                    taken = 1;
                    left = 1;
                    onlyReads = true;
                    break;
                case OP_GETIDX:
                    taken = 2;
                    left = 1;
                    onlyReads = true;
                    break;
                case OP_CALL:
                case OP_INVOKE:
                case OP_NEW:
                    // A function or method called with the values above
                    // (the callee or receiver and its arguments), or a
                    // class constructed: the program's code runs.
                    if (called == nullptr)
                        return false;
                    *called = true;
                    taken = op == OP_NEW ? 1 : code[at + 3] + 1u;
                    if (taken > above)
                        return false;
                    left = 1;
                    break;
                case OP_TOSTR:
                    // The text of an instance is made by a method of the
                    // program: only the value's own text is known to read.
                    return above == 0;
                case OP_CALLVAR: {
                    // A bound copy, or push(list, value) of the value.
                    const NativeFunction function = CalledFunction(chunk, at);
                    const std::uint8_t count = code[at + 3];
                    if (above == 0 && ((function == &Builtins::Identity && count == 1) ||
                                       (function == &Builtins::Push && count == 2)))
                        return true;
                    if (called != nullptr && count <= above) {
                        // A built-in given the values above (the value of
                        // a call's argument, or what may change a list).
                        if (function != &Builtins::Identity && (function == nullptr || !OnlyReadsArguments(function)))
                            *called = true;
                    } else if (function == nullptr || !OnlyReadsArguments(function)) {
                        return false;
                    }
                    taken = count;
                    left = 1;
                    onlyReads = true;
                    break;
                }
                case OP_SETIDX:
                    // The value stored (a copy is kept), the index or the
                    // container; storing anything else could change the list.
                    // (A container stored into after a call is written
                    // through.)
                    return above <= 2 && (called == nullptr || above != 1);
                case OP_SETLOC:
                case OP_SETGLB:
                case OP_SETUPVAL:
                    // The variable takes a copy of the value, which stays
                    // on the stack as the assignment's value.
                    if (above != 0)
                        return false;
                    at += length;
                    continue;
                case OP_POP:
                case OP_PRINT:
                case OP_RETURN: return above == 0;
                case OP_JUMPFALSE:
                    // A condition: the value is dropped on both ways on.
                    return above == 0 && DroppedBothWays(chunk, at, length);
                default: return false;
            }
        }
        if (taken > above)
            return onlyReads;  // the element's value is among the operands
        above = above - taken + left;
        at += length;
    }
    return false;
}

bool WalkUsedUp(const ByteCode& chunk, std::size_t next) noexcept {
    const std::vector<std::uint8_t>& code = chunk.code;
    // Values above the value on the stack.
    std::size_t above = 0;
    std::size_t at = next;
    for (int step = 0; step < kElementUseWindow; ++step) {
        std::uint8_t op = 0;
        std::uint32_t length = 0;
        if (!InstructionAt(chunk, at, op, length))
            return false;
        std::size_t taken = 0;
        std::size_t left = 1;
        if (!ReadsOnly(chunk, at, op, taken)) {
            switch (op) {
                case OP_GETLOC:
                case OP_GETGLB:
                case OP_GETUPVAL:
                case OP_CONST:
                case OP_NULL:
                case OP_TRUE:
                case OP_FALSE:
                case OP_GETTHIS: break;
                case OP_GETPROP:
                    // A field of the value lies within it: followed as the
                    // value itself.
                    if (above == 0) {
                        at += length;
                        continue;
                    }
                    taken = 1;
                    break;
                case OP_GETIDX: taken = 2; break;  // (an element read holds what it hands out itself)
                case OP_SETIDX:
                case OP_SETPROP:
                    // A store into the value, or of it (a copy is kept);
                    // one into anything else may let go of the record.
                    taken = op == OP_SETIDX ? 3 : 2;
                    if (taken <= above)
                        return false;
                    break;
                case OP_PREINC:
                case OP_PREDEC:
                case OP_POSTINC:
                case OP_POSTDEC: taken = 1; break;
                case OP_SETLOC:
                case OP_SETGLB:
                case OP_SETUPVAL:
                    // The variable takes a copy of the value, which stays on
                    // the stack; another variable written may let go of the
                    // record.
                    if (above != 0)
                        return false;
                    at += length;
                    continue;
                case OP_POP:
                case OP_PRINT:
                case OP_RETURN:
                case OP_TOSTR: return above == 0;
                case OP_JUMPFALSE:
                    // A condition: the value is dropped on both ways on.
                    return above == 0 && DroppedBothWays(chunk, at, length);
                case OP_CALL:
                case OP_INVOKE:
                case OP_NEW:
                    // The callee takes the value as it is entered (arguments
                    // as copies, a receiver counted); with the value below,
                    // the program's code runs while it waits.
                    return (op == OP_NEW ? 1u : code[at + 3] + 1u) > above;
                case OP_CALLVAR: {
                    // A built-in that only reads, copies or appends to what
                    // it is given runs no code of the program.
                    const NativeFunction function = CalledFunction(chunk, at);
                    const std::uint8_t count = code[at + 3];
                    if (function != &Builtins::Identity && function != &Builtins::Push &&
                        (function == nullptr || !OnlyReadsArguments(function)))
                        return false;
                    taken = count;
                    break;
                }
                default: return false;
            }
        }
        if (taken > above)
            return true;  // the value is among the operands
        above = above - taken + left;
        at += length;
    }
    return false;
}

KeyedUse WalkKeyedUse(const ByteCode& chunk, std::size_t next) noexcept {
    const std::vector<std::uint8_t>& code = chunk.code;
    // Values above the value read on the stack; whether only variables and
    // constants were pushed (and the value read in turn) since.
    std::size_t above = 0;
    bool pushesOnly = true;
    bool ofElement = false;  // an element of the value read is followed
    std::size_t at = next;
    for (int step = 0; step < kElementUseWindow; ++step) {
        std::uint8_t op = 0;
        std::uint32_t length = 0;
        if (!InstructionAt(chunk, at, op, length))
            return KeyedUse::Other;
        std::size_t taken = 0;
        std::size_t left = 0;
        bool onlyReads = false;
        if (ReadsOnly(chunk, at, op, taken)) {
            left = 1;
            onlyReads = true;
        } else {
            switch (op) {
                case OP_GETLOC:
                case OP_GETGLB:
                case OP_GETUPVAL:
                case OP_CONST:
                case OP_NULL:
                case OP_TRUE:
                case OP_FALSE:
                    above += 1;
                    at += length;
                    continue;
                case OP_GETIDX:
                    if (above == 1) {
                        // An element of the value read: followed as the
                        // value itself.
                        above = 0;
                        ofElement = true;
                        at += length;
                        continue;
                    }
                    taken = 2;
                    left = 1;
                    onlyReads = true;
                    break;
                case OP_PREINC:
                case OP_PREDEC:
                case OP_POSTINC:
                case OP_POSTDEC: return above == 0 && pushesOnly ? KeyedUse::WrittenAtOnce : KeyedUse::Other;
                case OP_SETIDX:
                    // The value read written into, its copy stored, or read
                    // as the index; storing anything else may change it.
                    if (above == 1)
                        return pushesOnly ? KeyedUse::WrittenAtOnce : KeyedUse::Other;
                    return above == 0 || above == 2 ? KeyedUse::Read : KeyedUse::Other;
                case OP_TOSTR: return above == 0 ? KeyedUse::Read : KeyedUse::Other;
                case OP_CALLVAR: {
                    const NativeFunction function = CalledFunction(chunk, at);
                    const std::uint8_t count = code[at + 3];
                    // A copy of an element of the value read may open an
                    // element's step, which the fast lane makes in place
                    // where the element is read.
                    if (above == 0 && ((function == &Builtins::Identity && count == 1 && !ofElement) ||
                                       (function == &Builtins::Push && count == 2)))
                        return KeyedUse::Read;
                    return KeyedUse::Other;
                }
                case OP_SETLOC:
                case OP_SETGLB:
                case OP_SETUPVAL:
                    if (above != 0)
                        return KeyedUse::Other;
                    pushesOnly = false;
                    at += length;
                    continue;
                case OP_POP:
                case OP_PRINT:
                case OP_RETURN: return above == 0 ? KeyedUse::Read : KeyedUse::Other;
                case OP_JUMPFALSE:
                    return above == 0 && DroppedBothWays(chunk, at, length) ? KeyedUse::Read : KeyedUse::Other;
                default: return KeyedUse::Other;
            }
        }
        if (taken > above)
            return onlyReads ? KeyedUse::Read : KeyedUse::Other;
        above = above - taken + left;
        pushesOnly = false;
        at += length;
    }
    return KeyedUse::Other;
}

}  // namespace

// (The scan that Interpreter::WritesIntoElement makes at the frame's ip.)
bool WritesIntoElement(const ByteCode& chunk, std::size_t at) noexcept {
    for (int step = 0; step < 64 && at < chunk.code.size(); ++step) {
        const std::uint8_t op = chunk.code[at];
        if (op == OP_SETPROP || (op >= OP_PREINC && op <= OP_POSTDEC))
            return true;
        if (op == OP_GETPROP) {
            at += InstructionLength(chunk, at);
            continue;
        }
        if ((op == OP_CONST || op == OP_GETLOC) && at + 3 < chunk.code.size() &&
            (chunk.code[at + 3] == OP_GETIDX || chunk.code[at + 3] == OP_SETIDX)) {
            at += 3;
            if (chunk.code[at] == OP_SETIDX)
                return true;
            at += 1;
            continue;
        }
        return false;
    }
    return false;
}

}  // namespace QvMeasSrv::ScriptDetail
