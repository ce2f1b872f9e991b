// End to end: the PLC runtime (the simulator with its router) killed and
// started again on the same address under a running QvOpcUaServer with a
// subscribed node-opcua client. The values go bad, the device state and the
// ServiceLevel follow the outage; once the runtime is back the same
// monitored item delivers Good values again, writes, method calls, the
// configured limit alarm and the PLC's calls to the server's KPW port work
// again, all without any action of the client or the server's owner. Then
// the runtime hangs (stopped, not gone) and resumes: the server notices
// within one request time-out and serves again once it answers.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import {
  interopRequire,
  until,
  startServer,
  stopServer,
  connectClient,
  closeQuietly,
  lineSimConfig,
  lineServerFiles,
  browseChildren,
  namespaceTable,
  watchServerEvents,
  untilStarted,
} from "./e2e_support.mjs";

const { AttributeIds, StatusCodes, DataType, ClientSubscription, ClientMonitoredItem, TimestampsToReturn } =
  interopRequire("node-opcua-client");

// How long the server may take to notice the outage and to come back: the
// device suspends itself for 5 s after a transport failure, so values come
// back within about 5 s; the device check runs every 5 s and may meet that
// suspension once more, so the device state (and the ServiceLevel with it)
// follows within about 10 s. The bounds leave room on a loaded machine.
const kNoticeMs = 15000;
const kValuesBackMs = 12000;
const kStateBackMs = 20000;

// The line with a structure besides, and PLC code calling the server's KPW port.
const simConfig = lineSimConfig({
  types: [{ name: "ST_Pos", members: [{ name: "nX", type: "DINT" }, { name: "nY", type: "DINT" }] }],
  symbols: [{ name: "MAIN.stPos", type: "ST_Pos" }],
  serverCalls: [{ every: "1s", logbook: { sourceName: "PLC1", message: "Batch done", severity: 300 } }],
});

let run;
let client;
let session;

const read = (nodeId) => session.read({ nodeId, attributeId: AttributeIds.Value, maxAge: 0 });
const children = (nodeId) => browseChildren(session, nodeId);

before(async () => {
  // The server runs on its own, as beside a real runtime: only the router address ties them.
  run = await startServer({ prefix: "qv-e2e-restart-", simConfig, files: lineServerFiles, beside: true });
  client = await connectClient(run);
  session = await client.createSession();
  await untilStarted(session);
});

