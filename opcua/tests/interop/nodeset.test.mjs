// Interop: a user nodeset file imported into the test server, seen by the
// node-opcua client: browsing, values, a structure type of the file with
// its DataTypeDefinition and a value of it the client decodes itself.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { AttributeIds, StatusCodes, BrowseDirection } from "node-opcua-client";
import { newClient } from "./harness.mjs";

const model = `<?xml version="1.0" encoding="utf-8"?>
<UANodeSet xmlns="http://opcfoundation.org/UA/2011/03/UANodeSet.xsd" xmlns:uax="http://opcfoundation.org/UA/2008/02/Types.xsd">
  <NamespaceUris><Uri>urn:test:interop:model</Uri></NamespaceUris>
  <Aliases><Alias Alias="Double">i=11</Alias><Alias Alias="HasComponent">i=47</Alias><Alias Alias="HasEncoding">i=38</Alias></Aliases>
  <UADataType NodeId="ns=1;i=3000" BrowseName="1:Mode">
    <DisplayName>Mode</DisplayName>
    <References><Reference ReferenceType="i=45" IsForward="false">i=29</Reference></References>
    <Definition Name="Mode"><Field Name="Off" Value="0"/><Field Name="Run" Value="1"/></Definition>
  </UADataType>
  <UADataType NodeId="ns=1;i=3001" BrowseName="1:Setpoint">
    <DisplayName>Setpoint</DisplayName>
    <References>
      <Reference ReferenceType="i=45" IsForward="false">i=22</Reference>
      <Reference ReferenceType="HasEncoding">ns=1;i=5001</Reference>
      <Reference ReferenceType="HasEncoding">ns=1;i=5002</Reference>
    </References>
    <Definition Name="Setpoint">
      <Field Name="Speed" DataType="Double"/><Field Name="Mode" DataType="ns=1;i=3000"/><Field Name="Label" DataType="i=12"/>
    </Definition>
  </UADataType>
  <UADataType NodeId="ns=1;i=3002" BrowseName="1:RampedSetpoint">
    <DisplayName>RampedSetpoint</DisplayName>
    <References>
      <Reference ReferenceType="i=45" IsForward="false">ns=1;i=3001</Reference>
      <Reference ReferenceType="HasEncoding">ns=1;i=5003</Reference>
      <Reference ReferenceType="HasEncoding">ns=1;i=5004</Reference>
    </References>
    <Definition Name="RampedSetpoint"><Field Name="Ramp" DataType="Double"/></Definition>
  </UADataType>
  <UAObject NodeId="ns=1;i=5003" BrowseName="Default Binary"><DisplayName>Default Binary</DisplayName>
    <References><Reference ReferenceType="i=40">i=76</Reference></References></UAObject>
  <UAObject NodeId="ns=1;i=5004" BrowseName="Default XML"><DisplayName>Default XML</DisplayName>
    <References><Reference ReferenceType="i=40">i=76</Reference></References></UAObject>
  <UAObject NodeId="ns=1;i=5001" BrowseName="Default Binary"><DisplayName>Default Binary</DisplayName>
    <References><Reference ReferenceType="i=40">i=76</Reference></References></UAObject>
  <UAObject NodeId="ns=1;i=5002" BrowseName="Default XML"><DisplayName>Default XML</DisplayName>
    <References><Reference ReferenceType="i=40">i=76</Reference></References></UAObject>
  <UAObject NodeId="ns=1;s=Line" BrowseName="1:Line">
    <DisplayName>Line</DisplayName>
    <References>
      <Reference ReferenceType="i=35" IsForward="false">i=85</Reference>
      <Reference ReferenceType="i=40">i=61</Reference>
    </References>
  </UAObject>
  <UAVariable NodeId="ns=1;s=Line.Speed" BrowseName="1:Speed" DataType="Double" AccessLevel="3">
    <DisplayName>Speed</DisplayName>
    <References><Reference ReferenceType="HasComponent" IsForward="false">ns=1;s=Line</Reference></References>
    <Value><uax:Double>12.5</uax:Double></Value>
  </UAVariable>
  <UAVariable NodeId="ns=1;s=Line.Target" BrowseName="1:Target" DataType="ns=1;i=3001">
    <DisplayName>Target</DisplayName>
    <References><Reference ReferenceType="HasComponent" IsForward="false">ns=1;s=Line</Reference></References>
    <Value><uax:ExtensionObject><uax:TypeId><uax:Identifier>ns=1;i=5002</uax:Identifier></uax:TypeId>
      <uax:Body><Setpoint><Speed>1450</Speed><Mode>Run_1</Mode><Label>north</Label></Setpoint></uax:Body>
    </uax:ExtensionObject></Value>
  </UAVariable>
  <UAVariable NodeId="ns=1;s=Line.Ramped" BrowseName="1:Ramped" DataType="ns=1;i=3002">
    <DisplayName>Ramped</DisplayName>
    <References><Reference ReferenceType="HasComponent" IsForward="false">ns=1;s=Line</Reference></References>
    <Value><uax:ExtensionObject><uax:TypeId><uax:Identifier>ns=1;i=5004</uax:Identifier></uax:TypeId>
      <uax:Body><RampedSetpoint><Speed>900</Speed><Mode>Off_0</Mode><Label>south</Label><Ramp>2.5</Ramp></RampedSetpoint></uax:Body>
    </uax:ExtensionObject></Value>
  </UAVariable>
</UANodeSet>
`;

