#include <gtest/gtest.h>

#include <cstring>

#include "atlcom/qvatlcom.h"
#include "fake_unknown.h"

using namespace QvAtlCom;
using QvAtlComTest::FakeDispatch;

TEST(Bstr, AllocationAndLengthPrefix) {
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysAllocStringLen("abc", 0), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);

    BSTR empty = SysAllocString("");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(SysStringLen(empty), 0u);
    SysFreeString(empty);

    BSTR s = SysAllocStringLen("abcdef", 3);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SysStringLen(s), 3u);
    EXPECT_STREQ(s, "abc");
    uint32_t prefix;
    std::memcpy(&prefix, s - 4, 4);
    EXPECT_EQ(prefix, 3u);
    SysFreeString(s);

    BSTR zeros = SysAllocStringByteLen(nullptr, 4);
    ASSERT_NE(zeros, nullptr);
    EXPECT_EQ(SysStringByteLen(zeros), 4u);
    for (int i = 0; i <= 4; ++i)
        EXPECT_EQ(zeros[i], 0);
    SysFreeString(zeros);
}

TEST(Bstr, Reallocation) {
    BSTR s = SysAllocString("old");
    EXPECT_EQ(SysReAllocString(&s, nullptr), 0);
    EXPECT_EQ(SysReAllocString(&s, "new text"), 1);
    EXPECT_STREQ(s, "new text");
    // The text may come from the string being replaced.
    EXPECT_EQ(SysReAllocString(&s, s + 4), 1);
    EXPECT_STREQ(s, "text");
    EXPECT_EQ(SysReAllocStringLen(&s, "ab", 3), 0);  // shorter than n: refused, old kept
    EXPECT_STREQ(s, "text");
    EXPECT_EQ(SysReAllocStringLen(&s, "abcdef", 2), 1);
    EXPECT_STREQ(s, "ab");
    SysFreeString(s);

    CComBSTR a("xyz");
    CComBSTR b(a);
    EXPECT_NE(a.m_str, b.m_str);
    EXPECT_STREQ(b, "xyz");
    CComBSTR c(std::move(b));
    EXPECT_EQ(b.m_str, nullptr);
    EXPECT_EQ(c.Length(), 3u);
}

