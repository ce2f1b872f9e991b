// End to end: the demo as `scripts/run.sh` starts it (runtime/demo: the
// simulator's configuration and the server's configuration directory), on a
// free port and with user-name logon for the demo's administrator. The
// node-opcua client receives the PLC's logbook events as events of a type
// the server has, follows the oven nodeset's TemperatureAlarm through its
// raise and acknowledgement (every event with its AckedState, one event
// after the acknowledgement), reads and writes the PLC's structures and
// arrays of structures, and the server's trace of the run holds no errors
// and no refused request of the PLC.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, readdirSync, copyFileSync, mkdirSync, statSync, existsSync } from "node:fs";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import {
  interopRequire,
  until,
  startServer,
  stopServer,
  connectClient,
  closeQuietly,
  namespaceTable,
  simCommand,
  watchServerEvents,
  callConditionMethod,
  untilStarted,
} from "./e2e_support.mjs";

const { AttributeIds, DataType, StatusCodes, UserTokenType, VariantArrayType } = interopRequire("node-opcua-client");

const demoDir = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "runtime", "demo");
const ovenUri = "urn:quivane:demo:oven";
let run;
let client;
let admin;
let ovenNs;

function copyTree(from, to) {
  mkdirSync(to, { recursive: true });
  for (const name of readdirSync(from)) {
    const source = join(from, name);
    if (statSync(source).isDirectory()) copyTree(source, join(to, name));
    else copyFileSync(source, join(to, name));
  }
}

before(async () => {
  const simConfig = JSON.parse(readFileSync(join(demoDir, "sim.json"), "utf8"));
  run = await startServer({
    prefix: "qv-e2e-demo-",
    simConfig,
    control: true,
    files: (port) => {
      const files = {};
      for (const name of readdirSync(join(demoDir, "config"))) {
        const path = join(demoDir, "config", name);
        if (statSync(path).isDirectory() || name === "README.md") continue;
        files[name] = readFileSync(path, "utf8");
      }
      files["QvUaServerConfig.xml"] = files["QvUaServerConfig.xml"]
        .replace("opc.tcp://127.0.0.1:4840", `opc.tcp://127.0.0.1:${port}`)
        .replace("<EnableUserPw>false</EnableUserPw>", "<EnableUserPw>true</EnableUserPw>");
      return files;
    },
  });
  copyTree(join(demoDir, "config", "res"), join(run.configDir, "res"));
  client = await connectClient(run);
  admin = await client.createSession({ type: UserTokenType.UserName, userName: "admin", password: "demo" });
  await untilStarted(admin);
  ovenNs = (await namespaceTable(admin)).indexOf(ovenUri);
  assert.ok(ovenNs > 0, "the oven nodeset is loaded");
});

after(async () => {
  await closeQuietly(client, admin);
  await stopServer(run);
});

test("logbook events carry an event type the server has", async () => {
  const { subscription, events } = await watchServerEvents(admin, ["EventType", "Message", "SourceName"]);
  const r = await simCommand(run, { cmd: "call-server", logbook: { sourceName: "PLC1", message: "Batch done", severity: 300 } });
  assert.equal(r.result, "0x0");
  await until(async () => events.some((e) => e.Message?.text === "Batch done"), 20000, "the logbook event");
  const batch = events.find((e) => e.Message?.text === "Batch done");
  const type = batch.EventType.toString();
  const read = await admin.read({ nodeId: type, attributeId: AttributeIds.NodeClass });
  assert.equal(read.statusCode.value, StatusCodes.Good.value, `the event type ${type} is a node of the server`);
  await subscription.terminate();
});

