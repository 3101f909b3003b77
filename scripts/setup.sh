#!/usr/bin/env bash
# Installs every Debian package that building, running, testing and benchmarking need, and
# makes the zh_CN.UTF-8 and zh_TW.UTF-8 locales the command line's messages are tested in.
# Idempotent: it asks apt only for packages that are missing, and refreshes the package
# lists only then; it generates only locales that are missing. Needs root (or sudo) on a
# fresh machine; does nothing when all is there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libpcre2-dev libuchardet-dev libzip-dev libxxhash-dev libdeflate-dev
  libopencc-dev opencc
  libcli11-dev nlohmann-json3-dev
  bash-completion
  qt6-base-dev qt6-base-dev-tools
  libgtest-dev libgmock-dev libbenchmark-dev
  hyperfine time epubcheck
  clang libfuzzer-14-dev clang-format
  qt6-translations-l10n openbox libx11-dev
  fonts-wqy-microhei
  xvfb xauth x11-apps imagemagick
  xdg-utils
  gettext locales libc-l10n
)

# The locales the command line speaks Chinese in (its tests run under both).
wanted_locales=(zh_CN.UTF-8 zh_TW.UTF-8)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq >/dev/null
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# `locale -a` spells zh_CN.UTF-8 as zh_CN.utf8. A missing locale is enabled in
# /etc/locale.gen (uncommented, or added) and locale-gen builds every enabled one.
generate=0
for name in "${wanted_locales[@]}"; do
  if ! locale -a 2>/dev/null | grep -qix "${name%%.*}.utf8"; then
    line="$name UTF-8"
    if grep -qx "# *$line" /etc/locale.gen 2>/dev/null; then
      "${sudo_cmd[@]}" sed -i "s/^# *$line\$/$line/" /etc/locale.gen
    elif ! grep -qx "$line" /etc/locale.gen 2>/dev/null; then
      echo "$line" | "${sudo_cmd[@]}" tee -a /etc/locale.gen >/dev/null
    fi
    generate=1
  fi
done
if [ "$generate" -eq 1 ]; then
  echo "setup: generating ${wanted_locales[*]}" >&2
  "${sudo_cmd[@]}" locale-gen >/dev/null
fi
