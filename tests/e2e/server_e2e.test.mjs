// End to end: QvOpcUaServer in console mode under the runtime simulator,
// used by the node-opcua client: server status, service level and the
// server-wide nodes below VendorServerInfo; the simulated PLC's namespace
// from its symbol upload (browse, read, write, subscribe, method call);
// SIGTERM ends both cleanly.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { dirname, join } from "node:path";
import {
  interopRequire,
  accepts,
  until,
  startServer,
  stopServer,
  connectClient,
  closeQuietly,
  serverConfigXml,
  lineSimConfig,
  lineServerFiles,
  browseChildren,
  namespaceTable,
  watchServerEvents,
  callConditionMethod,
  untilStarted,
  prepareRunDir,
  serverProgram,
  simProgram,
  plainDaConfigXml,
} from "./e2e_support.mjs";

const { AttributeIds, BrowseDirection, StatusCodes, DataType, ClientSubscription, ClientMonitoredItem, TimestampsToReturn } =
  interopRequire("node-opcua-client");

let run;
let client;
let session;

// The line with a second PLC on a remote system; PLC code raises a logbook
// event and a JSON alarm through the server's KPW port.
const simConfig = lineSimConfig({
  remoteSystems: [{ name: "Line2", netId: "10.0.0.2.1.1", address: "10.0.0.2", targets: ["PLC2"] }],
  targets: [{ name: "PLC2", port: 851, symbols: [{ name: "MAIN.nLine2", type: "UDINT" }] }],
  serverCalls: [
    { every: "2s", logbook: { sourceName: "PLC1", message: "Batch done", severity: 300 } },
    { at: "3s", every: "3s", alarm: { baseData: { eventType: "ns=0;i=2915" }, customData: { Message: "Door open", Severity: 700 } } },
  ],
});

before(async () => {
  // The program sits in a folder of its own beside a location file that
  // names the test's configuration (with a limit alarm on the PLC's set point).
  run = await startServer({ prefix: "qv-e2e-", simConfig, files: lineServerFiles });
  client = await connectClient(run);
  session = await client.createSession();
  await untilStarted(session);
});

after(async () => {
  await closeQuietly(client, session);
  await stopServer(run);
});

const vendor = (name) => `ns=1;s=Kyrmont.Quivane.UaServer.${name}`;

test("the server runs and reports itself", async () => {
  const [state, level, productName] = await session.read([
    { nodeId: "ns=0;i=2259", attributeId: AttributeIds.Value },
    { nodeId: "ns=0;i=2267", attributeId: AttributeIds.Value },
    { nodeId: "ns=0;i=2261", attributeId: AttributeIds.Value },
  ]);
  assert.equal(state.statusCode, StatusCodes.Good);
  assert.equal(state.value.value, 0, "ServerStatus.State is Running");
  assert.equal(level.value.value, 255);
  assert.equal(productName.value.value, "QvOpcUaServer");
});

test("server-wide nodes tell the runtime's net id, routes, version and the build", async () => {
  const browse = await session.browse({
    nodeId: "ns=0;i=2295",
    browseDirection: BrowseDirection.Forward,
    referenceTypeId: "HasProperty",
    includeSubtypes: true,
    resultMask: 63,
  });
  const names = browse.references.map((r) => r.browseName.name).sort();
  assert.deepEqual(names, ["BuildId", "HardwarePlatform", "KpwRoutes", "QuivaneVersion", "VrlNetId"]);

  const [netId, platform, routes, version, buildId] = await session.read(
    ["VrlNetId", "HardwarePlatform", "KpwRoutes", "QuivaneVersion", "BuildId"].map((n) => ({
      nodeId: vendor(n),
      attributeId: AttributeIds.Value,
    })),
  );
  assert.equal(netId.value.value, "172.16.17.18.1.1");
  assert.equal(platform.value.value, 40);
  assert.equal(routes.statusCode, StatusCodes.Good);
  assert.equal(routes.value.value.length, 1);
  assert.equal(version.statusCode, StatusCodes.Good);
  assert.equal(buildId.statusCode, StatusCodes.Good);
  assert.equal(buildId.value.dataType, DataType.UInt64);

  // The structures as the client decodes them through their data types.
  assert.deepEqual({ ...version.value.value }, { version: 3, revision: 1, build: 4024 });
  assert.deepEqual({ ...routes.value.value[0] }, { name: "Line2", netId: "10.0.0.2.1.1", address: "10.0.0.2" });
});

const children = (nodeId) => browseChildren(session, nodeId);

