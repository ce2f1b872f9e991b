/*
 * Pairs the Publish requests that clients leave waiting with the subscriptions that have something
 * to tell. process() runs the publishing timers: a subscription that is due either answers a
 * waiting request at once or is marked late, and a late one is served as soon as publish() brings
 * a request. Sent messages stay queued for Republish until they are acknowledged or pushed out by
 * the limits. State is guarded by the engine's m_lock, and an item hub's own lock is taken inside
 * it, never the other way round. Responses and removed items are collected under the lock and
 * handed out after it, mostly through finish(), so that callbacks can enter the engine again.
 */
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <set>

#include "opcua/stack/opcua_binarycodec.h"
#include "subscription_internal.h"

namespace UaSubscriptions {

namespace {

// Sequence numbers wrap from 0xFFFFFFFF to 1, because OPC UA does not use 0 for a message.
OpcUa_UInt32 nextSequence(OpcUa_UInt32 n) { return n == 0xFFFFFFFFu ? 1 : n + 1; }

// Rounds up to whole milliseconds and never below 1: 100.5 gives 101 and 0.2 gives 1. An interval
// of 0 would keep the tick loop in process() from ever moving on.
OpcUa_Int64 intervalMs(OpcUa_Double interval) {
  OpcUa_Int64 ms = static_cast<OpcUa_Int64>(std::ceil(interval));
  return ms < 1 ? 1 : ms;
}

// Adds one structure to a notification message.
template <typename T>
T* addNotification(OpcUa_NotificationMessage& m, const OpcUa_EncodeableType* type) {
  const OpcUa_Int32 n = m.NoOfNotificationData;
  auto* data = static_cast<OpcUa_ExtensionObject*>(OpcUa_BuiltIn_AllocArray(OpcUaType_ExtensionObject, n + 1));
  if (n > 0) {
    // The extension objects move bitwise, and with them the ownership of what they point to. That
    // is why only the old array is freed and its elements are not cleared.
    std::memcpy(static_cast<void*>(data), m.NotificationData,
                sizeof(OpcUa_ExtensionObject) * static_cast<std::size_t>(n));
    OpcUa_Memory_Free(m.NotificationData);
  }
  m.NotificationData = data;
  m.NoOfNotificationData = n + 1;
  void* object = nullptr;
  // The new object belongs to the message and is freed with it; the caller gets the pointer only
  // to fill it in.
  OpcUa_ExtensionObject_CreateFromType(&m.NotificationData[n], type, &object);
  return static_cast<T*>(object);
}

}  // namespace

// ---------------------------------------------------------------- Subscription
Subscription::Subscription(OpcUa_UInt32 id, OpcUa_Int32 sessionId)
    : m_id(id), m_hub(std::make_shared<ItemHub>()), m_sessionId(sessionId) {}

// Items still there are let go (the hub would otherwise hold them).
Subscription::~Subscription() { removeAllItems(); }

// An item has to fit three bounds: the subscription's, the session's and the server's. Whenever
// false is returned, the quotas stand as they did before the call.
bool Subscription::addItem(const std::shared_ptr<MonitoredItem>& item, std::size_t maxItems) {
  {
    std::lock_guard<std::mutex> g(m_hub->lock);
    if (m_hub->items.size() >= maxItems) return false;
    if (m_sessionItems && !m_sessionItems->take(1)) return false;
    if (m_serverItems && !m_serverItems->take(1)) {
      // The session's share was already taken when the server's ran out, so it has to go back.
      if (m_sessionItems) m_sessionItems->give(1);
      return false;
    }
    // Counted and added at once: items added side by side never pass the maximum.
    if (m_hub->attachLocked(item)) return true;
    // The hub did not take the item, so neither quota may keep counting it.
    if (m_sessionItems) m_sessionItems->give(1);
    if (m_serverItems) m_serverItems->give(1);
  }
  return false;
}

std::shared_ptr<MonitoredItem> Subscription::findItem(OpcUa_UInt32 itemId) const {
  std::lock_guard<std::mutex> g(m_hub->lock);
  return m_hub->items.get(itemId);
}

// Whoever takes the item out of the table also returns its quota, under the same lock. Of two
// removals at the same time the second finds nothing and returns null, so the quota is given back
// once.
std::shared_ptr<MonitoredItem> Subscription::removeItem(OpcUa_UInt32 itemId) {
  std::shared_ptr<MonitoredItem> item;
  {
    std::lock_guard<std::mutex> g(m_hub->lock);
    item = m_hub->items.take(itemId);  // detach() below finds it gone and leaves the rest to this hold
    if (!item) return nullptr;
    if (m_sessionItems) m_sessionItems->give(1);
    if (m_serverItems) m_serverItems->give(1);
  }
  item->detach();  // with the links to and from it
  return item;
}

// Runs when a subscription is removed and again in its destructor. The second run has to find the
// table empty, or the quotas would be credited twice.
std::vector<std::shared_ptr<MonitoredItem>> Subscription::removeAllItems() {
  std::vector<std::shared_ptr<MonitoredItem>> all;
  {
    std::lock_guard<std::mutex> g(m_hub->lock);
    all = m_hub->items.all(true);
    if (m_sessionItems) m_sessionItems->give(all.size());
    if (m_serverItems) m_serverItems->give(all.size());
  }
  for (auto& item : all) item->detach();
  return all;
}

std::vector<std::shared_ptr<MonitoredItem>> Subscription::items() const {
  std::lock_guard<std::mutex> g(m_hub->lock);
  return m_hub->items.all(false);
}

std::size_t Subscription::itemCount() const {
  std::lock_guard<std::mutex> g(m_hub->lock);
  return m_hub->items.size();
}

bool Subscription::hasNotifications() const {
  std::lock_guard<std::mutex> g(m_hub->lock);
  return m_hub->hasReportableLocked();
}

// ---------------------------------------------------------------- engine
SubscriptionEngine::Outgoing::Outgoing() { OpcUa_PublishResponse_Initialize(&response); }
// Frees the arrays and notifications that the engine put into the response. An Outgoing therefore
// has to live until its responder has returned.
SubscriptionEngine::Outgoing::~Outgoing() { OpcUa_PublishResponse_Clear(&response); }

SubscriptionEngine::SubscriptionEngine(Clock clock, const Limits& limits)
    : m_clock(std::move(clock)),
      m_limits(limits),
      m_serverItems(std::make_shared<ItemQuota>(limits.maxMonitoredItems)) {}

// Quotas are shared objects, so a new bound reaches existing subscriptions at once. Intervals and
// counts that were already granted stay as they are until the client modifies the subscription.
void SubscriptionEngine::setLimits(const Limits& limits) {
  std::lock_guard<std::mutex> g(m_lock);
  m_limits = limits;
  m_serverItems->setBound(limits.maxMonitoredItems);
  for (auto& [id, session] : m_sessions)
    if (session.items) session.items->setBound(limits.maxMonitoredItemsPerSession);
}

// Created on first use, since session entries come into being in several places simply by being
// looked up. The subscriptions of a session share this one object.
std::shared_ptr<ItemQuota> SubscriptionEngine::sessionItemsLocked(SessionState& session) {
  if (!session.items) session.items = std::make_shared<ItemQuota>(m_limits.maxMonitoredItemsPerSession);
  return session.items;
}

// Publish requests still waiting are dropped unanswered with their sessions; deleteAll() is what
// answers them. The release handler runs after the lock is gone, as it does in finish().
SubscriptionEngine::~SubscriptionEngine() {
  Released released;
  {
    std::lock_guard<std::mutex> g(m_lock);
    for (auto& [id, s] : m_subscriptions) {
      Released items = s->removeAllItems();
      released.insert(released.end(), items.begin(), items.end());
    }
    m_subscriptions.clear();
    m_sessions.clear();
  }
  if (m_release && !released.empty()) m_release(std::move(released));
}

void SubscriptionEngine::setReleaseHandler(std::function<void(std::vector<std::shared_ptr<MonitoredItem>>)> handler) {
  std::lock_guard<std::mutex> g(m_lock);
  m_release = std::move(handler);
}

// The handler is copied under the lock and called after it, so it may call into the engine.
void SubscriptionEngine::setWakeUp(std::function<void()> wake) {
  std::lock_guard<std::mutex> g(m_lock);
  m_wake = std::move(wake);
}

// Turns the client's wishes into values within the server's limits and stores them in the
// subscription. The create and modify services both report what is stored here, so the client
// learns the revised values.
void SubscriptionEngine::revise(OpcUa_Double interval, OpcUa_UInt32 lifetime, OpcUa_UInt32 keepAlive,
                                OpcUa_UInt32 maxNotifications, Subscription& s) const {
  // NaN needs its own test: comparisons with it are false, so it would pass both bounds.
  if (std::isnan(interval) || interval < m_limits.minPublishingInterval) interval = m_limits.minPublishingInterval;
  if (interval > m_limits.maxPublishingInterval) interval = m_limits.maxPublishingInterval;
  if (keepAlive == 0) keepAlive = 1;
  // Never below 1, even if the server's limit is configured as 0.
  keepAlive = std::min(keepAlive, std::max<OpcUa_UInt32>(m_limits.maxKeepAliveCount, 1));
  // The lifetime spans at least three keep-alive periods.
  OpcUa_UInt64 minLifetime = 3ull * keepAlive;
  // Computed in 64 bits, because three times a large keep-alive count does not fit into 32:
  // 2,000,000,000 gives 6,000,000,000.
  OpcUa_UInt64 life = std::max<OpcUa_UInt64>(lifetime, minLifetime);
  life = std::min<OpcUa_UInt64>(life, std::max<OpcUa_UInt32>(m_limits.maxLifetimeCount, 3));
  // When the server's maximum cuts the lifetime short, the keep-alive count gives way. With a
  // keep-alive of 100, a requested lifetime of 10 and a maximum of 150, the lifetime goes from 10
  // to 300, then to 150, and the keep-alive becomes 50.
  if (life < minLifetime) keepAlive = static_cast<OpcUa_UInt32>(std::max<OpcUa_UInt64>(life / 3, 1));
  // A client's 0 means no limit of its own, so the server's applies. If that is 0 too, the largest
  // number is stored below, so sendLocked never works with a maximum of 0.
  if (maxNotifications == 0 || maxNotifications > m_limits.maxNotificationsPerPublish)
    maxNotifications = m_limits.maxNotificationsPerPublish;
  s.m_publishingInterval = interval;
  s.m_publishingIntervalCopy = interval;
  s.m_maxKeepAliveCount = keepAlive;
  s.m_lifetimeCount = static_cast<OpcUa_UInt32>(life);
  s.m_maxNotificationsPerPublish = maxNotifications ? maxNotifications : 0xFFFFFFFFu;
}

OpcUa_StatusCode SubscriptionEngine::createSubscription(OpcUa_Int32 sessionId,
                                                        const OpcUa_CreateSubscriptionRequest& request,
                                                        OpcUa_CreateSubscriptionResponse& response,
                                                        const std::string& owner) {
  std::function<void()> wake;
  {
    std::lock_guard<std::mutex> g(m_lock);
    // The look-up creates the session's entry if there is none yet, and the entry stays even when
    // the subscription is refused.
    SessionState& session = m_sessions[sessionId];
    if (session.subscriptions >= m_limits.maxSubscriptionsPerSession ||
        m_subscriptions.size() >= m_limits.maxSubscriptions)
      return OpcUa_BadTooManySubscriptions;
    // The counter may wrap, so 0 and ids still in use are skipped.
    do {
      ++m_nextSubscriptionId;
    } while (m_nextSubscriptionId == 0 || m_subscriptions.count(m_nextSubscriptionId));
    auto s = std::make_shared<Subscription>(m_nextSubscriptionId, sessionId);
    s->m_owner = owner;
    s->m_serverItems = m_serverItems;
    s->m_sessionItems = sessionItemsLocked(session);
    // Has to come before the timer is set, which uses the revised interval.
    revise(request.RequestedPublishingInterval, request.RequestedLifetimeCount, request.RequestedMaxKeepAliveCount,
           request.MaxNotificationsPerPublish, *s);
    s->m_priority = request.Priority;
    s->m_publishingEnabled = request.PublishingEnabled != OpcUa_False;
    s->m_nextTick = m_clock() + intervalMs(s->m_publishingInterval);
    m_subscriptions[s->id()] = s;
    // This count has to match the subscriptions that name the session. It is lowered in
    // removeLocked and moved in transferSubscription, and at 0 waiting Publish requests are sent
    // back.
    ++session.subscriptions;
    response.SubscriptionId = s->id();
    response.RevisedPublishingInterval = s->m_publishingInterval;
    response.RevisedLifetimeCount = s->m_lifetimeCount;
    response.RevisedMaxKeepAliveCount = s->m_maxKeepAliveCount;
    // The new timer may be due before the time process() last returned, so whoever sleeps until
    // then has to be woken.
    wake = m_wake;
  }
  if (wake) wake();
  return OpcUa_Good;
}

// A subscription of another session is reported like one that does not exist. Success resets the
// lifetime counter, so any service that names the subscription through here keeps it alive.
std::shared_ptr<Subscription> SubscriptionEngine::findLocked(OpcUa_Int32 sessionId, OpcUa_UInt32 id,
                                                             OpcUa_StatusCode& status) {
  auto it = m_subscriptions.find(id);
  if (it == m_subscriptions.end() || it->second->m_sessionId != sessionId) {
    status = OpcUa_BadSubscriptionIdInvalid;
    return nullptr;
  }
  status = OpcUa_Good;
  it->second->m_lifetimeCounter = 0;  // the client is there
  return it->second;
}

OpcUa_StatusCode SubscriptionEngine::modifySubscription(OpcUa_Int32 sessionId,
                                                        const OpcUa_ModifySubscriptionRequest& request,
                                                        OpcUa_ModifySubscriptionResponse& response) {
  std::function<void()> wake;
  {
    std::lock_guard<std::mutex> g(m_lock);
    OpcUa_StatusCode status;
    std::shared_ptr<Subscription> s = findLocked(sessionId, request.SubscriptionId, status);
    if (!s) return status;
    OpcUa_Double old = s->m_publishingInterval;
    revise(request.RequestedPublishingInterval, request.RequestedLifetimeCount, request.RequestedMaxKeepAliveCount,
           request.MaxNotificationsPerPublish, *s);
    s->m_priority = request.Priority;
    // The timer restarts only when the revised interval differs. Otherwise a client that repeats
    // the same modification often enough could put off the next tick without end.
    if (s->m_publishingInterval != old) s->m_nextTick = m_clock() + intervalMs(s->m_publishingInterval);
    response.RevisedPublishingInterval = s->m_publishingInterval;
    response.RevisedLifetimeCount = s->m_lifetimeCount;
    response.RevisedMaxKeepAliveCount = s->m_maxKeepAliveCount;
    wake = m_wake;
  }
  if (wake) wake();
  return OpcUa_Good;
}

// Switching off stops notifications but not the timer: keep-alives continue, and
// hasNotifications() is consulted again once publishing is enabled.
OpcUa_StatusCode SubscriptionEngine::setPublishingMode(OpcUa_Int32 sessionId, OpcUa_UInt32 subscriptionId,
                                                       bool enabled) {
  std::lock_guard<std::mutex> g(m_lock);
  OpcUa_StatusCode status;
  std::shared_ptr<Subscription> s = findLocked(sessionId, subscriptionId, status);
  if (s) s->m_publishingEnabled = enabled;
  return status;
}

std::shared_ptr<Subscription> SubscriptionEngine::findSubscription(OpcUa_Int32 sessionId, OpcUa_UInt32 subscriptionId,
                                                                   OpcUa_StatusCode& status) {
  std::lock_guard<std::mutex> g(m_lock);
  return findLocked(sessionId, subscriptionId, status);
}

void SubscriptionEngine::removeLocked(const std::shared_ptr<Subscription>& subscription, Released& released) {
  // The argument may refer to the map's own entry: keep the subscription alive
  // past the erase.
  const std::shared_ptr<Subscription> s = subscription;
  m_subscriptions.erase(s->id());
  // The session may be gone already: closeSession erases it before it removes the subscriptions,
  // and a subscription kept for transfer has none.
  auto session = m_sessions.find(s->m_sessionId);
  if (session != m_sessions.end() && session->second.subscriptions) --session->second.subscriptions;
  Released items = s->removeAllItems();
  released.insert(released.end(), items.begin(), items.end());
}

OpcUa_StatusCode SubscriptionEngine::deleteSubscription(OpcUa_Int32 sessionId, OpcUa_UInt32 subscriptionId) {
  OutList out;
  Released released;
  OpcUa_StatusCode status;
  {
    std::lock_guard<std::mutex> g(m_lock);
    std::shared_ptr<Subscription> s = findLocked(sessionId, subscriptionId, status);
    if (s) {
      removeLocked(s, released);
      // If this was the session's last subscription, its waiting requests have nothing left to
      // wait for and are answered now with BadNoSubscription.
      serveSessionLocked(sessionId, m_sessions[sessionId], m_clock(), out);
    }
  }
  finish(out, released);
  return status;
}

OpcUa_StatusCode SubscriptionEngine::transferSubscription(OpcUa_Int32 toSessionId, OpcUa_UInt32 subscriptionId,
                                                          const std::string& owner,
                                                          std::vector<OpcUa_UInt32>& availableSequenceNumbers) {
  OutList out;
  Released released;
  {
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_subscriptions.find(subscriptionId);
    if (it == m_subscriptions.end()) return OpcUa_BadSubscriptionIdInvalid;
    std::shared_ptr<Subscription> s = it->second;
    // An empty owner never matches, not even another empty one, so a subscription without a named
    // owner cannot be transferred.
    if (s->m_owner.empty() || s->m_owner != owner) return OpcUa_BadUserAccessDenied;
    SessionState& target = m_sessions[toSessionId];
    // A transfer to the session that already has the subscription changes no counts; it resets the
    // lifetime and lists the messages.
    if (s->m_sessionId != toSessionId) {
      // Checked before anything is changed, so a refused transfer leaves the subscription with its
      // old session.
      if (target.subscriptions >= m_limits.maxSubscriptionsPerSession) return OpcUa_BadTooManySubscriptions;
      auto from = m_sessions.find(s->m_sessionId);
      if (from != m_sessions.end()) {
        if (from->second.subscriptions) --from->second.subscriptions;
        // The old session learns that its subscription moved.
        StatusChange c;
        c.subscriptionId = s->id();
        // The notice uses up a sequence number of the subscription: if 8 is next, the notice
        // carries 8 and the next message 9. It is not kept for Republish.
        c.sequenceNumber = s->m_nextSequenceNumber;
        c.status = OpcUa_GoodSubscriptionTransferred;
        s->m_nextSequenceNumber = nextSequence(s->m_nextSequenceNumber);
        from->second.statusChanges.push_back(c);
        serveSessionLocked(from->first, from->second, m_clock(), out);
      }
      s->m_sessionId = toSessionId;
      ++target.subscriptions;
      // Its items count against the session that takes it over.
      std::shared_ptr<ItemQuota> items = sessionItemsLocked(target);
      // Holding the hub's lock keeps the number of items the same for both quotas. An item added
      // in between would be credited to one session and never charged to the other.
      std::lock_guard<std::mutex> h(s->hub()->lock);
      if (s->m_sessionItems) s->m_sessionItems->give(s->m_hub->items.size());
      items->add(s->m_hub->items.size());
      s->m_sessionItems = std::move(items);
    }
    s->m_lifetimeCounter = 0;
    // Tells the new session which messages it can still fetch with Republish.
    for (const Subscription::Message& m : s->m_retransmission) availableSequenceNumbers.push_back(m.sequenceNumber);
  }
  finish(out, released);
  return OpcUa_Good;
}

// ---------------------------------------------------------------- Publish
std::unique_ptr<SubscriptionEngine::Outgoing> SubscriptionEngine::respondLocked(PendingPublish& request,
                                                                                OpcUa_StatusCode result) {
  auto o = std::make_unique<Outgoing>();
  // The responder moves into the answer, so the request is spent and has to leave its queue. The
  // results of its acknowledgements travel with the answer whatever its status is.
  o->respond = std::move(request.respond);
  OpcUa_PublishResponse& r = o->response;
  r.ResponseHeader.RequestHandle = request.requestHandle;
  r.ResponseHeader.Timestamp = OpcUa_DateTime_UtcNow();
  r.ResponseHeader.ServiceResult = result;
  if (!request.ackResults.empty()) {
    r.NoOfResults = static_cast<OpcUa_Int32>(request.ackResults.size());
    r.Results = static_cast<OpcUa_StatusCode*>(OpcUa_BuiltIn_AllocArray(OpcUaType_StatusCode, r.NoOfResults));
    std::copy(request.ackResults.begin(), request.ackResults.end(), r.Results);
  }
  r.NotificationMessage.PublishTime = OpcUa_DateTime_UtcNow();
  return o;
}

void SubscriptionEngine::fillAvailableLocked(const Subscription& s, OpcUa_PublishResponse& r) const {
  if (s.m_retransmission.empty()) return;
  r.NoOfAvailableSequenceNumbers = static_cast<OpcUa_Int32>(s.m_retransmission.size());
  r.AvailableSequenceNumbers =
      static_cast<OpcUa_UInt32*>(OpcUa_BuiltIn_AllocArray(OpcUaType_UInt32, r.NoOfAvailableSequenceNumbers));
  for (std::size_t i = 0; i < s.m_retransmission.size(); ++i)
    r.AvailableSequenceNumbers[i] = s.m_retransmission[i].sequenceNumber;
}

// Acknowledgements are carried out at once, although their results go out only with the answer,
// which may come much later.
void SubscriptionEngine::publish(OpcUa_Int32 sessionId, const OpcUa_PublishRequest& request, PublishResponder respond) {
  OutList out;
  Released released;
  {
    std::lock_guard<std::mutex> g(m_lock);
    OpcUa_Int64 now = m_clock();
    SessionState& session = m_sessions[sessionId];
    PendingPublish p;
    p.requestHandle = request.RequestHeader.RequestHandle;
    // A request at 5000 with a hint of 2000 ends at 7000. A hint of 0 gives the largest time, so
    // such a request does not run out.
    p.deadline = request.RequestHeader.TimeoutHint ? now + request.RequestHeader.TimeoutHint : LLONG_MAX;
    p.respond = std::move(respond);
    for (OpcUa_Int32 i = 0; i < request.NoOfSubscriptionAcknowledgements; ++i) {
      const OpcUa_SubscriptionAcknowledgement& ack = request.SubscriptionAcknowledgements[i];
      auto it = m_subscriptions.find(ack.SubscriptionId);
      OpcUa_StatusCode result = OpcUa_BadSubscriptionIdInvalid;
      // A client can acknowledge only messages of subscriptions that belong to its own session at
      // this moment.
      if (it != m_subscriptions.end() && it->second->m_sessionId == sessionId) {
        auto& queue = it->second->m_retransmission;
        auto m = std::find_if(queue.begin(), queue.end(),
                              [&](const Subscription::Message& x) { return x.sequenceNumber == ack.SequenceNumber; });
        result = OpcUa_BadSequenceNumberUnknown;
        if (m != queue.end()) {
          queue.erase(m);
          result = OpcUa_Good;
        }
      }
      p.ackResults.push_back(result);
    }
    // A session without subscriptions may still have a notice waiting that says why the last one
    // went. Then the request is queued and carries that notice.
    if (session.subscriptions == 0 && session.statusChanges.empty()) {
      out.push_back(respondLocked(p, OpcUa_BadNoSubscription));
    } else {
      session.requests.push_back(std::move(p));
      // Too many waiting: the oldest goes back to the client.
      while (session.requests.size() > std::max<OpcUa_UInt32>(m_limits.maxPublishRequestsPerSession, 1)) {
        // With a limit of 10 the eleventh request sends the first one back. The limit counts as at
        // least 1, so the request just added is never the one to go.
        out.push_back(respondLocked(session.requests.front(), OpcUa_BadTooManyPublishRequests));
        session.requests.pop_front();
      }
      // A late subscription or a waiting notice takes the request right away instead of at the
      // next tick.
      serveSessionLocked(sessionId, session, now, out);
    }
  }
  finish(out, released);
}

// Sends one message for each waiting request until the subscription has nothing more or the
// requests run out. With keepAliveOnly the queues are not touched and an empty message goes out.
void SubscriptionEngine::sendLocked(Subscription& s, SessionState& session, bool keepAliveOnly, OutList& out) {
  while (!session.requests.empty()) {
    std::unique_ptr<Outgoing> o = respondLocked(session.requests.front(), OpcUa_Good);
    session.requests.pop_front();
    OpcUa_PublishResponse& r = o->response;
    r.SubscriptionId = s.id();
    bool more = false;
    // The data changes go straight into the message's own array.
    OpcUa_MonitoredItemNotification* notes = nullptr;
    std::size_t noteCount = 0;
    std::vector<OpcUa_EventFieldList> events;
    if (!keepAliveOnly) {
      const std::size_t max = s.m_maxNotificationsPerPublish;
      std::lock_guard<std::mutex> g(s.m_hub->lock);
      auto& reportable = s.m_hub->reportable;
      // At most what one message takes: as many as are queued, up to max.
      std::size_t queued = 0;
      // Slots of items that left are null. Counting stops as soon as one message is full: with a
      // maximum of 100 and items holding 70 and 50 values, the sum reaches 120 and the array gets
      // 100 entries.
      for (std::size_t i = 0; i < reportable.size() && queued < max; ++i)
        if (reportable[i]) queued += reportable[i]->queuedValueCountLocked();
      const std::size_t capacity = std::min(queued, max);
      if (capacity)
        notes = static_cast<OpcUa_MonitoredItemNotification*>(
            OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(capacity * sizeof(OpcUa_MonitoredItemNotification))));
      if (capacity && !notes) throw std::bad_alloc();  // nothing taken: the values stay queued
      // Items emptied leave the list; the others keep their order.
      std::size_t kept = 0, i = 0;
      // i reads and kept writes in the same list, so items that still hold values close up over
      // those that leave. The loop ends early when the message is full, leaving the rest for the
      // next one.
      for (; i < reportable.size() && noteCount + events.size() < max; ++i) {
        MonitoredItem* item = reportable[i];
        if (!item) {  // left the subscription
          // reportableGone counts the null slots in the list, and this one is about to be dropped
          // from it.
          --s.m_hub->reportableGone;
          continue;
        }
        bool left;
        // There is no array when the items counted had no data values queued. What they can
        // deliver then are events, and the empty vector only satisfies the signature.
        if (notes) {
          left = item->takeNotifications(notes, noteCount, events, max);
        } else {
          std::vector<OpcUa_MonitoredItemNotification> none;  // an event item's turn
          left = item->takeNotifications(none, events, max);
        }
        if (left) {
          // Each item knows its place in the list, so the stored index has to follow whenever the
          // item moves.
          item->setReportableAtLocked(kept);
          reportable[kept++] = item;
        } else {
          item->setReportableLocked(false);
        }
      }
      // Closes the gap between the items kept and those not yet looked at. If three of five
      // entries were read and one was kept, entries 3 and 4 move to 1 and 2 and the list shrinks
      // to three.
      if (kept < i) {
        for (std::size_t from = i; from < reportable.size(); ++from) {
          if (reportable[from]) reportable[from]->setReportableAtLocked(kept);
          reportable[kept++] = reportable[from];
        }
        reportable.resize(kept);
      }
      more = s.m_hub->hasReportableLocked();
      // Queues emptied (the usual end of a publishing cycle): the pages of
      // their rings go back, so a burst of queued values (a client that
      // publishes late) does not keep its memory for the subscription's life.
      if (!more) s.m_hub->queueMemory.releaseIfUnused();
      // Without a taken value the array would belong to no message and nobody would free it.
      if (notes && noteCount == 0) {
        OpcUa_Memory_Free(notes);
        notes = nullptr;
      }
    }
    if (noteCount == 0 && events.empty()) {
      // A keep-alive names the sequence number of the next message.
      r.NotificationMessage.SequenceNumber = s.m_nextSequenceNumber;
    } else {
      OpcUa_NotificationMessage& m = r.NotificationMessage;
      m.SequenceNumber = s.m_nextSequenceNumber;
      s.m_nextSequenceNumber = nextSequence(s.m_nextSequenceNumber);
      if (noteCount) {
        // The message takes over the array, which is then freed together with the response.
        auto* dc = addNotification<OpcUa_DataChangeNotification>(m, &OpcUa_DataChangeNotification_EncodeableType);
        dc->NoOfMonitoredItems = static_cast<OpcUa_Int32>(noteCount);
        dc->MonitoredItems = notes;
      }
      if (!events.empty()) {
        auto* en = addNotification<OpcUa_EventNotificationList>(m, &OpcUa_EventNotificationList_EncodeableType);
        en->NoOfEvents = static_cast<OpcUa_Int32>(events.size());
        en->Events = static_cast<OpcUa_EventFieldList*>(
            OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(events.size() * sizeof(OpcUa_EventFieldList))));
        // A bitwise move: the vector's elements are plain structures without destructors, so their
        // contents belong to the message alone afterwards.
        std::memcpy(static_cast<void*>(en->Events), events.data(), events.size() * sizeof(OpcUa_EventFieldList));
      }
      // Kept for Republish until acknowledged.
      auto encoded = std::make_shared<std::vector<OpcUa_Byte>>();
      UaStack::Encoder enc(*encoded);
      enc.writeEncodeable(&OpcUa_NotificationMessage_EncodeableType, &m);
      // A message that does not encode is not kept, so Republish cannot find it, and the responder
      // gets the response without ready bytes.
      if (OpcUa_IsGood(enc.status())) {
        encoded->shrink_to_fit();
        // The response and the retransmission queue share the same bytes, so a message is encoded
        // once however often it is sent.
        o->message = encoded;
        s.m_retransmission.push_back(Subscription::Message{m.SequenceNumber, std::move(encoded)});
      }
      // The oldest go when more messages or more bytes wait than allowed.
      std::size_t kept = 0;
      for (const Subscription::Message& k : s.m_retransmission) kept += k.encoded ? k.encoded->size() : 0;
      // The last message stays even if it alone exceeds the byte limit. With a limit of 1000 and
      // messages of 600, 300 and 400 bytes, the sum is 1300; the first one goes and 700 remain.
      while (s.m_retransmission.size() > 1 && (s.m_retransmission.size() > m_limits.maxRetransmissionQueueSize ||
                                               kept > m_limits.maxRetransmissionQueueBytes)) {
        kept -= s.m_retransmission.front().encoded ? s.m_retransmission.front().encoded->size() : 0;
        s.m_retransmission.pop_front();
      }
    }
    r.MoreNotifications = more;
    // Comes after the queue was trimmed, so the client is told of this message too and of none
    // that has just been dropped.
    fillAvailableLocked(s, r);
    s.m_messageSent = true;
    // A message of either kind restarts the keep-alive count, and the request it used up shows
    // that the client is still there.
    s.m_keepAliveCounter = 0;
    s.m_lifetimeCounter = 0;
    s.m_late = false;
    out.push_back(std::move(o));
    if (!more) return;
    if (session.requests.empty()) {
      // More to send than requests: wait for the next one.
      s.m_late = true;
      // Waiting starts anew, which puts this subscription behind others of equal priority that
      // have waited longer. They take turns instead of one with a full queue using up the
      // requests.
      s.m_lateSince = m_clock();
      return;
    }
  }
}

