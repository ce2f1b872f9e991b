#!/usr/bin/env node
// Start-up of the server's main job: QvOpcUaServer on the demo configuration
// (runtime/demo/config) under the runtime simulator with the demo's
// simulated PLCs (runtime/demo/sim.json), measured as a client sees it: from
// starting the programs to the endpoint accepting connections and to the
// first served read of a PLC variable (PLC1's MAIN.nCounter, Good). The
// baseline, in the same run and the same way: the same server program
// started alone with an empty configuration (one endpoint without security,
// no PLC), up to its first served read of the server's status.
// Each case runs once to make its certificate, then --rounds times; the
// table shows the fastest and the median, the server's CPU time up to
// listening (fastest, median, slowest) and up to the first read, and the
// ratio demo / empty.
// Usage: node startup.mjs --server PATH --sim PATH [--rounds N]
import { spawn, execFileSync } from "node:child_process";
import { cpSync, linkSync, copyFileSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { connect, createServer } from "node:net";
import os from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, "..", "..");

const usage = `Usage: node startup.mjs --server PATH --sim PATH [options]
  --server PATH   QvOpcUaServer (default: $QV_SERVER_PROGRAM)
  --sim PATH      QvRuntimeSim (default: $QV_RUNTIME_SIM)
  --rounds N      measured starts of each case (default 5)`;

const { values: opts } = parseArgs({
  options: {
    server: { type: "string", default: process.env.QV_SERVER_PROGRAM },
    sim: { type: "string", default: process.env.QV_RUNTIME_SIM },
    rounds: { type: "string", default: "5" },
    help: { type: "boolean", default: false },
  },
});
if (opts.help || !opts.server || !opts.sim) {
  console.log(usage);
  process.exit(opts.help ? 0 : 2);
}
const rounds = Math.max(1, Number(opts.rounds));
opts.server = resolve(opts.server);
opts.sim = resolve(opts.sim);

const { OPCUAClient, MessageSecurityMode, SecurityPolicy, AttributeIds } = await import("node-opcua-client");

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

