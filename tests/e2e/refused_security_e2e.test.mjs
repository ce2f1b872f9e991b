// End to end: a security configuration with one invalid entry leaves
// QvOpcUaServer closed. Each case runs its own server under the runtime
// simulator with the demo's users and rights plus one fault; the node-opcua
// client finds no user token offered, and neither an anonymous nor a
// user-name logon (with the right password) gets a session.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { interopRequire, startServer, stopServer, connectClient, plainDaConfigXml, secureServerConfigXml } from "./e2e_support.mjs";

const { UserTokenType } = interopRequire("node-opcua-client");

const adminPassword = randomBytes(12).toString("base64");

// The demo's configuration with a fault put into one of its lists.
function security({ groups = "", users = "", access = "" }) {
  return `<QvUaSecurityConfig>
  <Groups>
    <Group Name="Guests"><DefaultAccess Namespace="*" Access="0x0000011B"/></Group>
    <Group Name="Administrators" MemberOf="Guests"><DefaultAccess Namespace="*" Access="0x000003FF"/></Group>
    ${groups}
  </Groups>
  <Users>
    <User Name="Anonymous" MemberOf="Guests" Auth="None"/>
    <User Name="admin" MemberOf="Administrators" Auth="Server" Password="${adminPassword}"/>
    ${users}
  </Users>
  <AccessInfos>
    <AccessInfo><NodeId NS="urn:KyrmontAutomation:Ua:ServerConfig" Id="i=16" Depth="0"/><Group Name="Administrators" Access="0x3FF"/></AccessInfo>
    ${access}
  </AccessInfos>
</QvUaSecurityConfig>
`;
}

const cases = [
  { what: "a group without a name", xml: security({ groups: `<Group MemberOf="Guests"/>` }) },
  { what: "a user without an authentication kind", xml: security({ users: `<User Name="op" MemberOf="Guests"/>` }) },
  {
    what: "a user with an invalid namespace default",
    xml: security({ users: `<User Name="op" Auth="None"><DefaultAccess Namespace="*" Access="3FF"/></User>` }),
  },
  {
    what: "an access entry with an unknown security mode",
    xml: security({
      access: `<AccessInfo SecurityMode="SIGNING"><NodeId NS="urn:KyrmontAutomation:Ua:ServerConfig" Id="i=16" Depth="-1"/><Group Name="Guests" Access="0x3FF"/></AccessInfo>`,
    }),
  },
];

const runs = [];

const simConfig = {
  router: { netId: "172.16.17.18.1.1" },
  system: { version: [3, 1, 4024] },
  targets: [{ name: "PLC1", port: 851, symbols: [{ name: "MAIN.nSetpoint", type: "INT", value: 42 }] }],
};

async function start(securityXml) {
  const run = await startServer({
    prefix: "qv-refused-e2e-",
    simConfig,
    files: (port) => ({
      "QvUaServerConfig.xml": secureServerConfigXml(port, { trace: false }),
      "QvUaSecurityConfig.xml": securityXml,
      "QvUaDaConfig.xml": plainDaConfigXml,
    }),
  });
  runs.push(run);
  return run;
}

before(async () => {
  // The servers start side by side.
  await Promise.all(cases.map(async (c) => (c.run = await start(c.xml))));
});

after(async () => {
  for (const run of runs) await stopServer(run);
});

for (const c of cases) {
  test(`${c.what}: no user token is offered and nobody logs on`, async () => {
    const client = await connectClient(c.run, "QvRefusedSecurityE2EClient");
    try {
      const endpoints = await client.getEndpoints();
      assert.ok(endpoints.length > 0);
      for (const e of endpoints) assert.deepEqual(e.userIdentityTokens ?? [], [], "no user token kind is offered");
      await assert.rejects(client.createSession(), "no anonymous session");
      await assert.rejects(
        client.createSession({ type: UserTokenType.UserName, userName: "admin", password: adminPassword }),
        "no session of a user of the refused file",
      );
    } finally {
      await client.disconnect();
    }
  });
}