// Spends the session's requests on notices first and then on late subscriptions. Subscriptions
// that are not late wait for their tick, even if they already have notifications.
void SubscriptionEngine::serveSessionLocked(OpcUa_Int32 sessionId, SessionState& session, OpcUa_Int64, OutList& out) {
  while (!session.requests.empty()) {
    if (!session.statusChanges.empty()) {
      // Notices are kept with the session because the subscription they speak of may no longer
      // exist or may belong to another session.
      StatusChange c = session.statusChanges.front();
      session.statusChanges.pop_front();
      std::unique_ptr<Outgoing> o = respondLocked(session.requests.front(), OpcUa_Good);
      session.requests.pop_front();
      o->response.SubscriptionId = c.subscriptionId;
      o->response.NotificationMessage.SequenceNumber = c.sequenceNumber;
      auto* sc = addNotification<OpcUa_StatusChangeNotification>(o->response.NotificationMessage,
                                                                 &OpcUa_StatusChangeNotification_EncodeableType);
      sc->Status = c.status;
      out.push_back(std::move(o));
      continue;
    }
    // The waiting subscription of highest priority, the longest waiting first.
    Subscription* best = nullptr;
    for (auto& [id, s] : m_subscriptions) {
      if (s->m_sessionId != sessionId || !s->m_late) continue;
      if (!best || s->m_priority > best->m_priority ||
          (s->m_priority == best->m_priority && s->m_lateSince < best->m_lateSince))
        best = s.get();
    }
    // Nobody is late, so the remaining requests stay queued for coming ticks.
    if (!best) break;
    // Asked again here, because publishing may have been disabled or the queues emptied since the
    // subscription became late; then a keep-alive goes out. sendLocked either clears the late mark
    // or uses up the requests, so this loop ends.
    sendLocked(*best, session, !(best->m_publishingEnabled && best->hasNotifications()), out);
  }
  // Without subscriptions the waiting requests have nothing to wait for.
  if (session.subscriptions == 0 && session.statusChanges.empty()) {
    while (!session.requests.empty()) {
      out.push_back(respondLocked(session.requests.front(), OpcUa_BadNoSubscription));
      session.requests.pop_front();
    }
  }
}

