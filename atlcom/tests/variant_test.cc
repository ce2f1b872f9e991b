#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "atlcom/qvatlcom.h"
#include "fake_unknown.h"

using namespace QvAtlCom;
using QvAtlComTest::FakeDispatch;

namespace {

struct Var : tagVARIANT {
    Var() { VariantInit(this); }
    ~Var() { VariantClear(this); }
    Var(const Var&) = delete;
};

Var* I4(Var& v, int32_t x) {
    v.vt = VT_I4;
    v.lVal = x;
    return &v;
}

}  // namespace

TEST(Variant, ChangeTypeNumericTable) {
    struct Case {
        VARTYPE srcVt;
        double srcValue;  // read through the matching field below
        int64_t srcInt;
        VARTYPE target;
        int64_t expectInt;  // compared against the target's integer field
    } cases[] = {
        {VT_I4, 0, -1, VT_UI1, 255},
        {VT_R8, 2.9, 0, VT_I2, 2},
        {VT_R8, -2.9, 0, VT_I2, -2},
        {VT_BOOL, 0, -1, VT_I4, 0},  // BOOL is no integer source
        {VT_I4, 0, 5, VT_BOOL, 5},   // a BOOL target takes the integer unchanged
        {VT_R8, 4e9, 0, VT_UI4, 4000000000LL},
        {VT_I8, 0, 0x123456789LL, VT_INT, 0x23456789},
        {VT_R8, NAN, 0, VT_I4, 0},
        {VT_R8, 1e300, 0, VT_I4, INT32_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.srcVt << "->" << c.target << " " << c.srcValue);
        Var src, dst;
        src.vt = c.srcVt;
        if (c.srcVt == VT_R8)
            src.dblVal = c.srcValue;
        else if (c.srcVt == VT_BOOL)
            src.boolVal = static_cast<VARIANT_BOOL>(c.srcInt);
        else
            src.llVal = c.srcInt;
        ASSERT_EQ(VariantChangeType(&dst, &src, 0, c.target), S_OK);
        EXPECT_EQ(dst.vt, c.target);
        int64_t got = 0;
        switch (c.target) {
            case VT_UI1: got = dst.bVal; break;
            case VT_I2: got = dst.iVal; break;
            case VT_BOOL: got = dst.boolVal; break;
            case VT_UI4: got = dst.ulVal; break;
            default: got = dst.lVal; break;
        }
        EXPECT_EQ(got, c.expectInt);
    }
}

