// Shared by the end-to-end tests: free ports, waiting, and the run folder in
// which QvOpcUaServer finds the test's configuration.
import { linkSync, copyFileSync, mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { createServer, connect } from "node:net";
import { join } from "node:path";

export function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const p = s.address().port;
      s.close(() => resolve(p));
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
export function prepareRunDir(serverProgram, prefix) {
  const dir = mkdtempSync(join(process.env.QV_E2E_WORK_DIR || ".", prefix));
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
  return { dir, program, configDir };
}
