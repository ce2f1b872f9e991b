#include "atlcom/safearray.h"

#include <cstdlib>
#include <cstring>

#include "atlcom/variant.h"

namespace QvAtlCom {
namespace {

constexpr size_t kPrefix = 16;      // interface id / element type in front of the descriptor
constexpr size_t kVectorHead = 48;  // prefix + one-dimensional descriptor
constexpr uint16_t kCopyDataMask = 0xCFE8;
constexpr uint16_t kCopyDescriptorMask = 0xDF08;

uint8_t* BlockOf(const SAFEARRAY* psa) { return const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>(psa)) - kPrefix; }

size_t DescriptorBlockSize(uint32_t cDims) {
    return kPrefix + sizeof(SAFEARRAY) + (size_t{cDims} - 1) * sizeof(SAFEARRAYBOUND);
}

VARTYPE StoredVt(const SAFEARRAY* psa) {
    uint32_t vt;
    std::memcpy(&vt, BlockOf(psa) + 12, sizeof vt);
    return static_cast<VARTYPE>(vt);
}

void SetStoredVt(SAFEARRAY* psa, VARTYPE vt) {
    uint32_t v = vt;
    std::memcpy(BlockOf(psa) + 12, &v, sizeof v);
}

void SetStoredIid(SAFEARRAY* psa, const void* iid) { std::memcpy(BlockOf(psa), iid, sizeof(IID)); }

// Bytes of the whole data; false when the product does not fit.
bool DataBytes(const SAFEARRAY* psa, uint64_t& bytes) {
    uint64_t n = detail::SafeArrayNumElements(psa);
    if (psa->cbElements != 0 && n > UINT64_MAX / psa->cbElements)
        return false;
    bytes = n * psa->cbElements;
    return bytes <= SIZE_MAX - kVectorHead;
}

// Zeroed data; never a null pointer, so an empty array still "has data".
void* AllocZeroed(uint64_t bytes) { return std::calloc(bytes ? static_cast<size_t>(bytes) : 1, 1); }

bool IsInterfaceArray(const SAFEARRAY* psa) { return (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) != 0; }

void FreeBlock(SAFEARRAY* psa) { std::free(BlockOf(psa)); }

// A one-dimensional VT_UI1 vector in one block holding a copy of n bytes.
HRESULT MakeByteVector(const void* bytes, uint32_t n, SAFEARRAY** out) {
    auto* block = static_cast<uint8_t*>(std::calloc(kVectorHead + size_t{n}, 1));
    if (!block)
        return E_OUTOFMEMORY;
    auto* psa = reinterpret_cast<SAFEARRAY*>(block + kPrefix);
    SetStoredVt(psa, VT_UI1);
    psa->cDims = 1;
    psa->fFeatures = FADF_CREATEVECTOR | FADF_HAVEVARTYPE;
    psa->cbElements = 1;
    psa->cLocks = 0;
    psa->pvData = block + kVectorHead;
    psa->rgsabound[0].cElements = n;
    psa->rgsabound[0].lLbound = 0;
    if (n && bytes)
        std::memcpy(psa->pvData, bytes, n);
    *out = psa;
    return S_OK;
}

// Address of the element at the caller's indices.
HRESULT ElementAddress(SAFEARRAY* psa, const int32_t* indices, uint8_t** ptr) {
    if (!psa->pvData || (psa->fFeatures & FADF_DATADELETED))
        return E_INVALIDARG;
    uint64_t linear = 0;
    uint64_t stride = 1;
    for (uint32_t i = 0; i < psa->cDims; ++i) {
        const SAFEARRAYBOUND& b = psa->rgsabound[psa->cDims - 1 - i];
        int64_t rel = int64_t{indices[i]} - b.lLbound;
        if (rel < 0 || static_cast<uint64_t>(rel) >= b.cElements)
            return DISP_E_BADINDEX;
        linear += static_cast<uint64_t>(rel) * stride;
        stride *= b.cElements;
    }
    *ptr = static_cast<uint8_t*>(psa->pvData) + linear * psa->cbElements;
    return S_OK;
}

}  // namespace

