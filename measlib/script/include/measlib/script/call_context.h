// The context a running interpreter hands to every call it makes: a word the
// interpreter manages, the run-time environment and the interpreter itself.
// Callables outside an interpreter run (the call chain evaluator) pass no
// context.
#pragma once

#include <cstdint>

namespace QvMeasSrv {

class IScriptRTE;
class Interpreter;

class CallContext {
  public:
    CallContext() noexcept = default;
    CallContext(Interpreter* interpreter, IScriptRTE* rte, std::uint64_t value = 0) noexcept
        : value_(value), rte_(rte), interpreter_(interpreter) {}

    std::uint64_t Value() const noexcept { return value_; }
    IScriptRTE* Rte() const noexcept { return rte_; }
    Interpreter* GetInterpreter() const noexcept { return interpreter_; }

  private:
    std::uint64_t value_ = 0;
    IScriptRTE* rte_ = nullptr;
    Interpreter* interpreter_ = nullptr;
};

using ScriptCallContext = CallContext;

}  // namespace QvMeasSrv
