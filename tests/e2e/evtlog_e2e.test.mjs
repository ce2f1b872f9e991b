// End to end: the runtime's event logger in QvOpcUaServer. The simulator
// plays the logger (driven through its control socket); the server
// publishes it as the device "Local" below "EventLoggerDevices". The
// node-opcua client sees a raised alarm as a condition in the device's
// namespace and on the Server object, acknowledges and confirms it (a guest
// without the Call right may not), the confirmation reaches the logger and
// comes back, and the cleared alarm leaves; messages arrive as events of the
// logger's event type.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import {
  interopRequire,
  until,
  startServer,
  stopServer,
  connectClient,
  closeQuietly,
  serverConfigXml,
  plainDaConfigXml,
  guestsAndOperatorXml,
  namespaceTable,
  simCommand,
  watchServerEvents,
  callConditionMethod,
  untilStarted,
} from "./e2e_support.mjs";

const { AttributeIds, BrowseDirection, StatusCodes, UserTokenType } = interopRequire("node-opcua-client");

const operatorPassword = randomBytes(12).toString("base64");
let run;
let client;
let operator;
let guest;
let loggerNs;
let typesNs;

const simConfig = {
  router: { netId: "172.16.17.18.1.1" },
  system: { version: [3, 1, 4024] },
  targets: [{ name: "PLC1", port: 851, symbols: [{ name: "MAIN.nCounter", type: "DINT", sim: { kind: "counter" } }] }],
};

before(async () => {
  run = await startServer({
    prefix: "qv-e2e-evtlog-",
    simConfig,
    control: true,
    files: (port) => ({
      "QvUaServerConfig.xml": serverConfigXml(port, { userNames: true }),
      // Guests browse, read and receive events; the operator may also call methods.
      "QvUaSecurityConfig.xml": guestsAndOperatorXml(operatorPassword),
      "QvUaDaConfig.xml": plainDaConfigXml,
      "QvUaEventLogConfig.xml": '<QvUaEventLogConfig>\n  <EventLoggerDevice VrlAddr="" Name="Local"/>\n</QvUaEventLogConfig>\n',
    }),
  });
  client = await connectClient(run);
  operator = await client.createSession({ type: UserTokenType.UserName, userName: "operator", password: operatorPassword });
  guest = await client.createSession();
  await untilStarted(guest);
  const table = await namespaceTable(operator);
  loggerNs = table.indexOf("urn:KyrmontAutomation:Ua:QvEventLogger:Local");
  typesNs = table.indexOf("urn:KyrmontAutomation:Ua:Types:GlobalTypes");
  assert.ok(loggerNs > 0, "the event logger's namespace is registered");
  assert.ok(typesNs > 0, "the shared type namespace is registered");
});

after(async () => {
  await closeQuietly(client, guest, operator);
  await stopServer(run);
});

async function browseNames(session, nodeId, referenceTypeId = "HierarchicalReferences") {
  const r = await session.browse({ nodeId, browseDirection: BrowseDirection.Forward, referenceTypeId, includeSubtypes: true, resultMask: 63 });
  return new Map(r.references.map((x) => [x.browseName.name, x.nodeId.toString()]));
}

const device = () => `ns=${loggerNs};s=Local`;

test("the device sits below EventLoggerDevices and is connected", async () => {
  const folder = await browseNames(operator, "ns=0;i=85", "Organizes");
  assert.equal(folder.get("EventLoggerDevices"), "ns=1;s=EventLoggerDevices");
  const devices = await browseNames(operator, "ns=1;s=EventLoggerDevices", "Organizes");
  assert.equal(devices.get("Local"), device());
  const children = await browseNames(operator, device());
  assert.ok(children.has("Connected") && children.has("ConnectResult") && children.has("Reconnect"));
  await until(async () => (await operator.read({ nodeId: `ns=${loggerNs};s=Local.Connected`, attributeId: AttributeIds.Value })).value.value === true, 20000, "the connection");
  const result = await operator.read({ nodeId: `ns=${loggerNs};s=Local.ConnectResult`, attributeId: AttributeIds.Value });
  assert.equal(result.value.value, 0);
  // The logger's event types below the standard ones.
  const alarmTypes = await browseNames(operator, "ns=0;i=2915", "HasSubtype");
  assert.equal(alarmTypes.get("QvEventLoggerAlarmConditionType"), `ns=${typesNs};i=4000`);
  const properties = await browseNames(operator, `ns=${typesNs};i=4000`, "HasProperty");
  assert.deepEqual([...properties.keys()].sort(), ["QvEventClassGUID", "QvEventId", "QvEventJsonUserData", "QvEventSourceGUID", "QvEventSourceId", "QvEventSourceName"]);
  const eventTypes = await browseNames(operator, "ns=0;i=2041", "HasSubtype");
  assert.equal(eventTypes.get("QvEventLoggerEventType"), `ns=${typesNs};i=4200`);
});

