#include "atlcom/variant.h"

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <string>

#include "atlcom/error_text.h"

namespace QvAtlCom {
namespace {

enum class NumClass { kNone, kSigned, kUnsigned, kFloat };

NumClass Classify(VARTYPE vt) {
    switch (vt) {
        case VT_I2:
        case VT_I4:
        case VT_I1:
        case VT_I8:
        case VT_INT: return NumClass::kSigned;
        case VT_UI1:
        case VT_UI2:
        case VT_UI4:
        case VT_UI8:
        case VT_UINT: return NumClass::kUnsigned;
        case VT_R4:
        case VT_R8: return NumClass::kFloat;
        default: return NumClass::kNone;
    }
}

double GetFloat(const tagVARIANT& v) { return v.vt == VT_R4 ? double{v.fltVal} : v.dblVal; }

double ToDouble(const tagVARIANT& v, NumClass c) {
    switch (c) {
        case NumClass::kSigned: return static_cast<double>(detail::VtGetInt64(v));
        case NumClass::kUnsigned: return static_cast<double>(detail::VtGetUint64(v));
        case NumClass::kFloat: return GetFloat(v);
        default: return 0.0;
    }
}

// Truncation toward zero without undefined behaviour: NaN gives 0, values
// outside the target range saturate.
int32_t TruncI32(double d) {
    if (std::isnan(d))
        return 0;
    if (d >= 2147483648.0)
        return INT32_MAX;
    if (d <= -2147483649.0)
        return INT32_MIN;
    return static_cast<int32_t>(d);
}

int64_t TruncI64(double d) {
    if (std::isnan(d))
        return 0;
    if (d >= 9223372036854775808.0)
        return INT64_MAX;
    if (d < -9223372036854775808.0)
        return INT64_MIN;
    return static_cast<int64_t>(d);
}

uint64_t TruncU64(double d) {
    if (std::isnan(d))
        return 0;
    if (d >= 18446744073709551616.0)
        return UINT64_MAX;
    if (d < 0)
        return static_cast<uint64_t>(TruncI64(d));
    return static_cast<uint64_t>(d);
}

VARTYPE NormalizeInt(VARTYPE vt) {
    if (vt == VT_INT)
        return VT_I4;
    if (vt == VT_UINT)
        return VT_UI4;
    return vt;
}

HRESULT CmpResult(int c) { return c < 0 ? VARCMP_LT : (c == 0 ? VARCMP_EQ : VARCMP_GT); }

template <class T>
HRESULT Cmp(T a, T b) {
    return a < b ? VARCMP_LT : (a == b ? VARCMP_EQ : VARCMP_GT);
}

HRESULT CmpDouble(double a, double b) {
    if (std::isnan(a) || std::isnan(b))
        return VARCMP_GT;
    return Cmp(a, b);
}

int CompareText(const char* a, const char* b, bool ignoreCase) {
    for (;; ++a, ++b) {
        unsigned char ca = static_cast<unsigned char>(*a);
        unsigned char cb = static_cast<unsigned char>(*b);
        if (ignoreCase) {
            if (ca >= 'A' && ca <= 'Z')
                ca = static_cast<unsigned char>(ca - 'A' + 'a');
            if (cb >= 'A' && cb <= 'Z')
                cb = static_cast<unsigned char>(cb - 'A' + 'a');
        }
        if (ca != cb)
            return ca < cb ? -1 : 1;
        if (ca == 0)
            return 0;
    }
}

locale_t CLocale() {
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return loc;
}

bool ParseInt64(const char* text, int64_t& out) {
    errno = 0;
    char* end = nullptr;
    long long v = strtoll_l(text, &end, 10, CLocale());
    if (end == text || errno == ERANGE)
        return false;
    out = v;
    return true;
}

bool ParseUint64(const char* text, uint64_t& out) {
    errno = 0;
    char* end = nullptr;
    unsigned long long v = strtoull_l(text, &end, 10, CLocale());
    if (end == text || errno == ERANGE)
        return false;
    out = v;
    return true;
}

bool ParseDouble(const char* text, double& out) {
    errno = 0;
    char* end = nullptr;
    double v = strtod_l(text, &end, CLocale());
    if (end == text || errno == ERANGE)
        return false;
    out = v;
    return true;
}

// Sizes of the raw data behind VariantAccessData, by base type; 0 = no access.
uint32_t AccessSize(VARTYPE base) {
    switch (base) {
        case VT_I2:
        case VT_UI2: return 2;
        case VT_I4:
        case VT_R4:
        case VT_UI4: return 4;
        case VT_R8:
        case VT_I8:
        case VT_UI8: return 8;
        case VT_BOOL:
        case VT_I1:
        case VT_UI1: return 1;
        default: return 0;
    }
}

template <class T>
T ReadValue(const tagVARIANT& v) {
    T out;
    std::memcpy(&out, &v.llVal, sizeof out);
    return out;
}

template <class T>
HRESULT GetNumeric(const tagVARIANT& v, T& out, VARTYPE vt) {
    if (v.vt == vt) {
        out = ReadValue<T>(v);
        return S_OK;
    }
    tagVARIANT t;
    VariantInit(&t);
    HRESULT hr = VariantChangeTypeEx(&t, &v, 0, 0, vt);
    if (SUCCEEDED(hr))
        out = ReadValue<T>(t);
    VariantClear(&t);
    return hr;
}

// The string of a BSTR or by-reference BSTR variant, changed to a string; E_NOTIMPL otherwise.
HRESULT TextOf(const tagVARIANT& v, tagVARIANT& t) {
    VariantInit(&t);
    return VariantChangeTypeEx(&t, &v, 0, 0, VT_BSTR);
}

}  // namespace

namespace detail {

int64_t VtGetInt64(const tagVARIANT& v) {
    switch (v.vt) {
        case VT_I2:
        case VT_BOOL: return v.iVal;
        case VT_I4:
        case VT_INT: return v.lVal;
        case VT_I1: return v.cVal;
        case VT_I8: return v.llVal;
        default: return 0;
    }
}

uint64_t VtGetUint64(const tagVARIANT& v) {
    switch (v.vt) {
        case VT_UI1: return v.bVal;
        case VT_UI2: return v.uiVal;
        case VT_UI4:
        case VT_UINT: return v.ulVal;
        case VT_UI8: return v.ullVal;
        default: return 0;
    }
}

int VtIsValid(VARTYPE vt) {
    if (vt & (VT_VECTOR | VT_RESERVED))
        return 0;
    VARTYPE base = vt & VT_TYPEMASK;
    if (base == 15)
        return 0;
    if ((vt & (VT_ARRAY | VT_BYREF)) && (base == VT_EMPTY || base == VT_NULL))
        return 0;
    return (base <= VT_UINT || base == VT_RECORD) ? 1 : 0;
}

HRESULT VtCoerce(tagVARIANT* dst, const tagVARIANT* src, VARTYPE vt) {
    if (!dst || !src)
        return E_INVALIDARG;
    if (NormalizeInt(src->vt) == NormalizeInt(vt))
        return VariantCopy(dst, src);
    NumClass c = Classify(src->vt);
    const bool isInt = c == NumClass::kSigned || c == NumClass::kUnsigned;
    const uint64_t bits = c == NumClass::kSigned ? static_cast<uint64_t>(VtGetInt64(*src)) : VtGetUint64(*src);
    const double f = c == NumClass::kFloat ? GetFloat(*src) : 0.0;
    switch (vt) {
        case VT_I2:
        case VT_UI2:
        case VT_BOOL:
            if (isInt)
                dst->uiVal = static_cast<uint16_t>(bits);
            else if (c == NumClass::kFloat)
                dst->uiVal = static_cast<uint16_t>(static_cast<uint32_t>(TruncI32(f)));
            return S_OK;
        case VT_I1:
        case VT_UI1:
            if (isInt)
                dst->bVal = static_cast<uint8_t>(bits);
            else if (c == NumClass::kFloat)
                dst->bVal = static_cast<uint8_t>(static_cast<uint32_t>(TruncI32(f)));
            return S_OK;
        case VT_I4:
        case VT_INT:
            if (isInt)
                dst->ulVal = static_cast<uint32_t>(bits);
            else if (c == NumClass::kFloat)
                dst->lVal = TruncI32(f);
            return S_OK;
        case VT_UI4:
        case VT_UINT:
            if (isInt)
                dst->ulVal = static_cast<uint32_t>(bits);
            else if (c == NumClass::kFloat)
                dst->ulVal = static_cast<uint32_t>(static_cast<uint64_t>(TruncI64(f)));
            return S_OK;
        case VT_I8:
            if (isInt)
                dst->ullVal = bits;
            else if (c == NumClass::kFloat)
                dst->llVal = TruncI64(f);
            return S_OK;
        case VT_UI8:
            if (isInt)
                dst->ullVal = bits;
            else if (c == NumClass::kFloat)
                dst->ullVal = TruncU64(f);
            return S_OK;
        case VT_R4:
            if (c == NumClass::kSigned)
                dst->fltVal = static_cast<float>(VtGetInt64(*src));
            else if (c == NumClass::kUnsigned)
                dst->fltVal = static_cast<float>(VtGetUint64(*src));
            else if (c == NumClass::kFloat)
                dst->fltVal = static_cast<float>(f);
            return S_OK;
        case VT_R8:
            if (c == NumClass::kSigned)
                dst->dblVal = static_cast<double>(VtGetInt64(*src));
            else if (c == NumClass::kUnsigned)
                dst->dblVal = static_cast<double>(VtGetUint64(*src));
            else if (c == NumClass::kFloat)
                dst->dblVal = f;
            return S_OK;
        case VT_EMPTY: return src->vt == VT_NULL ? DISP_E_TYPEMISMATCH : S_OK;
        case VT_NULL: dst->vt = VT_NULL; return S_OK;
        case VT_BSTR:
        case VT_RECORD: return E_NOTIMPL;
        case VT_DISPATCH:
        case VT_UNKNOWN:
            if ((src->vt == VT_UNKNOWN || src->vt == VT_DISPATCH) && src->punkVal) {
                void* out = nullptr;
                HRESULT hr = src->punkVal->QueryInterface(vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown, &out);
                dst->byref = out;
                return hr;
            }
            dst->punkVal = nullptr;
            return S_OK;
        default: return S_OK;
    }
}

HRESULT VtCoerceArray(tagVARIANT* dst, const tagVARIANT* src, VARTYPE vt) {
    if (!dst || !src)
        return E_INVALIDARG;
    constexpr VARTYPE kByteArray = VT_ARRAY | VT_UI1;
    if (vt == VT_BSTR && src->vt == kByteArray) {
        SAFEARRAY* psa = src->parray;
        if (!psa || psa->cDims != 1 || psa->cbElements != 1)
            return E_INVALIDARG;
        uint32_t n = psa->rgsabound[0].cElements;
        dst->bstrVal = nullptr;
        if (n == 0)
            return S_OK;
        dst->bstrVal = SysAllocStringLen(static_cast<const char*>(psa->pvData), n);
        return dst->bstrVal ? S_OK : E_OUTOFMEMORY;
    }
    if (vt == kByteArray && src->vt == VT_BSTR) {
        dst->parray = nullptr;
        return VtBstrToVector(src->bstrVal, &dst->parray);
    }
    if (src->vt == vt) {
        dst->parray = nullptr;
        return SafeArrayCopy(src->parray, &dst->parray);
    }
    return DISP_E_TYPEMISMATCH;
}

}  // namespace detail

void VariantInit(tagVARIANT* v) {
    if (v)
        std::memset(v, 0, sizeof *v);
}

HRESULT VariantClear(tagVARIANT* v) {
    if (!v || !detail::VtIsValid(v->vt))
        return E_INVALIDARG;
    if (v->vt & VT_BYREF) {
        v->vt = VT_EMPTY;
        return S_OK;
    }
    if (v->vt & VT_ARRAY) {
        HRESULT hr = SafeArrayDestroy(v->parray);
        if (FAILED(hr))
            return hr;
        v->parray = nullptr;
    } else {
        switch (v->vt) {
            case VT_BSTR:
                SysFreeString(v->bstrVal);
                v->bstrVal = nullptr;
                break;
            case VT_DISPATCH:
            case VT_UNKNOWN:
                if (v->punkVal)
                    v->punkVal->Release();
                v->punkVal = nullptr;
                break;
            case VT_RECORD: return E_NOTIMPL;
            default: break;
        }
    }
    v->vt = VT_EMPTY;
    return S_OK;
}

HRESULT VariantCopy(tagVARIANT* dst, const tagVARIANT* src) {
    if (!dst || !src)
        return E_INVALIDARG;
    if (!detail::VtIsValid(src->vt))
        return DISP_E_BADVARTYPE;
    if (dst == src)
        return S_OK;
    HRESULT hr = VariantClear(dst);
    if (FAILED(hr))
        return hr;
    if (src->vt == VT_RECORD)
        return E_NOTIMPL;
    *dst = *src;
    if (src->vt & VT_BYREF)
        return S_OK;
    if (src->vt & VT_ARRAY) {
        dst->parray = nullptr;
        return SafeArrayCopy(src->parray, &dst->parray);
    }
    switch (src->vt) {
        case VT_BSTR:
            if (src->bstrVal) {
                dst->bstrVal = SysAllocString(src->bstrVal);
                if (!dst->bstrVal)
                    return E_OUTOFMEMORY;
            }
            return S_OK;
        case VT_DISPATCH:
        case VT_UNKNOWN:
            if (dst->punkVal)
                dst->punkVal->AddRef();
            return S_OK;
        default: return S_OK;
    }
}

HRESULT VariantCopyInd(tagVARIANT* dst, const tagVARIANT* src) {
    if (!dst || !src)
        return E_INVALIDARG;
    if (!(src->vt & VT_BYREF))
        return VariantCopy(dst, src);
    if (!detail::VtIsValid(src->vt))
        return DISP_E_BADVARTYPE;
    if (!src->byref)
        return E_INVALIDARG;
    // A by-reference variant owns nothing, so a bit copy is a complete temporary.
    tagVARIANT tmp = *src;
    if (dst == src) {
        dst->vt = VT_EMPTY;
    } else {
        HRESULT hr = VariantClear(dst);
        if (FAILED(hr))
            return hr;
    }
    const VARTYPE vt = static_cast<VARTYPE>(tmp.vt & ~VT_BYREF);
    const VARTYPE base = vt & VT_TYPEMASK;
    HRESULT hr = S_OK;
    if (vt & VT_ARRAY) {
        dst->parray = nullptr;
        hr = SafeArrayCopy(*tmp.pparray, &dst->parray);
    } else {
        switch (base) {
            case VT_BSTR: {
                BSTR s = *tmp.pbstrVal;
                dst->bstrVal = nullptr;
                if (s) {
                    uint32_t len = SysStringByteLen(s);
                    dst->bstrVal = len ? SysAllocStringByteLen(s, len) : SysAllocString("");
                    if (!dst->bstrVal)
                        hr = E_OUTOFMEMORY;
                }
                break;
            }
            case VT_DISPATCH:
            case VT_UNKNOWN:
                dst->punkVal = *tmp.ppunkVal;
                if (dst->punkVal)
                    dst->punkVal->AddRef();
                break;
            case VT_VARIANT:
                if (tmp.pvarVal->vt == (VT_BYREF | VT_VARIANT))
                    return E_INVALIDARG;
                return VariantCopyInd(dst, tmp.pvarVal);
            case VT_DECIMAL:
            case VT_RECORD: return E_NOTIMPL;
            default:
                dst->ullVal = 0;
                std::memcpy(&dst->llVal, tmp.byref, detail::VtSize(base));
                break;
        }
    }
    dst->vt = SUCCEEDED(hr) ? vt : static_cast<VARTYPE>(VT_EMPTY);
    return hr;
}

HRESULT VariantChangeType(tagVARIANT* dst, const tagVARIANT* src, uint16_t flags, VARTYPE vt) {
    return VariantChangeTypeEx(dst, src, 0, flags, vt);
}

HRESULT VariantChangeTypeEx(tagVARIANT* dst, const tagVARIANT* src, LCID, uint16_t, VARTYPE vt) {
    if (!dst || !src)
        return E_INVALIDARG;
    if (!detail::VtIsValid(src->vt) || !detail::VtIsValid(vt))
        return DISP_E_BADVARTYPE;
    // No conversion produces a reference: it would point at nothing.
    if (vt & VT_BYREF)
        return DISP_E_TYPEMISMATCH;
    if ((src->vt & VT_BYREF) && !src->byref)
        return DISP_E_TYPEMISMATCH;
    tagVARIANT temp;
    VariantInit(&temp);
    HRESULT hr = VariantCopyInd(&temp, src);
    if (FAILED(hr)) {
        VariantClear(&temp);
        return hr;
    }
    tagVARIANT result;
    VariantInit(&result);
    if ((vt | temp.vt) & VT_ARRAY)
        hr = detail::VtCoerceArray(&result, &temp, vt);
    else
        hr = detail::VtCoerce(&result, &temp, vt);
    if (SUCCEEDED(hr)) {
        result.vt = vt;
        hr = VariantCopy(dst, &result);
    }
    VariantClear(&temp);
    VariantClear(&result);
    return hr;
}

HRESULT VarCmp(tagVARIANT* lhs, tagVARIANT* rhs, LCID, uint32_t flags) {
    if (!lhs || !rhs)
        return VARCMP_NULL;
    if ((lhs->vt | rhs->vt) & (VT_ARRAY | VT_BYREF | VT_VECTOR))
        return E_INVALIDARG;
    const NumClass cl = Classify(lhs->vt);
    const NumClass cr = Classify(rhs->vt);
    if (cl != NumClass::kNone && cr != NumClass::kNone) {
        if (cl == NumClass::kFloat || cr == NumClass::kFloat)
            return CmpDouble(ToDouble(*lhs, cl), ToDouble(*rhs, cr));
        if (cl == NumClass::kUnsigned && cr == NumClass::kUnsigned)
            return Cmp(detail::VtGetUint64(*lhs), detail::VtGetUint64(*rhs));
        auto asSigned = [](const tagVARIANT& v, NumClass c) {
            return c == NumClass::kSigned ? detail::VtGetInt64(v) : static_cast<int64_t>(detail::VtGetUint64(v));
        };
        return Cmp(asSigned(*lhs, cl), asSigned(*rhs, cr));
    }
    const bool ls = lhs->vt == VT_BSTR;
    const bool rs = rhs->vt == VT_BSTR;
    if (ls && rs) {
        const char* a = lhs->bstrVal ? lhs->bstrVal : "";
        const char* b = rhs->bstrVal ? rhs->bstrVal : "";
        return CmpResult(CompareText(a, b, (flags & 1) != 0));
    }
    if (!ls && !rs)
        return E_INVALIDARG;
    const tagVARIANT& other = ls ? *rhs : *lhs;
    const char* text = (ls ? lhs->bstrVal : rhs->bstrVal);
    if (!text)
        text = "";
    if (other.vt == VT_BOOL) {
        const char* word = other.boolVal == VARIANT_TRUE ? "true" : "false";
        return CmpResult(ls ? CompareText(text, word, true) : CompareText(word, text, true));
    }
    switch (Classify(other.vt)) {
        case NumClass::kSigned: {
            int64_t t;
            if (!ParseInt64(text, t))
                return E_INVALIDARG;
            int64_t o = detail::VtGetInt64(other);
            return ls ? Cmp(t, o) : Cmp(o, t);
        }
        case NumClass::kUnsigned: {
            uint64_t t;
            if (!ParseUint64(text, t))
                return E_INVALIDARG;
            uint64_t o = detail::VtGetUint64(other);
            return ls ? Cmp(t, o) : Cmp(o, t);
        }
        case NumClass::kFloat: {
            double t;
            if (!ParseDouble(text, t))
                return E_INVALIDARG;
            double o = GetFloat(other);
            return ls ? CmpDouble(t, o) : CmpDouble(o, t);
        }
        default: return E_INVALIDARG;
    }
}

HRESULT VariantGetValue(const tagVARIANT& v, double& out) { return GetNumeric(v, out, VT_R8); }
HRESULT VariantGetValue(const tagVARIANT& v, float& out) { return GetNumeric(v, out, VT_R4); }
HRESULT VariantGetValue(const tagVARIANT& v, char& out) { return GetNumeric(v, out, VT_I1); }
HRESULT VariantGetValue(const tagVARIANT& v, unsigned char& out) { return GetNumeric(v, out, VT_UI1); }
HRESULT VariantGetValue(const tagVARIANT& v, short& out) { return GetNumeric(v, out, VT_I2); }
HRESULT VariantGetValue(const tagVARIANT& v, unsigned short& out) { return GetNumeric(v, out, VT_UI2); }
HRESULT VariantGetValue(const tagVARIANT& v, int& out) { return GetNumeric(v, out, VT_I4); }
HRESULT VariantGetValue(const tagVARIANT& v, unsigned int& out) { return GetNumeric(v, out, VT_UI4); }
HRESULT VariantGetValue(const tagVARIANT& v, long& out) { return GetNumeric(v, out, VT_I8); }
HRESULT VariantGetValue(const tagVARIANT& v, unsigned long& out) { return GetNumeric(v, out, VT_UI8); }

HRESULT VariantGetValue(const tagVARIANT& v, wchar_t** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    tagVARIANT t;
    HRESULT hr = TextOf(v, t);
    if (FAILED(hr))
        return hr;
    std::wstring wide;
    if (t.bstrVal)
        QvCppUtils::Utf8ToWide(t.bstrVal, std::strlen(t.bstrVal), wide);
    VariantClear(&t);
    if (wide.empty())
        return S_OK;
    auto* copy = static_cast<wchar_t*>(std::malloc((wide.size() + 1) * sizeof(wchar_t)));
    if (!copy)
        return E_OUTOFMEMORY;
    std::memcpy(copy, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
    *out = copy;
    return S_OK;
}

HRESULT VariantGetValue(const tagVARIANT& v, char** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    tagVARIANT t;
    HRESULT hr = TextOf(v, t);
    if (FAILED(hr))
        return hr;
    if (t.bstrVal && t.bstrVal[0]) {
        *out = strdup(t.bstrVal);
        if (!*out)
            hr = E_OUTOFMEMORY;
    }
    VariantClear(&t);
    return hr;
}

HRESULT Variant2Value(const tagVARIANT& v, long& value, char*& text) {
    if (value != 0 || text != nullptr)
        return E_INVALIDARG;
    const bool byref = (v.vt & VT_BYREF) != 0;
    if (byref && !v.byref)
        return E_INVALIDARG;
    switch (v.vt & ~VT_BYREF) {
        case VT_I2: value = byref ? *v.piVal : v.iVal; break;
        case VT_I4:
        case VT_INT: value = byref ? *v.plVal : v.lVal; break;
        case VT_UI2: value = byref ? *v.puiVal : v.uiVal; break;
        case VT_UI4:
        case VT_UINT: value = byref ? *v.pulVal : v.ulVal; break;
        case VT_BSTR: text = byref ? *v.pbstrVal : v.bstrVal; break;
        default: break;
    }
    return S_OK;
}

HRESULT VariantToGUID(const tagVARIANT& v, GUID& guid) {
    switch (v.vt) {
        case VT_BSTR: return QvCppUtils::UuidFromString(v.bstrVal, &guid) ? S_OK : E_FAIL;
        case VT_LPWSTR: return E_NOTIMPL;
        case VT_ARRAY | VT_UI1: {
            SAFEARRAY* psa = v.parray;
            if (psa && psa->cDims == 1 && psa->rgsabound[0].cElements == sizeof(GUID) && psa->cbElements == 1 &&
                psa->pvData) {
                std::memcpy(&guid, psa->pvData, sizeof(GUID));
                return S_OK;
            }
            return E_INVALIDARG;
        }
        case VT_CLSID:
            // The value of a CLSID variant points at the CLSID.
            if (!v.byref)
                return E_INVALIDARG;
            std::memcpy(&guid, v.byref, sizeof(GUID));
            return S_OK;
        default: return E_INVALIDARG;
    }
}

HRESULT VariantAccessData(tagVARIANT& v, uint32_t& bytes, void*& data) {
    if (v.vt & VT_VECTOR)
        return E_INVALIDARG;
    const bool byref = (v.vt & VT_BYREF) != 0;
    const VARTYPE vt = static_cast<VARTYPE>(v.vt & ~VT_BYREF);
    if (vt == VT_BSTR) {
        BSTR s = byref ? (v.pbstrVal ? *v.pbstrVal : nullptr) : v.bstrVal;
        data = s;
        bytes = SysStringByteLen(s);
        return S_OK;
    }
    if (vt & VT_ARRAY) {
        if (AccessSize(vt & VT_TYPEMASK) == 0)
            return E_INVALIDARG;
        SAFEARRAY* psa = byref ? (v.pparray ? *v.pparray : nullptr) : v.parray;
        if (!psa)
            return E_INVALIDARG;
        bytes = static_cast<uint32_t>(detail::SafeArrayNumElements(psa) * psa->cbElements);
        data = psa->pvData;
        return S_OK;
    }
    uint32_t size = AccessSize(vt);
    if (size == 0)
        return E_INVALIDARG;
    bytes = size;
    data = byref ? v.byref : static_cast<void*>(&v.llVal);
    return S_OK;
}

HRESULT VariantUnaccessData(tagVARIANT&) { return S_OK; }

HRESULT VariantAccessModifyData(tagVARIANT& v, uint32_t& bytes, void*& data) {
    if (v.vt == VT_BOOL) {
        if (v.boolVal)
            v.boolVal = 1;
    } else if (v.vt == (VT_BYREF | VT_BOOL) && v.pboolVal) {
        if (*v.pboolVal)
            *v.pboolVal = 1;
    }
    return VariantAccessData(v, bytes, data);
}

HRESULT VariantUnaccessModifyData(tagVARIANT& v) {
    if (v.vt == VT_BOOL)
        v.boolVal = (v.boolVal & 1) ? VARIANT_TRUE : VARIANT_FALSE;
    else if (v.vt == (VT_BYREF | VT_BOOL) && v.pboolVal)
        *v.pboolVal = (*v.pboolVal & 1) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT VariantCreateAndAccessData(tagVARIANT* v, VARTYPE vt, uint32_t& bytes, void*& data, SAFEARRAYBOUND* bounds,
                                   uint32_t cDims) {
    if (!v)
        return E_INVALIDARG;
    VariantInit(v);
    v->vt = vt;
    if (vt & VT_ARRAY) {
        const VARTYPE elem = vt & VT_TYPEMASK;
        uint32_t size = (elem == VT_INT || elem == VT_UINT) ? 4 : AccessSize(elem);
        if (size == 0)
            return E_INVALIDARG;
        SAFEARRAY* psa = bounds ? SafeArrayCreate(elem, cDims, bounds) : SafeArrayCreateVector(elem, 0, bytes / size);
        if (!psa)
            return E_OUTOFMEMORY;
        v->parray = psa;
    }
    return VariantAccessData(*v, bytes, data);
}

}  // namespace QvAtlCom
