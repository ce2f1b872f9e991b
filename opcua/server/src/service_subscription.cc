// Subscription and monitored-item services of the server manager.
#include <algorithm>
#include <cmath>
#include <string>

#include "eventdispatcher_internal.h"
#include "server_internal.h"
#include "serverio_internal.h"

using UaServerIO::CallbackTransaction;
using UaServerIO::ItemRequest;
using UaServerServices::ServiceCall;
using UaSubscriptions::MonitoredItem;
using UaSubscriptions::Subscription;

namespace {

OpcUa_StatusCode* allocStatus(OpcUa_Int32 n) {
  return static_cast<OpcUa_StatusCode*>(OpcUa_BuiltIn_AllocArray(OpcUaType_StatusCode, n));
}

bool validTimestamps(OpcUa_TimestampsToReturn t) {
  return t >= OpcUa_TimestampsToReturn_Source && t <= OpcUa_TimestampsToReturn_Neither;
}

// The data change filter of a monitored item; the status says why it cannot be used.
OpcUa_StatusCode parseFilter(const OpcUa_ExtensionObject& raw, OpcUa_UInt32 attributeId,
                             UaSubscriptions::DataFilter& filter) {
  filter = UaSubscriptions::DataFilter();
  UaExtensionObject e(raw);
  if (e.encoding() == UaExtensionObject::None) return OpcUa_Good;
  if (auto* dc = static_cast<const OpcUa_DataChangeFilter*>(e.object(&OpcUa_DataChangeFilter_EncodeableType))) {
    if (attributeId != OpcUa_Attributes_Value) return OpcUa_BadFilterNotAllowed;
    if (dc->Trigger < OpcUa_DataChangeTrigger_Status || dc->Trigger > OpcUa_DataChangeTrigger_StatusValueTimestamp)
      return OpcUa_BadMonitoredItemFilterInvalid;
    if (dc->DeadbandType > OpcUa_DeadbandType_Percent) return OpcUa_BadDeadbandFilterInvalid;
    if (dc->DeadbandType != OpcUa_DeadbandType_None && (std::isnan(dc->DeadbandValue) || dc->DeadbandValue < 0))
      return OpcUa_BadDeadbandFilterInvalid;
    filter.trigger = dc->Trigger;
    filter.deadbandType = dc->DeadbandType;
    filter.deadbandValue = dc->DeadbandType == OpcUa_DeadbandType_None ? 0 : dc->DeadbandValue;
    return OpcUa_Good;
  }
  if (e.object(&OpcUa_EventFilter_EncodeableType))
    return attributeId == OpcUa_Attributes_EventNotifier ? OpcUa_Good : OpcUa_BadFilterNotAllowed;
  if (e.object(&OpcUa_AggregateFilter_EncodeableType)) return OpcUa_BadMonitoredItemFilterUnsupported;
  return OpcUa_BadMonitoredItemFilterInvalid;
}

void fillContext(MonitoringContext& c, OpcUa_Double samplingInterval, const UaSubscriptions::DataFilter& filter,
                 const MonitoredItem& item) {
  c.samplingInterval = samplingInterval;
  c.deadband = filter.deadbandValue;
  c.isAbsoluteDeadband = filter.deadbandType != OpcUa_DeadbandType_Percent;
  c.sdkMustHandleAbsoluteDeadband = OpcUa_False;
  c.indexRange = item.indexRange();
  c.dataEncoding = item.dataEncoding();
}

// The user a session acts for, as subscriptions remember their owner (empty: anonymous).
std::string ownerOf(Session* session) {
  SessionUserContextBase* user = session ? session->getUserContext() : nullptr;
  std::string owner;
  if (user && user->hasIdentity() && user->getUserTokenType() != OpcUa_UserTokenType_Anonymous)
    owner = std::to_string(user->getUserTokenType()) + ":" + user->getUserTokenIdentifier().toStdString();
  if (user) user->releaseReference();
  return owner;
}

// Events queued per item when the client leaves the size to the server.
constexpr OpcUa_UInt32 kDefaultEventQueueSize = 1000;

OpcUa_UInt32 eventQueueSize(OpcUa_UInt32 requested, OpcUa_UInt32 maxQueue) {
  if (requested == 0) requested = kDefaultEventQueueSize;
  return std::clamp<OpcUa_UInt32>(requested, 1, std::max(maxQueue, 1u));
}

// The event filter of an event item; filterResult receives what the client
// is told about the clauses (empty when all is well).
OpcUa_StatusCode makeEventFilter(const OpcUa_ExtensionObject& raw, std::shared_ptr<UaServerEvents::EventFilter>& out,
                                 UaExtensionObject& filterResult) {
  UaExtensionObject e(raw);
  auto* ef = static_cast<const OpcUa_EventFilter*>(e.object(&OpcUa_EventFilter_EncodeableType));
  if (!ef) return OpcUa_BadEventFilterInvalid;
  auto filter = std::make_shared<UaServerEvents::EventFilter>();
  OpcUa_EventFilterResult result;
  OpcUa_EventFilterResult_Initialize(&result);
  OpcUa_StatusCode status = filter->set(*ef, result);
  if (result.NoOfSelectClauseResults > 0 || result.WhereClauseResult.NoOfElementResults > 0)
    filterResult.setEncodeableObject(&OpcUa_EventFilterResult_EncodeableType, &result);
  OpcUa_EventFilterResult_Clear(&result);
  if (OpcUa_IsGood(status)) out = std::move(filter);
  return status;
}

// The node an event item watches: an object or view that is an event
// notifier and whose events the session may receive.
OpcUa_StatusCode checkEventNotifier(ServerManager* server, Session* session, const OpcUa_NodeId& nodeId) {
  UaNodeId id(nodeId);
  NodeManager* nm = server->getNodeManagerRoot()->getNodeManagerByNamespace(id.namespaceIndex());
  NodeManagerUaNode* store = nm ? nm->getNodeManagerUaNode() : nullptr;
  UaNode* node = store ? store->getNode(id) : nullptr;
  if (!node) return OpcUa_BadNodeIdUnknown;
  OpcUa_StatusCode status = OpcUa_Good;
  OpcUa_Byte notifier = 0;
  if (node->nodeClass() == OpcUa_NodeClass_Object) {
    notifier = static_cast<UaObject*>(node)->eventNotifier();
  } else if (node->nodeClass() == OpcUa_NodeClass_View) {
    notifier = static_cast<UaView*>(node)->eventNotifier();
  } else {
    status = OpcUa_BadAttributeIdInvalid;
  }
  // Bit 0 of EventNotifier: SubscribeToEvents.
  if (OpcUa_IsGood(status) && !(notifier & 0x01)) status = OpcUa_BadNotSupported;
  if (OpcUa_IsGood(status)) {
    NodeAccessInfo* defaults = store->getDefaultPermissions();
    status = node->isEventReadable(session, defaults).statusCode();
    if (defaults) defaults->releaseReference();
  }
  node->releaseReference();
  return status;
}

// The deadband the platform's item applies after its IO manager answered.
OpcUa_Double platformDeadband(const MonitoringContext& c) {
  return c.sdkMustHandleAbsoluteDeadband && c.isAbsoluteDeadband ? c.deadband : 0;
}

}  // namespace