namespace detail {

uint64_t SafeArrayNumElements(const SAFEARRAY* psa) {
    if (!psa || psa->cDims == 0)
        return 0;
    uint64_t n = 1;
    for (uint32_t i = 0; i < psa->cDims; ++i) {
        uint64_t c = psa->rgsabound[i].cElements;
        if (c != 0 && n > UINT64_MAX / c)
            return UINT64_MAX;
        n *= c;
    }
    return n;
}

void SafeArrayDestroyData(SAFEARRAY* psa, uint64_t first) {
    if (!psa || !psa->pvData || (psa->fFeatures & FADF_DATADELETED))
        return;
    uint64_t n = SafeArrayNumElements(psa);
    if (psa->fFeatures & FADF_BSTR) {
        auto* items = static_cast<BSTR*>(psa->pvData);
        for (uint64_t i = first; i < n; ++i) {
            SysFreeString(items[i]);
            items[i] = nullptr;
        }
    } else if (IsInterfaceArray(psa)) {
        auto* items = static_cast<IUnknown**>(psa->pvData);
        for (uint64_t i = first; i < n; ++i) {
            if (items[i])
                items[i]->Release();
            items[i] = nullptr;
        }
    } else if (psa->fFeatures & FADF_VARIANT) {
        auto* items = static_cast<tagVARIANT*>(psa->pvData);
        for (uint64_t i = first; i < n; ++i)
            VariantClear(&items[i]);
    }
}

uint32_t VtSize(VARTYPE vt) {
    switch (vt) {
        case VT_I1:
        case VT_UI1: return 1;
        case VT_I2:
        case VT_BOOL:
        case VT_UI2: return 2;
        case VT_I4:
        case VT_R4:
        case VT_ERROR:
        case VT_UI4:
        case VT_INT:
        case VT_UINT: return 4;
        case VT_R8:
        case VT_CY:
        case VT_DATE:
        case VT_BSTR:
        case VT_DISPATCH:
        case VT_UNKNOWN:
        case VT_I8:
        case VT_UI8:
        case VT_INT_PTR:
        case VT_UINT_PTR: return 8;
        case VT_VARIANT: return sizeof(tagVARIANT);
        case VT_RECORD: return 32;
        default: return 0;
    }
}

HRESULT VtBstrToVector(BSTR text, SAFEARRAY** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return MakeByteVector(text, SysStringByteLen(text), out);
}

HRESULT VtVectorToBstr(SAFEARRAY* psa, BSTR* text) {
    if (!text)
        return E_POINTER;
    *text = nullptr;
    if (!psa || psa->cDims != 1 || psa->cbElements != 1)
        return E_INVALIDARG;
    uint32_t n = psa->rgsabound[0].cElements;
    if (n == 0)
        return S_OK;
    BSTR s = SysAllocStringLen(static_cast<const char*>(psa->pvData), n);
    if (!s)
        return E_OUTOFMEMORY;
    *text = s;
    return S_OK;
}

}  // namespace detail

HRESULT SafeArrayAllocDescriptor(uint32_t cDims, SAFEARRAY** out) {
    if (cDims == 0 || cDims > 0xFFFF || !out)
        return E_INVALIDARG;
    auto* block = static_cast<uint8_t*>(std::calloc(DescriptorBlockSize(cDims), 1));
    if (!block)
        return E_OUTOFMEMORY;
    auto* psa = reinterpret_cast<SAFEARRAY*>(block + kPrefix);
    psa->cDims = static_cast<uint16_t>(cDims);
    psa->cLocks = 0;
    *out = psa;
    return S_OK;
}