function accepts(port) {
  return new Promise((resolve) => {
    const c = connect({ port, host: "127.0.0.1" });
    c.once("connect", () => {
      c.destroy();
      resolve(true);
    });
    c.once("error", () => resolve(false));
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let clockTicks = 100;
try {
  clockTicks = Number(execFileSync("getconf", ["CLK_TCK"]).toString().trim()) || 100;
} catch {
  // the usual value
}

// CPU milliseconds a process has used so far (user + system); NaN once gone.
function cpuMs(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    const f = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    return ((Number(f[11]) + Number(f[12])) * 1000) / clockTicks;
  } catch {
    return NaN;
  }
}

// The server process of a run: the simulator's child when it runs under the
// simulator, else the started process itself.
function serverPid(run) {
  if (!run.underSim) return run.child.pid;
  try {
    const kids = readFileSync(`/proc/${run.child.pid}/task/${run.child.pid}/children`, "utf8").trim().split(/\s+/);
    return kids[0] ? Number(kids[0]) : undefined;
  } catch {
    return undefined;
  }
}

// A run folder: the program (hard link, else copy), its location file and
// the configuration folder.
function runDir(prefix) {
  const dir = mkdtempSync(join(os.tmpdir(), prefix));
  const program = join(dir, "QvOpcUaServer");
  try {
    linkSync(opts.server, program);
  } catch {
    copyFileSync(opts.server, program);
  }
  const configDir = join(dir, "config");
  mkdirSync(configDir);
  writeFileSync(join(dir, "QvUaConfigLocation.xml"),
    `<QvUaConfigLocation><Location>${configDir}</Location></QvUaConfigLocation>\n`);
  return { dir, program, configDir };
}

// The demo configuration on a free port.
async function demoCase() {
  const r = runDir("qvstart-demo-");
  cpSync(join(root, "runtime", "demo", "config"), r.configDir, { recursive: true });
  const port = await freePort();
  const file = join(r.configDir, "QvUaServerConfig.xml");
  writeFileSync(file, readFileSync(file, "utf8").replaceAll("opc.tcp://127.0.0.1:4840", `opc.tcp://127.0.0.1:${port}`));
  return {
    name: "demo (simulator, PLC1 read)",
    ...r,
    port,
    underSim: true,
    command: opts.sim,
    args: ["--config", join(root, "runtime", "demo", "sim.json"), "--unix", join(r.dir, "router.sock"),
      "--exec", "--", r.program, "-c"],
    // PLC1's counter, found through its namespace URI.
    node: (namespaces) => {
      const ns = namespaces.findIndex((u) => u.endsWith(":Ua:PLC1"));
      return ns < 0 ? undefined : `ns=${ns};s=MAIN.nCounter`;
    },
  };
}

// The same program alone with one endpoint and nothing else.
async function emptyCase() {
  const r = runDir("qvstart-empty-");
  const port = await freePort();
  writeFileSync(join(r.configDir, "QvUaServerConfig.xml"), `<?xml version="1.0" encoding="utf-8"?>
<OpcServerConfig><UaServerConfig>
  <ServerUri>urn:[NodeName]:QvStartBench</ServerUri>
  <UaEndpoint><Url>opc.tcp://127.0.0.1:${port}</Url>
    <SecuritySetting><SecurityPolicy>http://opcfoundation.org/UA/SecurityPolicy#None</SecurityPolicy>
      <MessageSecurityMode>None</MessageSecurityMode></SecuritySetting>
    <CertificateStore><OpenSSLStore>
      <ServerCertificate>[ConfigPath]/pki/own/certs/server.der</ServerCertificate>
      <ServerPrivateKey>[ConfigPath]/pki/own/private/server.pem</ServerPrivateKey>
    </OpenSSLStore><GenerateCertificate><Organization>Bench</Organization></GenerateCertificate></CertificateStore>
  </UaEndpoint>
  <UserIdentityTokens><EnableAnonymous>true</EnableAnonymous></UserIdentityTokens>
</UaServerConfig></OpcServerConfig>
`);
  writeFileSync(join(r.configDir, "QvUaDaConfig.xml"), "<QvUaDaConfig><MaxStructureSize>16384</MaxStructureSize></QvUaDaConfig>\n");
  writeFileSync(join(r.configDir, "QvUaSecurityConfig.xml"), `<QvUaSecurityConfig><Groups><Group Name="Everyone"><DefaultAccess Namespace="*" Access="0x000003FF"/></Group></Groups>
<Users><User Name="Anonymous" MemberOf="Everyone" Auth="None"/></Users></QvUaSecurityConfig>
`);
  return {
    name: "empty server (status read)",
    ...r,
    port,
    underSim: false,
    command: r.program,
    args: ["-c"],
    node: () => "ns=0;i=2256",
  };
}

// One start: milliseconds to listening and to the first Good read, and the
// server's CPU milliseconds at that read.
async function startOnce(c) {
  const t0 = performance.now();
  const child = spawn(c.command, c.args, {
    cwd: c.dir,
    stdio: ["ignore", "ignore", "inherit"],
    env: { ...process.env, LD_LIBRARY_PATH: dirname(opts.server) },
  });
  const exited = new Promise((resolve) => child.once("exit", resolve));
  const run = { child, underSim: c.underSim };
  let listenMs;
  let listenCpuMs;
  let readMs;
  let serverCpuMs;
  let client;
  let session;
  try {
    const deadline = t0 + 120000;
    while (!(await accepts(c.port))) {
      if (performance.now() > deadline || child.exitCode !== null) throw new Error(`${c.name}: no endpoint`);
      await sleep(2);
    }
    listenMs = performance.now() - t0;
    listenCpuMs = cpuMs(serverPid(run));
    client = OPCUAClient.create({
      applicationName: "QvStartBench",
      securityMode: MessageSecurityMode.None,
      securityPolicy: SecurityPolicy.None,
      endpointMustExist: false,
      connectionStrategy: { maxRetry: 50, initialDelay: 10, maxDelay: 50 },
    });
    await client.connect(`opc.tcp://127.0.0.1:${c.port}`);
    session = await client.createSession();
    for (;;) {
      const namespaces = (await session.read({ nodeId: "ns=0;i=2255", attributeId: AttributeIds.Value })).value.value ?? [];
      const nodeId = c.node(namespaces);
      if (nodeId) {
        const dv = await session.read({ nodeId, attributeId: AttributeIds.Value });
        if (dv.statusCode.value === 0) break;
      }
      if (performance.now() > deadline) throw new Error(`${c.name}: no Good read`);
      await sleep(2);
    }
    readMs = performance.now() - t0;
    serverCpuMs = cpuMs(serverPid(run));
  } finally {
    if (session) await session.close().catch(() => {});
    if (client) await client.disconnect().catch(() => {});
    if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
    await exited;
  }
  return { listenMs, listenCpuMs, readMs, serverCpuMs };
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const f0 = (x) => (Number.isFinite(x) ? x.toFixed(0) : "-");

const cases = [await emptyCase(), await demoCase()];
const results = new Map(cases.map((c) => [c, []]));
try {
  // First starts make the certificates; then the cases take turns.
  for (const c of cases) await startOnce(c);
  for (let i = 0; i < rounds; ++i) for (const c of cases) results.get(c).push(await startOnce(c));
} finally {
  for (const c of cases) rmSync(c.dir, { recursive: true, force: true });
}

console.log(`load average ${os.loadavg().map((x) => x.toFixed(1)).join(" ")}, ${rounds} starts per case`);
console.log("case                            listening ms (min/median)  server CPU ms to listening (min/median/max)  " +
  "first read ms (min/median)  server CPU ms to first read (median)");
const rows = cases.map((c) => {
  const r = results.get(c);
  const row = {
    listen: r.map((x) => x.listenMs), listenCpu: r.map((x) => x.listenCpuMs), read: r.map((x) => x.readMs),
    cpu: r.map((x) => x.serverCpuMs),
  };
  console.log(`${c.name.padEnd(32)}${`${f0(Math.min(...row.listen))} / ${f0(median(row.listen))}`.padEnd(27)}` +
    `${`${f0(Math.min(...row.listenCpu))} / ${f0(median(row.listenCpu))} / ${f0(Math.max(...row.listenCpu))}`.padEnd(45)}` +
    `${`${f0(Math.min(...row.read))} / ${f0(median(row.read))}`.padEnd(28)}${f0(median(row.cpu))}`);
  return row;
});
const [empty, demo] = rows;
console.log(`ratio demo / empty: listening ${(median(demo.listen) / median(empty.listen)).toFixed(2)}, ` +
  `CPU to listening ${(median(demo.listenCpu) / median(empty.listenCpu)).toFixed(2)}, ` +
  `first read ${(median(demo.read) / median(empty.read)).toFixed(2)}, ` +
  `server CPU ${(median(demo.cpu) / median(empty.cpu)).toFixed(2)}`);
console.log("Server CPU: user + system time of the server process (clock ticks), steadier than the times on a loaded machine.");
