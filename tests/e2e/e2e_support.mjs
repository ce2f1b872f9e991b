// Shared by the end-to-end tests: free ports, waiting, the run folder in which
// QvOpcUaServer finds the test's configuration, starting the server under the
// runtime simulator, the client's sessions, events on the Server object and
// reads that follow continuation points.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, linkSync, copyFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { createServer, connect } from "node:net";
import { dirname, join } from "node:path";

const interopDir = process.env.QV_INTEROP_DIR;
assert.ok(interopDir, "QV_INTEROP_DIR names the folder of the pinned client");
// Loads the pinned client's packages ("node-opcua-client", "node-opcua-types").
export const interopRequire = createRequire(join(interopDir, "package.json"));
const { OPCUAClient, MessageSecurityMode, SecurityPolicy, AttributeIds, BrowseDirection, StatusCodes, DataType } =
  interopRequire("node-opcua-client");
const { TimestampsToReturn, ClientSubscription, ClientMonitoredItem, constructEventFilter } = interopRequire("node-opcua-client");

export const serverProgram = process.env.QV_SERVER_PROGRAM;
export const simProgram = process.env.QV_RUNTIME_SIM;
assert.ok(serverProgram && simProgram, "QV_SERVER_PROGRAM and QV_RUNTIME_SIM name the programs");

// A loopback port for the server under test. A port picked by listening on
// port 0 and closing again is free to the next program that listens on port 0
// or connects, so under parallel tests another test's server or an outgoing
// connection may take it first. Here the port ends a connection to itself
// with the listening side closing first: that side then waits out the
// connection's end on the port for a minute, during which the kernel hands
// the port to no one else, while a server that binds it with SO_REUSEADDR
// (QvOpcUaServer does) gets it at once.
export function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer((accepted) => accepted.destroy());
    s.once("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const p = s.address().port;
      const c = connect({ port: p, host: "127.0.0.1" });
      c.once("error", reject);
      // The client closes once it saw the listening side's end.
      c.once("close", () => s.close(() => resolve(p)));
    });
  });
}

export function accepts(p) {
  return new Promise((resolve) => {
    const c = connect({ port: p, host: "127.0.0.1" });
    c.once("connect", () => {
      c.destroy();
      resolve(true);
    });
    c.once("error", () => resolve(false));
  });
}

