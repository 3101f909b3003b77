#!/usr/bin/env bash
# Pictures the main window with a previewed novel: starts the window under a virtual X
# server (Xvfb), chooses the novel through the real open dialog, and writes the window's
# picture to docs/screenshot.png.
#
#   scripts/screenshot.sh [novel.txt] [build-folder]
#
# The novel defaults to the first samples/*.txt, else a short GBK novel made on the spot.
# The build folder defaults to $QUORLA_BUILD_DIR or build/; the window test binary is built
# there if it is missing.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
sample="${1:-}"
build="$(realpath -m "${2:-${QUORLA_BUILD_DIR:-$root/build}}")"
out="$root/docs/screenshot.png"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

if [ -z "$sample" ]; then
  sample="$(ls "$root"/samples/*.txt 2>/dev/null | head -n 1 || true)"
fi
if [ -z "$sample" ]; then
  sample="$work/sample.txt"
  {
    printf '简介\r\n一个少年离开山村，走上修行之路。\r\n\r\n'
    titles=(初入江湖 山门试炼 夜雨孤灯 剑气纵横 故人来信 风起云涌 雪夜归途 再会长安)
    names=(一 二 三 四 五 六 七 八)
    for i in "${!titles[@]}"; do
      printf '第%s章 %s\r\n　　正文第%s段，记述这一章的故事。\r\n\r\n' "${names[$i]}" "${titles[$i]}" "$((i + 1))"
    done
  } | iconv -f UTF-8 -t GBK >"$sample"
fi
sample="$(cd "$(dirname "$sample")" && pwd)/$(basename "$sample")"

if [ ! -x "$build/tests/ui/frm_main_test" ]; then
  cmake -S "$root" -B "$build" -G Ninja >/dev/null
  cmake --build "$build" --target frm_main_test
fi

mkdir -p "$(dirname "$out")"
# Started in a scratch folder; it only previews, so nothing is written anywhere else.
cd "$work"
QT_QPA_PLATFORM=xcb QUORLA_SCREENSHOT_SAMPLE="$sample" QUORLA_SCREENSHOT_OUT="$out" \
  xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" \
  "$build/tests/ui/frm_main_test" --gtest_also_run_disabled_tests \
  --gtest_filter='FrmMainTest.DISABLED_Screenshot' >"$work/log" 2>&1 || {
  cat "$work/log" >&2
  exit 1
}
echo "screenshot: wrote $out"
