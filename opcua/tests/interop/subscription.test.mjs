// Interop: subscriptions, monitored items and asynchronous IO with the
// node-opcua client against the test server's IO namespace.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import {
  AttributeIds,
  StatusCodes,
  DataType,
  TimestampsToReturn,
  DataChangeFilter,
  DataChangeTrigger,
  DeadbandType,
  MonitoringMode,
  CreateSubscriptionRequest,
  CreateMonitoredItemsRequest,
  PublishRequest,
  RepublishRequest,
  ReadRequest,
  SetMonitoringModeRequest,
  DeleteMonitoredItemsRequest,
  SetTriggeringRequest,
  BrowseNextRequest,
} from "node-opcua-client";
import { TestServer, newClient, transact, sleep, until } from "./harness.mjs";

const server = new TestServer();
let client;
let session;
let ns;

before(async () => {
  await server.start();
  client = newClient();
  await client.connect(server.url);
  session = await client.createSession();
  const table = await session.read({ nodeId: "ns=0;i=2255", attributeId: AttributeIds.Value });
  ns = table.value.value.indexOf("urn:QvOpcUaTestServer:IO");
  assert.ok(ns > 0, "the IO namespace is registered");
});

after(async () => {
  if (session) await session.close();
  if (client) await client.disconnect();
  await server.stop();
});

const io = (name) => `ns=${ns};s=${name}`;

async function write(name, value, dataType = DataType.Double) {
  const status = await session.write({
    nodeId: io(name),
    attributeId: AttributeIds.Value,
    value: { value: { dataType, value } },
  });
  assert.equal(status.value, StatusCodes.Good.value, `write ${name}`);
}

test("data changes of a monitored item arrive in order, first value included", async () => {
  const sub = await session.createSubscription2({
    requestedPublishingInterval: 200,
    requestedLifetimeCount: 100,
    requestedMaxKeepAliveCount: 10,
    publishingEnabled: true,
  });
  try {
    const values = [];
    const item = await sub.monitor(
      { nodeId: io("Counter"), attributeId: AttributeIds.Value },
      { samplingInterval: 50, queueSize: 100, discardOldest: true },
      TimestampsToReturn.Both,
    );
    item.on("changed", (dv) => values.push(dv.value.value));
    await until(() => values.length >= 12, 20000, "twelve counter values");
    for (let i = 1; i < values.length; ++i) assert.ok(values[i] > values[i - 1], `in order: ${values}`);
    // Sampled faster than it counts, queued between publishes: nothing is lost.
    for (let i = 1; i < values.length; ++i) assert.equal(values[i], values[i - 1] + 1, `every value: ${values}`);
  } finally {
    await sub.terminate();
  }
});

test("sampling intervals are revised to the available rates", async () => {
  const sub = await session.createSubscription2({ requestedPublishingInterval: 100, publishingEnabled: true });
  try {
    const cases = [
      [0, 50],
      [300, 500],
      [1e9, 10000],
      [-1, 100], // the publishing interval
    ];
    for (const [requested, revised] of cases) {
      const item = await sub.monitor(
        { nodeId: io("Counter"), attributeId: AttributeIds.Value },
        { samplingInterval: requested, queueSize: 1 },
        TimestampsToReturn.Both,
      );
      assert.equal(item.monitoringParameters.samplingInterval, revised, `requested ${requested}`);
      await item.terminate();
    }
    // A namespace-0 value through the server's own sampling.
    const time = await sub.monitor(
      { nodeId: "ns=0;i=2258", attributeId: AttributeIds.Value },
      { samplingInterval: 0, queueSize: 1 },
      TimestampsToReturn.Both,
    );
    assert.equal(time.monitoringParameters.samplingInterval, 50);
    let changes = 0;
    time.on("changed", () => ++changes);
    await until(() => changes >= 3, 20000, "current time changes");
    await time.terminate();
  } finally {
    await sub.terminate();
  }
});