// ---------------------------------------------------------------- subscriptions
void ServerManager::IOState::createSubscription(const ServiceCall& call, const OpcUa_CreateSubscriptionRequest& req,
                                                OpcUa_CreateSubscriptionResponse& resp) {
  Session* session = call.session();
  const UaServerLimits limits = server->m_config->getLimits();
  // The sessions of one client address hold at most their share.
  const std::size_t addressShare = limits.maxSubscriptionsPerClientAddress
                                       ? limits.maxSubscriptionsPerClientAddress
                                       : std::max(1u, limits.maxSubscriptionCount / 2);
  OpcUa_StatusCode status = OpcUa_BadTooManySubscriptions;
  if (engine.subscriptionCount(server->sessionIdsOfAddressOf(session)) < addressShare) {
    status = engine.createSubscription(session->getSessionId(), req, resp, ownerOf(session));
    // All taken: sessions whose channel is gone beyond the grace time make room.
    while (status == OpcUa_BadTooManySubscriptions && engine.subscriptionCount() >= limits.maxSubscriptionCount &&
           server->endAbandonedSession())
      status = engine.createSubscription(session->getSessionId(), req, resp, ownerOf(session));
  }
  resp.ResponseHeader.ServiceResult = status;
  if (OpcUa_IsGood(resp.ResponseHeader.ServiceResult)) ++server->m_diagnostics.cumulatedSubscriptions;
}

void ServerManager::IOState::modifySubscription(const ServiceCall& call, const OpcUa_ModifySubscriptionRequest& req,
                                                OpcUa_ModifySubscriptionResponse& resp) {
  Session* session = call.session();
  resp.ResponseHeader.ServiceResult = engine.modifySubscription(session->getSessionId(), req, resp);
}

void ServerManager::IOState::setPublishingMode(const ServiceCall& call, const OpcUa_SetPublishingModeRequest& req,
                                               OpcUa_SetPublishingModeResponse& resp) {
  Session* session = call.session();
  if (req.NoOfSubscriptionIds <= 0) {
    resp.ResponseHeader.ServiceResult = OpcUa_BadNothingToDo;
    return;
  }
  resp.NoOfResults = req.NoOfSubscriptionIds;
  resp.Results = allocStatus(resp.NoOfResults);
  for (OpcUa_Int32 i = 0; i < req.NoOfSubscriptionIds; ++i)
    resp.Results[i] =
        engine.setPublishingMode(session->getSessionId(), req.SubscriptionIds[i], req.PublishingEnabled != 0);
}

