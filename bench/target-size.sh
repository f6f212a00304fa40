#!/usr/bin/env bash
# Limits against a plain run. JPEG: photos of 5 to 24 megapixels, each made
# to fit 200 KB (`glimsor --max-size=200K`), to 480x640 within 20-40 KB
# (--exact) and to a long edge of 1920 (--fit), timed against one encode of
# the same photo at quality 67 with the engine's own command line. PNG and
# GIF: photos saved as PNG and animated GIFs, each made to fit a limit, timed
# against one plain `glimsor` run of the same file (its whole tool chain).
# Each time is the best of RUNS runs (default 3), as a busy machine only ever
# makes a run slower.
#   bash bench/target-size.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build/release}
runs=${RUNS:-3}
glimsor=$build/src/glimsor
cjpeg=$build/toolset/lib/cjpeg-mod
here=$(dirname "$0")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cc -O2 -o "$work/synthetic-photo" "$here/synthetic-photo.c" -lm
cc -O2 -o "$work/synthetic-gif" "$here/synthetic-gif.c" -lgif -lm
# The engine's line for a JPEG, as print_tool_lines would give it, at quality 67.
plain=(-optimize -quant-baseline -quality 67 -sample 1x1 -quant-table 3)

seconds() { # seconds of wall time that the command takes, at best
  local start end best="" t r
  for ((r = 0; r < runs; r++)); do
    start=$(date +%s.%N)
    "$@" >/dev/null || true
    end=$(date +%s.%N)
    t=$(echo "$end - $start" | bc -l)
    [[ -z $best ]] || (($(echo "$t < $best" | bc -l))) && best=$t
  done
  echo "$best"
}

# A PPM on standard input as a PNG (deflate level 6, no filter), as a camera
# app or an editor would save a photo.
ppm_to_png() {
  python3 -c '
import struct, sys, zlib
data = sys.stdin.buffer.read()
magic, w, h, depth, pixels = data.split(maxsplit=4)
w, h = int(w), int(h)
rows = b"".join(b"\0" + pixels[y * w * 3:(y + 1) * w * 3] for y in range(h))
def chunk(t, d): return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d))
sys.stdout.buffer.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
                        + chunk(b"IDAT", zlib.compress(rows, 6)) + chunk(b"IEND", b""))'
}

# One case: its name, megapixels, the file, what the limit is called, the
# largest size in bytes (0 for none), the plain run's seconds, then the
# switches; prints its line. The result is the file the line names.
report() {
  local name=$1 mp=$2 file=$3 label=$4 target=$5 t_plain=$6
  shift 6
  local start end t t_limit="" line result="" size setting ratio r
  for ((r = 0; r < runs; r++)); do
    # A result left by the run before would be passed over as done.
    [[ -n $result ]] && rm -f "$(dirname "$file")/$result"
    start=$(date +%s.%N)
    line=$("$glimsor" --jobs=1 "$@" "$file" || true)
    end=$(date +%s.%N)
    t=$(echo "$end - $start" | bc -l)
    [[ -z $t_limit ]] || (($(echo "$t < $t_limit" | bc -l))) && t_limit=$t
    result=$(sed -n 's/.*另存为 \([^ ,]*\).*/\1/p' <<<"$line")
  done
  if [[ -n $result && -f $(dirname "$file")/$result ]]; then
    size=$(stat -c %s "$(dirname "$file")/$result")
    setting=$(sed -n 's/.*质量 \([0-9]*\),.*/\1/p' <<<"$line")
    ratio=-
    [[ $target -gt 0 ]] && ratio=$(printf '%.3f' "$(echo "$size / $target" | bc -l)")
    printf '%-24s %5s %-12s %7.2fs %7.2fs %6.2fx %7s %7s  %s\n' "$name" "$mp" "$label" "$t_plain" "$t_limit" \
      "$(echo "$t_limit / $t_plain" | bc -l)" "$ratio" "${setting:--}" "$result"
  else
    printf '%-24s %5s %-12s %7.2fs %7.2fs %6.2fx %7s %7s  %s\n' "$name" "$mp" "$label" "$t_plain" "$t_limit" \
      "$(echo "$t_limit / $t_plain" | bc -l)" - - "${line##*✗ }"
  fi
}

# One plain run into a folder of its own, emptied first.
plain_run() {
  rm -rf "$1"
  "$glimsor" --jobs=1 --output="$1" "$2"
}

printf '%-24s %5s %-12s %8s %8s %7s %7s %7s  %s\n' case MP limit plain limit time size quality result
n=0
for mp in 5 8 12 16 24; do
  for grain in 1 2 3 4; do
    n=$((n + 1))
    h=$(echo "sqrt($mp * 1000000 * 3 / 4)" | bc)
    w=$((h * 4 / 3))
    name=$(printf 'p%02d_%dx%d_g%d' "$n" "$w" "$h" "$grain")
    mkdir -p "$work/$name"
    "$work/synthetic-photo" "$w" "$h" "$n" "$grain" | "$cjpeg" -quality 92 >"$work/$name/photo.jpg"
    t_plain=$(seconds "$cjpeg" "${plain[@]}" "$work/$name/photo.jpg")
    report "$name" "$mp" "$work/$name/photo.jpg" "200K" $((200 * 1024)) "$t_plain" --max-size=200K
    report "$name" "$mp" "$work/$name/photo.jpg" "480x640,20-40K" $((40 * 1024)) "$t_plain" \
      --exact=480x640 --min-size=20K --max-size=40K
    report "$name" "$mp" "$work/$name/photo.jpg" "edge-1920" 0 "$t_plain" --fit=1920x1920
  done
done

# PNG and GIF: the plain run writes into a folder of its own, so the limit
# still meets the original.
for fixture in "png 640 480 1 1 100" "png 800 600 2 3 300" "png 1024 768 3 1 200" \
  "gif 480 360 10 4 150" "gif 480 360 10 5 400" "gif 320 240 30 6 200"; do
  read -r kind w h x seed kb <<<"$fixture"
  n=$((n + 1))
  if [[ $kind == png ]]; then
    name=$(printf 'n%02d_%dx%d_g%d.png' "$n" "$w" "$h" "$x")
    mkdir -p "$work/$name"
    "$work/synthetic-photo" "$w" "$h" "$seed" "$x" | ppm_to_png >"$work/$name/image.png"
  else
    name=$(printf 'n%02d_%dx%d_%df.gif' "$n" "$w" "$h" "$x")
    mkdir -p "$work/$name"
    "$work/synthetic-gif" "$work/$name/image.gif" "$w" "$h" "$x" "$seed"
  fi
  file=$work/$name/image.$kind
  mp=$(echo "scale=2; $w * $h / 1000000" | bc)
  t_plain=$(seconds plain_run "$work/$name/plain" "$file")
  report "$name" "$mp" "$file" "${kb}K" $((kb * 1024)) "$t_plain" --max-size="${kb}K"
done
