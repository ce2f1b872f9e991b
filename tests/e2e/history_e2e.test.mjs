// End to end: historical access of QvOpcUaServer under the runtime
// simulator. The history configuration historizes two server-wide nodes (one
// in memory, one in an SQLite database of the configuration directory); the
// node-opcua client inserts values, reads them back in pages over
// continuation points and finds the variables in the history namespace.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createRequire } from "node:module";
import { existsSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { freePort, accepts, until, prepareRunDir } from "./e2e_support.mjs";

const interopDir = process.env.QV_INTEROP_DIR;
assert.ok(interopDir, "QV_INTEROP_DIR names the folder of the pinned client");
const require = createRequire(join(interopDir, "package.json"));
const {
  OPCUAClient,
  MessageSecurityMode,
  SecurityPolicy,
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
} = require("node-opcua-client");
const { UpdateDataDetails, PerformUpdateType } = require("node-opcua-types");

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

before(async () => {
  // The program sits in a folder of its own beside a location file that
  // names the test's configuration.
  let program, configDir;
  ({ dir, program, configDir } = prepareRunDir(serverProgram, "qv-e2e-history-"));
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
  writeFileSync(join(configDir, "QvUaDaConfig.xml"), "<QvUaDaConfig><MaxStructureSize>16384</MaxStructureSize></QvUaDaConfig>\n");
  writeFileSync(
    join(configDir, "QvUaHaConfig.xml"),
    `<?xml version="1.0"?>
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
  );
  // Anonymous sessions may do everything here (reading and inserting history included).
  writeFileSync(
    join(configDir, "QvUaSecurityConfig.xml"),
    `<QvUaSecurityConfig><Groups><Group Name="Everyone"><DefaultAccess Namespace="*" Access="0x000003FF"/></Group></Groups>
<Users><User Name="Anonymous" MemberOf="Everyone" Auth="None"/></Users></QvUaSecurityConfig>
`,
  );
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
  if (sim && sim.exitCode === null && sim.signalCode === null) await simExit;
  if (dir) rmSync(dir, { recursive: true, force: true });
});

const vendor = (name) => `ns=1;s=Kyrmont.Quivane.UaServer.${name}`;
const t0 = Date.parse("2025-06-01T12:00:00Z");
const at = (seconds) => new Date(t0 + seconds * 1000);

function rawRead(nodeId, { perNode = 0, continuationPoint = undefined } = {}) {
  return session.historyRead(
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

  const table = await session.read({ nodeId: "ns=0;i=2255", attributeId: AttributeIds.Value });
  const ns = table.value.value.indexOf("urn:KyrmontAutomation:Ua:HA");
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
    seen = [];
    let r = await rawRead(vendor("BuildId"), { perNode: 2 });
    let pages = 0;
    for (;;) {
      const result = r.results[0];
      assert.equal(result.statusCode.value, StatusCodes.Good.value);
      pages += 1;
      // A page without values may come as an empty or as a null array.
      seen.push(...(result.historyData?.dataValues ?? []).map((v) => v.value.value[1]));
      if (!result.continuationPoint || result.continuationPoint.length === 0) break;
      r = await rawRead(vendor("BuildId"), { perNode: 2, continuationPoint: result.continuationPoint });
    }
    if (seen.length === 3) {
      assert.equal(pages, 2);
      break;
    }
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
  assert.deepEqual(seen, [11, 22, 33]);
  const sourceTimes = (await rawRead(vendor("BuildId"))).results[0].historyData.dataValues.map((v) =>
    v.sourceTimestamp.getTime(),
  );
  assert.deepEqual(sourceTimes, [at(0).getTime(), at(1).getTime(), at(2).getTime()]);
});

test("SIGTERM ends server and simulator cleanly and leaves the history database", async () => {
  await session.close();
  session = undefined;
  await client.disconnect();
  client = undefined;
  sim.kill("SIGTERM");
  const { code } = await simExit;
  assert.equal(code, 0);
  assert.ok(existsSync(join(dir, "config", "history", "h.db")));
});
