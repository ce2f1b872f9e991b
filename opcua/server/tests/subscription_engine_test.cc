// The subscription engine on an injected clock: revision, keep-alive,
// lifetime expiry with StatusChange, notification messages with sequence
// numbers, acknowledgements and Republish, Publish queues, and the data
// monitored item's filter, queue and overflow.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include <atomic>
#include <climits>
#include <thread>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <string>
#include <memory>
#include <vector>

#include "subscription_internal.h"

namespace {

using UaSubscriptions::Limits;
using UaSubscriptions::MonitoredItem;
using UaSubscriptions::Subscription;
using UaSubscriptions::SubscriptionEngine;

// One Publish response in a form the tests compare.
struct Answer {
  OpcUa_UInt32 requestHandle = 0;
  OpcUa_StatusCode result = OpcUa_Good;
  OpcUa_UInt32 subscriptionId = 0;
  // A keep-alive carries the number that the next real message will use, so two answers in a row
  // may show the same one.
  OpcUa_UInt32 sequenceNumber = 0;
  bool more = false;
  // Derived from an empty message, not from a flag in the response. An error answer without
  // notification data reads as a keep-alive too, so tests for errors compare result instead.
  bool keepAlive = false;
  std::vector<std::pair<OpcUa_UInt32, OpcUa_Int32>> values;  // client handle, value
  // Runs parallel to values: entry i here is the status of entry i there.
  std::vector<OpcUa_StatusCode> valueStatus;
  // Stays Good unless a status change was decoded, so a Good found here says something only
  // together with hasStatusChange.
  OpcUa_StatusCode statusChange = OpcUa_Good;
  bool hasStatusChange = false;
  std::vector<OpcUa_UInt32> available;
  std::vector<OpcUa_StatusCode> acks;
  std::vector<OpcUa_Byte> encodedMessage;  // the notification message as the client got it
};

// Shared by publish() and republish(), so that a message sent once and its repeat are compared in
// the same form. Values are appended, not replaced: decoding two messages into one Answer would
// add up their values.
void decodeMessage(const OpcUa_NotificationMessage& m, Answer& a) {
  a.sequenceNumber = m.SequenceNumber;
  a.keepAlive = m.NoOfNotificationData == 0;
  for (OpcUa_Int32 i = 0; i < m.NoOfNotificationData; ++i) {
    // The object is tried as both notification types, and a null result means it is of another
    // type. Event lists match neither and leave no trace in the Answer.
    UaExtensionObject e(m.NotificationData[i]);
    if (auto* dc =
            static_cast<const OpcUa_DataChangeNotification*>(e.object(&OpcUa_DataChangeNotification_EncodeableType))) {
      for (OpcUa_Int32 k = 0; k < dc->NoOfMonitoredItems; ++k) {
        OpcUa_Int32 v = 0;
        UaVariant(dc->MonitoredItems[k].Value.Value).toInt32(v);
        a.values.emplace_back(dc->MonitoredItems[k].ClientHandle, v);
        a.valueStatus.push_back(dc->MonitoredItems[k].Value.StatusCode);
      }
    }
    if (auto* sc = static_cast<const OpcUa_StatusChangeNotification*>(
            e.object(&OpcUa_StatusChangeNotification_EncodeableType))) {
      a.hasStatusChange = true;
      a.statusChange = sc->Status;
    }
  }
}

// Drives one engine without real waiting. Time moves when a test changes now, and timers are
// looked at when advanceTo() calls process(). Answers arrive in the order the engine gives them,
// either inside publish() or inside a later advanceTo().
class EngineTest : public ::testing::Test {
 protected:
  // Milliseconds: a subscription with a publishing interval of 100 is first due at 100. The engine
  // reads it through a lambda, so a plain assignment moves its clock. makeEngine() does not set it
  // back, which is why tests that loop over cases advance to now + 100.
  OpcUa_Int64 now = 0;
  // Passed to the engine when it is built. A test that changes a limit calls makeEngine()
  // afterwards to have it applied.
  Limits limits;
  // Declared before the engine: the engine's destructor hands its items over.
  std::vector<std::shared_ptr<MonitoredItem>> released;
  std::unique_ptr<SubscriptionEngine> engine;
  std::vector<Answer> answers;
  // The handle for the next request. It starts at 1 and goes up by one per publish() call, so
  // nextHandle - 1 is the number of requests sent so far.
  OpcUa_UInt32 nextHandle = 1;

  void SetUp() override { makeEngine(); }
  void makeEngine() {
    // The new engine is built before the assignment destroys the old one. Items the old engine
    // still had end up in released, through the handler it was given.
    engine = std::make_unique<SubscriptionEngine>([this] { return now; }, limits);
    engine->setReleaseHandler([this](std::vector<std::shared_ptr<MonitoredItem>> items) {
      released.insert(released.end(), items.begin(), items.end());
    });
  }

  // With the defaults a subscription is due at intervals of 100 ms, sends a keep-alive after 3
  // quiet intervals and expires after 30 intervals (3000 ms) without a Publish request. The client
  // sets no limit on notifications per message, and the owner is empty, as for an anonymous user.
  OpcUa_UInt32 create(OpcUa_Int32 session, double interval = 100, OpcUa_UInt32 lifetime = 30,
                      OpcUa_UInt32 keepAlive = 3, OpcUa_UInt32 maxNotifications = 0, OpcUa_Byte priority = 0,
                      bool enabled = true, const std::string& owner = {}) {
    OpcUa_CreateSubscriptionRequest req;
    OpcUa_CreateSubscriptionRequest_Initialize(&req);
    req.RequestedPublishingInterval = interval;
    req.RequestedLifetimeCount = lifetime;
    req.RequestedMaxKeepAliveCount = keepAlive;
    req.MaxNotificationsPerPublish = maxNotifications;
    req.Priority = priority;
    req.PublishingEnabled = enabled;
    OpcUa_CreateSubscriptionResponse resp;
    OpcUa_CreateSubscriptionResponse_Initialize(&resp);
    EXPECT_EQ(engine->createSubscription(session, req, resp, owner), OpcUa_Good);
    return resp.SubscriptionId;
  }

  // Does what the server does for one new item: take an id from the subscription, set the
  // parameters, join the subscription, then become publishable. Parameters come first so that the
  // item joins with its queue size and mode already in place.
  std::shared_ptr<MonitoredItem> addItem(OpcUa_Int32 session, OpcUa_UInt32 subscription, OpcUa_UInt32 clientHandle,
                                         OpcUa_UInt32 queueSize = 10, bool discardOldest = true,
                                         OpcUa_MonitoringMode mode = OpcUa_MonitoringMode_Reporting) {
    OpcUa_StatusCode status;
    std::shared_ptr<Subscription> s = engine->findSubscription(session, subscription, status);
    EXPECT_TRUE(s);
    auto item = std::make_shared<MonitoredItem>(s->newItemId(), s->hub());
    MonitoredItem::Parameters p;
    p.clientHandle = clientHandle;
    p.queueSize = queueSize;
    p.discardOldest = discardOldest;
    p.mode = mode;
    item->setParameters(p);
    // The second argument is the most items the subscription may hold; a test that needs more than
    // 1000 has to add its items itself.
    EXPECT_TRUE(s->addItem(item, 1000));
    item->setPublishable();
    return item;
  }

  static void feed(MonitoredItem& item, OpcUa_Int32 value, OpcUa_StatusCode status = OpcUa_Good) {
    item.dataChange(UaDataValue(UaVariant(value), status, UaDateTime::now(), UaDateTime::now()), false);
  }

