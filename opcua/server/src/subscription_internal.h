// The subscription engine: subscriptions of all sessions, their publishing
// timers, keep-alive and lifetime counters, notification messages with
// sequence numbers and retransmission queues, and the Publish requests each
// session has waiting. It runs on an injected clock: process() does what is
// due and says when it wants to run next. Responses go out through the
// responder given with each Publish request, never under the engine's lock.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "iomanagertransaction_internal.h"
#include "monitoreditem_internal.h"

namespace UaSubscriptions {

using Clock = UaServerIO::Clock;

struct Limits {
  OpcUa_Double minPublishingInterval = 50;
  OpcUa_Double maxPublishingInterval = 3600000;
  OpcUa_UInt32 maxKeepAliveCount = 10000;
  OpcUa_UInt32 maxLifetimeCount = 300000;
  // Per Publish response (also when the client asks for no limit): what
  // one response holds stays small; the rest follows in the next ones.
  OpcUa_UInt32 maxNotificationsPerPublish = 1000;
  OpcUa_UInt32 maxSubscriptions = 1000;
  OpcUa_UInt32 maxSubscriptionsPerSession = 100;
  OpcUa_UInt32 maxMonitoredItemsPerSubscription = 100000;
  // Monitored items of all subscriptions, and of one session's.
  OpcUa_UInt32 maxMonitoredItems = 200000;
  OpcUa_UInt32 maxMonitoredItemsPerSession = 50000;
  OpcUa_UInt32 maxMonitoredItemQueueSize = 10000;
  OpcUa_UInt32 maxPublishRequestsPerSession = 20;
  // Notification messages kept for Republish per subscription, and their
  // bytes (the newest message is kept whatever its size).
  OpcUa_UInt32 maxRetransmissionQueueSize = 20;
  std::size_t maxRetransmissionQueueBytes = 16 * 1024 * 1024;
};

// A notification message in its binary encoding (kept for Republish).
using EncodedMessage = std::shared_ptr<const std::vector<OpcUa_Byte>>;

// Sends one Publish response; called without the engine's lock. `message`:
// the response's notification message as kept for Republish (null when none
// is kept: keep-alive, status change, refusal); sent, its bytes stand for it.
using PublishResponder = std::function<void(OpcUa_PublishResponse& response, const EncodedMessage& message)>;

// A Publish response's fields after its ResponseHeader but its
// NotificationMessage, encoded into `out`: those before the message end at
// `messageAt`, those after it follow. With the header before and the encoded
// message at messageAt the bytes are the response's encoding.
OpcUa_StatusCode encodePublishFieldsAroundMessage(const OpcUa_PublishResponse& response, std::vector<OpcUa_Byte>& out,
                                                  std::size_t& messageAt);

class SubscriptionEngine;

// Monitored items counted against a bound (the server's, a session's).
class ItemQuota {
 public:
  explicit ItemQuota(std::size_t most) : m_most(most) {}
  void setBound(std::size_t most) { m_most = most; }
  // False when n more would pass the bound.
  bool take(std::size_t n) {
    const std::size_t most = m_most.load();
    std::size_t c = m_count.load();
    do {
      if (n > most || c > most - n) return false;
    } while (!m_count.compare_exchange_weak(c, c + n));
    return true;
  }
  // Counts n more whatever the bound (items a session takes over).
  void add(std::size_t n) { m_count.fetch_add(n); }
  void give(std::size_t n) { m_count.fetch_sub(n); }
  std::size_t count() const { return m_count.load(); }
  std::size_t left() const {
    const std::size_t c = m_count.load(), most = m_most.load();
    return c < most ? most - c : 0;
  }

 private:
  std::atomic<std::size_t> m_count{0};
  std::atomic<std::size_t> m_most;
};

class Subscription {
 public:
  Subscription(OpcUa_UInt32 id, OpcUa_Int32 sessionId);
  ~Subscription();
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;

  OpcUa_UInt32 id() const { return m_id; }
  const std::shared_ptr<ItemHub>& hub() const { return m_hub; }
  // The revised publishing interval (the default sampling interval of its items).
  OpcUa_Double publishingInterval() const { return m_publishingIntervalCopy.load(); }

  // Monitored items (under the hub lock).
  OpcUa_UInt32 newItemId() { return ++m_nextItemId; }
  // Adds and attaches an item; false when the subscription has its maximum
  // or the session's or the server's item bound is reached.
  bool addItem(const std::shared_ptr<MonitoredItem>& item, std::size_t maxItems);
  std::shared_ptr<MonitoredItem> findItem(OpcUa_UInt32 itemId) const;
  // Detaches and removes an item (null when unknown).
  std::shared_ptr<MonitoredItem> removeItem(OpcUa_UInt32 itemId);
  std::vector<std::shared_ptr<MonitoredItem>> removeAllItems();
  std::vector<std::shared_ptr<MonitoredItem>> items() const;
  std::size_t itemCount() const;

