#!/usr/bin/env node
// What security costs: the node-opcua client reads from our test server over
// a channel without security and over Basic256Sha256 SignAndEncrypt, one
// after the other in the same run against the same server process. Cases,
// each run for a fixed time after a warm-up: Read of one Int32 variable per
// request, Read of 1,000 Int32 variables per request. The table shows both
// rates, the ratio secured / None and the CPU use of server and client; a
// second table the server's CPU per 1,000-value Read in every round with
// this run's conditions; a figure of an independent server taken elsewhere
// follows with the conditions it was taken under, as a reference only.
// Usage: node security.mjs --server <qv_opcua_testserver> [options]; --help lists them.
import { spawn, execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import os from "node:os";
import { join } from "node:path";
import { parseArgs } from "node:util";

const TEST_NS = "urn:QvOpcUaTestServer:Test";
const BENCH_NS = "urn:QvOpcUaTestServer:Bench";
const READ_COUNT = 1000;
// Server CPU per Read of 1,000 Int32 values of an independent C OPC UA
// server (full namespace 0), measured once with this client; it cannot run
// here. A figure taken at another load is no divisor for this run's: it is
// printed with the conditions it was taken under, and ours with this run's,
// never as a ratio (µs per request: lowest, highest).
const BASELINE_US = { None: [375, 440], "Basic256Sha256 SignAndEncrypt": [678, 678] };
const BASELINE_CONDITIONS =
  "another run on another day: the same client and cases, one request outstanding, the machine's load not recorded";

const usage = `Usage: node security.mjs --server PATH [options]
  --server PATH      our test server program (default: $QV_OPCUA_TESTSERVER)
  --duration S       measured seconds per case (default 5)
  --warmup S         warm-up seconds before each measurement (default 1)
  --rounds N         rounds over both channels, best of N is shown (default 1)
  --concurrency N    Read requests kept outstanding at once (default 1)
  --server-cpus LIST CPUs the server runs on (taskset list, default 1; none: not pinned)
  --client-cpus LIST CPUs the client runs on (default 2; none: not pinned)`;

let clockTicks = 100;
try {
  clockTicks = Number(execFileSync("getconf", ["CLK_TCK"]).toString().trim()) || 100;
} catch {
  // the usual value
}

function startServer(binary, home, cpus) {
  const args = ["--config-dir", home, "--port", "0", "--bench"];
  const child = cpus
    ? spawn("taskset", ["-c", cpus, binary, ...args], { stdio: ["ignore", "pipe", "inherit"] })
    : spawn(binary, args, { stdio: ["ignore", "pipe", "inherit"] });
  const ready = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("test server not ready")), 120000);
    let out = "";
    child.stdout.on("data", (chunk) => {
      out += chunk.toString();
      const m = out.match(/READY (\d+)\n/);
      if (m) {
        clearTimeout(timer);
        resolve(Number(m[1]));
      }
    });
    child.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`test server exited with ${code}`));
    });
  });
  return { child, ready };
}

const cpuSeconds = (pid) => {
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return (Number(fields[11]) + Number(fields[12])) / clockTicks;
};
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Reads the nodes for the warm-up, then counts the reads of the measured time.
async function measure(session, nodes, opts, pid, check) {
  check(await session.read(nodes));
  let count = 0;
  let running = true;
  let failure = null;
  const workers = Array.from({ length: opts.concurrency }, async () => {
    while (running && !failure) {
      try {
        const values = await session.read(nodes);
        if (values[0].statusCode.value !== 0) throw new Error(`read failed: ${values[0].statusCode.toString()}`);
        ++count;
      } catch (e) {
        failure = e;
      }
    }
  });
  await sleep(opts.warmup * 1000);
  const t0 = performance.now();
  const server0 = cpuSeconds(pid);
  const client0 = process.cpuUsage();
  const count0 = count;
  await sleep(opts.duration * 1000);
  const done = count - count0;
  const wall = (performance.now() - t0) / 1000;
  const serverCpu = (cpuSeconds(pid) - server0) / wall;
  const client = process.cpuUsage(client0);
  running = false;
  await Promise.all(workers);
  if (failure) throw failure;
  return { rate: done / wall, serverCpu, clientCpu: (client.user + client.system) / 1e6 / wall };
}

