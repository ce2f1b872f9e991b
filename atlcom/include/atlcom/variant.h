// VARIANT operations. Locale arguments are accepted and never used.
#pragma once

#include <cstdint>

#include "atlcom/safearray.h"
#include "atlcom/types.h"

namespace QvAtlCom {

// VarCmp results.
inline constexpr HRESULT VARCMP_LT = 0;
inline constexpr HRESULT VARCMP_EQ = 1;
inline constexpr HRESULT VARCMP_GT = 2;
inline constexpr HRESULT VARCMP_NULL = 3;

void VariantInit(tagVARIANT* v);
HRESULT VariantClear(tagVARIANT* v);
HRESULT VariantCopy(tagVARIANT* dst, const tagVARIANT* src);
HRESULT VariantCopyInd(tagVARIANT* dst, const tagVARIANT* src);
HRESULT VariantChangeType(tagVARIANT* dst, const tagVARIANT* src, uint16_t flags, VARTYPE vt);
HRESULT VariantChangeTypeEx(tagVARIANT* dst, const tagVARIANT* src, LCID lcid, uint16_t flags, VARTYPE vt);
HRESULT VarCmp(tagVARIANT* lhs, tagVARIANT* rhs, LCID lcid, uint32_t flags);

HRESULT VariantGetValue(const tagVARIANT& v, double& out);
HRESULT VariantGetValue(const tagVARIANT& v, float& out);
HRESULT VariantGetValue(const tagVARIANT& v, char& out);
HRESULT VariantGetValue(const tagVARIANT& v, unsigned char& out);
HRESULT VariantGetValue(const tagVARIANT& v, short& out);
HRESULT VariantGetValue(const tagVARIANT& v, unsigned short& out);
HRESULT VariantGetValue(const tagVARIANT& v, int& out);
HRESULT VariantGetValue(const tagVARIANT& v, unsigned int& out);
HRESULT VariantGetValue(const tagVARIANT& v, long& out);
HRESULT VariantGetValue(const tagVARIANT& v, unsigned long& out);
// Text overloads: a new zero-terminated array from the C allocator (the caller
// frees it with free), or null for an empty text.
HRESULT VariantGetValue(const tagVARIANT& v, wchar_t** out);
HRESULT VariantGetValue(const tagVARIANT& v, char** out);

// Integer or string of a variant. Both outputs must be cleared (0 and null) on
// entry; a string result is the variant's own string, not a copy.
HRESULT Variant2Value(const tagVARIANT& v, long& value, char*& text);
HRESULT VariantToGUID(const tagVARIANT& v, GUID& guid);
HRESULT VariantAccessData(tagVARIANT& v, uint32_t& bytes, void*& data);
HRESULT VariantUnaccessData(tagVARIANT& v);
HRESULT VariantAccessModifyData(tagVARIANT& v, uint32_t& bytes, void*& data);
HRESULT VariantUnaccessModifyData(tagVARIANT& v);
HRESULT VariantCreateAndAccessData(tagVARIANT* v, VARTYPE vt, uint32_t& bytes, void*& data, SAFEARRAYBOUND* bounds,
                                   uint32_t cDims);

namespace detail {
HRESULT VtCoerce(tagVARIANT* dst, const tagVARIANT* src, VARTYPE vt);
HRESULT VtCoerceArray(tagVARIANT* dst, const tagVARIANT* src, VARTYPE vt);
int64_t VtGetInt64(const tagVARIANT& v);
uint64_t VtGetUint64(const tagVARIANT& v);
int VtIsValid(VARTYPE vt);
}  // namespace detail

}  // namespace QvAtlCom
