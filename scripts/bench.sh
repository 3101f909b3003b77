#!/usr/bin/env bash
# Builds the benchmarks in Release, generates a synthetic GBK novel in a temporary folder,
# and runs: the preview scan against a read + memchr baseline, the split against one read of
# the novel and plain open/write/close of the same pieces (on the synthetic and on a
# real-text novel), the peak
# memory of the command-line program, its start-up against a C program that reads a small
# novel (scripts/bench-startup.sh), and
# (when hyperfine is installed) the whole `quorlatxt-cli split` against GNU csplit and the
# command line's own figures (scripts/bench-cli.sh: split -j 2 against -j 1 over a library of
# NOVELS novels, verify against cmp; scripts/bench-epub.sh: epub against gzip -6). Ends
# with a summary of the ratios. Takes a few minutes;
# needs about 3x the novel's size free in TMPDIR, and 4 GiB for the library.
#
#   scripts/bench.sh [SIZE_MIB] [NOVELS]   default 128 MiB (about 17,800 chapters), 200 novels
#                                          (1 to 5 MiB each, scaled by SIZE_MIB / 128)
#
# Environment: BUILD_DIR (default: build-bench in the source tree), TMPDIR, SEED (default 1),
# CORPUS (the real-text novels; default: shared/corpus beside the source tree).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"
size_mib="${1:-128}"
seed="${SEED:-1}"

bash "$root/scripts/setup.sh"
echo "== building Release in $build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DQUORLA_BUILD_UI=OFF -DQUORLA_BUILD_TESTS=OFF -DQUORLA_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target make_novel read_file scan_bench split_bench encoding_bench quorlatxt-cli

work="$(mktemp -d "${TMPDIR:-/tmp}/quorla-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
novel="$work/novel.txt"
log="$work/log.txt"

echo "== generating a ${size_mib} MiB novel (seed $seed)"
"$build/bench/make_novel" "$novel" "$size_mib" "$seed"
# Reading it once puts it in the page cache, so every contender starts from there.
cat "$novel" >/dev/null

# The same text in UTF-8, and a real-text novel (the corpus repeated to the same size) in
# both encodings: real prose has far fewer "第" per MiB than the synthetic novel.
iconv -f GBK -t UTF-8 "$novel" >"$work/novel.utf8.txt"
corpus="${CORPUS:-$root/../shared/corpus}"
if [ -d "$corpus" ]; then
  : >"$work/real.gbk.txt"
  : >"$work/real.utf8.txt"
  while [ "$(stat -c %s "$work/real.gbk.txt")" -lt $((size_mib * 1024 * 1024)) ]; do
    cat "$corpus"/*.gbk.* >>"$work/real.gbk.txt"
    cat "$corpus"/*.utf8.* >>"$work/real.utf8.txt"
  done
fi

status=0
echo "== encodings and rules, synthetic novel"
"$build/bench/encoding_bench" "$novel" "$work/novel.utf8.txt" | tee -a "$log" || status=1
if [ -f "$work/real.gbk.txt" ]; then
  echo "== encodings and rules, real text"
  "$build/bench/encoding_bench" "$work/real.gbk.txt" "$work/real.utf8.txt" | sed 's/^RATIO /RATIO real: /; s/^FIGURE /FIGURE real: /; s/^PEAK /PEAK real: /' | tee -a "$log" || status=1
  rm -f "$work/real.utf8.txt"
  echo "== split, real text"
  "$build/bench/split_bench" "$work/real.gbk.txt" | sed 's/^RATIO /RATIO real: /; s/^PEAK /PEAK real: /' | tee -a "$log" || status=1
  rm -f "$work/real.gbk.txt"
fi
rm -f "$work/novel.utf8.txt"
echo "== scan"
"$build/bench/scan_bench" "$novel" | tee -a "$log" || status=1
echo "== split"
"$build/bench/split_bench" "$novel" | tee -a "$log" || status=1

echo "== start-up: headings of a 1 KiB novel against a C program that reads it"
BUILD_DIR="$build" bash "$root/scripts/bench-startup.sh" | tee -a "$log" || status=1

echo "== the command line: a library split in parallel, and verify"
BUILD_DIR="$build" SEED="$seed" bash "$root/scripts/bench-cli.sh" "$size_mib" "${2:-200}" |
  tee -a "$log" || status=1

echo "== the command line's books: epub against gzip -6, and its peak memory"
BUILD_DIR="$build" SEED="$seed" bash "$root/scripts/bench-epub.sh" "$size_mib" |
  tee -a "$log" || status=1

if command -v hyperfine >/dev/null && command -v csplit >/dev/null; then
  echo "== whole program: quorlatxt-cli split against GNU csplit (a reference only: csplit"
  echo "   cuts at line starts and names pieces by number, so its pieces differ slightly)"
  # "第.*章 " as GBK bytes, made by printf inside the command (hyperfine takes UTF-8 only);
  # LC_ALL=C makes csplit's regex work on bytes. Each run starts in an empty folder.
  hyperfine --warmup 1 --runs 5 --style basic --export-csv "$work/hyperfine.csv" \
    --prepare "rm -rf '$work/out' && mkdir '$work/out'" \
    -n "quorlatxt-cli split" "'$build/cli/quorlatxt-cli' split --rule standard -C '$work/out' '$novel' >/dev/null" \
    -n "csplit" "cd '$work/out' && LC_ALL=C csplit -s -z -n 6 -f x '$novel' \"/\$(printf '\\265\\332.*\\325\\302 ')/\" '{*}'" \
    || status=1
  awk -F, '$1 == "quorlatxt-cli split" { ours = $2 } $1 == "csplit" { theirs = $2 }
    END { if (ours > 0 && theirs > 0)
      printf "RATIO csplit / quorlatxt-cli split = %.2fx (%.3f s / %.3f s; target >= 2.00x): %s\n",
             theirs / ours, theirs, ours, (theirs / ours >= 2 ? "met" : "MISSED") }' \
    "$work/hyperfine.csv" | tee -a "$log"
  echo "   csplit pieces: $(ls "$work/out" | wc -l)"
  rm -rf "$work/out"
else
  echo "== hyperfine or csplit missing: skipping the csplit reference"
fi

echo "== a 256 MiB file that is one heading line with no line end (the matcher's bounds)"
longline="$work/long-line.txt"
{ printf '\265\332\322\273\325\302 '; head -c $((256 * 1024 * 1024 - 7)) /dev/zero | tr '\0' y; } >"$longline"
rm -f "$novel"  # room for the long line's run
/usr/bin/time -f '%e %M %x' -o "$work/long-line.time" \
  "$build/cli/quorlatxt-cli" headings --raw "$longline" >"$work/long-line.out" || true
read -r seconds peak_kib exit_status <"$work/long-line.time"
headings=$(wc -l <"$work/long-line.out")
peak_mib=$((peak_kib / 1024))
verdict=$([ "$exit_status" = 0 ] && [ "$peak_mib" -le 1024 ] && echo met || echo MISSED)
echo "PEAK long line: $headings headings, exit $exit_status, ${seconds} s, peak ${peak_mib} MiB (target: no crash, <= 1024 MiB): $verdict" | tee -a "$log"
rm -f "$longline"

echo
echo "== summary (${size_mib} MiB novel, $(nproc) CPUs, $(uname -r))"
grep -E '^(RATIO|FIGURE|PEAK)' "$log" || true
if grep -q 'MISSED' "$log"; then status=1; fi
exit "$status"
