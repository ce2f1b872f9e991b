#include "atlcom/bstr.h"

#include <cstdlib>
#include <cstring>

namespace QvAtlCom {
namespace {

// One block: length prefix, n bytes, terminating zero. Bytes come from text, or
// are zero when text is null.
BSTR AllocBlock(const char* text, uint32_t n) {
    auto* block = static_cast<uint8_t*>(std::malloc(sizeof(uint32_t) + size_t{n} + 1));
    if (!block)
        return nullptr;
    std::memcpy(block, &n, sizeof n);
    char* s = reinterpret_cast<char*>(block + sizeof(uint32_t));
    if (text)
        std::memcpy(s, text, n);
    else
        std::memset(s, 0, n);
    s[n] = '\0';
    return s;
}

}  // namespace

BSTR SysAllocString(const char* text) {
    if (!text)
        return nullptr;
    size_t n = std::strlen(text);
    if (n > UINT32_MAX - 8)
        return nullptr;
    return AllocBlock(text, static_cast<uint32_t>(n));
}

BSTR SysAllocStringLen(const char* text, uint32_t n) {
    if (n == 0 || n > UINT32_MAX - 8)
        return nullptr;
    return AllocBlock(text, n);
}

BSTR SysAllocStringByteLen(const char* text, uint32_t n) { return SysAllocStringLen(text, n); }

int SysReAllocString(BSTR* s, const char* text) {
    if (!s || !text)
        return 0;
    // The new copy is made before the old string goes, so text may point into it.
    BSTR copy = SysAllocString(text);
    SysFreeString(*s);
    *s = copy;
    return copy ? 1 : 0;
}

int SysReAllocStringLen(BSTR* s, const char* text, uint32_t n) {
    if (!s || !text || n == 0 || std::strlen(text) < n)
        return 0;
    BSTR copy = SysAllocStringLen(text, n);
    if (!copy)
        return 0;
    SysFreeString(*s);
    *s = copy;
    return 1;
}

void SysFreeString(BSTR s) {
    if (s)
        std::free(s - sizeof(uint32_t));
}

uint32_t SysStringLen(BSTR s) {
    if (!s)
        return 0;
    uint32_t n;
    std::memcpy(&n, s - sizeof(uint32_t), sizeof n);
    return n;
}

uint32_t SysStringByteLen(BSTR s) { return SysStringLen(s); }

}  // namespace QvAtlCom
