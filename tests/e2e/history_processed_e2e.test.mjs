// End to end: processed and at-time history reads of PLC variables of
// QvOpcUaServer under the runtime simulator. One PLC variable keeps its
// history in SQLite and gets a known series (with gaps, Bad and Uncertain
// values) by history insert; another is sampled into the memory history. The
// node-opcua client reads every aggregate and compares each interval with
// what this file computes from the raw values on its own.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import {
  interopRequire,
  until,
  startServer,
  stopServer,
  connectClient,
  closeQuietly,
  serverConfigXml,
  plcDaConfigXml,
  everyoneMayAllXml,
  namespaceTable,
  historyReadPages,
  untilStarted,
} from "./e2e_support.mjs";

const {
  StatusCodes,
  DataType,
  DataValue,
  TimestampsToReturn,
  HistoryReadRequest,
  HistoryReadValueId,
  ReadRawModifiedDetails,
  HistoryUpdateRequest,
} = interopRequire("node-opcua-client");
const { UpdateDataDetails, PerformUpdateType, ReadProcessedDetails, ReadAtTimeDetails, AggregateConfiguration } =
  interopRequire("node-opcua-types");

let run;
let client;
let session;
let plcNs;

const simConfig = {
  router: { netId: "172.16.17.18.1.1" },
  system: { version: [3, 1, 4024] },
  targets: [
    {
      name: "PLC1",
      port: 851,
      cycleMs: 10,
      symbols: [
        { name: "MAIN.fLevel", type: "LREAL", value: 0 },
        { name: "MAIN.nCounter", type: "DINT", sim: { kind: "counter" } },
      ],
    },
  ],
};

const plc = 'NS="urn:[NodeName]:KyrmontAutomation:Ua:PLC1"';

before(async () => {
  run = await startServer({
    prefix: "qv-e2e-processed-",
    simConfig,
    files: (port) => ({
      "QvUaServerConfig.xml": serverConfigXml(port),
      "QvUaDaConfig.xml": plcDaConfigXml,
      "QvUaHaConfig.xml": `<?xml version="1.0"?>
<HistoryConfig>
  <HistoryController>
    <HistoryAdapter Type="Volatile" Id="1"/>
    <HistoryAdapter Type="SQLite" Id="2" SQLiteTransactionSize="1" StoragePath="[ConfigRoot]/history/h.db"/>
  </HistoryController>
  <HistoryNodes>
    <HistoryNode SamplingRate="0" MaxSamples="1000" AdapterId="2" ${plc} NodeId="ns=2;s=MAIN.fLevel" HistoryWriteable="true"/>
    <HistoryNode SamplingRate="100" MaxSamples="2000" AdapterId="1" ${plc} NodeId="ns=2;s=MAIN.nCounter"/>
  </HistoryNodes>
</HistoryConfig>
`,
      "QvUaSecurityConfig.xml": everyoneMayAllXml,
    }),
  });
  client = await connectClient(run);
  session = await client.createSession();
  await untilStarted(session);
  plcNs = (await namespaceTable(session)).findIndex((u) => u.endsWith(":KyrmontAutomation:Ua:PLC1"));
  assert.ok(plcNs > 0, "the PLC namespace is registered");
});

after(async () => {
  await closeQuietly(client, session);
  await stopServer(run);
});

const plcNode = (name) => `ns=${plcNs};s=${name}`;
const t0 = Date.parse("2025-06-01T12:00:00Z");
const at = (seconds) => new Date(t0 + seconds * 1000);

// ---------------------------------------------------------------- reference computation
// Everything below works on points { t (ms), v, status } in time order.
const GOOD = 0x00000000;
const UNCERTAIN = 0x40a40000; // Uncertain_DataSubNormal
const BAD = 0x80000000;
const BAD_NO_DATA = StatusCodes.BadNoData.value;
const CALCULATED = 0x401;
const INTERPOLATED = 0x402;
const PARTIAL = 0x404;
const MULTI = 0x410;

const severity = (status) => (status >>> 30 === 0 ? 0 : status >>> 30 === 1 ? 1 : 2);
const withBits = (status, bits) => (bits && severity(status) < 2 ? (status | bits) >>> 0 : status);

