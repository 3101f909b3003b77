#!/usr/bin/env bash
# Fuzzes the heading walk and the piece plan against their model with clang's libFuzzer for a
# bounded time: scripts/fuzz.sh [SECONDS] (default 60). Skips, successfully, where clang is
# missing. New inputs go to a temporary folder; the seeds in tests/fuzz/seeds stay as they are.
# A crash or a model mismatch leaves its input as crash-* in the current folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUORLA_FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${1:-60}
bash "$root/scripts/setup.sh"
if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz: clang++ not found, skipped" >&2
  exit 0
fi
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DQUORLA_FUZZ=ON \
  -DQUORLA_BUILD_UI=OFF -DQUORLA_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target walk_fuzz
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
"$build/tests/fuzz/walk_fuzz" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 \
  -dict="$root/tests/fuzz/headings.dict" \
  "$corpus" "$root/tests/fuzz/seeds"
echo "fuzz: no disagreement with the model in ${seconds} s"