test("the oven alarm carries its AckedState and is acknowledged through the PLC", async () => {
  const fields = ["EventId", "EventType", "SourceNode", "Message", "ActiveState.Id", "AckedState", "AckedState.Id"];
  const { subscription, events } = await watchServerEvents(admin, fields);
  const temperature = `ns=${ovenNs};s=Oven.Temperature`;
  const alarmEvents = () => events.filter((e) => e.SourceNode?.toString() === temperature);
  // Hot: the PLC raises the alarm, unacknowledged.
  await simCommand(run, { cmd: "set", target: "PLC1", symbol: "MAIN.rTemperature", value: 95 });
  await until(async () => alarmEvents().some((e) => e["ActiveState.Id"] === true), 30000, "the raised alarm");
  const raised = alarmEvents().find((e) => e["ActiveState.Id"] === true);
  assert.equal(raised["AckedState.Id"], false, "a raised alarm is not acknowledged");
  assert.equal(raised.AckedState?.text, "Unacknowledged");

  const count = alarmEvents().length;
  const ack = await callConditionMethod(admin, `ns=${ovenNs};s=Oven.TemperatureAlarm`, "ns=0;i=9111", raised.EventId, {
    locale: "en",
    text: "seen",
  });
  assert.equal(ack.statusCode.value, StatusCodes.Good.value);
  const { calls } = await simCommand(run, { cmd: "calls" });
  assert.ok(calls.some((c) => c.path === "MAIN.fbOvenAlarm#OnAcknowledge"), JSON.stringify(calls));
  // The PLC answers with the alarm's new state: one event after the acknowledgement.
  await until(async () => alarmEvents().length > count, 20000, "the event after the acknowledgement");
  const acked = alarmEvents()[count];
  assert.equal(acked["AckedState.Id"], true);
  assert.equal(acked["ActiveState.Id"], true, "still active");

  // Acknowledged already: refused, the PLC is not called and no event follows.
  const before = alarmEvents().length;
  const callsBefore = (await simCommand(run, { cmd: "calls" })).calls.length;
  const again = await callConditionMethod(admin, `ns=${ovenNs};s=Oven.TemperatureAlarm`, "ns=0;i=9111", acked.EventId, {
    text: "again",
  });
  assert.equal(again.statusCode.value, StatusCodes.BadConditionBranchAlreadyAcked.value, again.statusCode.toString());
  await new Promise((r) => setTimeout(r, 1500));
  assert.equal(alarmEvents().length, before, "no event for the refused acknowledgement");
  assert.equal((await simCommand(run, { cmd: "calls" })).calls.length, callsBefore);
  await subscription.terminate();
});