  // Sends one Publish request. The answer may be added to answers before this returns (a late
  // subscription, an error) or during a later advanceTo(). Each acknowledgement is a pair of
  // subscription id and sequence number.
  void publish(OpcUa_Int32 session, std::vector<std::pair<OpcUa_UInt32, OpcUa_UInt32>> acks = {},
               OpcUa_UInt32 timeoutHint = 0) {
    OpcUa_PublishRequest req;
    OpcUa_PublishRequest_Initialize(&req);
    req.RequestHeader.RequestHandle = nextHandle++;
    req.RequestHeader.TimeoutHint = timeoutHint;
    std::vector<OpcUa_SubscriptionAcknowledgement> a(acks.size());
    for (std::size_t i = 0; i < acks.size(); ++i) a[i] = {acks[i].first, acks[i].second};
    req.NoOfSubscriptionAcknowledgements = static_cast<OpcUa_Int32>(a.size());
    // The request only borrows the vector's storage, and a request without acknowledgements gets a
    // null array.
    req.SubscriptionAcknowledgements = a.empty() ? nullptr : a.data();
    // The callback captures nothing but the fixture, because it may run long after this function's
    // locals are gone.
    engine->publish(session, req, [this](OpcUa_PublishResponse& r, const UaSubscriptions::EncodedMessage& kept) {
      Answer x;
      x.requestHandle = r.ResponseHeader.RequestHandle;
      x.result = r.ResponseHeader.ServiceResult;
      x.subscriptionId = r.SubscriptionId;
      x.more = r.MoreNotifications;
      decodeMessage(r.NotificationMessage, x);
      // The message is encoded again here, so that a later Republish can be compared with it byte
      // for byte.
      UaStack::Encoder enc(x.encodedMessage);
      enc.writeEncodeable(&OpcUa_NotificationMessage_EncodeableType, &r.NotificationMessage);
      // A kept message is sent in place of the response's: it must be the same bytes.
      if (kept) {
        EXPECT_EQ(*kept, x.encodedMessage);
      }
      x.available.assign(r.AvailableSequenceNumbers, r.AvailableSequenceNumbers + r.NoOfAvailableSequenceNumbers);
      x.acks.assign(r.Results, r.Results + r.NoOfResults);
      answers.push_back(x);
    });
    // The array belongs to the vector above. Without taking it out first, Clear would try to free
    // memory that the stack did not allocate.
    req.NoOfSubscriptionAcknowledgements = 0;
    req.SubscriptionAcknowledgements = nullptr;
    OpcUa_PublishRequest_Clear(&req);
  }

  // Republish: the kept message's bytes, decoded into `a`.
  OpcUa_StatusCode republish(OpcUa_Int32 session, OpcUa_UInt32 subscription, OpcUa_UInt32 sequenceNumber, Answer& a) {
    UaSubscriptions::EncodedMessage kept;
    OpcUa_StatusCode s = engine->republish(session, subscription, sequenceNumber, kept);
    // On failure the caller's Answer keeps its former content.
    if (OpcUa_IsBad(s)) return s;
    EXPECT_TRUE(kept);
    a.encodedMessage = *kept;
    OpcUa_NotificationMessage m;
    OpcUa_NotificationMessage_Initialize(&m);
    UaStack::Decoder dec(kept->data(), kept->size());
    EXPECT_EQ(dec.readEncodeable(&OpcUa_NotificationMessage_EncodeableType, &m), OpcUa_Good);
    // The kept bytes are exactly one message, with nothing after it.
    EXPECT_EQ(dec.remaining(), 0u);
    decodeMessage(m, a);
    OpcUa_NotificationMessage_Clear(&m);
    return s;
  }

  // Takes an absolute time, not a step. The engine is processed once at t, however many publishing
  // intervals lie between, so a jump from 100 to 300 also tests that it counts the intervals it
  // passed over.
  void advanceTo(OpcUa_Int64 t) {
    now = t;
    engine->process();
  }
};

TEST_F(EngineTest, RevisesPublishingParameters) {
  struct Case {
    double interval;
    OpcUa_UInt32 lifetime, keepAlive;
    double revisedInterval;
    OpcUa_UInt32 revisedLifetime, revisedKeepAlive;
  } cases[] = {
      {0, 0, 0, 50, 3, 1},     // fastest interval, smallest keep-alive, lifetime three keep-alives
      {-5, 10, 5, 50, 15, 5},  // lifetime raised to three keep-alive periods
      {1e12, 100, 10, 3600000, 100, 10},
      {250, 600000, 20000, 250, 300000, 10000},  // capped by the server's maxima
  };
  for (const Case& c : cases) {
    // Worked through: a request of all zeros gets the fastest interval, 50, a keep-alive count of
    // 1 and a lifetime of 3 * 1 = 3. A lifetime of 10 with keep-alive 5 is below 3 * 5, so it
    // becomes 15. An interval of 1e12 is cut to 3600000 ms, one hour.
    OpcUa_CreateSubscriptionRequest req;
    OpcUa_CreateSubscriptionRequest_Initialize(&req);
    req.RequestedPublishingInterval = c.interval;
    req.RequestedLifetimeCount = c.lifetime;
    req.RequestedMaxKeepAliveCount = c.keepAlive;
    OpcUa_CreateSubscriptionResponse resp;
    OpcUa_CreateSubscriptionResponse_Initialize(&resp);
    ASSERT_EQ(engine->createSubscription(1, req, resp), OpcUa_Good);
    EXPECT_EQ(resp.RevisedPublishingInterval, c.revisedInterval) << c.interval;
    EXPECT_EQ(resp.RevisedLifetimeCount, c.revisedLifetime) << c.interval;
    EXPECT_EQ(resp.RevisedMaxKeepAliveCount, c.revisedKeepAlive) << c.interval;
  }
}

TEST_F(EngineTest, KeepAliveFirstThenAfterMaxKeepAliveIntervals) {
  OpcUa_UInt32 id = create(1, 100, 30, 3);
  publish(1);
  advanceTo(99);
  EXPECT_TRUE(answers.empty());
  advanceTo(100);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0].keepAlive);
  EXPECT_EQ(answers[0].subscriptionId, id);
  EXPECT_EQ(answers[0].sequenceNumber, 1u) << "a keep-alive names the next sequence number";
  publish(1);
  // The first keep-alive went out at 100. At 300 only two quiet intervals have passed, so the
  // waiting request stays unanswered; the third ends at 400.
  advanceTo(300);
  EXPECT_EQ(answers.size(), 1u);
  advanceTo(400);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_TRUE(answers[1].keepAlive);
  EXPECT_EQ(answers[1].sequenceNumber, 1u) << "keep-alives use up no sequence number";
}

TEST_F(EngineTest, DataChangesGoOutInOrderAndStayForRepublishUntilAcknowledged) {
  OpcUa_UInt32 id = create(1);
  auto item = addItem(1, id, 42);
  feed(*item, 1);
  feed(*item, 2);
  feed(*item, 3);
  publish(1);
  // The second request is not used up at 100, because the three values fit in one message. It
  // waits and carries value 4 at 200.
  publish(1);
  advanceTo(100);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].sequenceNumber, 1u);
  EXPECT_EQ(answers[0].values, (std::vector<std::pair<OpcUa_UInt32, OpcUa_Int32>>{{42, 1}, {42, 2}, {42, 3}}));
  EXPECT_EQ(answers[0].available, std::vector<OpcUa_UInt32>{1});
  feed(*item, 4);
  advanceTo(200);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[1].sequenceNumber, 2u);
  // Nothing has been acknowledged, so message 1 is still listed beside the one just sent.
  EXPECT_EQ(answers[1].available, (std::vector<OpcUa_UInt32>{1, 2}));

  Answer again;
  ASSERT_EQ(republish(1, id, 1, again), OpcUa_Good);
  EXPECT_EQ(again.values, answers[0].values);
  EXPECT_EQ(again.encodedMessage, answers[0].encodedMessage) << "the bytes the client got";
  EXPECT_EQ(republish(2, id, 1, again), OpcUa_BadSubscriptionIdInvalid) << "another session's subscription";

  // Acknowledgements: known, unknown number, unknown subscription.
  publish(1, {{id, 1}, {id, 7}, {id + 100, 2}});
  // The acknowledgement took effect when the request arrived, although its response is still
  // waiting for something to send.
  EXPECT_EQ(republish(1, id, 1, again), OpcUa_BadMessageNotAvailable);
  feed(*item, 5);
  advanceTo(300);
  ASSERT_EQ(answers.size(), 3u);
  // The results come back with the response, one per acknowledgement and in the order of the
  // request.
  EXPECT_EQ(answers[2].acks, (std::vector<OpcUa_StatusCode>{OpcUa_Good, OpcUa_BadSequenceNumberUnknown,
                                                            OpcUa_BadSubscriptionIdInvalid}));
  // Message 1 was acknowledged and is gone; 3 is the number of this very answer, which is kept
  // from the moment it is sent.
  EXPECT_EQ(answers[2].available, (std::vector<OpcUa_UInt32>{2, 3}));
}