test("absolute and percent deadbands filter small changes", async () => {
  await write("Analog", 0);
  const sub = await session.createSubscription2({ requestedPublishingInterval: 50, publishingEnabled: true });
  try {
    const absolute = [];
    const percent = [];
    const a = await sub.monitor(
      { nodeId: io("Analog"), attributeId: AttributeIds.Value },
      {
        samplingInterval: 50,
        queueSize: 20,
        filter: new DataChangeFilter({ trigger: DataChangeTrigger.StatusValue, deadbandType: DeadbandType.Absolute, deadbandValue: 5 }),
      },
      TimestampsToReturn.Both,
    );
    a.on("changed", (dv) => absolute.push(dv.value.value));
    // 10 % of the EURange 0..200: changes of more than 20.
    const p = await sub.monitor(
      { nodeId: io("Analog"), attributeId: AttributeIds.Value },
      {
        samplingInterval: 50,
        queueSize: 20,
        filter: new DataChangeFilter({ trigger: DataChangeTrigger.StatusValue, deadbandType: DeadbandType.Percent, deadbandValue: 10 }),
      },
      TimestampsToReturn.Both,
    );
    p.on("changed", (dv) => percent.push(dv.value.value));
    await until(() => absolute.length >= 1 && percent.length >= 1, 20000, "initial values");
    for (const v of [3, 8, 10, 21, 24, 50]) {
      await write("Analog", v);
      await sleep(150);
    }
    await until(() => absolute.at(-1) === 50 && percent.at(-1) === 50, 20000, "the last value");
    assert.deepEqual(absolute, [0, 8, 21, 50]);
    assert.deepEqual(percent, [0, 21, 50]);

    // A percent deadband needs an analog item; one beyond 100 % is refused.
    const refused = await transact(
      session,
      new CreateMonitoredItemsRequest({
        subscriptionId: sub.subscriptionId,
        timestampsToReturn: TimestampsToReturn.Both,
        itemsToCreate: [
          ["Counter", DeadbandType.Percent, 10],
          ["Analog", DeadbandType.Percent, 150],
          ["Analog", 7, 1],
        ].map(([name, deadbandType, deadbandValue], i) => ({
          itemToMonitor: { nodeId: io(name), attributeId: AttributeIds.Value },
          monitoringMode: MonitoringMode.Reporting,
          requestedParameters: {
            clientHandle: 100 + i,
            samplingInterval: 50,
            queueSize: 1,
            filter: new DataChangeFilter({ deadbandType, deadbandValue }),
          },
        })),
      }),
    );
    assert.deepEqual(
      refused.results.map((r) => r.statusCode.name),
      ["BadFilterNotAllowed", "BadDeadbandFilterInvalid", "BadDeadbandFilterInvalid"],
    );
  } finally {
    await sub.terminate();
  }
});

test("a subscription without changes sends keep-alives", async () => {
  const sub = await session.createSubscription2({
    requestedPublishingInterval: 100,
    requestedMaxKeepAliveCount: 2,
    requestedLifetimeCount: 20,
    publishingEnabled: true,
  });
  try {
    let keepAlives = 0;
    sub.on("keepalive", () => ++keepAlives);
    await until(() => keepAlives >= 3, 20000, "three keep-alives");
  } finally {
    await sub.terminate();
  }
});

test("Republish hands out a message again until it is acknowledged", async () => {
  // Without the client's publish engine: requests made here, nothing acknowledged.
  const created = await transact(
    session,
    new CreateSubscriptionRequest({
      requestedPublishingInterval: 100,
      requestedLifetimeCount: 300,
      requestedMaxKeepAliveCount: 50,
      publishingEnabled: true,
    }),
  );
  const id = created.subscriptionId;
  const items = await transact(
    session,
    new CreateMonitoredItemsRequest({
      subscriptionId: id,
      timestampsToReturn: TimestampsToReturn.Both,
      itemsToCreate: [
        {
          itemToMonitor: { nodeId: io("Counter"), attributeId: AttributeIds.Value },
          monitoringMode: MonitoringMode.Reporting,
          requestedParameters: { clientHandle: 7, samplingInterval: 100, queueSize: 10, discardOldest: true },
        },
      ],
    }),
  );
  assert.equal(items.results[0].statusCode.value, StatusCodes.Good.value);
  // The subscription's first message may be a keep-alive: its first cycle can
  // end before the item's first sample is taken (a loaded machine).
  let first;
  for (let attempt = 0; attempt < 5; attempt++) {
    first = await transact(session, new PublishRequest({ requestHeader: { timeoutHint: 20000 } }));
    if ((first.notificationMessage.notificationData ?? []).length > 0) break;
  }
  assert.equal(first.subscriptionId, id);
  const seq = first.notificationMessage.sequenceNumber;
  assert.ok(first.notificationMessage.notificationData.length > 0);
  assert.deepEqual(first.availableSequenceNumbers, [seq]);

  const again = await transact(session, new RepublishRequest({ subscriptionId: id, retransmitSequenceNumber: seq }));
  assert.equal(again.notificationMessage.sequenceNumber, seq);
  const a = first.notificationMessage.notificationData[0].monitoredItems.map((m) => m.value.value.value);
  const b = again.notificationMessage.notificationData[0].monitoredItems.map((m) => m.value.value.value);
  assert.deepEqual(b, a);

  const second = await transact(
    session,
    new PublishRequest({ requestHeader: { timeoutHint: 20000 }, subscriptionAcknowledgements: [{ subscriptionId: id, sequenceNumber: seq }] }),
  );
  assert.equal(second.results[0].value, StatusCodes.Good.value);
  assert.equal(second.notificationMessage.sequenceNumber, seq + 1);
  await assert.rejects(
    transact(session, new RepublishRequest({ subscriptionId: id, retransmitSequenceNumber: seq })),
    /BadMessageNotAvailable/,
  );
  await session.deleteSubscriptions({ subscriptionIds: [id] });
});

