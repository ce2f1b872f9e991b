// End to end: a limit alarm of a user nodeset in QvOpcUaServer. The nodeset
// declares an oven whose temperature is bound to a PLC symbol and an
// ExclusiveLevelAlarmType instance; the simulated PLC raises and clears that
// alarm through the server's KPW port as the temperature crosses its limit
// (PLC code naming the nodeset's alarm object). The node-opcua client writes
// the temperature, receives the alarm on the Server object, acknowledges it
// (a guest without the Call right may not) and the acknowledgement reaches
// the PLC's callback method.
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

const { AttributeIds, StatusCodes, DataType, UserTokenType } = interopRequire("node-opcua-client");

const operatorPassword = randomBytes(12).toString("base64");
const ovenUri = "urn:test:oven";
let run;
let client;
let operator;
let guest;
let ovenNs;

// What the PLC sends when the temperature crosses 80 degrees, either way;
// the raise also names the PLC's callback methods (a clear keeps them).
function alarmText(active) {
  const text = {
    baseData: { alarmObject: `ns=${ovenUri};s=Oven.TempAlarm`, sourceNode: `ns=${ovenUri};s=Oven.Temperature` },
    customData: {
      Message: active ? "Oven too hot" : "Oven temperature normal",
      Severity: 800,
      HighLimit: 80,
      "ActiveState/Id": active,
      Retain: active,
    },
  };
  if (active)
    text.callback = {
      KpwSymName: "MAIN.fbAlarm",
      VrlNetId: "172.16.17.18.1.1",
      KpwPort: 851,
      CallbackMethods: { OnAcknowledge: "OnAcknowledge", OnConfirm: "OnConfirm" },
    };
  return text;
}

// The callbacks' inputs: the EventId and the PLC image of the comment (a
// LocalizedText: 7 bytes of locale, 257 of text).
const callbackParams = [
  { name: "EventId", type: "ARRAY [0..15] OF BYTE", dir: "in" },
  { name: "CommentLocale", type: "STRING(6)", dir: "in" },
  { name: "CommentText", type: "STRING(256)", dir: "in" },
];
const simConfig = {
  router: { netId: "172.16.17.18.1.1" },
  system: { version: [3, 1, 4024] },
  types: [
    {
      name: "FB_OvenAlarm",
      members: [{ name: "nState", type: "DINT" }],
      methods: [
        { name: "OnAcknowledge", return: "UDINT", params: callbackParams, impl: { kind: "alarmCallback" } },
        { name: "OnConfirm", return: "UDINT", params: callbackParams, impl: { kind: "alarmCallback" } },
      ],
    },
  ],
  targets: [
    {
      name: "PLC1",
      port: 851,
      cycleMs: 10,
      symbols: [
        { name: "MAIN.rTemp", type: "LREAL", value: 20 },
        { name: "MAIN.fbAlarm", type: "FB_OvenAlarm" },
      ],
    },
  ],
  serverCalls: [
    { when: "MAIN.rTemp > 80", alarm: alarmText(true) },
    { when: "MAIN.rTemp <= 80", alarm: alarmText(false) },
  ],
};

const nodeset = `<?xml version="1.0" encoding="utf-8"?>
<UANodeSet xmlns="http://opcfoundation.org/UA/2011/03/UANodeSet.xsd">
  <NamespaceUris><Uri>${ovenUri}</Uri></NamespaceUris>
  <Extensions><Extension><Quivane><KpwDevices>
    <KpwDevice Id="PLC1" NetId="127.0.0.1.1.1" Port="851" Timeout="5000"/>
  </KpwDevices></Quivane></Extension></Extensions>
  <UAObject NodeId="ns=1;s=Oven" BrowseName="1:Oven">
    <References>
      <Reference ReferenceType="i=35" IsForward="false">i=85</Reference>
      <Reference ReferenceType="i=40">i=58</Reference>
      <Reference ReferenceType="i=47">ns=1;s=Oven.Temperature</Reference>
      <Reference ReferenceType="i=47">ns=1;s=Oven.TempAlarm</Reference>
    </References>
  </UAObject>
  <UAVariable NodeId="ns=1;s=Oven.Temperature" BrowseName="1:Temperature" DataType="i=11" AccessLevel="3">
    <References><Reference ReferenceType="i=40">i=63</Reference></References>
    <Extensions><Extension><QvUaVariableInfo KpwSymbolName="MAIN.rTemp" KpwType="LREAL" KpwDevice="PLC1"/></Extension></Extensions>
  </UAVariable>
  <UAObject NodeId="ns=1;s=Oven.TempAlarm" BrowseName="1:TempAlarm">
    <References>
      <Reference ReferenceType="i=40">i=9482</Reference>
      <Reference ReferenceType="i=46">ns=1;s=Oven.TempAlarm.HighLimit</Reference>
    </References>
  </UAObject>
  <UAVariable NodeId="ns=1;s=Oven.TempAlarm.HighLimit" BrowseName="HighLimit" DataType="i=11">
    <References><Reference ReferenceType="i=40">i=68</Reference></References>
  </UAVariable>
</UANodeSet>
`;