void ServerManager::IOState::deleteSubscriptions(const ServiceCall& call, const OpcUa_DeleteSubscriptionsRequest& req,
                                                 OpcUa_DeleteSubscriptionsResponse& resp) {
  Session* session = call.session();
  if (req.NoOfSubscriptionIds <= 0) {
    resp.ResponseHeader.ServiceResult = OpcUa_BadNothingToDo;
    return;
  }
  resp.NoOfResults = req.NoOfSubscriptionIds;
  resp.Results = allocStatus(resp.NoOfResults);
  for (OpcUa_Int32 i = 0; i < req.NoOfSubscriptionIds; ++i)
    resp.Results[i] = engine.deleteSubscription(session->getSessionId(), req.SubscriptionIds[i]);
}

void ServerManager::IOState::publish(ServiceCall&& call) {
  auto shared = std::make_shared<ServiceCall>(std::move(call));
  const OpcUa_PublishRequest& req = shared->as<OpcUa_PublishRequest>();
  engine.publish(shared->session()->getSessionId(), req,
                 [shared](OpcUa_PublishResponse& response, const UaSubscriptions::EncodedMessage& message) {
                   // A request that waited until its session closed or its
                   // time ran out was taken, not refused.
                   const OpcUa_StatusCode result = response.ResponseHeader.ServiceResult;
                   if (result == OpcUa_BadSessionClosed || result == OpcUa_BadTimeout)
                     shared->countRefusals(nullptr, nullptr);
                   if (!message) return shared->send(&response);
                   // The message was encoded once to be kept: those bytes go out
                   // between the fields encoded around them.
                   thread_local std::vector<OpcUa_Byte> t_publishFields;
                   std::vector<OpcUa_Byte> fields = std::move(t_publishFields);
                   fields.clear();
                   std::size_t messageAt = 0;
                   if (OpcUa_IsBad(UaSubscriptions::encodePublishFieldsAroundMessage(response, fields, messageAt)))
                     return shared->send(&response);
                   const UaTransport::SendPart parts[] = {{fields.data(), messageAt},
                                                          {message->data(), message->size()},
                                                          {fields.data() + messageAt, fields.size() - messageAt}};
                   shared->sendEncoded(response.ResponseHeader, parts, 3);
                   if (fields.capacity() <= 4096) t_publishFields = std::move(fields);
                 });
}

void ServerManager::IOState::republish(ServiceCall&& call) {
  const OpcUa_RepublishRequest& req = call.as<OpcUa_RepublishRequest>();
  UaSubscriptions::EncodedMessage message;
  const OpcUa_StatusCode s =
      engine.republish(call.session()->getSessionId(), req.SubscriptionId, req.RetransmitSequenceNumber, message);
  if (OpcUa_IsBad(s)) return call.refuse(s);
  // The message went out once already: its bytes follow the response header
  // unchanged, never decoded and encoded again.
  OpcUa_ResponseHeader header;
  OpcUa_ResponseHeader_Initialize(&header);
  call.sendEncoded(header, message->data(), message->size());
  OpcUa_ResponseHeader_Clear(&header);
}

void ServerManager::IOState::transferSubscriptions(const ServiceCall& call,
                                                   const OpcUa_TransferSubscriptionsRequest& req,
                                                   OpcUa_TransferSubscriptionsResponse& resp) {
  Session* session = call.session();
  if (req.NoOfSubscriptionIds <= 0) {
    resp.ResponseHeader.ServiceResult = OpcUa_BadNothingToDo;
    return;
  }
  const std::string owner = ownerOf(session);
  resp.NoOfResults = req.NoOfSubscriptionIds;
  resp.Results = allocStructs<OpcUa_TransferResult>(&OpcUa_TransferResult_EncodeableType, resp.NoOfResults);
  for (OpcUa_Int32 i = 0; i < req.NoOfSubscriptionIds; ++i) {
    std::vector<OpcUa_UInt32> available;
    OpcUa_StatusCode s = engine.transferSubscription(session->getSessionId(), req.SubscriptionIds[i], owner, available);
    OpcUa_TransferResult& out = resp.Results[i];
    out.StatusCode = s;
    if (OpcUa_IsBad(s)) continue;
    if (!available.empty()) {
      out.NoOfAvailableSequenceNumbers = static_cast<OpcUa_Int32>(available.size());
      out.AvailableSequenceNumbers =
          static_cast<OpcUa_UInt32*>(OpcUa_BuiltIn_AllocArray(OpcUaType_UInt32, out.NoOfAvailableSequenceNumbers));
      std::copy(available.begin(), available.end(), out.AvailableSequenceNumbers);
    }
    if (!req.SendInitialValues) continue;
    OpcUa_StatusCode found;
    if (std::shared_ptr<Subscription> sub =
            engine.findSubscription(session->getSessionId(), req.SubscriptionIds[i], found))
      for (auto& item : sub->items()) item->resendLastValue();
  }
}