TEST(SafeArray, BoundsAreStoredReversedAndIndexedInCallerOrder) {
    SAFEARRAYBOUND bounds[2] = {{2, 0}, {3, 1}};
    SAFEARRAY* psa = SafeArrayCreate(VT_I4, 2, bounds);
    ASSERT_NE(psa, nullptr);
    EXPECT_EQ(psa->rgsabound[0].cElements, 3u);
    EXPECT_EQ(psa->rgsabound[1].cElements, 2u);
    int32_t ub = 0;
    EXPECT_EQ(SafeArrayGetUBound(psa, 1, &ub), S_OK);
    EXPECT_EQ(ub, 1);
    EXPECT_EQ(SafeArrayGetUBound(psa, 2, &ub), S_OK);
    EXPECT_EQ(ub, 3);
    EXPECT_EQ(SafeArrayGetUBound(psa, 0, &ub), E_INVALIDARG);
    EXPECT_EQ(SafeArrayGetUBound(psa, 3, &ub), E_INVALIDARG);

    int32_t idx[2] = {1, 2};
    int32_t value = 42;
    EXPECT_EQ(SafeArrayPutElement(psa, idx, &value), S_OK);
    EXPECT_EQ(static_cast<int32_t*>(psa->pvData)[3], 42);  // 1 + 2 * (2 - 1)
    int32_t back = 0;
    EXPECT_EQ(SafeArrayGetElement(psa, idx, &back), S_OK);
    EXPECT_EQ(back, 42);

    int32_t outside[2] = {2, 1};
    EXPECT_EQ(SafeArrayGetElement(psa, outside, &back), DISP_E_BADINDEX);
    int32_t below[2] = {0, 0};
    EXPECT_EQ(SafeArrayPutElement(psa, below, &value), DISP_E_BADINDEX);
    uint32_t n = 0;
    EXPECT_EQ(SafeArrayGetElementCount(psa, &n), S_OK);
    EXPECT_EQ(n, 6u);
    EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

TEST(SafeArray, CreationRules) {
    SAFEARRAYBOUND b = {4, 0};
    EXPECT_EQ(SafeArrayCreate(VT_DECIMAL, 1, &b), nullptr);  // element size 0
    EXPECT_EQ(SafeArrayCreate(VT_RECORD, 1, &b), nullptr);
    EXPECT_EQ(SafeArrayCreate(VT_I4, 1, nullptr), nullptr);
    SAFEARRAY* psa = nullptr;
    EXPECT_EQ(SafeArrayAllocDescriptor(0, &psa), E_INVALIDARG);

    struct Case {
        VARTYPE vt;
        uint16_t features;
        uint32_t cb;
        VARTYPE reported;
    } cases[] = {
        {VT_BSTR, FADF_HAVEVARTYPE | FADF_BSTR, 8, VT_BSTR},
        {VT_VARIANT, FADF_HAVEVARTYPE | FADF_VARIANT, 24, VT_VARIANT},
        {VT_UNKNOWN, FADF_HAVEIID | FADF_UNKNOWN, 8, VT_UNKNOWN},
        {VT_DISPATCH, FADF_HAVEIID | FADF_DISPATCH, 8, VT_DISPATCH},
        {VT_BOOL, FADF_HAVEVARTYPE, 2, VT_BOOL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vt);
        SAFEARRAY* a = SafeArrayCreate(c.vt, 1, &b);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->fFeatures, c.features);
        EXPECT_EQ(a->cbElements, c.cb);
        VARTYPE vt = 0;
        EXPECT_EQ(SafeArrayGetVartype(a, &vt), S_OK);
        EXPECT_EQ(vt, c.reported);
        EXPECT_EQ(SafeArrayDestroy(a), S_OK);
    }

    SAFEARRAY* un = SafeArrayCreate(VT_UNKNOWN, 1, &b);
    GUID iid{};
    EXPECT_EQ(SafeArrayGetIID(un, &iid), S_OK);
    EXPECT_TRUE(iid == IID_IUnknown);
    EXPECT_EQ(SafeArraySetIID(un, IID_IDispatch), S_OK);
    EXPECT_EQ(SafeArrayGetIID(un, &iid), S_OK);
    EXPECT_TRUE(iid == IID_IDispatch);
    SafeArrayDestroy(un);
    SAFEARRAY* i4 = SafeArrayCreate(VT_I4, 1, &b);
    EXPECT_EQ(SafeArrayGetIID(i4, &iid), E_INVALIDARG);
    SafeArrayDestroy(i4);
}

TEST(SafeArray, VectorsLiveInOneBlockAndCannotBeRedimensioned) {
    SAFEARRAY* v = SafeArrayCreateVector(VT_R8, 5, 3);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->fFeatures, FADF_CREATEVECTOR | FADF_HAVEVARTYPE);
    EXPECT_EQ(static_cast<uint8_t*>(v->pvData), reinterpret_cast<uint8_t*>(v) + 32);
    int32_t lb = 0;
    EXPECT_EQ(SafeArrayGetLBound(v, 1, &lb), S_OK);
    EXPECT_EQ(lb, 5);
    SAFEARRAYBOUND nb = {10, 0};
    EXPECT_EQ(SafeArrayRedim(v, &nb), E_INVALIDARG);
    // Destroying data only marks it; destroying twice never frees the block's data.
    EXPECT_EQ(SafeArrayDestroyData(v), S_OK);
    EXPECT_TRUE(v->fFeatures & FADF_DATADELETED);
    EXPECT_EQ(SafeArrayDestroyData(v), S_OK);
    EXPECT_EQ(SafeArrayDestroy(v), S_OK);

    SAFEARRAY* s = SafeArrayCreateVector(VT_BSTR, 0, 2);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->fFeatures, 0x2180);
    int32_t i = 1;
    CComBSTR hello("hello");
    EXPECT_EQ(SafeArrayPutElement(s, &i, hello.m_str), S_OK);
    EXPECT_NE(static_cast<BSTR*>(s->pvData)[1], hello.m_str);  // a copy
    EXPECT_EQ(SafeArrayDestroy(s), S_OK);                      // frees the element string (checked by ASan builds)
}