before(async () => {
  run = await startServer({
    prefix: "qv-e2e-nodeset-alarm-",
    simConfig,
    control: true,
    files: (port) => ({
      "QvUaServerConfig.xml": serverConfigXml(port, {
        userNames: true,
        extra: "<KpwPortSenders><Sender><KpwPort>851</KpwPort></Sender></KpwPortSenders>",
      }),
      // Guests browse, read and receive events; the operator may also write and call methods.
      // PLC1 (port 851 of the local system) may raise alarms through the server's port.
      "QvUaSecurityConfig.xml": guestsAndOperatorXml(operatorPassword),
      "QvUaDaConfig.xml": plainDaConfigXml,
      "Oven.NodeSet2.xml": nodeset,
      "QvUaNodesetConfig.xml":
        '<UaNodesetConfig><Nodesets CreateInverseTypeReferences="false"><Nodeset FilePath="Oven.NodeSet2.xml"/></Nodesets></UaNodesetConfig>\n',
    }),
  });
  client = await connectClient(run);
  operator = await client.createSession({ type: UserTokenType.UserName, userName: "operator", password: operatorPassword });
  guest = await client.createSession();
  await untilStarted(guest);
  ovenNs = (await namespaceTable(operator)).indexOf(ovenUri);
  assert.ok(ovenNs > 0, "the nodeset's namespace is registered");
});

after(async () => {
  await closeQuietly(client, guest, operator);
  await stopServer(run);
});

test("the PLC value fires the nodeset's limit alarm, which the operator acknowledges into the PLC", async () => {
  const fields = ["EventId", "EventType", "SourceNode", "SourceName", "Message", "Severity", "ActiveState.Id", "HighLimit"];
  const { subscription, events } = await watchServerEvents(operator, fields);
  const alarmEvents = () => events.filter((e) => e.EventType?.toString() === "ns=0;i=9482");

  // Before the PLC has described the alarm's callback, a condition method has nowhere to go.
  const early = await callConditionMethod(operator, `ns=${ovenNs};s=Oven.TempAlarm`, "ns=0;i=9111", Buffer.alloc(16), { text: "early" });
  assert.equal(early.statusCode.value, StatusCodes.BadInvalidArgument.value);

  // The temperature rises above the limit: written through the nodeset's bound variable.
  const temperature = `ns=${ovenNs};s=Oven.Temperature`;
  const write = await operator.write({ nodeId: temperature, attributeId: AttributeIds.Value, value: { value: { dataType: DataType.Double, value: 95 } } });
  assert.equal(write.value, StatusCodes.Good.value);
  assert.equal((await simCommand(run, { cmd: "get", target: "PLC1", symbol: "MAIN.rTemp" })).value, 95);
  await until(async () => alarmEvents().some((e) => e["ActiveState.Id"] === true), 20000, "the raised alarm");
  const raised = alarmEvents().find((e) => e["ActiveState.Id"] === true);
  assert.equal(raised.Message.text, "Oven too hot");
  assert.equal(raised.Severity, 800);
  assert.equal(raised.SourceNode.toString(), temperature);
  assert.equal(raised.SourceName, "Temperature");
  assert.equal(raised.HighLimit, 80);
  // The alarm's fields are kept in the object's instance nodes too.
  const highLimit = await operator.read({ nodeId: `ns=${ovenNs};s=Oven.TempAlarm.HighLimit`, attributeId: AttributeIds.Value });
  assert.equal(highLimit.value.value, 80);

  const acknowledge = (session, text) =>
    callConditionMethod(session, `ns=${ovenNs};s=Oven.TempAlarm`, "ns=0;i=9111", raised.EventId, { locale: "en", text });
  // A guest may see the alarm but not acknowledge it; the operator's acknowledgement reaches the PLC.
  assert.equal((await acknowledge(guest, "guest")).statusCode.value, StatusCodes.BadUserAccessDenied.value);
  assert.equal((await acknowledge(operator, "seen")).statusCode.value, StatusCodes.Good.value);
  const { calls } = await simCommand(run, { cmd: "calls" });
  const plcCalls = calls.filter((c) => c.path.startsWith("MAIN.fbAlarm#"));
  assert.equal(plcCalls.length, 1, JSON.stringify(calls));
  assert.equal(plcCalls[0].path, "MAIN.fbAlarm#OnAcknowledge");
  assert.deepEqual(plcCalls[0].inputs.EventId, [...raised.EventId]);
  assert.equal(plcCalls[0].inputs.CommentLocale, "en");
  assert.equal(plcCalls[0].inputs.CommentText, "seen");

  // Back below the limit: the PLC clears the alarm.
  await operator.write({ nodeId: temperature, attributeId: AttributeIds.Value, value: { value: { dataType: DataType.Double, value: 20 } } });
  await until(async () => alarmEvents().some((e) => e["ActiveState.Id"] === false), 20000, "the cleared alarm");
  const cleared = alarmEvents().find((e) => e["ActiveState.Id"] === false);
  assert.equal(cleared.Message.text, "Oven temperature normal");
  await subscription.terminate();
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
