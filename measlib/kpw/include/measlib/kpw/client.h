// The library's own KPW request client and the interfaces through which
// clients and VRL ports meet.
//
// QvKpw::Client sends read-state, read and read-device-info requests from a
// VRL port to a target address, matches every response to its request (by
// invoke id, response flag, command and the answering address), hands it to
// the request's confirmation and lets the caller wait with a time-out.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "measlib/foundation/library_exceptions.h"
#include "measlib/kpw/vrl.h"

namespace QvKpw {

using QvVrl::VrlAddr;
using QvVrl::VrlCmd;
using QvVrl::VrlNetId;

class IRecv;

// A VRL port as a KPW client sees it.
class IPort {
  public:
    virtual bool IsRunning() = 0;
    virtual bool IsConnected() = 0;
    virtual VrlAddr GetAddress() = 0;
    virtual uint16_t GetPort() = 0;
    virtual const char* GetType() = 0;  // "Vrl"
    virtual std::string GetName() = 0;
    virtual uint32_t Connect(uint32_t value) = 0;
    virtual uint32_t Disconnect(uint32_t value) = 0;
    virtual uint32_t Send(VrlCmd* cmd) = 0;
    // An empty pointer removes the receiver; a port never owns its receiver.
    virtual uint32_t SetReceiver(std::weak_ptr<IRecv> receiver) = 0;
    virtual ~IPort() = default;
};

// What a port delivers to its receiver.
class IRecv {
  public:
    virtual uint32_t OnSpareNotification1() = 0;
    virtual uint32_t OnSpareNotification2() = 0;
    virtual uint32_t OnSystemStop() = 0;
    virtual uint32_t OnSystemStart() = 0;
    virtual uint32_t OnSystemShutdown() = 0;
    // A command arrived for the port; 0 when handled.
    virtual uint32_t Receive(VrlCmd* cmd) = 0;
    virtual ~IRecv() = default;
};

// The text of a library HRESULT-form KPW device error (0x98110700 to
// 0x9811072D), "Unspecified error" for every other code.
const char* ErrorText(uint32_t code);
// The client's exception for a code, with that text.
Error MakeError(uint32_t code);

// A device-notification command while the client walks it.
class IIndicationCmd {
  public:
    virtual VrlCmd* Cmd() = 0;

  protected:
    ~IIndicationCmd() = default;
};

class DevNoteIndicationCmd final : public IIndicationCmd {
  public:
    explicit DevNoteIndicationCmd(VrlCmd* cmd) : cmd_(cmd) {}
    VrlCmd* Cmd() override { return cmd_; }

  private:
    VrlCmd* cmd_;
};

namespace detail {

// State shared between a request and its confirmation.
struct SharedState {
    int32_t error = 0;
    int64_t sentAt = 0;      // steady-clock ns of the last send or reset
    int64_t receivedAt = 0;  // steady-clock ns of the last response
    std::mutex mutex;
    std::vector<uint8_t> data;
    std::condition_variable cv;

    // A response is present when it came after the last send.
    bool HasResponse() const { return receivedAt > sentAt; }
    void Reset();
    void SetResponse(uint32_t error, const void* data, uint32_t length);
};

// Waits for the response; the time-out runs from the moment of sending.
// 0, or 0x719 when no response came in time.
uint32_t WaitForKpwResponse(SharedState& state, const int64_t& timeoutMs);

int64_t SteadyNowNs();

}  // namespace detail

class Client;

#pragma pack(push, 1)
struct ReadStateRequestCmd {
    QvVrl::VrlHeader header;
    uint32_t zero;
};
struct ReadRequestCmd {
    QvVrl::VrlHeader header;
    uint32_t indexGroup;
    uint32_t indexOffset;
    uint32_t length;
};
struct ReadDeviceInfoRequestCmd {
    QvVrl::VrlHeader header;
    uint32_t zero;
};
#pragma pack(pop)

// Common base of the request kinds.
template <class RequestT, class CmdT>
class Request {
  public:
    // The callable stored in the client's pending table.
    class Confirmation {
      public:
        explicit Confirmation(std::shared_ptr<detail::SharedState> state) : state_(std::move(state)) {}

      protected:
        std::shared_ptr<detail::SharedState> state_;
    };

    // Waits with timeoutMs and copies the response data; with throwOnError a
    // failure throws QvKpw::Error. length receives the full data size.
    void GetResponse(void* buffer, uint32_t* length, bool throwOnError);

    VrlCmd* Cmd() { return reinterpret_cast<VrlCmd*>(command.data()); }