// Every alarm a client receives can be tracked and acknowledged: the PLC's
// JSON alarm of the demo, the configured limit alarm and the event logger's
// condition; each answers a second Acknowledge as already acknowledged and
// sends one event per acknowledgement.
test("the demo's alarms carry their condition fields and take one acknowledgement each", async () => {
  const fields = ["EventId", "EventType", "SourceName", "Message", "ConditionId", "ConditionName", "Retain",
    "ActiveState.Id", "AckedState.Id", "ConfirmedState.Id", "EnabledState.Id", "Comment", "ClientUserId"];
  const { subscription, events } = await watchServerEvents(admin, fields);
  // Cool, then hot: the configured limit alarm and the event logger's alarm rise.
  await simCommand(run, { cmd: "set", target: "PLC1", symbol: "MAIN.rTemperature", value: 20 });
  await new Promise((r) => setTimeout(r, 3000));
  const mark = events.length;
  await simCommand(run, { cmd: "set", target: "PLC1", symbol: "MAIN.rTemperature", value: 95 });
  // The demo's door alarm, as its simulator sends it.
  const simConfig = JSON.parse(readFileSync(join(demoDir, "sim.json"), "utf8"));
  const door = simConfig.serverCalls.find((c) => c.alarm?.customData?.Message === "Door open");
  assert.equal((await simCommand(run, { cmd: "call-server", alarm: door.alarm })).result, "0x0");
  const named = (name) => events.slice(mark).filter((e) => e.ConditionName === name);
  // The PLC answers an acknowledgement of its alarm with the fields it sends;
  // the server's own conditions carry the comment and who gave it.
  const sources = [
    { name: "DoorAlarm", message: "Door open", byServer: false },
    { name: "Temperature", message: null, byServer: true },
    { name: "Temperature high", message: "Temperature high", byServer: true },
  ];
  for (const source of sources) {
    await until(async () => named(source.name).some((e) => e["ActiveState.Id"] === true), 30000, source.name);
    const raised = named(source.name).filter((e) => e["ActiveState.Id"] === true).at(-1);
    assert.ok(raised.ConditionId && raised.ConditionId.toString() !== "ns=0;i=0", `${source.name}: ConditionId`);
    assert.equal(raised.Retain, true, `${source.name}: Retain`);
    assert.equal(raised["EnabledState.Id"], true, `${source.name}: EnabledState`);
    assert.equal(raised["AckedState.Id"], false, `${source.name}: AckedState`);
    if (source.message) assert.equal(raised.Message?.text, source.message);
    const conditionId = raised.ConditionId.toString();
    const count = named(source.name).length;
    const ack = await callConditionMethod(admin, conditionId, "ns=0;i=9111", raised.EventId, { text: "seen" });
    assert.equal(ack.statusCode.value, StatusCodes.Good.value, `${source.name}: ${ack.statusCode.toString()}`);
    await until(async () => named(source.name).some((e) => e["AckedState.Id"] === true), 20000, `${source.name} acknowledged`);
    await new Promise((r) => setTimeout(r, 1500));
    const after = named(source.name).slice(count);
    assert.equal(after.length, 1, `${source.name}: one event for the acknowledgement, got ${after.length}`);
    if (source.byServer) {
      assert.equal(after[0].Comment?.text, "seen", `${source.name}: Comment`);
      assert.equal(after[0].ClientUserId, "admin", `${source.name}: ClientUserId of the acknowledgement`);
    }
    const again = await callConditionMethod(admin, conditionId, "ns=0;i=9111", after[0].EventId, { text: "again" });
    assert.equal(again.statusCode.value, StatusCodes.BadConditionBranchAlreadyAcked.value,
      `${source.name}: ${again.statusCode.toString()}`);
    await new Promise((r) => setTimeout(r, 1000));
    assert.equal(named(source.name).length, count + 1, `${source.name}: no event for the second acknowledgement`);
    assert.ok(!named(source.name).some((e) => e.ConditionName?.startsWith(".")), "named by its text");
    if (source.byServer) {
      // A comment, too, names who gave it.
      const commented = named(source.name).length;
      const comment = await callConditionMethod(admin, conditionId, "ns=0;i=9029", after[0].EventId, { text: "noted" });
      assert.equal(comment.statusCode.value, StatusCodes.Good.value, `${source.name}: ${comment.statusCode.toString()}`);
      await until(async () => named(source.name).length > commented, 20000, `${source.name} commented`);
      const noted = named(source.name).at(-1);
      assert.equal(noted.Comment?.text, "noted", `${source.name}: Comment`);
      assert.equal(noted.ClientUserId, "admin", `${source.name}: ClientUserId of the comment`);
    }
    // Confirmed once where it waits for a confirmation: one event, and a second Confirm is refused.
    if (raised["ConfirmedState.Id"] !== false) continue;
    const confirmedAt = named(source.name).length;
    const last = named(source.name).at(-1);
    const confirm = await callConditionMethod(admin, conditionId, "ns=0;i=9113", last.EventId, { text: "done" });
    assert.equal(confirm.statusCode.value, StatusCodes.Good.value, `${source.name}: ${confirm.statusCode.toString()}`);
    await until(async () => named(source.name).some((e) => e["ConfirmedState.Id"] === true), 20000, `${source.name} confirmed`);
    await new Promise((r) => setTimeout(r, 1500));
    const confirmed = named(source.name).slice(confirmedAt);
    assert.equal(confirmed.length, 1, `${source.name}: one event for the confirmation, got ${confirmed.length}`);
    const twice = await callConditionMethod(admin, conditionId, "ns=0;i=9113", confirmed[0].EventId, { text: "again" });
    assert.equal(twice.statusCode.value, StatusCodes.BadConditionBranchAlreadyConfirmed.value,
      `${source.name}: ${twice.statusCode.toString()}`);
  }
  await subscription.terminate();
});