// ---------------------------------------------------------------- monitored items
void ServerManager::recheckMonitoredItems(Session* session) {
  if (!session || !m_io) return;
  for (const std::shared_ptr<Subscription>& sub : m_io->engine.subscriptionsOf(session->getSessionId())) {
    for (const std::shared_ptr<MonitoredItem>& item : sub->items()) {
      // Events are weighed against the session's user as each is delivered.
      if (item->isEventItem()) continue;
      const OpcUa_Int32 attribute = static_cast<OpcUa_Int32>(item->attributeId());
      VariableHandle* h =
          getVariableHandle(session, VariableHandle::ServiceMonitoring, *item->nodeId().toOpcUaNodeId(), attribute);
      auto* io = h ? dynamic_cast<IOManagerUaNode*>(h->m_pIOManager) : nullptr;
      UaNode* node = h ? h->m_pNode : nullptr;
      if (!io || !node) {
        // A node gone, or one of an IO manager with rules of its own: as it was.
        if (h) h->releaseReference();
        continue;
      }
      NodeAccessInfo* defaults = io->getIODefaultPermissions(node->nodeId().namespaceIndex());
      // The checks CreateMonitoredItems makes of the new user.
      const bool allowed = node->isBrowseable(session, defaults).isGood() &&
                           OpcUa_IsGood(io->checkMonitoringRights(session, node, attribute, defaults));
      h->releaseReference();
      item->setAccessDenied(!allowed);
    }
  }
}

