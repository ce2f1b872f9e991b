// libQvSystem.so: the service message queue of a program.
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unistd.h>

#include "QvSystem.h"
#include "runtime/link/socket.h"
#include "runtime/proto/queue_wire.h"
#include "runtime/proto/wire.h"

namespace qvrt::system {
namespace {

using QvAtlCom::HRESULT;

constexpr HRESULT kEndOfQueue = static_cast<HRESULT>(0x80070026u);  // end of file

class MessageQueue final : public IQvServerMessageQueue {
 public:
  explicit MessageQueue(std::string address) : address_(std::move(address)) {}

  HRESULT QueryInterface(const QvAtlCom::IID& iid, void** out) override {
    if (!out) return QvAtlCom::E_POINTER;
    if (iid == QvAtlCom::IID_IUnknown || iid == IID_IQvServerMessageQueue) {
      *out = static_cast<IQvServerMessageQueue*>(this);
      AddRef();
      return 0;
    }
    *out = nullptr;
    return QvAtlCom::E_NOINTERFACE;
  }
  std::uint32_t AddRef() override { return ++refs_; }
  std::uint32_t Release() override {
    std::uint32_t n = --refs_;
    if (n == 0) delete this;
    return n;
  }

  HRESULT SetProperty(const char* name, const char* value) override {
    if (!name || !value) return QvAtlCom::E_POINTER;
    std::lock_guard<std::mutex> lock(mu_);
    if (fd_.Valid()) return QvAtlCom::E_UNEXPECTED;  // properties come before Init
    if (std::strcmp(name, "Address") != 0) return QvAtlCom::E_INVALIDARG;
    address_ = value;
    return 0;
  }

  HRESULT Init(const char* name) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (fd_.Valid()) return QvAtlCom::E_UNEXPECTED;
    if (address_.empty()) return QvAtlCom::E_INVALIDARG;
    std::string why;
    fd_ = link::ConnectUnix(QueueSocketPath(address_), &why);
    if (!fd_.Valid()) return QvAtlCom::E_FAIL;
    std::string n = name ? name : "";
    if (n.size() > kMaxNameLength) n.resize(kMaxNameLength);
    proto::Bytes hello;
    proto::Writer(hello)
        .U32(kQueueMagic)
        .U32(kQueueVersion)
        .U32(static_cast<std::uint32_t>(n.size()))
        .Raw(n.data(), n.size());
    if (!link::SendAll(fd_.Get(), hello.data(), hello.size())) {
      fd_.Reset();
      return QvAtlCom::E_FAIL;
    }
    return 0;
  }

  HRESULT Receive(std::int32_t* command) override {
    if (!command) return QvAtlCom::E_POINTER;
    int fd;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!fd_.Valid()) return QvAtlCom::E_UNEXPECTED;
      if (pending_) return QvAtlCom::E_UNEXPECTED;  // the last command is not answered yet
      fd = fd_.Get();
    }
    std::uint8_t buf[4];
    std::size_t have = 0;
    while (have < sizeof buf) {
      ssize_t n = ::read(fd, buf + have, sizeof buf - have);
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) return kEndOfQueue;
      if (n < 0) return QvAtlCom::E_FAIL;
      have += static_cast<std::size_t>(n);
    }
    *command = static_cast<std::int32_t>(proto::GetU32(buf));
    std::lock_guard<std::mutex> lock(mu_);
    pending_ = true;
    return 0;
  }

  HRESULT Reply(HRESULT result) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (!fd_.Valid() || !pending_) return QvAtlCom::E_UNEXPECTED;
    std::uint8_t buf[4];
    proto::PutU32(buf, static_cast<std::uint32_t>(result));
    pending_ = false;
    return link::SendAll(fd_.Get(), buf, sizeof buf) ? 0 : QvAtlCom::E_FAIL;
  }

 private:
  std::atomic<std::uint32_t> refs_{1};
  std::mutex mu_;
  std::string address_;
  link::UniqueFd fd_;
  bool pending_ = false;
};

class Factory final : public IQvServerMessageQueueFactory {
 public:
  HRESULT QueryInterface(const QvAtlCom::IID& iid, void** out) override {
    if (!out) return QvAtlCom::E_POINTER;
    if (iid == QvAtlCom::IID_IUnknown || iid == IID_IQvServerMessageQueueFactory) {
      *out = static_cast<IQvServerMessageQueueFactory*>(this);
      AddRef();
      return 0;
    }
    *out = nullptr;
    return QvAtlCom::E_NOINTERFACE;
  }
  std::uint32_t AddRef() override { return ++refs_; }
  std::uint32_t Release() override {
    std::uint32_t n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT CreateQueue(std::int32_t kind, IQvServerMessageQueue** queue) override {
    if (!queue) return QvAtlCom::E_POINTER;
    *queue = nullptr;
    if (kind != 1) return QvAtlCom::E_INVALIDARG;
    *queue = new MessageQueue(std::string());
    return 0;
  }

 private:
  std::atomic<std::uint32_t> refs_{1};
};

}  // namespace
}  // namespace qvrt::system

extern "C" QV_SYSTEM_API QvAtlCom::HRESULT CreateQvServerMsgQueue(IQvServerMessageQueue** queue) {
  if (!queue) return QvAtlCom::E_POINTER;
  const char* env = std::getenv("QV_SYSTEM_QUEUE");
  *queue = new qvrt::system::MessageQueue(env ? env : "");
  return 0;
}

extern "C" QV_SYSTEM_API QvAtlCom::HRESULT CreateQvSystemObject(const QvAtlCom::CLSID& clsid, const QvAtlCom::IID& iid,
                                                                void** object) {
  if (!object) return QvAtlCom::E_POINTER;
  *object = nullptr;
  if (!(clsid == CLSID_QvServerMessageQueueFactory))
    return static_cast<QvAtlCom::HRESULT>(0x80040154u);  // class not registered
  auto* factory = new qvrt::system::Factory();
  QvAtlCom::HRESULT hr = factory->QueryInterface(iid, object);
  factory->Release();
  return hr;
}
