// What the server manager keeps for the IO framework and the subscriptions:
// the transaction timer, the subscription engine and the thread that drives
// both, the IO manager of ordinary nodes, the monitored items of server
// code, and items whose IO manager never answered.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "opcua/server/iomanageruanode.h"
#include "opcua/server/servermanager.h"
#include "servicetable_internal.h"
#include "subscription_internal.h"

namespace UaServerIO {

inline bool validAttribute(OpcUa_UInt32 id) {
  return id >= OpcUa_Attributes_NodeId && id <= OpcUa_Attributes_AccessLevelEx;
}

// The variable handles of a call, released with it (to the thread's free list).
struct Handles {
  std::vector<VariableHandle*> list;
  ~Handles() {
    VariableHandleUaNode::ReleaseScope toFreeList;
    for (VariableHandle* h : list)
      if (h) h->releaseReference();
  }
};

// The subscription engine's limits of a configuration.
UaSubscriptions::Limits subscriptionLimitsOf(const UaServerLimits& configured);

}  // namespace UaServerIO

struct ServerManager::IOState {
  IOState(ServerManager* serverManager, const UaSubscriptions::Limits& limits)
      : server(serverManager), timer(UaServerIO::steadyClock()), engine(UaServerIO::steadyClock(), limits) {}

  // A request without time-out hint waits this long for its IO managers.
  static constexpr OpcUa_UInt32 kDefaultTimeoutMs = 60000;
  static OpcUa_UInt32 timeoutOf(const OpcUa_RequestHeader& h) {
    return h.TimeoutHint ? h.TimeoutHint : kDefaultTimeoutMs;
  }

  // Services (Read and Write in service_attribute.cc, the others in
  // service_subscription.cc).
  using ServiceCall = UaServerServices::ServiceCall;
  void read(ServiceCall&& call);
  // Prepares the look-ups of a run of a Read's items (see UaNodeTable::prefetch).
  void prefetchNodes(const OpcUa_ReadValueId* items, OpcUa_UInt32 count) const;
  void write(ServiceCall&& call);
  void createMonitoredItems(ServiceCall&& call);
  void modifyMonitoredItems(ServiceCall&& call);
  void deleteMonitoredItems(ServiceCall&& call);
  void publish(ServiceCall&& call);
  void createSubscription(const ServiceCall& call, const OpcUa_CreateSubscriptionRequest& req,
                          OpcUa_CreateSubscriptionResponse& resp);
  void modifySubscription(const ServiceCall& call, const OpcUa_ModifySubscriptionRequest& req,
                          OpcUa_ModifySubscriptionResponse& resp);
  void setPublishingMode(const ServiceCall& call, const OpcUa_SetPublishingModeRequest& req,
                         OpcUa_SetPublishingModeResponse& resp);
  void deleteSubscriptions(const ServiceCall& call, const OpcUa_DeleteSubscriptionsRequest& req,
                           OpcUa_DeleteSubscriptionsResponse& resp);
  void setMonitoringMode(const ServiceCall& call, const OpcUa_SetMonitoringModeRequest& req,
                         OpcUa_SetMonitoringModeResponse& resp);
  void setTriggering(const ServiceCall& call, const OpcUa_SetTriggeringRequest& req, OpcUa_SetTriggeringResponse& resp);
  // More monitored items than one call may name.
  bool tooManyItems(std::int64_t n) const;
  // Answers with the kept message's bytes as they are.
  void republish(ServiceCall&& call);
  void transferSubscriptions(const ServiceCall& call, const OpcUa_TransferSubscriptionsRequest& req,
                             OpcUa_TransferSubscriptionsResponse& resp);
  // Stops the IO of items whose subscription went.
  void releaseItems(std::vector<std::shared_ptr<UaSubscriptions::MonitoredItem>> items);
  void stopItems(std::vector<std::shared_ptr<UaSubscriptions::MonitoredItem>> items);
  // Keeps an item whose IO manager did not answer in time alive until the server goes.
  void abandon(const std::shared_ptr<UaSubscriptions::MonitoredItem>& item);
  static constexpr OpcUa_UInt32 kStopTimeoutMs = 10000;
  // Waits until the stops in flight are answered (at most timeoutMs).
  void drainStops(OpcUa_UInt32 timeoutMs);
  void driverLoop();
  // Memory freed when subscriptions went, or when requests or responses of
  // a megabyte or more went through the channels, is returned to the system
  // a little later, on the driver thread (trimDue: engine time, 0 when none;
  // largeMessagesSeen: UaSecureChannel::LargeMessageBytes when last looked at).
  void giveBackMemory();
  std::atomic<OpcUa_Int64> trimDue{0};
  std::uint64_t largeMessagesSeen = UaSecureChannel::LargeMessageBytes();

  ServerManager* server;

  UaServerIO::TransactionTimer timer;
  UaSubscriptions::SubscriptionEngine engine;
  // The IO manager of nodes whose node manager names none.
  IOManagerUaNode nodeIO;

  // The thread running the engine and the transaction time-outs.
  std::thread driver;
  std::mutex driverLock;
  std::condition_variable driverWake;
  bool stopping = false;
  bool woken = false;
  void wake() {
    {
      std::lock_guard<std::mutex> g(driverLock);
      woken = true;
    }
    driverWake.notify_all();
  }

  // Monitored items of server code.
  struct InternalItem {
    OpcUa_Int32 sessionId = 0;
    IOManager* ioManager = nullptr;
    OpcUa_UInt32 ioHandle = 0;
  };
  std::mutex internalLock;
  std::map<OpcUa_UInt32, InternalItem> internalItems;
  OpcUa_UInt32 nextInternalId = 0;

  // Stops in flight for items of deleted subscriptions, and items kept alive
  // because their IO manager did not answer in time (it may still deliver).
  std::mutex stopsLock;
  std::condition_variable stopsDone;
  std::size_t stopsInFlight = 0;
  std::vector<std::shared_ptr<UaSubscriptions::MonitoredItem>> abandoned;
};
