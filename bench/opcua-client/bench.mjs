#!/usr/bin/env node
// Client-side OPC UA benchmark: the node-opcua client against our test server
// and against a node-opcua server serving the same nodes, one after the
// other in the same run. Cases, each run for a fixed time after a warm-up:
//   - Read of one Int32 variable per request (reads/s)
//   - Read of 1,000 Int32 variables per request (requests/s)
//   - Read of one Int32 variable per request from several clients at once,
//     each keeping several requests outstanding (reads/s)
//   - data-change notifications per second to one client monitoring
//     10,000 variables that all change at a fixed rate
//   - the same with many sessions (50 clients, each one session with one
//     subscription of 200 of those variables)
// The data-change cases run once per change interval given.
// Both servers run in their own process; the table shows throughput, the
// ratio ours / node-opcua, and the CPU use of each server and of the client.
// Usage: node bench.mjs --server <qv_opcua_testserver> [options]; --help lists them.
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { connect, createServer } from "node:net";
import os from "node:os";
import { createRequire } from "node:module";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";

const TEST_NS = "urn:QvOpcUaTestServer:Test";
const BENCH_NS = "urn:QvOpcUaTestServer:Bench";
const READ_COUNT = 1000;
const CHANGING_COUNT = 10000;
const CASE_NAMES = ["read1", "readClients", "read1000", "changes", "sessions"];
// An outside figure for the memory table (see printTable): shown with the
// conditions it was taken under, never divided into this run's.
const OPEN62541_MEMORY = {
  name: "open62541 1.5.7",
  during: "37.4 MB every 100 ms, 38-50 MB every 10 ms, 50 MB every 1 ms",
  conditions: "not run here: 10,000 items in one subscription, measured on this machine on other days",
};

const usage = `Usage: node bench.mjs --server PATH [options]
  --server PATH              our test server program (default: $QV_OPCUA_TESTSERVER)
  --duration S               measured seconds per case (default 5)
  --warmup S                 warm-up seconds before each measurement (default 1)
  --warmup-requests N        a read case also warms up for N requests (default 3000;
                             a tenth of that for 1,000-value reads; 30 s at most)
  --rounds N                 rounds over both servers, best of N is shown (default 1)
  --concurrency N            Read requests kept outstanding at once (default 1)
  --clients N                clients of the several-clients read case (default 4, 0: skip)
  --client-concurrency N     Read requests each of them keeps outstanding (default 16)
  --change-interval MS[,MS]  interval at which all 10,000 variables change (default 50,
                             the fastest sampling rate of both servers); a list (100,10,1)
                             runs the data-change cases once per interval
  --sessions N               sessions of the many-sessions case (default 50), each its own
                             client with one subscription
  --session-items N          monitored items per session there (default 200; sessions x
                             items at most 10,000)
  --cases LIST               cases to run (default all): read1,readClients,read1000,changes,sessions
  --publishing-interval MS   requested publishing interval (default 100)
  --queue-size N             queue size of each monitored item (default 10)
  --start-variables N        also time the start to listening of both servers with a folder
                             of N Int32 variables (default 100000, 0: skip)
  --only ours|node-opcua     measure one server only (e.g. while profiling it)
  --server-cpus LIST         CPUs each server runs on (taskset list, default 1; none: not pinned)
  --client-cpus LIST         CPUs the client runs on (default 2; none: not pinned)`;

// ---------------------------------------------------------------- node-opcua server (child mode)
// Runs in a child process started by the benchmark: the same nodes as the
// test server's Test.Int32 and benchmark namespace; prints "READY <port>".
// The limits our test server runs with (the platform's defaults), given to
// the node-opcua server too: sessions, connections, subscriptions, monitored
// items and their queues, notifications and Publish requests, operation
// limits, message and chunk sizes. The fastest publishing interval (50 ms)
// and the notifications per Publish (1,000) are node-opcua's defaults too.
const LIMITS = {
  maxSessions: 100,
  maxConnections: 200,
  maxSubscriptions: 1000,
  maxSubscriptionsPerSession: 100,
  maxMonitoredItemsPerSubscription: 100000,
  maxMonitoredItemQueueSize: 10000,
  maxNotificationsPerPublish: 1000,
  maxPublishRequestsPerSession: 20,
  minPublishingIntervalMs: 50,
  maxNodesPerRead: 10000,
  maxNodesPerWrite: 10000,
  maxNodesPerBrowse: 10000,
  maxMonitoredItemsPerCall: 10000,
  maxNodesPerMethodCall: 1000,
  bufferSize: 65536,
  maxMessageSize: 16 * 1024 * 1024,
  maxChunkCount: 4096,
};

