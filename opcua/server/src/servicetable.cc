// The service table and the dispatch of requests: every request finds its
// row, its session is looked up once when the service needs one, and every
// response leaves through ServiceCall::send, which fills its header.
#include "servicetable_internal.h"

#include <utility>

#include "opcua/server/uasession.h"
#include "serverio_internal.h"

namespace UaServerServices {

// ---------------------------------------------------------------- ServiceCall
ServiceCall::ServiceCall(const std::shared_ptr<UaSecureChannel::SecureChannel>& channel, OpcUa_UInt32 requestId,
                         UaSecureChannel::EncodeableHolder request, const OpcUa_EncodeableType* responseType,
                         Session* session)
    : m_channel(channel),
      m_channelId(channel ? channel->id() : 0),
      m_requestId(requestId),
      m_request(std::move(request)),
      m_responseType(responseType),
      m_session(session) {}

// Gives back the session reference the constructor took over. A call that was moved from holds
// null here, so the reference is released once however often the call changes hands on its way to
// an IO manager's answer.
ServiceCall::~ServiceCall() {
  if (m_session) m_session->releaseReference();
}

// The session pointer and the refusal counter are exchanged for null, not copied. Otherwise the
// emptied call would release the session a second time in its destructor and could still count a
// refusal. m_server may stay behind, because noteResult does not look at it without a counter.
ServiceCall::ServiceCall(ServiceCall&& other) noexcept
    : m_channel(std::move(other.m_channel)),
      m_channelId(other.m_channelId),
      m_requestId(other.m_requestId),
      m_request(std::move(other.m_request)),
      m_responseType(other.m_responseType),
      m_session(std::exchange(other.m_session, nullptr)),
      m_server(other.m_server),
      m_countRefusal(std::exchange(other.m_countRefusal, nullptr)) {}

ServiceCall& ServiceCall::operator=(ServiceCall&& other) noexcept {
  // Without this test a self-move would release the session's reference and then go on using the
  // same pointer. The old session must be given back before m_session is overwritten, or its
  // reference would be lost.
  if (this != &other) {
    if (m_session) m_session->releaseReference();
    m_channel = std::move(other.m_channel);
    m_channelId = other.m_channelId;
    m_requestId = other.m_requestId;
    m_request = std::move(other.m_request);
    m_responseType = other.m_responseType;
    m_session = std::exchange(other.m_session, nullptr);
    m_server = other.m_server;
    m_countRefusal = std::exchange(other.m_countRefusal, nullptr);
  }
  return *this;
}

// The values come from the request's own header, in which onRequest has already capped the
// time-out hint, so managers never see a hint above the server's limit.
ServiceContext ServiceCall::context() const {
  const OpcUa_RequestHeader& h = header();
  ServiceContext c;
  c.setSession(m_session);
  c.setTimeoutHint(h.TimeoutHint);
  c.setReturnDiagnostics(h.ReturnDiagnostics);
  c.setRequestHandle(h.RequestHandle);
  return c;
}

void ServiceCall::send(void* response) const {
  // Every response begins with its header.
  auto* h = static_cast<OpcUa_ResponseHeader*>(response);
  h->RequestHandle = header().RequestHandle;
  h->Timestamp = OpcUa_DateTime_UtcNow();
  // Counted before the channel is looked at, so a refusal counts even when its response is dropped
  // because the channel has gone.
  noteResult(h->ServiceResult);
  if (std::shared_ptr<UaSecureChannel::SecureChannel> ch = m_channel.lock())
    ch->sendResponse(m_requestId, m_responseType, response);
}

// A single block is sent as the one-part case of the overload below, which fills the header and
// notes the result.
void ServiceCall::sendEncoded(OpcUa_ResponseHeader& header, const OpcUa_Byte* fields, std::size_t length) const {
  const UaTransport::SendPart part{fields, length};
  sendEncoded(header, &part, 1);
}

void ServiceCall::sendEncoded(OpcUa_ResponseHeader& header, const UaTransport::SendPart* fields,
                              std::size_t fieldParts) const {
  header.RequestHandle = this->header().RequestHandle;
  header.Timestamp = OpcUa_DateTime_UtcNow();
  noteResult(header.ServiceResult);
  if (std::shared_ptr<UaSecureChannel::SecureChannel> ch = m_channel.lock())
    ch->sendEncodedResponse(m_requestId, m_responseType, header, fields, fieldParts);
}

// Unlike fault(), this answers with the service's own response type and leaves its other fields as
// created. The refusal is counted once on either path: by send(), or by fault() when no response
// could be created.
void ServiceCall::refuse(OpcUa_StatusCode status) const {
  void* response = OpcUa_EncodeableObject_Create(m_responseType);
  if (!response) return fault(OpcUa_BadOutOfMemory);
  static_cast<OpcUa_ResponseHeader*>(response)->ServiceResult = status;
  send(response);
  OpcUa_EncodeableObject_Delete(m_responseType, response);
}

// Needs no response object, which is why it also serves as the way out when memory for one is
// lacking.
void ServiceCall::fault(OpcUa_StatusCode status) const {
  noteResult(status);
  if (std::shared_ptr<UaSecureChannel::SecureChannel> ch = m_channel.lock())
    ch->sendServiceFault(m_requestId, header().RequestHandle, status);
}

}  // namespace UaServerServices