void ServerManager::IOState::createMonitoredItems(ServiceCall&& call) {
  const OpcUa_CreateMonitoredItemsRequest& req = call.as<OpcUa_CreateMonitoredItemsRequest>();
  Session* session = call.session();
  const UaServerLimits limits = server->m_config->getLimits();
  OpcUa_StatusCode refused = OpcUa_Good;
  std::shared_ptr<Subscription> sub = engine.findSubscription(session->getSessionId(), req.SubscriptionId, refused);
  if (!sub) {
  } else if (!validTimestamps(req.TimestampsToReturn)) {
    refused = OpcUa_BadTimestampsToReturnInvalid;
  } else if (req.NoOfItemsToCreate <= 0) {
    refused = OpcUa_BadNothingToDo;
  } else if (tooManyItems(req.NoOfItemsToCreate)) {
    refused = OpcUa_BadTooManyOperations;
  }
  if (OpcUa_IsBad(refused)) return call.refuse(refused);

  const OpcUa_UInt32 n = static_cast<OpcUa_UInt32>(req.NoOfItemsToCreate);
  // The server has its maximum: sessions whose channel is gone beyond the
  // grace time make room.
  while (engine.monitoredItemsLeft() < n && server->endAbandonedSession()) {
  }
  struct State {
    ServiceCall call;
    std::shared_ptr<Subscription> subscription;
    std::vector<std::shared_ptr<MonitoredItem>> items;
    std::vector<MonitoringContext> contexts;
    std::vector<UaExtensionObject> filterResults;
  };
  auto state = std::make_shared<State>();
  state->subscription = sub;
  state->items.resize(n);
  state->contexts.resize(n);
  state->filterResults.resize(n);
  std::vector<ItemRequest> requests(n);
  for (OpcUa_UInt32 i = 0; i < n; ++i) {
    const OpcUa_MonitoredItemCreateRequest& c = req.ItemsToCreate[i];
    const OpcUa_ReadValueId& id = c.ItemToMonitor;
    ItemRequest& r = requests[i];
    UaSubscriptions::DataFilter filter;
    if (c.MonitoringMode < OpcUa_MonitoringMode_Disabled || c.MonitoringMode > OpcUa_MonitoringMode_Reporting) {
      r.status = OpcUa_BadMonitoringModeInvalid;
      continue;
    }
    if (id.AttributeId < OpcUa_Attributes_NodeId || id.AttributeId > OpcUa_Attributes_AccessLevelEx) {
      r.status = OpcUa_BadAttributeIdInvalid;
      continue;
    }
    r.status = parseFilter(c.RequestedParameters.Filter, id.AttributeId, filter);
    if (OpcUa_IsBad(r.status)) continue;
    if (id.AttributeId == OpcUa_Attributes_EventNotifier) {
      // Event items: no IO manager; they receive what the event manager fires.
      r.status = checkEventNotifier(server, session, id.NodeId);
      if (OpcUa_IsBad(r.status)) continue;
      std::shared_ptr<UaServerEvents::EventFilter> eventFilter;
      r.status = makeEventFilter(c.RequestedParameters.Filter, eventFilter, state->filterResults[i]);
      if (OpcUa_IsBad(r.status)) continue;
      auto item = std::make_shared<MonitoredItem>(sub->newItemId(), sub->hub());
      item->setItemToMonitor(id);
      item->setEventFilter(eventFilter);
      MonitoredItem::Parameters p;
      p.clientHandle = c.RequestedParameters.ClientHandle;
      p.mode = c.MonitoringMode;
      p.timestamps = req.TimestampsToReturn;
      p.queueSize = eventQueueSize(c.RequestedParameters.QueueSize, limits.maxMonitoredItemQueueSize);
      p.discardOldest = c.RequestedParameters.DiscardOldest != OpcUa_False;
      item->setParameters(p);
      if (!sub->addItem(item, limits.maxMonitoredItemsPerSubscription)) {
        r.status = OpcUa_BadTooManyMonitoredItems;
        continue;
      }
      server->eventDispatcher()->addItem(item, req.SubscriptionId, UaNodeId(id.NodeId), session);
      state->items[i] = item;
      r.status = OpcUa_Good;  // answered at once (no IO manager)
      continue;
    }
    if (!OpcUa_String_IsEmpty(&id.IndexRange) && !UaNumericRange().setNumericRange(UaString(&id.IndexRange))) {
      r.status = OpcUa_BadIndexRangeInvalid;
      continue;
    }
    VariableHandle* h = server->getVariableHandle(session, VariableHandle::ServiceMonitoring, id.NodeId,
                                                  static_cast<OpcUa_Int32>(id.AttributeId));
    if (!h || !h->m_pIOManager) {
      if (h) h->releaseReference();
      r.status = OpcUa_BadNodeIdUnknown;
      continue;
    }
    auto item = std::make_shared<MonitoredItem>(sub->newItemId(), sub->hub());
    item->setItemToMonitor(id);
    item->setIO(h->m_pIOManager, h);
    h->releaseReference();  // the item holds its own
    MonitoredItem::Parameters p;
    p.clientHandle = c.RequestedParameters.ClientHandle;
    p.mode = c.MonitoringMode;
    p.timestamps = req.TimestampsToReturn;
    p.queueSize =
        std::clamp<OpcUa_UInt32>(c.RequestedParameters.QueueSize, 1, std::max(limits.maxMonitoredItemQueueSize, 1u));
    p.discardOldest = c.RequestedParameters.DiscardOldest != OpcUa_False;
    p.filter = filter;
    item->setParameters(p);
    // Negative (and NaN): the subscription's publishing interval.
    OpcUa_Double interval = c.RequestedParameters.SamplingInterval;
    if (!(interval >= 0)) interval = sub->publishingInterval();
    fillContext(state->contexts[i], interval, filter, *item);
    // The item takes values from before its IO manager starts it.
    if (!sub->addItem(item, limits.maxMonitoredItemsPerSubscription)) {
      r.status = OpcUa_BadTooManyMonitoredItems;
      continue;
    }
    state->items[i] = item;
    r.status = OpcUa_Good;
    r.ioManager = h->m_pIOManager;
    r.variableHandle = item->variableHandle();
    r.variableCallback = item.get();
    r.monitoringContext = &state->contexts[i];
  }

  ServiceContext context = call.context();
  OpcUa_UInt32 timeout = timeoutOf(req.RequestHeader);
  OpcUa_TimestampsToReturn ts = req.TimestampsToReturn;
  state->call = std::move(call);
  IOState* io = this;
  auto t =
      std::make_shared<CallbackTransaction>(IOManager::TransactionMonitorBegin, n, [io, state](CallbackTransaction& t) {
        OpcUa_CreateMonitoredItemsResponse resp;
        OpcUa_CreateMonitoredItemsResponse_Initialize(&resp);
        resp.NoOfResults = static_cast<OpcUa_Int32>(t.itemCount());
        resp.Results = allocStructs<OpcUa_MonitoredItemCreateResult>(&OpcUa_MonitoredItemCreateResult_EncodeableType,
                                                                     resp.NoOfResults);
        std::vector<std::shared_ptr<MonitoredItem>> created;
        for (OpcUa_UInt32 i = 0; i < t.itemCount(); ++i) {
          UaServerIO::ItemResult& r = t.result(i);
          OpcUa_MonitoredItemCreateResult& out = resp.Results[i];
          const std::shared_ptr<MonitoredItem>& item = state->items[i];
          out.StatusCode = r.status;
          state->filterResults[i].copyTo(&out.FilterResult);
          if (!item) continue;
          if (r.answered) item->releaseVariableHandle();
          if (!r.answered || OpcUa_IsBad(r.status)) {
            state->subscription->removeItem(item->id());
            // Without an answer the IO manager may still start it: keep it alive.
            if (!r.answered) io->abandon(item);
            continue;
          }
          item->setIOHandle(r.ioHandle);
          MonitoredItem::Parameters p = item->parameters();
          p.samplingInterval = r.revisedSamplingInterval;
          p.absoluteDeadband = platformDeadband(state->contexts[i]);
          item->setParameters(p);
          if (r.initialValueProvided) item->dataChange(r.value, false);
          if (!item->markStarted()) {
            // Its subscription went while it started.
            io->stopItems({item});
            out.StatusCode = OpcUa_BadSubscriptionIdInvalid;
            continue;
          }
          out.MonitoredItemId = item->id();
          out.RevisedSamplingInterval = p.samplingInterval;
          out.RevisedQueueSize = p.queueSize;
          created.push_back(item);
        }
        state->call.send(&resp);
        OpcUa_CreateMonitoredItemsResponse_Clear(&resp);
        // The client knows the items now: their values may go out.
        for (auto& item : created) item->setPublishable();
      });
  t->run(context, requests, 0, ts, &timer, timeout);
}