async function runCases(lib, manager, url, channel, opts, pid) {
  const { AttributeIds, OPCUAClient } = lib;
  const client = OPCUAClient.create({
    applicationName: "QvBenchSecurityClient",
    securityMode: channel.mode,
    securityPolicy: channel.policy,
    clientCertificateManager: manager,
    endpointMustExist: true,
    connectionStrategy: { maxRetry: 1, initialDelay: 100, maxDelay: 500 },
    requestedSessionTimeout: 60000,
  });
  await client.connect(url);
  const session = await client.createSession();
  try {
    const uris = (await session.read({ nodeId: "ns=0;i=2255", attributeId: AttributeIds.Value })).value.value;
    const testNs = uris.indexOf(TEST_NS);
    const benchNs = uris.indexOf(BENCH_NS);
    if (testNs < 0 || benchNs < 0) throw new Error("test or benchmark namespace missing");
    const value = (nodeId) => ({ nodeId, attributeId: AttributeIds.Value });
    const read1 = await measure(session, [value(`ns=${testNs};s=Test.Int32`)], opts, pid, (v) => {
      if (v[0].value.value !== 42) throw new Error(`Test.Int32 reads ${v[0].toString()}`);
    });
    const many = Array.from({ length: READ_COUNT }, (_, i) => value(`ns=${benchNs};s=Read.${i}`));
    const read1000 = await measure(session, many, opts, pid, (v) => {
      v.forEach((dv, i) => {
        if (dv.value.value !== i) throw new Error(`Read.${i} reads ${dv.toString()}`);
      });
    });
    return { read1, read1000 };
  } finally {
    await session.close();
    await client.disconnect();
  }
}

