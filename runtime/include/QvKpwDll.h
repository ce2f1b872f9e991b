// KPW library interface (libQvKpwDll.so): the client, synchronous,
// asynchronous and server objects through which programs talk KPW to PLC
// targets and serve a KPW port of their own.
//
// Objects are reference counted: every interface begins with QueryInterface,
// AddRef and Release. Results are 32-bit: 0 success, negative failure. KPW
// errors arrive as 0x98110000 plus the KPW error number; compare their low
// 16 bits. Transport failures use the numbers a device suspends on:
// 0x9811000D port not connected (link lost, port removed), 0x98110012 port
// disabled (router unreachable, system stopped), 0x98110006 target port not
// found, 0x98110007 target machine not found, 0x98110745 no answer in time.
//
// Where the router is: QV_VRL_ROUTER ("unix:<path>" or "<ipv4>:<port>",
// loopback only), read at every ConnectTo / Register; unset: the Unix socket
// /var/run/vrl/qvsyssrv.vrl.sock when /var/run/vrl/ exists, else TCP
// 127.0.0.1:48898. QV_KPW_TIMEOUT_MS sets the synchronous request time-out
// (default 5000 ms).
#pragma once

#include <cstddef>
#include <cstdint>

#include "atlcom/types.h"

#if defined(QV_KPWDLL_BUILD)
#define QV_KPWDLL_API __attribute__((visibility("default")))
#else
#define QV_KPWDLL_API
#endif

// ---- Records ---------------------------------------------------------------------

// Net id of a router: six bytes, written as six dotted decimals.
struct VrlNetId {
  uint8_t b[6];
};

// A router port: net id and port number.
struct VrlAddr {
  VrlNetId netId;
  uint16_t port;
};
static_assert(sizeof(VrlAddr) == 8, "VrlAddr is 8 bytes");

struct KpwVersion {
  uint8_t version;
  uint8_t revision;
  uint16_t build;
};
static_assert(sizeof(KpwVersion) == 4, "KpwVersion is 4 bytes");

// The 32 attribute bytes of an add-notification request. Delay and cycle
// time are in 100-ns units. Transmission modes: 3 server cycle, 4 server on
// change (1 and 2 are served like 3 and 4).
struct KpwNotificationAttrib {
  uint32_t cbLength;  // sample length in bytes
  uint32_t nTransMode;
  uint32_t nMaxDelay;
  uint32_t nCycleTime;
  uint8_t reserved[16];
};
static_assert(sizeof(KpwNotificationAttrib) == 32, "KpwNotificationAttrib is 32 bytes");

// One notification sample as handed to KpwSyncNotificationRes: the sample
// bytes follow at offset 16 (`data`).
struct KpwNotificationHeader2 {
  int64_t nTimeStamp;  // file time (100-ns units since 1601-01-01 UTC)
  uint32_t hNotification;
  uint32_t cbSampleSize;
  uint8_t data[1];
};
static_assert(offsetof(KpwNotificationHeader2, data) == 16, "samples follow the 16-byte header");

// Zero records passed as the last argument of the older connect and register
// operations.
struct KpwConnectReserved {
  uint8_t reserved[32];
};
struct KpwRegisterReserved {
  uint8_t reserved[48];
};

// ---- Interfaces -------------------------------------------------------------------

struct IQvKpwAsyncRes;
struct IQvKpwSync;
struct IQvKpwAsync;

// Answers of KPW requests, and notification samples. Implemented by the
// caller as the sink of ConnectTo; implemented by the library as the answer
// object of Register. `invokeId` is the request's invoke id.
struct IQvKpwAsyncRes : QvAtlCom::IUnknown {
  virtual QvAtlCom::HRESULT WriteRes(VrlAddr* addr, uint32_t invokeId, QvAtlCom::HRESULT result) = 0;
  virtual QvAtlCom::HRESULT ReadRes(VrlAddr* addr, uint32_t invokeId, QvAtlCom::HRESULT result, uint32_t length,
                                    void* data) = 0;
  virtual QvAtlCom::HRESULT ReadWriteRes(VrlAddr* addr, uint32_t invokeId, QvAtlCom::HRESULT result, uint32_t length,
                                         void* data) = 0;
  virtual QvAtlCom::HRESULT WriteControlRes(VrlAddr* addr, uint32_t invokeId, QvAtlCom::HRESULT result) = 0;
  virtual QvAtlCom::HRESULT ReadStateRes(VrlAddr* addr, uint32_t invokeId, QvAtlCom::HRESULT result, uint16_t kpwState,
                                         uint16_t deviceState, uint32_t length, void* data) = 0;
  // `name` belongs to the caller of this operation; copy it to keep it.
  virtual QvAtlCom::HRESULT ReadDeviceInfoRes(VrlAddr* addr, uint32_t invokeId, QvAtlCom::HRESULT result,
                                              QvAtlCom::BSTR name, KpwVersion version) = 0;
  virtual QvAtlCom::HRESULT AddDeviceNotificationRes(VrlAddr* addr, uint32_t invokeId, QvAtlCom::HRESULT result,
                                                     uint32_t notificationHandle) = 0;
  virtual QvAtlCom::HRESULT DelDeviceNotificationRes(VrlAddr* addr, uint32_t invokeId, QvAtlCom::HRESULT result) = 0;
  virtual QvAtlCom::HRESULT DeviceNotificationRes(VrlAddr* addr, uint32_t invokeId, QvAtlCom::HRESULT result,
                                                  uint32_t length, void* stream) = 0;
  // One sample of a notification registered through IQvKpwSync, on the
  // library's thread; `size` counts the header and the sample.
  virtual QvAtlCom::HRESULT KpwSyncNotificationRes(VrlAddr* addr, KpwNotificationHeader2* header, uint32_t size) = 0;
};

