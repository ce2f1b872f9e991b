// The standard nodesets, embedded at build time: namespace 0 in its binary
// form (made from the pinned npm package's XML by qv_opcua_nodesetbin), DI as
// its XML.
#include "opcua/nodeset/embeddednodesets.h"

#define QV_STR2(x) #x
#define QV_STR(x) QV_STR2(x)

asm(".section .rodata\n"
    ".balign 16\n"
    "qv_opcua_ns0_begin:\n"
    ".incbin \"" QV_STR(QV_NODESET_NS0_BINARY) "\"\n"
    "qv_opcua_ns0_end:\n"
    ".byte 0\n"
    ".balign 16\n"
    "qv_opcua_di_begin:\n"
    ".incbin \"" QV_STR(QV_NODESET_DI) "\"\n"
    "qv_opcua_di_end:\n"
    ".byte 0\n"
    ".previous\n");

extern "C" const char qv_opcua_ns0_begin[] __asm__("qv_opcua_ns0_begin");
extern "C" const char qv_opcua_ns0_end[] __asm__("qv_opcua_ns0_end");
extern "C" const char qv_opcua_di_begin[] __asm__("qv_opcua_di_begin");
extern "C" const char qv_opcua_di_end[] __asm__("qv_opcua_di_end");

namespace UaNodeSet {

const char* StandardNodeSetBinary(std::size_t* length) {
  *length = static_cast<std::size_t>(qv_opcua_ns0_end - qv_opcua_ns0_begin);
  return qv_opcua_ns0_begin;
}

const char* DiNodeSet(std::size_t* length) {
  *length = static_cast<std::size_t>(qv_opcua_di_end - qv_opcua_di_begin);
  return qv_opcua_di_begin;
}

}  // namespace UaNodeSet