// Encodes the response's fields except the notification message, which is already encoded. The
// sender can put the stored bytes in at messageAt: the part of out before it, the message, then
// the rest.
OpcUa_StatusCode encodePublishFieldsAroundMessage(const OpcUa_PublishResponse& response, std::vector<OpcUa_Byte>& out,
                                                  std::size_t& messageAt) {
  // The fields in the order of the response's encoding.
  UaStack::Encoder enc(out);
  enc.writeUInt32(response.SubscriptionId);
  enc.writeArray(OpcUaType_UInt32, response.AvailableSequenceNumbers, response.NoOfAvailableSequenceNumbers);
  enc.writeBoolean(response.MoreNotifications);
  messageAt = out.size();
  enc.writeArray(OpcUaType_StatusCode, response.Results, response.NoOfResults);
  enc.writeArray(OpcUaType_DiagnosticInfo, response.DiagnosticInfos, response.NoOfDiagnosticInfos);
  return enc.status();
}

OpcUa_StatusCode SubscriptionEngine::republish(OpcUa_Int32 sessionId, OpcUa_UInt32 subscriptionId,
                                               OpcUa_UInt32 sequenceNumber, EncodedMessage& message) {
  std::lock_guard<std::mutex> g(m_lock);
  OpcUa_StatusCode status;
  std::shared_ptr<Subscription> s = findLocked(sessionId, subscriptionId, status);
  if (!s) return status;
  for (const Subscription::Message& m : s->m_retransmission) {
    if (m.sequenceNumber != sequenceNumber) continue;
    // The bytes are shared, not copied, and stay valid for the caller even if the message is
    // acknowledged meanwhile. Fetching it does not remove it from the queue.
    message = m.encoded;
    return OpcUa_Good;
  }
  return OpcUa_BadMessageNotAvailable;
}

