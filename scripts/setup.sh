#!/usr/bin/env bash
# Installs what the build needs and builds build/release. Safe to run again:
# each step is skipped when it is already done.
#
#   bash scripts/setup.sh program   what building and running the program needs,
#                                   and the program alone (scripts/run.sh)
#   bash scripts/setup.sh           all of it: test tools too, every test program
#
# Each step reports its name and duration on standard error.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

case ${1:-all} in
  program) full=false ;;
  all) full=true ;;
  *)
    echo "usage: $0 [program|all]" >&2
    exit 2
    ;;
esac

# --- Debian packages, by what needs them --------------------------------------
program_packages=(
  build-essential cmake ninja-build pkg-config
  ca-certificates       # fetching the JPEG encoder's source over https
  nasm                  # the JPEG encoder's build (its configure is shipped)
  libpng-dev libstb-dev # the resizer of the tool set (libpng, stb's GIF reader and scaler)
  nlohmann-json3-dev libgtk-3-dev libwebkit2gtk-4.1-dev
  fonts-noto-cjk # the window's Chinese text
)
# The Debian packages of the stored tools, from the one list of tools.
mapfile -t tool_packages < <(awk '!/^#/ && NF == 4 { print $3 }' cmake/tools.txt | sort -u)
program_packages+=("${tool_packages[@]}")
# heif-decode, the HEIC photos' decoder of the tool set, is built against
# libheif (which decodes HEVC with libde265), Little CMS (the profile of a
# photo described only by nclx) and libpng.
program_packages+=(libheif-dev libheif1 libde265-0 liblcms2-dev libpng-dev)
test_packages=(
  autoconf automake libtool # rebuilding the JPEG encoder's configure, if ever needed
  libgtest-dev libgmock-dev libjpeg62-turbo-dev libgif-dev zlib1g-dev libwebp-dev
  xvfb xauth xdotool chromium time
  dbus-daemon                                      # a private session bus for the file-manager stand-in
  golang-1.19-src                                  # public PNG, JPEG and GIF sample files for the broken-input tests
  desktop-file-utils appstream                     # checking the installed desktop entry and metainfo
  dpkg-dev file                                    # dpkg-shlibdeps and the .deb build
  acl                                              # setfacl: ACLs that a replaced photo keeps
  clang-format shfmt python3                       # the code's layout and function lengths, checked by the tests
  fusefat exfat-fuse ntfs-3g dosfstools exfatprogs # photos on FAT, exFAT and NTFS disk images mounted through FUSE
  libheif-examples                                 # heif-convert, the HEIC benchmark's hand-made runs
)

# --- steps --------------------------------------------------------------------

# step NAME COMMAND...: runs the command and reports how long it took.
step() {
  local name=$1 start=${EPOCHREALTIME//[!0-9]/}
  shift
  "$@"
  local us=$((${EPOCHREALTIME//[!0-9]/} - start))
  local line
  line=$(printf 'setup: %-16s %4d.%d s' "$name" $((us / 1000000)) $((us / 100000 % 10)))
  echo "$line" >&2
  # Kept for the test command's closing summary.
  echo "$line" >>build/setup-steps.txt
}

install_packages() {
  local packages=("$@")
  # One dpkg-query for all of them; packages it does not know count as missing.
  local installed missing=() p
  installed=$(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' "${packages[@]}" 2>/dev/null || true)
  for p in "${packages[@]}"; do
    grep -qxF "$p ii " <<<"$installed" || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  if [[ $(id -u) -ne 0 ]]; then
    echo "setup: missing Debian packages: ${missing[*]}" >&2
    echo "setup: run this script as root to install them" >&2
    exit 1
  fi
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# The JPEG encoder's source comes from the pinned npm package. The program
# needs nothing else of npm, so its set-up fetches that one package directly
# (checked against the lock's SHA-512) and installs no Node.js at all.
fetch_encoder_source() {
  cmake -P scripts/fetch_encoder_source.cmake
}

# Every pinned npm package, the page tests' browser driver too. Install
# scripts stay off: the JPEG encoder's would download a prebuilt binary.
install_npm_packages() {
  if [[ ! -f node_modules/.package-lock.json || package-lock.json -nt node_modules/.package-lock.json ]]; then
    npm ci --ignore-scripts --no-audit --no-fund
  fi
}

# The run command configures without the test programs (their libraries are
# not installed then); the test command switches them on in the same tree,
# which rebuilds nothing of the program.
configure_release() {
  local testing=$1
  if [[ -f build/release/build.ninja ]]; then
    [[ $testing == OFF ]] && return 0
    grep -qx 'BUILD_TESTING:BOOL=ON' build/release/CMakeCache.txt && return 0
  fi
  cmake -S . -B build/release -G Ninja -DGLIMSOR_WERROR=ON "-DBUILD_TESTING=$testing"
}

# --- what each set does -------------------------------------------------------
mkdir -p build && echo "setup: the $($full && echo 'full (test)' || echo program) set, $(date -u '+%F %T') UTC" >>build/setup-steps.txt
if $full; then
  command -v node >/dev/null 2>&1 || test_packages+=(nodejs npm)
  step packages install_packages "${program_packages[@]}" "${test_packages[@]}"
  step npm install_npm_packages
  step configure configure_release ON
  step build cmake --build build/release

  # --- Windows: the encoder programs cross-built as .exe files ----------------
  # Cross toolchain, Wine and a deb-src entry, then the build itself, which runs
  # once (build/windows-tools/stamp) and puts the programs in build/windows-tools/bin.
  step windows-packages bash scripts/windows/install-packages.sh
  # libheif's fuzzing corpus from its Debian source (a deb-src entry is there
  # by now), for the hostile-input tests of HEIC photos.
  step heif-corpus bash scripts/fetch-heif-corpus.sh
  step windows-tools bash scripts/windows/build-tools.sh
  # The WebView2 SDK for the Windows window, from NuGet (pinned, SHA-256
  # checked; skipped once its stamp is there).
  step webview2-sdk bash scripts/webview2-sdk.sh
else
  step packages install_packages "${program_packages[@]}"
  step encoder fetch_encoder_source
  step configure configure_release OFF
  step build cmake --build build/release --target glimsor
fi
