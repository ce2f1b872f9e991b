#!/usr/bin/env bash
# Configures and builds the whole project into ./build (or $QV_BUILD_DIR).
# Extra arguments go to `cmake --build` (e.g. --target qv_measlib_foundation_tests).
# QV_UNITY=ON configures a fresh tree as a unity build (see cmake/QvBuild.cmake),
# QV_UNITY_BATCH_SIZE its sources per batch (default 16; 0: one batch per target).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${QV_BUILD_DIR:-$ROOT/build}"
BUILD_TYPE="${QV_BUILD_TYPE:-RelWithDebInfo}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$ROOT}"
export CCACHE_NOHASHDIR=1

if [[ ! -f "$BUILD/CMakeCache.txt" ]]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE="$BUILD_TYPE" -DQV_UNITY="${QV_UNITY:-OFF}" \
    -DQV_UNITY_BATCH_SIZE="${QV_UNITY_BATCH_SIZE:-16}"
fi
cmake --build "$BUILD" --parallel "$(nproc)" "$@"
