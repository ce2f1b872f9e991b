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

"$ROOT/scripts/install-deps.sh"
"$ROOT/scripts/build.sh"
status=0
ctest --test-dir "$BUILD" --output-on-failure --parallel "$(nproc)" "$@" || status=$?
# Sources follow .clang-format; an unformatted change fails the run (scripts/format.sh mends it).
"$ROOT/scripts/format.sh" --check || status=$?
exit "$status"
