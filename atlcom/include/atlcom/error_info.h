// Per-thread error information objects: a failing caller creates one, fills in
// source, description and help data and stores it in its thread's slot; the next
// caller on that thread reads it back.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "atlcom/bstr.h"
#include "atlcom/types.h"

namespace QvAtlCom {

struct ICreateErrorInfo : IUnknown {
    virtual HRESULT SetGUID(REFGUID guid) = 0;
    virtual HRESULT SetSource(LPOLESTR source) = 0;
    virtual HRESULT SetDescription(LPOLESTR description) = 0;
    virtual HRESULT SetHelpFile(LPOLESTR helpFile) = 0;
    virtual HRESULT SetHelpContext(uint32_t context) = 0;

  protected:
    ~ICreateErrorInfo() = default;
};

struct IErrorInfo : IUnknown {
    virtual HRESULT GetGUID(GUID* guid) = 0;
    virtual HRESULT GetSource(BSTR* source) = 0;
    virtual HRESULT GetDescription(BSTR* description) = 0;
    virtual HRESULT GetHelpFile(BSTR* helpFile) = 0;
    virtual HRESULT GetHelpContext(uint32_t* context) = 0;

  protected:
    ~IErrorInfo() = default;
};

HRESULT CreateErrorInfo(ICreateErrorInfo** out);
HRESULT SetErrorInfo(uint32_t reserved, IErrorInfo* p);
HRESULT GetErrorInfo(uint32_t reserved, IErrorInfo** out);

namespace detail {

class QvErrorInfo : public ICreateErrorInfo, public IErrorInfo {
  public:
    QvErrorInfo() = default;
    QvErrorInfo(const QvErrorInfo&) = delete;
    QvErrorInfo& operator=(const QvErrorInfo&) = delete;

    HRESULT QueryInterface(REFIID iid, void** out) override;
    uint32_t AddRef() override;
    uint32_t Release() override;

    HRESULT SetGUID(REFGUID guid) override;
    HRESULT SetSource(LPOLESTR source) override;
    HRESULT SetDescription(LPOLESTR description) override;
    HRESULT SetHelpFile(LPOLESTR helpFile) override;
    HRESULT SetHelpContext(uint32_t context) override;
    virtual ~QvErrorInfo() = default;

    HRESULT GetGUID(GUID* guid) override;
    HRESULT GetSource(BSTR* source) override;
    HRESULT GetDescription(BSTR* description) override;
    HRESULT GetHelpFile(BSTR* helpFile) override;
    HRESULT GetHelpContext(uint32_t* context) override;

  private:
    std::atomic<int32_t> refCount_{1};
    GUID guid_{};
    std::string source_;
    std::string description_;
    std::string helpFile_;
    uint32_t helpContext_ = 0;
};

}  // namespace detail
}  // namespace QvAtlCom
