// End to end: logon and access rights of QvOpcUaServer seen by the node-opcua
// client. The server runs in console mode under the runtime simulator with a
// security configuration of three users: anonymous and "operator" may browse
// and read, "admin" may also call the configuration namespace's methods; one
// access entry asks for encrypted channels.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { interopRequire, startServer, stopServer, plainDaConfigXml, namespaceTable, untilStarted, secureServerConfigXml } from "./e2e_support.mjs";

const {
  OPCUAClient,
  MessageSecurityMode,
  SecurityPolicy,
  AttributeIds,
  BrowseDirection,
  StatusCodes,
  DataType,
  UserTokenType,
  CreateSubscriptionRequest,
  TransferSubscriptionsRequest,
  DeleteSubscriptionsRequest,
} = interopRequire("node-opcua-client");

const configUri = "urn:KyrmontAutomation:Ua:ServerConfig";
// Passwords made for this run; the server keeps them only as hashes.
const operatorPassword = randomBytes(12).toString("base64");
const adminPassword = randomBytes(12).toString("base64");

let run;
let configDir;
let port;

const simConfig = {
  router: { netId: "172.16.17.18.1.1" },
  system: { version: [3, 1, 4024] },
  targets: [{ name: "PLC1", port: 851, symbols: [{ name: "MAIN.nCounter", type: "DINT" }] }],
};

before(async () => {
  run = await startServer({
    prefix: "qv-admin-e2e-",
    simConfig,
    files: (port) => ({
      "QvUaServerConfig.xml": secureServerConfigXml(port, {
        securitySettings: `    <SecuritySetting><SecurityPolicy>http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256</SecurityPolicy>
      <MessageSecurityMode>Sign</MessageSecurityMode><MessageSecurityMode>SignAndEncrypt</MessageSecurityMode></SecuritySetting>`,
        trustAllClients: true,
      }),
      "QvUaSecurityConfig.xml": `<QvUaSecurityConfig>
  <Groups>
    <Group Name="Guests"><DefaultAccess Namespace="*" Access="0x0000010B"/></Group>
    <Group Name="Administrators" MemberOf="Guests"><DefaultAccess Namespace="*" Access="0x000003FF"/></Group>
  </Groups>
  <Users>
    <User Name="Anonymous" MemberOf="Guests" Auth="None"/>
    <User Name="operator" MemberOf="Guests" Auth="Server" Password="${operatorPassword}"/>
    <User Name="admin" MemberOf="Administrators" Auth="Server" Password="${adminPassword}"/>
  </Users>
  <AccessInfos>
    <AccessInfo SecurityMode="ENCRYPTION_REQUIRED">
      <NodeId NS="${configUri}" Id="i=3000" Depth="-1"/>
      <Group Name="Guests" Access="0x0000010B"/>
    </AccessInfo>
  </AccessInfos>
</QvUaSecurityConfig>
`,
      "QvUaDaConfig.xml": plainDaConfigXml,
    }),
  });
  ({ configDir, port } = run);
});

after(async () => {
  await stopServer(run);
});

function newClient(securityMode = MessageSecurityMode.None, securityPolicy = SecurityPolicy.None) {
  return OPCUAClient.create({
    applicationName: "QvAdminE2EClient",
    securityMode,
    securityPolicy,
    endpointMustExist: false,
    connectionStrategy: { maxRetry: 3, initialDelay: 200, maxDelay: 1000 },
  });
}

async function withSession(userIdentity, fn, client = newClient()) {
  await client.connect(`opc.tcp://127.0.0.1:${port}`);
  try {
    const session = await client.createSession(userIdentity);
    try {
      await untilStarted(session);
      const ns = (await namespaceTable(session)).indexOf(configUri);
      assert.ok(ns > 1, "the configuration namespace is registered");
      await fn(session, ns);
    } finally {
      await session.close();
    }
  } finally {
    await client.disconnect();
  }
}

const operator = () => ({ type: UserTokenType.UserName, userName: "operator", password: operatorPassword });
const admin = () => ({ type: UserTokenType.UserName, userName: "admin", password: adminPassword });