// Messages kept for Republish are bounded in number and in bytes per
// subscription: the oldest go first, the newest always stays.
TEST_F(EngineTest, KeptMessagesAreBoundedInNumberAndBytes) {
  struct Case {
    const char* name;
    OpcUa_UInt32 maxMessages;
    // A factor, turned into bytes once the size of a message has been measured. With 2.5 the two
    // newest messages fit and a third does not, which leaves 4 and 5 of the five.
    double maxMessagesOfBytes;            // the byte bound in messages of the size these have
    std::vector<OpcUa_UInt32> available;  // after five messages, none acknowledged
  };
  const std::vector<Case> cases = {
      {"three messages", 3, 100, {3, 4, 5}},
      {"bytes of two and a half messages", 20, 2.5, {4, 5}},
      {"no bytes: the newest stays", 20, 0, {5}},
  };
  // Zero until the first case has run. That case therefore has to come first: it gets a byte bound
  // of 1 << 30, so that only the number of messages limits it, and its messages supply the size
  // for the others.
  std::size_t messageBytes = 0;  // every message here encodes to the same size
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    limits.maxRetransmissionQueueSize = k.maxMessages;
    limits.maxRetransmissionQueueBytes =
        messageBytes ? static_cast<std::size_t>(k.maxMessagesOfBytes * static_cast<double>(messageBytes)) : 1u << 30;
    makeEngine();
    answers.clear();
    OpcUa_UInt32 id = create(1);
    // A queue of 100 is far more than the ten values fed per message, so no value is lost and the
    // messages keep their equal size.
    auto item = addItem(1, id, 42, 100);
    for (int m = 1; m <= 5; ++m) {
      for (int v = 0; v < 10; ++v) feed(*item, m * 100 + v);
      publish(1);
      advanceTo(now + 100);
    }
    ASSERT_EQ(answers.size(), 5u);
    messageBytes = answers.front().encodedMessage.size();
    EXPECT_EQ(answers.back().available, k.available);
    // The engine goes first, because its destructor puts the items into released; cleared the
    // other way round, they would stay there into the next case.
    engine.reset();
    released.clear();
  }
}

// A client asking for no limit per message still gets messages of at most
// 1000 notifications; the rest follows in the next responses, nothing lost,
// and every message can be republished.
TEST_F(EngineTest, MessagesHoldAtMostTheServersNotificationsEvenWithoutClientLimit) {
  // The 2500 values are split as 1000, 1000 and 500, all at the same publishing time. That needs
  // three requests already waiting, one per message.
  OpcUa_UInt32 id = create(1, 100, 30, 3, /*maxNotifications*/ 0);
  OpcUa_StatusCode status;
  std::shared_ptr<Subscription> s = engine->findSubscription(1, id, status);
  ASSERT_TRUE(s);
  std::vector<std::shared_ptr<MonitoredItem>> items;
  for (OpcUa_UInt32 h = 0; h < 2500; ++h) {
    auto item = std::make_shared<MonitoredItem>(s->newItemId(), s->hub());
    MonitoredItem::Parameters p;
    p.clientHandle = h;
    p.queueSize = 1;
    item->setParameters(p);
    // The items are added by hand because addItem() of the fixture allows 1000 per subscription.
    ASSERT_TRUE(s->addItem(item, 5000));
    item->setPublishable();
    feed(*item, static_cast<OpcUa_Int32>(h));
    items.push_back(item);
  }
  for (int i = 0; i < 3; ++i) publish(1);
  advanceTo(100);
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0].values.size(), 1000u);
  EXPECT_EQ(answers[1].values.size(), 1000u);
  EXPECT_EQ(answers[2].values.size(), 500u);
  EXPECT_TRUE(answers[0].more);
  EXPECT_TRUE(answers[1].more);
  EXPECT_FALSE(answers[2].more);
  // 2500 values were received in all, so 2500 different handles mean that none is missing and none
  // came twice.
  std::set<OpcUa_UInt32> handles;
  for (const Answer& a : answers)
    for (const auto& [h, v] : a.values) handles.insert(h);
  EXPECT_EQ(handles.size(), 2500u);
  for (const Answer& a : answers) {
    Answer again;
    ASSERT_EQ(republish(1, id, a.sequenceNumber, again), OpcUa_Good);
    EXPECT_EQ(again.values, a.values);
  }
}

TEST_F(EngineTest, LifetimeExpiryDeletesTheSubscriptionAndTellsTheClient) {
  // Nine intervals of 100 ms without a Publish request end the subscription at 900; at 800 it must
  // still exist. Nine is also three times the keep-alive count, so the engine does not raise it.
  OpcUa_UInt32 id = create(1, 100, 9, 3);
  auto item = addItem(1, id, 1);
  advanceTo(800);
  EXPECT_EQ(engine->subscriptionCount(), 1u);
  advanceTo(900);
  EXPECT_EQ(engine->subscriptionCount(), 0u);
  ASSERT_EQ(released.size(), 1u);
  EXPECT_EQ(released[0], item) << "its items go to be stopped";
  feed(*item, 1);  // an IO manager still delivering: dropped
  // The status change could not be sent when the subscription expired, as no request was waiting.
  // It is kept for the session and answers the next request at once.
  publish(1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].subscriptionId, id);
  EXPECT_TRUE(answers[0].hasStatusChange);
  EXPECT_EQ(answers[0].statusChange, OpcUa_BadTimeout);
  // No notification message was sent before, so the status change gets the first number.
  EXPECT_EQ(answers[0].sequenceNumber, 1u);
  // With the status change delivered and no subscription left, a further request is refused at
  // once and not queued.
  publish(1);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[1].result, OpcUa_BadNoSubscription);
}

TEST_F(EngineTest, PublishRequestsKeepTheSubscriptionAlive) {
  OpcUa_UInt32 id = create(1, 100, 9, 3);
  for (int t = 1; t <= 30; ++t) {
    // True when all requests so far have been answered: nextHandle - 1 were sent. At the start 0 +
    // 1 >= 1 sends the first; until its answer comes, 0 + 1 >= 2 is false. So one request at most
    // is outstanding, and the subscription still lives for 3000 ms although its lifetime is 900.
    if (answers.size() + 1 >= static_cast<std::size_t>(nextHandle)) publish(1);
    advanceTo(t * 100);
  }
  EXPECT_EQ(engine->subscriptionCount(), 1u);
  for (const Answer& a : answers) EXPECT_EQ(a.subscriptionId, id);
}

TEST_F(EngineTest, LateSubscriptionAnswersTheNextRequestAtOnce) {
  OpcUa_UInt32 id = create(1);
  auto item = addItem(1, id, 5);
  feed(*item, 9);
  advanceTo(100);  // no request: late
  EXPECT_TRUE(answers.empty());
  // Only the clock is moved and process() is not called, so the answer has to come from publish()
  // itself and not from the next publishing interval.
  now = 150;
  publish(1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].values, (std::vector<std::pair<OpcUa_UInt32, OpcUa_Int32>>{{5, 9}}));
}

TEST_F(EngineTest, MoreNotificationsThanAllowedPerPublishUseFurtherRequests) {
  // At most two notifications per message: the five values go out as 2, 2 and 1. Two requests are
  // waiting at 100 and take the first four values.
  OpcUa_UInt32 id = create(1, 100, 30, 3, 2);
  auto item = addItem(1, id, 1);
  for (int v = 1; v <= 5; ++v) feed(*item, v);
  publish(1);
  publish(1);
  advanceTo(100);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].values.size(), 2u);
  EXPECT_TRUE(answers[0].more);
  EXPECT_EQ(answers[1].values.size(), 2u);
  EXPECT_TRUE(answers[1].more);
  // The rest does not wait for the next interval: the third request is answered without moving the
  // clock.
  publish(1);
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[2].values, (std::vector<std::pair<OpcUa_UInt32, OpcUa_Int32>>{{1, 5}}));
  EXPECT_FALSE(answers[2].more);
  EXPECT_EQ(answers[2].sequenceNumber, 3u);
}