test("namespace 0 describes its enumerations and structures", async () => {
  const read = async (id) => {
    const dv = await admin.read({ nodeId: id, attributeId: AttributeIds.DataTypeDefinition });
    assert.equal(dv.statusCode.value, StatusCodes.Good.value, `${id}: ${dv.statusCode.toString()}`);
    return dv.value.value;
  };
  const nodeClass = await read("ns=0;i=257");
  assert.deepEqual(nodeClass.fields.map((f) => [f.name, Array.isArray(f.value) ? f.value[1] : Number(f.value)]).slice(0, 3),
    [["Unspecified", 0], ["Object", 1], ["Variable", 2]]);
  const state = await read("ns=0;i=852");
  assert.deepEqual(state.fields.map((f) => f.name),
    ["Running", "Failed", "NoConfiguration", "Suspended", "Shutdown", "Test", "CommunicationFault", "Unknown"]);
  const pair = await read("ns=0;i=14533");
  assert.deepEqual(pair.fields.map((f) => f.name), ["Key", "Value"]);
  // A field that takes subtypes in a structure with subtyped values says so by IsOptional.
  const published = await read("ns=0;i=15578");
  assert.equal(published.structureType, 3, "StructureWithSubtypedValues");
  const source = published.fields.find((f) => f.name === "DataSetSource");
  assert.equal(source.isOptional, true);
  assert.ok(published.fields.filter((f) => f.name !== "DataSetSource").every((f) => !f.isOptional));
});

test("a matrix takes only values of its own dimensions", async () => {
  const table = await namespaceTable(admin);
  const plc = table.findIndex((uri) => uri.endsWith(":Ua:PLC1"));
  const nodeId = `ns=${plc};s=MAIN.aMatrix`;
  const write = (arrayType, dimensions) =>
    admin.write({
      nodeId,
      attributeId: AttributeIds.Value,
      value: { value: { dataType: DataType.Float, arrayType, dimensions, value: new Float32Array([1, 2, 3, 4, 5, 6]) } },
    });
  for (const [arrayType, dimensions, what] of [
    [VariantArrayType.Array, undefined, "a flat array"],
    [VariantArrayType.Matrix, [3, 2], "a 3x2 matrix"],
    [VariantArrayType.Matrix, [1, 6], "a 1x6 matrix"],
  ]) {
    const s = await write(arrayType, dimensions);
    assert.equal(s.value, StatusCodes.BadTypeMismatch.value, `${what}: ${s.toString()}`);
  }
  const good = await write(VariantArrayType.Matrix, [2, 3]);
  assert.equal(good.value, StatusCodes.Good.value, good.toString());
  const back = await admin.read({ nodeId, attributeId: AttributeIds.Value });
  assert.deepEqual(back.value.dimensions, [2, 3]);
  assert.deepEqual(Array.from(back.value.value), [1, 2, 3, 4, 5, 6]);
});