TEST(Variant, ChangeTypeOtherTargets) {
    Var u, d;
    u.vt = VT_UI8;
    u.ullVal = UINT64_MAX;
    ASSERT_EQ(VariantChangeType(&d, &u, 0, VT_R8), S_OK);
    EXPECT_EQ(d.dblVal, 18446744073709551616.0);

    Var i, s;
    EXPECT_EQ(VariantChangeType(&s, I4(i, 3), 0, VT_BSTR), E_NOTIMPL);
    EXPECT_EQ(s.vt, VT_EMPTY);  // untouched on failure
    Var n, e;
    n.vt = VT_NULL;
    EXPECT_EQ(VariantChangeType(&e, &n, 0, VT_EMPTY), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(VariantChangeType(&e, &n, 0, 15), DISP_E_BADVARTYPE);

    // In place: dst and src the same variant.
    Var x;
    I4(x, -7);
    ASSERT_EQ(VariantChangeType(&x, &x, 0, VT_R4), S_OK);
    EXPECT_EQ(x.vt, VT_R4);
    EXPECT_FLOAT_EQ(x.fltVal, -7.0f);

    // UNKNOWN to DISPATCH asks the object.
    FakeDispatch obj;
    Var unk, disp;
    unk.vt = VT_UNKNOWN;
    unk.punkVal = &obj;
    obj.AddRef();
    ASSERT_EQ(VariantChangeType(&disp, &unk, 0, VT_DISPATCH), S_OK);
    EXPECT_EQ(disp.pdispVal, static_cast<IDispatch*>(&obj));
    obj.dispatchFace = false;
    Var fail;
    EXPECT_EQ(VariantChangeType(&fail, &unk, 0, VT_DISPATCH), E_NOINTERFACE);
    VariantClear(&disp);
    VariantClear(&unk);
    EXPECT_EQ(obj.refs, 1);
}

TEST(Variant, ByteArraysAndStringsConvert) {
    Var s, a, back;
    s.vt = VT_BSTR;
    s.bstrVal = SysAllocString("abcd");
    ASSERT_EQ(VariantChangeType(&a, &s, 0, VT_ARRAY | VT_UI1), S_OK);
    EXPECT_EQ(a.parray->rgsabound[0].cElements, 4u);
    ASSERT_EQ(VariantChangeType(&back, &a, 0, VT_BSTR), S_OK);
    EXPECT_EQ(SysStringLen(back.bstrVal), 4u);
    EXPECT_STREQ(back.bstrVal, "abcd");
    Var bad;
    EXPECT_EQ(VariantChangeType(&bad, &a, 0, VT_I4), DISP_E_TYPEMISMATCH);
}

TEST(Variant, CopyAndClearOwnership) {
    Var src, dst;
    src.vt = VT_BSTR;
    src.bstrVal = SysAllocStringLen("ab\0cd", 5);
    ASSERT_EQ(VariantCopy(&dst, &src), S_OK);
    EXPECT_NE(dst.bstrVal, src.bstrVal);
    EXPECT_EQ(SysStringLen(dst.bstrVal), 2u);  // up to the first zero byte

    FakeDispatch obj;
    Var unk, copy;
    unk.vt = VT_DISPATCH;
    unk.pdispVal = &obj;
    obj.AddRef();
    EXPECT_EQ(VariantCopy(&copy, &unk), S_OK);
    EXPECT_EQ(obj.refs, 3);
    EXPECT_EQ(VariantClear(&copy), S_OK);
    EXPECT_EQ(copy.vt, VT_EMPTY);
    EXPECT_EQ(copy.punkVal, nullptr);
    EXPECT_EQ(obj.refs, 2);
    VariantClear(&unk);

    Var bad;
    bad.vt = VT_VECTOR | VT_I4;
    EXPECT_EQ(VariantClear(&bad), E_INVALIDARG);
    EXPECT_EQ(VariantCopy(&dst, &bad), DISP_E_BADVARTYPE);
    bad.vt = VT_EMPTY;

    // A locked array stays where it is.
    Var arr;
    arr.vt = VT_ARRAY | VT_I4;
    SAFEARRAYBOUND b = {2, 0};
    arr.parray = SafeArrayCreate(VT_I4, 1, &b);
    arr.parray->cLocks = 1;
    EXPECT_EQ(VariantClear(&arr), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(arr.vt, VT_ARRAY | VT_I4);
    arr.parray->cLocks = 0;

    Var arrCopy;
    ASSERT_EQ(VariantCopy(&arrCopy, &arr), S_OK);
    EXPECT_NE(arrCopy.parray, arr.parray);
}

TEST(Variant, CopyInd) {
    int32_t value = 99;
    Var ref, out;
    ref.vt = VT_BYREF | VT_I4;
    ref.plVal = &value;
    ASSERT_EQ(VariantCopyInd(&out, &ref), S_OK);
    EXPECT_EQ(out.vt, VT_I4);
    EXPECT_EQ(out.lVal, 99);

    // In place.
    ASSERT_EQ(VariantCopyInd(&ref, &ref), S_OK);
    EXPECT_EQ(ref.vt, VT_I4);
    EXPECT_EQ(ref.lVal, 99);

    Var inner;
    I4(inner, 5);
    Var refVar;
    refVar.vt = VT_BYREF | VT_VARIANT;
    refVar.pvarVal = &inner;
    Var r2;
    ASSERT_EQ(VariantCopyInd(&r2, &refVar), S_OK);
    EXPECT_EQ(r2.vt, VT_I4);

    Var refRef;
    refRef.vt = VT_BYREF | VT_VARIANT;
    refRef.pvarVal = &refVar;
    Var r3;
    EXPECT_EQ(VariantCopyInd(&r3, &refRef), E_INVALIDARG);

    BSTR s = SysAllocString("text");
    Var refStr, r4;
    refStr.vt = VT_BYREF | VT_BSTR;
    refStr.pbstrVal = &s;
    ASSERT_EQ(VariantCopyInd(&r4, &refStr), S_OK);
    EXPECT_NE(r4.bstrVal, s);
    EXPECT_STREQ(r4.bstrVal, "text");
    SysFreeString(s);
    refVar.vt = VT_EMPTY;
    refRef.vt = VT_EMPTY;
    refStr.vt = VT_EMPTY;
}

TEST(Variant, VarCmpTable) {
    auto make = [](Var& v, VARTYPE vt, int64_t i, double d = 0, const char* s = nullptr) {
        v.vt = vt;
        if (vt == VT_R8)
            v.dblVal = d;
        else if (vt == VT_BSTR)
            v.bstrVal = SysAllocString(s);
        else if (vt == VT_BOOL)
            v.boolVal = static_cast<VARIANT_BOOL>(i);
        else
            v.llVal = i;
    };
    struct Case {
        VARTYPE lt;
        int64_t li;
        double ld;
        const char* ls;
        VARTYPE rt;
        int64_t ri;
        double rd;
        const char* rs;
        uint32_t flags;
        HRESULT expect;
    } cases[] = {
        {VT_I4, 0xFFFFFFFF, 0, nullptr, VT_UI4, 1, 0, nullptr, 0, VARCMP_LT},
        {VT_UI8, INT64_MIN, 0, nullptr, VT_I8, 0, 0, nullptr, 0, VARCMP_LT},
        {VT_BSTR, 0, 0, "abc", VT_BSTR, 0, 0, "ABC", 1, VARCMP_EQ},
        {VT_BSTR, 0, 0, "abc", VT_BSTR, 0, 0, "ABC", 0, VARCMP_GT},
        {VT_BSTR, 0, 0, "12abc", VT_I4, 12, 0, nullptr, 0, VARCMP_EQ},
        {VT_I4, 13, 0, nullptr, VT_BSTR, 0, 0, " 12", 0, VARCMP_GT},
        {VT_BSTR, 0, 0, "abc", VT_I4, 12, 0, nullptr, 0, E_INVALIDARG},
        {VT_R8, 0, NAN, nullptr, VT_R8, 0, NAN, nullptr, 0, VARCMP_GT},
        {VT_R8, 0, 1.5, nullptr, VT_I4, 2, 0, nullptr, 0, VARCMP_LT},
        {VT_BOOL, -1, 0, nullptr, VT_BOOL, -1, 0, nullptr, 0, E_INVALIDARG},
        {VT_BSTR, 0, 0, "TRUE", VT_BOOL, -1, 0, nullptr, 0, VARCMP_EQ},
        {VT_BOOL, 0, 0, nullptr, VT_BSTR, 0, 0, "False", 0, VARCMP_EQ},
        {VT_BSTR, 0, 0, "2.5", VT_R8, 0, 2.5, nullptr, 0, VARCMP_EQ},
        {VT_BSTR, 0, 0, "99999999999999999999", VT_I8, 1, 0, nullptr, 0, E_INVALIDARG},
        {VT_EMPTY, 0, 0, nullptr, VT_I4, 1, 0, nullptr, 0, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.lt << " vs " << c.rt);
        Var l, r;
        make(l, c.lt, c.li, c.ld, c.ls);
        make(r, c.rt, c.ri, c.rd, c.rs);
        if (c.lt == VT_I4)
            l.llVal = 0, l.lVal = static_cast<int32_t>(c.li);
        if (c.rt == VT_I4)
            r.llVal = 0, r.lVal = static_cast<int32_t>(c.ri);
        if (c.rt == VT_UI4)
            r.llVal = 0, r.ulVal = static_cast<uint32_t>(c.ri);
        EXPECT_EQ(VarCmp(&l, &r, 0, c.flags), c.expect);
    }
    Var x;
    EXPECT_EQ(VarCmp(nullptr, &x, 0, 0), VARCMP_NULL);
}

TEST(Variant, GetValue) {
    Var v;
    I4(v, 300);
    int i = 0;
    EXPECT_EQ(VariantGetValue(v, i), S_OK);
    EXPECT_EQ(i, 300);
    double d = 0;
    EXPECT_EQ(VariantGetValue(v, d), S_OK);
    EXPECT_EQ(d, 300.0);
    unsigned char b = 0;
    EXPECT_EQ(VariantGetValue(v, b), S_OK);
    EXPECT_EQ(b, 44);  // low 8 bits

    Var text;
    text.vt = VT_BSTR;
    text.bstrVal = SysAllocString("\xC3\xA9t\xC3\xA9");
    wchar_t* wide = nullptr;
    ASSERT_EQ(VariantGetValue(text, &wide), S_OK);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(std::wstring(wide), std::wstring(L"\u00e9t\u00e9"));
    std::free(wide);
    char* narrow = nullptr;
    ASSERT_EQ(VariantGetValue(text, &narrow), S_OK);
    EXPECT_STREQ(narrow, "\xC3\xA9t\xC3\xA9");
    std::free(narrow);
    EXPECT_EQ(VariantGetValue(v, &narrow), E_NOTIMPL);
    EXPECT_EQ(narrow, nullptr);

    Var emptyText;
    emptyText.vt = VT_BSTR;
    wide = reinterpret_cast<wchar_t*>(0x1);
    EXPECT_EQ(VariantGetValue(emptyText, &wide), S_OK);
    EXPECT_EQ(wide, nullptr);
}

TEST(Variant, Variant2ValueAndGuid) {
    Var v;
    v.vt = VT_I2;
    v.iVal = -3;
    long value = 0;
    char* text = nullptr;
    EXPECT_EQ(Variant2Value(v, value, text), S_OK);
    EXPECT_EQ(value, -3);
    EXPECT_EQ(Variant2Value(v, value, text), E_INVALIDARG);  // outputs must be cleared

    Var s;
    s.vt = VT_BSTR;
    s.bstrVal = SysAllocString("{6E1F3A52-0C1B-4F4D-9A55-2B7C6D9E0F11}");
    value = 0;
    EXPECT_EQ(Variant2Value(s, value, text), S_OK);
    EXPECT_EQ(text, s.bstrVal);

    GUID g{};
    EXPECT_EQ(VariantToGUID(s, g), S_OK);
    EXPECT_EQ(g.Data1, 0x6E1F3A52u);
    EXPECT_EQ(g.Data4[7], 0x11);
    Var bytes;
    bytes.vt = VT_ARRAY | VT_UI1;
    ASSERT_EQ(SafeArrayFromBuffer(&g, 16, &bytes.parray), S_OK);
    GUID g2{};
    EXPECT_EQ(VariantToGUID(bytes, g2), S_OK);
    EXPECT_TRUE(g == g2);
    Var bad;
    bad.vt = VT_BSTR;
    bad.bstrVal = SysAllocString("not a guid");
    EXPECT_EQ(VariantToGUID(bad, g), E_FAIL);
    Var i4;
    I4(i4, 1);
    EXPECT_EQ(VariantToGUID(i4, g), E_INVALIDARG);
}

TEST(Variant, RawDataAccess) {
    Var v;
    v.vt = VT_INT;
    uint32_t bytes = 0;
    void* data = nullptr;
    EXPECT_EQ(VariantAccessData(v, bytes, data), E_INVALIDARG);
    v.vt = VT_BOOL;
    v.boolVal = 2;
    EXPECT_EQ(VariantAccessData(v, bytes, data), S_OK);
    EXPECT_EQ(bytes, 1u);
    EXPECT_EQ(VariantUnaccessModifyData(v), S_OK);
    EXPECT_EQ(v.boolVal, 0);  // lowest bit clear
    v.boolVal = -1;
    EXPECT_EQ(VariantAccessModifyData(v, bytes, data), S_OK);
    EXPECT_EQ(*static_cast<uint8_t*>(data), 1);
    VariantUnaccessModifyData(v);
    EXPECT_EQ(v.boolVal, VARIANT_TRUE);

    Var arr;
    bytes = 12;
    ASSERT_EQ(VariantCreateAndAccessData(&arr, VT_ARRAY | VT_I4, bytes, data, nullptr, 0), S_OK);
    EXPECT_EQ(arr.parray->rgsabound[0].cElements, 3u);
    EXPECT_EQ(bytes, 12u);
    EXPECT_EQ(data, arr.parray->pvData);
    Var ints;
    bytes = 8;
    EXPECT_EQ(VariantCreateAndAccessData(&ints, VT_ARRAY | VT_INT, bytes, data, nullptr, 0), E_INVALIDARG);
    EXPECT_NE(ints.parray, nullptr);  // the array stays in the variant
}
