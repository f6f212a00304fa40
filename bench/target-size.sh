#!/usr/bin/env bash
# A size limit against a plain encode: photos of 5 to 24 megapixels, each made
# to fit 200 KB by `glimsor --max-size=200K`, timed against one encode of the
# same photo at quality 67 with the engine's own command line.
#   bash bench/target-size.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build/release}
glimsor=$build/src/glimsor
cjpeg=$build/toolset/lib/cjpeg-mod
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cc -O2 -o "$work/synthetic-photo" "$(dirname "$0")/synthetic-photo.c" -lm
# The engine's line for a JPEG, as print_tool_lines would give it, at quality 67.
plain=(-optimize -quant-baseline -quality 67 -sample 1x1 -quant-table 3)
limit=$((200 * 1024))

seconds() { # seconds of wall time that the command takes
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}

printf '%-22s %6s %9s %9s %8s %8s %7s  %s\n' case MP plain limit time size quality result
n=0
for mp in 5 8 12 16 24; do
  for grain in 1 3; do
    n=$((n + 1))
    h=$(echo "sqrt($mp * 1000000 * 3 / 4)" | bc)
    w=$((h * 4 / 3))
    name=$(printf 'p%02d_%dx%d_g%d' "$n" "$w" "$h" "$grain")
    mkdir -p "$work/$name"
    "$work/synthetic-photo" "$w" "$h" "$n" "$grain" | "$cjpeg" -quality 92 >"$work/$name/photo.jpg"
    t_plain=$(seconds "$cjpeg" "${plain[@]}" "$work/$name/photo.jpg")
    start=$(date +%s.%N)
    line=$("$glimsor" --jobs=1 --max-size=200K "$work/$name/photo.jpg" || true)
    end=$(date +%s.%N)
    t_limit=$(echo "$end - $start" | bc -l)
    result=$work/$name/photo_200KB.jpg
    if [[ -f $result ]]; then
      size=$(stat -c %s "$result")
      quality=$(sed -n 's/.*质量 \([0-9]*\),.*/\1/p' <<<"$line")
      printf '%-22s %6s %8.2fs %8.2fs %7.2fx %8.3f %7s  %s\n' "$name" "$mp" "$t_plain" "$t_limit" \
        "$(echo "$t_limit / $t_plain" | bc -l)" "$(echo "$size / $limit" | bc -l)" "$quality" ok
    else
      printf '%-22s %6s %8.2fs %8.2fs %7.2fx %8s %7s  %s\n' "$name" "$mp" "$t_plain" "$t_limit" \
        "$(echo "$t_limit / $t_plain" | bc -l)" - - "${line##*✗ }"
    fi
  done
done