TEST(SafeArray, LockedArraysAreNotDestroyed) {
    SAFEARRAYBOUND b = {1, 0};
    SAFEARRAY* psa = SafeArrayCreate(VT_I4, 1, &b);
    psa->cLocks = 1;
    EXPECT_EQ(SafeArrayDestroy(psa), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(SafeArrayDestroyData(psa), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(SafeArrayRedim(psa, &b), DISP_E_ARRAYISLOCKED);
    psa->cLocks = 0;
    EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

TEST(SafeArray, CopyOfStringsTurnsEmptyIntoNull) {
    SAFEARRAYBOUND b = {3, 0};
    SAFEARRAY* src = SafeArrayCreate(VT_BSTR, 1, &b);
    auto* items = static_cast<BSTR*>(src->pvData);
    items[0] = nullptr;
    items[1] = SysAllocString("");
    items[2] = SysAllocString("x");
    SAFEARRAY* dst = nullptr;
    EXPECT_EQ(SafeArrayCopy(src, &dst), S_OK);
    ASSERT_NE(dst, nullptr);
    auto* copies = static_cast<BSTR*>(dst->pvData);
    EXPECT_EQ(copies[0], nullptr);
    EXPECT_EQ(copies[1], nullptr);
    ASSERT_NE(copies[2], nullptr);
    EXPECT_NE(copies[2], items[2]);
    EXPECT_STREQ(copies[2], "x");
    VARTYPE vt = 0;
    EXPECT_EQ(SafeArrayGetVartype(dst, &vt), S_OK);
    EXPECT_EQ(vt, VT_BSTR);

    // Copying into an array of other dimensions is refused.
    SAFEARRAYBOUND other = {2, 0};
    SAFEARRAY* small = SafeArrayCreate(VT_BSTR, 1, &other);
    EXPECT_EQ(SafeArrayCopyData(src, small), E_INVALIDARG);
    SafeArrayDestroy(small);
    SafeArrayDestroy(src);
    SafeArrayDestroy(dst);

    SAFEARRAY* untouched = reinterpret_cast<SAFEARRAY*>(0x1);
    EXPECT_EQ(SafeArrayCopy(nullptr, &untouched), S_OK);
    EXPECT_EQ(untouched, reinterpret_cast<SAFEARRAY*>(0x1));
}

TEST(SafeArray, CopyOfAnEmptyArraySucceeds) {
    SAFEARRAYBOUND b = {0, 0};
    SAFEARRAY* src = SafeArrayCreate(VT_I4, 1, &b);
    ASSERT_NE(src, nullptr);
    SAFEARRAY* dst = nullptr;
    EXPECT_EQ(SafeArrayCopy(src, &dst), S_OK);
    ASSERT_NE(dst, nullptr);
    EXPECT_EQ(dst->rgsabound[0].cElements, 0u);
    SafeArrayDestroy(src);
    SafeArrayDestroy(dst);
}

TEST(SafeArray, InterfaceArraysHoldReferences) {
    FakeDispatch obj;
    SAFEARRAYBOUND b = {2, 0};
    SAFEARRAY* psa = SafeArrayCreate(VT_UNKNOWN, 1, &b);
    int32_t i = 0;
    EXPECT_EQ(SafeArrayPutElement(psa, &i, static_cast<IUnknown*>(&obj)), S_OK);
    EXPECT_EQ(obj.refs, 2);
    IUnknown* out = nullptr;
    EXPECT_EQ(SafeArrayGetElement(psa, &i, &out), S_OK);
    EXPECT_EQ(out, static_cast<IUnknown*>(&obj));
    EXPECT_EQ(obj.refs, 3);
    out->Release();
    void* disp = nullptr;
    EXPECT_EQ(SafeArrayQueryElementInterface(psa, 0, IID_IDispatch, &disp), S_OK);
    EXPECT_EQ(obj.refs, 3);
    static_cast<IDispatch*>(disp)->Release();
    EXPECT_EQ(SafeArrayQueryElementInterface(psa, 5, IID_IDispatch, &disp), DISP_E_BADINDEX);

    SAFEARRAY* copy = nullptr;
    EXPECT_EQ(SafeArrayCopy(psa, &copy), S_OK);
    EXPECT_EQ(obj.refs, 3);
    EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
    EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
    EXPECT_EQ(obj.refs, 1);
}

TEST(SafeArray, RedimKeepsAndReleasesElements) {
    SAFEARRAYBOUND b = {3, 0};
    SAFEARRAY* psa = SafeArrayCreate(VT_BSTR, 1, &b);
    for (int32_t i = 0; i < 3; ++i) {
        char text[2] = {static_cast<char>('a' + i), 0};
        CComBSTR item(text);
        SafeArrayPutElement(psa, &i, item.m_str);
    }
    SAFEARRAYBOUND smaller = {1, 0};
    EXPECT_EQ(SafeArrayRedim(psa, &smaller), S_OK);
    EXPECT_EQ(psa->rgsabound[0].cElements, 1u);
    EXPECT_EQ(static_cast<BSTR*>(psa->pvData)[1], nullptr);  // released

    SAFEARRAYBOUND larger = {4, 2};
    EXPECT_EQ(SafeArrayRedim(psa, &larger), S_OK);
    int32_t lb = 0;
    SafeArrayGetLBound(psa, 1, &lb);
    EXPECT_EQ(lb, 2);
    EXPECT_STREQ(static_cast<BSTR*>(psa->pvData)[0], "a");
    EXPECT_EQ(static_cast<BSTR*>(psa->pvData)[3], nullptr);
    EXPECT_EQ(SafeArrayDestroy(psa), S_OK);

    // Growing from nothing.
    SAFEARRAYBOUND none = {0, 0};
    SAFEARRAY* e = SafeArrayCreate(VT_I2, 1, &none);
    SAFEARRAYBOUND two = {2, 0};
    EXPECT_EQ(SafeArrayRedim(e, &two), S_OK);
    int32_t i1 = 1;
    int16_t v = 7;
    EXPECT_EQ(SafeArrayPutElement(e, &i1, &v), S_OK);
    SafeArrayDestroy(e);
}

TEST(SafeArray, ByteVectors) {
    SAFEARRAY* psa = nullptr;
    EXPECT_EQ(SafeArrayFromBuffer("abc", 3, nullptr), E_POINTER);
    EXPECT_EQ(SafeArrayFromBuffer(nullptr, 3, &psa), E_INVALIDARG);
    ASSERT_EQ(SafeArrayFromBuffer("abc", 3, &psa), S_OK);
    EXPECT_EQ(psa->fFeatures, 0x2080);
    EXPECT_EQ(psa->cbElements, 1u);
    EXPECT_EQ(std::memcmp(psa->pvData, "abc", 3), 0);
    BSTR text = nullptr;
    EXPECT_EQ(detail::VtVectorToBstr(psa, &text), S_OK);
    EXPECT_STREQ(text, "abc");
    SysFreeString(text);
    SafeArrayDestroy(psa);

    SAFEARRAY* empty = SafeArrayCreateVector(VT_UI1, 0, 0);
    text = reinterpret_cast<BSTR>(0x1);
    EXPECT_EQ(detail::VtVectorToBstr(empty, &text), S_OK);
    EXPECT_EQ(text, nullptr);
    SafeArrayDestroy(empty);

    BSTR s = SysAllocStringLen("a\0b", 3);
    ASSERT_EQ(ToByteSafeArray(s, &psa), S_OK);
    EXPECT_EQ(psa->rgsabound[0].cElements, 3u);
    SafeArrayDestroy(psa);
    SysFreeString(s);
    EXPECT_EQ(ToByteSafeArray(static_cast<BSTR>(nullptr), &psa), E_INVALIDARG);

    tagVARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = 0x01020304;
    ASSERT_EQ(ToByteSafeArray(v, &psa), S_OK);
    EXPECT_EQ(psa->rgsabound[0].cElements, 4u);
    EXPECT_EQ(static_cast<uint8_t*>(psa->pvData)[0], 4);
    SafeArrayDestroy(psa);
    v.vt = VT_INT;
    EXPECT_EQ(ToByteSafeArray(v, &psa), E_INVALIDARG);
}

TEST(SafeArray, VarTypeByteSizes) {
    uint32_t n = 0;
    EXPECT_EQ(GetVarTypeByteSize(VT_BOOL, n), S_OK);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(GetVarTypeByteSize(VT_UI8, n), S_OK);
    EXPECT_EQ(n, 8u);
    EXPECT_EQ(GetVarTypeByteSize(VT_BSTR, n), E_INVALIDARG);
}
