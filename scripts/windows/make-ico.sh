#!/bin/sh
# Packs square PNG images into one Windows icon file, each image stored as
# PNG (as Windows has read them since Vista):
#   make-ico.sh OUT.ico IMAGE.png...
set -eu
out=$1
shift

byte() { printf "\\$(printf '%03o' "$1")"; }
le16() {
  byte $(($1 & 255))
  byte $((($1 >> 8) & 255))
}
le32() {
  le16 $(($1 & 65535))
  le16 $((($1 >> 16) & 65535))
}
# The width in a PNG's header (bytes 16-19, big-endian).
png_width() { od -An -tu1 -j16 -N4 "$1" | awk '{ print ($1 * 16777216) + ($2 * 65536) + ($3 * 256) + $4 }'; }

tmp="$out.part"
{
  le16 0  # reserved
  le16 1  # type: icon
  le16 $# # image count
  offset=$((6 + 16 * $#))
  for png in "$@"; do
    width=$(png_width "$png")
    size=$(wc -c <"$png")
    [ "$width" -ge 1 ] && [ "$width" -le 256 ] || {
      echo "make-ico.sh: $png: width $width" >&2
      exit 1
    }
    byte $((width & 255))
    byte $((width & 255)) # 256 is written as 0
    byte 0
    byte 0 # no palette; reserved
    le16 1
    le16 32 # planes; bits per pixel
    le32 "$size"
    le32 "$offset"
    offset=$((offset + size))
  done
  cat "$@"
} >"$tmp"
mv "$tmp" "$out"
