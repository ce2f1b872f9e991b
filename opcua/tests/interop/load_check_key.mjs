// Loaded into every test process (node --import) before the client library.
// On Node.js 20 and 21 the library checks, when it is loaded, whether RSA
// PKCS#1 v1.5 decryption works, with a 4096-bit RSA-OAEP key pair it generates
// for that check alone: 2 to 3 s of CPU in every test process. Here that one
// key pair is the fixed test key beside this file (load_check_key.pem), so the
// check runs as before on a key that costs nothing to make. Every other key
// generation (the client's certificate, the tests' own keys) is left alone.
import { readFileSync } from "node:fs";
import { createPrivateKey, createPublicKey, webcrypto } from "node:crypto";

const subtle = webcrypto.subtle;
const generateKey = subtle.generateKey.bind(subtle);
const pem = readFileSync(new URL("./load_check_key.pem", import.meta.url));

function isLoadCheck(algorithm, extractable, usages) {
  return (
    algorithm?.name === "RSA-OAEP" &&
    algorithm.modulusLength === 4096 &&
    algorithm.hash === "SHA-512" &&
    extractable === true &&
    Array.isArray(usages) &&
    usages.length === 2 &&
    usages.includes("encrypt") &&
    usages.includes("decrypt")
  );
}

subtle.generateKey = async (algorithm, extractable, usages) => {
  if (!isLoadCheck(algorithm, extractable, usages)) return generateKey(algorithm, extractable, usages);
  const key = createPrivateKey(pem);
  const params = { name: "RSA-OAEP", hash: "SHA-512" };
  const privateKey = await subtle.importKey(
    "pkcs8",
    key.export({ type: "pkcs8", format: "der" }),
    params,
    true,
    ["decrypt"],
  );
  const publicKey = await subtle.importKey(
    "spki",
    createPublicKey(key).export({ type: "spki", format: "der" }),
    params,
    true,
    ["encrypt"],
  );
  return { publicKey, privateKey };
};
