// The compiler of script text into byte code.
#pragma once

#include <cstddef>
#include <memory>

#include "measlib/foundation/result.h"

namespace QvMeasSrv {

class IScriptRTE;
struct ByteCode;

class Compiler {
  public:
    Compiler() = default;
    virtual ~Compiler() = default;
    // Parses the text and compiles it into the byte code.
    virtual Result Compile(const char* text, std::size_t length, const std::shared_ptr<ByteCode>& code,
                           IScriptRTE* rte);
};

}  // namespace QvMeasSrv
