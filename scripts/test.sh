#!/usr/bin/env bash
# Installs what is needed, builds everything and runs all tests.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${QV_BUILD_DIR:-$ROOT/build}"
# A fresh tree is configured as Release (no debug information): quicker to build.
export QV_BUILD_TYPE="${QV_BUILD_TYPE:-Release}"
# ... and as a unity build with precompiled headers: about half the compile time
# of a whole build.
export QV_UNITY="${QV_UNITY:-ON}"
# One batch per target: each library's headers are parsed once, about 8% less
# CPU time for the libraries than batches of 16 (an edit recompiles the whole
# target, which a development tree would not want).
export QV_UNITY_BATCH_SIZE="${QV_UNITY_BATCH_SIZE:-0}"

"$ROOT/scripts/install-deps.sh"
"$ROOT/scripts/build.sh"
status=0
ctest --test-dir "$BUILD" --output-on-failure --parallel "$(nproc)" "$@" || status=$?
# Sources follow .clang-format; an unformatted change fails the run (scripts/format.sh mends it).
"$ROOT/scripts/format.sh" --check || status=$?
exit "$status"