void ServerManager::IOState::modifyMonitoredItems(ServiceCall&& call) {
  const OpcUa_ModifyMonitoredItemsRequest& req = call.as<OpcUa_ModifyMonitoredItemsRequest>();
  Session* session = call.session();
  const UaServerLimits limits = server->m_config->getLimits();
  OpcUa_StatusCode refused = OpcUa_Good;
  std::shared_ptr<Subscription> sub = engine.findSubscription(session->getSessionId(), req.SubscriptionId, refused);
  if (!sub) {
  } else if (!validTimestamps(req.TimestampsToReturn)) {
    refused = OpcUa_BadTimestampsToReturnInvalid;
  } else if (req.NoOfItemsToModify <= 0) {
    refused = OpcUa_BadNothingToDo;
  } else if (tooManyItems(req.NoOfItemsToModify)) {
    refused = OpcUa_BadTooManyOperations;
  }
  if (OpcUa_IsBad(refused)) return call.refuse(refused);
  const OpcUa_UInt32 n = static_cast<OpcUa_UInt32>(req.NoOfItemsToModify);
  struct State {
    ServiceCall call;
    std::vector<std::shared_ptr<MonitoredItem>> items;
    std::vector<MonitoredItem::Parameters> parameters;
    std::vector<MonitoringContext> contexts;
  };
  auto state = std::make_shared<State>();
  state->items.resize(n);
  state->parameters.resize(n);
  state->contexts.resize(n);
  std::vector<ItemRequest> requests(n);
  for (OpcUa_UInt32 i = 0; i < n; ++i) {
    const OpcUa_MonitoredItemModifyRequest& m = req.ItemsToModify[i];
    ItemRequest& r = requests[i];
    std::shared_ptr<MonitoredItem> item = sub->findItem(m.MonitoredItemId);
    if (!item) {
      r.status = OpcUa_BadMonitoredItemIdInvalid;
      continue;
    }
    UaSubscriptions::DataFilter filter;
    r.status = parseFilter(m.RequestedParameters.Filter, item->attributeId(), filter);
    if (OpcUa_IsBad(r.status)) continue;
    if (item->isEventItem()) {
      std::shared_ptr<UaServerEvents::EventFilter> eventFilter;
      UaExtensionObject ignored;
      r.status = makeEventFilter(m.RequestedParameters.Filter, eventFilter, ignored);
      if (OpcUa_IsBad(r.status)) continue;
      item->setEventFilter(eventFilter);
      MonitoredItem::Parameters p = item->parameters();
      p.clientHandle = m.RequestedParameters.ClientHandle;
      p.timestamps = req.TimestampsToReturn;
      p.queueSize = eventQueueSize(m.RequestedParameters.QueueSize, limits.maxMonitoredItemQueueSize);
      p.discardOldest = m.RequestedParameters.DiscardOldest != OpcUa_False;
      state->items[i] = item;
      state->parameters[i] = p;
      continue;  // answered at once (no IO manager)
    }
    MonitoredItem::Parameters p = item->parameters();
    p.clientHandle = m.RequestedParameters.ClientHandle;
    p.timestamps = req.TimestampsToReturn;
    p.queueSize =
        std::clamp<OpcUa_UInt32>(m.RequestedParameters.QueueSize, 1, std::max(limits.maxMonitoredItemQueueSize, 1u));
    p.discardOldest = m.RequestedParameters.DiscardOldest != OpcUa_False;
    p.filter = filter;
    OpcUa_Double interval = m.RequestedParameters.SamplingInterval;
    if (!(interval >= 0)) interval = sub->publishingInterval();
    fillContext(state->contexts[i], interval, filter, *item);
    state->items[i] = item;
    state->parameters[i] = p;
    r.ioManager = item->ioManager();
    r.ioHandle = item->ioHandle();
    r.monitoringContext = &state->contexts[i];
  }
  ServiceContext context = call.context();
  OpcUa_UInt32 timeout = timeoutOf(req.RequestHeader);
  OpcUa_TimestampsToReturn ts = req.TimestampsToReturn;
  state->call = std::move(call);
  auto t =
      std::make_shared<CallbackTransaction>(IOManager::TransactionMonitorModify, n, [state](CallbackTransaction& t) {
        OpcUa_ModifyMonitoredItemsResponse resp;
        OpcUa_ModifyMonitoredItemsResponse_Initialize(&resp);
        resp.NoOfResults = static_cast<OpcUa_Int32>(t.itemCount());
        resp.Results = allocStructs<OpcUa_MonitoredItemModifyResult>(&OpcUa_MonitoredItemModifyResult_EncodeableType,
                                                                     resp.NoOfResults);
        for (OpcUa_UInt32 i = 0; i < t.itemCount(); ++i) {
          const UaServerIO::ItemResult& r = t.result(i);
          OpcUa_MonitoredItemModifyResult& out = resp.Results[i];
          out.StatusCode = r.status;
          if (!state->items[i] || !r.answered || OpcUa_IsBad(r.status)) continue;
          MonitoredItem::Parameters p = state->parameters[i];
          p.samplingInterval = r.revisedSamplingInterval;
          p.absoluteDeadband = platformDeadband(state->contexts[i]);
          state->items[i]->setParameters(p);
          out.RevisedSamplingInterval = p.samplingInterval;
          out.RevisedQueueSize = p.queueSize;
        }
        state->call.send(&resp);
        OpcUa_ModifyMonitoredItemsResponse_Clear(&resp);
      });
  t->run(context, requests, 0, ts, &timer, timeout);
}

