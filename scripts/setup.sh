#!/usr/bin/env bash
# Installs every Debian package that building, running, testing and benchmarking need.
# Idempotent: it asks apt only for packages that are missing, and refreshes the package
# lists only then. Needs root (or sudo) on a fresh machine; does nothing when all is there.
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
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}" >&2
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq >/dev/null
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