TEST_F(EngineTest, PublishRequestsTimeOutAndTheOldestMakesRoom) {
  limits.maxPublishRequestsPerSession = 2;
  makeEngine();
  // The large counts keep expiry and further keep-alives out of the 350 ms looked at here. The
  // first keep-alive still comes after one interval, whatever the keep-alive count.
  create(1, 100, 3000, 1000);
  publish(1, {}, 250);  // handle 1
  publish(1);           // handle 2
  // Two requests may wait. The third is accepted, and the oldest, handle 1, is answered with an
  // error in its place.
  publish(1);           // handle 3: one too many
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].requestHandle, 1u);
  EXPECT_EQ(answers[0].result, OpcUa_BadTooManyPublishRequests);
  // The first keep-alive takes the oldest waiting request.
  advanceTo(100);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[1].requestHandle, 2u);
  // Sent at 100 with a hint of 250 ms, it has to be answered at 350 and not at 349.
  publish(1, {}, 250);  // handle 4, at 100
  advanceTo(349);
  EXPECT_EQ(answers.size(), 2u);
  advanceTo(350);
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[2].requestHandle, 4u);
  EXPECT_EQ(answers[2].result, OpcUa_BadTimeout);
  EXPECT_EQ(engine->queuedPublishRequests(1), 1u) << "handle 3 has no time-out hint";
}

TEST_F(EngineTest, DisabledPublishingSendsKeepAlivesOnly) {
  OpcUa_UInt32 id = create(1, 100, 30, 2, 0, 0, false);
  auto item = addItem(1, id, 1);
  feed(*item, 1);
  publish(1);
  publish(1);
  advanceTo(100);
  // The keep-alive count is 2, so after the first keep-alive at 100 the next is due at 300,
  // although a value is waiting all the time.
  advanceTo(300);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_TRUE(answers[0].keepAlive);
  EXPECT_TRUE(answers[1].keepAlive);
  ASSERT_EQ(engine->setPublishingMode(1, id, true), OpcUa_Good);
  publish(1);
  advanceTo(400);
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[2].values.size(), 1u) << "values queued while disabled are sent";
}

TEST_F(EngineTest, HigherPriorityIsServedFirst) {
  // The subscription of low priority is created and fed first, so neither order can explain why
  // the other one is served first.
  OpcUa_UInt32 low = create(1, 100, 30, 3, 0, 1);
  OpcUa_UInt32 high = create(1, 100, 30, 3, 0, 200);
  auto a = addItem(1, low, 1);
  auto b = addItem(1, high, 2);
  feed(*a, 1);
  feed(*b, 2);
  advanceTo(100);  // both wait for a request
  publish(1);
  publish(1);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].subscriptionId, high);
  EXPECT_EQ(answers[1].subscriptionId, low);
}

TEST_F(EngineTest, ClosingASessionAnswersItsRequestsAndReleasesItsItems) {
  OpcUa_UInt32 id = create(1);
  addItem(1, id, 1);
  publish(1);
  // The waiting request is answered before anything is due, and with true as second argument the
  // session's subscription goes as well.
  engine->closeSession(1, true);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].result, OpcUa_BadSessionClosed);
  EXPECT_EQ(released.size(), 1u);
  EXPECT_EQ(engine->subscriptionCount(), 0u);
}

TEST_F(EngineTest, DeletingTheLastSubscriptionAnswersWaitingRequests) {
  OpcUa_UInt32 id = create(1);
  publish(1);
  // Session 2 gets the same status as for an id that does not exist, and the subscription remains
  // for its owner to delete.
  EXPECT_EQ(engine->deleteSubscription(2, id), OpcUa_BadSubscriptionIdInvalid);
  EXPECT_EQ(engine->deleteSubscription(1, id), OpcUa_Good);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].result, OpcUa_BadNoSubscription);
}

TEST_F(EngineTest, TransferMovesASubscriptionToAnotherSessionOfTheSameUser) {
  OpcUa_UInt32 named = create(1, 100, 30, 3, 0, 0, true, "1:operator");
  OpcUa_UInt32 anonymous = create(1);
  auto item = addItem(1, named, 9);
  std::vector<OpcUa_UInt32> available;
  // Two empty owners do not count as the same user: an anonymous subscription cannot be taken over
  // by another anonymous session.
  EXPECT_EQ(engine->transferSubscription(2, anonymous, "", available), OpcUa_BadUserAccessDenied);
  EXPECT_EQ(engine->transferSubscription(2, named, "1:other", available), OpcUa_BadUserAccessDenied);
  EXPECT_EQ(engine->transferSubscription(2, 999, "1:operator", available), OpcUa_BadSubscriptionIdInvalid);
  ASSERT_EQ(engine->transferSubscription(2, named, "1:operator", available), OpcUa_Good);
  // The old session hears of it with its next request; the new one gets the data.
  publish(1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].subscriptionId, named);
  EXPECT_EQ(answers[0].statusChange, OpcUa_GoodSubscriptionTransferred);
  // The item moved along with its subscription and is fed through the same pointer as before; only
  // the session that receives its values has changed.
  feed(*item, 5);
  publish(2);
  advanceTo(100);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[1].values, (std::vector<std::pair<OpcUa_UInt32, OpcUa_Int32>>{{9, 5}}));
  OpcUa_StatusCode status;
  // The former session can no longer reach the subscription by its id.
  EXPECT_FALSE(engine->findSubscription(1, named, status));
  EXPECT_TRUE(engine->findSubscription(2, named, status));
}

// A transfer with initial values: a reporting item sends what it has queued,
// or else repeats the value it sent last; nothing goes twice.
TEST_F(EngineTest, InitialValuesOfATransferRepeatOnlyWhatNothingQueuedReplaces) {
  struct Case {
    OpcUa_MonitoringMode mode;
    // sent goes out in a first message and queued is fed after it. With 1 sent and nothing queued,
    // 1 is repeated; with 2 queued, only 2 is sent; an item that never sent anything has nothing
    // to repeat.
    std::vector<OpcUa_Int32> sent, queued, expected;
  };
  const Case cases[] = {
      {OpcUa_MonitoringMode_Reporting, {1}, {}, {1}},        {OpcUa_MonitoringMode_Reporting, {1}, {2}, {2}},
      {OpcUa_MonitoringMode_Reporting, {1}, {2, 3}, {2, 3}}, {OpcUa_MonitoringMode_Reporting, {}, {}, {}},
      {OpcUa_MonitoringMode_Sampling, {}, {4}, {}},
  };
  for (const Case& c : cases) {
    answers.clear();
    OpcUa_UInt32 id = create(1);
    auto item = addItem(1, id, 1, 10, true, c.mode);
    for (OpcUa_Int32 v : c.sent) feed(*item, v);
    publish(1);
    advanceTo(now + 100);
    for (OpcUa_Int32 v : c.queued) feed(*item, v);
    // Called after the new values are queued, because what is in the queue decides whether the
    // last value is repeated.
    item->resendLastValue();
    // Drops what the first round delivered, so that got holds only what followed the resend.
    answers.clear();
    publish(1);
    advanceTo(now + 100);
    std::vector<OpcUa_Int32> got;
    for (const Answer& a : answers)
      for (auto& [h, v] : a.values) got.push_back(v);
    EXPECT_EQ(got, c.expected) << c.sent.size() << " sent, " << c.queued.size() << " queued, mode " << c.mode;
    // Where nothing was due, the second request is still waiting. Deleting the session's only
    // subscription answers it, so it cannot serve the next case; the next round clears that
    // answer.
    engine->deleteSubscription(1, id);
  }
}

// ---------------------------------------------------------------- monitored item
struct QueueCase {
  OpcUa_UInt32 queueSize;
  bool discardOldest;
  std::vector<OpcUa_Int32> expected;
  // The bit marks the place of the loss. Of 1 to 5 in a queue of three, discarding the oldest
  // leaves 3, 4, 5 with the bit on the first; otherwise the last place is overwritten, which
  // leaves 1, 2, 5 with the bit on the last. A queue of one value never gets the bit.
  int overflowAt;  // index of the value with the overflow bit, -1: none
};