HRESULT SafeArrayAllocDescriptorEx(VARTYPE vt, uint32_t cDims, SAFEARRAY** out) {
    HRESULT hr = SafeArrayAllocDescriptor(cDims, out);
    if (FAILED(hr))
        return hr;
    SAFEARRAY* psa = *out;
    switch (vt) {
        case VT_UNKNOWN:
            psa->fFeatures = FADF_HAVEIID;
            SetStoredIid(psa, &IID_IUnknown);
            psa->cbElements = 8;
            break;
        case VT_DISPATCH:
            psa->fFeatures = FADF_HAVEIID;
            SetStoredIid(psa, &IID_IDispatch);
            psa->cbElements = 8;
            break;
        case VT_RECORD:
            psa->fFeatures = 0;
            psa->cbElements = 32;
            break;
        default:
            psa->fFeatures = FADF_HAVEVARTYPE;
            SetStoredVt(psa, vt);
            psa->cbElements = detail::VtSize(vt);
            break;
    }
    return S_OK;
}

SAFEARRAY* SafeArrayCreate(VARTYPE vt, uint32_t cDims, const SAFEARRAYBOUND* bounds) {
    if (vt == VT_RECORD || !bounds)
        return nullptr;
    SAFEARRAY* psa = nullptr;
    if (FAILED(SafeArrayAllocDescriptorEx(vt, cDims, &psa)))
        return nullptr;
    switch (vt) {
        case VT_BSTR: psa->fFeatures |= FADF_BSTR; break;
        case VT_DISPATCH: psa->fFeatures |= FADF_DISPATCH; break;
        case VT_VARIANT: psa->fFeatures |= FADF_VARIANT; break;
        case VT_UNKNOWN: psa->fFeatures |= FADF_UNKNOWN; break;
        default: break;
    }
    if (psa->cbElements == 0) {
        FreeBlock(psa);
        return nullptr;
    }
    for (uint32_t k = 0; k < cDims; ++k)
        psa->rgsabound[k] = bounds[cDims - 1 - k];
    if (FAILED(SafeArrayAllocData(psa))) {
        FreeBlock(psa);
        return nullptr;
    }
    return psa;
}

SAFEARRAY* SafeArrayCreateEx(VARTYPE vt, uint32_t cDims, const SAFEARRAYBOUND* bounds, const void* extra) {
    if (vt == VT_RECORD)
        return nullptr;
    SAFEARRAY* psa = SafeArrayCreate(vt, cDims, bounds);
    if (psa && extra && (vt == VT_DISPATCH || vt == VT_UNKNOWN))
        SetStoredIid(psa, extra);
    return psa;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, int32_t lLbound, uint32_t n) {
    if (vt == VT_RECORD)
        return nullptr;
    uint32_t cb;
    switch (vt) {
        case VT_I1:
        case VT_UI1: cb = 1; break;
        case VT_I2:
        case VT_BOOL:
        case VT_UI2: cb = 2; break;
        case VT_I4:
        case VT_R4:
        case VT_ERROR:
        case VT_UI4:
        case VT_INT:
        case VT_UINT: cb = 4; break;
        case VT_R8:
        case VT_CY:
        case VT_DATE:
        case VT_BSTR:
        case VT_DISPATCH:
        case VT_UNKNOWN:
        case VT_I8:
        case VT_UI8:
        case VT_INT_PTR:
        case VT_UINT_PTR: cb = 8; break;
        case VT_VARIANT: cb = sizeof(tagVARIANT); break;
        default: cb = 0; break;
    }
    uint64_t bytes = uint64_t{cb} * n;
    if (bytes > SIZE_MAX - kVectorHead)
        return nullptr;
    auto* block = static_cast<uint8_t*>(std::calloc(kVectorHead + static_cast<size_t>(bytes), 1));
    if (!block)
        return nullptr;
    auto* psa = reinterpret_cast<SAFEARRAY*>(block + kPrefix);
    psa->cDims = 1;
    psa->cbElements = cb;
    psa->cLocks = 0;
    psa->pvData = block + kVectorHead;
    psa->rgsabound[0].cElements = n;
    psa->rgsabound[0].lLbound = lLbound;
    switch (vt) {
        case VT_UNKNOWN:
            psa->fFeatures = FADF_CREATEVECTOR | FADF_UNKNOWN | FADF_HAVEIID;
            SetStoredIid(psa, &IID_IUnknown);
            break;
        case VT_DISPATCH:
            psa->fFeatures = FADF_CREATEVECTOR | FADF_DISPATCH | FADF_HAVEIID;
            SetStoredIid(psa, &IID_IDispatch);
            break;
        case VT_BSTR:
            psa->fFeatures = FADF_CREATEVECTOR | FADF_BSTR | FADF_HAVEVARTYPE;
            SetStoredVt(psa, vt);
            break;
        case VT_VARIANT:
            psa->fFeatures = FADF_CREATEVECTOR | FADF_VARIANT | FADF_HAVEVARTYPE;
            SetStoredVt(psa, vt);
            break;
        default:
            psa->fFeatures = FADF_CREATEVECTOR | FADF_HAVEVARTYPE;
            SetStoredVt(psa, vt);
            break;
    }
    return psa;
}