test("asynchronous IO: mixed results in one Read and an item never answered times out", async () => {
  const started = Date.now();
  const response = await transact(
    session,
    new ReadRequest({
      requestHeader: { timeoutHint: 6000 },
      timestampsToReturn: TimestampsToReturn.Both,
      nodesToRead: ["Fast", "Slow", "Failing", "Never", "Missing"].map((n) => ({ nodeId: io(n), attributeId: AttributeIds.Value })),
    }),
  );
  const elapsed = Date.now() - started;
  const codes = response.results.map((r) => r.statusCode.name);
  assert.deepEqual(codes, ["Good", "Good", "BadDeviceFailure", "BadTimeout", "BadNodeIdUnknown"]);
  assert.equal(response.results[0].value.value, 1);
  assert.equal(response.results[1].value.value, 2);
  assert.ok(elapsed >= 5000, `answered at the time-out hint, not before (${elapsed} ms)`);

  // Without such an item the pool's answers come at once.
  const quick = await session.read(["Fast", "Slow"].map((n) => ({ nodeId: io(n), attributeId: AttributeIds.Value })));
  assert.deepEqual(quick.map((r) => r.value.value), [1, 2]);
});

test("monitored items: a start never answered times out, a failing one reports its status", async () => {
  // No Publish requests come for it: a lifetime long enough for the test.
  const created = await transact(
    session,
    new CreateSubscriptionRequest({
      requestedPublishingInterval: 100,
      requestedLifetimeCount: 600,
      requestedMaxKeepAliveCount: 100,
      publishingEnabled: true,
    }),
  );
  const response = await transact(
    session,
    new CreateMonitoredItemsRequest({
      requestHeader: { timeoutHint: 6000 },
      subscriptionId: created.subscriptionId,
      timestampsToReturn: TimestampsToReturn.Both,
      itemsToCreate: ["Slow", "Failing", "Never", "Missing"].map((n, i) => ({
        itemToMonitor: { nodeId: io(n), attributeId: AttributeIds.Value },
        monitoringMode: MonitoringMode.Reporting,
        requestedParameters: { clientHandle: i, samplingInterval: 100, queueSize: 1 },
      })),
    }),
  );
  assert.deepEqual(
    response.results.map((r) => r.statusCode.name),
    ["Good", "BadDeviceFailure", "BadTimeout", "BadNodeIdUnknown"],
  );
  await session.deleteSubscriptions({ subscriptionIds: [created.subscriptionId] });
});

test("the operation limits are served, and every call past them is refused as a whole", async () => {
  const [perCall, perBrowse] = (
    await session.read([11714, 11710].map((i) => ({ nodeId: `ns=0;i=${i}`, attributeId: AttributeIds.Value })))
  ).map((d) => d.value.value);
  assert.ok(perCall > 0 && perBrowse > 0, `MaxMonitoredItemsPerCall ${perCall}, MaxNodesPerBrowse ${perBrowse}`);
  const created = await transact(
    session,
    new CreateSubscriptionRequest({ requestedPublishingInterval: 1000, requestedLifetimeCount: 600, requestedMaxKeepAliveCount: 100 }),
  );
  const subscriptionId = created.subscriptionId;
  const ids = (n) => Array.from({ length: n }, (_, i) => i + 1);
  const requests = [
    new SetMonitoringModeRequest({ subscriptionId, monitoringMode: MonitoringMode.Sampling, monitoredItemIds: ids(perCall + 1) }),
    new DeleteMonitoredItemsRequest({ subscriptionId, monitoredItemIds: ids(perCall + 1) }),
    new SetTriggeringRequest({ subscriptionId, triggeringItemId: 1, linksToAdd: ids(perCall), linksToRemove: [1] }),
    new BrowseNextRequest({ continuationPoints: ids(perBrowse + 1).map(() => Buffer.alloc(4)) }),
  ];
  for (const request of requests)
    await assert.rejects(transact(session, request), /BadTooManyOperations/, request.constructor.name);
  // At the limit each is answered item by item.
  const atLimit = await transact(
    session,
    new SetMonitoringModeRequest({ subscriptionId, monitoringMode: MonitoringMode.Sampling, monitoredItemIds: ids(perCall) }),
  );
  assert.equal(atLimit.results.length, perCall);
  await session.deleteSubscriptions({ subscriptionIds: [subscriptionId] });
});
