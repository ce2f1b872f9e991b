// Interop: historical access of the node-opcua client against the test
// server's history namespace (a memory history of 25 values per variable):
// raw, processed and at-time reads, inserts, the announced capabilities.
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
import {
  UpdateDataDetails,
  PerformUpdateType,
  ReadProcessedDetails,
  ReadAtTimeDetails,
  AggregateConfiguration,
} from "node-opcua-types";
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

function processedRequest(items, aggregates, { start = at(0), end = at(25), interval = 5000, timestamps = TimestampsToReturn.Both, configuration } = {}) {
  return new HistoryReadRequest({
    historyReadDetails: new ReadProcessedDetails({
      startTime: start,
      endTime: end,
      processingInterval: interval,
      aggregateType: aggregates,
      aggregateConfiguration: new AggregateConfiguration(configuration ?? { useServerCapabilitiesDefaults: true }),
    }),
    timestampsToReturn: timestamps,
    nodesToRead: items.map((i) => new HistoryReadValueId(i)),
  });
}

const AVERAGE = "ns=0;i=2342";
const MAXIMUM_ACTUAL_TIME = "ns=0;i=2349";

test("processed read over the wire, and what it refuses per node", async () => {
  // ReadOnly holds i * 1.5 at i seconds: the average of [5k, 5k + 5) is 7.5 k + 3.
  const response = await session.historyRead(
    processedRequest(
      [{ nodeId: node("ReadOnly") }, { nodeId: node("ReadOnly") }, { nodeId: node("None") }],
      [AVERAGE, MAXIMUM_ACTUAL_TIME, AVERAGE],
    ),
  );
  const [average, maximum, none] = response.results;
  assert.equal(average.statusCode.value, StatusCodes.Good.value);
  assert.deepEqual(values(average), [3, 10.5, 18, 25.5, 33]);
  const first = average.historyData.dataValues[0];
  assert.equal(first.sourceTimestamp.getTime(), at(0).getTime());
  assert.equal(first.statusCode.value, 0x401, "Good with the Calculated bit");
  assert.deepEqual(
    maximum.historyData.dataValues.map((v) => v.sourceTimestamp.getTime()),
    [4, 9, 14, 19, 24].map((s) => at(s).getTime()),
  );
  assert.equal(none.statusCode.value, StatusCodes.BadHistoryOperationUnsupported.value);

  const refused = await session.historyRead(
    processedRequest([{ nodeId: node("ReadOnly") }, { nodeId: node("ReadOnly") }], ["ns=0;i=2351"]),
  );
  assert.equal(refused.results[0].statusCode.value, StatusCodes.BadAggregateNotSupported.value);
  assert.equal(refused.results[1].statusCode.value, StatusCodes.BadAggregateListMismatch.value);
  // More aggregates than nodes: no node's aggregate is known, none is read.
  const surplus = await session.historyRead(
    processedRequest([{ nodeId: node("ReadOnly") }, { nodeId: node("ReadOnly") }], [AVERAGE, AVERAGE, MAXIMUM_ACTUAL_TIME]),
  );
  assert.deepEqual(
    surplus.results.map((r) => r.statusCode.value),
    [StatusCodes.BadAggregateListMismatch.value, StatusCodes.BadAggregateListMismatch.value],
  );
  const serverTimes = await session.historyRead(
    processedRequest([{ nodeId: node("ReadOnly") }], [AVERAGE], { timestamps: TimestampsToReturn.Server }),
  );
  assert.equal(serverTimes.results[0].statusCode.value, StatusCodes.BadTimestampsToReturnInvalid.value);
  const rejected = await session.historyRead(
    processedRequest([{ nodeId: node("ReadOnly") }], [AVERAGE], {
      configuration: { useServerCapabilitiesDefaults: false, percentDataBad: 101, percentDataGood: 100 },
    }),
  );
  assert.equal(rejected.results[0].statusCode.value, StatusCodes.BadAggregateConfigurationRejected.value);
});

test("processed reads continue over continuation points", async () => {
  // 2500 intervals of 10 ms: more than one answer holds.
  const request = (cp) =>
    processedRequest([{ nodeId: node("ReadOnly"), continuationPoint: cp }], ["ns=0;i=2352"], { interval: 10 });
  let response = await session.historyRead(request());
  let counted = 0;
  let intervals = 0;
  for (;;) {
    const r = response.results[0];
    assert.equal(r.statusCode.value, StatusCodes.Good.value);
    for (const v of r.historyData.dataValues) {
      intervals += 1;
      counted += v.value.value ?? 0;
    }
    if (!r.continuationPoint || r.continuationPoint.length === 0) break;
    response = await session.historyRead(request(r.continuationPoint));
  }
  assert.equal(intervals, 2500);
  assert.equal(counted, 25);
});

test("at-time read between samples", async () => {
  const response = await session.historyRead(
    new HistoryReadRequest({
      historyReadDetails: new ReadAtTimeDetails({ reqTimes: [at(2.5), at(7), at(-5)], useSimpleBounds: false }),
      timestampsToReturn: TimestampsToReturn.Both,
      nodesToRead: [new HistoryReadValueId({ nodeId: node("ReadOnly") })],
    }),
  );
  const [between, raw, before] = response.results[0].historyData.dataValues;
  assert.equal(between.value.value, 3.75);
  assert.equal(between.statusCode.value, 0x402, "Good with the Interpolated bit");
  assert.equal(between.sourceTimestamp.getTime(), at(2.5).getTime());
  assert.equal(raw.value.value, 10.5);
  assert.equal(raw.statusCode.value, StatusCodes.Good.value);
  assert.equal(before.statusCode.value, StatusCodes.BadNoData.value);
});

test("the server announces its aggregates and history capabilities", async () => {
  for (const folder of ["ns=0;i=2997", "ns=0;i=11201"]) {
    const browse = await session.browse({ nodeId: folder, referenceTypeId: "Organizes", includeSubtypes: true, resultMask: 63 });
    const names = browse.references.map((r) => r.browseName.name);
    for (const name of ["Interpolative", "Average", "TimeAverage", "Total", "Minimum", "Maximum", "MinimumActualTime",
      "MaximumActualTime", "Range", "Count", "Start", "End", "Delta", "DurationGood", "DurationBad", "PercentGood",
      "PercentBad", "WorstQuality"])
      assert.ok(names.includes(name), `${folder} lists ${name}`);
    assert.equal(names.length, 18);
  }
  const [data, events, maxValues] = await session.read([
    { nodeId: "ns=0;i=11193", attributeId: AttributeIds.Value },
    { nodeId: "ns=0;i=11242", attributeId: AttributeIds.Value },
    { nodeId: "ns=0;i=11273", attributeId: AttributeIds.Value },
  ]);
  assert.equal(data.value.value, true);
  assert.equal(events.value.value, false);
  assert.equal(maxValues.value.value, 10000);
});
