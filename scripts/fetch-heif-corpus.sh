#!/usr/bin/env bash
# Fetches libheif's Debian source package (pinned, SHA-256 checked) and takes
# from it the hostile-input corpus of its fuzzing tests (fuzzing/corpus/*.heic)
# and its two examples (examples/example.heic, example.avif), into
# build/heif-corpus, which the engine tests read. Done once: skipped while the
# folder's stamp matches the pins. Needs a deb-src entry
# (scripts/windows/install-packages.sh makes one).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

version=1.15.1-1+deb12u1
# file                                     sha256
pins="libheif_1.15.1-1+deb12u1.dsc          e89ce8b9cefe4a72050d2076e0d63206eab20d7b2b8bb699ae576e89073143f3
libheif_1.15.1.orig.tar.gz                 28d5a376fe7954d2d03453f983aaa0b7486f475c27c7806bda31df9102325556"
out=build/heif-corpus
downloads=build/heif-source
stamp=$out/stamp
fingerprint=$(sha256sum <<<"$version $pins" | cut -c1-64)
if [[ -f $stamp && $(cat "$stamp") == "$fingerprint" ]]; then
  echo "heif corpus: up to date in $out"
  exit 0
fi

mkdir -p "$downloads"
if ! (cd "$downloads" && sha256sum --quiet -c <(awk '{ print $2 "  " $1 }' <<<"$pins") >/dev/null 2>&1); then
  (cd "$downloads" && apt-get source --download-only -q "libheif=$version" >/dev/null)
fi
(cd "$downloads" && sha256sum --quiet -c <(awk '{ print $2 "  " $1 }' <<<"$pins")) || {
  echo "heif corpus: the downloaded source does not match its pins" >&2
  exit 1
}

rm -rf "$out"
mkdir -p "$out"
tar -xzf "$downloads/libheif_1.15.1.orig.tar.gz" -C "$out" --strip-components=1 --wildcards \
  'libheif-1.15.1/fuzzing/corpus/*.heic' 'libheif-1.15.1/examples/example.heic' 'libheif-1.15.1/examples/example.avif'
echo "$fingerprint" >"$stamp"
echo "heif corpus: $(find "$out" -type f \( -name '*.heic' -o -name '*.avif' \) | wc -l) files in $out"
