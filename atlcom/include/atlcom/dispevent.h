// Automation error exception and the dispatch event sink through which a
// class receives the events of a connection-point source.
#pragma once

#include <string>

#include "atlcom/types.h"

namespace QvAtlCom {

// A failed automation call carried as an exception: its code and a text.
class CAtlException {
  public:
    explicit CAtlException(HRESULT hr = E_FAIL, std::string text = {}) : m_hr(hr), m_text(std::move(text)) {}
    operator HRESULT() const { return m_hr; }  // NOLINT: implicit like the automation helper
    const std::string& Text() const { return m_text; }

    HRESULT m_hr;
    std::string m_text;
};

[[noreturn]] inline void QvAtlThrow(HRESULT hr, const char* text = nullptr) {
    throw CAtlException(hr, text ? std::string(text) : std::string());
}

inline constexpr HRESULT CONNECT_E_ALREADY_ADVISED = MakeHr(0x8007139Fu);  // the sink is advised already
inline constexpr uint32_t kDispEventNoCookie = 0xFEFEFEFE;

// A dispatch sink for the events interface `*piid` of one source, living
// inside its owner T (no reference count of its own). T answers the events:
//   HRESULT T::OnSinkInvoke(DISPID id, DISPPARAMS* params);
// Slots: QueryInterface (IUnknown, IDispatch and the events interface give
// the sink itself), AddRef and Release (always 1), the type-information and
// name queries (E_NOTIMPL), Invoke (to T), GetFuncInfoFromId (E_NOTIMPL).
template <unsigned nID, class T, const IID* piid>
class IDispEventSimpleImpl : public IDispatch {
  public:
    virtual ~IDispEventSimpleImpl() = default;

    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (!object)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == *piid) {
            *object = static_cast<IDispatch*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    uint32_t AddRef() override { return 1; }
    uint32_t Release() override { return 1; }
    HRESULT GetTypeInfoCount(uint32_t*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(uint32_t, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, uint32_t, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, uint16_t, DISPPARAMS* params, VARIANT*, EXCEPINFO*, uint32_t*) override {
        return static_cast<T*>(this)->OnSinkInvoke(id, params);
    }
    virtual HRESULT GetFuncInfoFromId(REFIID, DISPID, LCID, void*) { return E_NOTIMPL; }

    // Advises the sink at the source's connection point for `*piid`.
    HRESULT DispEventAdvise(IUnknown* source) {
        if (m_dwEventCookie != kDispEventNoCookie)
            return CONNECT_E_ALREADY_ADVISED;
        if (!source)
            return E_INVALIDARG;
        IConnectionPointContainer* container = nullptr;
        HRESULT hr = source->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
        if (FAILED(hr) || !container)
            return FAILED(hr) ? hr : E_NOINTERFACE;
        IConnectionPoint* point = nullptr;
        hr = container->FindConnectionPoint(*piid, &point);
        container->Release();
        if (FAILED(hr) || !point)
            return FAILED(hr) ? hr : E_NOINTERFACE;
        uint32_t cookie = kDispEventNoCookie;
        hr = point->Advise(static_cast<IDispatch*>(this), &cookie);
        point->Release();
        if (SUCCEEDED(hr))
            m_dwEventCookie = cookie;
        return hr;
    }

    HRESULT DispEventUnadvise(IUnknown* source) {
        if (!source)
            return E_INVALIDARG;
        IConnectionPointContainer* container = nullptr;
        HRESULT hr = source->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
        if (FAILED(hr) || !container)
            return FAILED(hr) ? hr : E_NOINTERFACE;
        IConnectionPoint* point = nullptr;
        hr = container->FindConnectionPoint(*piid, &point);
        container->Release();
        if (FAILED(hr) || !point)
            return FAILED(hr) ? hr : E_NOINTERFACE;
        hr = point->Unadvise(m_dwEventCookie);
        point->Release();
        m_dwEventCookie = kDispEventNoCookie;
        return hr;
    }

    uint32_t m_dwEventCookie = kDispEventNoCookie;
};

}  // namespace QvAtlCom