SAFEARRAY* SafeArrayCreateVectorEx(VARTYPE vt, int32_t lLbound, uint32_t n, const void* extra) {
    if (vt != VT_DISPATCH && vt != VT_UNKNOWN)
        return nullptr;
    SAFEARRAY* psa = SafeArrayCreateVector(vt, lLbound, n);
    if (psa && extra)
        SetStoredIid(psa, extra);
    return psa;
}

HRESULT SafeArrayAllocData(SAFEARRAY* psa) {
    if (!psa)
        return E_INVALIDARG;
    if (psa->fFeatures & (FADF_STATIC | FADF_CREATEVECTOR))
        return S_OK;
    uint64_t bytes;
    if (!DataBytes(psa, bytes))
        return E_OUTOFMEMORY;
    void* data = AllocZeroed(bytes);
    if (!data)
        return E_OUTOFMEMORY;
    psa->pvData = data;
    psa->fFeatures &= static_cast<uint16_t>(~FADF_DATADELETED);
    return S_OK;
}

HRESULT SafeArrayDestroyData(SAFEARRAY* psa) {
    if (!psa)
        return E_INVALIDARG;
    if (psa->cLocks != 0)
        return DISP_E_ARRAYISLOCKED;
    detail::SafeArrayDestroyData(psa, 0);
    if (psa->fFeatures & FADF_STATIC) {
        uint64_t bytes;
        if (psa->pvData && DataBytes(psa, bytes))
            std::memset(psa->pvData, 0, static_cast<size_t>(bytes));
    } else if (psa->fFeatures & FADF_CREATEVECTOR) {
        psa->fFeatures |= FADF_DATADELETED;
    } else {
        std::free(psa->pvData);
        psa->pvData = nullptr;
    }
    return S_OK;
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa) {
    if (!psa)
        return S_OK;
    if (psa->cLocks != 0)
        return DISP_E_ARRAYISLOCKED;
    HRESULT hr = SafeArrayDestroyData(psa);
    if (FAILED(hr))
        return hr;
    FreeBlock(psa);
    return S_OK;
}