export async function until(predicate, timeoutMs, what) {
  const end = Date.now() + timeoutMs;
  while (!(await predicate())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// A fresh folder holding the program (a hard link on the build's file system,
// else a copy) beside a location file that names its own "config" folder.
export function prepareRunDir(program, prefix) {
  const dir = mkdtempSync(join(process.env.QV_E2E_WORK_DIR || ".", prefix));
  const linked = join(dir, "QvOpcUaServer");
  try {
    linkSync(program, linked);
  } catch {
    copyFileSync(program, linked);
  }
  const configDir = join(dir, "config");
  mkdirSync(configDir);
  writeFileSync(
    join(dir, "QvUaConfigLocation.xml"),
    `<QvUaConfigLocation><Location>${configDir}</Location></QvUaConfigLocation>\n`,
  );
  return { dir, program: linked, configDir };
}

// The start of a server configuration, up to the endpoint's setting without
// security.
function configHeadXml(port) {
  return `<?xml version="1.0" encoding="utf-8"?>
<OpcServerConfig><UaServerConfig>
  <ServerUri>urn:[NodeName]:KyrmontAutomation:QvOpcUaServer</ServerUri>
  <ServerName>QvOpcUaServer@[NodeName]</ServerName>
  <UaEndpoint><Url>opc.tcp://127.0.0.1:${port}</Url>
    <SecuritySetting><SecurityPolicy>http://opcfoundation.org/UA/SecurityPolicy#None</SecurityPolicy>
      <MessageSecurityMode>None</MessageSecurityMode></SecuritySetting>
`;
}

// The endpoint's generated certificate, with a trust list when asked.
function certificateStoreXml(trustList) {
  return `    <CertificateStore><OpenSSLStore>
${trustList ? "      <CertificateTrustListLocation>[ConfigPath]/pki/trusted/certs</CertificateTrustListLocation>\n" : ""}      <ServerCertificate>[ConfigPath]/pki/own/certs/server.der</ServerCertificate>
      <ServerPrivateKey>[ConfigPath]/pki/own/private/server.pem</ServerPrivateKey>
    </OpenSSLStore><GenerateCertificate><Organization>Test</Organization></GenerateCertificate></CertificateStore>
`;
}

const traceXml = "  <Trace><TraceEnabled>true</TraceEnabled><TraceLevel>Info</TraceLevel><TraceFile>[ConfigPath]/srvTrace.log</TraceFile></Trace>\n";

// The usual server configuration: one endpoint without security on the
// port, a generated certificate, anonymous logon (and user names when asked)
// and a trace file; `extra` goes at the end of UaServerConfig.
export function serverConfigXml(port, { userNames = false, extra = "" } = {}) {
  return `${configHeadXml(port)}${certificateStoreXml(false)}  </UaEndpoint>
  <UserIdentityTokens><EnableAnonymous>true</EnableAnonymous>${userNames ? "<EnableUserPw>true</EnableUserPw>" : ""}</UserIdentityTokens>
${traceXml}${extra ? `  ${extra}\n` : ""}</UaServerConfig></OpcServerConfig>
`;
}

// A configuration whose endpoint offers secured settings besides None:
// `securitySettings` (SecuritySetting elements) follow the None one, the
// server keeps a trust list and files refused client certificates under
// pki/rejected; `trustAllClients` trusts every client certificate, `extra`
// goes after the rejected folder and `trace` adds the trace file.
export function secureServerConfigXml(port, { securitySettings = "", trustAllClients = false, extra = "", trace = true } = {}) {
  return `${configHeadXml(port)}${securitySettings ? `${securitySettings}\n` : ""}${certificateStoreXml(true)}${trustAllClients ? "    <AutomaticallyTrustAllClientCertificates>true</AutomaticallyTrustAllClientCertificates>\n" : ""}  </UaEndpoint>
  <RejectedCertificatesDirectory>[ConfigPath]/pki/rejected</RejectedCertificatesDirectory>
${extra ? `  ${extra}\n` : ""}${trace ? traceXml : ""}</UaServerConfig></OpcServerConfig>
`;
}

export const plainDaConfigXml = "<QvUaDaConfig><MaxStructureSize>16384</MaxStructureSize></QvUaDaConfig>\n";

// The simulated PLC1 (port 851 of the local system) as a node manager whose
// namespace is built from its symbol upload.
export const plcDaConfigXml = `<QvUaDaConfig><MaxStructureSize>16384</MaxStructureSize>
  <UaNodeManager><Type>QvIo</Type><Name>PLC1</Name><KpwNetId>127.0.0.1.1.1</KpwNetId><KpwPort>851</KpwPort>
    <AutoCfg>5</AutoCfg><AutoCfgSymFile>PLC1.sym</AutoCfgSymFile><IoMode>1</IoMode></UaNodeManager>
</QvUaDaConfig>
`;

// Anonymous sessions act as the root user (without a security configuration
// the server would wait for its first user).
export const anonymousRootXml = '<QvUaSecurityConfig><Users><User Name="Anonymous" Auth="None" IsRoot="true"/></Users></QvUaSecurityConfig>\n';

// The line of the server tests: the simulated PLC1 (port 851 of the local
// system at 172.16.17.18.1.1) with a counter, a set point and a function
// block whose method "Add" adds its two inputs; `symbols` and `types` join
// PLC1's, `rest` adds further settings (remote systems, targets, the PLC's
// calls to the server's KPW port).
export function lineSimConfig({ types = [], symbols = [], targets = [], ...rest } = {}) {
  return {
    router: { netId: "172.16.17.18.1.1" },
    system: { version: [3, 1, 4024] },
    ...rest,
    types: [
      ...types,
      {
        name: "FB_Drive",
        members: [{ name: "nState", type: "DINT" }],
        methods: [
          {
            name: "Add",
            return: "DINT",
            params: [
              { name: "nA", type: "DINT", dir: "in" },
              { name: "nB", type: "DINT", dir: "in" },
            ],
            impl: { kind: "add" },
          },
        ],
      },
    ],
    targets: [
      {
        name: "PLC1",
        port: 851,
        cycleMs: 10,
        symbols: [
          { name: "MAIN.nCounter", type: "DINT", sim: { kind: "counter" } },
          { name: "MAIN.nSetpoint", type: "INT", value: 42 },
          { name: "MAIN.fbDrive", type: "FB_Drive" },
          ...symbols,
        ],
      },
      ...targets,
    ],
  };
}

// The configuration of the line's server: the usual endpoint on the port,
// anonymous sessions as root, PLC1's namespace and a limit alarm
// "Line.SetpointHigh" on the set point (high above 50).
export function lineServerFiles(port) {
  return {
    "QvUaServerConfig.xml": serverConfigXml(port),
    "QvUaSecurityConfig.xml": anonymousRootXml,
    "QvUaDaConfig.xml": plcDaConfigXml,
    "QvUaAcConfig.xml": `<QvUaAcConfig><ConditionController Name="Line">
  <Condition Name="SetpointHigh" Severity="600">
    <LimitAlarmType LowLowLimit="-100" LowLimit="-50" HighLimit="50" HighHighLimit="1000"/>
    <ItemToMonitor SamplingRate="100" NS="urn:[NodeName]:KyrmontAutomation:Ua:PLC1" NodeId="ns=2;s=MAIN.nSetpoint"/>
  </Condition></ConditionController></QvUaAcConfig>
`,
  };
}

// Guests browse, read and receive events; operators (with the given
// password) may also write and call methods.
export function guestsAndOperatorXml(operatorPassword) {
  return `<QvUaSecurityConfig>
  <Groups>
    <Group Name="Guests"><DefaultAccess Namespace="*" Access="0x0000010B"/></Group>
    <Group Name="Operators" MemberOf="Guests"><DefaultAccess Namespace="*" Access="0x000003FF"/></Group>
  </Groups>
  <Users>
    <User Name="Anonymous" MemberOf="Guests" Auth="None"/>
    <User Name="operator" MemberOf="Operators" Auth="Server" Password="${operatorPassword}"/>
  </Users>
</QvUaSecurityConfig>
`;
}

// Anonymous sessions may do everything (reading and inserting history included).
export const everyoneMayAllXml = `<QvUaSecurityConfig><Groups><Group Name="Everyone"><DefaultAccess Namespace="*" Access="0x000003FF"/></Group></Groups>
<Users><User Name="Anonymous" MemberOf="Everyone" Auth="None"/></Users></QvUaSecurityConfig>
`;

// The exit of a child process as a promise of { code, signal }.
const exitOf = (child) => new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
const running = (child) => child && child.exitCode === null && child.signalCode === null;

// Starts the simulator with `simConfig` and QvOpcUaServer in console mode
// under it, from a run folder of its own on a free port; `files(port)` names
// the configuration files (by file name) to write first. With `control` the
// simulator also listens on "control.sock" of the run folder. Resolves once
// the endpoint accepts connections; the run's `exit` resolves with the
// simulator's { code, signal }.
//
// With `beside` the server runs on its own beside the simulator, as beside
// a real runtime (only the router address in QV_VRL_ROUTER ties them): the
// run's `server` and `serverExit` are the server's, `sim` and `exit` the
// current simulator's, and the runtime may go and come back on the same
// router socket (`killRuntime`, `startRuntime`).
export async function startServer({ prefix, simConfig, files, control = false, beside = false }) {
  const { dir, program, configDir } = prepareRunDir(serverProgram, prefix);
  const port = await freePort();
  for (const [name, text] of Object.entries(files(port))) writeFileSync(join(configDir, name), text);
  writeFileSync(join(dir, "sim.json"), JSON.stringify(simConfig));
  const args = ["--config", join(dir, "sim.json"), "--unix", join(dir, "router.sock")];
  if (control) args.push("--control", `unix:${join(dir, "control.sock")}`);
  const env = { ...process.env, LD_LIBRARY_PATH: dirname(serverProgram) };
  const run = { dir, configDir, port, url: `opc.tcp://127.0.0.1:${port}` };
  // The simulator on its own; resolves once it printed its READY line.
  run.startRuntime = async () => {
    const ready = join(dir, "ready.json");
    rmSync(ready, { force: true });
    run.sim = spawn(simProgram, [...args, "--ready-file", ready], { stdio: ["ignore", "ignore", "inherit"] });
    run.exit = exitOf(run.sim);
    await until(async () => existsSync(ready) || !running(run.sim), 30000, "the simulator's READY");
    assert.ok(running(run.sim), "the simulator runs");
  };
  run.killRuntime = async () => {
    run.sim.kill("SIGKILL");
    await run.exit;
  };
  try {
    if (beside) {
      await run.startRuntime();
      run.server = spawn(program, ["-c"], {
        stdio: ["ignore", "inherit", "inherit"],
        env: { ...env, QV_VRL_ROUTER: `unix:${join(dir, "router.sock")}` },
      });
      run.serverExit = exitOf(run.server);
    } else {
      run.sim = spawn(simProgram, [...args, "--exec", "--", program, "-c"], { stdio: ["ignore", "inherit", "inherit"], env });
      run.exit = exitOf(run.sim);
    }
    const server = run.server ?? run.sim;
    await until(async () => running(server) && (await accepts(port)), 120000, "the server's endpoint");
  } catch (e) {
    // The caller never gets the run to end: end it here.
    await stopServer(run);
    throw e;
  }
  return run;
}

// Ends a run that a test left running (SIGTERM, the server first) and
// removes its folder.
export async function stopServer(run) {
  if (!run) return;
  for (const [child, exit] of [
    [run.server, run.serverExit],
    [run.sim, run.exit],
  ]) {
    if (running(child)) child.kill("SIGTERM");
    if (exit) await exit;
  }
  rmSync(run.dir, { recursive: true, force: true });
}

// The children of a node by browse name (hierarchical references).
export async function browseChildren(session, nodeId) {
  const result = await session.browse({
    nodeId,
    browseDirection: BrowseDirection.Forward,
    referenceTypeId: "HierarchicalReferences",
    includeSubtypes: true,
    resultMask: 63,
  });
  assert.equal(result.statusCode, StatusCodes.Good);
  return new Map(result.references.map((r) => [r.browseName.name, r.nodeId.toString()]));
}

// A client without security, connected to the run's endpoint.
export async function connectClient(run, applicationName = "QvE2EClient") {
  const client = OPCUAClient.create({
    applicationName,
    securityMode: MessageSecurityMode.None,
    securityPolicy: SecurityPolicy.None,
    endpointMustExist: false,
    connectionStrategy: { maxRetry: 3, initialDelay: 200, maxDelay: 1000 },
  });
  await client.connect(run.url);
  return client;
}

// The endpoint opens before the server has loaded its node managers and its
// security configuration; ServerStatus.State is Suspended until then. Waits
// until the start has ended (Running, Failed or NoConfiguration).
export async function untilStarted(session) {
  const suspended = 3;
  await until(
    async () => (await session.read({ nodeId: "ns=0;i=2259", attributeId: AttributeIds.Value })).value.value !== suspended,
    60000,
    "the end of the server's start",
  );
}

// Closes what is still open of the sessions and the client, ignoring faults
// (for after hooks).
export async function closeQuietly(client, ...sessions) {
  for (const s of sessions) if (s) await s.close().catch(() => {});
  if (client) await client.disconnect().catch(() => {});
}

export async function namespaceTable(session) {
  return (await session.read({ nodeId: "ns=0;i=2255", attributeId: AttributeIds.Value })).value.value;
}

// One command on the run's simulator control socket, one JSON answer.
export function simCommand(run, command) {
  return new Promise((resolve, reject) => {
    const socket = connect(join(run.dir, "control.sock"));
    let text = "";
    socket.on("data", (d) => {
      text += d.toString();
      const end = text.indexOf("\n");
      if (end >= 0) {
        socket.end();
        const answer = JSON.parse(text.slice(0, end));
        if (answer.ok) resolve(answer);
        else reject(new Error(`${command.cmd}: ${answer.error}`));
      }
    });
    socket.on("error", reject);
    socket.write(JSON.stringify(command) + "\n");
  });
}

// Subscribes to the events of the Server object; every notification lands
// in `events` as an object of the selected fields.
export async function watchServerEvents(session, fields) {
  const subscription = ClientSubscription.create(session, {
    requestedPublishingInterval: 100,
    requestedLifetimeCount: 600,
    requestedMaxKeepAliveCount: 20,
    publishingEnabled: true,
  });
  const events = [];
  const item = ClientMonitoredItem.create(
    subscription,
    { nodeId: "ns=0;i=2253", attributeId: AttributeIds.EventNotifier },
    { samplingInterval: 0, queueSize: 1000, discardOldest: true, filter: constructEventFilter(fields) },
    TimestampsToReturn.Neither,
  );
  item.on("changed", (values) => events.push(Object.fromEntries(fields.map((f, i) => [f, values[i].value]))));
  await new Promise((resolve) => item.once("initialized", resolve));
  return { subscription, events };
}

// A condition method taking the event's EventId and a comment (Acknowledge,
// Confirm); `comment` is the LocalizedText ({ text } or { locale, text }).
export function callConditionMethod(session, objectId, methodId, eventId, comment) {
  return session.call({
    objectId,
    methodId,
    inputArguments: [
      { dataType: DataType.ByteString, value: eventId },
      { dataType: DataType.LocalizedText, value: comment },
    ],
  });
}

// Every answer of a history read of one node: `request(continuationPoint)`
// makes the request, repeated while the server hands back a continuation
// point; each answer must be Good. Returns the data values and the number of
// answers.
export async function historyReadPages(session, request, what = "history read") {
  const values = [];
  let answers = 0;
  let response = await session.historyRead(request());
  for (;;) {
    const r = response.results[0];
    assert.equal(r.statusCode.value, 0, `${what}: ${r.statusCode.toString()}`);
    answers += 1;
    // A page without values may come as an empty or as a null array.
    values.push(...(r.historyData?.dataValues ?? []));
    if (!r.continuationPoint || r.continuationPoint.length === 0) break;
    response = await session.historyRead(request(r.continuationPoint));
  }
  return { values, answers };
}