// Answers the waiting requests with BadSessionClosed before the session goes, as their responders
// would otherwise be lost with it.
void SubscriptionEngine::closeSession(OpcUa_Int32 sessionId, bool deleteSubscriptions) {
  OutList out;
  Released released;
  {
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_sessions.find(sessionId);
    if (it != m_sessions.end()) {
      for (PendingPublish& p : it->second.requests) out.push_back(respondLocked(p, OpcUa_BadSessionClosed));
      m_sessions.erase(it);
    }
    // Gathered in a list first, because removeLocked erases from the map that is being walked.
    std::vector<std::shared_ptr<Subscription>> owned;
    for (auto& [id, s] : m_subscriptions)
      if (s->m_sessionId == sessionId) owned.push_back(s);
    // A subscription that is kept finds no session at its ticks, so each one counts towards the
    // end of its lifetime until a transfer resets the counter.
    for (auto& s : owned) {
      if (deleteSubscriptions)
        removeLocked(s, released);
      else
        s->m_sessionId = 0;  // kept for a transfer until its lifetime ends
    }
  }
  finish(out, released);
}

void SubscriptionEngine::deleteAll() {
  OutList out;
  Released released;
  {
    std::lock_guard<std::mutex> g(m_lock);
    std::vector<std::shared_ptr<Subscription>> all;
    for (auto& [id, s] : m_subscriptions) all.push_back(s);
    for (auto& s : all) removeLocked(s, released);
    // Runs after all subscriptions are gone, so that requests are answered with BadNoSubscription.
    // Notices still waiting go out first.
    for (auto& [sessionId, session] : m_sessions) serveSessionLocked(sessionId, session, m_clock(), out);
  }
  finish(out, released);
}