HRESULT SafeArrayDestroyDescriptor(SAFEARRAY* psa) {
    if (!psa)
        return S_OK;
    if (psa->cLocks != 0)
        return DISP_E_ARRAYISLOCKED;
    if ((psa->fFeatures & FADF_CREATEVECTOR) && !(psa->fFeatures & FADF_DATADELETED))
        detail::SafeArrayDestroyData(psa, 0);
    FreeBlock(psa);
    return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* src, SAFEARRAY** dst) {
    if (!dst)
        return E_INVALIDARG;
    if (!src)
        return S_OK;
    if (src->cbElements == 0)
        return E_INVALIDARG;
    *dst = nullptr;
    SAFEARRAY* psa = nullptr;
    HRESULT hr;
    if (src->fFeatures & (FADF_RECORD | FADF_HAVEIID | FADF_HAVEVARTYPE)) {
        VARTYPE vt;
        if (src->fFeatures & FADF_RECORD)
            vt = VT_RECORD;
        else if ((src->fFeatures & FADF_HAVEIID) && (src->fFeatures & FADF_DISPATCH))
            vt = VT_DISPATCH;
        else if (src->fFeatures & FADF_HAVEIID)
            vt = VT_UNKNOWN;
        else
            vt = StoredVt(src);
        hr = SafeArrayAllocDescriptorEx(vt, src->cDims, &psa);
    } else {
        if (src->cDims == 0)
            return E_INVALIDARG;
        hr = SafeArrayAllocDescriptor(src->cDims, &psa);
        if (SUCCEEDED(hr)) {
            psa->cbElements = src->cbElements;
            psa->fFeatures = src->fFeatures & kCopyDescriptorMask;
        }
    }
    if (FAILED(hr))
        return hr;
    // An element type of size 0 (never created by this layer) keeps the source's size.
    if (psa->cbElements != src->cbElements)
        psa->cbElements = src->cbElements;
    for (uint32_t k = 0; k < src->cDims; ++k)
        psa->rgsabound[k] = src->rgsabound[k];
    uint64_t bytes;
    void* data = DataBytes(psa, bytes) ? AllocZeroed(bytes) : nullptr;
    if (!data) {
        FreeBlock(psa);
        return E_OUTOFMEMORY;
    }
    psa->pvData = data;
    psa->fFeatures &= static_cast<uint16_t>(~(FADF_STATIC | FADF_CREATEVECTOR | FADF_DATADELETED));
    hr = SafeArrayCopyData(src, psa);
    if (FAILED(hr)) {
        // Releases whatever was copied before the failure, then data and descriptor.
        SafeArrayDestroy(psa);
        return hr;
    }
    *dst = psa;
    return hr;
}

HRESULT SafeArrayCopyData(SAFEARRAY* src, SAFEARRAY* dst) {
    if (!src || !dst || src->cDims != dst->cDims || src->cbElements != dst->cbElements)
        return E_INVALIDARG;
    for (uint32_t k = 0; k < src->cDims; ++k)
        if (src->rgsabound[k].cElements != dst->rgsabound[k].cElements)
            return E_INVALIDARG;
    if (!dst->pvData || (src->fFeatures & FADF_DATADELETED))
        return E_INVALIDARG;
    if (!src->pvData)
        return S_OK;
    if (src->fFeatures & FADF_RECORD)
        return E_NOTIMPL;

    // The target first releases what it holds under its own flags, then takes the source's.
    uint64_t n = detail::SafeArrayNumElements(src);
    if (dst->fFeatures & (FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH | FADF_VARIANT))
        detail::SafeArrayDestroyData(dst, 0);
    dst->fFeatures = static_cast<uint16_t>((dst->fFeatures & FADF_CREATEVECTOR) | (src->fFeatures & kCopyDataMask));
    HRESULT result = S_OK;
    if (src->fFeatures & FADF_VARIANT) {
        auto* s = static_cast<tagVARIANT*>(src->pvData);
        auto* d = static_cast<tagVARIANT*>(dst->pvData);
        for (uint64_t i = 0; i < n; ++i) {
            HRESULT hr = VariantCopy(&d[i], &s[i]);
            if (FAILED(hr) && SUCCEEDED(result))
                result = hr;  // first failure wins
        }
    } else if (src->fFeatures & FADF_BSTR) {
        auto* s = static_cast<BSTR*>(src->pvData);
        auto* d = static_cast<BSTR*>(dst->pvData);
        for (uint64_t i = 0; i < n; ++i) {
            SysFreeString(d[i]);
            d[i] = nullptr;
            uint32_t len = SysStringByteLen(s[i]);
            if (len == 0)
                continue;
            d[i] = SysAllocStringByteLen(s[i], len);
            if (!d[i])
                result = E_OUTOFMEMORY;
        }
    } else if (IsInterfaceArray(src)) {
        auto* s = static_cast<IUnknown**>(src->pvData);
        auto* d = static_cast<IUnknown**>(dst->pvData);
        for (uint64_t i = 0; i < n; ++i) {
            if (s[i])
                s[i]->AddRef();
            d[i] = s[i];
        }
    } else {
        std::memcpy(dst->pvData, src->pvData, static_cast<size_t>(n * src->cbElements));
    }
    if ((src->fFeatures & FADF_HAVEIID) && (dst->fFeatures & FADF_HAVEIID))
        std::memcpy(BlockOf(dst), BlockOf(src), sizeof(IID));
    else if (src->fFeatures & FADF_HAVEVARTYPE)
        SetStoredVt(dst, StoredVt(src));
    return result;
}