async function main() {
  const { values } = parseArgs({
    options: {
      server: { type: "string" },
      duration: { type: "string", default: "5" },
      warmup: { type: "string", default: "1" },
      rounds: { type: "string", default: "1" },
      concurrency: { type: "string", default: "1" },
      "server-cpus": { type: "string", default: "1" },
      "client-cpus": { type: "string", default: "2" },
      help: { type: "boolean", default: false },
    },
  });
  if (values.help) return console.log(usage);
  const positive = (name, min) => {
    const n = Number(values[name]);
    if (!Number.isFinite(n) || n < min) throw new Error(`--${name} must be a number >= ${min}`);
    return n;
  };
  const opts = {
    duration: positive("duration", 0.1),
    warmup: positive("warmup", 0),
    rounds: Math.floor(positive("rounds", 1)),
    concurrency: Math.floor(positive("concurrency", 1)),
  };
  const binary = values.server ?? process.env.QV_OPCUA_TESTSERVER;
  if (!binary) throw new Error(`the test server program is missing\n${usage}`);
  const lib = await import("node-opcua-client");
  const { OPCUACertificateManager } = await import("node-opcua-certificate-manager");
  const { MessageSecurityMode, SecurityPolicy } = lib;

  const home = mkdtempSync(join(os.tmpdir(), "qv-bench-opcua-security-"));
  process.env.XDG_CONFIG_HOME = join(home, "config");
  // The server on its own CPUs, the client on others: the server's CPU per
  // request is its own, not shared with a client that takes a whole core.
  const serverCpus = values["server-cpus"] === "none" ? null : values["server-cpus"];
  const clientCpus = values["client-cpus"] === "none" ? null : values["client-cpus"];
  if (clientCpus) {
    try {
      execFileSync("taskset", ["-a", "-p", "-c", clientCpus, String(process.pid)], { stdio: "ignore" });
    } catch {
      throw new Error("cannot pin the client with taskset (util-linux); --client-cpus none runs it unpinned");
    }
  }
  console.log(`server on CPU ${serverCpus ?? "any"}, client on CPU ${clientCpus ?? "any"}`);
  const startLoad = os.loadavg()[0];
  const server = startServer(binary, home, serverCpus);
  try {
    const url = `opc.tcp://127.0.0.1:${await server.ready}`;
    const manager = new OPCUACertificateManager({ rootFolder: join(home, "client-pki"), automaticallyAcceptUnknownCertificate: true });
    const channels = [
      { name: "None", policy: SecurityPolicy.None, mode: MessageSecurityMode.None },
      { name: "Basic256Sha256 SignAndEncrypt", policy: SecurityPolicy.Basic256Sha256, mode: MessageSecurityMode.SignAndEncrypt },
    ];
    const best = {};
    const perRound = {};  // server µs per 1,000-value request, every round
    for (let round = 0; round < opts.rounds; ++round) {
      for (const channel of channels) {
        const r = await runCases(lib, manager, url, channel, opts, server.child.pid);
        // The client made its certificate on the first connection: the server trusts it from now on.
        const trusted = join(home, "pki", "trusted", "certs");
        mkdirSync(trusted, { recursive: true });
        copyFileSync(join(home, "client-pki", "own", "certs", "client_certificate.pem"), join(trusted, "bench-client.pem"));
        best[channel.name] ??= {};
        (perRound[channel.name] ??= []).push(r.read1000.rate > 0 ? (r.read1000.serverCpu / r.read1000.rate) * 1e6 : 0);
        for (const key of ["read1", "read1000"])
          if (!best[channel.name][key] || r[key].rate > best[channel.name][key].rate) best[channel.name][key] = r[key];
        console.log(`round ${round + 1}, ${channel.name}: ${Math.round(r.read1.rate)} reads/s, ${Math.round(r.read1000.rate)} requests/s of ${READ_COUNT}`);
      }
    }
    const [plain, secured] = channels.map((c) => best[c.name]);
    const pct = (x) => `${Math.round(x * 100)}%`;
    // The server's CPU per request: what security costs the server, whatever the client's speed.
    const us = (r) => (r.rate > 0 ? (r.serverCpu / r.rate) * 1e6 : 0);
    console.log(`\ncase                         None        SignAndEncrypt  ratio   server CPU (None / S&E)   server µs/request (None / S&E, ratio)   client CPU (None / S&E)`);
    for (const [key, label] of [["read1", "Read 1 value (reads/s)"], ["read1000", "Read 1000 values (req/s)"]]) {
      const a = plain[key], b = secured[key];
      console.log(`${label.padEnd(28)} ${a.rate.toFixed(0).padStart(8)}  ${b.rate.toFixed(0).padStart(14)}  ${(b.rate / a.rate).toFixed(2).padStart(5)}   ` +
        `${pct(a.serverCpu).padStart(6)} / ${pct(b.serverCpu).padEnd(14)}  ` +
        `${us(a).toFixed(1).padStart(8)} / ${us(b).toFixed(1).padEnd(8)} ${(us(a) > 0 ? us(b) / us(a) : 0).toFixed(2).padStart(5)}            ` +
        `${pct(a.clientCpu).padStart(6)} / ${pct(b.clientCpu)}`);
    }
    const [loadStart, loadEnd] = [startLoad, os.loadavg()[0]];
    console.log(`\nRead of ${READ_COUNT} values, server CPU per request in this run (${opts.concurrency} request(s) outstanding, ` +
      `${opts.duration} s per case, ${os.cpus().length} CPUs, load average ${loadStart.toFixed(1)} at the start, ${loadEnd.toFixed(1)} at the end):`);
    console.log(`channel                          ours µs (rounds: min / median / max)   µs per value`);
    for (const c of channels) {
      const v = [...perRound[c.name]].sort((a, b) => a - b);
      const median = v[Math.floor(v.length / 2)];
      console.log(`${c.name.padEnd(32)} ${v[0].toFixed(0).padStart(6)} / ${median.toFixed(0).padStart(6)} / ${v[v.length - 1].toFixed(0).padStart(6)}` +
        `${(median / READ_COUNT).toFixed(3).padStart(22)}`);
    }
    console.log(`\nFor reference only, not measured here and not comparable as a ratio: an independent C OPC UA server (full namespace 0), ` +
      `server µs per request, ${BASELINE_CONDITIONS}:`);
    for (const c of channels) {
      const [lo, hi] = BASELINE_US[c.name];
      console.log(`${c.name.padEnd(32)} ${lo === hi ? `${lo}` : `${lo}-${hi}`}`);
    }
  } finally {
    if (server.child.exitCode === null) {
      const exited = new Promise((resolve) => server.child.once("exit", resolve));
      process.kill(server.child.pid, "SIGTERM");
      await exited;
    }
    rmSync(home, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(e instanceof Error ? e.message : e);
  process.exit(1);
});
