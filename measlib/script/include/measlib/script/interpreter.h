// The virtual machine that runs compiled chunks.
#pragma once

#include <cstdint>
#include <memory>

#include "measlib/foundation/result.h"
#include "measlib/script/object.h"

namespace QvMeasSrv {

class IScriptRTE;
struct ByteCode;

class Interpreter {
  public:
    virtual ~Interpreter() = default;
    // Runs the chunk with the arguments and returns the value it returns.
    virtual ResultOr<Object> Execute(const std::shared_ptr<ByteCode>& code, Object* arguments,
                                     std::uint32_t count, IScriptRTE* rte) = 0;
};

}  // namespace QvMeasSrv