TEST_F(EngineTest, QueueOverflowInBothDiscardModes) {
  const QueueCase cases[] = {
      {3, true, {3, 4, 5}, 0},        {3, false, {1, 2, 5}, 2}, {1, true, {5}, -1},    {1, false, {5}, -1},
      {5, true, {1, 2, 3, 4, 5}, -1}, {2, true, {4, 5}, 0},     {2, false, {1, 5}, 1},
  };
  for (const QueueCase& c : cases) {
    answers.clear();
    OpcUa_UInt32 id = create(1);
    auto item = addItem(1, id, 1, c.queueSize, c.discardOldest);
    for (int v = 1; v <= 5; ++v) feed(*item, v);
    // Five values fill the queue in all these cases, so no room is expected to be left.
    EXPECT_EQ(item->getRemainingQueueSize(), c.queueSize > 5 ? c.queueSize - 5 : 0u);
    publish(1);
    advanceTo(now + 100);
    ASSERT_EQ(answers.size(), 1u);
    std::vector<OpcUa_Int32> got;
    for (auto& [h, v] : answers[0].values) got.push_back(v);
    EXPECT_EQ(got, c.expected) << c.queueSize << " " << c.discardOldest;
    for (std::size_t i = 0; i < answers[0].valueStatus.size(); ++i)
      EXPECT_EQ(answers[0].valueStatus[i],
                static_cast<int>(i) == c.overflowAt ? UaSubscriptions::kOverflowInfoBits : OpcUa_Good)
          << c.queueSize << " " << c.discardOldest << " " << i;
    engine->deleteSubscription(1, id);
  }
}

// A queue's ring wraps around, empties, shrinks and grows with the client's
// queue size, keeping the order, the newest values and the overflow bit.
TEST_F(EngineTest, QueuesKeepTheirOrderThroughWrapAroundAndResizes) {
  // The steps build on each other: one item goes through all of them, and its ring keeps the
  // position and size that the step before left. The values count on from step to step, so a stale
  // one would be noticed.
  struct Step {
    OpcUa_UInt32 queueSize;  // 0: unchanged
    std::vector<OpcUa_Int32> fed;
    std::vector<OpcUa_Int32> expected;
    int overflowAt;
  };
  const Step steps[] = {
      {4, {1, 2, 3, 4, 5, 6}, {3, 4, 5, 6}, 0},
      {0, {7}, {7}, -1},
      {0, {8, 9, 10, 11, 12, 13, 14, 15, 16}, {13, 14, 15, 16}, 0},
      {2, {17, 18, 19}, {18, 19}, 0},
      {6, {20, 21, 22, 23, 24, 25, 26, 27}, {22, 23, 24, 25, 26, 27}, 0},
      {1, {28, 29}, {29}, -1},
  };
  OpcUa_UInt32 id = create(1);
  auto item = addItem(1, id, 1, 4, true);
  OpcUa_Int64 t = 0;
  for (const Step& step : steps) {
    if (step.queueSize) {
      // Changes a copy of the current parameters, so that the client handle, mode and discard
      // setting stay as they are.
      MonitoredItem::Parameters p = item->parameters();
      p.queueSize = step.queueSize;
      item->setParameters(p);
    }
    for (OpcUa_Int32 v : step.fed) feed(*item, v);
    answers.clear();
    publish(1);
    advanceTo(t += 100);
    ASSERT_EQ(answers.size(), 1u);
    std::vector<OpcUa_Int32> got;
    for (auto& [h, v] : answers[0].values) got.push_back(v);
    EXPECT_EQ(got, step.expected) << step.fed.size();
    for (std::size_t i = 0; i < answers[0].valueStatus.size(); ++i)
      EXPECT_EQ(answers[0].valueStatus[i],
                static_cast<int>(i) == step.overflowAt ? UaSubscriptions::kOverflowInfoBits : OpcUa_Good)
          << step.fed.size() << " " << i;
  }
  // A queue shrunk while full keeps its newest values, the oldest marked.
  feed(*item, 30);
  MonitoredItem::Parameters p = item->parameters();
  p.queueSize = 3;
  item->setParameters(p);
  for (OpcUa_Int32 v : {31, 32}) feed(*item, v);
  // The queue now holds 30, 31 and 32 and is full. Shrinking to two drops 30, and 31, the oldest
  // one left, gets the overflow bit although no new value pushed anything out.
  p.queueSize = 2;
  item->setParameters(p);
  answers.clear();
  publish(1);
  advanceTo(t += 100);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].values, (std::vector<std::pair<OpcUa_UInt32, OpcUa_Int32>>{{1, 31}, {1, 32}}));
  EXPECT_EQ(answers[0].valueStatus, (std::vector<OpcUa_StatusCode>{UaSubscriptions::kOverflowInfoBits, OpcUa_Good}));
}

TEST_F(EngineTest, DataChangeFilterDecidesWhatIsQueued) {
  struct Step {
    OpcUa_Int32 value;
    OpcUa_StatusCode status;
    int sourceTime;
  };
  // The second step changes only the source time, the third only the value, and the last only the
  // status, so each trigger shows what it reacts to.
  const std::vector<Step> steps = {{10, OpcUa_Good, 1},
                                   {10, OpcUa_Good, 2},
                                   {12, OpcUa_Good, 2},
                                   {15, OpcUa_Good, 3},
                                   {15, OpcUa_UncertainInitialValue, 3}};
  struct Case {
    OpcUa_DataChangeTrigger trigger;
    double deadband;
    std::vector<OpcUa_Int32> expected;
  } cases[] = {
      {OpcUa_DataChangeTrigger_Status, 0, {10, 15}},
      {OpcUa_DataChangeTrigger_StatusValue, 0, {10, 12, 15, 15}},
      {OpcUa_DataChangeTrigger_StatusValueTimestamp, 0, {10, 10, 12, 15, 15}},
      {OpcUa_DataChangeTrigger_StatusValue, 2.5, {10, 15, 15}},  // 12 is within 2.5 of 10
  };
  // With the Status trigger the first value passes and then only the last one, whose status
  // differs. The timestamp trigger also lets the second 10 through. With a deadband of 2.5, 12 is
  // dropped (2 away from 10), 15 passes (5 away), and the second 15 passes for its status alone,
  // the values being equal.
  for (const Case& c : cases) {
    answers.clear();
    OpcUa_UInt32 id = create(1);
    auto item = addItem(1, id, 1);
    MonitoredItem::Parameters p = item->parameters();
    p.filter.trigger = c.trigger;
    p.absoluteDeadband = c.deadband;
    item->setParameters(p);
    // Taken once per case, so that steps with the same sourceTime get exactly the same source
    // timestamp.
    UaDateTime base = UaDateTime::now();
    for (const Step& s : steps) {
      UaDateTime t = base;
      t.addSecs(s.sourceTime);
      item->dataChange(UaDataValue(UaVariant(s.value), s.status, t, UaDateTime::now()), false);
    }
    publish(1);
    advanceTo(now + 100);
    ASSERT_EQ(answers.size(), 1u);
    std::vector<OpcUa_Int32> got;
    for (auto& [h, v] : answers[0].values) got.push_back(v);
    EXPECT_EQ(got, c.expected) << c.trigger << " " << c.deadband;
    engine->deleteSubscription(1, id);
  }
}

TEST_F(EngineTest, SamplingItemsReportWhenTheirTriggerReports) {
  OpcUa_UInt32 id = create(1);
  auto trigger = addItem(1, id, 1);
  auto sampled = addItem(1, id, 2, 10, true, OpcUa_MonitoringMode_Sampling);
  // Links go by item id within the subscription: when the trigger reports, the linked item's queue
  // is reported too.
  ASSERT_TRUE(trigger->addLink(sampled->id()));
  feed(*sampled, 100);
  feed(*sampled, 101);
  publish(1);
  advanceTo(100);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0].keepAlive) << "sampling alone reports nothing";
  feed(*trigger, 1);
  publish(1);
  advanceTo(200);
  ASSERT_EQ(answers.size(), 2u);
  // The trigger's own value comes first, then everything the sampling item has queued up to then,
  // not only its newest value.
  EXPECT_EQ(answers[1].values, (std::vector<std::pair<OpcUa_UInt32, OpcUa_Int32>>{{1, 1}, {2, 100}, {2, 101}}));
  // A disabled item keeps nothing.
  sampled->setMonitoringMode(OpcUa_MonitoringMode_Disabled);
  // Its earlier values were already sent, so value 102 is the only one that could still appear
  // beside the trigger's next report.
  feed(*sampled, 102);
  feed(*trigger, 2);
  publish(1);
  advanceTo(300);
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[2].values, (std::vector<std::pair<OpcUa_UInt32, OpcUa_Int32>>{{1, 2}}));
}

