// A chain of script values and callables evaluated one item per step, like a
// postfix expression: a value is pushed; a callable takes as many values as
// its method entry declares parameters, is called with them and a result
// object, and leaves its result in their place. Callables run without a call
// context (native functions only).
//
// Step answers 1800 while items remain and success once the chain is done
// (the output object then holds the value on top of the stack).
#pragma once

#include <cstdint>
#include <vector>

#include "measlib/foundation/result.h"
#include "measlib/script/object.h"
#include "measlib/script/value_stack.h"

namespace QvMeasSrv {

struct CallInfo {
    std::uint32_t parameterCount = 0;
    TypeId returnType = TypeId::OBJECT;
};

class CallStack {
  public:
    CallStack() = default;
    explicit CallStack(const std::vector<Object>& items);
    CallStack(const CallStack&) = delete;
    CallStack& operator=(const CallStack&) = delete;

    Result Append(const std::vector<Object>& items);
    Result Push(const Object& item);
    Result Reset(const std::vector<Object>& items);
    Result Prepare();
    Result Step(Object& output);
    bool IsValid() const noexcept;
    const Object& At(std::uint32_t index) const { return items_.at(index); }
    std::uint32_t Size() const noexcept { return static_cast<std::uint32_t>(items_.size()); }

  private:
    std::size_t item_ = 0;
    ValueStack stack_;
    std::size_t info_ = 0;
    std::vector<Object> storage_;
    std::vector<Object> items_;
    std::vector<CallInfo> infos_;
    bool prepared_ = false;
};

}  // namespace QvMeasSrv
