#!/usr/bin/env bash
# The pre-landing check for changes to decoders, parsers and memory handling:
#   1. builds an AddressSanitizer + UndefinedBehaviorSanitizer tree and runs
#      every CTest test in it (a leak, a memory error or undefined behaviour
#      fails the test);
#   2. builds every libFuzzer target with clang and runs each for a while over
#      its seed corpus kept in the repository.
# Slow (a full sanitizer build); CI does not run it.
#
# Settings (environment):
#   QV_CHECK_ASAN_DIR   sanitizer tree (default build-asan)
#   QV_CHECK_FUZZ_DIR   fuzzing tree (default build-fuzz)
#   QV_FUZZ_SECONDS     run time of each fuzz target (default 60)
#   QV_FUZZ_TARGETS     space-separated target names to run (default all)
#   QV_CHECK_SKIP       "tests" or "fuzz" to leave out that half
#   QV_CHECK_JOBS       parallel build and test jobs (default nproc)
# Extra arguments go to ctest (e.g. -R EventsTest).
set -uo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
ASAN_DIR="${QV_CHECK_ASAN_DIR:-$ROOT/build-asan}"
FUZZ_DIR="${QV_CHECK_FUZZ_DIR:-$ROOT/build-fuzz}"
SECONDS_EACH="${QV_FUZZ_SECONDS:-60}"
JOBS="${QV_CHECK_JOBS:-$(nproc)}"
SKIP="${QV_CHECK_SKIP:-}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$ROOT}"
export CCACHE_NOHASHDIR=1

# libFuzzer needs clang and its runtime libraries.
install_clang() {
  local missing=()
  for p in clang-14 libclang-rt-14-dev; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if ((${#missing[@]})); then
    local sudo=""
    [[ $(id -u) -ne 0 ]] && sudo="sudo"
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -qq && $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

"$ROOT/scripts/install-deps.sh" || exit 1
failed=0

if [[ "$SKIP" != tests ]]; then
  echo "== sanitizer tree: $ASAN_DIR"
  if [[ ! -f "$ASAN_DIR/CMakeCache.txt" ]]; then
    cmake -S "$ROOT" -B "$ASAN_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DQV_SANITIZE=address,undefined || exit 1
  fi
  # Build-time tools run instrumented too; their leaks at exit are not the product's.
  ASAN_OPTIONS=detect_leaks=0 cmake --build "$ASAN_DIR" --parallel "$JOBS" || exit 1
  # Undefined behaviour fails the test that meets it, with the stack that led there.
  if ! UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}" \
       ctest --test-dir "$ASAN_DIR" --output-on-failure --parallel "$JOBS" "$@"; then
    failed=1
  fi
fi

if [[ "$SKIP" != fuzz ]]; then
  install_clang || exit 1
  echo "== fuzzing tree: $FUZZ_DIR"
  if [[ ! -f "$FUZZ_DIR/CMakeCache.txt" ]]; then
    cmake -S "$ROOT" -B "$FUZZ_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_FUZZ=ON \
      -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 || exit 1
  fi
  ASAN_OPTIONS=detect_leaks=0 cmake --build "$FUZZ_DIR" --parallel "$JOBS" --target qv_fuzz_targets || exit 1
  work="$FUZZ_DIR/fuzz/work"
  mkdir -p "$work"
  while read -r name corpus; do
    [[ -z "$name" ]] && continue
    if [[ -n "${QV_FUZZ_TARGETS:-}" && " $QV_FUZZ_TARGETS " != *" $name "* ]]; then continue; fi
    echo "== fuzzing $name for ${SECONDS_EACH}s"
    # New inputs go to a scratch corpus; the repository's seeds stay as they are.
    mkdir -p "$work/$name" "$work/$name-artifacts"
    seeds=()
    [[ -d "$corpus" ]] && seeds+=("$corpus")
    # A target's dictionary of words of its input, where it has one, lies
    # beside its corpus folder as <name>.dict.
    dict="$(dirname "$(dirname "$corpus")")/$name.dict"
    [[ -f "$dict" ]] && seeds+=("-dict=$dict")
    if ! (cd "$work" && "$FUZZ_DIR/fuzz/$name" "$work/$name" "${seeds[@]}" -max_total_time="$SECONDS_EACH" \
            -rss_limit_mb=2048 -timeout=30 -print_final_stats=1 \
            -artifact_prefix="$work/$name-artifacts/" >"$work/$name.log" 2>&1); then
      echo "   FAILED: see $work/$name.log; reproducers in $work/$name-artifacts/"
      tail -n 40 "$work/$name.log"
      failed=1
    else
      grep -E "^stat::number_of_executed_units|^Done" "$work/$name.log" | sed 's/^/   /'
    fi
  done <"$FUZZ_DIR/fuzz/targets.txt"
fi

if ((failed)); then
  echo "check.sh: FAILED"
  exit 1
fi
echo "check.sh: all clean"