std::size_t SubscriptionEngine::subscriptionCount() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_subscriptions.size();
}

// Sessions the engine does not know count as 0, and an id listed twice is counted twice.
std::size_t SubscriptionEngine::subscriptionCount(const std::vector<OpcUa_Int32>& sessionIds) const {
  std::lock_guard<std::mutex> g(m_lock);
  std::size_t n = 0;
  for (OpcUa_Int32 id : sessionIds) {
    auto it = m_sessions.find(id);
    if (it != m_sessions.end()) n += it->second.subscriptions;
  }
  return n;
}

std::vector<std::shared_ptr<Subscription>> SubscriptionEngine::subscriptionsOf(OpcUa_Int32 sessionId) const {
  std::lock_guard<std::mutex> g(m_lock);
  std::vector<std::shared_ptr<Subscription>> out;
  for (const auto& [id, s] : m_subscriptions)
    if (s->m_sessionId == sessionId) out.push_back(s);
  return out;
}

// Counts different intervals, not subscriptions: 100, 100 and 250 give 2.
std::size_t SubscriptionEngine::publishingIntervalCount() const {
  std::lock_guard<std::mutex> g(m_lock);
  std::set<OpcUa_Double> intervals;
  for (const auto& [id, s] : m_subscriptions) intervals.insert(s->publishingInterval());
  return intervals.size();
}