class Reference {
  constructor(points, { treatUncertainAsBad = true, percentDataBad = 100, percentDataGood = 100 } = {}) {
    this.p = points;
    this.tuab = treatUncertainAsBad;
    this.pdb = percentDataBad;
    this.pdg = percentDataGood;
  }
  usable(x) {
    const s = severity(x.status);
    return s === 0 || (s === 1 && !this.tuab);
  }
  lastUsableAtOrBefore(T) {
    for (let i = this.p.length - 1; i >= 0; i--) if (this.p[i].t <= T && this.usable(this.p[i])) return this.p[i];
    return null;
  }
  firstUsableAfter(T) {
    return this.p.find((x) => x.t > T && this.usable(x)) ?? null;
  }
  // Interpolated bounding value at T (sloped unless stepped).
  bound(T, stepped = false) {
    const p = this.lastUsableAtOrBefore(T);
    if (!p) return null;
    if (p.t === T) return { v: p.v, status: severity(p.status) === 1 ? UNCERTAIN : GOOD, raw: true };
    const q = this.firstUsableAfter(T);
    if (!q) return { v: p.v, status: UNCERTAIN, raw: false }; // extrapolated
    if (stepped) {
      const skipped = this.p.some((x) => x.t > p.t && x.t <= T);
      return { v: p.v, status: skipped || severity(p.status) === 1 ? UNCERTAIN : GOOD, raw: false };
    }
    const skipped = this.p.some((x) => x.t > p.t && x.t < q.t);
    const uncertain = skipped || severity(p.status) === 1 || severity(q.status) === 1;
    return { v: p.v + ((q.v - p.v) * (T - p.t)) / (q.t - p.t), status: uncertain ? UNCERTAIN : GOOD, raw: false };
  }
  percentValues(total, bad) {
    if (bad === 0) return GOOD;
    if (bad * 100 >= this.pdb * total) return BAD;
    if ((total - bad) * 100 >= this.pdg * total) return GOOD;
    return UNCERTAIN;
  }
  // The expected result of one interval: { status, value, time }.
  interval(name, s, e, length) {
    const inside = this.p.filter((x) => x.t >= s && x.t < e);
    const n = inside.length;
    const hasBefore = this.p.some((x) => x.t < s);
    const hasLater = this.p.some((x) => x.t >= e);
    const beforeData = !this.p.some((x) => x.t < e);
    const afterData = !this.p.some((x) => x.t >= s);
    const partial = e - s < length || (n > 0 && (!hasBefore || !hasLater)) ? PARTIAL : 0;
    const noData = { status: BAD_NO_DATA, value: null, time: s };
    const usable = inside.filter((x) => this.usable(x));
    switch (name) {
      case "Interpolative": {
        const b = this.bound(s);
        return b ? { status: withBits(b.status, b.raw ? 0 : INTERPOLATED), value: b.v, time: s } : noData;
      }
      case "TimeAverage":
      case "Total": {
        if (beforeData) return noData;
        const sb = this.bound(s);
        const curve = [];
        let uncertain = false;
        if (sb) {
          curve.push([s, sb.v]);
          uncertain = sb.status !== GOOD;
        }
        for (const x of inside) {
          if (!this.usable(x)) {
            uncertain = true;
            continue;
          }
          if (severity(x.status) === 1) uncertain = true;
          if (x.t === s && sb) continue;
          curve.push([x.t, x.v]);
        }
        if (curve.length === 0) return noData;
        const eb = this.bound(e);
        if (eb) {
          curve.push([e, eb.v]);
          if (eb.status !== GOOD) uncertain = true;
        }
        let area = 0;
        for (let i = 1; i < curve.length; i++) area += ((curve[i - 1][1] + curve[i][1]) / 2) * (curve[i][0] - curve[i - 1][0]);
        const covered = curve[curve.length - 1][0] - curve[0][0];
        const value = name === "Total" ? area / 1000 : area / covered;
        const bits = CALCULATED | (partial || !sb ? PARTIAL : 0);
        return { status: withBits(uncertain ? UNCERTAIN : GOOD, bits), value, time: s };
      }
      case "Average": {
        if (usable.length === 0) return noData;
        const status = this.percentValues(n, n - usable.length);
        const value = usable.reduce((a, x) => a + x.v, 0) / usable.length;
        return { status: withBits(status, CALCULATED), value: severity(status) === 2 ? null : value, time: s };
      }
      case "Count": {
        if (n === 0) {
          if (beforeData || afterData) return noData;
          return { status: withBits(GOOD, CALCULATED | partial), value: 0, time: s };
        }
        const status = this.percentValues(n, n - usable.length);
        return { status: withBits(status, CALCULATED | partial), value: severity(status) === 2 ? null : usable.length, time: s };
      }
      case "Minimum":
      case "Maximum":
      case "MinimumActualTime":
      case "MaximumActualTime":
      case "Range": {
        if (usable.length === 0) return noData;
        const skipped = usable.length < n;
        const min = usable.reduce((a, x) => (x.v < a.v ? x : a));
        const max = usable.reduce((a, x) => (x.v > a.v ? x : a));
        if (name === "Range") {
          const uncertain = skipped || severity(min.status) === 1 || severity(max.status) === 1;
          return { status: withBits(uncertain ? UNCERTAIN : GOOD, CALCULATED | partial), value: max.v - min.v, time: s };
        }
        const x = name.startsWith("Minimum") ? min : max;
        const multi = usable.filter((y) => y.v === x.v).length > 1 ? MULTI : 0;
        const uncertain = skipped || severity(x.status) === 1;
        const status = uncertain ? UNCERTAIN : GOOD;
        if (name === "Minimum" || name === "Maximum") {
          const calculated = uncertain || x.t !== s ? CALCULATED : 0;
          return { status: withBits(status, calculated | multi | partial), value: x.v, time: s };
        }
        return { status: withBits(status, (uncertain ? CALCULATED : 0) | multi | partial), value: x.v, time: x.t };
      }
      case "Start":
      case "End": {
        if (n === 0) return noData;
        const x = name === "Start" ? inside[0] : inside[n - 1];
        return { status: withBits(x.status, partial), value: severity(x.status) === 2 ? undefined : x.v, time: x.t };
      }
      case "Delta": {
        if (usable.length === 0) return noData;
        const first = inside.indexOf(usable[0]);
        const last = inside.indexOf(usable[usable.length - 1]);
        const uncertain = first > 0 || last < n - 1;
        return {
          status: withBits(uncertain ? UNCERTAIN : GOOD, CALCULATED | partial),
          value: usable[usable.length - 1].v - usable[0].v,
          time: s,
        };
      }
      case "DurationGood":
      case "DurationBad":
      case "PercentGood":
      case "PercentBad": {
        if (beforeData || afterData) return noData;
        const atOrBefore = this.p.filter((x) => x.t <= s).pop();
        let good = 0;
        let from = s;
        let regionGood = atOrBefore ? this.usable(atOrBefore) : false;
        for (const x of inside) {
          if (x.t > from) {
            if (regionGood) good += x.t - from;
            from = x.t;
          }
          regionGood = this.usable(x);
        }
        if (regionGood) good += e - from;
        const ms = name.endsWith("Good") ? good : e - s - good;
        const value = name.startsWith("Duration") ? ms : (ms * 100) / (e - s);
        return { status: withBits(GOOD, CALCULATED | partial), value, time: s };
      }
      case "WorstQuality": {
        if (n === 0) return noData;
        const worst = Math.max(...inside.map((x) => severity(x.status)));
        const first = inside.find((x) => severity(x.status) === worst);
        const multi = inside.filter((x) => severity(x.status) === worst).length > 1 ? MULTI : 0;
        return { status: withBits(GOOD, CALCULATED | partial | multi), value: first.status, time: s };
      }
    }
    throw new Error(`no reference for ${name}`);
  }
  // All intervals of [start, end) (ms) in steps of `interval` ms (0: one).
  intervals(name, start, end, interval) {
    const length = interval > 0 && interval < end - start ? interval : end - start;
    const out = [];
    for (let s = start; s < end; s += length) out.push(this.interval(name, s, Math.min(s + length, end), length));
    return out;
  }
}

