// Length-prefixed strings: a block of 4 + n + 1 bytes from the C allocator holding
// the byte length n, the n text bytes and a terminating zero. The string value
// points at the first text byte; null stands for the empty string.
#pragma once

#include <cstdint>
#include <memory>

#include "atlcom/types.h"

namespace QvAtlCom {

BSTR SysAllocString(const char* text);
BSTR SysAllocStringLen(const char* text, uint32_t n);
BSTR SysAllocStringByteLen(const char* text, uint32_t n);
int SysReAllocString(BSTR* s, const char* text);
int SysReAllocStringLen(BSTR* s, const char* text, uint32_t n);
void SysFreeString(BSTR s);
uint32_t SysStringLen(BSTR s);
uint32_t SysStringByteLen(BSTR s);

// Owns one length-prefixed string and frees it when destroyed.
class CComBSTR {
  public:
    BSTR m_str = nullptr;

    CComBSTR() = default;
    CComBSTR(const char* text) : m_str(SysAllocString(text)) {}  // NOLINT: implicit
    CComBSTR(const CComBSTR& other)
        : m_str(other.m_str ? SysAllocStringByteLen(other.m_str, SysStringByteLen(other.m_str)) : nullptr) {}
    CComBSTR(CComBSTR&& other) noexcept : m_str(other.Detach()) {}
    ~CComBSTR() { SysFreeString(m_str); }

    CComBSTR& operator=(const CComBSTR& other) {
        if (this != std::addressof(other)) {
            CComBSTR copy(other);
            Attach(copy.Detach());
        }
        return *this;
    }
    CComBSTR& operator=(CComBSTR&& other) noexcept {
        if (this != std::addressof(other))
            Attach(other.Detach());
        return *this;
    }
    CComBSTR& operator=(const char* text) {
        Attach(SysAllocString(text));
        return *this;
    }

    operator BSTR() const { return m_str; }
    BSTR* operator&() { return &m_str; }
    uint32_t Length() const { return SysStringLen(m_str); }
    void Empty() {
        SysFreeString(m_str);
        m_str = nullptr;
    }
    void Attach(BSTR s) {
        if (s != m_str) {
            SysFreeString(m_str);
            m_str = s;
        }
    }
    BSTR Detach() {
        BSTR s = m_str;
        m_str = nullptr;
        return s;
    }
    BSTR Copy() const { return m_str ? SysAllocStringByteLen(m_str, SysStringByteLen(m_str)) : nullptr; }
};

}  // namespace QvAtlCom