std::size_t SubscriptionEngine::queuedPublishRequests(OpcUa_Int32 sessionId) const {
  std::lock_guard<std::mutex> g(m_lock);
  auto it = m_sessions.find(sessionId);
  return it == m_sessions.end() ? 0 : it->second.requests.size();
}

// ---------------------------------------------------------------- timers
void SubscriptionEngine::expireLocked(const std::shared_ptr<Subscription>& s, Released& released) {
  auto session = m_sessions.find(s->m_sessionId);
  if (session != m_sessions.end()) {
    // The client learns with its next Publish request why the subscription went.
    StatusChange c;
    c.subscriptionId = s->id();
    c.sequenceNumber = s->m_nextSequenceNumber;
    c.status = OpcUa_BadTimeout;
    s->m_nextSequenceNumber = nextSequence(s->m_nextSequenceNumber);
    session->second.statusChanges.push_back(c);
  }
  // Has to come last: tickLocked passes the map's own entry, and the erase in removeLocked would
  // leave s referring to nothing.
  removeLocked(s, released);
}

// One publishing interval of one subscription. With a request waiting it sends notifications, or a
// keep-alive when one is due; without one it counts towards the lifetime and marks itself late if
// it had something to send.
void SubscriptionEngine::tickLocked(Subscription& s, OpcUa_Int64 now, OutList& out, Released& released) {
  auto sessionIt = m_sessions.find(s.m_sessionId);
  SessionState* session = sessionIt == m_sessions.end() ? nullptr : &sessionIt->second;
  const bool requestQueued = session && !session->requests.empty();
  // The first message is due at the first tick, even if it is empty. After that, with a maximum of
  // 3, the counter goes to 1 and 2 on quiet ticks and the third tick sends the keep-alive.
  const bool keepAliveDue = !s.m_messageSent || s.m_keepAliveCounter + 1 >= s.m_maxKeepAliveCount;
  if (requestQueued && !s.m_late) {
    bool notifications = s.m_publishingEnabled && s.hasNotifications();
    if (notifications)
      sendLocked(s, *session, false, out);
    else if (keepAliveDue)
      sendLocked(s, *session, true, out);
    else
      ++s.m_keepAliveCounter;
    return;
  }
  // No request to answer with: the client may be gone.
  if (++s.m_lifetimeCounter >= s.m_lifetimeCount) {
    // A lifetime of 30 at an interval of one second ends at the thirtieth tick in a row that found
    // no request. The map is searched because expireLocked needs the shared pointer, not just a
    // reference.
    auto self = m_subscriptions.find(s.id());
    if (self != m_subscriptions.end()) expireLocked(self->second, released);
    return;
  }
  // A subscription that is late already keeps its earlier m_lateSince, and with it its place among
  // those waiting.
  if (s.m_late) return;
  if ((s.m_publishingEnabled && s.hasNotifications()) || keepAliveDue) {
    s.m_late = true;
    s.m_lateSince = now;
  } else {
    ++s.m_keepAliveCounter;
  }
}