// An index range into a text counts its characters, so a part never cuts a
// character of more than one UTF-8 byte: on the PLC's WSTRING (read) and on
// the nodeset's text bound to the PLC's STRING (written in place).
test("index ranges of texts count characters", async () => {
  const table = await namespaceTable(admin);
  const plc = table.findIndex((uri) => uri.endsWith(":Ua:PLC1"));
  const read = async (nodeId, indexRange) => {
    const dv = await admin.read({ nodeId, attributeId: AttributeIds.Value, indexRange });
    assert.equal(dv.statusCode.value, StatusCodes.Good.value, `${nodeId} [${indexRange}]: ${dv.statusCode.toString()}`);
    return dv.value.value;
  };
  const wide = `ns=${plc};s=MAIN.wsText`;
  const original = await read(wide);
  assert.equal(original, "Grüße");
  for (const [range, part] of [["1:2", "rü"], ["3", "ß"], ["2:9", "üße"]]) assert.equal(await read(wide, range), part, range);

  const text = `ns=${ovenNs};s=Oven.Text`;
  const write = (value, indexRange) =>
    admin.write({ nodeId: text, attributeId: AttributeIds.Value, indexRange, value: { value: { dataType: DataType.String, value } } });
  const before = await read(text);
  try {
    assert.equal((await write("Grüße")).value, StatusCodes.Good.value);
    const s = await write("ss", "2:3");
    assert.equal(s.value, StatusCodes.Good.value, s.toString());
    assert.equal(await read(text), "Grsse");
    const short = await write("s", "0:1");
    assert.equal(short.value, StatusCodes.BadIndexRangeDataMismatch.value, short.toString());
  } finally {
    await write(before);
  }
});

test("structures and function blocks of the PLC read as structures of their PLC types", async () => {
  const table = await namespaceTable(admin);
  const plc = table.findIndex((uri) => uri.endsWith(":Ua:PLC1"));
  assert.ok(plc > 0, `the PLC's namespace in ${table}`);
  const motor = await admin.read({ nodeId: `ns=${plc};s=MAIN.stMotor`, attributeId: AttributeIds.Value });
  assert.equal(motor.statusCode.value, StatusCodes.Good.value, motor.statusCode.toString());
  const fields = (v) => Object.fromEntries(Object.entries(v.toJSON ? v.toJSON() : v).map(([k, x]) => [k.toLowerCase(), x]));
  const m = fields(motor.value.value);
  assert.equal(m.bon, true);
  assert.equal(m.rspeed, 1450.5);
  assert.equal(m.nerrors, 0);
  for (const fb of ["MAIN.fbDrive", "MAIN.fbOvenAlarm"]) {
    const r = await admin.read({ nodeId: `ns=${plc};s=${fb}`, attributeId: AttributeIds.Value });
    assert.equal(r.statusCode.value, StatusCodes.Good.value, `${fb}: ${r.statusCode.toString()}`);
    assert.ok("nstate" in fields(r.value.value), fb);
  }
  // The data type describes the PLC type's members.
  const type = await admin.read({ nodeId: `ns=${plc};s=MAIN.stMotor`, attributeId: AttributeIds.DataType });
  const definition = await admin.read({ nodeId: type.value.value, attributeId: AttributeIds.DataTypeDefinition });
  assert.deepEqual(definition.value.value.fields.map((f) => f.name), ["bOn", "rSpeed", "nErrors"]);

  // An array of structures reads as an array of them; a structure holding one
  // carries it as a member.
  const motors = await admin.read({ nodeId: `ns=${plc};s=MAIN.aMotors`, attributeId: AttributeIds.Value });
  assert.equal(motors.statusCode.value, StatusCodes.Good.value, motors.statusCode.toString());
  assert.deepEqual(Array.from(motors.value.value).map((x) => fields(x).rspeed), [100, 200, 0]);
  assert.equal(fields(motors.value.value[2]).nerrors, 3);
  const line = await admin.read({ nodeId: `ns=${plc};s=MAIN.stLine`, attributeId: AttributeIds.Value });
  assert.equal(line.statusCode.value, StatusCodes.Good.value, line.statusCode.toString());
  const l = fields(line.value.value);
  assert.equal(l.nid, 2);
  assert.deepEqual(Array.from(l.amotors).map((x) => fields(x).rspeed), [750, 1500]);

  // Both are written back as the same values they read as.
  const written = Array.from(motors.value.value);
  written[1].rSpeed = 250;
  const w = await admin.write({
    nodeId: `ns=${plc};s=MAIN.aMotors`,
    attributeId: AttributeIds.Value,
    value: { value: { dataType: DataType.ExtensionObject, arrayType: VariantArrayType.Array, value: written } },
  });
  assert.equal(w.value, StatusCodes.Good.value, w.toString());
  line.value.value.aMotors[0].rSpeed = 800;
  const wl = await admin.write({
    nodeId: `ns=${plc};s=MAIN.stLine`,
    attributeId: AttributeIds.Value,
    value: { value: { dataType: DataType.ExtensionObject, value: line.value.value } },
  });
  assert.equal(wl.value, StatusCodes.Good.value, wl.toString());
  const again = await admin.read([
    { nodeId: `ns=${plc};s=MAIN.aMotors`, attributeId: AttributeIds.Value },
    { nodeId: `ns=${plc};s=MAIN.stLine`, attributeId: AttributeIds.Value },
  ]);
  assert.deepEqual(Array.from(again[0].value.value).map((x) => fields(x).rspeed), [100, 250, 0]);
  assert.deepEqual(Array.from(fields(again[1].value.value).amotors).map((x) => fields(x).rspeed), [800, 1500]);
});