// Items taken away while others wait to report: the links to and from them
// go with them, and the remaining items report in the order they became
// reportable (also once the waiting list closes up after many left).
// Items added to one subscription from several threads at once never pass
// its maximum, and each one refused leaves nothing counted.
TEST_F(EngineTest, ItemsAddedSideBySideStopAtTheSubscriptionsMaximum) {
  OpcUa_UInt32 id = create(1);
  OpcUa_StatusCode status;
  std::shared_ptr<Subscription> s = engine->findSubscription(1, id, status);
  ASSERT_TRUE(s);
  // Four threads make 400 attempts for 100 places.
  constexpr std::size_t kMax = 100;
  std::atomic<std::size_t> added{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i)
        if (s->addItem(std::make_shared<MonitoredItem>(s->newItemId(), s->hub()), kMax)) ++added;
    });
  for (auto& t : threads) t.join();
  // Equality matters here: more would mean that two threads got the last place together, fewer
  // that a refusal used up a place.
  EXPECT_EQ(added.load(), kMax);
  EXPECT_EQ(s->itemCount(), kMax);
  EXPECT_EQ(engine->monitoredItemCount(), kMax);
  engine->deleteSubscription(1, id);
  EXPECT_EQ(engine->monitoredItemCount(), 0u);
}

TEST_F(EngineTest, RemovedItemsTakeTheirLinksAndLeaveTheOthersInOrder) {
  OpcUa_UInt32 id = create(1);
  OpcUa_StatusCode status;
  std::shared_ptr<Subscription> s = engine->findSubscription(1, id, status);
  ASSERT_TRUE(s);
  auto trigger = addItem(1, id, 1);
  auto sampled = addItem(1, id, 2, 10, true, OpcUa_MonitoringMode_Sampling);
  auto gone = addItem(1, id, 3, 10, true, OpcUa_MonitoringMode_Sampling);
  ASSERT_TRUE(trigger->addLink(sampled->id()));
  ASSERT_TRUE(trigger->addLink(gone->id()));
  // The removed item is linked in both directions, as a target of the trigger and as a trigger
  // itself, so both kinds of link have to go.
  ASSERT_TRUE(gone->addLink(sampled->id()));
  EXPECT_FALSE(trigger->addLink(trigger->id()));
  EXPECT_FALSE(trigger->addLink(9999));
  ASSERT_TRUE(s->removeItem(gone->id()));
  EXPECT_FALSE(trigger->removeLink(gone->id())) << "the link to a removed item goes with it";
  EXPECT_FALSE(gone->addLink(sampled->id())) << "a removed item links nothing";
  // 100 reporting items with values, every other one and the trigger taken away.
  std::vector<std::shared_ptr<MonitoredItem>> items;
  for (OpcUa_UInt32 h = 100; h < 200; ++h) items.push_back(addItem(1, id, h));
  // The sampled value becomes reportable only when the trigger is fed on the next line. That puts
  // it ahead of the 100 items fed afterwards.
  feed(*sampled, 7);
  feed(*trigger, 1);
  for (std::size_t i = 0; i < items.size(); ++i) feed(*items[i], static_cast<OpcUa_Int32>(i));
  // The trigger's own value is not expected, as the trigger is removed before publishing. The
  // report it set off stands, so the list starts with handle 2. Of the others the odd positions
  // remain: handles 101, 103 and so on up to 199.
  std::vector<std::pair<OpcUa_UInt32, OpcUa_Int32>> expected{{2, 7}};
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i % 2)
      expected.emplace_back(static_cast<OpcUa_UInt32>(100 + i), static_cast<OpcUa_Int32>(i));
    else
      ASSERT_TRUE(s->removeItem(items[i]->id()));
  }
  ASSERT_TRUE(s->removeItem(trigger->id()));
  publish(1);
  advanceTo(100);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].values, expected);
  // The sampling item is triggered by no one now: its values stay unreported.
  feed(*sampled, 8);
  for (std::size_t i = 1; i < items.size(); i += 2) {
    feed(*items[i], 1000);
    // A value waiting in a removed item goes with it, so nothing is left to send.
    ASSERT_TRUE(s->removeItem(items[i]->id()));
  }
  publish(1);
  // Three quiet intervals after the message at 100, the waiting request gets a keep-alive. Had the
  // sampling item or a removed one reported, there would be values in it.
  advanceTo(400);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_TRUE(answers[1].keepAlive);
}

// A Publish response sent as its header, the fields around the message and
// the kept message's bytes must be exactly the response's plain encoding.
// A subscription finds its items by id while many are added and taken away
// in scattered order (the table grows and shrinks), and lists them by id.
TEST_F(EngineTest, ItemsAreFoundByIdWhileManyComeAndGo) {
  OpcUa_UInt32 id = create(1);
  OpcUa_StatusCode status;
  std::shared_ptr<Subscription> s = engine->findSubscription(1, id, status);
  // The model that the subscription is compared with. A map runs through its keys in ascending
  // order, so comparing it with items() also checks that the list is sorted by id.
  std::map<OpcUa_UInt32, std::shared_ptr<MonitoredItem>> live;
  auto add = [&] {
    auto item = std::make_shared<MonitoredItem>(s->newItemId(), s->hub());
    ASSERT_TRUE(s->addItem(item, 100000));
    live[item->id()] = item;
  };
  auto check = [&](const char* step) {
    ASSERT_EQ(s->itemCount(), live.size()) << step;
    // Covers the 3000 ids added at first and the 100 added later. Ids that are not in use are
    // looked up too and must give null.
    for (OpcUa_UInt32 itemId = 1; itemId <= 3100; ++itemId) {
      auto it = live.find(itemId);
      ASSERT_EQ(s->findItem(itemId), it == live.end() ? nullptr : it->second) << step << ", item " << itemId;
    }
    std::vector<OpcUa_UInt32> ids, expected;
    for (const auto& item : s->items()) ids.push_back(item->id());
    for (const auto& [itemId, item] : live) expected.push_back(itemId);
    ASSERT_EQ(ids, expected) << step;
  };
  for (int k = 0; k < 3000; ++k) add();
  check("added");
  // Scattered: every seventh id first, then all but every fifth of the rest.
  for (OpcUa_UInt32 itemId = 7; itemId <= 3000; itemId += 7) {
    EXPECT_EQ(s->removeItem(itemId), live[itemId]);
    live.erase(itemId);
  }
  check("every seventh removed");
  // Removing an id a second time gives null and changes nothing.
  EXPECT_EQ(s->removeItem(7), nullptr);
  // Goes downwards, against the order of adding. What remains are the multiples of 5 that are not
  // multiples of 7: 600 - 85 = 515 items.
  for (OpcUa_UInt32 itemId = 3000; itemId >= 1; --itemId)
    if (itemId % 5 != 0 && live.count(itemId)) {
      EXPECT_EQ(s->removeItem(itemId), live[itemId]);
      live.erase(itemId);
    }
  check("most removed");
  for (int k = 0; k < 100; ++k) add();
  check("added again");
  auto all = s->removeAllItems();
  ASSERT_EQ(all.size(), live.size());
  live.clear();
  check("all removed");
}

// A burst of queued values (a client that publishes late) fills every
// item's queue; once Publish took them the subscription holds no queue
// pages any more, and once the items hold few values again they take small
// rings again, not rings of the size the burst reached.
TEST_F(EngineTest, QueuePagesGoBackOnceABurstWasPublished) {
  constexpr int kItems = 1000;
  OpcUa_UInt32 id = create(1);
  std::vector<std::shared_ptr<MonitoredItem>> items;
  for (int i = 0; i < kItems; ++i) items.push_back(addItem(1, id, static_cast<OpcUa_UInt32>(i), 10));
  OpcUa_StatusCode status;
  auto hub = engine->findSubscription(1, id, status)->hub();
  // Publishes until the expected number of values has arrived and returns them by item. A message
  // holds at most 1000 notifications, so ten values from each of 1000 items take ten messages; the
  // bound of 40 rounds ends the loop if values are missing.
  auto publishAll = [&](std::size_t expected) {
    std::vector<std::vector<OpcUa_Int32>> got(kItems);
    std::size_t count = 0;
    for (int k = 0; k < 40 && count < expected; ++k) {
      answers.clear();
      publish(1);
      advanceTo(now + 100);
      for (const Answer& a : answers)
        for (const auto& [handle, value] : a.values) {
          // The client handle is the item's index. at() throws for a handle that does not belong
          // to any of the items.
          got.at(handle).push_back(value);
          ++count;
        }
    }
    EXPECT_EQ(count, expected);
    return got;
  };
  const int bursts[] = {10, 3, 2, 2};
  for (int burst : bursts) {
    for (auto& item : items)
      for (int v = 0; v < burst; ++v) feed(*item, v);
    const std::size_t pages = hub->queueMemory.reservedBytes();
    auto got = publishAll(static_cast<std::size_t>(kItems * burst));
    std::vector<OpcUa_Int32> expected(burst);
    for (int v = 0; v < burst; ++v) expected[v] = v;
    for (int i = 0; i < kItems; ++i) ASSERT_EQ(got[i], expected) << "item " << i << ", burst " << burst;
    // Checked right after the last value was taken, with all items still alive: it is the empty
    // queues that give the pages back, not the end of the items.
    EXPECT_EQ(hub->queueMemory.reservedBytes(), 0u) << burst;
    // Two values waiting after a filling of two: the older one in a ring of
    // one value (a 64-byte block), the newest in the item itself.
    if (&burst == &bursts[3]) {
      EXPECT_LE(pages, kItems * 64 + 256 * 1024);
    }
  }
}

