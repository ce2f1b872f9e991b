#include "runtime_link_internal.h"

#include <cstring>

#include "atlcom/bstr.h"
#include "server/platform/kpw_helpers.h"

namespace {

constexpr int32_t kE_FAIL = static_cast<int32_t>(0x80004005u);

// The result sink of a port whose requests are all synchronous: nothing
// arrives here.
class NullSink final : public IQvKpwAsyncRes {
 public:
  QvAtlCom::HRESULT QueryInterface(const QvAtlCom::IID& iid, void** out) override {
    if (!out) return QvAtlCom::E_POINTER;
    if (iid == QvAtlCom::IID_IUnknown || iid == IID_IQvKpwAsyncRes) {
      *out = static_cast<IQvKpwAsyncRes*>(this);
      return 0;
    }
    *out = nullptr;
    return QvAtlCom::E_NOINTERFACE;
  }
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  QvAtlCom::HRESULT WriteRes(VrlAddr*, uint32_t, QvAtlCom::HRESULT) override { return 0; }
  QvAtlCom::HRESULT ReadRes(VrlAddr*, uint32_t, QvAtlCom::HRESULT, uint32_t, void*) override { return 0; }
  QvAtlCom::HRESULT ReadWriteRes(VrlAddr*, uint32_t, QvAtlCom::HRESULT, uint32_t, void*) override { return 0; }
  QvAtlCom::HRESULT WriteControlRes(VrlAddr*, uint32_t, QvAtlCom::HRESULT) override { return 0; }
  QvAtlCom::HRESULT ReadStateRes(VrlAddr*, uint32_t, QvAtlCom::HRESULT, uint16_t, uint16_t, uint32_t, void*) override {
    return 0;
  }
  QvAtlCom::HRESULT ReadDeviceInfoRes(VrlAddr*, uint32_t, QvAtlCom::HRESULT, QvAtlCom::BSTR, KpwVersion) override {
    return 0;
  }
  QvAtlCom::HRESULT AddDeviceNotificationRes(VrlAddr*, uint32_t, QvAtlCom::HRESULT, uint32_t) override { return 0; }
  QvAtlCom::HRESULT DelDeviceNotificationRes(VrlAddr*, uint32_t, QvAtlCom::HRESULT) override { return 0; }
  QvAtlCom::HRESULT DeviceNotificationRes(VrlAddr*, uint32_t, QvAtlCom::HRESULT, uint32_t, void*) override { return 0; }
  QvAtlCom::HRESULT KpwSyncNotificationRes(VrlAddr*, KpwNotificationHeader2*, uint32_t) override { return 0; }
};

NullSink g_sink;

// Connects a port of a new client object; the object and the port interfaces
// come back with one reference each.
int32_t ConnectPort(VrlNetId netId, uint16_t port, IQvKpwSync** sync, IQvKpwAsync** async,
                    QvAtlCom::IUnknown** client) {
  *client = nullptr;
  QvAtlCom::HRESULT hr = CreateKpwClient(client);
  if (hr < 0 || !*client) return hr < 0 ? hr : kE_FAIL;
  IQvKpwClient3* client3 = nullptr;
  hr = kE_FAIL;
  if ((*client)->QueryInterface(IID_IQvKpwClient3, reinterpret_cast<void**>(&client3)) >= 0 && client3) {
    hr = client3->ConnectTo(&netId, port, &g_sink, sync, async, 0, 0);
    client3->Release();
  }
  if (hr < 0) {
    IQvKpwClient* client1 = nullptr;
    if ((*client)->QueryInterface(IID_IQvKpwClient, reinterpret_cast<void**>(&client1)) >= 0 && client1) {
      KpwConnectReserved reserved{};
      hr = client1->ConnectTo(&netId, port, &g_sink, sync, async, reserved);
      client1->Release();
    }
  }
  return hr;
}

}  // namespace

KyUaRuntimeLink::KyUaRuntimeLink() = default;

KyUaRuntimeLink::~KyUaRuntimeLink() { Disconnect(); }

VrlAddr KyUaRuntimeLink::LocalVrlAddr() {
  VrlAddr addr{};
  VrlNetId local{};
  IQvKpwAsync* async = nullptr;
  QvAtlCom::IUnknown* client = nullptr;
  if (ConnectPort(local, 0, nullptr, &async, &client) >= 0 && async) {
    IQvKpwHelper* helper = nullptr;
    if (async->QueryInterface(IID_IQvKpwHelper, reinterpret_cast<void**>(&helper)) >= 0 && helper) {
      if (helper->GetVrlAddr(&addr) < 0) addr = VrlAddr{};
      helper->Release();
    }
  }
  if (async) async->Release();
  if (client) client->Release();
  return addr;
}

int32_t KyUaRuntimeLink::Connect(const VrlNetId& netId, uint16_t port) {
  Disconnect();
  VrlNetId target = netId;
  TranslateLoopbackKpwNetId(target);
  int32_t hr = ConnectPort(target, port, &m_sync, nullptr, &m_client);
  if (hr < 0) Disconnect();
  return hr;
}

void KyUaRuntimeLink::Disconnect() {
  if (m_sync) m_sync->Release();
  m_sync = nullptr;
  if (m_client) m_client->Release();
  m_client = nullptr;
}

int32_t KyUaRuntimeLink::ReadEx(uint32_t indexGroup, uint32_t indexOffset, uint32_t length, void* buffer,
                                uint32_t* bytesRead) {
  if (bytesRead) *bytesRead = 0;
  if (!m_sync) return kE_FAIL;
  return m_sync->ReadEx(indexGroup, indexOffset, length, buffer, bytesRead);
}

int32_t KyUaRuntimeLink::ReadDeviceVersion(KpwVersion* version) {
  *version = KpwVersion{};
  if (!m_sync) return kE_FAIL;
  QvAtlCom::BSTR name = nullptr;
  int32_t hr = m_sync->ReadDeviceInfo(&name, version);
  QvAtlCom::SysFreeString(name);
  if (hr < 0) *version = KpwVersion{};
  return hr;
}