void ServerManager::IOState::deleteMonitoredItems(ServiceCall&& call) {
  const OpcUa_DeleteMonitoredItemsRequest& req = call.as<OpcUa_DeleteMonitoredItemsRequest>();
  Session* session = call.session();
  OpcUa_StatusCode refused = OpcUa_Good;
  std::shared_ptr<Subscription> sub = engine.findSubscription(session->getSessionId(), req.SubscriptionId, refused);
  if (sub && req.NoOfMonitoredItemIds <= 0) refused = OpcUa_BadNothingToDo;
  if (sub && tooManyItems(req.NoOfMonitoredItemIds)) refused = OpcUa_BadTooManyOperations;
  if (OpcUa_IsBad(refused)) return call.refuse(refused);
  const OpcUa_UInt32 n = static_cast<OpcUa_UInt32>(req.NoOfMonitoredItemIds);
  struct State {
    ServiceCall call;
    std::vector<std::shared_ptr<MonitoredItem>> items;
  };
  auto state = std::make_shared<State>();
  state->items.resize(n);
  std::vector<ItemRequest> requests(n);
  for (OpcUa_UInt32 i = 0; i < n; ++i) {
    ItemRequest& r = requests[i];
    std::shared_ptr<MonitoredItem> item = sub->removeItem(req.MonitoredItemIds[i]);
    if (!item) {
      r.status = OpcUa_BadMonitoredItemIdInvalid;
      continue;
    }
    state->items[i] = item;
    r.status = OpcUa_Good;  // an item still starting is stopped when its start completes
    if (!item->markReleased()) continue;
    r.ioManager = item->ioManager();
    r.ioHandle = item->ioHandle();
  }
  ServiceContext context = call.context();
  OpcUa_UInt32 timeout = timeoutOf(req.RequestHeader);
  state->call = std::move(call);
  IOState* io = this;
  auto t =
      std::make_shared<CallbackTransaction>(IOManager::TransactionMonitorStop, n, [io, state](CallbackTransaction& t) {
        OpcUa_DeleteMonitoredItemsResponse resp;
        OpcUa_DeleteMonitoredItemsResponse_Initialize(&resp);
        resp.NoOfResults = static_cast<OpcUa_Int32>(t.itemCount());
        resp.Results = allocStatus(resp.NoOfResults);
        for (OpcUa_UInt32 i = 0; i < t.itemCount(); ++i) {
          resp.Results[i] = t.result(i).status;
          if (state->items[i] && !t.result(i).answered) io->abandon(state->items[i]);
        }
        state->call.send(&resp);
        OpcUa_DeleteMonitoredItemsResponse_Clear(&resp);
      });
  t->run(context, requests, 0, OpcUa_TimestampsToReturn_Both, &timer, timeout);
}

// The most monitored items one call may name (created, modified, deleted,
// switched, or linked and unlinked together).
bool ServerManager::IOState::tooManyItems(std::int64_t n) const {
  return n > static_cast<std::int64_t>(server->m_config->getLimits().maxMonitoredItemsPerCall);
}

void ServerManager::IOState::setMonitoringMode(const ServiceCall& call, const OpcUa_SetMonitoringModeRequest& req,
                                               OpcUa_SetMonitoringModeResponse& resp) {
  Session* session = call.session();
  OpcUa_StatusCode status;
  std::shared_ptr<Subscription> sub = engine.findSubscription(session->getSessionId(), req.SubscriptionId, status);
  if (!sub) {
    resp.ResponseHeader.ServiceResult = status;
    return;
  }
  if (req.MonitoringMode < OpcUa_MonitoringMode_Disabled || req.MonitoringMode > OpcUa_MonitoringMode_Reporting) {
    resp.ResponseHeader.ServiceResult = OpcUa_BadMonitoringModeInvalid;
    return;
  }
  if (req.NoOfMonitoredItemIds <= 0 || tooManyItems(req.NoOfMonitoredItemIds)) {
    resp.ResponseHeader.ServiceResult =
        req.NoOfMonitoredItemIds <= 0 ? OpcUa_BadNothingToDo : OpcUa_BadTooManyOperations;
    return;
  }
  resp.NoOfResults = req.NoOfMonitoredItemIds;
  resp.Results = allocStatus(resp.NoOfResults);
  for (OpcUa_Int32 i = 0; i < req.NoOfMonitoredItemIds; ++i) {
    std::shared_ptr<MonitoredItem> item = sub->findItem(req.MonitoredItemIds[i]);
    resp.Results[i] = item ? OpcUa_Good : OpcUa_BadMonitoredItemIdInvalid;
    if (item) item->setMonitoringMode(req.MonitoringMode);
  }
}