test("the simulated PLC's variables and methods are published from its symbol upload", async () => {
  // Objects -> PLC1 (the device object) -> MAIN -> the variables.
  const objects = await children("ns=0;i=85");
  assert.ok(objects.has("PLC1"), `device object below Objects: ${[...objects.keys()]}`);
  const device = await children(objects.get("PLC1"));
  assert.ok(device.has("DeviceState") && device.has("MAIN"), `below the device: ${[...device.keys()]}`);
  const main = await children(device.get("MAIN"));
  for (const name of ["nCounter", "nSetpoint", "fbDrive"]) assert.ok(main.has(name), `${name} below MAIN`);
  const setpoint = main.get("nSetpoint");
  const counter = main.get("nCounter");

  // Read, write and read back.
  const [value, dataType] = await session.read([
    { nodeId: setpoint, attributeId: AttributeIds.Value },
    { nodeId: setpoint, attributeId: AttributeIds.DataType },
  ]);
  assert.equal(value.statusCode, StatusCodes.Good);
  assert.equal(value.value.value, 42);
  assert.equal(dataType.value.value.toString(), "ns=0;i=4");
  const written = await session.write({
    nodeId: setpoint,
    attributeId: AttributeIds.Value,
    value: { value: { dataType: DataType.Int16, value: 77 } },
  });
  assert.equal(written, StatusCodes.Good);
  const back = await session.read({ nodeId: setpoint, attributeId: AttributeIds.Value, maxAge: 0 });
  assert.equal(back.value.value, 77);

  // The counter changes while it is monitored.
  const subscription = ClientSubscription.create(session, {
    requestedPublishingInterval: 100,
    requestedLifetimeCount: 600,
    requestedMaxKeepAliveCount: 20,
    publishingEnabled: true,
  });
  const seen = [];
  const item = ClientMonitoredItem.create(
    subscription,
    { nodeId: counter, attributeId: AttributeIds.Value },
    { samplingInterval: 50, discardOldest: true, queueSize: 10 },
    TimestampsToReturn.Both,
  );
  item.on("changed", (dv) => {
    if (dv.statusCode === StatusCodes.Good) seen.push(dv.value.value);
  });
  await until(async () => new Set(seen).size >= 3, 20000, "three counter values");
  await subscription.terminate();
  assert.ok(seen.every((v) => typeof v === "number"));

  // The function block's method through its "Methods" object.
  const fb = await children(main.get("fbDrive"));
  assert.ok(fb.has("Methods"), `below fbDrive: ${[...fb.keys()]}`);
  const methods = await children(fb.get("Methods"));
  assert.ok(methods.has("Add"), `methods: ${[...methods.keys()]}`);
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
});

test("logbook events, JSON alarms and a configured limit alarm reach the client, which acknowledges", async () => {
  const fields = ["EventId", "EventType", "SourceName", "Message", "ConditionId", "ActiveState.Id", "AckedState.Id"];
  const { subscription, events } = await watchServerEvents(session, fields);

  // The PLC's own events through the KPW port.
  await until(async () => events.some((e) => e.Message?.text === "Batch done"), 20000, "a logbook event");
  await until(
    async () => events.some((e) => e.Message?.text === "Door open" && e.EventType.toString() === "ns=0;i=2915"),
    20000,
    "a JSON alarm",
  );

  // The configured alarm follows the set point.
  const alarmId = (await namespaceTable(session)).indexOf("urn:KyrmontAutomation:Ua:AC");
  assert.ok(alarmId > 0, "the alarms-and-conditions namespace exists");
  const condition = `ns=${alarmId};s=AlarmsConditions|Line.SetpointHigh`;
  const setpoint = async (value) =>
    assert.equal(
      await session.write({
        nodeId: (await children((await children((await children("ns=0;i=85")).get("PLC1"))).get("MAIN"))).get("nSetpoint"),
        attributeId: AttributeIds.Value,
        value: { value: { dataType: DataType.Int16, value } },
      }),
      StatusCodes.Good,
    );
  await setpoint(10);
  await setpoint(90);
  await until(
    async () => events.some((e) => e.ConditionId?.toString() === condition && e["ActiveState.Id"] === true && e["AckedState.Id"] === false),
    20000,
    "the limit alarm",
  );
  const raised = events.filter((e) => e.ConditionId?.toString() === condition && e["ActiveState.Id"] === true).pop();
  const ack = await callConditionMethod(session, condition, "ns=0;i=9111", raised.EventId, { text: "seen by the e2e test" });
  assert.equal(ack.statusCode, StatusCodes.Good);
  await until(async () => events.some((e) => e.ConditionId?.toString() === condition && e["AckedState.Id"] === true), 20000, "the acknowledgement");
  await subscription.terminate();
});

test("SIGTERM ends server and simulator cleanly", async () => {
  await session.close();
  session = undefined;
  await client.disconnect();
  client = undefined;
  run.sim.kill("SIGTERM");
  const { code } = await run.exit;
  assert.equal(code, 0);
  assert.equal(await accepts(run.port), false);
});

test("a port that another program holds is named on the console", async () => {
  const blocker = createServer();
  await new Promise((resolve) => blocker.listen(0, "127.0.0.1", resolve));
  const port = blocker.address().port;
  const { dir, program, configDir } = prepareRunDir(serverProgram, "qv-e2e-port-");
  try {
    writeFileSync(join(configDir, "QvUaServerConfig.xml"), serverConfigXml(port, { extra: "<StartRetryCount>0</StartRetryCount>" }));
    writeFileSync(join(configDir, "QvUaDaConfig.xml"), plainDaConfigXml);
    writeFileSync(join(dir, "sim.json"), JSON.stringify({ router: { netId: "172.16.17.18.1.1" }, targets: [] }));
    const sim = spawn(simProgram, ["--config", join(dir, "sim.json"), "--unix", join(dir, "router.sock"), "--exec", "--", program, "-c"], {
      stdio: ["ignore", "pipe", "pipe"],
      env: { ...process.env, LD_LIBRARY_PATH: dirname(serverProgram) },
    });
    let console = "";
    sim.stdout.on("data", (d) => (console += d));
    sim.stderr.on("data", (d) => (console += d));
    const exited = new Promise((resolve) => sim.on("exit", resolve));
    await until(async () => /could not be started/.test(console), 60000, "the start to fail");
    sim.kill("SIGTERM");
    await exited;
    const line = console.split("\n").find((l) => /could not be started/.test(l));
    assert.match(line, new RegExp(`opc\\.tcp://127\\.0\\.0\\.1:${port}.*in use`), line);
  } finally {
    blocker.close();
    rmSync(dir, { recursive: true, force: true });
  }
});