// Builds responses by hand and encodes each one twice: as a whole, and in pieces put together
// around the separately encoded message. Both must give the same bytes, or a client could not
// decode a response sent with a kept message.
TEST(PublishEncoding, FieldsAroundTheKeptMessageGiveThePlainEncoding) {
  enum Kind { kKeepAlive, kDataChanges, kEvents, kStatusChange, kDataAndEvents };
  struct Case {
    const char* name;
    Kind kind;
    std::vector<OpcUa_UInt32> available;
    std::vector<OpcUa_StatusCode> results;
    bool diagnostics;
    bool more;
  };
  const Case cases[] = {
      {"keep-alive", kKeepAlive, {}, {}, false, false},
      {"keep-alive with acknowledgement results",
       kKeepAlive,
       {7},
       {OpcUa_Good, OpcUa_BadSequenceNumberUnknown},
       false,
       false},
      {"data changes", kDataChanges, {3, 4, 5}, {}, false, false},
      {"data changes, more available, results and diagnostics",
       kDataChanges,
       {9},
       {OpcUa_BadSubscriptionIdInvalid},
       true,
       true},
      {"events", kEvents, {1}, {OpcUa_Good}, false, true},
      {"status change", kStatusChange, {}, {}, false, false},
      {"data changes and events", kDataAndEvents, {2, 3}, {}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpcUa_PublishResponse r;
    OpcUa_PublishResponse_Initialize(&r);
    r.ResponseHeader.RequestHandle = 77;
    r.ResponseHeader.Timestamp = OpcUa_DateTime_UtcNow();
    r.SubscriptionId = 12;
    r.MoreNotifications = c.more;
    OpcUa_NotificationMessage& m = r.NotificationMessage;
    m.SequenceNumber = 41;
    m.PublishTime = OpcUa_DateTime_UtcNow();
    // A keep-alive has no notification structure at all, the mixed case has two, the others one.
    const int structures = c.kind == kKeepAlive ? 0 : c.kind == kDataAndEvents ? 2 : 1;
    if (structures) {
      m.NoOfNotificationData = structures;
      m.NotificationData =
          static_cast<OpcUa_ExtensionObject*>(OpcUa_BuiltIn_AllocArray(OpcUaType_ExtensionObject, structures));
    }
    // The next free slot of the array. In the mixed case the data changes take slot 0 and the
    // events slot 1.
    int next = 0;
    if (c.kind == kDataChanges || c.kind == kDataAndEvents) {
      void* object = nullptr;
      OpcUa_ExtensionObject_CreateFromType(&m.NotificationData[next++], &OpcUa_DataChangeNotification_EncodeableType,
                                           &object);
      auto* dc = static_cast<OpcUa_DataChangeNotification*>(object);
      dc->NoOfMonitoredItems = 2;
      dc->MonitoredItems = static_cast<OpcUa_MonitoredItemNotification*>(
          OpcUa_Memory_Alloc(2 * sizeof(OpcUa_MonitoredItemNotification)));
      for (OpcUa_Int32 i = 0; i < 2; ++i) {
        // The allocated memory is not initialised, so each element needs this before single fields
        // are set.
        OpcUa_MonitoredItemNotification_Initialize(&dc->MonitoredItems[i]);
        dc->MonitoredItems[i].ClientHandle = static_cast<OpcUa_UInt32>(i + 1);
        dc->MonitoredItems[i].Value.Value.Datatype = OpcUaType_Int32;
        dc->MonitoredItems[i].Value.Value.Value.Int32 = -5 * i;
        dc->MonitoredItems[i].Value.SourceTimestamp = OpcUa_DateTime_UtcNow();
      }
    }
    if (c.kind == kEvents || c.kind == kDataAndEvents) {
      void* object = nullptr;
      OpcUa_ExtensionObject_CreateFromType(&m.NotificationData[next++], &OpcUa_EventNotificationList_EncodeableType,
                                           &object);
      auto* en = static_cast<OpcUa_EventNotificationList*>(object);
      en->NoOfEvents = 1;
      en->Events = static_cast<OpcUa_EventFieldList*>(OpcUa_Memory_Alloc(sizeof(OpcUa_EventFieldList)));
      OpcUa_EventFieldList_Initialize(&en->Events[0]);
      en->Events[0].ClientHandle = 3;
      en->Events[0].NoOfEventFields = 1;
      en->Events[0].EventFields = static_cast<OpcUa_Variant*>(OpcUa_BuiltIn_AllocArray(OpcUaType_Variant, 1));
      en->Events[0].EventFields[0].Datatype = OpcUaType_UInt16;
      en->Events[0].EventFields[0].Value.UInt16 = 500;
    }
    if (c.kind == kStatusChange) {
      void* object = nullptr;
      OpcUa_ExtensionObject_CreateFromType(&m.NotificationData[next++], &OpcUa_StatusChangeNotification_EncodeableType,
                                           &object);
      static_cast<OpcUa_StatusChangeNotification*>(object)->Status = OpcUa_BadTimeout;
    }
    if (!c.available.empty()) {
      r.NoOfAvailableSequenceNumbers = static_cast<OpcUa_Int32>(c.available.size());
      // The response's arrays come from the stack's allocator, because the Clear at the end frees
      // them along with the response.
      r.AvailableSequenceNumbers =
          static_cast<OpcUa_UInt32*>(OpcUa_BuiltIn_AllocArray(OpcUaType_UInt32, r.NoOfAvailableSequenceNumbers));
      std::copy(c.available.begin(), c.available.end(), r.AvailableSequenceNumbers);
    }
    if (!c.results.empty()) {
      r.NoOfResults = static_cast<OpcUa_Int32>(c.results.size());
      r.Results = static_cast<OpcUa_StatusCode*>(OpcUa_BuiltIn_AllocArray(OpcUaType_StatusCode, r.NoOfResults));
      std::copy(c.results.begin(), c.results.end(), r.Results);
    }
    if (c.diagnostics) {
      r.NoOfDiagnosticInfos = 2;
      r.DiagnosticInfos =
          static_cast<OpcUa_DiagnosticInfo*>(OpcUa_BuiltIn_AllocArray(OpcUaType_DiagnosticInfo, r.NoOfDiagnosticInfos));
      // The first entry stays as it was allocated, so an empty and a filled diagnostic info are
      // both encoded.
      r.DiagnosticInfos[1].SymbolicId = 4;
      r.DiagnosticInfos[1].InnerStatusCode = OpcUa_BadNodeIdUnknown;
    }

    std::vector<OpcUa_Byte> plain, head, message, fields;
    ASSERT_EQ(UaStack::Encoder(plain).writeEncodeable(&OpcUa_PublishResponse_EncodeableType, &r), OpcUa_Good);
    ASSERT_EQ(UaStack::Encoder(head).writeEncodeable(&OpcUa_ResponseHeader_EncodeableType, &r.ResponseHeader),
              OpcUa_Good);
    ASSERT_EQ(UaStack::Encoder(message).writeEncodeable(&OpcUa_NotificationMessage_EncodeableType, &m), OpcUa_Good);
    // Where the message belongs within fields: the subscription id, the available sequence numbers
    // and the more flag lie before it, the results and diagnostic infos after it.
    std::size_t messageAt = 0;
    ASSERT_EQ(UaSubscriptions::encodePublishFieldsAroundMessage(r, fields, messageAt), OpcUa_Good);
    // Checked before the offset is used to form iterators, which must not go past the end.
    ASSERT_LE(messageAt, fields.size());
    std::vector<OpcUa_Byte> assembled = head;
    assembled.insert(assembled.end(), fields.begin(), fields.begin() + static_cast<std::ptrdiff_t>(messageAt));
    assembled.insert(assembled.end(), message.begin(), message.end());
    assembled.insert(assembled.end(), fields.begin() + static_cast<std::ptrdiff_t>(messageAt), fields.end());
    EXPECT_EQ(assembled, plain);
    // Also frees the notification objects created above, as they belong to the extension objects
    // in the message.
    OpcUa_PublishResponse_Clear(&r);
  }
}

// A monitored item holds no queue memory while nothing is queued, and the
// values it queues (from any thread) live in pages of its subscription, not
// in the C library's heaps: freed, they pin none of its pages, and the
// pages are reused among the subscription's items.
TEST(MonitoredItemMemory, IdleItemsHoldNoQueueAndQueuedValuesLiveInTheSubscriptionsPages) {
#if defined(__SANITIZE_ADDRESS__) || !defined(__GLIBC__)
  GTEST_SKIP() << "counts the C library heap's bytes in use";
#else
  constexpr std::size_t kItems = 2000;
  constexpr OpcUa_UInt32 kQueueSize = 10;
  // Signed, because the figures are subtracted and the heap may have shrunk in between.
  auto heapInUse = [] { return static_cast<std::ptrdiff_t>(mallinfo2().uordblks); };
  auto hub = std::make_shared<UaSubscriptions::ItemHub>();
  std::vector<std::shared_ptr<MonitoredItem>> items;
  // Reserved before the first measurement, so that the vector's own storage is not counted as
  // memory of the items.
  items.reserve(kItems);
  const std::ptrdiff_t before = heapInUse();
  for (std::size_t i = 0; i < kItems; ++i) {
    auto item = std::make_shared<MonitoredItem>(static_cast<OpcUa_UInt32>(i + 1), hub);
    MonitoredItem::Parameters p;
    p.clientHandle = static_cast<OpcUa_UInt32>(i);
    p.queueSize = kQueueSize;
    item->setParameters(p);
    // The items are attached straight to a hub, with no engine or subscription, so that the
    // measurements cover little besides items and hub.
    UaSubscriptions::ItemHub::attach(item);
    item->setPublishable();
    items.push_back(std::move(item));
  }
  // The item and its entry in the hub; two empty double-ended queues alone took ~1.2 KB.
  const std::ptrdiff_t perIdleItem = (heapInUse() - before) / static_cast<std::ptrdiff_t>(kItems);
  EXPECT_LT(perIdleItem, static_cast<std::ptrdiff_t>(sizeof(MonitoredItem) + 128));
  EXPECT_EQ(hub->queueMemory.reservedBytes(), 0u);

  // The size of a full ring for one item, without any rounding to blocks.
  const std::size_t valueBytes = sizeof(UaDataValue) * kQueueSize;
  std::size_t reserved = 0;
  for (int round = 0; round < 3; ++round) {
    const std::ptrdiff_t idle = heapInUse();
    // Joined at once, so nothing runs side by side here. The thread is there so that the values
    // are queued by another thread than the one that later takes and frees them.
    std::thread([&] {  // an IO thread: its own heap
      for (auto& item : items)
        for (OpcUa_Int32 v = 0; v < 15; ++v)
          item->dataChange(UaDataValue(UaVariant(v), OpcUa_Good, UaDateTime(), UaDateTime()), false);
    })
        .join();
    // Allows 2000 * 16 = 32000 bytes of growth, 16 per item. Queued values on the C library's heap
    // would need far more.
    EXPECT_LT(heapInUse() - idle, static_cast<std::ptrdiff_t>(kItems * 16)) << round;
    // The rings of all items and the blocks they outgrew, in whole pages.
    EXPECT_LE(hub->queueMemory.reservedBytes(), kItems * valueBytes * 2 + 256 * 1024) << round;
    // The first round sets the measure; later rounds with the same load must reserve exactly as
    // much.
    if (round == 0) reserved = hub->queueMemory.reservedBytes();
    EXPECT_EQ(hub->queueMemory.reservedBytes(), reserved) << "pages are reused, round " << round;
    // The hub's lock is held while notifications are taken, as its items' queues are also filled
    // from other threads.
    std::lock_guard<std::mutex> g(hub->lock);
    for (auto& item : items) {
      std::vector<OpcUa_MonitoredItemNotification> out;
      std::vector<OpcUa_EventFieldList> events;
      // False means that nothing is left: up to 100 notifications were allowed and ten were
      // waiting.
      EXPECT_FALSE(item->takeNotifications(out, events, 100));
      ASSERT_EQ(out.size(), kQueueSize);
      EXPECT_EQ(out.front().Value.StatusCode, UaSubscriptions::kOverflowInfoBits);
      // Notifications taken from an item belong to the caller, who has to clear them.
      for (auto& n : out) OpcUa_MonitoredItemNotification_Clear(&n);
    }
  }
  // The hub has an entry for each item, so the items leave it before the vector lets go of them.
  for (auto& item : items) item->detach();
  items.clear();
  EXPECT_LT(heapInUse() - before, static_cast<std::ptrdiff_t>(kItems * 16));
#endif
}

// One value waiting stays in the item itself: items that report every value
// they get (the usual case) take no queue memory at all, and a second value
// takes a small ring, not one of the client's whole queue size.
TEST(MonitoredItemMemory, OneWaitingValueTakesNoRingAndASecondASmallOne) {
  constexpr std::size_t kItems = 2000;
  auto hub = std::make_shared<UaSubscriptions::ItemHub>();
  std::vector<std::shared_ptr<MonitoredItem>> items;
  for (std::size_t i = 0; i < kItems; ++i) {
    auto item = std::make_shared<MonitoredItem>(static_cast<OpcUa_UInt32>(i + 1), hub);
    MonitoredItem::Parameters p;
    p.clientHandle = static_cast<OpcUa_UInt32>(i);
    p.queueSize = 10;
    item->setParameters(p);
    UaSubscriptions::ItemHub::attach(item);
    item->setPublishable();
    items.push_back(std::move(item));
  }
  auto value = [](OpcUa_Int32 v) { return UaDataValue(UaVariant(v), OpcUa_Good, UaDateTime(), UaDateTime()); };
  // Empties an item the way publishing does, under the hub's lock, and returns the plain values in
  // order.
  auto take = [&](MonitoredItem& item) {
    std::vector<OpcUa_MonitoredItemNotification> out;
    std::vector<OpcUa_EventFieldList> events;
    std::lock_guard<std::mutex> g(hub->lock);
    item.takeNotifications(out, events, 100);
    std::vector<OpcUa_Int32> got;
    for (auto& n : out) {
      got.push_back(n.Value.Value.Value.Int32);
      OpcUa_MonitoredItemNotification_Clear(&n);
    }
    return got;
  };
  for (int round = 0; round < 2; ++round) {
    // The values are 1 in the first round and 11 in the second, so the second is a change for the
    // item and not a repeat that a filter might drop.
    for (auto& item : items) item->dataChange(value(round * 10 + 1), false);
    // Measured while all 2000 items have a value waiting, not after it was taken.
    EXPECT_EQ(hub->queueMemory.reservedBytes(), 0u) << round;
    for (auto& item : items) ASSERT_EQ(take(*item), std::vector<OpcUa_Int32>{round * 10 + 1});
  }
  for (auto& item : items) {
    item->dataChange(value(2), false);
    item->dataChange(value(3), false);
  }
  // Rings of at most two values (in blocks of 64 bytes) and one page more.
  const std::size_t ringOfTwo = (2 * sizeof(UaDataValue) + 63) / 64 * 64;
  EXPECT_LE(hub->queueMemory.reservedBytes(), kItems * ringOfTwo + 256 * 1024);
  // The older value has to come out first, wherever the item keeps the two of them.
  for (auto& item : items) ASSERT_EQ(take(*item), (std::vector<OpcUa_Int32>{2, 3}));
  for (auto& item : items) item->detach();
}

}  // namespace