const AGGREGATES = {
  Interpolative: 2341,
  Average: 2342,
  TimeAverage: 2343,
  Total: 2344,
  Minimum: 2346,
  Maximum: 2347,
  MinimumActualTime: 2348,
  MaximumActualTime: 2349,
  Range: 2350,
  Count: 2352,
  Start: 2357,
  End: 2358,
  Delta: 2359,
  DurationGood: 2360,
  DurationBad: 2361,
  PercentGood: 2362,
  PercentBad: 2363,
  WorstQuality: 2364,
};

// Every value of a processed read of one node, over its continuation points.
async function readProcessed(nodeId, name, start, end, interval, configuration) {
  const request = (continuationPoint) =>
    new HistoryReadRequest({
      historyReadDetails: new ReadProcessedDetails({
        startTime: start,
        endTime: end,
        processingInterval: interval,
        aggregateType: [`ns=0;i=${AGGREGATES[name]}`],
        aggregateConfiguration: new AggregateConfiguration(configuration ?? { useServerCapabilitiesDefaults: true }),
      }),
      timestampsToReturn: TimestampsToReturn.Source,
      nodesToRead: [new HistoryReadValueId({ nodeId, continuationPoint })],
    });
  return historyReadPages(session, request, name);
}

async function readRawAll(nodeId, start, end) {
  const request = (continuationPoint) =>
    new HistoryReadRequest({
      historyReadDetails: new ReadRawModifiedDetails({ isReadModified: false, startTime: start, endTime: end, numValuesPerNode: 0, returnBounds: true }),
      timestampsToReturn: TimestampsToReturn.Both,
      nodesToRead: [new HistoryReadValueId({ nodeId, continuationPoint })],
    });
  const { values: out } = await historyReadPages(session, request, "raw read");
  return out.map((v) => ({ t: preciseTime(v), v: Number(v.value.value), status: v.statusCode.value >>> 0 }));
}