async function serveNodeOpcua(folderVariables) {
  const { OPCUAServer, Subscription, ServerSession } = await import("node-opcua-server");
  const { nodesets } = await import("node-opcua-nodesets");
  const { DataType, Variant, StatusCodes, MessageSecurityMode, SecurityPolicy } = await import("node-opcua-client");
  const port = await freePort();
  Subscription.minimumPublishingInterval = LIMITS.minPublishingIntervalMs;
  Subscription.maxNotificationPerPublishHighLimit = LIMITS.maxNotificationsPerPublish;
  ServerSession.maxPublishRequestInQueue = LIMITS.maxPublishRequestsPerSession;
  const clamp = (x, max) => (x ? Math.min(x, max) : max);
  const server = new OPCUAServer({
    port,
    nodeset_filename: [nodesets.standard],
    securityModes: [MessageSecurityMode.None],
    securityPolicies: [SecurityPolicy.None],
    allowAnonymous: true,
    serverInfo: { applicationUri: "urn:QvBench:NodeOpcUaServer", productUri: "urn:QvBench:NodeOpcUaServer" },
    maxConnectionsPerEndpoint: LIMITS.maxConnections,
    serverCapabilities: {
      maxSessions: LIMITS.maxSessions,
      maxSubscriptions: LIMITS.maxSubscriptions,
      maxSubscriptionsPerSession: LIMITS.maxSubscriptionsPerSession,
      maxMonitoredItemsPerSubscription: LIMITS.maxMonitoredItemsPerSubscription,
      maxMonitoredItemsQueueSize: LIMITS.maxMonitoredItemQueueSize,
      operationLimits: {
        maxNodesPerRead: LIMITS.maxNodesPerRead,
        maxNodesPerWrite: LIMITS.maxNodesPerWrite,
        maxNodesPerBrowse: LIMITS.maxNodesPerBrowse,
        maxMonitoredItemsPerCall: LIMITS.maxMonitoredItemsPerCall,
        maxNodesPerMethodCall: LIMITS.maxNodesPerMethodCall,
      },
    },
    transportSettings: {
      adjustTransportLimits: (hello) => ({
        receiveBufferSize: clamp(hello.receiveBufferSize, LIMITS.bufferSize),
        sendBufferSize: clamp(hello.sendBufferSize, LIMITS.bufferSize),
        maxMessageSize: clamp(hello.maxMessageSize, LIMITS.maxMessageSize),
        maxChunkCount: clamp(hello.maxChunkCount, LIMITS.maxChunkCount),
      }),
    },
  });
  await server.initialize();
  const addressSpace = server.engine.addressSpace;
  const objects = addressSpace.rootFolder.objects;

  const test = addressSpace.registerNamespace(TEST_NS);
  const testFolder = test.addFolder(objects, { browseName: "Test", nodeId: "s=Test" });
  test.addVariable({
    componentOf: testFolder, browseName: "Int32", nodeId: "s=Test.Int32", dataType: "Int32",
    value: { dataType: DataType.Int32, value: 42 },
  });

  const bench = addressSpace.registerNamespace(BENCH_NS);
  const folder = bench.addFolder(objects, { browseName: "Bench", nodeId: "s=Bench" });
  for (let i = 0; i < READ_COUNT; ++i)
    bench.addVariable({
      componentOf: folder, browseName: `Read.${i}`, nodeId: `s=Read.${i}`, dataType: "Int32",
      accessLevel: "CurrentRead", userAccessLevel: "CurrentRead",
      value: { dataType: DataType.Int32, value: i },
    });
  const changing = [];
  for (let i = 0; i < CHANGING_COUNT; ++i)
    changing.push(bench.addVariable({
      componentOf: folder, browseName: `Changing.${i}`, nodeId: `s=Changing.${i}`, dataType: "Int32",
      accessLevel: "CurrentRead", userAccessLevel: "CurrentRead",
      minimumSamplingInterval: 0, // changes are pushed, as in the test server
      value: { dataType: DataType.Int32, value: 0 },
    }));
  if (folderVariables > 0) {
    const many = addressSpace.registerNamespace("urn:QvOpcUaTestServer:Folder");
    const manyFolder = many.addFolder(objects, { browseName: "Many", nodeId: "s=Many" });
    for (let i = 0; i < folderVariables; ++i)
      many.addVariable({
        organizedBy: manyFolder, browseName: `Var.${i}`, nodeId: `s=Var.${i}`, dataType: "Int32",
        value: { dataType: DataType.Int32, value: i },
      });
  }
  let intervalMs = 0;
  let timer = null;
  let round = 0;
  const changeAll = () => {
    ++round;
    const now = new Date();
    for (const v of changing) v.setValueFromSource(new Variant({ dataType: DataType.Int32, value: round }), StatusCodes.Good, now);
  };
  bench.addVariable({
    componentOf: folder, browseName: "ChangeIntervalMs", nodeId: "s=ChangeIntervalMs", dataType: "UInt32",
    accessLevel: "CurrentRead | CurrentWrite", userAccessLevel: "CurrentRead | CurrentWrite",
    value: {
      get: () => new Variant({ dataType: DataType.UInt32, value: intervalMs }),
      set: (variant) => {
        intervalMs = variant.value >>> 0;
        if (timer) clearInterval(timer);
        timer = intervalMs ? setInterval(changeAll, intervalMs) : null;
        return StatusCodes.Good;
      },
    },
  });

  await server.start();
  process.stdout.write(`READY ${port}\n`);
  const stop = async () => {
    if (timer) clearInterval(timer);
    await server.shutdown(0);
    process.exit(0);
  };
  process.once("SIGTERM", stop);
  process.once("SIGINT", stop);
}

