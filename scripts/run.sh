#!/usr/bin/env bash
# The main job. Installs what is missing and builds; then, on a desktop (DISPLAY or
# WAYLAND_DISPLAY set), copies the bundled sample into build/sample/ and starts the window
# there, so that "打开文件" offers the sample first and its pieces land beside the copy, never
# in samples/. Without a display it says so and does the same job on the command line: lists
# the sample's headings and splits it into build/sample-pieces/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUORLA_BUILD_DIR:-$root/build}
QUORLA_BUILD_DIR=$build bash "$root/scripts/build.sh"
sample=$root/samples/sample-novel.gbk.txt

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  mkdir -p "$build/sample"
  cp "$sample" "$build/sample/"
  cd "$build/sample"
  exec "$build/app/quorlatxt"
fi

echo "No display found: running the same job with quorlatxt-cli on the bundled sample." >&2
echo "== Headings of $(basename "$sample")"
"$build/cli/quorlatxt-cli" headings "$sample"
pieces=$build/sample-pieces
rm -rf "$pieces"
echo "== Pieces written to $pieces"
"$build/cli/quorlatxt-cli" split -o "$pieces" "$sample"
