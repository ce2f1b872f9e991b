// End to end: historical access of QvOpcUaServer under the runtime
// simulator. The history configuration historizes two server-wide nodes (one
// in memory, one in an SQLite database of the configuration directory); the
// node-opcua client inserts values, reads them back in pages over
// continuation points and finds the variables in the history namespace.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { join } from "node:path";
import {
  interopRequire,
  startServer,
  stopServer,
  connectClient,
  closeQuietly,
  serverConfigXml,
  plainDaConfigXml,
  everyoneMayAllXml,
  namespaceTable,
  historyReadPages,
  untilStarted,
} from "./e2e_support.mjs";

const {
  AttributeIds,
  BrowseDirection,
  StatusCodes,
  DataType,
  DataValue,
  TimestampsToReturn,
  VariantArrayType,
  HistoryReadRequest,
  HistoryReadValueId,
  ReadRawModifiedDetails,
  HistoryUpdateRequest,
} = interopRequire("node-opcua-client");
const { UpdateDataDetails, PerformUpdateType } = interopRequire("node-opcua-types");

let run;
let client;
let session;

const simConfig = {
  router: { netId: "172.16.17.18.1.1" },
  system: { version: [3, 1, 4024] },
  remoteSystems: [{ name: "Line2", netId: "10.0.0.2.1.1", address: "10.0.0.2", targets: ["PLC2"] }],
  targets: [
    { name: "PLC1", port: 851, symbols: [{ name: "MAIN.nCounter", type: "DINT", sim: { kind: "counter" } }] },
    { name: "PLC2", port: 851, symbols: [{ name: "MAIN.nLine2", type: "UDINT" }] },
  ],
};

before(async () => {
  // The program sits in a folder of its own beside a location file that
  // names the test's configuration.
  run = await startServer({
    prefix: "qv-e2e-history-",
    simConfig,
    files: (port) => ({
      "QvUaServerConfig.xml": serverConfigXml(port),
      "QvUaDaConfig.xml": plainDaConfigXml,
      "QvUaHaConfig.xml": `<?xml version="1.0"?>
<HistoryConfig>
  <HistoryController>
    <HistoryAdapter Type="Volatile" Id="1"/>
    <HistoryAdapter Type="SQLite" Id="2" SQLiteTransactionSize="2" StoragePath="[ConfigRoot]/history/h.db"/>
  </HistoryController>
  <HistoryNodes>
    <HistoryNode SamplingRate="0" MaxSamples="100" AdapterId="1" NS="urn:[NodeName]:KyrmontAutomation:QvOpcUaServer"
      NodeId="ns=1;s=Kyrmont.Quivane.UaServer.VrlNetId"/>
    <HistoryNode SamplingRate="0" MaxSamples="100" AdapterId="2" NS="urn:[NodeName]:KyrmontAutomation:QvOpcUaServer"
      NodeId="ns=1;s=Kyrmont.Quivane.UaServer.BuildId" HistoryWriteable="true"/>
  </HistoryNodes>
</HistoryConfig>
`,
      // Anonymous sessions may do everything here (reading and inserting history included).
      "QvUaSecurityConfig.xml": everyoneMayAllXml,
    }),
  });
  client = await connectClient(run);
  session = await client.createSession();
  await untilStarted(session);
});

after(async () => {
  await closeQuietly(client, session);
  await stopServer(run);
});

const vendor = (name) => `ns=1;s=Kyrmont.Quivane.UaServer.${name}`;
const t0 = Date.parse("2025-06-01T12:00:00Z");
const at = (seconds) => new Date(t0 + seconds * 1000);

// A raw read of one node's history over continuation points, `perNode` values an answer.
function rawRead(nodeId, perNode = 0) {
  return historyReadPages(
    session,
    (continuationPoint) =>
      new HistoryReadRequest({
        historyReadDetails: new ReadRawModifiedDetails({
          isReadModified: false,
          startTime: at(-10),
          endTime: at(100),
          numValuesPerNode: perNode,
          returnBounds: false,
        }),
        timestampsToReturn: TimestampsToReturn.Both,
        nodesToRead: [new HistoryReadValueId({ nodeId, continuationPoint })],
      }),
    "raw read",
  );
}

test("historized variables carry the history attributes and sit in the history folder", async () => {
  const [historizing, level, other] = await session.read([
    { nodeId: vendor("BuildId"), attributeId: AttributeIds.Historizing },
    { nodeId: vendor("BuildId"), attributeId: AttributeIds.AccessLevel },
    { nodeId: vendor("VrlNetId"), attributeId: AttributeIds.AccessLevel },
  ]);
  assert.equal(historizing.value.value, true);
  assert.equal(level.value.value & 0x0c, 0x0c);
  assert.equal(other.value.value & 0x0c, 0x04);

  const ns = (await namespaceTable(session)).indexOf("urn:KyrmontAutomation:Ua:HA");
  assert.ok(ns > 0, "the history namespace is registered");
  const browse = await session.browse({
    nodeId: `ns=${ns};s=HistoricalAccess`,
    browseDirection: BrowseDirection.Forward,
    referenceTypeId: "Organizes",
    includeSubtypes: true,
    resultMask: 63,
  });
  const names = browse.references.map((r) => r.browseName.name).sort();
  assert.deepEqual(names, ["BuildId", "VrlNetId"]);
});

