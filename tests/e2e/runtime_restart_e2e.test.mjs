// End to end: the PLC runtime (the simulator with its router) killed and
// started again on the same address under a running QvOpcUaServer with a
// subscribed node-opcua client. The values go bad, the device state and the
// ServiceLevel follow the outage; once the runtime is back the same
// monitored item delivers Good values again, writes, method calls, the
// configured limit alarm and the PLC's calls to the server's KPW port work
// again, all without any action of the client or the server's owner.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import {
  interopRequire,
  until,
  freePort,
  accepts,
  prepareRunDir,
  serverProgram,
  simProgram,
  connectClient,
  closeQuietly,
  serverConfigXml,
  plcDaConfigXml,
  namespaceTable,
  watchServerEvents,
  untilStarted,
} from "./e2e_support.mjs";

const { AttributeIds, BrowseDirection, StatusCodes, DataType, ClientSubscription, ClientMonitoredItem, TimestampsToReturn } =
  interopRequire("node-opcua-client");

// How long the server may take to notice the outage and to come back: the
// device suspends itself for 5 s after a transport failure, so values come
// back within about 5 s; the device check runs every 5 s and may meet that
// suspension once more, so the device state (and the ServiceLevel with it)
// follows within about 10 s. The bounds leave room on a loaded machine.
const kNoticeMs = 15000;
const kValuesBackMs = 12000;
const kStateBackMs = 20000;

const simConfig = {
  router: { netId: "172.16.17.18.1.1" },
  system: { version: [3, 1, 4024] },
  types: [
    { name: "ST_Pos", members: [{ name: "nX", type: "DINT" }, { name: "nY", type: "DINT" }] },
    {
      name: "FB_Drive",
      members: [{ name: "nState", type: "DINT" }],
      methods: [
        {
          name: "Add",
          return: "DINT",
          params: [
            { name: "nA", type: "DINT", dir: "in" },
            { name: "nB", type: "DINT", dir: "in" },
          ],
          impl: { kind: "add" },
        },
      ],
    },
  ],
  targets: [
    {
      name: "PLC1",
      port: 851,
      cycleMs: 10,
      symbols: [
        { name: "MAIN.nCounter", type: "DINT", sim: { kind: "counter" } },
        { name: "MAIN.nSetpoint", type: "INT", value: 42 },
        { name: "MAIN.stPos", type: "ST_Pos" },
        { name: "MAIN.fbDrive", type: "FB_Drive" },
      ],
    },
  ],
  // PLC code calling the server's KPW port.
  serverCalls: [{ every: "1s", logbook: { sourceName: "PLC1", message: "Batch done", severity: 300 } }],
};

let dir;
let sim;
let server;
let serverExit;
let client;
let session;

// Starts the simulator on the run folder's router socket; resolves once it
// printed its READY line.
async function startRuntime() {
  const ready = join(dir, "ready.json");
  rmSync(ready, { force: true });
  const child = spawn(simProgram, ["--config", join(dir, "sim.json"), "--unix", join(dir, "router.sock"), "--ready-file", ready], {
    stdio: ["ignore", "ignore", "inherit"],
  });
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  await until(async () => existsSync(ready) || child.exitCode !== null, 30000, "the simulator's READY");
  assert.equal(child.exitCode, null, "the simulator runs");
  return { child, exited };
}

async function killRuntime() {
  sim.child.kill("SIGKILL");
  await sim.exited;
}

const read = (nodeId) => session.read({ nodeId, attributeId: AttributeIds.Value, maxAge: 0 });

async function children(nodeId) {
  const result = await session.browse({
    nodeId,
    browseDirection: BrowseDirection.Forward,
    referenceTypeId: "HierarchicalReferences",
    includeSubtypes: true,
    resultMask: 63,
  });
  assert.equal(result.statusCode, StatusCodes.Good);
  return new Map(result.references.map((r) => [r.browseName.name, r.nodeId.toString()]));
}