// The version of the node-opcua server the peer runs (the pinned package).
function nodeOpcuaServerVersion() {
  try {
    const file = createRequire(import.meta.url).resolve("node-opcua-server/package.json");
    return JSON.parse(readFileSync(file, "utf8")).version;
  } catch {
    return "(version unknown)";
  }
}

// A loopback port for a server started next, reserved: the listening side of
// a connection to itself closes first and waits out the connection's end on
// the port, so the kernel hands it to no one else meanwhile, while the server
// binds it with SO_REUSEADDR. A port picked by listening on port 0 and closing
// again may go to another program first.
function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer((accepted) => accepted.destroy());
    s.once("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      const c = connect({ port, host: "127.0.0.1" });
      c.once("error", reject);
      c.once("close", () => s.close(() => resolve(port)));
    });
  });
}

// ---------------------------------------------------------------- server processes
let clockTicks = 100;
try {
  clockTicks = Number(execFileSync("getconf", ["CLK_TCK"]).toString().trim()) || 100;
} catch {
  // the usual value
}

// Pins a process (all its threads) to a CPU list; false when it cannot.
function pin(pid, cpus) {
  try {
    execFileSync("taskset", ["-a", "-p", "-c", cpus, String(pid)], { stdio: "ignore" });
    return true;
  } catch {
    return false;
  }
}

class ServerProcess {
  // cpus: the CPUs the server runs on (null: not pinned).
  constructor(name, command, args, cpus = null) {
    this.name = name;
    this.command = cpus ? "taskset" : command;
    this.args = cpus ? ["-c", cpus, command, ...args] : args;
  }

  async start() {
    const t0 = performance.now();
    this.process = spawn(this.command, this.args, { stdio: ["ignore", "pipe", "inherit"] });
    running.add(this);
    this.port = await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`${this.name} server not ready`)), 120000);
      let out = "";
      this.process.stdout.on("data", (chunk) => {
        out += chunk.toString();
        const m = out.match(/READY (\d+)\n/);
        if (m) {
          clearTimeout(timer);
          resolve(Number(m[1]));
        }
      });
      this.process.on("exit", (code) => {
        clearTimeout(timer);
        reject(new Error(`${this.name} server exited with ${code}`));
      });
      this.process.on("error", (e) => {
        clearTimeout(timer);
        reject(new Error(`${this.name} server: ${e.message}`));
      });
    });
    this.url = `opc.tcp://127.0.0.1:${this.port}`;
    // From the program's start to its endpoint listening.
    this.startMs = performance.now() - t0;
  }

  // Waits until the server has finished what it does after its start (a
  // garbage collection of the start's garbage, say) and idles: under 3% of a
  // core over a second, 20 s at most; measuring before would bill that work
  // to the first case (the node-opcua server works for about 2 s after it
  // says it listens).
  async settle() {
    const t0 = performance.now();
    for (;;) {
      const cpu0 = this.cpuSeconds();
      await sleep(1000);
      if (this.cpuSeconds() - cpu0 < 0.03 || performance.now() - t0 > 20000) break;
    }
    this.settleMs = performance.now() - t0;
  }

  // Resident memory of the server process (MB).
  rssMb() {
    const m = readFileSync(`/proc/${this.process.pid}/status`, "utf8").match(/VmRSS:\s+(\d+) kB/);
    return m ? Number(m[1]) / 1024 : NaN;
  }

  // CPU seconds the server process has used so far (user + system).
  cpuSeconds() {
    const stat = readFileSync(`/proc/${this.process.pid}/stat`, "utf8");
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    return (Number(fields[11]) + Number(fields[12])) / clockTicks;
  }

  async stop() {
    running.delete(this);
    if (this.process && this.process.exitCode === null && this.process.signalCode === null) {
      const exited = new Promise((resolve) => this.process.once("exit", resolve));
      process.kill(this.process.pid, "SIGTERM");
      await exited;
    }
  }
}

const running = new Set();
const stopAll = () => {
  for (const s of running) if (s.process?.pid && s.process.exitCode === null) process.kill(s.process.pid, "SIGTERM");
};