using UaServerServices::ServiceCall;
using UaServerServices::ServiceRow;

// ---------------------------------------------------------------- the table
struct ServerManager::ServiceAdapters {
  // Handlers answering at once.
  template <typename Req, typename Resp, void (ServerManager::*Handler)(const ServiceCall&, const Req&, Resp&)>
  static OpcUa_StatusCode server(ServerManager& s, const ServiceCall& c, void* resp) {
    (s.*Handler)(c, c.as<Req>(), *static_cast<Resp*>(resp));
    // Good says only that the handler has run. A bad result that it put into the response header
    // still goes out in that response and is counted by send().
    return OpcUa_Good;
  }
  template <typename Req, typename Resp, void (IOState::*Handler)(const ServiceCall&, const Req&, Resp&)>
  static OpcUa_StatusCode io(ServerManager& s, const ServiceCall& c, void* resp) {
    // Nothing has been answered at this point: onRequest turns the returned status into a
    // ServiceFault.
    if (!s.m_io) return OpcUa_BadServiceUnsupported;
    (s.m_io.get()->*Handler)(c, c.as<Req>(), *static_cast<Resp*>(resp));
    return OpcUa_Good;
  }
  // Handlers answering later.
  template <void (ServerManager::*Handler)(ServiceCall&&)>
  static void serverLater(ServerManager& s, ServiceCall&& c) {
    (s.*Handler)(std::move(c));
  }
  template <void (IOState::*Handler)(ServiceCall&&)>
  static void ioLater(ServerManager& s, ServiceCall&& c) {
    // A later handler returns no status, so the adapter has to answer through the call itself.
    // Returning silently would leave the client waiting until its own time-out.
    if (!s.m_io) return c.fault(OpcUa_BadServiceUnsupported);
    (s.m_io.get()->*Handler)(std::move(c));
  }
};