test("inserted values are read back in pages over continuation points", async () => {
  const values = [11n, 22n, 33n];
  const response = await session.performMessageTransaction(
    new HistoryUpdateRequest({
      historyUpdateDetails: [
        new UpdateDataDetails({
          nodeId: vendor("BuildId"),
          performInsertReplace: PerformUpdateType.Insert,
          updateValues: values.map(
            (v, i) =>
              new DataValue({
                value: { dataType: DataType.UInt64, arrayType: VariantArrayType.Scalar, value: [0, Number(v)] },
                sourceTimestamp: at(i),
                serverTimestamp: at(i),
              }),
          ),
        }),
        new UpdateDataDetails({
          nodeId: vendor("VrlNetId"),
          performInsertReplace: PerformUpdateType.Insert,
          updateValues: [new DataValue({ value: { dataType: DataType.String, value: "x" }, sourceTimestamp: at(0) })],
        }),
      ],
    }),
  );
  assert.equal(response.results[0].statusCode.value, StatusCodes.Good.value);
  assert.deepEqual(
    response.results[0].operationResults.map((s) => s.value),
    [0, 0, 0],
  );
  assert.equal(response.results[1].statusCode.value, StatusCodes.BadNotWritable.value);

  // The database is written by the server's pool: read until all arrived.
  let seen = [];
  const end = Date.now() + 20000;
  while (Date.now() < end) {
    const { values: read, answers: pages } = await rawRead(vendor("BuildId"), 2);
    seen = read.map((v) => v.value.value[1]);
    if (seen.length === 3) {
      assert.equal(pages, 2);
      break;
    }
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
  assert.deepEqual(seen, [11, 22, 33]);
  const sourceTimes = (await rawRead(vendor("BuildId"))).values.map((v) => v.sourceTimestamp.getTime());
  assert.deepEqual(sourceTimes, [at(0).getTime(), at(1).getTime(), at(2).getTime()]);
});

// Only a start reads forward from it; only an end reads back in time from
// it, newest first; a page of numValuesPerNode values at a time.
test("a raw read given one time reads on from that time", async () => {
  const pagesOf = async (startTime, endTime, numValuesPerNode) => {
    const pages = [];
    let continuationPoint = null;
    do {
      const response = await session.historyRead(
        new HistoryReadRequest({
          historyReadDetails: new ReadRawModifiedDetails({ startTime, endTime, numValuesPerNode, returnBounds: false }),
          timestampsToReturn: TimestampsToReturn.Both,
          nodesToRead: [new HistoryReadValueId({ nodeId: vendor("BuildId"), continuationPoint })],
        }),
      );
      const r = response.results[0];
      assert.equal(r.statusCode.value, StatusCodes.Good.value, r.statusCode.toString());
      pages.push((r.historyData?.dataValues ?? []).map((v) => v.value.value[1]));
      continuationPoint = r.continuationPoint?.length ? r.continuationPoint : null;
    } while (continuationPoint);
    return pages.filter((page) => page.length > 0);
  };
  const cases = [
    { what: "end only", start: null, end: at(1.5), perNode: 2, pages: [[22, 11]] },
    { what: "end only, over continuation points", start: null, end: at(100), perNode: 2, pages: [[33, 22], [11]] },
    { what: "start only", start: at(0.5), end: null, perNode: 2, pages: [[22, 33]] },
    { what: "end before start", start: at(100), end: at(-10), perNode: 2, pages: [[33, 22], [11]] },
  ];
  for (const c of cases) assert.deepEqual(await pagesOf(c.start, c.end, c.perNode), c.pages, c.what);
});

// The database keeps a fixed-size record for every value: one of Bad status
// (a PLC that gave none) reads back with its status and without a value.
test("a value of Bad status reads back without a value", async () => {
  const response = await session.performMessageTransaction(
    new HistoryUpdateRequest({
      historyUpdateDetails: [
        new UpdateDataDetails({
          nodeId: vendor("BuildId"),
          performInsertReplace: PerformUpdateType.Insert,
          updateValues: [
            new DataValue({ statusCode: StatusCodes.BadDeviceFailure, sourceTimestamp: at(50), serverTimestamp: at(50) }),
          ],
        }),
      ],
    }),
  );
  assert.deepEqual(
    response.results[0].operationResults.map((s) => s.value),
    [0],
  );
  let stored;
  const end = Date.now() + 20000;
  while (!stored && Date.now() < end) {
    stored = (await rawRead(vendor("BuildId"))).values.find((v) => v.sourceTimestamp.getTime() === at(50).getTime());
    if (!stored) await new Promise((resolve) => setTimeout(resolve, 200));
  }
  assert.ok(stored, "the Bad value is stored");
  assert.equal(stored.statusCode.value, StatusCodes.BadDeviceFailure.value);
  assert.equal(stored.value.dataType, DataType.Null, `no value: ${stored.value.toString()}`);
});

test("SIGTERM ends server and simulator cleanly and leaves the history database", async () => {
  await session.close();
  session = undefined;
  await client.disconnect();
  client = undefined;
  run.sim.kill("SIGTERM");
  const { code } = await run.exit;
  assert.equal(code, 0);
  assert.ok(existsSync(join(run.configDir, "history", "h.db")));
});