void ServerManager::IOState::setTriggering(const ServiceCall& call, const OpcUa_SetTriggeringRequest& req,
                                           OpcUa_SetTriggeringResponse& resp) {
  Session* session = call.session();
  OpcUa_StatusCode status;
  std::shared_ptr<Subscription> sub = engine.findSubscription(session->getSessionId(), req.SubscriptionId, status);
  if (!sub) {
    resp.ResponseHeader.ServiceResult = status;
    return;
  }
  if (req.NoOfLinksToAdd <= 0 && req.NoOfLinksToRemove <= 0) {
    resp.ResponseHeader.ServiceResult = OpcUa_BadNothingToDo;
    return;
  }
  if (tooManyItems(std::int64_t{std::max(req.NoOfLinksToAdd, 0)} + std::max(req.NoOfLinksToRemove, 0))) {
    resp.ResponseHeader.ServiceResult = OpcUa_BadTooManyOperations;
    return;
  }
  std::shared_ptr<MonitoredItem> trigger = sub->findItem(req.TriggeringItemId);
  if (!trigger) {
    resp.ResponseHeader.ServiceResult = OpcUa_BadMonitoredItemIdInvalid;
    return;
  }
  if (req.NoOfLinksToAdd > 0) {
    resp.NoOfAddResults = req.NoOfLinksToAdd;
    resp.AddResults = allocStatus(resp.NoOfAddResults);
    for (OpcUa_Int32 i = 0; i < req.NoOfLinksToAdd; ++i) {
      const OpcUa_UInt32 id = req.LinksToAdd[i];
      resp.AddResults[i] = trigger->addLink(id) ? OpcUa_Good : OpcUa_BadMonitoredItemIdInvalid;
    }
  }
  if (req.NoOfLinksToRemove > 0) {
    resp.NoOfRemoveResults = req.NoOfLinksToRemove;
    resp.RemoveResults = allocStatus(resp.NoOfRemoveResults);
    for (OpcUa_Int32 i = 0; i < req.NoOfLinksToRemove; ++i)
      resp.RemoveResults[i] = trigger->removeLink(req.LinksToRemove[i]) ? OpcUa_Good : OpcUa_BadMonitoredItemIdInvalid;
  }
}

// ---------------------------------------------------------------- stopping items
void ServerManager::IOState::releaseItems(std::vector<std::shared_ptr<MonitoredItem>> items) {
  // A subscription went: its memory goes back once its items are stopped.
  trimDue.store(engine.now() + 1000, std::memory_order_release);
  std::vector<std::shared_ptr<MonitoredItem>> started;
  for (auto& item : items)
    if (item->markReleased()) started.push_back(item);
  if (!started.empty()) stopItems(std::move(started));
}

void ServerManager::IOState::stopItems(std::vector<std::shared_ptr<MonitoredItem>> items) {
  // In transactions of a few hundred items: the C library serves a block for
  // a whole large subscription's transaction from memory mapped for it alone
  // and, once it is freed, keeps up to twice that size of free space in each
  // heap for good, just when the subscription's memory should go back.
  constexpr std::size_t kBatch = 256;
  if (items.size() > kBatch) {
    for (std::size_t first = 0; first < items.size(); first += kBatch) {
      const auto from = items.begin() + static_cast<std::ptrdiff_t>(first);
      stopItems({from, from + static_cast<std::ptrdiff_t>(std::min(kBatch, items.size() - first))});
    }
    return;
  }
  const OpcUa_UInt32 n = static_cast<OpcUa_UInt32>(items.size());
  std::vector<ItemRequest> requests(n);
  for (OpcUa_UInt32 i = 0; i < n; ++i) {
    requests[i].ioManager = items[i]->ioManager();
    requests[i].ioHandle = items[i]->ioHandle();
  }
  {
    std::lock_guard<std::mutex> g(stopsLock);
    ++stopsInFlight;
  }
  IOState* io = this;
  auto kept = std::make_shared<std::vector<std::shared_ptr<MonitoredItem>>>(std::move(items));
  auto t =
      std::make_shared<CallbackTransaction>(IOManager::TransactionMonitorStop, n, [io, kept](CallbackTransaction& t) {
        for (OpcUa_UInt32 i = 0; i < t.itemCount(); ++i)
          if (!t.result(i).answered) io->abandon((*kept)[i]);
        std::lock_guard<std::mutex> g(io->stopsLock);
        --io->stopsInFlight;
        io->stopsDone.notify_all();
      });
  t->run(ServiceContext(), requests, 0, OpcUa_TimestampsToReturn_Both, &timer, kStopTimeoutMs);
}

void ServerManager::IOState::abandon(const std::shared_ptr<MonitoredItem>& item) {
  std::lock_guard<std::mutex> g(stopsLock);
  abandoned.push_back(item);
}

void ServerManager::IOState::drainStops(OpcUa_UInt32 timeoutMs) {
  std::unique_lock<std::mutex> g(stopsLock);
  stopsDone.wait_for(g, std::chrono::milliseconds(timeoutMs), [this] { return stopsInFlight == 0; });
}
