// A counted object with IUnknown and IDispatch faces for the tests.
#pragma once

#include "atlcom/types.h"

namespace QvAtlComTest {

using namespace QvAtlCom;

class FakeDispatch : public IDispatch {
  public:
    int refs = 1;
    bool dispatchFace = true;

    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (iid == IID_IUnknown || (dispatchFace && iid == IID_IDispatch)) {
            *out = static_cast<IDispatch*>(this);
            ++refs;
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    uint32_t AddRef() override { return static_cast<uint32_t>(++refs); }
    uint32_t Release() override { return static_cast<uint32_t>(--refs); }
    HRESULT GetTypeInfoCount(uint32_t*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(uint32_t, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, uint32_t, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, uint16_t, DISPPARAMS*, VARIANT*, EXCEPINFO*, uint32_t*) override {
        return E_NOTIMPL;
    }
};

}  // namespace QvAtlComTest