// Mistakes of a client are answered, and traced as what they are: not as
// errors of the server (the next test reads the trace).
test("a client's mistakes are answered without errors in the trace", async () => {
  const table = await namespaceTable(admin);
  const plc = table.findIndex((uri) => uri.endsWith(":Ua:PLC1"));
  const wrongType = await admin.write({
    nodeId: `ns=${plc};s=MAIN.nSetpoint`,
    attributeId: AttributeIds.Value,
    value: { value: { dataType: DataType.String, value: "fast" } },
  });
  assert.equal(wrongType.value, StatusCodes.BadTypeMismatch.value, wrongType.toString());
  const missing = await admin.read({ nodeId: `ns=${plc};s=MAIN.nothing`, attributeId: AttributeIds.Value });
  assert.equal(missing.statusCode.value, StatusCodes.BadNodeIdUnknown.value);
  const browse = await admin.browse(`ns=${plc};s=MAIN.fbDrive`);
  const methodsFolder = browse.references.find((r) => r.browseName.name === "Methods");
  const methods = await admin.browse(methodsFolder.nodeId);
  const add = methods.references.find((r) => r.browseName.name === "Add");
  const oneArgument = await admin.call({
    objectId: methodsFolder.nodeId,
    methodId: add.nodeId,
    inputArguments: [{ dataType: DataType.Int32, value: 40 }],
  });
  assert.ok(oneArgument.statusCode.isNotGood(), oneArgument.statusCode.toString());
  const noEvent = await callConditionMethod(admin, `ns=${ovenNs};s=Oven.TemperatureAlarm`, "ns=0;i=9111", Buffer.alloc(0), {
    text: "x",
  });
  assert.ok(noEvent.statusCode.isNotGood(), noEvent.statusCode.toString());
  const files = await admin.call({ objectId: "ns=0;i=2253", methodId: "ns=0;i=12873", inputArguments: [] });
  assert.ok(files.statusCode.isNotGood(), files.statusCode.toString());
});

test("the run's trace holds no errors and no refused PLC request", async () => {
  const traceFile = join(run.configDir, "srvTrace.log");
  await until(async () => existsSync(traceFile), 10000, "the trace file");
  const trace = readFileSync(traceFile, "utf8");
  assert.ok(!/refused, the sender is not admitted/.test(trace), "the PLC's first alarm is admitted");
  assert.ok(!/Quivane\/3\.1\/Boot/.test(trace), "no attempt on the runtime's boot directory");
  const lines = trace.split("\n");
  assert.ok(!/ Error /.test(trace), lines.filter((l, i) => / Error /.test(l) || / Error /.test(lines[i + 1] || "") || / Error /.test(lines[i + 2] || "")).join("\n"));
});
