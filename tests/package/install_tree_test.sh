#!/usr/bin/env bash
# Installs a build tree into a scratch folder and checks what a desktop needs
# of it: a valid menu entry and metainfo that point at each other, an icon
# whose pictures have the sizes their folders claim, and a manual that man
# renders cleanly and whatis can index.
# usage: install_tree_test.sh <build tree>
set -euo pipefail
tree=$1
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR=$stage cmake --install "$tree" --prefix /usr >/dev/null
share=$stage/usr/share

status=0
fail() {
  echo "FAIL: $*" >&2
  status=1
}

# The menu entry: valid without even a hint, and its command is installed.
shopt -s nullglob
entries=("$share"/applications/*.desktop)
((${#entries[@]} == 1)) || fail "expected one menu entry, found: ${entries[*]:-none}"
entry=${entries[0]:-/nonexistent}
out=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate failed"
[[ -z $out ]] || fail "desktop-file-validate: $out"
exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
[[ -x $stage/usr/bin/$exec_name ]] || fail "Exec=$exec_name is not installed in bin"
for key in Name Comment; do
  grep -q "^$key\[zh_CN\]=.*[^ -~]" "$entry" || fail "$key[zh_CN] is missing or has no Chinese text"
done

# The metainfo, checked together with the entry it launches.
out=$(appstreamcli validate-tree --no-net --strict "$stage/usr" 2>&1) || fail "appstreamcli validate-tree:"$'\n'"$out"

# Icons: each picture as big as its folder says; the sizes a menu asks for present.
icon=$(sed -n 's/^Icon=//p' "$entry")
sizes=()
for png in "$share"/icons/hicolor/*/apps/"$icon".png; do
  folder=$(basename "$(dirname "$(dirname "$png")")")
  # Width and height: the first two big-endian words after the PNG signature and IHDR header.
  read -r w h < <(od -An -tu1 -j16 -N8 "$png" | awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}')
  [[ $folder == "${w}x${h}" ]] || fail "$png is ${w}x${h}"
  sizes+=("$folder")
done
for want in 16x16 32x32 48x48 256x256; do
  [[ " ${sizes[*]} " == *" $want "* ]] || fail "no $want icon named $icon"
done

# The manual: no groff warnings, and a NAME line that whatis can index.
page=$share/man/man1/glimsor.1.gz
warnings=$(zcat "$page" | groff -man -ww -K utf8 -Tutf8 -z 2>&1) || fail "groff failed"
[[ -z $warnings ]] || fail "groff: $warnings"
lexgrog "$page" | grep -q 'glimsor - ' || fail "lexgrog finds no NAME line in $page"

exit "$status"
