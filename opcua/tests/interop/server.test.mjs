// Interop: the node-opcua client against the platform's test server.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import {
  OPCUAClient,
  MessageSecurityMode,
  SecurityPolicy,
  AttributeIds,
  BrowseDirection,
  StatusCodes,
  DataType,
} from "node-opcua-client";

let server;
let port;
let dir;

// Resolves with the port of the next "READY <port>" line of the test server.
const readyWaiters = [];
function nextReady() {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("test server not ready")), 60000);
    readyWaiters.push((p) => {
      clearTimeout(timer);
      resolve(p);
    });
  });
}

before(async () => {
  const binary = process.env.QV_OPCUA_TESTSERVER;
  assert.ok(binary, "QV_OPCUA_TESTSERVER names the test server program");
  dir = mkdtempSync(join(tmpdir(), "qv-interop-"));
  server = spawn(binary, ["--config-dir", dir, "--port", "0"], { stdio: ["ignore", "pipe", "inherit"] });
  let out = "";
  server.stdout.on("data", (chunk) => {
    out += chunk.toString();
    for (const m of out.matchAll(/READY (\d+)\n/g)) readyWaiters.shift()?.(Number(m[1]));
    out = out.slice(out.lastIndexOf("\n") + 1);
  });
  port = await nextReady();
});


after(async () => {
  if (server && server.exitCode === null) {
    const exited = new Promise((resolve) => server.on("exit", resolve));
    process.kill(server.pid, "SIGTERM");
    const code = await exited;
    assert.equal(code, 0, "the test server stops cleanly");
  }
  rmSync(dir, { recursive: true, force: true });
});

function newClient() {
  return OPCUAClient.create({
    applicationName: "QvInteropClient",
    securityMode: MessageSecurityMode.None,
    securityPolicy: SecurityPolicy.None,
    endpointMustExist: false,
    connectionStrategy: { maxRetry: 1, initialDelay: 100, maxDelay: 500 },
    requestedSessionTimeout: 30000,
  });
}

test("discovery lists the None endpoint with an anonymous token policy", async () => {
  const client = newClient();
  await client.connect(`opc.tcp://localhost:${port}`);
  try {
    const endpoints = await client.getEndpoints();
    assert.ok(endpoints.length >= 1);
    const ep = endpoints[0];
    assert.equal(ep.securityMode, MessageSecurityMode.None);
    assert.equal(ep.securityPolicyUri, SecurityPolicy.None);
    assert.ok(ep.userIdentityTokens.some((t) => t.tokenType === 0));
    const servers = await client.findServers();
    assert.equal(servers.length, 1);
    assert.match(servers[0].applicationUri, /QvOpcUaTestServer$/);
  } finally {
    await client.disconnect();
  }
});

test("an anonymous session reads the server status and namespace array and browses", async () => {
  const client = newClient();
  await client.connect(`opc.tcp://localhost:${port}`);
  const session = await client.createSession();
  try {
    const ns = await session.read({ nodeId: "ns=0;i=2255", attributeId: AttributeIds.Value });
    assert.equal(ns.statusCode.value, StatusCodes.Good.value);
    assert.equal(ns.value.dataType, DataType.String);
    assert.equal(ns.value.value[0], "http://opcfoundation.org/UA/");
    assert.match(ns.value.value[1], /QvOpcUaTestServer$/);

    const status = await session.read({ nodeId: "ns=0;i=2256", attributeId: AttributeIds.Value });
    assert.equal(status.statusCode.value, StatusCodes.Good.value);
    assert.equal(status.value.value.state, 0);
    assert.equal(status.value.value.buildInfo.productUri, "urn:Quivane:QvOpcUaTestServer");

    const state = await session.read({ nodeId: "ns=0;i=2259", attributeId: AttributeIds.Value });
    assert.equal(state.value.value, 0);

    const name = await session.read({ nodeId: "ns=0;i=2253", attributeId: AttributeIds.BrowseName });
    assert.equal(name.value.value.name, "Server");

    const unknown = await session.read({ nodeId: "ns=0;i=999999", attributeId: AttributeIds.Value });
    assert.equal(unknown.statusCode.value, StatusCodes.BadNodeIdUnknown.value);

    const objects = await session.browse({
      nodeId: "ns=0;i=85",
      browseDirection: BrowseDirection.Forward,
      referenceTypeId: "HierarchicalReferences",
      includeSubtypes: true,
      resultMask: 63,
    });
    assert.equal(objects.statusCode.value, StatusCodes.Good.value);
    assert.ok(objects.references.some((r) => r.browseName.name === "Server"));

    // Browsing with a small limit goes on with BrowseNext.
    const all = [];
    let result = await session.browse({
      nodeId: "ns=0;i=2253",
      browseDirection: BrowseDirection.Forward,
      resultMask: 63,
      requestedMaxReferencesPerNode: 3,
    });
    all.push(...result.references);
    while (result.continuationPoint && result.continuationPoint.length) {
      result = await session.browseNext(result.continuationPoint, false);
      all.push(...result.references);
    }
    assert.ok(all.length > 10);
    assert.ok(all.some((r) => r.browseName.name === "ServerStatus"));
  } finally {
    await session.close();
    await client.disconnect();
  }
});

test("after an in-process restart a client connects again to a fresh server", async () => {
  const client = newClient();
  await client.connect(`opc.tcp://localhost:${port}`);
  let session = await client.createSession();
  const before = await session.read({ nodeId: "ns=0;i=2257", attributeId: AttributeIds.Value });
  await session.close();
  await client.disconnect();

  const ready = nextReady();
  process.kill(server.pid, "SIGHUP");
  const samePort = await ready;
  assert.equal(samePort, port, "the new pass listens on the same port");

  const again = newClient();
  await again.connect(`opc.tcp://localhost:${port}`);
  session = await again.createSession();
  try {
    const after = await session.read({ nodeId: "ns=0;i=2257", attributeId: AttributeIds.Value });
    assert.equal(after.statusCode.value, StatusCodes.Good.value);
    assert.ok(after.value.value.getTime() >= before.value.value.getTime(), "a new start time");
    const ns = await session.read({ nodeId: "ns=0;i=2255", attributeId: AttributeIds.Value });
    assert.equal(ns.value.value.length, 2, "nothing of the old pass is left in the namespace table");
  } finally {
    await session.close();
    await again.disconnect();
  }
});
