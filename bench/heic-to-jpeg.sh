#!/usr/bin/env bash
# What converting HEIC photos to JPEG through glimsor costs, against the same
# conversion made by hand with Debian's heif-convert, then cjpeg-mod.
#
#   bash bench/heic-to-jpeg.sh [BUILD_DIR]     (default build/release)
#
# PHOTOS photo-like pictures (bench/synthetic-photo.c, 2016x1512, grain as a
# phone's sensor gives) are made into HEIC files with heif-enc (libheif-examples)
# once, into CORPUS_DIR. Each run converts a fresh copy of them:
#   glimsor   `glimsor --format=jpeg COPY` (its decoder heif-decode, then
#             cjpeg-mod with the engine's JPEG line; several photos at once)
#   by hand   a shell loop, one photo after another: heif-convert to PNG, then
#             cjpeg-mod with the same line
# and the script prints the ratios glimsor / by hand of the CPU time of the
# whole process tree (user + sys; target at most 1.05) and of the wall time,
# the median of RUNS paired runs, and the processors glimsor kept busy (its CPU
# time over its wall time) against those it may use.
#
# Settings (environment): RUNS=3, PHOTOS=20, CORPUS_DIR=build/bench-heic.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
build=${1:-build/release}
RUNS=${RUNS:-3}
PHOTOS=${PHOTOS:-20}
CORPUS_DIR=${CORPUS_DIR:-build/bench-heic}

die() {
  echo "heic-to-jpeg: $*" >&2
  exit 1
}
glimsor=$build/src/glimsor
cjpeg=$build/toolset/lib/cjpeg-mod
for p in "$glimsor" "$cjpeg"; do [[ -x $p ]] || die "$p is missing: cmake --build $build"; done
for p in heif-enc heif-convert; do
  command -v "$p" >/dev/null || die "$p is missing: apt-get install libheif-examples (scripts/setup.sh)"
done

# --- the photos, made once ------------------------------------------------------
if [[ ! -f $CORPUS_DIR/done-$PHOTOS ]]; then
  rm -rf "$CORPUS_DIR"
  mkdir -p "$CORPUS_DIR/photos"
  cc -O2 -o "$CORPUS_DIR/synthetic-photo" bench/synthetic-photo.c -lm
  for ((i = 1; i <= PHOTOS; i++)); do
    name=$(printf 'IMG_%04d' "$i")
    "$CORPUS_DIR/synthetic-photo" 2016 1512 "$i" 6 | "$cjpeg" -quality 95 >"$CORPUS_DIR/$name.jpg"
    heif-enc -q 60 "$CORPUS_DIR/$name.jpg" -o "$CORPUS_DIR/photos/$name.heic" >/dev/null
    rm "$CORPUS_DIR/$name.jpg"
  done
  touch "$CORPUS_DIR/done-$PHOTOS"
fi

# The engine's JPEG line, from its format table.
cmake --build "$build" --target print_tool_lines >/dev/null
read -r -a jpeg_args < <("$build/print_tool_lines" |
  awk '$1 == "default" && $2 == "jpeg" { for (i = 5; i <= NF; i++) if ($i != "{in}") printf "%s ", $i; print "" }')
((${#jpeg_args[@]})) || die "print_tool_lines gave no JPEG line"

by_hand() { # DIR
  local f
  for f in "$1"/*.heic; do
    heif-convert --quiet "$f" "${f%.heic}.png" >/dev/null
    "$cjpeg" "${jpeg_args[@]}" "${f%.heic}.png" >"${f%.heic}.jpg"
    rm "${f%.heic}.png"
  done
}

# "user+sys wall" of a command's whole process tree.
measure() {
  /usr/bin/time -o "$work/time" -f '%U %S %e' "$@" >/dev/null 2>&1
  awk '{ printf "%.3f %.3f\n", $1 + $2, $3 }' "$work/time"
}
export -f by_hand
export cjpeg
export jpeg_args_text="${jpeg_args[*]}"

work=$(mktemp -d "${TMPDIR:-/tmp}/heic-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cpu_ratios=() wall_ratios=() busy=()
for ((r = 1; r <= RUNS; r++)); do
  rm -rf "$work/a" "$work/b"
  cp -r "$CORPUS_DIR/photos" "$work/a"
  cp -r "$CORPUS_DIR/photos" "$work/b"
  read -r g_cpu g_wall < <(measure "$glimsor" --format=jpeg "$work/a")
  n=$(find "$work/a" -name '*.jpg' | wc -l)
  ((n == PHOTOS)) || die "glimsor made $n JPEG files of $PHOTOS"
  read -r h_cpu h_wall < <(measure bash -c 'read -r -a jpeg_args <<<"$jpeg_args_text"; by_hand "$1"' _ "$work/b")
  cpu_ratios+=("$(awk -v a="$g_cpu" -v b="$h_cpu" 'BEGIN { printf "%.3f", a / b }')")
  wall_ratios+=("$(awk -v a="$g_wall" -v b="$h_wall" 'BEGIN { printf "%.3f", a / b }')")
  busy+=("$(awk -v a="$g_cpu" -v b="$g_wall" 'BEGIN { printf "%.1f", a / b }')")
  echo "run $r: glimsor cpu ${g_cpu} s wall ${g_wall} s; by hand cpu ${h_cpu} s wall ${h_wall} s"
done
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
echo "photos: $PHOTOS HEIC (2016x1512) to JPEG, $RUNS runs, medians:"
echo "  CPU time glimsor / by hand:  $(median "${cpu_ratios[@]}")  (target <= 1.05)"
echo "  wall time glimsor / by hand: $(median "${wall_ratios[@]}")"
echo "  processors kept busy:        $(median "${busy[@]}") of $(nproc)"
