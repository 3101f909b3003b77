#!/usr/bin/env bash
# The command line's own speed figures, each a ratio to a baseline measured in the same run
# (hyperfine, medians):
#   - split of a library of NOVELS synthetic GBK novels with -j 2 against -j 1 (target: at
#     least 1.60x faster; needs 2 free CPUs). At the default size the novels are 1 to 5 MiB
#     each; their sizes scale with SIZE_MIB / 128, so a small run stays small.
#   - verify of a split SIZE_MIB novel against cmp of the novel with its pieces joined, the
#     same bytes compared (target: at most 1.50x).
# Prints RATIO lines that scripts/bench.sh gathers into its summary; also runs alone.
# Needs about 3x (library + novel) free in TMPDIR.
#
#   scripts/bench-cli.sh [SIZE_MIB] [NOVELS]     default 128 MiB and 200 novels
#
# Environment: BUILD_DIR (default: build-bench in the source tree), TMPDIR, SEED (default 1).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"
size_mib="${1:-128}"
novels="${2:-200}"
seed="${SEED:-1}"

if ! command -v hyperfine >/dev/null; then
  echo "== hyperfine missing: skipping the command-line figures"
  exit 0
fi
if [ ! -x "$build/cli/quorlatxt-cli" ] || [ ! -x "$build/bench/make_novel" ]; then
  bash "$root/scripts/setup.sh"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DQUORLA_BUILD_UI=OFF -DQUORLA_BUILD_TESTS=OFF -DQUORLA_BUILD_BENCH=ON >/dev/null
  cmake --build "$build" --target make_novel quorlatxt-cli
fi
cli="$build/cli/quorlatxt-cli"

work="$(mktemp -d "${TMPDIR:-/tmp}/quorla-bench-cli-XXXXXX")"
trap 'rm -rf "$work"' EXIT

# hyperfine's CSV: command,mean,stddev,median,user,system,min,max
median() { awk -F, -v name="$2" '$1 == name { print $4 }' "$1"; }

echo "== a library of $novels novels (1 to 5 MiB each, scaled by ${size_mib}/128)"
mkdir "$work/library"
for i in $(seq 1 "$novels"); do
  mib=$(awk -v i="$i" -v s="$size_mib" 'BEGIN { printf "%.3f", (1 + ((i * 37) % 41) / 10) * s / 128 }')
  "$build/bench/make_novel" "$work/library/novel-$i.txt" "$mib" "$((seed + i))" >/dev/null
done
echo "   $(du -sh "$work/library" | cut -f1) in $novels files"
cat "$work/library"/*.txt >/dev/null

# Each run starts from an empty output folder; the library's novels each get their own.
hyperfine --warmup 1 --runs 5 --style basic --export-csv "$work/split.csv" \
  --prepare "rm -rf '$work/out' && mkdir '$work/out'" \
  -n "split -j 1" "'$cli' split -j 1 --quiet -C '$work/out' '$work/library'/*.txt >/dev/null" \
  -n "split -j 2" "'$cli' split -j 2 --quiet -C '$work/out' '$work/library'/*.txt >/dev/null"
one=$(median "$work/split.csv" "split -j 1")
two=$(median "$work/split.csv" "split -j 2")
awk -v one="$one" -v two="$two" -v n="$novels" 'BEGIN {
  printf "RATIO library of %d: split -j 1 / split -j 2 = %.2fx (%.3f s / %.3f s; target >= 1.60x): %s\n",
         n, one / two, one, two, (one / two >= 1.6 ? "met" : "MISSED") }'
rm -rf "$work/out" "$work/library"

echo "== verify of a split ${size_mib} MiB novel against cmp over the same bytes"
novel="$work/novel.txt"
"$build/bench/make_novel" "$novel" "$size_mib" "$seed"
mkdir "$work/pieces"
"$cli" split -o "$work/pieces" "$novel" >"$work/names.txt"
# The pieces joined in number order (split prints their paths): what cmp reads.
xargs -d '\n' cat <"$work/names.txt" >"$work/joined.txt"
cat "$novel" "$work/joined.txt" >/dev/null
hyperfine -N --warmup 3 --runs 20 --style basic --export-csv "$work/verify.csv" \
  -n "verify" "'$cli' verify --quiet -o '$work/pieces' '$novel'" \
  -n "cmp" "cmp '$novel' '$work/joined.txt'"
ours=$(median "$work/verify.csv" "verify")
theirs=$(median "$work/verify.csv" "cmp")
awk -v ours="$ours" -v theirs="$theirs" -v p="$(wc -l <"$work/names.txt")" 'BEGIN {
  printf "RATIO verify (%d pieces) / cmp = %.2fx (%.3f s / %.3f s; target <= 1.50x): %s\n",
         p, ours / theirs, ours, theirs, (ours / theirs <= 1.5 ? "met" : "MISSED") }'
