// SAFEARRAY descriptors and their data. Every descriptor is allocated with 16
// bytes in front of it (interface id of an interface array, or the element type
// in the last 4 of them); vectors carry their data in the descriptor's block.
//
// Bounds: SafeArrayCreate stores the caller's bound array reversed; index arrays
// of the element functions are in the caller's order, indices[0] varying fastest.
// Dimension numbers of SafeArrayGetUBound/GetLBound are 1-based in caller order.
#pragma once

#include <cstdint>

#include "atlcom/bstr.h"
#include "atlcom/types.h"

namespace QvAtlCom {

HRESULT SafeArrayAllocDescriptor(uint32_t cDims, SAFEARRAY** out);
HRESULT SafeArrayAllocDescriptorEx(VARTYPE vt, uint32_t cDims, SAFEARRAY** out);
SAFEARRAY* SafeArrayCreate(VARTYPE vt, uint32_t cDims, const SAFEARRAYBOUND* bounds);
SAFEARRAY* SafeArrayCreateEx(VARTYPE vt, uint32_t cDims, const SAFEARRAYBOUND* bounds, const void* extra);
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, int32_t lLbound, uint32_t n);
SAFEARRAY* SafeArrayCreateVectorEx(VARTYPE vt, int32_t lLbound, uint32_t n, const void* extra);
HRESULT SafeArrayAllocData(SAFEARRAY* psa);
HRESULT SafeArrayDestroyData(SAFEARRAY* psa);
HRESULT SafeArrayDestroy(SAFEARRAY* psa);
HRESULT SafeArrayDestroyDescriptor(SAFEARRAY* psa);
HRESULT SafeArrayCopy(SAFEARRAY* src, SAFEARRAY** dst);
HRESULT SafeArrayCopyData(SAFEARRAY* src, SAFEARRAY* dst);
HRESULT SafeArrayRedim(SAFEARRAY* psa, const SAFEARRAYBOUND* bound);
HRESULT SafeArrayLock(SAFEARRAY* psa);
HRESULT SafeArrayUnlock(SAFEARRAY* psa);
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** data);
HRESULT SafeArrayAccessDataExt(SAFEARRAY* psa, uint32_t& bytes, void*& data);
HRESULT SafeArrayUnaccessData(SAFEARRAY* psa);
uint32_t SafeArrayGetDim(SAFEARRAY* psa);
uint32_t SafeArrayGetElemsize(SAFEARRAY* psa);
HRESULT SafeArrayGetUBound(SAFEARRAY* psa, uint32_t dim, int32_t* bound);
HRESULT SafeArrayGetLBound(SAFEARRAY* psa, uint32_t dim, int32_t* bound);
HRESULT SafeArrayGetElementCount(SAFEARRAY* psa, uint32_t* n);
HRESULT SafeArrayGetElement(SAFEARRAY* psa, const int32_t* indices, void* out);
HRESULT SafeArrayPutElement(SAFEARRAY* psa, const int32_t* indices, void* value);
HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, const int32_t* indices, void** ptr);
HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* vt);
HRESULT SafeArrayGetActualVartype(SAFEARRAY* psa, VARTYPE* vt);
HRESULT SafeArraySetIID(SAFEARRAY* psa, REFGUID iid);
HRESULT SafeArrayGetIID(SAFEARRAY* psa, GUID* iid);
HRESULT SafeArraySetRecordInfo(SAFEARRAY* psa, IRecordInfo* info);
HRESULT SafeArrayGetRecordInfo(SAFEARRAY* psa, IRecordInfo** info);
HRESULT SafeArrayCompareDimensions(SAFEARRAY* a, SAFEARRAY* b);
HRESULT SafeArrayQueryElementInterface(SAFEARRAY* psa, uint32_t index, REFIID iid, void** out);
HRESULT SafeArrayFromBuffer(const void* bytes, uint32_t n, SAFEARRAY** out);
HRESULT ToByteSafeArray(BSTR text, SAFEARRAY** out);
HRESULT ToByteSafeArray(tagVARIANT& v, SAFEARRAY** out);
HRESULT GetVarTypeByteSize(VARTYPE vt, uint32_t& n);

namespace detail {
uint64_t SafeArrayNumElements(const SAFEARRAY* psa);
void SafeArrayDestroyData(SAFEARRAY* psa, uint64_t first);
uint32_t VtSize(VARTYPE vt);
HRESULT VtBstrToVector(BSTR text, SAFEARRAY** out);
HRESULT VtVectorToBstr(SAFEARRAY* psa, BSTR* text);
}  // namespace detail

}  // namespace QvAtlCom