// Synchronous requests to the port's target. Each call blocks the caller.
struct IQvKpwSync : QvAtlCom::IUnknown {
  virtual QvAtlCom::HRESULT Write(uint32_t indexGroup, uint32_t indexOffset, uint32_t length, void* data) = 0;
  virtual QvAtlCom::HRESULT Read(uint32_t indexGroup, uint32_t indexOffset, uint32_t length, void* buffer) = 0;
  virtual QvAtlCom::HRESULT ReadEx(uint32_t indexGroup, uint32_t indexOffset, uint32_t length, void* buffer,
                                   uint32_t* bytesRead) = 0;
  virtual QvAtlCom::HRESULT ReadWrite(uint32_t indexGroup, uint32_t indexOffset, uint32_t readLength, void* readBuffer,
                                      uint32_t writeLength, void* writeData, uint32_t* bytesRead) = 0;
  virtual QvAtlCom::HRESULT WriteControl(uint16_t kpwState, uint16_t deviceState, uint32_t length, void* data) = 0;
  // The name is a length-prefixed string the caller frees with SysFreeString.
  virtual QvAtlCom::HRESULT ReadDeviceInfo(QvAtlCom::BSTR* name, KpwVersion* version) = 0;
  // The last two outputs are set to 0.
  virtual QvAtlCom::HRESULT ReadState(uint16_t* kpwState, uint16_t* deviceState, uint32_t* reserved1,
                                      uint32_t* reserved2) = 0;
  // Samples reach the sink's KpwSyncNotificationRes on the library's thread.
  virtual QvAtlCom::HRESULT AddDeviceNotification(uint32_t indexGroup, uint32_t indexOffset,
                                                  KpwNotificationAttrib* attrib, uint32_t user,
                                                  uint32_t* notificationHandle) = 0;
  virtual QvAtlCom::HRESULT DelDeviceNotification(uint32_t notificationHandle) = 0;
};

// Requests without waiting: each names its target and its invoke id; the
// answer reaches the sink (IQvKpwAsyncRes) on the library's thread. For the
// server side the same interface receives requests (Register's handler).
struct IQvKpwAsync : QvAtlCom::IUnknown {
  virtual QvAtlCom::HRESULT Write(VrlAddr* addr, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                                  uint32_t length, void* data) = 0;
  virtual QvAtlCom::HRESULT Read(VrlAddr* addr, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                                 uint32_t length) = 0;
  virtual QvAtlCom::HRESULT ReadWrite(VrlAddr* addr, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                                      uint32_t readLength, uint32_t writeLength, void* data) = 0;
  virtual QvAtlCom::HRESULT WriteControl(VrlAddr* addr, uint32_t invokeId, uint16_t kpwState, uint16_t deviceState,
                                         uint32_t length, void* data) = 0;
  virtual QvAtlCom::HRESULT ReadState(VrlAddr* addr, uint32_t invokeId) = 0;
  virtual QvAtlCom::HRESULT ReadDeviceInfo(VrlAddr* addr, uint32_t invokeId) = 0;
  virtual QvAtlCom::HRESULT AddDeviceNotification(VrlAddr* addr, uint32_t invokeId, uint32_t indexGroup,
                                                  uint32_t indexOffset, KpwNotificationAttrib* attrib) = 0;
  virtual QvAtlCom::HRESULT DelDeviceNotification(VrlAddr* addr, uint32_t invokeId, uint32_t notificationHandle) = 0;
  virtual QvAtlCom::HRESULT DeviceNotification(VrlAddr* addr, uint32_t invokeId, uint32_t length, void* stream) = 0;
};

// Reached through QueryInterface on an IQvKpwAsync port: the port's own address.
struct IQvKpwHelper : QvAtlCom::IUnknown {
  virtual QvAtlCom::HRESULT GetVrlAddr(VrlAddr* addr) = 0;
};

// Connects a port to a target (an all-zero or 127.0.0.1.1.1 net id is the
// local system). `sync` and/or `async` receive the port's interfaces.
struct IQvKpwClient : QvAtlCom::IUnknown {
  virtual QvAtlCom::HRESULT ConnectTo(VrlNetId* netId, uint16_t port, IQvKpwAsyncRes* sink, IQvKpwSync** sync,
                                      IQvKpwAsync** async, KpwConnectReserved reserved) = 0;
};