before(async () => {
  const prepared = prepareRunDir(serverProgram, "qv-e2e-restart-");
  dir = prepared.dir;
  const port = await freePort();
  const files = {
    "QvUaServerConfig.xml": serverConfigXml(port),
    "QvUaSecurityConfig.xml": '<QvUaSecurityConfig><Users><User Name="Anonymous" Auth="None" IsRoot="true"/></Users></QvUaSecurityConfig>\n',
    "QvUaDaConfig.xml": plcDaConfigXml,
    "QvUaAcConfig.xml": `<QvUaAcConfig><ConditionController Name="Line">
  <Condition Name="SetpointHigh" Severity="600">
    <LimitAlarmType LowLowLimit="-100" LowLimit="-50" HighLimit="50" HighHighLimit="1000"/>
    <ItemToMonitor SamplingRate="100" NS="urn:[NodeName]:KyrmontAutomation:Ua:PLC1" NodeId="ns=2;s=MAIN.nSetpoint"/>
  </Condition></ConditionController></QvUaAcConfig>
`,
  };
  for (const [name, text] of Object.entries(files)) writeFileSync(join(prepared.configDir, name), text);
  writeFileSync(join(dir, "sim.json"), JSON.stringify(simConfig));
  sim = await startRuntime();
  // The server runs on its own, as beside a real runtime: only the router address ties them.
  server = spawn(prepared.program, ["-c"], {
    stdio: ["ignore", "inherit", "inherit"],
    env: { ...process.env, LD_LIBRARY_PATH: dirname(serverProgram), QV_VRL_ROUTER: `unix:${join(dir, "router.sock")}` },
  });
  serverExit = new Promise((resolve) => server.on("exit", (code, signal) => resolve({ code, signal })));
  await until(async () => server.exitCode === null && (await accepts(port)), 120000, "the server's endpoint");
  client = await connectClient({ url: `opc.tcp://127.0.0.1:${port}` });
  session = await client.createSession();
  await untilStarted(session);
});

after(async () => {
  await closeQuietly(client, session);
  if (server && server.exitCode === null && server.signalCode === null) {
    server.kill("SIGTERM");
    await serverExit;
  }
  if (sim && sim.child.exitCode === null && sim.child.signalCode === null) {
    sim.child.kill("SIGTERM");
    await sim.exited;
  }
  if (dir) rmSync(dir, { recursive: true, force: true });
});

