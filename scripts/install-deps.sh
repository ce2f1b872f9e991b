#!/usr/bin/env bash
# Installs every Debian package the project needs. Quick when all are there.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libsqlite3-dev libpugixml-dev rapidjson-dev zlib1g-dev liblz4-dev
  libmbedtls-dev libldap-dev libsasl2-dev libpam0g-dev libcrypt-dev
  uuid-dev libssl-dev
  # Formatting check of the test run (scripts/format.sh).
  clang-format
  mosquitto
  # Benchmark peers of the script interpreter (bench/script: the library, and
  # the interpreter that runs the "Are We Fast Yet?" Lua programs); no
  # product code links them.
  liblua5.4-dev lua5.4
  # Benchmark peer of the codecs (bench/codecs); no product code links it.
  libzstd-dev
  # Benchmark peer of the MQTT client stack (bench/mqtt); no product code
  # links it.
  libmosquitto-dev
  # Independent readers of the MAT files the formats library writes
  # (measlib/formats tests; h5py makes the HDF5-based MAT 7.3 files the
  # reader refuses); no product code links them.
  python3-scipy matio-tools python3-h5py
  # A directory server on loopback for the directory logon tests
  # (server/platform tests); each test starts its own with its own
  # configuration. DIGEST-MD5 comes with libsasl2-modules.
  slapd ldap-utils libsasl2-modules
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# Node.js 20 and npm drive the OPC UA interop tests; any install that gives
# both commands will do.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if ((${#missing[@]})); then
  SUDO=""
  if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Pinned npm packages (standard OPC UA nodesets, interop test client).
"$(dirname "${BASH_SOURCE[0]}")/install-npm.sh"
