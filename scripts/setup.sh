#!/usr/bin/env bash
# Installs what the build needs and builds build/release. Safe to run again:
# each step is skipped when it is already done.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

packages=(
  build-essential cmake ninja-build pkg-config
  autoconf automake libtool nasm                  # the JPEG encoder's own build
  pngquant advancecomp gifsicle webp              # the stored tools and their libraries
  nlohmann-json3-dev libgtk-3-dev libwebkit2gtk-4.1-dev
  libgtest-dev libgmock-dev libpng-dev libjpeg62-turbo-dev libgif-dev zlib1g-dev
  xvfb xauth xdotool fonts-noto-cjk chromium time # tests
  golang-1.19-src                                 # public PNG, JPEG and GIF sample files for the broken-input tests
)
command -v node >/dev/null 2>&1 || packages+=(nodejs npm)

# One dpkg-query for all of them; packages it does not know count as missing.
installed=$(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  grep -qxF "$p ii " <<<"$installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  if [[ $(id -u) -ne 0 ]]; then
    echo "setup: missing Debian packages: ${missing[*]}" >&2
    echo "setup: run this script as root to install them" >&2
    exit 1
  fi
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The JPEG encoder's source comes from the pinned npm package; its install
# script would download a prebuilt binary, so scripts stay off.
if [[ ! -f node_modules/.package-lock.json || package-lock.json -nt node_modules/.package-lock.json ]]; then
  npm ci --ignore-scripts --no-audit --no-fund
fi

# The WebView2 SDK for the Windows window, from NuGet (pinned, SHA-256 checked;
# skipped once its stamp is there).
bash scripts/webview2-sdk.sh

if [[ ! -f build/release/build.ninja ]]; then
  cmake -S . -B build/release -G Ninja -DGLIMSOR_WERROR=ON
fi
cmake --build build/release