// The source time stamp in milliseconds with the 100 ns the server keeps.
const preciseTime = (v) => v.sourceTimestamp.getTime() + (v.sourcePicoseconds ?? 0) / 1e9;

// Times agree to a microsecond and values to the relative tolerance (times
// of sampled values carry more digits than a double of milliseconds holds).
function compare(name, got, want, where, tolerance = 1e-9) {
  assert.equal(got.length, want.length, `${name}: number of intervals`);
  for (let i = 0; i < want.length; i++) {
    const g = got[i];
    const w = want[i];
    const label = `${name} interval ${i} ${where}`;
    assert.equal(g.statusCode.value >>> 0, w.status >>> 0, `${label}: status ${g.statusCode.toString()}`);
    assert.ok(Math.abs(preciseTime(g) - w.time) < 1e-3, `${label}: time ${preciseTime(g)} != ${w.time}`);
    if (w.value === null) {
      assert.ok(g.value.dataType === DataType.Null, `${label}: no value`);
    } else if (w.value !== undefined) {
      const value = name === "WorstQuality" ? g.value.value.value : Number(g.value.value);
      assert.ok(Math.abs(value - w.value) <= tolerance * Math.max(1, Math.abs(w.value)), `${label}: ${value} != ${w.value}`);
    }
  }
}

// ---------------------------------------------------------------- the series
// Seconds, value, status; 20 .. 34 s hold nothing.
const SERIES = [
  [0, 10, GOOD],
  [3, 14, GOOD],
  [5, 0, StatusCodes.BadSensorFailure.value],
  [7, 20, GOOD],
  [9, 25, StatusCodes.UncertainLastUsableValue.value],
  [12, 30, GOOD],
  [13, 30, GOOD],
  [19, 12, GOOD],
  [34, 5, GOOD],
  [38, 9, GOOD],
  [44, 0, StatusCodes.BadCommunicationError.value],
  [52, 16, GOOD],
  [53, 18, StatusCodes.UncertainSensorNotAccurate.value],
  [60, 22, GOOD],
];
const points = SERIES.map(([s, v, status]) => ({ t: at(s).getTime(), v, status: status >>> 0 }));

test("the series is inserted into the SQLite history of a PLC variable", async () => {
  const response = await session.performMessageTransaction(
    new HistoryUpdateRequest({
      historyUpdateDetails: [
        new UpdateDataDetails({
          nodeId: plcNode("MAIN.fLevel"),
          performInsertReplace: PerformUpdateType.Insert,
          updateValues: SERIES.map(
            ([s, v, status]) =>
              new DataValue({ value: { dataType: DataType.Double, value: v }, statusCode: status, sourceTimestamp: at(s) }),
          ),
        }),
      ],
    }),
  );
  assert.equal(response.results[0].statusCode.value, StatusCodes.Good.value);
  // The database is written by the server's pool: read until all arrived.
  await until(async () => (await readRawAll(plcNode("MAIN.fLevel"), at(-10), at(100))).length === SERIES.length, 20000, "the inserted values");
  const stored = await readRawAll(plcNode("MAIN.fLevel"), at(-10), at(100));
  assert.deepEqual(stored.map((p) => p.status), points.map((p) => p.status));
});

