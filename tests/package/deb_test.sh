#!/usr/bin/env bash
# Makes the .deb from a built tree and tries it as a user's system would:
# its Depends are the packages the README lists; apt-get installs it; the
# installed program compresses a folder and opens its window; a launcher finds
# its menu entry and icon (the picture is kept in test-artifacts/package);
# removing it leaves none of its files and no tool folder behind.
# usage: deb_test.sh <build tree>   (as root, with a display: it changes the system)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
tree=$(cd "$1" && pwd)
shell=$tree/tests/package/glimsor-test-desktop-shell
samples=/usr/share/go-1.19/src/image/testdata
artifacts=$root/test-artifacts/package

[[ $(id -u) -eq 0 ]] || {
  echo "deb_test: run as root (it installs and removes the package)" >&2
  exit 1
}
[[ -n ${DISPLAY:-} ]] || {
  echo "deb_test: needs a display (xvfb-run)" >&2
  exit 1
}

status=0
fail() {
  echo "FAIL: $*" >&2
  status=1
}
apt_get() { DEBIAN_FRONTEND=noninteractive apt-get -q -y -o DPkg::Lock::Timeout=600 "$@"; }
installed() { dpkg-query -W -f='${db:Status-Abbrev}' glimsor 2>/dev/null | grep -q '^ii'; }

work=$(mktemp -d)
cleanup() {
  local rc=$?
  installed && apt_get purge glimsor >/dev/null
  rm -rf "$work"
  exit "$rc"
}
trap cleanup EXIT
mkdir -p "$work/tmp" "$artifacts"
# Every run of the installed program makes its tool folder here, so that
# "nothing left" is not confused by other programs' runs in /tmp.
export TMPDIR=$work/tmp

# --- the package and its Depends ---------------------------------------------
rm -f "$tree"/glimsor_*.deb
cmake --build "$tree" --target package >"$work/cpack.log" || {
  cat "$work/cpack.log" >&2
  exit 1
}
debs=("$tree"/glimsor_*.deb)
deb=${debs[0]}
echo "deb_test: $(basename "$deb"), Depends: $(dpkg-deb -f "$deb" Depends)"

declared=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/(.*)//; s/[[:space:]]//g' | sort)
listed=$(sed -n '/<!-- deb-depends/,/<!-- \/deb-depends/p' "$root/README.md" | grep -o '`[^`]*`' | tr -d '`' | sort)
[[ -n $listed && $declared == "$listed" ]] ||
  fail "Depends differ from the README's list (< Depends, > README):"$'\n'"$(diff <(echo "$declared") <(echo "$listed"))"

# --- install -------------------------------------------------------------------
installed && apt_get purge glimsor >/dev/null # left over from an interrupted run
(cd "$tree" && apt_get install ./glimsor_*.deb >"$work/apt.log") || {
  cat "$work/apt.log" >&2
  exit 1
}
# What the package put in place, directories aside (those may be shared).
dpkg -L glimsor | while read -r path; do [[ -d $path ]] || echo "$path"; done >"$work/files"
program=$(grep -x '/usr/bin/glimsor' "$work/files") || {
  echo "FAIL: the package has no /usr/bin/glimsor" >&2
  exit 1
}

# --- the installed program compresses a folder, then skips it ------------------
mkdir "$work/photos"
cp "$samples/video-001.jpeg" "$samples/video-001.png" "$samples/video-001.gif" "$work/photos/"
out=$("$program" "$work/photos")
grep -q '完成 3 张' <<<"$out" || fail "first run did not compress the three images:"$'\n'"$out"
for f in "$work"/photos/*; do
  [[ $(tail -c 10 "$f") == GLIMSOR_V1 ]] || fail "$(basename "$f") carries no mark after compressing"
done
out=$("$program" "$work/photos")
[[ $(grep -c '跳过 (已压缩)' <<<"$out") -eq 3 ]] || fail "second run did not skip the three images:"$'\n'"$out"

# --- its window opens, belongs to the menu entry, and closes -------------------
entry=$(grep '^/usr/share/applications/.*\.desktop$' "$work/files")
"$program" >"$work/window.log" 2>&1 &
pid=$!
window=$(timeout 90 xdotool search --sync --onlyvisible --pid "$pid" 2>/dev/null | head -n1) || true
if [[ -z $window ]]; then
  fail "no window appeared within 90 s:"$'\n'"$(cat "$work/window.log")"
  kill "$pid" 2>/dev/null || true
else
  title=$(xdotool getwindowname "$window")
  [[ $title == 'Glimsor - 图片压缩工具' ]] || fail "window title is '$title'"
  # A launcher ties the window to its entry through StartupWMClass.
  wm_class=$(sed -n 's/^StartupWMClass=//p' "$entry")
  read -r instance class < <("$shell" wm-class "$window")
  [[ $wm_class == "$class" || $wm_class == "$instance" ]] ||
    fail "the entry's StartupWMClass '$wm_class' matches neither part of the window's WM_CLASS '$instance' '$class'"
  "$shell" close "$window"
fi
for _ in $(seq 300); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null && {
  fail "the window did not close"
  kill -KILL "$pid"
}
wait "$pid" && rc=0 || rc=$?
[[ $rc -eq 0 ]] || fail "the window mode ended with status $rc:"$'\n'"$(cat "$work/window.log")"

# --- the menu entry as a launcher shows it -------------------------------------
icons=$(LANGUAGE=zh_CN "$shell" launcher "$entry" "$artifacts/menu-entry.png") || fail "launcher view failed"
while read -r _ size file; do
  grep -qxF "$file" "$work/files" || fail "the theme's $size px icon $file is not the package's"
done <<<"$icons"

# --- remove: nothing of it stays --------------------------------------------------
apt_get remove glimsor >/dev/null
while read -r path; do
  [[ ! -e $path && ! -L $path ]] || fail "$path is still there after removing the package"
done <"$work/files"
left=$(ls -A "$TMPDIR")
[[ -z $left ]] || fail "left in the temporary folder: $left"

exit "$status"