async function browseNames(session, nodeId) {
  const result = await session.browse({
    nodeId,
    browseDirection: BrowseDirection.Forward,
    includeSubtypes: true,
    referenceTypeId: "HierarchicalReferences",
    resultMask: 63,
  });
  assert.equal(result.statusCode.value, StatusCodes.Good.value);
  return result.references.map((r) => r.browseName.name);
}

test("the configuration namespace shows files, trees, certificates and control objects", async () => {
  await withSession(undefined, async (session, ns) => {
    const state = await session.read({ nodeId: "ns=0;i=2259", attributeId: AttributeIds.Value });
    assert.equal(state.value.value, 0, "Running, not waiting for a first user");
    const top = await browseNames(session, `ns=${ns};i=16`);
    for (const name of ["Server", "ConfigFiles", "Quivane"]) assert.ok(top.includes(name), name);
    const files = await browseNames(session, `ns=${ns};i=528`);
    for (const name of ["QvUaServerConfig.xml", "QvUaSecurityConfig.xml", "Resources", "NodesetFiles", "SymbolFiles"])
      assert.ok(files.includes(name), name);
    const stores = await browseNames(session, `ns=${ns};i=16777472`);
    assert.deepEqual(stores.sort(), ["Own", "Rejected", "Trusted"]);
  });
});

test("user-name logon with the right and a wrong password", async () => {
  await withSession(operator(), async (session) => {
    const state = await session.read({ nodeId: "ns=0;i=2259", attributeId: AttributeIds.Value });
    assert.equal(state.statusCode.value, StatusCodes.Good.value);
  });
  for (const identity of [
    { type: UserTokenType.UserName, userName: "operator", password: operatorPassword + "x" },
    { type: UserTokenType.UserName, userName: "nobody", password: operatorPassword },
  ]) {
    const client = newClient();
    await client.connect(`opc.tcp://127.0.0.1:${port}`);
    try {
      await assert.rejects(client.createSession(identity), /BadUserAccessDenied/);
    } finally {
      await client.disconnect();
    }
  }
});

test("a method of the configuration namespace is denied to a guest and runs for an administrator", async () => {
  const createFile = (ns) => ({
    objectId: `ns=${ns};i=16777792`,
    methodId: `ns=${ns};s=16777792.CreateFile`,
    inputArguments: [{ dataType: DataType.String, value: "e2e.txt" }],
  });
  await withSession(operator(), async (session, ns) => {
    const result = await session.call(createFile(ns));
    assert.equal(result.statusCode.value, StatusCodes.BadUserAccessDenied.value);
  });
  assert.equal(existsSync(join(configDir, "res", "e2e.txt")), false);
  await withSession(admin(), async (session, ns) => {
    const result = await session.call(createFile(ns));
    assert.equal(result.statusCode.value, StatusCodes.Good.value);
    const names = await browseNames(session, `ns=${ns};i=16777792`);
    assert.ok(names.includes("e2e.txt"));
  });
  assert.equal(existsSync(join(configDir, "res", "e2e.txt")), true);
});

test("an access entry that asks for encryption refuses a session without it and serves an encrypted one", async () => {
  // The GdsPull object's connection state, below the entry.
  const state = (ns) => ({ nodeId: `ns=${ns};i=4500`, attributeId: AttributeIds.Value });
  await withSession(undefined, async (session, ns) => {
    // Refused: the node is not even shown on such a channel.
    const value = await session.read(state(ns));
    assert.ok(
      [StatusCodes.BadSecurityModeInsufficient.value, StatusCodes.BadNodeIdUnknown.value].includes(value.statusCode.value),
      value.statusCode.toString(),
    );
    // Nodes outside the entry are served as before.
    const server = await session.read({ nodeId: "ns=0;i=2259", attributeId: AttributeIds.Value });
    assert.equal(server.statusCode.value, StatusCodes.Good.value);
  });
  const encrypted = newClient(MessageSecurityMode.SignAndEncrypt, SecurityPolicy.Basic256Sha256);
  await withSession(
    undefined,
    async (session, ns) => {
      const value = await session.read(state(ns));
      assert.equal(value.statusCode.value, StatusCodes.Good.value);
      assert.equal(value.value.value, 1, "not connected to a GDS");
    },
    encrypted,
  );
});