test("every aggregate over intervals with gaps, Bad and Uncertain values", async () => {
  const reference = new Reference(points);
  // From before the data to after it, 7.5 s apart: the last interval is short.
  const [start, end, interval] = [at(-7.5), at(68), 7500];
  for (const name of Object.keys(AGGREGATES)) {
    const { values } = await readProcessed(plcNode("MAIN.fLevel"), name, start, end, interval);
    compare(name, values, reference.intervals(name, start.getTime(), end.getTime(), interval), "(7.5 s)");
  }
  // One interval over the whole range.
  for (const name of ["Average", "TimeAverage", "WorstQuality", "Delta"]) {
    const { values } = await readProcessed(plcNode("MAIN.fLevel"), name, start, end, 0);
    compare(name, values, reference.intervals(name, start.getTime(), end.getTime(), 0), "(whole range)");
  }
});

test("the aggregate configuration of the request counts Uncertain values and sets the limits", async () => {
  const configuration = { useServerCapabilitiesDefaults: false, treatUncertainAsBad: false, percentDataBad: 50, percentDataGood: 60, useSlopedExtrapolation: false };
  const reference = new Reference(points, configuration);
  const [start, end, interval] = [at(0), at(60), 10000];
  for (const name of ["Average", "Count", "Minimum", "TimeAverage", "DurationGood", "Delta"]) {
    const { values } = await readProcessed(plcNode("MAIN.fLevel"), name, start, end, interval, configuration);
    compare(name, values, reference.intervals(name, start.getTime(), end.getTime(), interval), "(configured)");
  }
});

test("long processed reads come over continuation points", async () => {
  const reference = new Reference(points);
  // 12001 intervals of 5 ms: the server answers at most 10000 at a time.
  const [start, end, interval] = [at(0), at(60.005), 5];
  for (const name of ["Average", "TimeAverage", "DurationBad"]) {
    const { values, answers } = await readProcessed(plcNode("MAIN.fLevel"), name, start, end, interval);
    assert.equal(answers, 2);
    compare(name, values, reference.intervals(name, start.getTime(), end.getTime(), interval), "(5 ms)");
  }
});

test("at-time reads between samples", async () => {
  const reference = new Reference(points);
  const seconds = [1.5, 12, 8, 16, 27, 45, -3, 70];
  const response = await session.historyRead(
    new HistoryReadRequest({
      historyReadDetails: new ReadAtTimeDetails({ reqTimes: seconds.map(at), useSimpleBounds: false }),
      timestampsToReturn: TimestampsToReturn.Source,
      nodesToRead: [new HistoryReadValueId({ nodeId: plcNode("MAIN.fLevel") })],
    }),
  );
  const values = response.results[0].historyData.dataValues;
  assert.equal(values.length, seconds.length);
  seconds.forEach((s, i) => {
    const b = reference.bound(at(s).getTime());
    const got = values[i];
    assert.equal(got.sourceTimestamp.getTime(), at(s).getTime());
    if (!b) {
      assert.equal(got.statusCode.value, BAD_NO_DATA, `at ${s}`);
      return;
    }
    assert.equal(got.statusCode.value >>> 0, withBits(b.status, b.raw ? 0 : INTERPOLATED), `at ${s}`);
    assert.ok(Math.abs(got.value.value - b.v) < 1e-9, `at ${s}: ${got.value.value} != ${b.v}`);
  });
  assert.equal(values[0].value.value, 12, "halfway between 10 and 14");
});

test("aggregates of a sampled PLC variable in the memory history match its raw values", async () => {
  // Values arrive every 100 ms; take seven seconds that have passed.
  await new Promise((resolve) => setTimeout(resolve, 9000));
  const end = new Date(Math.floor(Date.now() / 1000) * 1000 - 1000);
  const start = new Date(end.getTime() - 7000);
  const raw = (await readRawAll(plcNode("MAIN.nCounter"), new Date(start.getTime() - 5000), new Date(end.getTime() + 2000)));
  assert.ok(raw.filter((p) => p.t >= start.getTime() && p.t < end.getTime()).length > 20, "the counter was sampled");
  const reference = new Reference(raw);
  for (const name of ["Average", "Count", "Maximum", "MinimumActualTime", "TimeAverage", "Delta", "DurationGood"]) {
    const { values } = await readProcessed(plcNode("MAIN.nCounter"), name, start, end, 1000);
    compare(name, values, reference.intervals(name, start.getTime(), end.getTime(), 1000), "(sampled)", 1e-7);
  }
});
