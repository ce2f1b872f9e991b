#include "kpw_requests_internal.h"

#include <memory>

#include "measlib/foundation/error_codes.h"

namespace QvMeasSrv {

namespace {

// Makes a request object from the client; a client that is gone, or one
// already being destroyed, makes none.
template <class Make>
auto MakeRequest(const std::shared_ptr<QvKpw::Client>& client, Make&& make)
    -> std::unique_ptr<decltype(make(*client))> {
    using Request = decltype(make(*client));
    if (!client)
        return nullptr;
    try {
        return std::make_unique<Request>(make(*client));
    } catch (const std::bad_weak_ptr&) {
        return nullptr;
    }
}

}  // namespace

std::uint32_t ReadRuntimeState(const std::shared_ptr<QvKpw::Client>& client, const QvKpw::VrlAddr& target,
                               std::int64_t timeoutMs, std::uint8_t (&state)[4]) {
    auto request = MakeRequest(client, [&](QvKpw::Client& c) { return c.CreateReadStateRequest(target); });
    if (!request)
        return ErrorCode::ClientError;
    std::uint32_t length = sizeof state;
    return RunSyncRequest(*request, timeoutMs, state, &length);
}

std::uint32_t ReadRuntimeDeviceInfo(const std::shared_ptr<QvKpw::Client>& client, const QvKpw::VrlAddr& target,
                                    std::int64_t timeoutMs, std::uint8_t (&info)[20]) {
    auto request = MakeRequest(client, [&](QvKpw::Client& c) { return c.CreateReadDeviceInfoRequest(target); });
    if (!request)
        return ErrorCode::ClientError;
    std::uint32_t length = sizeof info;
    return RunSyncRequest(*request, timeoutMs, info, &length);
}

std::uint32_t ReadRuntimeBytes(const std::shared_ptr<QvKpw::Client>& client, const QvKpw::VrlAddr& target,
                               std::uint32_t indexGroup, std::uint32_t indexOffset, std::int64_t timeoutMs,
                               void* destination, std::uint32_t length) {
    auto request = MakeRequest(
        client, [&](QvKpw::Client& c) { return c.CreateReadRequest(target, indexGroup, indexOffset, length); });
    if (!request)
        return ErrorCode::ClientError;
    std::uint32_t size = length;
    return RunSyncRequest(*request, timeoutMs, destination, &size);
}

}  // namespace QvMeasSrv