let server;
let dir;
let client;
let session;
let ns;

before(async () => {
  const binary = process.env.QV_OPCUA_TESTSERVER;
  assert.ok(binary, "QV_OPCUA_TESTSERVER names the test server program");
  dir = mkdtempSync(join(tmpdir(), "qv-interop-nodeset-"));
  const file = join(dir, "model.xml");
  writeFileSync(file, model);
  // A refused file before the good one: reported, and the good one loads all the same.
  const broken = join(dir, "broken.xml");
  writeFileSync(broken, "<UANodeSet><UAObject NodeId=");
  server = spawn(binary, ["--config-dir", dir, "--port", "0", "--nodeset", broken, "--nodeset", file], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  const port = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("test server not ready")), 60000);
    let out = "";
    server.stdout.on("data", (chunk) => {
      out += chunk.toString();
      const m = out.match(/READY (\d+)\n/);
      if (m) {
        clearTimeout(timer);
        resolve(Number(m[1]));
      }
    });
    server.on("exit", (code) => reject(new Error(`test server exited with ${code}`)));
  });
  client = newClient();
  await client.connect(`opc.tcp://127.0.0.1:${port}`);
  session = await client.createSession();
  ns = (await session.readNamespaceArray()).indexOf("urn:test:interop:model");
});

after(async () => {
  if (session) await session.close();
  if (client) await client.disconnect();
  if (server && server.exitCode === null) {
    const exited = new Promise((resolve) => server.on("exit", resolve));
    process.kill(server.pid, "SIGTERM");
    assert.equal(await exited, 0, "the test server stops cleanly");
  }
  if (dir) rmSync(dir, { recursive: true, force: true });
});

test("the nodeset's namespace, objects and values", async () => {
  assert.ok(ns > 0, "the file's namespace is in the server's table");
  const objects = await session.browse({ nodeId: "i=85", browseDirection: BrowseDirection.Forward, resultMask: 63 });
  assert.ok(objects.references.some((r) => r.browseName.toString() === `${ns}:Line`));
  const line = await session.browse({ nodeId: `ns=${ns};s=Line`, browseDirection: BrowseDirection.Forward, resultMask: 63 });
  assert.deepEqual(line.references.filter((r) => r.browseName.namespaceIndex === ns).map((r) => r.browseName.name).sort(), ["Ramped", "Speed", "Target"]);
  const speed = await session.read({ nodeId: `ns=${ns};s=Line.Speed`, attributeId: AttributeIds.Value });
  assert.equal(speed.statusCode.value, StatusCodes.Good.value);
  assert.equal(speed.value.value, 12.5);
});

test("a structure type of the file and a value of it the client decodes", async () => {
  const def = await session.read({ nodeId: `ns=${ns};i=3001`, attributeId: AttributeIds.DataTypeDefinition });
  assert.equal(def.statusCode.value, StatusCodes.Good.value);
  assert.deepEqual(def.value.value.fields.map((f) => f.name), ["Speed", "Mode", "Label"]);
  const value = await session.read({ nodeId: `ns=${ns};s=Line.Target`, attributeId: AttributeIds.Value });
  assert.equal(value.statusCode.value, StatusCodes.Good.value);
  const target = value.value.value;
  const fields = Object.fromEntries(Object.entries(target.toJSON ? target.toJSON() : target).map(([k, v]) => [k.toLowerCase(), v]));
  assert.equal(fields.speed, 1450);
  assert.equal(fields.label, "north");
  const mode = await session.read({ nodeId: `ns=${ns};i=3000`, attributeId: AttributeIds.DataTypeDefinition });
  assert.deepEqual(mode.value.value.fields.map((f) => f.name), ["Off", "Run"]);
});

test("a subtype of the file's structure carries its super type's fields first, also in its values", async () => {
  const def = await session.read({ nodeId: `ns=${ns};i=3002`, attributeId: AttributeIds.DataTypeDefinition });
  assert.equal(def.statusCode.value, StatusCodes.Good.value);
  assert.deepEqual(def.value.value.fields.map((f) => f.name), ["Speed", "Mode", "Label", "Ramp"]);
  const value = await session.read({ nodeId: `ns=${ns};s=Line.Ramped`, attributeId: AttributeIds.Value });
  assert.equal(value.statusCode.value, StatusCodes.Good.value);
  const ramped = value.value.value;
  const fields = Object.fromEntries(Object.entries(ramped.toJSON ? ramped.toJSON() : ramped).map(([k, v]) => [k.toLowerCase(), v]));
  assert.equal(fields.speed, 900);
  assert.equal(fields.label, "south");
  assert.equal(fields.ramp, 2.5);
});