// ---------------------------------------------------------------- measurements
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Runs body() for the warm-up, then counts what it returns over the measured
// time; returns ops per second with the CPU use of server and client.
// A read case warms up for at least opts.warmupRequests requests as well
// (30 s at most): a JIT-compiled server needs thousands of requests before
// its code is compiled, and a loaded machine serves few in a second.
async function measure(server, opts, start, stop, warmupOps = 0) {
  await start();
  const w0 = performance.now();
  const first = stop.count();
  await sleep(opts.warmup * 1000);
  while (stop.count() - first < warmupOps && performance.now() - w0 < 30000) await sleep(50);
  const t0 = performance.now();
  const serverCpu0 = server.cpuSeconds();
  const clientCpu0 = process.cpuUsage();
  const count0 = stop.count();
  await sleep(opts.duration * 1000);
  const count = stop.count() - count0;
  const wall = (performance.now() - t0) / 1000;
  const serverCpu = server.cpuSeconds() - serverCpu0;
  const clientCpu = process.cpuUsage(clientCpu0);
  const rssMb = server.rssMb();
  await stop.end();
  return {
    rate: count / wall,
    serverCpu: serverCpu / wall,
    // Server CPU per operation (microseconds).
    cpuPerOpUs: count > 0 ? (serverCpu / count) * 1e6 : NaN,
    clientCpu: (clientCpu.user + clientCpu.system) / 1e6 / wall,
    rssMb,
  };
}

// Reads the given nodes in a loop with `concurrency` requests outstanding.
function readLoop(session, nodes, concurrency, check) {
  let count = 0;
  let running = true;
  let failure = null;
  const workers = [];
  const start = async () => {
    check(await session.read(nodes));
    for (let w = 0; w < concurrency; ++w)
      workers.push((async () => {
        while (running && !failure) {
          try {
            const values = await session.read(nodes);
            if (values[0].statusCode.value !== 0) throw new Error(`read failed: ${values[0].statusCode.toString()}`);
            ++count;
          } catch (e) {
            failure = e;
          }
        }
      })());
  };
  const stop = {
    count: () => {
      if (failure) throw failure;
      return count;
    },
    end: async () => {
      running = false;
      await Promise.all(workers);
      if (failure) throw failure;
    },
  };
  return { start, stop };
}

// Several clients, each with its own connection and session, read `nodes`
// with `concurrency` requests outstanding each; one start/stop for all.
function severalClientsLoop(server, opts, lib, nodes, check) {
  const clients = [];
  const loops = [];
  const start = async () => {
    for (let c = 0; c < opts.clients; ++c) {
      const client = newClient(lib);
      clients.push(client);
      await client.connect(server.url);
      const session = await client.createSession();
      client.benchSession = session;
      loops.push(readLoop(session, nodes, opts.clientConcurrency, check));
    }
    await Promise.all(loops.map((l) => l.start()));
  };
  const stop = {
    count: () => loops.reduce((n, l) => n + l.stop.count(), 0),
    end: async () => {
      try {
        await Promise.all(loops.map((l) => l.stop.end()));
      } finally {
        for (const client of clients) {
          await client.benchSession?.close().catch(() => {});
          await client.disconnect();
        }
      }
    },
  };
  return { start, stop };
}

// Monitors the given Changing variables in one subscription of a session
// (groups of at most 1,000 items a call); returns the subscription and a
// function giving the notifications received so far.
async function monitorChanging(session, server, opts, lib, benchNs, first, count) {
  const { AttributeIds, TimestampsToReturn, ClientMonitoredItemGroup } = lib;
  const subscription = await session.createSubscription2({
    requestedPublishingInterval: opts.publishingInterval,
    requestedLifetimeCount: 600,
    requestedMaxKeepAliveCount: 20,
    maxNotificationsPerPublish: 0,
    publishingEnabled: true,
    priority: 0,
  });
  let notifications = 0;
  subscription.on("raw_notification", (message) => {
    for (const data of message.notificationData || []) if (data && data.monitoredItems) notifications += data.monitoredItems.length;
  });
  try {
    for (let at = first; at < first + count; at += 1000) {
      const n = Math.min(1000, first + count - at);
      const items = Array.from({ length: n }, (_, i) => ({ nodeId: `ns=${benchNs};s=Changing.${at + i}`, attributeId: AttributeIds.Value }));
      const group = ClientMonitoredItemGroup.create(
        subscription, items, { samplingInterval: 0, queueSize: opts.queueSize, discardOldest: true }, TimestampsToReturn.Both);
      await new Promise((resolve, reject) => {
        group.once("initialized", resolve);
        group.once("err", (e) => reject(new Error(`${server.name}: monitored items: ${e}`)));
      });
    }
  } catch (e) {
    await subscription.terminate().catch(() => {});
    throw e;
  }
  return { subscription, notifications: () => notifications };
}