after(async () => {
  await closeQuietly(client, session);
  await stopServer(run);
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
  await run.killRuntime();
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
  await run.startRuntime();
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

test("a hung runtime is noticed within one time-out and served again once it answers", async (t) => {
  // The runtime's process stays alive but answers nothing (SIGSTOP): every
  // request waits for its 5 s time-out. The first one that times out marks
  // the device as down, so the values go bad after about one time-out, not
  // after one time-out per queued request, and nothing waits behind it.
  const kTimeoutMs = 5000;
  const device = await children((await children("ns=0;i=85")).get("PLC1"));
  const main = await children(device.get("MAIN"));
  const counter = main.get("nCounter");
  const setpoint = main.get("nSetpoint");
  const fb = await children(main.get("fbDrive"));
  const methods = await children(fb.get("Methods"));
  const add = () =>
    session.call({
      objectId: fb.get("Methods"),
      methodId: methods.get("Add"),
      inputArguments: [
        { dataType: DataType.Int32, value: 40 },
        { dataType: DataType.Int32, value: 2 },
      ],
    });
  const writeSetpoint = (value) =>
    session.write({ nodeId: setpoint, attributeId: AttributeIds.Value, value: { value: { dataType: DataType.Int16, value } } });

  const subscription = ClientSubscription.create(session, {
    requestedPublishingInterval: 100,
    requestedLifetimeCount: 6000,
    requestedMaxKeepAliveCount: 20,
    publishingEnabled: true,
  });
  const seen = [];
  // Several items, sampled at different rates, as a client with a screen full of values has.
  const items = [counter, setpoint, main.get("stPos")].map((nodeId, i) => {
    const item = ClientMonitoredItem.create(
      subscription,
      { nodeId, attributeId: AttributeIds.Value },
      { samplingInterval: 100 * (i + 1), discardOldest: true, queueSize: 10 },
      TimestampsToReturn.Both,
    );
    item.on("changed", (dv) => seen.push({ at: Date.now(), nodeId, status: dv.statusCode, value: dv.value.value }));
    return item;
  });
  await Promise.all(items.map((item) => new Promise((resolve) => item.once("initialized", resolve))));
  const counterSince = (t) => seen.filter((s) => s.nodeId === counter && s.at >= t);
  await until(async () => counterSince(0).filter((s) => s.status === StatusCodes.Good).length >= 3, 20000, "counter values before the hang");

  // Stopped for certain before anything is asked (the signal is delivered asynchronously).
  const state = () => readFileSync(`/proc/${run.sim.pid}/stat`, "utf8").split(") ")[1]?.[0];
  run.sim.kill("SIGSTOP");
  const stopped = Date.now();
  try {
    await until(async () => state() === "T", 5000, "the simulator stopped");
    // Meanwhile clients keep asking: reads, writes and calls queue up.
    const asked = { "read counter": read(counter), "write 3": writeSetpoint(3), "call 1": add(), "read setpoint": read(setpoint), "write 4": writeSetpoint(4), "call 2": add() };
    const pending = Object.entries(asked).map(([what, p]) =>
      p.then(
        (r) => ({ what, r, at: Date.now() }),
        (e) => ({ what, e, at: Date.now() }),
      ),
    );
    await until(async () => counterSince(stopped).some((s) => s.status !== StatusCodes.Good), 2 * kTimeoutMs + 2000, "a bad counter value");
    const bad = counterSince(stopped).find((s) => s.status !== StatusCodes.Good);
    t.diagnostic(`counter bad ${bad.at - stopped} ms after the runtime hung`);
    assert.equal(bad.status, StatusCodes.BadDeviceFailure);
    assert.ok(bad.at - stopped < kTimeoutMs + 2500, `bad after ${bad.at - stopped} ms, within about one time-out`);
    // Every queued request is answered within about one time-out too, none of them Good.
    const answered = await Promise.all(pending);
    for (const { what, r, at } of answered) {
      t.diagnostic(`${what}: ${r?.statusCode ?? r} after ${at - stopped} ms`);
      assert.ok(at - stopped < kTimeoutMs + 2500, `${what} answered after ${at - stopped} ms`);
      if (r !== undefined) assert.notEqual((r.statusCode ?? r).value, StatusCodes.Good.value, what);
    }
    t.diagnostic(`queued requests answered by ${Math.max(...answered.map((a) => a.at)) - stopped} ms`);
    // Further requests do not wait a time-out each.
    const before = Date.now();
    assert.notEqual((await read(counter)).statusCode, StatusCodes.Good);
    assert.notEqual(await writeSetpoint(5), StatusCodes.Good);
    assert.notEqual((await add()).statusCode, StatusCodes.Good);
    assert.ok(Date.now() - before < kTimeoutMs + 1000, `three requests took ${Date.now() - before} ms`);
  } finally {
    run.sim.kill("SIGCONT");
  }
  const resumed = Date.now();
  await until(
    async () => counterSince(resumed).filter((s) => s.status === StatusCodes.Good).length >= 3,
    kValuesBackMs,
    "Good counter values once the runtime answers",
  );
  t.diagnostic(`values Good ${counterSince(resumed).find((s) => s.status === StatusCodes.Good).at - resumed} ms after it answered again`);
  assert.equal(await writeSetpoint(6), StatusCodes.Good);
  assert.equal((await read(setpoint)).value.value, 6);
  const call = await add();
  assert.equal(call.statusCode, StatusCodes.Good);
  assert.equal(call.outputArguments[0].value, 42);
  await subscription.terminate();
});

test("SIGTERM still ends the server cleanly", async () => {
  await closeQuietly(client, session);
  client = undefined;
  session = undefined;
  run.server.kill("SIGTERM");
  const { code } = await run.serverExit;
  assert.equal(code, 0);
});
