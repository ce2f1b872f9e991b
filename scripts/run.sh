#!/usr/bin/env bash
# The main job: installs what is needed, builds, then starts the server in
# console mode on the demo configuration with the simulated PLC runtime.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${QV_BUILD_DIR:-$ROOT/build}"

"$ROOT/scripts/install-deps.sh"
"$ROOT/scripts/build.sh"

SIM="$BUILD/bin/QvRuntimeSim"
SERVER="$BUILD/bin/QvOpcUaServer"
if [[ -x "$SIM" && -x "$SERVER" ]]; then
  echo "QvOpcUaServer: opc.tcp://127.0.0.1:4840, configuration and trace in $BUILD/run/demo; Ctrl+C stops."
  exec "$SIM" --config "$ROOT/runtime/demo/sim.json" --exec -- "$SERVER" -c
elif [[ -x "$SERVER" ]]; then
  exec "$SERVER" -c
elif [[ -x "$SIM" ]]; then
  exec "$SIM" --config "$ROOT/runtime/demo/sim.json"
else
  echo "Build finished. The server program is not part of this build yet;"
  echo "run ./scripts/test.sh to exercise the libraries built so far."
fi
