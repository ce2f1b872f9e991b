// What the interpreter's source files share: the call frame and the
// iterator values of for-in loops.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "measlib/script/byte_code.h"
#include "measlib/script/class_objects.h"
#include "measlib/script/collections.h"
#include "measlib/script/interpreter.h"

namespace QvMeasSrv {

struct Interpreter::CallFrame {
    std::size_t start = 0;  // offset of the instruction being executed
    std::size_t ip = 0;     // next byte to read
    std::size_t slots = 0;  // index of slot 0 in the value stack
    std::uint32_t argumentCount = 0;
    // The decoded steps the fast lane ran the frame's function by when it
    // made the frame's last call (the lane's own type, unnamed here): for
    // that call's return, which takes them where the function's code holds
    // the same still, and otherwise looks again.
    void* callerSteps = nullptr;
    // The function the frame runs: its own (`ownChunk`), or the method's
    // that a call of the fast lane reads where it lies, as it does the
    // method's captured variables (below).
    std::shared_ptr<ByteCode> ownChunk;
    const std::shared_ptr<ByteCode>* running = &ownChunk;
    std::vector<std::shared_ptr<UpvalueObject>> upvalues;
    // The function and captured variables of the fast lane's call through
    // the frame before the last, kept for the next call of that function.
    std::shared_ptr<ByteCode> spareChunk;
    // The function of the call before that one, kept the same way (and its
    // captured variables, below).
    std::shared_ptr<ByteCode> olderChunk;
    std::vector<std::shared_ptr<UpvalueObject>> spareUpvalues;
    std::shared_ptr<UpvalueObject> openUpvalues;
    std::string importName;  // a module's top-level code: the module being imported
    std::uint16_t importTarget = 0;
    Object receiver;
    // The receiver's bytes are those of the calling frame's receiver, which
    // holds the instance until this frame has gone (no owner counted):
    // they are forgotten, not released (ForgetReceiver).
    bool borrowedReceiver = false;
    // The frame holds nothing to close, drop or reset when it is entered
    // or left: no captured slots, no import and no receiver. Set where the
    // frame is left so (or entered without a receiver), cleared by what
    // gives it one of them; false only costs the tests it stands for.
    bool bare = false;
    std::shared_ptr<ClassObject> superClass;
    // The captured variables of the two calls before those kept in
    // spareUpvalues, the one run longest ago last (TakeUpvalues; kept
    // after what every call reads).
    std::array<std::vector<std::shared_ptr<UpvalueObject>>, 2> olderUpvalues;
    // The captured variables of the function the frame runs: its own list
    // (`upvalues`), or the method's that a call of the fast lane reads where
    // it lies, no owner counted (the method's class, reached through the
    // frame's receiver, holds it while the frame runs). (A frame is never
    // copied or moved: it lives where the interpreter made it.)
    const std::vector<std::shared_ptr<UpvalueObject>>* captured = &upvalues;

    CallFrame() = default;
    CallFrame(const CallFrame&) = delete;
    CallFrame& operator=(const CallFrame&) = delete;
    const std::vector<std::shared_ptr<UpvalueObject>>& Captured() const noexcept { return *captured; }
    const std::shared_ptr<ByteCode>& Code() const noexcept { return *running; }
    // The frame runs the method's function with its captured variables
    // where they lie, or its own (`ownChunk`, `upvalues`) again: every way
    // into a frame but the lane's method call takes its own before it
    // compares or changes them.
    void Borrow(const ClassMethod& method) noexcept {
        running = &method.code;
        captured = &method.upvalues;
    }
    void OwnFunction() noexcept {
        running = &ownChunk;
        captured = &upvalues;
    }
};

// Empties a frame's receiver that is borrowed from its caller's (true), as
// though it were never there; false, nothing done, for one the frame owns.
inline bool ForgetReceiver(Interpreter::CallFrame& frame) noexcept {
    if (!frame.borrowedReceiver)
        return false;
    std::memset(frame.receiver.Storage(), 0, 16);
    frame.receiver.SetManager(&EmptyManager);
    frame.borrowedReceiver = false;
    return true;
}

// Raises the mark of the value stack's written slots (`reach`) to cover
// the slots below `slots`, with a few more so that a stack growing one slot
// at a time is not widened at every push; false where the stack of
// `capacity` slots has fewer.
inline bool RaiseReach(std::size_t& reach, std::size_t capacity, std::size_t slots) noexcept {
    constexpr std::size_t kReachMargin = 32;
    if (slots > capacity)
        return false;
    const std::size_t raised = capacity - slots < kReachMargin ? capacity : slots + kReachMargin;
    if (raised > reach)
        reach = raised;
    return true;
}

// OP_GETUPVAL of the captured variable at `location`: the value pushed
// into `target` (a slot at the top of the stack).
void ReadCapturedVariable(Object& target, Object& location);

// An iterator value: a heap-held for-in iterator owned by one object.
// Whether the method read by the property instruction at `at` is the
// callee of a call reached straight after it (kept in the chunk's hints).
bool MethodCalledAtOnce(const ByteCode& chunk, std::size_t at);

// An iterator over the value; a LIST, text or array that is no reference
// (the caller lets go of it) is taken over, not copied.
Result MakeIterator(Object& target, Object& iterable);
ForInIterator* GetIterator(const Object& value) noexcept;
// The manager of such a value (its first word the iterator's address).
void* IteratorManager(StorageAction action, Object* self, Object* other, const TypeTag* tag, void* info);

// What a look-ahead makes of one instruction: counted (the values above
// the one looked at changed in `depth`), or the end with its answer.
enum class AheadStep : std::uint8_t { Counted, Yes, No };

// The instructions that only read values and leave one: pushes of a
// local, constant, literal, captured, persistent or global value, and the
// unary, conversion and binary operators (their operand count in the
// instruction's fourth byte); counted into `depth` (true), or not such an
// instruction (false).
inline bool CountRead(const std::vector<std::uint8_t>& code, std::size_t at, std::int64_t& depth) noexcept {
    const std::uint8_t op = code[at];
    switch (op) {
        case OP_GETLOC:
        case OP_CONST:
        case OP_NULL:
        case OP_TRUE:
        case OP_FALSE:
        case OP_GETUPVAL:
        case OP_GETPER:
        case OP_GETGLB: depth += 1; return true;
        case OP_NOT:
        case OP_NEG:
        case OP_INEG:
        case OP_CONVERT:
        case OP_PROMOTEINT: depth += 1 - static_cast<std::int64_t>(code[at + 3]); return true;
        default:
            if (op >= OP_ADD && op <= OP_GREATEREQUAL) {
                depth += 1 - static_cast<std::int64_t>(code[at + 3]);
                return true;
            }
            return false;
    }
}

// Walks at most 64 instructions from `from` with the value looked at
// alone above (depth 1), giving each to `rule(at, depth)` until it
// answers; an instruction that does not fit the code, a counted one that
// takes the value looked at (depth below 1) or the end of the walk answers
// no.
template <class Rule>
bool LookAhead(const ByteCode& chunk, std::size_t from, Rule&& rule) {
    const std::vector<std::uint8_t>& code = chunk.code;
    std::int64_t depth = 1;
    std::size_t at = from;
    for (int steps = 0; steps < 64 && at < code.size(); ++steps) {
        const std::uint32_t length = InstructionLength(chunk, at);
        if (length == 0 || at + length > code.size())
            return false;
        const AheadStep step = rule(at, depth);
        if (step != AheadStep::Counted)
            return step == AheadStep::Yes;
        if (depth < 1)
            return false;
        at += length;
    }
    return false;
}

}  // namespace QvMeasSrv
