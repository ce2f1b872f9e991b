#include "atlcom/error_info.h"

#include <new>

namespace QvAtlCom {
namespace {

// The thread's error slot; the holder releases its object when the thread ends.
thread_local CComPtrBase<IUnknown> t_errorSlot;

HRESULT TextOut(const std::string& text, BSTR* out) {
    if (!out)
        return E_POINTER;
    *out = text.empty() ? nullptr : SysAllocStringByteLen(text.data(), static_cast<uint32_t>(text.size()));
    return S_OK;
}

}  // namespace

namespace detail {

HRESULT QvErrorInfo::QueryInterface(REFIID iid, void** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_ICreateErrorInfo)
        *out = static_cast<ICreateErrorInfo*>(this);
    else if (iid == IID_IErrorInfo)
        *out = static_cast<IErrorInfo*>(this);
    else
        return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

uint32_t QvErrorInfo::AddRef() { return static_cast<uint32_t>(++refCount_); }

uint32_t QvErrorInfo::Release() {
    int32_t n = --refCount_;
    if (n == 0)
        delete this;
    return static_cast<uint32_t>(n);
}

HRESULT QvErrorInfo::SetGUID(REFGUID guid) {
    guid_ = guid;
    return S_OK;
}
HRESULT QvErrorInfo::SetSource(LPOLESTR source) {
    source_ = source ? source : "";
    return S_OK;
}
HRESULT QvErrorInfo::SetDescription(LPOLESTR description) {
    description_ = description ? description : "";
    return S_OK;
}
HRESULT QvErrorInfo::SetHelpFile(LPOLESTR helpFile) {
    helpFile_ = helpFile ? helpFile : "";
    return S_OK;
}
HRESULT QvErrorInfo::SetHelpContext(uint32_t context) {
    helpContext_ = context;
    return S_OK;
}

HRESULT QvErrorInfo::GetGUID(GUID* guid) {
    if (!guid)
        return E_POINTER;
    *guid = guid_;
    return S_OK;
}
HRESULT QvErrorInfo::GetSource(BSTR* source) { return TextOut(source_, source); }
HRESULT QvErrorInfo::GetDescription(BSTR* description) { return TextOut(description_, description); }
HRESULT QvErrorInfo::GetHelpFile(BSTR* helpFile) { return TextOut(helpFile_, helpFile); }
HRESULT QvErrorInfo::GetHelpContext(uint32_t* context) {
    if (!context)
        return E_POINTER;
    *context = helpContext_;
    return S_OK;
}

}  // namespace detail

HRESULT CreateErrorInfo(ICreateErrorInfo** out) {
    if (!out)
        return E_POINTER;
    auto* info = new (std::nothrow) detail::QvErrorInfo();
    if (!info) {
        *out = nullptr;
        return E_OUTOFMEMORY;
    }
    *out = info;
    return S_OK;
}

HRESULT SetErrorInfo(uint32_t, IErrorInfo* p) {
    IUnknown* unk = p;
    if (t_errorSlot.p == unk)
        return S_OK;
    if (unk)
        unk->AddRef();
    t_errorSlot.Attach(unk);
    return S_OK;
}

HRESULT GetErrorInfo(uint32_t, IErrorInfo** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!t_errorSlot.p)
        return S_OK;
    return t_errorSlot.p->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(out));
}

}  // namespace QvAtlCom
