// The interfaces between the library and the runtime's VRL registration
// library "libQvMeasVrlReg.so": its control object (returned by the entry
// MeasVrlRegGetCtrl), its port objects and the receiver through which it calls
// a port back. Operation positions bind. Self-contained (standard library and
// the VRL records) so that the registration library can include it.
#pragma once

#include <cstdint>

#include "measlib/kpw/vrl.h"

namespace QvMeasSrv {

// What the registration library calls on a port's owner, from threads of its
// own. Each call returns a 32-bit code.
class IMeasVrlRecv {
  public:
    virtual uint32_t OnSystemStop() = 0;
    virtual uint32_t OnSystemStart() = 0;
    virtual uint32_t OnSystemShutdown() = 0;
    virtual uint32_t VrlReceive(QvVrl::VrlCmd* cmd) = 0;
    virtual ~IMeasVrlRecv() = default;
};

// A port object of the registration library. Slots 0, 6, 7 and 8 return a
// code (0 success); slots 2 to 5 answer through their out argument.
class IMeasVrlRegPort {
  public:
    virtual uint32_t Send(QvVrl::VrlCmd* cmd) = 0;                               // 0
    virtual uint32_t Reserved1() = 0;                                            // 1
    virtual uint32_t GetPortNumber(uint16_t* port) = 0;                          // 2
    virtual uint32_t IsRunning(bool* running) = 0;                               // 3
    virtual uint32_t IsOpen(bool* open) = 0;                                     // 4
    virtual uint32_t GetAddress(QvVrl::VrlAddr* address) = 0;                    // 5
    virtual uint32_t Open(uint16_t port, uint32_t value1, uint32_t value2) = 0;  // 6
    virtual uint32_t Close() = 0;                                                // 7
    virtual uint32_t SetReceiver(IMeasVrlRecv* receiver) = 0;                    // 8

  protected:
    ~IMeasVrlRegPort() = default;  // deleted through the control's DeletePort
};

// The registration control (slots 0 to 11, then the destructor pair).
class IMeasVrlRegCtrl {
  public:
    virtual uint32_t Initialize() = 0;                                                          // 0
    virtual uint32_t Finalize() = 0;                                                            // 1
    virtual uint32_t Reserved2() = 0;                                                           // 2
    virtual uint32_t Reserved3() = 0;                                                           // 3
    virtual uint32_t CreatePort(uint64_t value1, uint32_t value2, IMeasVrlRegPort** port) = 0;  // 4
    virtual uint32_t DeletePort(IMeasVrlRegPort* port) = 0;                                     // 5
    virtual uint32_t Reserved6() = 0;                                                           // 6
    virtual uint32_t Reserved7() = 0;                                                           // 7
    virtual uint32_t Reserved8() = 0;                                                           // 8
    virtual uint32_t Reserved9() = 0;                                                           // 9
    virtual uint32_t Reserved10() = 0;                                                          // 10
    virtual uint32_t Reserved11() = 0;                                                          // 11
    virtual ~IMeasVrlRegCtrl() = default;
};

}  // namespace QvMeasSrv

// The library's entry, resolved by name.
extern "C" {
typedef QvMeasSrv::IMeasVrlRegCtrl* (*MeasVrlRegGetCtrlFn)();
}

inline constexpr const char* kMeasVrlRegLibraryName = "libQvMeasVrlReg.so";
inline constexpr const char* kMeasVrlRegEntryName = "MeasVrlRegGetCtrl";