// Rows are found by the address of the request's type description, not by name or number, so a
// request has to carry the same static description object that the table names.
const ServiceRow* ServerManager::findService(const OpcUa_EncodeableType* requestType) {
  using A = ServiceAdapters;
  constexpr bool kSession = true;
  constexpr bool kNoSession = false;
// Exactly one of a row's two handler pointers is set, and onRequest tells the two kinds apart by
// testing answerLater. Here it is null. The owner argument names the adapter, so "server"
// instantiates A::server and "io" instantiates A::io.
#define QV_NOW(Name, session, owner, handler)                                               \
  ServiceRow {                                                                              \
    &OpcUa_##Name##Request_EncodeableType, &OpcUa_##Name##Response_EncodeableType, session, \
        &A::owner<OpcUa_##Name##Request, OpcUa_##Name##Response, &handler>, nullptr         \
  }
// The owner is pasted to the adapter's name: io becomes ioLater and server becomes serverLater.
// These rows need a session without saying so; a sessionless service that answers later cannot be
// written with this macro.
#define QV_LATER(Name, owner, handler)                                                                \
  ServiceRow {                                                                                        \
    &OpcUa_##Name##Request_EncodeableType, &OpcUa_##Name##Response_EncodeableType, kSession, nullptr, \
        &A::owner##Later<&handler>                                                                    \
  }
  // Static storage matters, because callers receive pointers into this table.
  static const ServiceRow rows[] = {
      // Attribute (answered when the IO managers have answered)
      QV_LATER(Read, io, IOState::read),
      QV_LATER(Write, io, IOState::write),
      QV_NOW(HistoryRead, kSession, server, ServerManager::serviceHistoryRead),
      QV_NOW(HistoryUpdate, kSession, server, ServerManager::serviceHistoryUpdate),
      // Subscription and monitored items
      QV_LATER(Publish, io, IOState::publish),
      QV_LATER(Republish, io, IOState::republish),
      QV_NOW(CreateSubscription, kSession, io, IOState::createSubscription),
      QV_NOW(ModifySubscription, kSession, io, IOState::modifySubscription),
      QV_NOW(SetPublishingMode, kSession, io, IOState::setPublishingMode),
      QV_NOW(DeleteSubscriptions, kSession, io, IOState::deleteSubscriptions),
      QV_NOW(TransferSubscriptions, kSession, io, IOState::transferSubscriptions),
      QV_LATER(CreateMonitoredItems, io, IOState::createMonitoredItems),
      QV_LATER(ModifyMonitoredItems, io, IOState::modifyMonitoredItems),
      QV_LATER(DeleteMonitoredItems, io, IOState::deleteMonitoredItems),
      QV_NOW(SetMonitoringMode, kSession, io, IOState::setMonitoringMode),
      QV_NOW(SetTriggering, kSession, io, IOState::setTriggering),
      // Method (answered when the method managers have answered)
      QV_LATER(Call, server, ServerManager::serviceCall),
      // View
      QV_NOW(Browse, kSession, server, ServerManager::serviceBrowse),
      QV_NOW(BrowseNext, kSession, server, ServerManager::serviceBrowseNext),
      QV_NOW(TranslateBrowsePathsToNodeIds, kSession, server, ServerManager::serviceTranslateBrowsePaths),
      QV_NOW(RegisterNodes, kSession, server, ServerManager::serviceRegisterNodes),
      QV_NOW(UnregisterNodes, kSession, server, ServerManager::serviceUnregisterNodes),
      // Discovery
      QV_NOW(GetEndpoints, kNoSession, server, ServerManager::serviceGetEndpoints),
      QV_NOW(FindServers, kNoSession, server, ServerManager::serviceFindServers),
      // Session (they find the session of their token themselves: it need
      // not be activated, or is taken out of the table)
      QV_NOW(CreateSession, kNoSession, server, ServerManager::serviceCreateSession),
      QV_NOW(ActivateSession, kNoSession, server, ServerManager::serviceActivateSession),
      QV_NOW(CloseSession, kNoSession, server, ServerManager::serviceCloseSession),
  };
#undef QV_NOW
#undef QV_LATER
  for (const ServiceRow& row : rows)
    if (row.request == requestType) return &row;
  return nullptr;
}

// ---------------------------------------------------------------- dispatch
namespace {
// The session a channel's requests used last (one reference held).
struct ChannelSession {
  // The authentication token with which the session was found. A request on the same channel that
  // carries another token does not match the entry.
  UaNodeId token;
  Session* session = nullptr;
  // The value of m_sessionGeneration read before the look-up that filled this entry. The entry
  // counts only while the server's number is still the same.
  std::uint64_t generation = 0;
  ChannelSession() = default;
  // A copy would hold the same session without a reference of its own, and the two destructors
  // would release it twice.
  ChannelSession(const ChannelSession&) = delete;
  ChannelSession& operator=(const ChannelSession&) = delete;
  ~ChannelSession() {
    if (session) session->releaseReference();
  }
};
}  // namespace

