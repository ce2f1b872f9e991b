// The service layer's table: one row per service the server answers, with
// its request and response types, whether it needs a session, and its
// handler; and the request in hand that every handler answers through.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "opcua/securechannel/uasecurechannel.h"
#include "opcua/server/iomanager.h"
#include "opcua/server/servermanager.h"
#include "opcua/stack/opcua_binarycodec.h"

namespace UaServerServices {

// A service request being answered: the request itself (IO managers may
// point into it until they answered), its session and where the response
// goes. A call does not keep its channel open: a response for a channel that
// is gone is dropped.
class ServiceCall {
 public:
  ServiceCall() = default;
  // session: one reference, taken over by the call.
  ServiceCall(const std::shared_ptr<UaSecureChannel::SecureChannel>& channel, OpcUa_UInt32 requestId,
              UaSecureChannel::EncodeableHolder request, const OpcUa_EncodeableType* responseType, Session* session);
  ~ServiceCall();
  ServiceCall(ServiceCall&& other) noexcept;
  ServiceCall& operator=(ServiceCall&& other) noexcept;
  ServiceCall(const ServiceCall&) = delete;
  ServiceCall& operator=(const ServiceCall&) = delete;

  template <typename T>
  const T& as() const {
    return *m_request.as<T>();
  }
  // Every request begins with its header.
  const OpcUa_RequestHeader& header() const { return *m_request.as<OpcUa_RequestHeader>(); }
  // The activated session of the request (null for services without one).
  Session* session() const { return m_session; }
  OpcUa_UInt32 channelId() const { return m_channelId; }
  // The channel of the request (null once it is gone; never null while a
  // handler that answers at once runs).
  std::shared_ptr<UaSecureChannel::SecureChannel> channel() const { return m_channel.lock(); }
  // What IO and method managers learn of the request: session, time-out
  // hint, diagnostics mask and request handle.
  ServiceContext context() const;

  // Sends the response (of the service's response type): its header gets
  // the request handle and the time; the service result is the handler's.
  void send(void* response) const;
  // Sends the response from its header (filled as send does) and its
  // other fields encoded already.
  void sendEncoded(OpcUa_ResponseHeader& header, const OpcUa_Byte* fields, std::size_t length) const;
  // As above, the fields in parts sent in order.
  void sendEncoded(OpcUa_ResponseHeader& header, const UaTransport::SendPart* fields, std::size_t fieldParts) const;
  // Answers with an empty response whose service result is status.
  void refuse(OpcUa_StatusCode status) const;
  // Answers with a ServiceFault.
  void fault(OpcUa_StatusCode status) const;
  // A request refused as a whole (a bad service result or a ServiceFault)
  // is handed to `count` once it is answered.
  using RefusalCounter = void (*)(ServerManager* server, OpcUa_StatusCode status);
  void countRefusals(ServerManager* server, RefusalCounter count) {
    m_server = server;
    m_countRefusal = count;
  }

 private:
  void noteResult(OpcUa_StatusCode status) const {
    if (m_countRefusal && OpcUa_IsBad(status)) m_countRefusal(m_server, status);
  }

  std::weak_ptr<UaSecureChannel::SecureChannel> m_channel;
  OpcUa_UInt32 m_channelId = 0;
  OpcUa_UInt32 m_requestId = 0;
  UaSecureChannel::EncodeableHolder m_request;
  const OpcUa_EncodeableType* m_responseType = nullptr;
  Session* m_session = nullptr;
  ServerManager* m_server = nullptr;
  RefusalCounter m_countRefusal = nullptr;
};

// A handler that answers at once fills the response the table made for it
// (header and send are the table's); Good, or a status the request is
// refused with in a ServiceFault.
using AnswerNow = OpcUa_StatusCode (*)(ServerManager& server, const ServiceCall& call, void* response);
// A handler that answers later takes the call and sends through it.
using AnswerLater = void (*)(ServerManager& server, ServiceCall&& call);

struct ServiceRow {
  const OpcUa_EncodeableType* request;
  const OpcUa_EncodeableType* response;
  bool needsSession;  // an activated session of the request's channel
  AnswerNow answerNow;
  AnswerLater answerLater;
};

// The size of an answer that goes out in one message, summed result by
// result: a service that builds many results stops once it outgrows what the
// client takes, rather than building an answer that can never be sent.
class AnswerSize {
 public:
  explicit AnswerSize(const ServiceCall& call) {
    const std::shared_ptr<UaSecureChannel::SecureChannel> channel = call.channel();
    m_max = channel ? channel->maxResponseSize() : UaStack::EncodingLimits().maxMessageSize;
  }
  // Adds one result; false once the answer is too large or the result does not encode.
  bool add(const OpcUa_EncodeableType* type, const void* result) {
    m_encoded.clear();
    UaStack::Encoder sizer(m_encoded);
    sizer.writeEncodeable(type, result);
    m_size += m_encoded.size();
    return OpcUa_IsGood(sizer.status()) && m_size <= m_max;
  }

 private:
  std::size_t m_max = 0;
  std::size_t m_size = 0;
  std::vector<OpcUa_Byte> m_encoded;
};

}  // namespace UaServerServices
