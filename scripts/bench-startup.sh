#!/usr/bin/env bash
# Start-up: `quorlatxt-cli headings` of a 1 KiB novel against a C program that opens and
# reads the same file (bench/read_file.c), measured in the same hyperfine run, interleaved
# by repeating the pair ROUNDS times. The ratio is of CPU time (user + system, medians over
# the rounds), which a busy shared machine disturbs less than wall time; wall time is shown
# beside it. Target: at most 2.5x. Also the standard rule alone, as a figure.
# Prints RATIO and FIGURE lines that scripts/bench.sh gathers into its summary; also runs
# alone.
#
#   scripts/bench-startup.sh [ROUNDS]     default 5 rounds of 100 runs each
#
# Environment: BUILD_DIR (default: build-bench in the source tree), TMPDIR.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"
rounds="${1:-5}"

if ! command -v hyperfine >/dev/null; then
  echo "== hyperfine missing: skipping the start-up figures"
  exit 0
fi
if [ ! -x "$build/cli/quorlatxt-cli" ] || [ ! -x "$build/bench/read_file" ]; then
  bash "$root/scripts/setup.sh"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DQUORLA_BUILD_UI=OFF -DQUORLA_BUILD_TESTS=OFF -DQUORLA_BUILD_BENCH=ON >/dev/null
  cmake --build "$build" --target make_novel read_file quorlatxt-cli
fi
cli="$build/cli/quorlatxt-cli"

work="$(mktemp -d "${TMPDIR:-/tmp}/quorla-bench-startup-XXXXXX")"
trap 'rm -rf "$work"' EXIT
novel="$work/small.txt"
"$build/bench/make_novel" "$novel" 0.001 1 >/dev/null
echo "== start-up: a $(stat -c %s "$novel")-byte novel, $("$cli" headings "$novel" | wc -l) headings"

for round in $(seq 1 "$rounds"); do
  hyperfine -N --warmup 10 --runs 100 --style none --export-csv "$work/round-$round.csv" \
    -n "read_file" "'$build/bench/read_file' '$novel'" \
    -n "headings" "'$cli' headings '$novel'" \
    -n "headings standard" "'$cli' headings --rule standard '$novel'" >/dev/null
done

# hyperfine's CSV: command,mean,stddev,median,user,system,min,max (seconds; user and system
# are means). Per round: CPU = user + system, wall = median; then the median over rounds.
cat "$work"/round-*.csv | awk -F, '
  $1 != "command" { cpu[$1] = cpu[$1] " " ($5 + $6) * 1000; wall[$1] = wall[$1] " " $4 * 1000 }
  function median(list,   n, a, i, j, t) {
    n = split(list, a, " ")
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  function range(list,   n, a, i, lo, hi) {
    n = split(list, a, " "); lo = a[1]; hi = a[1]
    for (i = 2; i <= n; i++) { if (a[i] < lo) lo = a[i]; if (a[i] > hi) hi = a[i] }
    return sprintf("%.2f-%.2f", lo, hi)
  }
  END {
    base = median(cpu["read_file"])
    ours = median(cpu["headings"])
    std = median(cpu["headings standard"])
    printf "RATIO headings of a 1 KiB novel / C open+read = %.2fx CPU (%.2f / %.2f ms; wall %.2f / %.2f ms; CPU ranges %s / %s ms; target <= 2.50x): %s\n",
           ours / base, ours, base, median(wall["headings"]), median(wall["read_file"]),
           range(cpu["headings"]), range(cpu["read_file"]), (ours / base <= 2.5 ? "met" : "MISSED")
    printf "FIGURE headings --rule standard of a 1 KiB novel / C open+read = %.2fx CPU (%.2f / %.2f ms)\n",
           std / base, std, base
  }'
