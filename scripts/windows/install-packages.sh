#!/usr/bin/env bash
# Installs what the Windows cross build of the encoder programs needs (Debian's
# mingw-w64 with POSIX threads, Wine to test under), and a deb-src entry so that
# build-tools.sh can fetch Debian's sources of those programs. Safe to run again.
set -euo pipefail

# Only the -posix compilers: the -win32 variant has no std::mutex, and
# installing it would switch the unsuffixed x86_64-w64-mingw32-g++ over to it.
packages=(
  gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  mingw-w64-x86-64-dev libz-mingw-w64-dev
  libstb-dev # the resizer's GIF reader and scaler, the same headers as the Linux build's
  dpkg-dev autoconf automake libtool make cmake nasm
  wine wine64
)

installed=$(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  grep -qxF "$p ii " <<<"$installed" || missing+=("$p")
done

has_deb_src() {
  grep -rqsE '^Types:.*deb-src' /etc/apt/sources.list.d/ || grep -qsE '^deb-src' /etc/apt/sources.list
}

if ((${#missing[@]})) || ! has_deb_src; then
  if [[ $(id -u) -ne 0 ]]; then
    echo "windows setup: missing Debian packages (${missing[*]:-none}) or no deb-src entry" >&2
    echo "windows setup: run scripts/setup.sh as root" >&2
    exit 1
  fi
  if ! has_deb_src; then
    # The same archives as the binary entries, for source packages.
    if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
      sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
        >/etc/apt/sources.list.d/debian-src.sources
    else
      sed -n 's/^deb \(.*\)$/deb-src \1/p' /etc/apt/sources.list >/etc/apt/sources.list.d/debian-src.list
    fi
    has_deb_src || {
      echo "windows setup: could not add a deb-src entry" >&2
      exit 1
    }
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  if ((${#missing[@]})); then
    echo "windows setup: installing ${missing[*]}"
    apt-get install -y -q --no-install-recommends "${missing[@]}"
  fi
fi
