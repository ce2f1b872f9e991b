#!/usr/bin/env bash
# The main job: installs what is needed, builds the server and the simulator,
# then starts the server in console mode on the demo configuration with the
# simulated PLC runtime.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${QV_BUILD_DIR:-$ROOT/build}"

"$ROOT/scripts/install-deps.sh"
# Only what the demo runs: the server (with the libraries it links), the
# simulator and the demo run directory; tests and benchmarks are test.sh's.
"$ROOT/scripts/build.sh" --target QvOpcUaServer QvRuntimeSim qv_demo_rundir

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
