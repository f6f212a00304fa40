#!/usr/bin/env bash
# What turning photos upright costs in a WebP conversion.
#
#   bash bench/webp-orientation.sh [BUILD_DIR]     (default build/release)
#
# Real photos from a Debian package (mate-backgrounds, fetched with apt-get
# download and unpacked with dpkg-deb, nothing installed) get an EXIF block in
# front of their own data: orientation 1 on one side, 6 ("rotate 90° to
# display", what a phone held upright writes) on the other, the files otherwise
# byte for byte alike. Each side is converted through the engine, as the window
# does, and the script prints the ratio turned/upright of the CPU time (user +
# sys of the process tree) and of the wall time, the median of RUNS paired runs,
# sides alternating. Two sets: the photos as shipped (mostly whole MCUs: one
# jpegtran run) and the same photos trimmed losslessly by a few pixels (partial
# MCUs: padded copy, or a re-scan first for progressive files). Lossy for all
# photos; lossless (slow) for LOSSLESS_PHOTOS of them. It also checks that
# every turned result stands the other way round from its upright twin.
#
# Settings (environment): RUNS=3, LOSSLESS_PHOTOS=3, CORPUS_DIR=build/bench-orientation.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
build=${1:-build/release}
RUNS=${RUNS:-3}
LOSSLESS_PHOTOS=${LOSSLESS_PHOTOS:-3}
CORPUS_DIR=${CORPUS_DIR:-build/bench-orientation}

die() {
  echo "webp-orientation: $*" >&2
  exit 1
}
say() { echo "== $*"; }

cmake --build "$build" --target glimsor_engine glimsor_tools >/dev/null || die "building $build failed"
tools=$(realpath "$build/toolset/lib")
[[ -x $tools/jpegtran && -x $tools/cwebp ]] || die "no tool folder in $build"

mkdir -p "$CORPUS_DIR"
driver=$CORPUS_DIR/webp-convert
c++ -std=c++23 -O2 -Isrc bench/webp-convert.cpp "$build/src/libglimsor_engine.a" \
  "$build/src/libglimsor_platform.a" -o "$driver" || die "building the driver failed"

photos=$CORPUS_DIR/photos
if [[ ! -f $photos/.complete ]]; then
  say "corpus: mate-backgrounds (downloaded once)"
  rm -rf "$photos" "$CORPUS_DIR/deb"
  mkdir -p "$photos" "$CORPUS_DIR/deb"
  (cd "$CORPUS_DIR/deb" && apt-get download mate-backgrounds >/dev/null 2>&1) ||
    { apt-get update -q >/dev/null && (cd "$CORPUS_DIR/deb" && apt-get download mate-backgrounds >/dev/null); } ||
    die "apt-get download mate-backgrounds failed"
  dpkg-deb -x "$CORPUS_DIR"/deb/*.deb "$CORPUS_DIR/deb/x"
  cp "$CORPUS_DIR"/deb/x/usr/share/backgrounds/mate/nature/*.jpg \
    "$CORPUS_DIR"/deb/x/usr/share/backgrounds/mate/abstract/Elephants_3840x2160.jpg "$photos"/
  rm -rf "$CORPUS_DIR/deb"
  touch "$photos/.complete"
fi

# An APP1 EXIF block, little-endian, holding only the orientation, put right
# after the start mark; the photo's own blocks follow unchanged.
with_orientation() { # orientation in out
  {
    head -c 2 -- "$2"
    printf '\xff\xe1\x00\x22Exif\x00\x00II*\x00\x08\x00\x00\x00\x01\x00\x12\x01\x03\x00\x01\x00\x00\x00'
    printf "\\x0$1"
    printf '\x00\x00\x00\x00\x00\x00\x00'
    tail -c +3 -- "$2"
  } >"$3"
}

size_of() { file -b -- "$1" | grep -o '[0-9]*x[0-9]*' | tail -1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/webp-orientation.XXXXXX")
trap 'rm -rf "$work"' EXIT
for set in shipped trimmed; do
  for side in upright turned; do mkdir -p "$work/$set/$side"; done
done
for p in "$photos"/*.jpg; do
  name=$(basename "$p")
  with_orientation 1 "$p" "$work/shipped/upright/$name"
  with_orientation 6 "$p" "$work/shipped/turned/$name"
  read -r w h < <(size_of "$p" | tr x ' ')
  "$tools/jpegtran" -revert -copy all -crop "$((w - 3))x$((h - 5))+0+0" "$p" >"$work/trimmed.jpg"
  with_orientation 1 "$work/trimmed.jpg" "$work/trimmed/upright/$name"
  with_orientation 6 "$work/trimmed.jpg" "$work/trimmed/turned/$name"
done
rm -f "$work/trimmed.jpg"

# One timed conversion of a folder's photos: prints "cpu wall".
convert() { # format folder [count]
  local files
  mapfile -t files < <(find "$2" -name '*.jpg' | sort | head -n "${3:-1000}")
  rm -f "$2"/*.webp
  /usr/bin/time -f '%U %S %e' -o "$work/time" "$driver" "$tools" "$1" "${files[@]}" || die "conversion failed in $2"
  awk '{ printf "%.3f %.3f\n", $1 + $2, $3 }' "$work/time"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

bench() { # label format set [count]
  local cpu_ratios=() wall_ratios=() up turned run
  for ((run = 1; run <= RUNS; run++)); do
    if ((run % 2)); then
      up=$(convert "$2" "$work/$3/upright" "${4-}")
      turned=$(convert "$2" "$work/$3/turned" "${4-}")
    else
      turned=$(convert "$2" "$work/$3/turned" "${4-}")
      up=$(convert "$2" "$work/$3/upright" "${4-}")
    fi
    cpu_ratios+=("$(awk -v a="${turned% *}" -v b="${up% *}" 'BEGIN { printf "%.3f", a / b }')")
    wall_ratios+=("$(awk -v a="${turned#* }" -v b="${up#* }" 'BEGIN { printf "%.3f", a / b }')")
    echo "   run $run: upright ${up% *} s CPU / ${up#* } s wall, turned ${turned% *} s CPU / ${turned#* } s wall"
  done
  for u in "$work/$3/upright"/*.webp; do
    local t=$work/$3/turned/$(basename "$u") su st
    su=$(webpinfo "$u" 2>/dev/null | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }')
    st=$(webpinfo "$t" 2>/dev/null | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print h "x" w }')
    [[ -n $su && $su == "$st" ]] || die "$t does not stand turned against $u ($su vs $st)"
  done
  say "$1: turned/upright CPU $(printf '%s\n' "${cpu_ratios[@]}" | median), wall $(printf '%s\n' "${wall_ratios[@]}" | median)"
}

n=$(find "$photos" -name '*.jpg' | wc -l)
bench "lossy, $n photos as shipped" 2 shipped
bench "lossy, $n photos trimmed to partial MCUs" 2 trimmed
bench "lossless, $LOSSLESS_PHOTOS photos trimmed to partial MCUs" 1 trimmed "$LOSSLESS_PHOTOS"