HRESULT SafeArrayRedim(SAFEARRAY* psa, const SAFEARRAYBOUND* bound) {
    if (!psa || !bound || (psa->fFeatures & (FADF_FIXEDSIZE | FADF_CREATEVECTOR)))
        return E_INVALIDARG;
    if (psa->cLocks != 0)
        return DISP_E_ARRAYISLOCKED;
    SAFEARRAYBOUND& b0 = psa->rgsabound[0];
    b0.lLbound = bound->lLbound;
    uint32_t oldCount = b0.cElements;
    uint32_t newCount = bound->cElements;
    if (newCount == oldCount)
        return S_OK;
    // Elements per step of the redimensioned (slowest-varying) dimension.
    uint64_t perStep = 1;
    for (uint32_t k = 1; k < psa->cDims; ++k)
        perStep *= psa->rgsabound[k].cElements;
    if (newCount < oldCount) {
        detail::SafeArrayDestroyData(psa, uint64_t{newCount} * perStep);
    } else {
        uint64_t oldBytes = uint64_t{oldCount} * perStep * psa->cbElements;
        uint64_t newBytes = uint64_t{newCount} * perStep * psa->cbElements;
        if (newBytes > SIZE_MAX - kVectorHead)
            return E_OUTOFMEMORY;
        void* data = AllocZeroed(newBytes);
        if (!data)
            return E_OUTOFMEMORY;
        if (oldBytes && psa->pvData)
            std::memcpy(data, psa->pvData, static_cast<size_t>(oldBytes));
        if (!(psa->fFeatures & FADF_STATIC))
            std::free(psa->pvData);
        psa->pvData = data;
        psa->fFeatures &= static_cast<uint16_t>(~FADF_STATIC);
    }
    b0.cElements = newCount;
    return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY*) { return S_OK; }
HRESULT SafeArrayUnlock(SAFEARRAY*) { return S_OK; }
HRESULT SafeArrayUnaccessData(SAFEARRAY*) { return S_OK; }

HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** data) {
    if (!psa || !data)
        return E_INVALIDARG;
    *data = psa->pvData;
    return S_OK;
}

HRESULT SafeArrayAccessDataExt(SAFEARRAY* psa, uint32_t& bytes, void*& data) {
    if (!psa)
        return E_INVALIDARG;
    bytes = static_cast<uint32_t>(detail::SafeArrayNumElements(psa) * psa->cbElements);
    data = psa->pvData;
    return S_OK;
}

uint32_t SafeArrayGetDim(SAFEARRAY* psa) { return psa ? psa->cDims : 0; }
uint32_t SafeArrayGetElemsize(SAFEARRAY* psa) { return psa ? psa->cbElements : 0; }

HRESULT SafeArrayGetUBound(SAFEARRAY* psa, uint32_t dim, int32_t* bound) {
    if (!psa || !bound || dim < 1 || dim > psa->cDims)
        return E_INVALIDARG;
    const SAFEARRAYBOUND& b = psa->rgsabound[psa->cDims - dim];
    *bound = static_cast<int32_t>(int64_t{b.lLbound} + b.cElements - 1);
    return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* psa, uint32_t dim, int32_t* bound) {
    if (!psa || !bound || dim < 1 || dim > psa->cDims)
        return E_INVALIDARG;
    *bound = psa->rgsabound[psa->cDims - dim].lLbound;
    return S_OK;
}

HRESULT SafeArrayGetElementCount(SAFEARRAY* psa, uint32_t* n) {
    if (!psa || !n)
        return E_INVALIDARG;
    uint32_t count = psa->cDims ? 1u : 0u;
    for (uint32_t k = 0; k < psa->cDims; ++k)
        count *= psa->rgsabound[k].cElements;
    *n = count;
    return S_OK;
}

HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, const int32_t* indices, void** ptr) {
    if (!psa || !indices || !ptr)
        return E_INVALIDARG;
    uint8_t* p;
    HRESULT hr = ElementAddress(psa, indices, &p);
    if (FAILED(hr))
        return hr;
    *ptr = p;
    return S_OK;
}

HRESULT SafeArrayGetElement(SAFEARRAY* psa, const int32_t* indices, void* out) {
    if (!psa || !indices || !out)
        return E_INVALIDARG;
    uint8_t* p;
    HRESULT hr = ElementAddress(psa, indices, &p);
    if (FAILED(hr))
        return hr;
    if (psa->fFeatures & FADF_VARIANT) {
        auto* v = static_cast<tagVARIANT*>(out);
        v->vt = VT_EMPTY;
        return VariantCopy(v, reinterpret_cast<tagVARIANT*>(p));
    }
    if (psa->fFeatures & FADF_BSTR) {
        BSTR s = *reinterpret_cast<BSTR*>(p);
        auto* target = static_cast<BSTR*>(out);
        *target = nullptr;
        uint32_t len = SysStringByteLen(s);
        if (len == 0)
            return S_OK;
        *target = SysAllocStringByteLen(s, len);
        return *target ? S_OK : E_OUTOFMEMORY;
    }
    if (IsInterfaceArray(psa)) {
        IUnknown* unk = *reinterpret_cast<IUnknown**>(p);
        if (unk)
            unk->AddRef();
        *static_cast<IUnknown**>(out) = unk;
        return S_OK;
    }
    if (psa->fFeatures & FADF_RECORD)
        return E_NOTIMPL;
    std::memcpy(out, p, psa->cbElements);
    return S_OK;
}

HRESULT SafeArrayPutElement(SAFEARRAY* psa, const int32_t* indices, void* value) {
    if (!psa || !indices)
        return E_INVALIDARG;
    uint8_t* p;
    HRESULT hr = ElementAddress(psa, indices, &p);
    if (FAILED(hr))
        return hr;
    if (psa->fFeatures & FADF_VARIANT) {
        if (!value)
            return E_INVALIDARG;
        return VariantCopy(reinterpret_cast<tagVARIANT*>(p), static_cast<tagVARIANT*>(value));
    }
    if (psa->fFeatures & FADF_BSTR) {
        // The value is the string itself; null or empty stores the null string.
        BSTR s = static_cast<BSTR>(value);
        BSTR copy = nullptr;
        uint32_t len = SysStringByteLen(s);
        if (len) {
            copy = SysAllocStringByteLen(s, len);
            if (!copy)
                return E_OUTOFMEMORY;
        }
        auto* slot = reinterpret_cast<BSTR*>(p);
        SysFreeString(*slot);
        *slot = copy;
        return S_OK;
    }
    if (IsInterfaceArray(psa)) {
        auto* unk = static_cast<IUnknown*>(value);
        if (unk)
            unk->AddRef();
        auto* slot = reinterpret_cast<IUnknown**>(p);
        IUnknown* old = *slot;
        *slot = unk;
        if (old)
            old->Release();
        return S_OK;
    }
    if (psa->fFeatures & FADF_RECORD)
        return E_NOTIMPL;
    if (!value)
        return E_INVALIDARG;
    std::memcpy(p, value, psa->cbElements);
    return S_OK;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* vt) {
    if (!psa || !vt)
        return E_INVALIDARG;
    if (psa->fFeatures & FADF_RECORD)
        *vt = VT_RECORD;
    else if ((psa->fFeatures & FADF_HAVEIID) && (psa->fFeatures & FADF_DISPATCH))
        *vt = VT_DISPATCH;
    else if (psa->fFeatures & FADF_HAVEIID)
        *vt = VT_UNKNOWN;
    else if (psa->fFeatures & FADF_HAVEVARTYPE)
        *vt = StoredVt(psa);
    else
        return E_INVALIDARG;
    return S_OK;
}

