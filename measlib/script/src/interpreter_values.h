// What the interpreter's source files share: the call frame and the
// iterator values of for-in loops.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "measlib/script/class_objects.h"
#include "measlib/script/collections.h"
#include "measlib/script/interpreter.h"

namespace QvMeasSrv {

struct Interpreter::CallFrame {
    std::size_t start = 0;  // offset of the instruction being executed
    std::size_t ip = 0;     // next byte to read
    std::size_t slots = 0;  // index of slot 0 in the value stack
    std::uint32_t argumentCount = 0;
    std::shared_ptr<ByteCode> chunk;
    std::vector<std::shared_ptr<UpvalueObject>> upvalues;
    std::shared_ptr<UpvalueObject> openUpvalues;
    std::string importName;  // a module's top-level code: the module being imported
    std::uint16_t importTarget = 0;
    Object receiver;
    std::shared_ptr<ClassObject> superClass;
};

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
Result MakeIterator(Object& target, const Object& iterable);
ForInIterator* GetIterator(const Object& value) noexcept;

}  // namespace QvMeasSrv