 private:
  friend class SubscriptionEngine;
  // A sent message kept for Republish, in its binary encoding: a fraction
  // of the size of the decoded message, in one block.
  struct Message {
    OpcUa_UInt32 sequenceNumber = 0;
    EncodedMessage encoded;
  };

  bool hasNotifications() const;  // items to report (hub lock taken inside)

  const OpcUa_UInt32 m_id;
  std::shared_ptr<ItemHub> m_hub;
  std::atomic<OpcUa_UInt32> m_nextItemId{0};
  // What the items count against (set when the subscription is made; the
  // session's changes under the hub lock when it is transferred).
  std::shared_ptr<ItemQuota> m_serverItems, m_sessionItems;
  std::atomic<OpcUa_Double> m_publishingIntervalCopy{0};

  // Under the engine's lock.
  OpcUa_Int32 m_sessionId;
  std::string m_owner;
  OpcUa_Double m_publishingInterval = 0;
  OpcUa_UInt32 m_lifetimeCount = 0;
  OpcUa_UInt32 m_maxKeepAliveCount = 0;
  OpcUa_UInt32 m_maxNotificationsPerPublish = 0;
  OpcUa_Byte m_priority = 0;
  bool m_publishingEnabled = true;
  OpcUa_Int64 m_nextTick = 0;
  OpcUa_UInt32 m_keepAliveCounter = 0;
  OpcUa_UInt32 m_lifetimeCounter = 0;
  bool m_messageSent = false;
  bool m_late = false;
  OpcUa_Int64 m_lateSince = 0;
  OpcUa_UInt32 m_nextSequenceNumber = 1;
  std::deque<Message> m_retransmission;
};

class SubscriptionEngine {
 public:
  SubscriptionEngine(Clock clock, const Limits& limits);
  // Pending Publish requests are dropped (their channels are gone by then);
  // subscriptions are deleted and their items handed to the release handler.
  ~SubscriptionEngine();
  SubscriptionEngine(const SubscriptionEngine&) = delete;
  SubscriptionEngine& operator=(const SubscriptionEngine&) = delete;

  // Receives the monitored items of deleted and expired subscriptions (their
  // IO must be stopped); called without the engine's lock.
  void setReleaseHandler(std::function<void(std::vector<std::shared_ptr<MonitoredItem>>)> handler);
  // Called when process() should run before the time it last returned.
  void setWakeUp(std::function<void()> wake);
  const Limits& limits() const { return m_limits; }
  // New limits, for what is made from now on.
  void setLimits(const Limits& limits);
  OpcUa_Int64 now() const { return m_clock(); }

  // Subscription services of one session; results are OPC UA status codes.
  // owner names the user the subscription belongs to (empty: anonymous).
  OpcUa_StatusCode createSubscription(OpcUa_Int32 sessionId, const OpcUa_CreateSubscriptionRequest& request,
                                      OpcUa_CreateSubscriptionResponse& response, const std::string& owner = {});
  OpcUa_StatusCode modifySubscription(OpcUa_Int32 sessionId, const OpcUa_ModifySubscriptionRequest& request,
                                      OpcUa_ModifySubscriptionResponse& response);
  OpcUa_StatusCode setPublishingMode(OpcUa_Int32 sessionId, OpcUa_UInt32 subscriptionId, bool enabled);
  OpcUa_StatusCode deleteSubscription(OpcUa_Int32 sessionId, OpcUa_UInt32 subscriptionId);
  // Moves a subscription to another session of the same user (anonymous
  // subscriptions stay where they are: BadUserAccessDenied); the old session
  // gets a GoodSubscriptionTransferred status change. availableSequenceNumbers
  // receives the messages kept for Republish.
  OpcUa_StatusCode transferSubscription(OpcUa_Int32 toSessionId, OpcUa_UInt32 subscriptionId, const std::string& owner,
                                        std::vector<OpcUa_UInt32>& availableSequenceNumbers);
  // The subscription of a session for a monitored-item service; the call
  // counts as a sign of life of the client.
  std::shared_ptr<Subscription> findSubscription(OpcUa_Int32 sessionId, OpcUa_UInt32 subscriptionId,
                                                 OpcUa_StatusCode& status);