HRESULT SafeArrayGetActualVartype(SAFEARRAY* psa, VARTYPE* vt) {
    HRESULT hr = SafeArrayGetVartype(psa, vt);
    if (SUCCEEDED(hr) && *vt == VT_UNKNOWN && (psa->fFeatures & FADF_HAVEIID) && (psa->fFeatures & FADF_DISPATCH))
        *vt = VT_DISPATCH;
    return hr;
}

HRESULT SafeArraySetIID(SAFEARRAY* psa, REFGUID iid) {
    if (!psa || !(psa->fFeatures & FADF_HAVEIID))
        return E_INVALIDARG;
    SetStoredIid(psa, &iid);
    return S_OK;
}

HRESULT SafeArrayGetIID(SAFEARRAY* psa, GUID* iid) {
    if (!psa || !iid || !(psa->fFeatures & FADF_HAVEIID))
        return E_INVALIDARG;
    std::memcpy(iid, BlockOf(psa), sizeof(IID));
    return S_OK;
}

HRESULT SafeArraySetRecordInfo(SAFEARRAY*, IRecordInfo*) { return E_NOTIMPL; }
HRESULT SafeArrayGetRecordInfo(SAFEARRAY*, IRecordInfo**) { return E_NOTIMPL; }
HRESULT SafeArrayCompareDimensions(SAFEARRAY*, SAFEARRAY*) { return E_NOTIMPL; }

HRESULT SafeArrayQueryElementInterface(SAFEARRAY* psa, uint32_t index, REFIID iid, void** out) {
    if (!psa || (psa->fFeatures & FADF_RECORD))
        return E_INVALIDARG;
    bool interfaces =
        (psa->fFeatures & FADF_HAVEIID) ||
        ((psa->fFeatures & FADF_HAVEVARTYPE) && (StoredVt(psa) == VT_DISPATCH || StoredVt(psa) == VT_UNKNOWN));
    if (!interfaces)
        return E_INVALIDARG;
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!psa->pvData || (psa->fFeatures & FADF_DATADELETED))
        return E_INVALIDARG;
    if (index >= detail::SafeArrayNumElements(psa))
        return DISP_E_BADINDEX;
    IUnknown* unk = static_cast<IUnknown**>(psa->pvData)[index];
    if (!unk)
        return E_POINTER;
    return unk->QueryInterface(iid, out);
}

HRESULT SafeArrayFromBuffer(const void* bytes, uint32_t n, SAFEARRAY** out) {
    if (!out)
        return E_POINTER;
    if (!bytes)
        return E_INVALIDARG;
    *out = nullptr;
    return MakeByteVector(bytes, n, out);
}

HRESULT ToByteSafeArray(BSTR text, SAFEARRAY** out) {
    if (!out)
        return E_POINTER;
    if (!text)
        return E_INVALIDARG;
    return detail::VtBstrToVector(text, out);
}

HRESULT ToByteSafeArray(tagVARIANT& v, SAFEARRAY** out) {
    if (!out)
        return E_POINTER;
    uint32_t bytes = 0;
    void* data = nullptr;
    HRESULT hr = VariantAccessData(v, bytes, data);
    if (FAILED(hr))
        return hr;
    if (!data)
        return E_INVALIDARG;
    *out = nullptr;
    return MakeByteVector(data, bytes, out);
}

HRESULT GetVarTypeByteSize(VARTYPE vt, uint32_t& n) {
    switch (vt) {
        case VT_BOOL:
        case VT_I1:
        case VT_UI1: n = 1; return S_OK;
        case VT_I2:
        case VT_UI2: n = 2; return S_OK;
        case VT_I4:
        case VT_R4:
        case VT_UI4:
        case VT_INT:
        case VT_UINT: n = 4; return S_OK;
        case VT_R8:
        case VT_I8:
        case VT_UI8: n = 8; return S_OK;
        default: return E_INVALIDARG;
    }
}

}  // namespace QvAtlCom