// Waits until every item has sent its first value.
async function firstValues(server, count, notifications) {
  const end = Date.now() + 60000;
  while (notifications() < count) {
    if (Date.now() > end) throw new Error(`${server.name}: first values of the monitored items missing`);
    await sleep(20);
  }
}

function newClient(lib) {
  return lib.OPCUAClient.create({
    applicationName: "QvBenchClient",
    securityMode: lib.MessageSecurityMode.None,
    securityPolicy: lib.SecurityPolicy.None,
    endpointMustExist: false,
    connectionStrategy: { maxRetry: 1, initialDelay: 100, maxDelay: 500 },
    requestedSessionTimeout: 60000,
  });
}

async function runCases(client, server, opts, lib) {
  const { AttributeIds, DataType, StatusCodes } = lib;
  await client.connect(server.url);
  const session = await client.createSession();
  try {
    const table = await session.read({ nodeId: "ns=0;i=2255", attributeId: AttributeIds.Value });
    const uris = table.value.value;
    const idleRssMb = server.rssMb();
    const testNs = uris.indexOf(TEST_NS);
    const benchNs = uris.indexOf(BENCH_NS);
    if (testNs < 0 || benchNs < 0) throw new Error(`${server.name}: test or benchmark namespace missing`);
    const value = (nodeId) => ({ nodeId, attributeId: AttributeIds.Value });
    const results = {};

    if (opts.cases.has("read1")) {
      const one = [value(`ns=${testNs};s=Test.Int32`)];
      const loop = readLoop(session, one, opts.concurrency, (v) => {
        if (v[0].value.value !== 42) throw new Error(`${server.name}: Test.Int32 reads ${v[0].toString()}`);
      });
      results.read1 = await measure(server, opts, loop.start, loop.stop, opts.warmupRequests);
    }

    if (opts.clients > 0 && opts.cases.has("readClients")) {
      const one = [value(`ns=${testNs};s=Test.Int32`)];
      const loop = severalClientsLoop(server, opts, lib, one, (v) => {
        if (v[0].value.value !== 42) throw new Error(`${server.name}: Test.Int32 reads ${v[0].toString()}`);
      });
      results.readClients = await measure(server, opts, loop.start, loop.stop, opts.warmupRequests);
    }

    if (opts.cases.has("read1000")) {
      const many = Array.from({ length: READ_COUNT }, (_, i) => value(`ns=${benchNs};s=Read.${i}`));
      const loop = readLoop(session, many, opts.concurrency, (v) => {
        v.forEach((dv, i) => {
          if (dv.value.value !== i) throw new Error(`${server.name}: Read.${i} reads ${dv.toString()}`);
        });
      });
      results.read1000 = await measure(server, opts, loop.start, loop.stop, Math.ceil(opts.warmupRequests / 10));
    }

    const control = `ns=${benchNs};s=ChangeIntervalMs`;
    const setChangeInterval = async (ms) => {
      const status = await session.write({
        nodeId: control, attributeId: AttributeIds.Value, value: { value: { dataType: DataType.UInt32, value: ms } },
      });
      if (status.value !== StatusCodes.Good.value) throw new Error(`${server.name}: write ChangeIntervalMs: ${status.toString()}`);
    };
    for (const interval of opts.changeIntervals) {
      // Data changes: 10,000 monitored items in one subscription (created in
      // calls of 1,000), every variable changing each change interval.
      if (opts.cases.has("changes")) {
        let monitored = null;
        let itemsIdleRssMb = NaN;
        try {
          const start = async () => {
            monitored = await monitorChanging(session, server, opts, lib, benchNs, 0, CHANGING_COUNT);
            await firstValues(server, CHANGING_COUNT, monitored.notifications);
            // The items idle: their first values sent, no variable changing.
            await sleep(1000);
            itemsIdleRssMb = server.rssMb();
            await setChangeInterval(interval);
          };
          const stop = { count: () => monitored.notifications(), end: () => setChangeInterval(0) };
          results[`changes@${interval}`] = { ...(await measure(server, opts, start, stop)), itemsIdleRssMb };
        } finally {
          if (monitored) await monitored.subscription.terminate();
        }
      }
      // Many sessions: each its own client (connection) with one subscription
      // of sessionItems variables, the sessions together monitoring
      // sessions x sessionItems different variables.
      if (opts.cases.has("sessions")) {
        const others = [];
        try {
          const start = async () => {
            for (let first = 0; first < opts.sessions; first += 10) {
              const batch = Array.from({ length: Math.min(10, opts.sessions - first) }, (_, i) => first + i);
              await Promise.all(batch.map(async (k) => {
                const c = { client: newClient(lib) };
                others.push(c);
                await c.client.connect(server.url);
                c.session = await c.client.createSession();
                c.monitored = await monitorChanging(c.session, server, opts, lib, benchNs, k * opts.sessionItems, opts.sessionItems);
              }));
            }
            const total = () => others.reduce((n, c) => n + (c.monitored ? c.monitored.notifications() : 0), 0);
            await firstValues(server, opts.sessions * opts.sessionItems, total);
            await setChangeInterval(interval);
          };
          const total = () => others.reduce((n, c) => n + (c.monitored ? c.monitored.notifications() : 0), 0);
          const stop = { count: total, end: () => setChangeInterval(0) };
          results[`sessions@${interval}`] = await measure(server, opts, start, stop);
        } finally {
          await Promise.all(others.map(async (c) => {
            try {
              if (c.session) await c.session.close();
            } catch {
              // the client goes anyway
            }
            await c.client.disconnect();
          }));
        }
      }
    }
    results.idleRssMb = idleRssMb;
    return results;
  } finally {
    await session.close();
    await client.disconnect();
  }
}

