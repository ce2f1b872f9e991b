// End to end: QvOpcUaServer in console mode under the runtime simulator,
// read by the node-opcua client: server status, service level and the
// server-wide nodes below VendorServerInfo; SIGTERM ends both cleanly.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createRequire } from "node:module";
import { linkSync, copyFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createServer, connect } from "node:net";
import { dirname, join } from "node:path";

const interopDir = process.env.QV_INTEROP_DIR;
assert.ok(interopDir, "QV_INTEROP_DIR names the folder of the pinned client");
const require = createRequire(join(interopDir, "package.json"));
const { OPCUAClient, MessageSecurityMode, SecurityPolicy, AttributeIds, BrowseDirection, StatusCodes, DataType } =
  require("node-opcua-client");

const serverProgram = process.env.QV_SERVER_PROGRAM;
const simProgram = process.env.QV_RUNTIME_SIM;
assert.ok(serverProgram && simProgram, "QV_SERVER_PROGRAM and QV_RUNTIME_SIM name the programs");

let dir;
let port;
let sim;
let simExit;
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

function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const p = s.address().port;
      s.close(() => resolve(p));
    });
  });
}

function accepts(p) {
  return new Promise((resolve) => {
    const c = connect({ port: p, host: "127.0.0.1" });
    c.once("connect", () => {
      c.destroy();
      resolve(true);
    });
    c.once("error", () => resolve(false));
  });
}

