#!/usr/bin/env bash
# Pictures for the README and the manual: the main window with a previewed novel and the options
# dialog, each inside its window manager's frame. The window test binary desktop_test starts a
# virtual X server (Xvfb) with openbox, chooses the novel through the real open dialog, and
# writes docs/screenshot.png and docs/options.png.
#
#   scripts/screenshot.sh [novel.txt] [build-folder]
#
# The novel defaults to the first samples/*.txt, else a short GBK novel made on the spot.
# The build folder defaults to $QUORLA_BUILD_DIR or build/; desktop_test is built there if it is
# missing.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
sample="${1:-}"
build="$(realpath -m "${2:-${QUORLA_BUILD_DIR:-$root/build}}")"
docs="$root/docs"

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

if [ ! -x "$build/tests/ui/desktop_test" ]; then
  cmake -S "$root" -B "$build" -G Ninja >/dev/null
  cmake --build "$build" -j2 --target desktop_test
fi

# Started in a scratch folder; it only previews, so nothing is written anywhere else.
mkdir -p "$work/out"
cd "$work"
QUORLA_SCREENSHOT_SAMPLE="$sample" QUORLA_SCREENSHOT_DIR="$work/out" \
  "$build/tests/ui/desktop_test" --window-manager=openbox --gtest_also_run_disabled_tests \
  --gtest_filter='DesktopTest.DISABLED_Screenshots' >"$work/log" 2>&1 || {
  cat "$work/log" >&2
  exit 1
}
for picture in screenshot.png options.png; do
  if [ ! -s "$work/out/$picture" ]; then
    cat "$work/log" >&2
    echo "screenshot: $picture was not written (are Xvfb and openbox installed?)" >&2
    exit 1
  fi
  cp "$work/out/$picture" "$docs/$picture"
  echo "screenshot: wrote $docs/$picture"
done