struct IQvKpwClient3 : QvAtlCom::IUnknown {
  virtual QvAtlCom::HRESULT Unused1() = 0;
  virtual QvAtlCom::HRESULT Unused2() = 0;
  virtual QvAtlCom::HRESULT Unused3() = 0;
  virtual QvAtlCom::HRESULT ConnectTo(VrlNetId* netId, uint16_t port, IQvKpwAsyncRes* sink, IQvKpwSync** sync,
                                      IQvKpwAsync** async, uint32_t reserved1, uint32_t reserved2) = 0;
};

// Registers a fixed port: requests to it reach `handler` (with the
// requester's address and invoke id, on the library's thread; data is valid
// during the call only); `answer` sends the answers, from any thread.
// Releasing the answer and the server object ends the registration.
struct IQvKpwServer : QvAtlCom::IUnknown {
  virtual QvAtlCom::HRESULT Register(uint16_t port, uint32_t flags, IQvKpwAsync* handler, IQvKpwAsyncRes** answer,
                                     KpwRegisterReserved reserved) = 0;
};

struct IQvKpwServer4 : QvAtlCom::IUnknown {
  virtual QvAtlCom::HRESULT Unused1() = 0;
  virtual QvAtlCom::HRESULT Unused2() = 0;
  virtual QvAtlCom::HRESULT Unused3() = 0;
  virtual QvAtlCom::HRESULT Unused4() = 0;
  virtual QvAtlCom::HRESULT Register(uint16_t port, uint32_t flags, IQvKpwAsync* handler, IQvKpwAsyncRes** answer,
                                     uint32_t reserved1, uint32_t reserved2) = 0;
};

// The runtime's report log, from the server object: text records to the
// logger port 100 of the local system, and syslog.
struct IQvKpwReportLog : QvAtlCom::IUnknown {
  virtual QvAtlCom::HRESULT Log(int32_t level, QvAtlCom::BSTR source, QvAtlCom::BSTR text) = 0;
};

// ---- Interface ids ------------------------------------------------------------------

inline constexpr QvAtlCom::IID IID_IQvKpwClient = {
    0x94289EEB, 0x8594, 0x4B11, {0x92, 0x74, 0x12, 0x5C, 0x05, 0x4D, 0x3F, 0x1B}};
inline constexpr QvAtlCom::IID IID_IQvKpwClient3 = {
    0x2BE47F70, 0x04F5, 0x4094, {0x93, 0xE9, 0x20, 0x14, 0x18, 0xEE, 0xF5, 0x4D}};
inline constexpr QvAtlCom::IID IID_IQvKpwSync = {
    0x0430BB7B, 0xE685, 0x413E, {0x9C, 0x2E, 0xAC, 0xFF, 0xD3, 0xA0, 0xFC, 0xC1}};
inline constexpr QvAtlCom::IID IID_IQvKpwAsync = {
    0xF8713E76, 0xDBC0, 0x4F05, {0x93, 0xEB, 0x4C, 0xAE, 0xCC, 0x2B, 0x12, 0x04}};
inline constexpr QvAtlCom::IID IID_IQvKpwAsyncRes = {
    0x07556B2C, 0x6762, 0x40E3, {0xBF, 0xBD, 0x1B, 0xB4, 0x77, 0xCC, 0xA4, 0x81}};
inline constexpr QvAtlCom::IID IID_IQvKpwHelper = {
    0xAEC067BA, 0xEEE8, 0x499C, {0xB6, 0xD8, 0xE1, 0xC6, 0x5D, 0x9A, 0xEF, 0xF2}};
inline constexpr QvAtlCom::IID IID_IQvKpwServer = {
    0x19861FD4, 0x11C2, 0x4357, {0xBC, 0xFA, 0xDA, 0x83, 0x1C, 0xE5, 0xA9, 0x25}};
inline constexpr QvAtlCom::IID IID_IQvKpwServer4 = {
    0x67210CFF, 0x795F, 0x4964, {0x8D, 0x15, 0xB7, 0x88, 0xE7, 0xD6, 0x58, 0x24}};
inline constexpr QvAtlCom::IID IID_IQvKpwReportLog = {
    0xC3AF1934, 0x82DA, 0x48FE, {0x94, 0x65, 0x0B, 0xD7, 0x46, 0xE5, 0xBB, 0x2D}};

// ---- Entry points --------------------------------------------------------------------

// A new client object (ask it for IQvKpwClient3 or IQvKpwClient), or a new
// server object (IQvKpwServer4, IQvKpwServer, IQvKpwReportLog). The object
// comes with one reference for the caller.
extern "C" QV_KPWDLL_API QvAtlCom::HRESULT CreateKpwClient(QvAtlCom::IUnknown** object);
extern "C" QV_KPWDLL_API QvAtlCom::HRESULT CreateKpwServer(QvAtlCom::IUnknown** object);
