// The synchronous KPW requests of library initialisation: send, wait with a
// time-out, check the response code and copy the response bytes.
#pragma once

#include <cstdint>
#include <memory>

#include "measlib/kpw/client.h"

namespace QvMeasSrv {

// Each returns 0, the code of the send, of the wait (0x719 on time-out) or of
// the response, or 0x740 when no request object can be made. The response
// bytes go into the destination, cut to its size.

// KPW state and device state of a port: 4 bytes.
std::uint32_t ReadRuntimeState(const std::shared_ptr<QvKpw::Client>& client, const QvKpw::VrlAddr& target,
                               std::int64_t timeoutMs, std::uint8_t (&state)[4]);
// Device information of a port: major, minor, build and name, 20 bytes.
std::uint32_t ReadRuntimeDeviceInfo(const std::shared_ptr<QvKpw::Client>& client, const QvKpw::VrlAddr& target,
                                    std::int64_t timeoutMs, std::uint8_t (&info)[20]);
// length bytes of an index group and offset.
std::uint32_t ReadRuntimeBytes(const std::shared_ptr<QvKpw::Client>& client, const QvKpw::VrlAddr& target,
                               std::uint32_t indexGroup, std::uint32_t indexOffset, std::int64_t timeoutMs,
                               void* destination, std::uint32_t length);

// The steps of one synchronous request over a request object of the client:
// send, wait, the response's code, the response bytes (at most *length; the
// full response size comes back in *length).
template <class R>
std::uint32_t RunSyncRequest(R& request, std::int64_t timeoutMs, void* buffer, std::uint32_t* length) {
    request.timeoutMs = timeoutMs;
    std::uint32_t code = request.client->Send(request);
    if (code != 0)
        return code;
    code = QvKpw::detail::WaitForKpwResponse(*request.state, request.timeoutMs);
    if (code != 0)
        return code;
    {
        std::lock_guard<std::mutex> hold(request.state->mutex);
        code = static_cast<std::uint32_t>(request.state->error);
    }
    if (code != 0)
        return code;
    request.GetResponse(buffer, length, true);
    return 0;
}

}  // namespace QvMeasSrv