  // A Publish request: acknowledgements are taken at once; the request is
  // answered now (a subscription was waiting for one) or queued.
  void publish(OpcUa_Int32 sessionId, const OpcUa_PublishRequest& request, PublishResponder respond);
  // A kept message as it was encoded when it was sent (shared: it may be
  // acknowledged and dropped meanwhile).
  OpcUa_StatusCode republish(OpcUa_Int32 sessionId, OpcUa_UInt32 subscriptionId, OpcUa_UInt32 sequenceNumber,
                             EncodedMessage& message);
  // A closed session: its queued Publish requests are answered with
  // BadSessionClosed; its subscriptions are deleted, or kept for a transfer
  // until their lifetime ends.
  void closeSession(OpcUa_Int32 sessionId, bool deleteSubscriptions);

  // Deletes every subscription (server stop).
  void deleteAll();
  std::size_t subscriptionCount() const;
  // Subscriptions of these sessions together.
  std::size_t subscriptionCount(const std::vector<OpcUa_Int32>& sessionIds) const;
  // The subscriptions of a session.
  std::vector<std::shared_ptr<Subscription>> subscriptionsOf(OpcUa_Int32 sessionId) const;
  // Monitored items of all subscriptions, and how many more the server takes.
  std::size_t monitoredItemCount() const { return m_serverItems->count(); }
  std::size_t monitoredItemsLeft() const { return m_serverItems->left(); }
  // Distinct publishing intervals of the subscriptions.
  std::size_t publishingIntervalCount() const;
  std::size_t queuedPublishRequests(OpcUa_Int32 sessionId) const;

  // Runs the publishing timers, lifetimes and Publish time-outs that are due;
  // returns the clock time of the next one (INT64_MAX when none).
  OpcUa_Int64 process();

 private:
  struct PendingPublish {
    OpcUa_UInt32 requestHandle = 0;
    OpcUa_Int64 deadline = 0;
    PublishResponder respond;
    std::vector<OpcUa_StatusCode> ackResults;
  };
  struct StatusChange {
    OpcUa_UInt32 subscriptionId = 0;
    OpcUa_UInt32 sequenceNumber = 0;
    OpcUa_StatusCode status = OpcUa_Good;
  };
  struct SessionState {
    std::deque<PendingPublish> requests;
    std::deque<StatusChange> statusChanges;
    std::size_t subscriptions = 0;
    std::shared_ptr<ItemQuota> items;  // of its subscriptions (made with the first)
  };
  std::shared_ptr<ItemQuota> sessionItemsLocked(SessionState& session);
  // A response built under the lock and sent after it.
  struct Outgoing {
    PublishResponder respond;
    OpcUa_PublishResponse response;
    EncodedMessage message;  // response.NotificationMessage as kept, if it is
    Outgoing();
    ~Outgoing();
  };
  using OutList = std::vector<std::unique_ptr<Outgoing>>;
  using Released = std::vector<std::shared_ptr<MonitoredItem>>;

  std::shared_ptr<Subscription> findLocked(OpcUa_Int32 sessionId, OpcUa_UInt32 id, OpcUa_StatusCode& status);
  void revise(OpcUa_Double interval, OpcUa_UInt32 lifetime, OpcUa_UInt32 keepAlive, OpcUa_UInt32 maxNotifications,
              Subscription& s) const;
  // One publishing interval of a subscription.
  void tickLocked(Subscription& s, OpcUa_Int64 now, OutList& out, Released& released);
  // Answers one queued request of the session with the subscription's
  // notifications (and more while notifications and requests remain) or
  // with a keep-alive.
  void sendLocked(Subscription& s, SessionState& session, bool keepAliveOnly, OutList& out);
  // Serves waiting subscriptions and status changes of a session from its queued requests.
  void serveSessionLocked(OpcUa_Int32 sessionId, SessionState& session, OpcUa_Int64 now, OutList& out);
  std::unique_ptr<Outgoing> respondLocked(PendingPublish& request, OpcUa_StatusCode result);
  void fillAvailableLocked(const Subscription& s, OpcUa_PublishResponse& r) const;
  void removeLocked(const std::shared_ptr<Subscription>& s, Released& released);
  void expireLocked(const std::shared_ptr<Subscription>& s, Released& released);
  void finish(OutList& out, Released& released);

  Clock m_clock;
  Limits m_limits;
  std::shared_ptr<ItemQuota> m_serverItems;
  mutable std::mutex m_lock;
  std::map<OpcUa_UInt32, std::shared_ptr<Subscription>> m_subscriptions;
  std::map<OpcUa_Int32, SessionState> m_sessions;
  OpcUa_UInt32 m_nextSubscriptionId = 0;
  std::function<void(std::vector<std::shared_ptr<MonitoredItem>>)> m_release;
  std::function<void()> m_wake;
};

}  // namespace UaSubscriptions