test("a logger alarm becomes a condition: acknowledged and confirmed by the operator, refused to a guest, gone when cleared", async () => {
  const fields = ["EventId", "EventType", "SourceName", "Message", "Severity", "ConditionId", "Retain", "ActiveState.Id",
    "AckedState.Id", "ConfirmedState.Id", `${typesNs}:QvEventSourceName`, `${typesNs}:QvEventJsonUserData`, `${typesNs}:QvEventId`];
  const { subscription, events } = await watchServerEvents(operator, fields);

  const { instance } = await simCommand(run, { cmd: "raise-alarm", eventId: 4711, source: "Oven", text: "Temperature high", severity: 3, json: { limit: 90 } });
  const conditionEvents = () => events.filter((e) => e.EventType?.toString() === `ns=${typesNs};i=4000`);
  await until(async () => conditionEvents().some((e) => e["ActiveState.Id"] === true), 20000, "the raised alarm");
  const raised = conditionEvents().find((e) => e["ActiveState.Id"] === true);
  const condition = raised.ConditionId.toString();
  assert.ok(condition.startsWith(`ns=${loggerNs};s=`), condition);
  assert.equal(raised.SourceName, "Local");
  assert.equal(raised.Message.text, "Temperature high");
  assert.equal(raised.Severity, 750);
  assert.equal(raised["AckedState.Id"], false);
  assert.equal(raised.Retain, true);
  assert.equal(raised[`${typesNs}:QvEventSourceName`], "Oven");
  assert.equal(raised[`${typesNs}:QvEventId`], 4711);
  assert.deepEqual(JSON.parse(raised[`${typesNs}:QvEventJsonUserData`]), { limit: 90 });
  assert.ok((await browseNames(operator, device(), "Organizes")).has(condition.slice(condition.indexOf(";s=") + 3)));

  const callOn = (session, methodId, eventId, text) => callConditionMethod(session, condition, methodId, eventId, { text });
  // A guest may see the alarm but neither acknowledge nor confirm it.
  assert.equal((await callOn(guest, "ns=0;i=9111", raised.EventId, "guest")).statusCode.value, StatusCodes.BadUserAccessDenied.value);
  assert.equal((await callOn(guest, "ns=0;i=9113", raised.EventId, "guest")).statusCode.value, StatusCodes.BadUserAccessDenied.value);

  assert.equal((await callOn(operator, "ns=0;i=9111", raised.EventId, "seen")).statusCode.value, StatusCodes.Good.value);
  await until(async () => conditionEvents().some((e) => e["AckedState.Id"] === true), 20000, "the acknowledgement");
  const acked = conditionEvents().find((e) => e["AckedState.Id"] === true);
  assert.equal(acked["ConfirmedState.Id"], false);
  // The confirmation goes to the logger; the condition reports it when the logger does.
  assert.equal((await callOn(operator, "ns=0;i=9113", acked.EventId, "done")).statusCode.value, StatusCodes.Good.value);
  await until(async () => conditionEvents().some((e) => e["ConfirmedState.Id"] === true), 20000, "the logger's confirmation");

  // Cleared by the logger once confirmed: the condition leaves.
  await simCommand(run, { cmd: "clear-alarm", instance });
  await until(async () => conditionEvents().some((e) => e["ActiveState.Id"] === false && e.Retain === false), 20000, "the clear");
  await until(async () => !(await browseNames(operator, device(), "Organizes")).size, 20000, "the condition to leave");

  // A message of the logger is an event of the logger's event type.
  await simCommand(run, { cmd: "log-message", eventId: 100, source: "Line", text: "Shift report written", severity: 1 });
  await until(async () => events.some((e) => e.EventType?.toString() === `ns=${typesNs};i=4200`), 20000, "the message");
  const message = events.find((e) => e.EventType?.toString() === `ns=${typesNs};i=4200`);
  assert.equal(message.Message.text, "Shift report written");
  assert.equal(message.Severity, 250);
  assert.equal(message.SourceName, "Local");
  await subscription.terminate();
});

test("Reconnect connects the device again", async () => {
  const reconnect = await operator.call({ objectId: device(), methodId: `ns=${loggerNs};s=Local.Reconnect`, inputArguments: [] });
  assert.equal(reconnect.statusCode.value, StatusCodes.Good.value);
  const connected = await operator.read({ nodeId: `ns=${loggerNs};s=Local.Connected`, attributeId: AttributeIds.Value });
  assert.equal(connected.value.value, true);
  const refused = await guest.call({ objectId: device(), methodId: `ns=${loggerNs};s=Local.Reconnect`, inputArguments: [] });
  assert.equal(refused.statusCode.value, StatusCodes.BadUserAccessDenied.value);
});

test("SIGTERM ends server and simulator cleanly", async () => {
  for (const s of [guest, operator]) await s.close();
  guest = operator = undefined;
  await client.disconnect();
  client = undefined;
  run.sim.kill("SIGTERM");
  const { code } = await run.exit;
  assert.equal(code, 0);
});