    std::vector<uint8_t> command;
    std::shared_ptr<Client> client;
    int64_t timeoutMs = 0;
    std::shared_ptr<detail::SharedState> state;
};

class ReadStateRequest : public Request<ReadStateRequest, ReadStateRequestCmd> {
  public:
    // Data: KPW state (16-bit), device state (16-bit).
    class ReadStateConfirmation : public Confirmation {
      public:
        using Confirmation::Confirmation;
        void operator()(VrlCmd* cmd) const;
    };
    using ConfirmationType = ReadStateConfirmation;
};

class ReadRequest : public Request<ReadRequest, ReadRequestCmd> {
  public:
    // Data: the bytes read.
    class ReadConfirmation : public Confirmation {
      public:
        using Confirmation::Confirmation;
        void operator()(VrlCmd* cmd) const;
    };
    using ConfirmationType = ReadConfirmation;
};

class ReadDeviceInfoRequest : public Request<ReadDeviceInfoRequest, ReadDeviceInfoRequestCmd> {
  public:
    // Data: major (8-bit), minor (8-bit), build (16-bit), 16-byte name.
    class ReadDeviceInfoConfirmation : public Confirmation {
      public:
        using Confirmation::Confirmation;
        void operator()(VrlCmd* cmd) const;
    };
    using ConfirmationType = ReadDeviceInfoConfirmation;
};

class Client : public IRecv, public std::enable_shared_from_this<Client> {
  public:
    // (stamp, sample) of a device notification: the stamp starts with its
    // 64-bit time stamp, the sample with its handle and size.
    using NotificationCallback = std::function<void(const uint8_t* stamp, const uint8_t* sample)>;

    explicit Client(std::shared_ptr<IPort> port);
    ~Client() override;
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Makes the client the port's receiver and opens the port.
    uint32_t Connect();

    ReadStateRequest CreateReadStateRequest(const VrlAddr& target);
    ReadRequest CreateReadRequest(const VrlAddr& target, uint32_t indexGroup, uint32_t indexOffset, uint32_t length);
    ReadDeviceInfoRequest CreateReadDeviceInfoRequest(const VrlAddr& target);

    // Registers the request under a fresh invoke id and hands it to the port.
    template <class R>
    uint32_t Send(R& request) {
        return SendCommand(request.Cmd(), request.state, typename R::ConfirmationType(request.state));
    }

    // Device notifications from source with the handle go to the callback.
    void RegisterNotification(uint32_t handle, const VrlAddr& source, NotificationCallback callback);
    void UnregisterNotification(uint32_t handle, const VrlAddr& source);

    uint32_t OnSpareNotification1() override { return 0; }
    uint32_t OnSpareNotification2() override { return 0; }
    uint32_t OnSystemStop() override { return 0; }
    uint32_t OnSystemStart() override { return 0; }
    uint32_t OnSystemShutdown() override { return 0; }
    uint32_t Receive(VrlCmd* cmd) override;

    // The id the next allocation starts after (for tests of the id sequence).
    void SetInvokeCounterForTesting(int32_t value);

  private:
    struct Pending {
        std::function<void(VrlCmd*)> confirmation;
        uint16_t cmdId = 0;
        VrlAddr target{};
        VrlNetId ownNetId{};
    };
    struct NoteKey {
        uint32_t handle;
        uint64_t source;
        bool operator==(const NoteKey& o) const { return handle == o.handle && source == o.source; }
    };
    struct NoteKeyHash {
        size_t operator()(const NoteKey& k) const {
            return std::hash<uint64_t>()(k.source * 0x9E3779B97F4A7C15ull ^ k.handle);
        }
    };

    uint32_t SendCommand(VrlCmd* cmd, const std::shared_ptr<detail::SharedState>& state,
                         std::function<void(VrlCmd*)> confirmation);
    uint32_t AllocateInvokeId();  // with pendingMutex_ held
    std::vector<uint8_t> BuildCommand(const VrlAddr& target, uint16_t cmdId, uint32_t dataLength);
    void WalkNotification(VrlCmd* cmd);

    int32_t invokeCounter_ = 0;
    std::mutex pendingMutex_;
    std::unordered_map<uint32_t, Pending> pending_;
    std::shared_mutex notificationMutex_;
    std::unordered_map<NoteKey, NotificationCallback, NoteKeyHash> notifications_;
    std::shared_ptr<IPort> port_;
};

// ---------------------------------------------------------------------------

template <class RequestT, class CmdT>
void Request<RequestT, CmdT>::GetResponse(void* buffer, uint32_t* length, bool throwOnError) {
    uint32_t code = detail::WaitForKpwResponse(*state, timeoutMs);
    if (code == 0) {
        std::lock_guard lk(state->mutex);
        code = static_cast<uint32_t>(state->error);
    }
    if (code != 0 && throwOnError)
        throw MakeError(code);
    if (buffer == nullptr || length == nullptr || *length == 0)
        return;
    std::lock_guard lk(state->mutex);
    const uint32_t size = static_cast<uint32_t>(state->data.size());
    const uint32_t n = *length < size ? *length : size;
    if (n != 0)
        std::memcpy(buffer, state->data.data(), n);
    *length = size;
}

}  // namespace QvKpw
