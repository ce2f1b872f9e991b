#!/usr/bin/env bash
# Installs the pinned npm packages of opcua/ (standard nodesets read by the
# build) and opcua/tests/interop/ (the interop test client); with --bench also
# those of bench/opcua-client/ (the client benchmark) and bench/codecs-data/
# (public data columns read by the codec benchmark), which the build and the
# tests do not need. Quick when each lock file is unchanged since the last
# install.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
DIRS=("$ROOT/opcua" "$ROOT/opcua/tests/interop")
if [[ "${1:-}" == "--bench" ]]; then
  DIRS+=("$ROOT/bench/opcua-client" "$ROOT/bench/codecs-data")
fi
for DIR in "${DIRS[@]}"; do
  STAMP="$DIR/node_modules/.qv-lock-stamp"
  [[ -f "$DIR/package-lock.json" ]] || continue
  if [[ -f "$STAMP" ]] && cmp -s "$DIR/package-lock.json" "$STAMP"; then
    continue
  fi
  if ! command -v npm >/dev/null 2>&1; then
    echo "install-npm.sh: npm is missing; run scripts/install-deps.sh" >&2
    exit 1
  fi
  (cd "$DIR" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
  cp "$DIR/package-lock.json" "$STAMP"
done