// Resident memory once the clients have gone: after the given time.
async function rssAfterClients(server, ms) {
  await sleep(ms);
  return server.rssMb();
}

// ---------------------------------------------------------------- table
// The cases of this run: [key, label, unit, notifications offered per second].
function caseList(opts) {
  const list = [];
  if (opts.cases.has("read1")) list.push(["read1", "Read, 1 Int32 per request", "reads/s", Infinity]);
  if (opts.clients > 0 && opts.cases.has("readClients"))
    list.push(["readClients", "Read, 1 Int32, several clients", "reads/s", Infinity]);
  if (opts.cases.has("read1000")) list.push(["read1000", "Read, 1,000 Int32 per request", "requests/s", Infinity]);
  for (const ms of opts.changeIntervals) {
    if (opts.cases.has("changes"))
      list.push([`changes@${ms}`, `Data changes, 10,000 items, every ${ms} ms`, "notifications/s", (CHANGING_COUNT * 1000) / ms]);
    if (opts.cases.has("sessions"))
      list.push([`sessions@${ms}`, `${opts.sessions} sessions x ${opts.sessionItems} items, every ${ms} ms`, "notifications/s",
        (opts.sessions * opts.sessionItems * 1000) / ms]);
  }
  return list;
}

function printTable(results, names, opts) {
  const num = (x) => (x === undefined ? "-" : Math.round(x).toLocaleString("en-US"));
  const pct = (x) => (x === undefined ? "-" : `${Math.round(x * 100)}%`);
  const rows = [["case", "unit", ...names.map((n) => n), names.length === 2 ? "ratio" : null,
    ...names.map((n) => `${n} srv CPU`), ...names.map((n) => `${n} µs/op`), names.length === 2 ? "µs ratio" : null,
    ...names.map((n) => `client CPU (${n})`)].filter((c) => c !== null)];
  const cases = caseList(opts);
  for (const [key, label, unit, offered] of cases) {
    const r = names.map((n) => results[n][key]);
    const row = [label, unit, ...r.map((x) => num(x?.rate) + (x && x.rate >= 0.95 * offered ? "*" : ""))];
    if (names.length === 2) row.push(r[0] && r[1] ? (r[0].rate / r[1].rate).toFixed(2) : "-");
    row.push(...r.map((x) => pct(x?.serverCpu)), ...r.map((x) => (x ? x.cpuPerOpUs.toFixed(1) : "-")));
    if (names.length === 2) row.push(r[0] && r[1] ? (r[0].cpuPerOpUs / r[1].cpuPerOpUs).toFixed(2) : "-");
    row.push(...r.map((x) => pct(x?.clientCpu)));
    rows.push(row);
  }
  const widths = rows[0].map((_, c) => Math.max(...rows.map((row) => String(row[c]).length)));
  const line = (row) => row.map((cell, c) => (c < 2 ? String(cell).padEnd(widths[c]) : String(cell).padStart(widths[c]))).join("  ");
  console.log();
  console.log(line(rows[0]));
  console.log(widths.map((w) => "-".repeat(w)).join("  "));
  for (const row of rows.slice(1)) console.log(line(row));
  console.log();
  const mb = (x) => (x === undefined || Number.isNaN(x) ? "-" : `${x.toFixed(1)} MB`);
  const changeKeys = cases.filter(([key]) => key.startsWith("changes@") || key.startsWith("sessions@"));
  const mem = [["server", "start to listening", "RSS idle", "RSS 10,000 items idle", ...changeKeys.map(([, label]) => `RSS: ${label}`),
    "RSS 10 s after the client left"]];
  for (const n of names) {
    const m = results[n].memory || {};
    mem.push([n, m.startMs === undefined ? "-" : `${Math.round(m.startMs)} ms`, mb(m.idleRssMb), mb(m.itemsIdleRssMb),
      ...changeKeys.map(([key]) => mb(m.during?.[key])), mb(m.afterRssMb)]);
  }
  const mw = mem[0].map((_, c) => Math.max(...mem.map((row) => String(row[c]).length)));
  for (const row of mem) console.log(row.map((cell, c) => (c === 0 ? String(cell).padEnd(mw[c]) : String(cell).padStart(mw[c]))).join("  "));
  // open62541 cannot run here (no Debian package): its figure is a
  // reference taken under other conditions, not a divisor.
  console.log(`for reference only: ${OPEN62541_MEMORY.name} RSS during data changes ${OPEN62541_MEMORY.during} (${OPEN62541_MEMORY.conditions})`);
  const ours = results.ours?.memory;
  if (ours && ours.afterRssMb !== undefined)
    console.log(`ours: 10 s after the client left ${(((ours.afterRssMb - ours.idleRssMb) / ours.idleRssMb) * 100).toFixed(1)}% above idle (aim: at most 10%)`);
  if (opts.startVariables > 0) {
    const ms = names.map((n) => results[n].largeStartMs);
    console.log(`start to listening with ${opts.startVariables.toLocaleString("en-US")} variables in one folder: ` +
      names.map((n, i) => `${n} ${Math.round(ms[i])} ms (${mb(results[n].largeRssMb)})`).join(", ") +
      (names.length === 2 ? `; ratio ${(ms[0] / ms[1]).toFixed(2)}` : ""));
  }
  console.log();
  console.log(`µs/op: server CPU per operation (per request for reads, per notification for data changes). ` +
    `The several-clients read case runs ${opts.clients} clients with ${opts.clientConcurrency} reads outstanding each. ` +
    `1,000-variable reads deliver 1,000 values per request; the variables of the data-change cases change every ` +
    `${opts.changeIntervals.join(" / ")} ms, publishing interval ${opts.publishingInterval} ms, queue size ${opts.queueSize}. ` +
    `CPU: share of one core over the measured time; best of ${opts.rounds} round(s) (each round's figures above).`);
  if (names.some((n) => cases.some(([key, , , offered]) => results[n][key] && results[n][key].rate >= 0.95 * offered)))
    console.log("* at the offered rate: a shorter --change-interval offers more (faster than the fastest sampling rate).");
}