// Spares most requests the search in the session table by remembering the channel's last session.
// On success the caller owns one reference to the result, which onRequest passes to the
// ServiceCall; on failure it gets null and the status set by findSession.
Session* ServerManager::findChannelSession(UaSecureChannel::SecureChannel& channel, const OpcUa_RequestHeader& header,
                                           OpcUa_StatusCode* status) {
  // handlerData carries no type, so this cast holds only as long as nothing but a ChannelSession
  // is stored there.
  auto* last = static_cast<ChannelSession*>(channel.handlerData.get());
  // Read before the look-up: a session leaving meanwhile makes the entry stale.
  const std::uint64_t generation = m_sessionGeneration.load(std::memory_order_acquire);
  if (last && last->session && last->generation == generation &&
      OpcUa_NodeId_Compare(last->token.toOpcUaNodeId(), &header.AuthenticationToken) == 0) {
    // Still in the table: what findSession checks besides.
    Session* s = last->session;
    // If either check fails, the request goes on to the full look-up instead of being refused
    // here, so that findSession decides and supplies the status.
    if (s->isActivated() && s->getSecureChannelId() == channel.id()) {
      s->touch();
      // This reference is for the caller. The entry keeps its own, so the session outlives the
      // request even if the entry is replaced meanwhile.
      s->addReference();
      *status = OpcUa_Good;
      return s;
    }
  }
  Session* s = findSession(header, channel.id(), status);
  if (!s) return nullptr;
  if (!last) {
    auto made = std::make_shared<ChannelSession>();
    last = made.get();
    // The shared pointer brings its deleter along, so the remembered session is released when the
    // channel lets go of its handler data.
    channel.handlerData = std::move(made);
  }
  if (last->session != s) {
    // The entry takes a second reference, since the one from findSession goes to the caller. The
    // old session is released only after the new one is held.
    s->addReference();
    if (last->session) last->session->releaseReference();
    last->session = s;
    last->token = UaNodeId(header.AuthenticationToken);
  }
  // Stores the number read before the look-up, not the current one. If 7 was read and a session
  // left during the search, making it 8, the entry keeps 7 and the next request searches again.
  last->generation = generation;
  return s;
}

// Takes a request from finding its row to its answer. Until the ServiceCall exists, refusals are
// counted and sent by hand and the session reference is released by hand; afterwards the call does
// both.
void ServerManager::onRequest(const std::shared_ptr<UaSecureChannel::SecureChannel>& channel, OpcUa_UInt32 requestId,
                              UaSecureChannel::EncodeableHolder request) {
  auto* header = static_cast<OpcUa_RequestHeader*>(request.get());  // every request begins with its header
  // No request waits for its answer longer than the server allows.
  const OpcUa_UInt32 maxTimeoutHint = m_config->getLimits().maxTimeoutHintMs;
  // The cap is written into the request itself, so whatever reads the header later works with the
  // capped value.
  if (header->TimeoutHint > maxTimeoutHint) header->TimeoutHint = maxTimeoutHint;

  const ServiceRow* row = findService(request.type());
  Session* session = nullptr;
  // A service the server does not offer is refused as such to sessions only.
  if (!row || row->needsSession) {
    OpcUa_StatusCode status = OpcUa_Good;
    session = findChannelSession(*channel, *header, &status);
    if (!session) {
      countRejected(status, false);
      channel->sendServiceFault(requestId, header->RequestHandle, status);
      return;
    }
  }
  if (!row) {
    // No call has taken over the reference yet. The session is set here, because a missing row
    // always goes through the look-up above.
    session->releaseReference();
    countRejected(OpcUa_BadServiceUnsupported, false);
    channel->sendServiceFault(requestId, header->RequestHandle, OpcUa_BadServiceUnsupported);
    return;
  }
  // From here the call owns the request and the session reference, and both are freed with it on
  // each path below.
  ServiceCall call(channel, requestId, std::move(request), row->response, session);
  // The services of a session are counted when they are refused as a whole,
  // however and whenever they answer; the session services count their own.
  if (row->needsSession)
    call.countRefusals(this, [](ServerManager* s, OpcUa_StatusCode status) { s->countRejected(status, false); });
  // The handler now owns the call and may keep it after this function returns, so nothing below
  // may touch it on this path.
  if (row->answerLater) return row->answerLater(*this, std::move(call));
  UaSecureChannel::EncodeableHolder response = UaSecureChannel::EncodeableHolder::create(row->response);
  OpcUa_StatusCode status = response.get() ? row->answerNow(*this, call, response.get()) : OpcUa_BadOutOfMemory;
  if (OpcUa_IsGood(status)) {
    call.send(response.get());
  } else {
    // Calls of session services carry a counter that fault() invokes. Counting them here as well
    // would count them twice: a Browse without memory for its response is counted in fault(), a
    // GetEndpoints here.
    if (!row->needsSession) countRejected(status, false);
    call.fault(status);
  }
}
