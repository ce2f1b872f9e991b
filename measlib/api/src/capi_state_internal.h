// The parts of the library state that only the core exports touch: the
// runtime connection made by QvQuantix_Init and the logger registrations.
#pragma once

#include <memory>

#include "QvQuantix.h"
#include "measlib/kpw/client.h"
#include "measlib/kpw/router_link.h"
#include "measlib/kpw/vrl_port.h"

namespace QvMeasSrv {

// The library's own KPW port on the local router and the client over it.
struct LibraryConnection {
    // The router link is made before the connection, so that it still exists
    // when the connection is destroyed at unload.
    LibraryConnection() { (void)QvVrl::VrlRouterClient::Instance(); }
    ~LibraryConnection() {
        client.reset();
        port.reset();
    }

    std::shared_ptr<VrlPortR3> port;
    std::shared_ptr<QvKpw::Client> client;
};

LibraryConnection& Connection();

void SetApiLogger(QvQuantix_LogCallback logger) noexcept;
void SetApiLoggerEx(QvQuantix_LogCallbackEx logger) noexcept;

}  // namespace QvMeasSrv