async function until(predicate, timeoutMs, what) {
  const end = Date.now() + timeoutMs;
  while (!(await predicate())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

before(async () => {
  // The program sits in a folder of its own (a hard link on the build's file
  // system) beside a location file that names the test's configuration.
  dir = mkdtempSync(join(process.env.QV_E2E_WORK_DIR || ".", "qv-e2e-"));
  const program = join(dir, "QvOpcUaServer");
  try {
    linkSync(serverProgram, program);
  } catch {
    copyFileSync(serverProgram, program);
  }
  const configDir = join(dir, "config");
  mkdirSync(configDir);
  writeFileSync(
    join(dir, "QvUaConfigLocation.xml"),
    `<QvUaConfigLocation><Location>${configDir}</Location></QvUaConfigLocation>\n`,
  );
  port = await freePort();
  writeFileSync(
    join(configDir, "QvUaServerConfig.xml"),
    `<?xml version="1.0" encoding="utf-8"?>
<OpcServerConfig><UaServerConfig>
  <ServerUri>urn:[NodeName]:KyrmontAutomation:QvOpcUaServer</ServerUri>
  <ServerName>QvOpcUaServer@[NodeName]</ServerName>
  <UaEndpoint><Url>opc.tcp://127.0.0.1:${port}</Url>
    <SecuritySetting><SecurityPolicy>http://opcfoundation.org/UA/SecurityPolicy#None</SecurityPolicy>
      <MessageSecurityMode>None</MessageSecurityMode></SecuritySetting>
    <CertificateStore><OpenSSLStore>
      <ServerCertificate>[ConfigPath]/pki/own/certs/server.der</ServerCertificate>
      <ServerPrivateKey>[ConfigPath]/pki/own/private/server.pem</ServerPrivateKey>
    </OpenSSLStore><GenerateCertificate><Organization>Test</Organization></GenerateCertificate></CertificateStore>
  </UaEndpoint>
  <UserIdentityTokens><EnableAnonymous>true</EnableAnonymous></UserIdentityTokens>
  <Trace><TraceEnabled>true</TraceEnabled><TraceLevel>Info</TraceLevel><TraceFile>[ConfigPath]/srvTrace.log</TraceFile></Trace>
</UaServerConfig></OpcServerConfig>
`,
  );
  // Anonymous sessions act as the root user (without this file the server
  // would wait for its first user).
  writeFileSync(
    join(configDir, "QvUaSecurityConfig.xml"),
    '<QvUaSecurityConfig><Users><User Name="Anonymous" Auth="None" IsRoot="true"/></Users></QvUaSecurityConfig>\n',
  );
  writeFileSync(join(configDir, "QvUaDaConfig.xml"), "<QvUaDaConfig><MaxStructureSize>16384</MaxStructureSize></QvUaDaConfig>\n");
  writeFileSync(join(dir, "sim.json"), JSON.stringify(simConfig));

  sim = spawn(simProgram, ["--config", join(dir, "sim.json"), "--unix", join(dir, "router.sock"), "--exec", "--", program, "-c"], {
    stdio: ["ignore", "inherit", "inherit"],
    env: { ...process.env, LD_LIBRARY_PATH: dirname(serverProgram) },
  });
  simExit = new Promise((resolve) => sim.on("exit", (code, signal) => resolve({ code, signal })));
  await until(() => accepts(port), 120000, "the server's endpoint");

  client = OPCUAClient.create({
    applicationName: "QvE2EClient",
    securityMode: MessageSecurityMode.None,
    securityPolicy: SecurityPolicy.None,
    endpointMustExist: false,
    connectionStrategy: { maxRetry: 3, initialDelay: 200, maxDelay: 1000 },
  });
  await client.connect(`opc.tcp://127.0.0.1:${port}`);
  session = await client.createSession();
});

after(async () => {
  if (session) await session.close().catch(() => {});
  if (client) await client.disconnect().catch(() => {});
  if (sim && sim.exitCode === null && sim.signalCode === null) sim.kill("SIGTERM");
  if (dir) rmSync(dir, { recursive: true, force: true });
});

const vendor = (name) => `ns=1;s=Kyrmont.Quivane.UaServer.${name}`;

test("the server runs and reports itself", async () => {
  const [state, level, productName] = await session.read([
    { nodeId: "ns=0;i=2259", attributeId: AttributeIds.Value },
    { nodeId: "ns=0;i=2267", attributeId: AttributeIds.Value },
    { nodeId: "ns=0;i=2261", attributeId: AttributeIds.Value },
  ]);
  assert.equal(state.statusCode, StatusCodes.Good);
  assert.equal(state.value.value, 0, "ServerStatus.State is Running");
  assert.equal(level.value.value, 255);
  assert.equal(productName.value.value, "QvOpcUaServer");
});

test("server-wide nodes tell the runtime's net id, routes, version and the build", async () => {
  const browse = await session.browse({
    nodeId: "ns=0;i=2295",
    browseDirection: BrowseDirection.Forward,
    referenceTypeId: "HasProperty",
    includeSubtypes: true,
    resultMask: 63,
  });
  const names = browse.references.map((r) => r.browseName.name).sort();
  assert.deepEqual(names, ["BuildId", "HardwarePlatform", "KpwRoutes", "QuivaneVersion", "VrlNetId"]);

  const [netId, platform, routes, version, buildId] = await session.read(
    ["VrlNetId", "HardwarePlatform", "KpwRoutes", "QuivaneVersion", "BuildId"].map((n) => ({
      nodeId: vendor(n),
      attributeId: AttributeIds.Value,
    })),
  );
  assert.equal(netId.value.value, "172.16.17.18.1.1");
  assert.equal(platform.value.value, 40);
  assert.equal(routes.statusCode, StatusCodes.Good);
  assert.equal(routes.value.value.length, 1);
  assert.equal(version.statusCode, StatusCodes.Good);
  assert.equal(buildId.statusCode, StatusCodes.Good);
  assert.equal(buildId.value.dataType, DataType.UInt64);

  // The structures as the client decodes them through their data types.
  assert.deepEqual({ ...version.value.value }, { version: 3, revision: 1, build: 4024 });
  assert.deepEqual({ ...routes.value.value[0] }, { name: "Line2", netId: "10.0.0.2.1.1", address: "10.0.0.2" });
});

test("SIGTERM ends server and simulator cleanly", async () => {
  await session.close();
  session = undefined;
  await client.disconnect();
  client = undefined;
  sim.kill("SIGTERM");
  const { code } = await simExit;
  assert.equal(code, 0);
  assert.equal(await accepts(port), false);
});
