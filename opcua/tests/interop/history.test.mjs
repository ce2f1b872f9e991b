// Interop: historical access of the node-opcua client against the test
// server's history namespace (a memory history of 25 values per variable).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import {
  AttributeIds,
  StatusCodes,
  DataType,
  TimestampsToReturn,
  HistoryReadRequest,
  HistoryReadValueId,
  ReadRawModifiedDetails,
  HistoryUpdateRequest,
  DataValue,
} from "node-opcua-client";
// Types the client package does not re-export.
import { UpdateDataDetails, PerformUpdateType } from "node-opcua-types";
import { TestServer, newClient } from "./harness.mjs";

const server = new TestServer();
let client;
let session;
let ns;
const t0 = Date.parse("2024-01-01T00:00:00Z");
const at = (seconds) => new Date(t0 + seconds * 1000);

before(async () => {
  await server.start();
  client = newClient();
  await client.connect(server.url);
  session = await client.createSession();
  const table = await session.read({ nodeId: "ns=0;i=2255", attributeId: AttributeIds.Value });
  ns = table.value.value.indexOf("urn:QvOpcUaTestServer:History");
  assert.ok(ns > 0, "the history namespace is registered");
});

after(async () => {
  if (session) await session.close();
  if (client) await client.disconnect();
  await server.stop();
});

const node = (name) => `ns=${ns};s=History.${name}`;

function rawRequest(items, { start = at(0), end = at(100), perNode = 0, bounds = false, release = false } = {}) {
  return new HistoryReadRequest({
    historyReadDetails: new ReadRawModifiedDetails({
      isReadModified: false,
      startTime: start,
      endTime: end,
      numValuesPerNode: perNode,
      returnBounds: bounds,
    }),
    timestampsToReturn: TimestampsToReturn.Both,
    releaseContinuationPoints: release,
    nodesToRead: items.map((i) => new HistoryReadValueId(i)),
  });
}

const values = (result) => result.historyData.dataValues.map((v) => v.value.value);

test("attributes announce the history", async () => {
  const [historizing, level, userLevel] = await session.read([
    { nodeId: node("Double"), attributeId: AttributeIds.Historizing },
    { nodeId: node("Double"), attributeId: AttributeIds.AccessLevel },
    { nodeId: node("ReadOnly"), attributeId: AttributeIds.UserAccessLevel },
  ]);
  assert.equal(historizing.value.value, true);
  assert.equal(level.value.value & 0x0c, 0x0c);
  assert.equal(userLevel.value.value & 0x0c, 0x04);
});

test("raw read pages through continuation points", async () => {
  const seen = [];
  let response = await session.historyRead(rawRequest([{ nodeId: node("Double") }], { perNode: 10 }));
  let pages = 0;
  for (;;) {
    const r = response.results[0];
    assert.equal(r.statusCode.value, StatusCodes.Good.value);
    seen.push(...values(r));
    pages += 1;
    if (!r.continuationPoint || r.continuationPoint.length === 0) break;
    response = await session.historyRead(
      rawRequest([{ nodeId: node("Double"), continuationPoint: r.continuationPoint }], { perNode: 10 }),
    );
  }
  assert.equal(pages, 3);
  assert.deepEqual(seen, Array.from({ length: 25 }, (_, i) => i * 1.5));

  // A released continuation point cannot be used again.
  response = await session.historyRead(rawRequest([{ nodeId: node("Double") }], { perNode: 5 }));
  const cp = response.results[0].continuationPoint;
  assert.ok(cp && cp.length > 0);
  const released = await session.historyRead(rawRequest([{ nodeId: node("Double"), continuationPoint: cp }], { release: true }));
  assert.equal(released.results[0].statusCode.value, StatusCodes.Good.value);
  const again = await session.historyRead(rawRequest([{ nodeId: node("Double"), continuationPoint: cp }]));
  assert.equal(again.results[0].statusCode.value, StatusCodes.BadContinuationPointInvalid.value);
});

test("raw read of a range with bounds, and per-node errors", async () => {
  const response = await session.historyRead(
    rawRequest(
      [{ nodeId: node("Double") }, { nodeId: node("None") }, { nodeId: `ns=${ns};s=History.Missing` }],
      { start: at(5), end: at(7), bounds: true },
    ),
  );
  assert.deepEqual(values(response.results[0]), [4 * 1.5, 5 * 1.5, 6 * 1.5, 7 * 1.5, 8 * 1.5]);
  const first = response.results[0].historyData.dataValues[0];
  assert.equal(first.sourceTimestamp.getTime(), at(4).getTime());
  assert.equal(response.results[1].statusCode.value, StatusCodes.BadHistoryOperationUnsupported.value);
  assert.equal(response.results[2].statusCode.value, StatusCodes.BadNodeIdUnknown.value);
});

test("insert adds values, and refuses existing times and read-only history", async () => {
  const update = (name, seconds, value) =>
    new UpdateDataDetails({
      nodeId: node(name),
      performInsertReplace: PerformUpdateType.Insert,
      updateValues: [
        new DataValue({ value: { dataType: DataType.Double, value }, sourceTimestamp: at(seconds), serverTimestamp: at(seconds) }),
      ],
    });
  const response = await session.performMessageTransaction(
    new HistoryUpdateRequest({
      historyUpdateDetails: [update("Double", 30, 99.5), update("Double", 3, 1), update("ReadOnly", 31, 1)],
    }),
  );
  assert.equal(response.results[0].statusCode.value, StatusCodes.Good.value);
  assert.equal(response.results[0].operationResults[0].value, StatusCodes.GoodEntryInserted.value);
  assert.equal(response.results[1].operationResults[0].value, StatusCodes.BadEntryExists.value);
  assert.equal(response.results[2].statusCode.value, StatusCodes.BadNotWritable.value);

  const read = await session.historyRead(rawRequest([{ nodeId: node("Double") }], { start: at(24), end: at(40) }));
  assert.deepEqual(values(read.results[0]), [24 * 1.5, 99.5]);
});
