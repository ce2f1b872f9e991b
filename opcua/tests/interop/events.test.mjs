// Interop: events and alarms with the node-opcua client against the test
// server's events namespace: select and where clauses on the Server object
// and on the source's notifier, Acknowledge with a wrong and the right
// EventId, ConditionRefresh.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import {
  AttributeIds,
  StatusCodes,
  DataType,
  TimestampsToReturn,
  ClientMonitoredItem,
  constructEventFilter,
  ContentFilterElement,
  FilterOperator,
  LiteralOperand,
  resolveNodeId,
} from "node-opcua-client";
import { TestServer, newClient, until, sleep } from "./harness.mjs";

const server = new TestServer();
let client;
let session;
let ns;

const FIELDS = ["EventId", "EventType", "SourceName", "Message", "Severity", "ConditionId", "AckedState.Id", "Retain"];
const F = Object.fromEntries(FIELDS.map((name, i) => [name, i]));

before(async () => {
  await server.start();
  client = newClient();
  await client.connect(server.url);
  session = await client.createSession();
  const table = await session.read({ nodeId: "ns=0;i=2255", attributeId: AttributeIds.Value });
  ns = table.value.value.indexOf("urn:QvOpcUaTestServer:Events");
  assert.ok(ns > 0, "the events namespace is registered");
});

after(async () => {
  if (session) await session.close();
  if (client) await client.disconnect();
  await server.stop();
});

const node = (name) => `ns=${ns};s=${name}`;

async function write(name, value, dataType) {
  const status = await session.write({ nodeId: node(name), attributeId: AttributeIds.Value, value: { value: { dataType, value } } });
  assert.equal(status.value, StatusCodes.Good.value, `write ${name}`);
}

// An event item on a notifier; its events collect in the returned list.
async function eventItem(subscription, notifier, whereClause) {
  const events = [];
  const item = ClientMonitoredItem.create(
    subscription,
    { nodeId: notifier, attributeId: AttributeIds.EventNotifier },
    { samplingInterval: 0, queueSize: 100, discardOldest: true, filter: constructEventFilter(FIELDS, whereClause) },
    TimestampsToReturn.Neither,
  );
  item.on("changed", (fields) => events.push(fields.map((v) => v.value)));
  await new Promise((resolve, reject) => {
    item.once("initialized", resolve);
    item.once("err", (e) => reject(new Error(String(e))));
  });
  return events;
}

const ofAlarms = new ContentFilterElement({
  filterOperator: FilterOperator.OfType,
  filterOperands: [new LiteralOperand({ value: { dataType: DataType.NodeId, value: resolveNodeId("AlarmConditionType") } })],
});

async function newSubscription() {
  return session.createSubscription2({
    requestedPublishingInterval: 100,
    requestedLifetimeCount: 100,
    requestedMaxKeepAliveCount: 10,
    publishingEnabled: true,
  });
}

test("events reach the items of their notifiers through select and where clauses", async () => {
  const sub = await newSubscription();
  const onServer = await eventItem(sub, "ns=0;i=2253", ofAlarms);
  const onPlant = await eventItem(sub, node("Plant"));
  await write("Plant.Message", "Shift started", DataType.String);
  await write("Plant.Level", 95, DataType.Double);
  await until(() => onPlant.length >= 2 && onServer.length >= 1, 10000, "events");
  await sleep(300);
  assert.equal(onServer.length, 1, "the where clause keeps the plain event from the Server item");
  const plain = onPlant.find((e) => e[F.Message].text === "Shift started");
  assert.ok(plain, "the plain event on the source's notifier");
  assert.equal(plain[F.SourceName], "Plant");
  assert.equal(plain[F.Severity], 200);
  assert.equal(plain[F.ConditionId], null, "plain events have no condition");
  const alarm = onServer[0];
  assert.equal(alarm[F.EventType].toString(), "ns=0;i=2955");
  assert.equal(alarm[F.ConditionId].toString(), node("Plant.LevelHigh"));
  assert.equal(alarm[F.Message].text, "Level high");
  assert.equal(alarm[F["AckedState.Id"]], false);
  assert.equal(alarm[F.Retain], true);
  assert.equal(alarm[F.EventId].length, 16);
  await sub.terminate();
});

test("Acknowledge checks the EventId; ConditionRefresh sends the retained alarm", async () => {
  const sub = await newSubscription();
  const events = await eventItem(sub, "ns=0;i=2253", ofAlarms);
  await write("Plant.Level", 10, DataType.Double);
  await write("Plant.Level", 97, DataType.Double);
  await until(() => events.some((e) => e[F.Message].text === "Level high" && e[F["AckedState.Id"]] === false), 10000, "alarm");
  const raised = events.filter((e) => e[F.Message].text === "Level high").pop();
  const acknowledge = (eventId) =>
    session.call({
      objectId: node("Plant.LevelHigh"),
      methodId: "ns=0;i=9111",
      inputArguments: [
        { dataType: DataType.ByteString, value: eventId },
        { dataType: DataType.LocalizedText, value: { text: "seen" } },
      ],
    });
  const wrong = await acknowledge(Buffer.alloc(16, 7));
  assert.equal(wrong.statusCode.value, StatusCodes.BadEventIdUnknown.value);
  const right = await acknowledge(raised[F.EventId]);
  assert.equal(right.statusCode.value, StatusCodes.Good.value);
  await until(() => events.some((e) => e[F["AckedState.Id"]] === true), 10000, "acknowledgement event");

  events.length = 0;
  const refresh = await session.call({
    objectId: "ns=0;i=2782",
    methodId: "ns=0;i=3875",
    inputArguments: [{ dataType: DataType.UInt32, value: sub.subscriptionId }],
  });
  assert.equal(refresh.statusCode.value, StatusCodes.Good.value);
  // The where clause does not hold back RefreshStart and RefreshEnd.
  await until(() => events.length >= 3, 10000, "refresh");
  assert.deepEqual(
    events.map((e) => e[F.EventType].toString()),
    ["ns=0;i=2787", "ns=0;i=2955", "ns=0;i=2788"],
  );
  await sub.terminate();
});
