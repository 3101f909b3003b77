#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (core, command line, window).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUORLA_BUILD_DIR:-$root/build}
QUORLA_BUILD_DIR=$build bash "$root/scripts/build.sh" "$@"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
