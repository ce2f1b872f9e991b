// End to end: every security policy and mode of QvOpcUaServer with the
// node-opcua client. One server offers Basic256Sha256, Aes128_Sha256_RsaOaep,
// Aes256_Sha256_RsaPss and, with AllowDeprecatedSecurityPolicies, Basic256
// and Basic128Rsa15, each signed and signed and encrypted; for each in turn a
// client connects, logs on with a user name whose password travels encrypted
// under that policy (a wrong one is refused), reads, writes and reads back a
// PLC variable and receives data changes of a subscription.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import {
  interopRequire,
  startServer,
  stopServer,
  lineSimConfig,
  plcDaConfigXml,
  guestsAndOperatorXml,
  untilStarted,
  until,
  secureServerConfigXml,
} from "./e2e_support.mjs";

const {
  OPCUAClient,
  MessageSecurityMode,
  SecurityPolicy,
  AttributeIds,
  StatusCodes,
  DataType,
  UserTokenType,
  TimestampsToReturn,
  ClientSubscription,
  ClientMonitoredItem,
} = interopRequire("node-opcua-client");

const operatorPassword = randomBytes(12).toString("base64");

const policies = [
  SecurityPolicy.Basic256Sha256,
  SecurityPolicy.Aes128_Sha256_RsaOaep,
  SecurityPolicy.Aes256_Sha256_RsaPss,
  SecurityPolicy.Basic256,
  SecurityPolicy.Basic128Rsa15,
];
const modes = [MessageSecurityMode.Sign, MessageSecurityMode.SignAndEncrypt];
const cases = policies.flatMap((policy) => modes.map((mode) => ({ policy, mode })));

const simConfig = lineSimConfig();

let run;

before(async () => {
  const settings = cases
    .map(
      ({ policy, mode }) => `    <SecuritySetting><SecurityPolicy>${policy}</SecurityPolicy>
      <MessageSecurityMode>${MessageSecurityMode[mode]}</MessageSecurityMode></SecuritySetting>`,
    )
    .join("\n");
  run = await startServer({
    prefix: "qv-policies-e2e-",
    simConfig,
    files: (port) => ({
      "QvUaServerConfig.xml": secureServerConfigXml(port, {
        securitySettings: settings,
        trustAllClients: true,
        extra: `<AllowDeprecatedSecurityPolicies>true</AllowDeprecatedSecurityPolicies>
  <UserLogonLockout><MaxFailures>0</MaxFailures></UserLogonLockout>`,
      }),
      "QvUaSecurityConfig.xml": guestsAndOperatorXml(operatorPassword),
      "QvUaDaConfig.xml": plcDaConfigXml,
    }),
  });
});

after(async () => {
  await stopServer(run);
});

function newClient(securityPolicy, securityMode) {
  return OPCUAClient.create({
    applicationName: "QvPoliciesE2EClient",
    securityMode,
    securityPolicy,
    endpointMustExist: true,
    connectionStrategy: { maxRetry: 3, initialDelay: 200, maxDelay: 1000 },
    requestedSessionTimeout: 30000,
  });
}

const operator = (password = operatorPassword) => ({ type: UserTokenType.UserName, userName: "operator", password });

// The PLC variables by name below PLC1's namespace.
async function plcNode(session, name) {
  const table = (await session.read({ nodeId: "ns=0;i=2255", attributeId: AttributeIds.Value })).value.value;
  const ns = table.findIndex((uri) => uri.endsWith(":KyrmontAutomation:Ua:PLC1"));
  assert.ok(ns > 1, `PLC1's namespace in ${table}`);
  return `ns=${ns};s=${name}`;
}

test("the server offers every configured policy and mode, the deprecated ones included", async () => {
  const client = newClient(SecurityPolicy.Basic256Sha256, MessageSecurityMode.SignAndEncrypt);
  await client.connect(run.url);
  try {
    const endpoints = await client.getEndpoints();
    const offered = endpoints.map((e) => `${e.securityPolicyUri}|${e.securityMode}`).sort();
    // On a secured endpoint the password travels under the endpoint's own policy.
    for (const e of endpoints.filter((e) => e.securityMode !== MessageSecurityMode.None)) {
      const token = e.userIdentityTokens.find((t) => t.tokenType === UserTokenType.UserName);
      assert.ok(token, `a user-name token on ${e.securityPolicyUri}`);
      assert.ok(!token.securityPolicyUri, `no separate token policy on ${e.securityPolicyUri}`);
    }
    const expected = [{ policy: SecurityPolicy.None, mode: MessageSecurityMode.None }, ...cases];
    assert.deepEqual(offered, expected.map(({ policy, mode }) => `${policy}|${mode}`).sort());
  } finally {
    await client.disconnect();
  }
});

for (const { policy, mode } of cases) {
  const name = `${policy.split("#")[1]} ${MessageSecurityMode[mode]}`;
  test(`${name}: user-name logon, read, write and a subscription`, async () => {
    const client = newClient(policy, mode);
    await client.connect(run.url);
    try {
      await assert.rejects(client.createSession(operator(operatorPassword + "x")), /BadUserAccessDenied/);
      const session = await client.createSession(operator());
      try {
        await untilStarted(session);
        const setpoint = await plcNode(session, "MAIN.nSetpoint");
        const counter = await plcNode(session, "MAIN.nCounter");
        const before = await session.read({ nodeId: setpoint, attributeId: AttributeIds.Value, maxAge: 0 });
        assert.equal(before.statusCode, StatusCodes.Good);
        const value = 100 + cases.findIndex((c) => c.policy === policy && c.mode === mode);
        const written = await session.write({
          nodeId: setpoint,
          attributeId: AttributeIds.Value,
          value: { value: { dataType: DataType.Int16, value } },
        });
        assert.equal(written, StatusCodes.Good);
        const back = await session.read({ nodeId: setpoint, attributeId: AttributeIds.Value, maxAge: 0 });
        assert.equal(back.value.value, value);

        const subscription = ClientSubscription.create(session, {
          requestedPublishingInterval: 100,
          requestedLifetimeCount: 600,
          requestedMaxKeepAliveCount: 20,
          publishingEnabled: true,
        });
        try {
          const seen = [];
          const item = ClientMonitoredItem.create(
            subscription,
            { nodeId: counter, attributeId: AttributeIds.Value },
            { samplingInterval: 50, discardOldest: true, queueSize: 10 },
            TimestampsToReturn.Both,
          );
          item.on("changed", (dv) => seen.push(dv.value.value));
          await until(() => seen.length >= 3, 20000, "three counter values");
          assert.ok(seen[2] > seen[0], "the counter grows");
        } finally {
          await subscription.terminate();
        }
      } finally {
        await session.close();
      }
    } finally {
      await client.disconnect();
    }
  });
}