// ---------------------------------------------------------------- main
async function main() {
  const { values } = parseArgs({
    options: {
      server: { type: "string" },
      duration: { type: "string", default: "5" },
      warmup: { type: "string", default: "1" },
      "warmup-requests": { type: "string", default: "3000" },
      rounds: { type: "string", default: "1" },
      concurrency: { type: "string", default: "1" },
      clients: { type: "string", default: "4" },
      "client-concurrency": { type: "string", default: "16" },
      "change-interval": { type: "string", default: "50" },
      sessions: { type: "string", default: "50" },
      "session-items": { type: "string", default: "200" },
      cases: { type: "string", default: CASE_NAMES.join(",") },
      "publishing-interval": { type: "string", default: "100" },
      "queue-size": { type: "string", default: "10" },
      only: { type: "string" },
      "serve-node-opcua": { type: "boolean", default: false },
      "start-variables": { type: "string", default: "100000" },
      "folder-variables": { type: "string", default: "0" },
      "server-cpus": { type: "string", default: "1" },
      "client-cpus": { type: "string", default: "2" },
      help: { type: "boolean", default: false },
    },
  });
  if (values.help) {
    console.log(usage);
    return;
  }
  if (values["serve-node-opcua"]) return serveNodeOpcua(Number(values["folder-variables"]) || 0);

  const positive = (name, min) => {
    const n = Number(values[name]);
    if (!Number.isFinite(n) || n < min) throw new Error(`--${name} must be a number >= ${min}`);
    return n;
  };
  const opts = {
    duration: positive("duration", 0.1),
    warmup: positive("warmup", 0),
    warmupRequests: Math.floor(positive("warmup-requests", 0)),
    rounds: Math.floor(positive("rounds", 1)),
    concurrency: Math.floor(positive("concurrency", 1)),
    clients: Math.floor(positive("clients", 0)),
    clientConcurrency: Math.floor(positive("client-concurrency", 1)),
    changeIntervals: values["change-interval"].split(",").map((x) => {
      const n = Math.floor(Number(x));
      if (!Number.isFinite(n) || n < 1) throw new Error("--change-interval takes intervals >= 1 ms");
      return n;
    }),
    sessions: Math.floor(positive("sessions", 1)),
    sessionItems: Math.floor(positive("session-items", 1)),
    cases: new Set(values.cases.split(",").filter((c) => c)),
    publishingInterval: positive("publishing-interval", 1),
    queueSize: Math.floor(positive("queue-size", 1)),
    startVariables: Math.floor(positive("start-variables", 0)),
  };
  for (const c of opts.cases) if (!CASE_NAMES.includes(c)) throw new Error(`--cases: unknown case ${c}`);
  if (opts.sessions * opts.sessionItems > CHANGING_COUNT)
    throw new Error(`--sessions x --session-items must not pass ${CHANGING_COUNT}`);
  const binary = values.server ?? process.env.QV_OPCUA_TESTSERVER;
  const names = values.only ? [values.only] : ["ours", "node-opcua"];
  if (!names.every((n) => n === "ours" || n === "node-opcua")) throw new Error("--only takes ours or node-opcua");
  if (names.includes("ours") && !binary) throw new Error(`the test server program is missing\n${usage}`);

  // The client and the node-opcua server keep their certificates in a
  // folder of this run, removed at the end.
  const home = mkdtempSync(join(os.tmpdir(), "qv-bench-opcua-client-"));
  for (const sig of ["SIGINT", "SIGTERM"])
    process.once(sig, () => {
      stopAll();
      rmSync(home, { recursive: true, force: true });
      process.exit(130);
    });
  process.env.XDG_CONFIG_HOME = join(home, "config");
  let lib;
  try {
    lib = await import("node-opcua-client");
  } catch (e) {
    throw new Error(`cannot load node-opcua-client (${e.message}): run scripts/install-npm.sh`);
  }
  // Each server on its own CPUs, the client on others: neither takes the
  // other's time, and the server's CPU per request is its own.
  const cpuList = (name) => (values[name] === "none" ? null : values[name]);
  const serverCpus = cpuList("server-cpus");
  const clientCpus = cpuList("client-cpus");
  if (clientCpus && !pin(process.pid, clientCpus))
    throw new Error("cannot pin the client with taskset (util-linux); --client-cpus none runs it unpinned");
  const pinned = serverCpus || clientCpus
    ? `servers on CPU ${serverCpus ?? "any"}, client on CPU ${clientCpus ?? "any"}` : "not pinned";
  const servers = {
    ours: (folder = 0) => new ServerProcess("ours", binary,
      ["--config-dir", home, "--port", "0", "--bench", ...(folder ? ["--folder-variables", String(folder)] : [])], serverCpus),
    "node-opcua": (folder = 0) => new ServerProcess("node-opcua", process.execPath,
      [fileURLToPath(import.meta.url), "--serve-node-opcua", ...(folder ? ["--folder-variables", String(folder)] : [])], serverCpus),
  };
  console.log(`node ${process.version}, node-opcua-server ${nodeOpcuaServerVersion()}, ${os.cpus().length} CPUs, load ${os.loadavg().map((l) => l.toFixed(2)).join(" ")}; ` +
    `${opts.duration} s per case after ${opts.warmup} s warm-up, ${opts.concurrency} read(s) outstanding; ${pinned}`);
  const results = Object.fromEntries(names.map((n) => [n, {}]));
  try {
    for (let round = 0; round < opts.rounds; ++round) {
      for (const name of names) {
        const server = servers[name]();
        await server.start();
        try {
          await server.settle();
          const r = await runCases(newClient(lib), server, opts, lib);
          r.afterRssMb = await rssAfterClients(server, 10000);
          const cases = caseList(opts);
          for (const [key] of cases) if (!results[name][key] || r[key].rate > results[name][key].rate) results[name][key] = r[key];
          const during = Object.fromEntries(cases.filter(([, , , offered]) => offered !== Infinity).map(([key]) => [key, r[key].rssMb]));
          const mem = results[name].memory;
          if (!mem || server.startMs < mem.startMs)
            results[name].memory = { startMs: server.startMs, idleRssMb: r.idleRssMb, during, afterRssMb: r.afterRssMb,
              itemsIdleRssMb: cases.map(([key]) => r[key].itemsIdleRssMb).find((x) => x !== undefined) };
          console.log(`round ${round + 1}, ${name} (idle ${(server.settleMs / 1000).toFixed(1)} s after its start): ` +
            cases.map(([key, label, unit]) => `${label}: ${Math.round(r[key].rate)} ${unit}, server ${r[key].serverCpu.toFixed(3)} cores ` +
              `(${r[key].cpuPerOpUs.toFixed(1)} µs each)` + (key.includes("@") ? `, RSS ${r[key].rssMb.toFixed(1)} MB` : "") +
              (r[key].itemsIdleRssMb !== undefined ? ` (items idle ${r[key].itemsIdleRssMb.toFixed(1)} MB)` : "")).join("; ") +
            `; RSS idle ${r.idleRssMb.toFixed(1)} MB, 10 s after the client left ${r.afterRssMb.toFixed(1)} MB`);
        } finally {
          await server.stop();
        }
      }
    }
    if (opts.startVariables > 0)
      for (const name of names) {
        const server = servers[name](opts.startVariables);
        await server.start();
        results[name].largeStartMs = server.startMs;
        results[name].largeRssMb = server.rssMb();
        await server.stop();
      }
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
  printTable(results, names, opts);
}

main().catch((e) => {
  console.error(e instanceof Error ? e.message : e);
  stopAll();
  process.exit(1);
});