test("everything comes back by itself after the runtime restarts", async (t) => {
  const device = await children((await children("ns=0;i=85")).get("PLC1"));
  const main = await children(device.get("MAIN"));
  const state = await children(device.get("DeviceState"));
  const deviceState = state.get("DeviceState");
  const counter = main.get("nCounter");
  const setpoint = main.get("nSetpoint");
  const fb = await children(main.get("fbDrive"));
  const methods = await children(fb.get("Methods"));
  const serviceLevel = "ns=0;i=2267";
  const kConnected = 288;
  const kError = 61440;

  await until(async () => (await read(deviceState)).value.value === kConnected, kNoticeMs, "the device connected");
  assert.equal((await read(serviceLevel)).value.value, 255);

  // One monitored item on the counter, and the events of the Server object,
  // kept across the outage.
  const subscription = ClientSubscription.create(session, {
    requestedPublishingInterval: 100,
    requestedLifetimeCount: 6000,
    requestedMaxKeepAliveCount: 20,
    publishingEnabled: true,
  });
  const seen = [];
  const item = ClientMonitoredItem.create(
    subscription,
    { nodeId: counter, attributeId: AttributeIds.Value },
    { samplingInterval: 100, discardOldest: true, queueSize: 10 },
    TimestampsToReturn.Both,
  );
  item.on("changed", (dv) => seen.push({ at: Date.now(), status: dv.statusCode, value: dv.value.value }));
  await new Promise((resolve) => item.once("initialized", resolve));
  const goodSince = (t) => seen.filter((s) => s.at >= t && s.status === StatusCodes.Good);
  await until(async () => goodSince(0).length >= 3, 20000, "counter values before the outage");
  const { subscription: eventSubscription, events } = await watchServerEvents(session, ["EventType", "Message", "ConditionId", "ActiveState.Id", "Time"]);
  await until(async () => events.some((e) => e.Message?.text === "Batch done"), 20000, "a logbook event before the outage");

  // The runtime dies: the values go bad, the device shows the error and the
  // ServiceLevel says the server has no data.
  const down = Date.now();
  await killRuntime();
  await until(async () => seen.some((s) => s.at >= down && s.status !== StatusCodes.Good), kNoticeMs, "a bad counter value");
  t.diagnostic(`values bad ${seen.find((s) => s.at >= down && s.status !== StatusCodes.Good).at - down} ms after the kill`);
  assert.equal(seen.filter((s) => s.at >= down).pop().status, StatusCodes.BadDeviceFailure);
  await until(async () => (await read(deviceState)).value.value === kError, kNoticeMs, "the device state ERROR");
  await until(async () => (await read(serviceLevel)).value.value <= 1, kNoticeMs, "a ServiceLevel without data");
  t.diagnostic(`device state ERROR and ServiceLevel 1 by ${Date.now() - down} ms after the kill`);
  assert.notEqual((await read(counter)).statusCode, StatusCodes.Good);
  // Nothing blocks meanwhile: a write fails at once.
  const failedWrite = await session.write({ nodeId: setpoint, attributeId: AttributeIds.Value, value: { value: { dataType: DataType.Int16, value: 5 } } });
  assert.notEqual(failedWrite, StatusCodes.Good);

  // The runtime comes back on the same address: the same monitored item
  // delivers Good values again, the device is connected, the ServiceLevel healthy.
  sim = await startRuntime();
  const up = Date.now();
  await until(async () => goodSince(up).length >= 3, kValuesBackMs, "Good counter values on the same monitored item");
  t.diagnostic(`values Good ${goodSince(up)[0].at - up} ms after the restart`);
  const back = goodSince(up);
  assert.ok(back[back.length - 1].value > back[0].value, "the counter counts again");
  await until(async () => (await read(deviceState)).value.value === kConnected, kStateBackMs, "the device state CONNECTED");
  await until(async () => (await read(serviceLevel)).value.value === 255, kStateBackMs, "the ServiceLevel back at 255");
  t.diagnostic(`device state CONNECTED and ServiceLevel 255 by ${Date.now() - up} ms after the restart`);

  // Write and read back, a structure, a method call.
  assert.equal(
    await session.write({ nodeId: setpoint, attributeId: AttributeIds.Value, value: { value: { dataType: DataType.Int16, value: 7 } } }),
    StatusCodes.Good,
  );
  assert.equal((await read(setpoint)).value.value, 7);
  assert.equal((await read(main.get("stPos"))).statusCode, StatusCodes.Good);
  const call = await session.call({
    objectId: fb.get("Methods"),
    methodId: methods.get("Add"),
    inputArguments: [
      { dataType: DataType.Int32, value: 40 },
      { dataType: DataType.Int32, value: 2 },
    ],
  });
  assert.equal(call.statusCode, StatusCodes.Good);
  assert.equal(call.outputArguments[0].value, 42);

  // The PLC reaches the server's KPW port on the new router again.
  await until(async () => events.some((e) => e.Message?.text === "Batch done" && e.Time.getTime() >= up - 1000), kValuesBackMs, "a logbook event after the restart");

  // The configured limit alarm follows the PLC value again.
  const alarmNs = (await namespaceTable(session)).indexOf("urn:KyrmontAutomation:Ua:AC");
  const condition = `ns=${alarmNs};s=AlarmsConditions|Line.SetpointHigh`;
  assert.equal(
    await session.write({ nodeId: setpoint, attributeId: AttributeIds.Value, value: { value: { dataType: DataType.Int16, value: 90 } } }),
    StatusCodes.Good,
  );
  await until(
    async () => events.some((e) => e.ConditionId?.toString() === condition && e["ActiveState.Id"] === true),
    kValuesBackMs,
    "the limit alarm after the restart",
  );

  await eventSubscription.terminate();
  await subscription.terminate();
});

test("SIGTERM still ends the server cleanly", async () => {
  await closeQuietly(client, session);
  client = undefined;
  session = undefined;
  server.kill("SIGTERM");
  const { code } = await serverExit;
  assert.equal(code, 0);
});