// Does whatever is due and returns the clock time at which it has to be called again: the earliest
// tick or request deadline, or the largest value when there is neither.
OpcUa_Int64 SubscriptionEngine::process() {
  OutList out;
  Released released;
  OpcUa_Int64 next = LLONG_MAX;
  {
    std::lock_guard<std::mutex> g(m_lock);
    OpcUa_Int64 now = m_clock();
    // A copy, because a tick may end a subscription and erase it from the map. It also keeps that
    // subscription alive while its loop below finishes.
    std::vector<std::shared_ptr<Subscription>> all;
    all.reserve(m_subscriptions.size());
    for (auto& [id, s] : m_subscriptions) all.push_back(s);
    for (auto& s : all) {
      const OpcUa_Int64 interval = intervalMs(s->m_publishingInterval);
      int ticks = 0;
      // The look-up in the map stops the ticking of a subscription that expired during an earlier
      // round.
      while (s->m_nextTick <= now && m_subscriptions.count(s->id())) {
        tickLocked(*s, now, out, released);
        // Moves on from the planned time, not from now, so delays do not add up: a tick due at
        // 1000 and handled at 1030 is followed by one at 1100 for an interval of 100.
        s->m_nextTick += interval;
        // After a long stall the timer restarts from now instead of catching up.
        if (++ticks > 10000) s->m_nextTick = now + interval;
      }
    }
    // Sessions with a subscription waiting for a request (one look at each
    // subscription, not one per session).
    std::vector<OpcUa_Int32> waiting;
    for (auto& [id, s] : m_subscriptions)
      if (s->m_late && std::find(waiting.begin(), waiting.end(), s->m_sessionId) == waiting.end())
        waiting.push_back(s->m_sessionId);
    // Publish requests that waited longer than their time-out hint.
    for (auto& [sessionId, session] : m_sessions) {
      for (auto it = session.requests.begin(); it != session.requests.end();) {
        if (it->deadline <= now) {
          out.push_back(respondLocked(*it, OpcUa_BadTimeout));
          it = session.requests.erase(it);
        } else {
          // The request may still be answered just below. The engine is then called once too
          // early, which does no harm.
          next = std::min(next, it->deadline);
          ++it;
        }
      }
      // Covers what ticks leave behind: notices of expired subscriptions, sessions that lost their
      // last one, and late subscriptions that still find a request.
      if (!session.requests.empty() && (!session.statusChanges.empty() || session.subscriptions == 0 ||
                                        std::find(waiting.begin(), waiting.end(), sessionId) != waiting.end()))
        serveSessionLocked(sessionId, session, now, out);
    }
    for (auto& [id, s] : m_subscriptions) next = std::min(next, s->m_nextTick);
  }
  finish(out, released);
  return next;
}

// Must be called without m_lock, which it takes itself further down and which is not recursive.
// Responders run in the order in which the answers were made.
void SubscriptionEngine::finish(OutList& out, Released& released) {
  for (auto& o : out)
    if (o->respond) o->respond(o->response, o->message);
  out.clear();
  if (released.empty()) return;
  std::function<void(std::vector<std::shared_ptr<MonitoredItem>>)> release;
  {
    std::lock_guard<std::mutex> g(m_lock);
    // Copied under the lock and called outside it, so the handler can be replaced meanwhile and
    // may use the engine itself.
    release = m_release;
  }
  if (release) release(std::move(released));
  released.clear();
}

}  // namespace UaSubscriptions