test("the server's private key is uploaded only by an administrator over a signed and encrypted channel", async () => {
  // The key node "Private" below Certificates/Own: Open (write, erase), Write, Close.
  const keyNode = (ns) => `ns=${ns};i=16777522`;
  const keyFile = join(configDir, "pki", "own", "private", "server.pem");
  const key = readFileSync(keyFile);
  const call = (session, ns, method, inputArguments) =>
    session.call({ objectId: keyNode(ns), methodId: `ns=${ns};s=16777522.${method}`, inputArguments });
  const upload = async (session, ns) => {
    const opened = await call(session, ns, "Open", [{ dataType: DataType.Byte, value: 0x2 | 0x4 }]);
    if (opened.statusCode.value !== StatusCodes.Good.value) return opened.statusCode;
    const handle = { dataType: DataType.UInt32, value: opened.outputArguments[0].value };
    const written = await call(session, ns, "Write", [handle, { dataType: DataType.ByteString, value: key }]);
    const closed = await call(session, ns, "Close", [handle]);
    return written.statusCode.value !== StatusCodes.Good.value ? written.statusCode : closed.statusCode;
  };
  const encrypted = () => newClient(MessageSecurityMode.SignAndEncrypt, SecurityPolicy.Basic256Sha256);
  const cases = [
    { what: "administrator without security", identity: admin(), client: newClient, expected: StatusCodes.BadSecurityModeInsufficient },
    {
      what: "administrator over a signed channel",
      identity: admin(),
      client: () => newClient(MessageSecurityMode.Sign, SecurityPolicy.Basic256Sha256),
      expected: StatusCodes.BadSecurityModeInsufficient,
    },
    { what: "guest over an encrypted channel", identity: operator(), client: encrypted, expected: StatusCodes.BadUserAccessDenied },
    { what: "administrator over an encrypted channel", identity: admin(), client: encrypted, expected: StatusCodes.Good },
  ];
  for (const { what, identity, client, expected } of cases) {
    await withSession(
      identity,
      async (session, ns) => {
        const status = await upload(session, ns);
        assert.equal(status.value, expected.value, `${what}: ${status.toString()}`);
      },
      client(),
    );
  }
  // The same key went back, so the server keeps working with it.
  assert.deepEqual(readFileSync(keyFile), key);
});

test("a subscription moves to another session of its user, not to another user's or an anonymous one", async () => {
  const client = newClient();
  await client.connect(`opc.tcp://127.0.0.1:${port}`);
  const send = (session, request) =>
    new Promise((resolve, reject) =>
      session.performMessageTransaction(request, (err, response) => (err ? reject(err) : resolve(response))),
    );
  const sessions = [];
  try {
    for (const identity of [operator(), operator(), admin(), undefined]) sessions.push(await client.createSession(identity));
    const [first, second, otherUser, anonymous] = sessions;
    const { subscriptionId } = await send(
      first,
      new CreateSubscriptionRequest({ requestedPublishingInterval: 100, requestedLifetimeCount: 600, requestedMaxKeepAliveCount: 10, publishingEnabled: true }),
    );
    const transfer = async (session) =>
      (await send(session, new TransferSubscriptionsRequest({ subscriptionIds: [subscriptionId], sendInitialValues: true }))).results[0]
        .statusCode;
    assert.equal((await transfer(otherUser)).value, StatusCodes.BadUserAccessDenied.value);
    assert.equal((await transfer(anonymous)).value, StatusCodes.BadUserAccessDenied.value);
    assert.equal((await transfer(second)).value, StatusCodes.Good.value, "the same user takes it over");
    const remove = async (session) =>
      (await send(session, new DeleteSubscriptionsRequest({ subscriptionIds: [subscriptionId] }))).results[0].value;
    assert.equal(await remove(first), StatusCodes.BadSubscriptionIdInvalid.value, "it left the first session");
    assert.equal(await remove(second), StatusCodes.Good.value);
  } finally {
    for (const session of sessions) await session.close().catch(() => {});
    await client.disconnect();
  }
});
