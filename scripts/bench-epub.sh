#!/usr/bin/env bash
# The book command's speed and memory, each a ratio to a baseline measured in the same run
# (hyperfine medians, both sides pinned to one CPU with taskset):
#   - `quorlatxt-cli epub` of a SIZE_MIB synthetic (dense: some 1,700 "第" per MiB) and a
#     real-text novel (the corpus repeated; a few hundred per MiB), and of a 3.3 MiB real-text
#     novel (the corpus's UTF-8 texts), against `gzip -6` of the same file to /dev/null (target: at most 0.70x);
#   - `epub -j 2` over a library of NOVELS real-text novels against `gzip -6` of the same
#     files on one CPU (target: at most 0.80x);
#   - the peak memory of `epub` on the two large novels (target: 2 x file + 64 MiB).
# Prints RATIO and PEAK lines that scripts/bench.sh gathers into its summary; also runs
# alone. Needs about 3x SIZE_MIB free in TMPDIR.
#
#   scripts/bench-epub.sh [SIZE_MIB] [NOVELS]     default 128 MiB and 20 novels (3.3 MiB each)
#
# Environment: BUILD_DIR (default: build-bench in the source tree), TMPDIR, SEED (default 1),
# CORPUS (the real-text novels; default: shared/corpus beside the source tree).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"
size_mib="${1:-128}"
novels="${2:-20}"
seed="${SEED:-1}"
corpus="${CORPUS:-$root/../shared/corpus}"

if ! command -v hyperfine >/dev/null; then
  echo "== hyperfine missing: skipping the book figures"
  exit 0
fi
if [ ! -d "$corpus" ]; then
  echo "== the shared corpus is missing: skipping the book figures (they need real text)"
  exit 0
fi
if [ ! -x "$build/cli/quorlatxt-cli" ] || [ ! -x "$build/bench/make_novel" ]; then
  bash "$root/scripts/setup.sh"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DQUORLA_BUILD_UI=OFF -DQUORLA_BUILD_TESTS=OFF -DQUORLA_BUILD_BENCH=ON >/dev/null
  cmake --build "$build" --target make_novel quorlatxt-cli
fi
cli="$build/cli/quorlatxt-cli"

work="$(mktemp -d "${TMPDIR:-/tmp}/quorla-bench-epub-XXXXXX")"
trap 'rm -rf "$work"' EXIT

# hyperfine's CSV: command,mean,stddev,median,user,system,min,max
median() { awk -F, -v name="$2" '$1 == name { print $4 }' "$1"; }

# The corpus's GBK novels repeated until the file holds at least $2 MiB.
real_novel() {
  : >"$1"
  while [ "$(stat -c %s "$1")" -lt $(($2 * 1024 * 1024)) ]; do cat "$corpus"/*.gbk.* >>"$1"; done
}

"$build/bench/make_novel" "$work/dense.txt" "$size_mib" "$seed" >/dev/null
real_novel "$work/real.txt" "$size_mib"
cat "$corpus"/*.utf8.* >"$work/small.txt"  # 3.3 MiB of real text, in UTF-8

for name in dense real small; do
  novel="$work/$name.txt"
  size=$(stat -c %s "$novel")
  cat "$novel" >/dev/null
  runs=5
  [ "$name" = small ] && runs=20
  echo "== $name novel: $((size / 1024)) KiB"
  hyperfine -N --warmup 1 --runs "$runs" --style basic --export-csv "$work/$name.csv" \
    -n "epub" "taskset -c 0 '$cli' epub --quiet -o '$work/$name.epub' '$novel'" \
    -n "gzip" "taskset -c 0 sh -c \"gzip -6 -c '$novel' >/dev/null\""
  ours=$(median "$work/$name.csv" epub)
  theirs=$(median "$work/$name.csv" gzip)
  awk -v n="$name" -v ours="$ours" -v theirs="$theirs" 'BEGIN {
    printf "RATIO epub / gzip -6, %s novel, one CPU = %.2fx (%.3f s / %.3f s; target <= 0.70x): %s\n",
           n, ours / theirs, ours, theirs, (ours / theirs <= 0.7 ? "met" : "MISSED") }'
  if [ "$name" != small ]; then
    /usr/bin/time -f '%M' -o "$work/peak" "$cli" epub --quiet -o "$work/$name.epub" "$novel"
    awk -v n="$name" -v kib="$(cat "$work/peak")" -v size="$size" 'BEGIN {
      limit = 2 * size / 1048576 + 64; peak = kib / 1024
      printf "PEAK epub, %s novel: %.0f MiB = file (%.0f MiB) + %.0f MiB (target <= 2 x file + 64 = %.0f MiB): %s\n",
             n, peak, size / 1048576, peak - size / 1048576, limit, (peak <= limit ? "met" : "MISSED") }'
  fi
  rm -f "$work/$name.epub"
done
rm -f "$work/dense.txt" "$work/real.txt"

echo "== a library of $novels real-text novels of 3.3 MiB: epub -j 2 against gzip -6 on one CPU"
mkdir "$work/library" "$work/out"
for i in $(seq 1 "$novels"); do cp "$work/small.txt" "$work/library/novel-$i.txt"; done
cat "$work/library"/*.txt >/dev/null
hyperfine -N --warmup 1 --runs 5 --style basic --export-csv "$work/library.csv" \
  -n "epub -j 2" "'$cli' epub -j 2 --quiet -C '$work/out' $(printf "'%s' " "$work/library"/*.txt)" \
  -n "gzip" "taskset -c 0 sh -c \"gzip -6 -c '$work/library'/*.txt >/dev/null\""
ours=$(median "$work/library.csv" "epub -j 2")
theirs=$(median "$work/library.csv" gzip)
awk -v n="$novels" -v ours="$ours" -v theirs="$theirs" 'BEGIN {
  printf "RATIO library of %d: epub -j 2 / gzip -6 on one CPU = %.2fx (%.3f s / %.3f s; target <= 0.80x): %s\n",
         n, ours / theirs, ours, theirs, (ours / theirs <= 0.8 ? "met" : "MISSED") }'
