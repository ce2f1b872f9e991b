#include "measlib/model/component_interfaces.h"

#include <atomic>

namespace QvMeasSrv {
namespace {

std::atomic<IQvComObjectServer*> g_objectServer{nullptr};

}  // namespace

IQvComObjectServer* GetObjectServer() noexcept {
    return g_objectServer.load(std::memory_order_acquire);
}

IQvComObjectServer* SetObjectServer(IQvComObjectServer* server) noexcept {
    return g_objectServer.exchange(server, std::memory_order_acq_rel);
}

}  // namespace QvMeasSrv
