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
for program in "$SIM" "$SERVER"; do
  if [[ ! -x "$program" ]]; then
    echo "run.sh: the build made no $program" >&2
    exit 1
  fi
done
echo "QvOpcUaServer: opc.tcp://127.0.0.1:4840, configuration and trace in $BUILD/run/demo; Ctrl+C stops."
exec "$SIM" --config "$ROOT/runtime/demo/sim.json" --exec -- "$SERVER" -c
