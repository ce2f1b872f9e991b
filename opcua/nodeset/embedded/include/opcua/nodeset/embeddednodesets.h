// The standard nodesets built into the program from the pinned npm package.
#pragma once

#include <cstddef>

namespace UaNodeSet {

// Namespace 0 in the binary node set form (uanodesetbinary.h), made from the
// standard NodeSet2 XML during the build.
const char* StandardNodeSetBinary(std::size_t* length);
// The device-integration (DI) NodeSet2 XML document.
const char* DiNodeSet(std::size_t* length);

}  // namespace UaNodeSet
