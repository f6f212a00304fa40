#!/usr/bin/env bash
# Runs each Windows encoder program under Wine, and its Linux build natively,
# on the same inputs with the switches the encoders pass, and checks that the
# outputs are byte-identical. Inputs and outputs sit in a folder with a Chinese
# name, and the files have Chinese names, so every program also shows that a
# UTF-8 path reaches it intact.
#
#   bash tests/windows/compare-tools.sh
#
# Needs build/windows-tools (scripts/windows/build-tools.sh) and the Linux
# release tree, which built the JPEG encoder and print_tool_lines, the
# engine's command lines (GLIMSOR_LINUX_TREE names another one, e.g. a tree
# whose own was built elsewhere). The lines are the same on both systems. The other Linux programs are
# Debian's, in /usr/bin. The inputs are public sample images from Debian's
# golang-1.19-src.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
root=$(pwd)
t_start=$SECONDS

win_bin=$root/build/windows-tools/bin
linux_tree=${GLIMSOR_LINUX_TREE:-$root/build/release}
samples=/usr/share/go-1.19/src/image
folder="$root/build/windows-tools/compare/测试 图片"

die() {
  echo "windows tools compare: $*" >&2
  exit 1
}

[[ -f $root/build/windows-tools/stamp ]] || die "build/windows-tools is not built: bash scripts/windows/build-tools.sh"
[[ -d $samples/testdata ]] || die "$samples is missing: apt-get install golang-1.19-src (scripts/setup.sh)"
command -v wine >/dev/null || die "wine is missing: run scripts/setup.sh as root"

# Linux program for each Windows one.
declare -A linux=(
  ["cjpeg-mod"]=$linux_tree/toolset/lib/cjpeg-mod
  [djpeg]=$linux_tree/mozjpeg/source/djpeg
  [jpegtran]=$linux_tree/mozjpeg/source/jpegtran
  ["pngquant-mod"]=/usr/bin/pngquant
  [advpng]=/usr/bin/advpng
  [advdef]=/usr/bin/advdef
  [gifsicle]=/usr/bin/gifsicle
  [cwebp]=/usr/bin/cwebp
  [gif2webp]=/usr/bin/gif2webp
  [resizer]=$linux_tree/toolset/lib/resizer
  ["heif-decode"]=$linux_tree/toolset/lib/heif-decode
)
print_tool_lines=$linux_tree/print_tool_lines
[[ -x $print_tool_lines ]] || die "$print_tool_lines is missing (built with the tests: cmake --build $linux_tree)"
tool_lines=$("$print_tool_lines") || die "print_tool_lines failed"
for tool in "${!linux[@]}"; do
  [[ -x ${linux[$tool]} ]] || die "${linux[$tool]} is missing (the Linux $tool; set GLIMSOR_LINUX_TREE to a release tree that built the JPEG encoder itself)"
done

# One prefix under build/, made once; headless, without Mono and Gecko.
export WINEPREFIX=$root/build/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$root/build"
(
  flock 9
  if [[ ! -f $WINEPREFIX/system.reg ]]; then
    # The server that wineboot starts keeps the descriptors it was given.
    wineboot -i </dev/null >/dev/null 2>&1 && wineserver -w </dev/null >/dev/null 2>&1 || exit 1
  fi
) 9>"$root/build/wine-prefix.lock" || die "could not make the Wine prefix $WINEPREFIX"

to_wine() {
  local p=${1//\//\\}
  echo "Z:$p"
}

# --- inputs ---------------------------------------------------------------------
rm -rf "$root/build/windows-tools/compare"
mkdir -p "$folder/linux" "$folder/windows"
cp "$samples/testdata/video-001.jpeg" "$folder/照片.jpg"
cp "$samples/testdata/video-001.progressive.jpeg" "$folder/渐进.jpg"
cp "$samples/testdata/video-001.png" "$folder/照片.png"
cp "$samples/png/testdata/benchNRGBA-gradient.png" "$folder/透明.png"
cp "$samples/testdata/video-001.gif" "$folder/静图.gif"
/usr/bin/gifsicle -w --delay 10 --loopcount=forever --merge "$samples/testdata/video-001.gif" \
  "$samples/testdata/video-001.5bpp.gif" "$samples/testdata/video-001.interlaced.gif" >"$folder/动图.gif" ||
  die "could not make the animated GIF input"
# What advpng and advdef get in the engine: pngquant's output.
/usr/bin/pngquant --quality=10-98 -f --strip --output="$folder/量化.png" "$folder/照片.png" ||
  die "could not make the quantized PNG input"
# advpng rewrites a file only when it gets smaller: give it a stored one.
cp "$folder/量化.png" "$folder/未压缩.png"
# libheif's example photo (scripts/fetch-heif-corpus.sh): a 1024x1024 HEVC grid.
heif_example=$root/build/heif-corpus/examples/example.heic
[[ -f $heif_example ]] || die "$heif_example is missing: bash scripts/fetch-heif-corpus.sh (scripts/setup.sh)"
cp "$heif_example" "$folder/手机.heic"
# A Display P3 photo described only by nclx: its PNG carries the profile made for it.
"$linux_tree/tests/engine/heic_fixture" --nclx=12,13 64 32 "$folder/广色域.heic" ||
  die "could not make the nclx HEIC input (a tree built with BUILD_TESTING)"
/usr/bin/advpng -q -f -z -0 "$folder/未压缩.png" || die "could not make the uncompressed PNG input"

# --- cases ----------------------------------------------------------------------
# label | command line | input [| ending of the output, when not the input's]
#   The command line is the engine's, named "SET INPUT PROGRAM" as
#   print_tool_lines prints it, or one of this script's own: "= PROGRAM MODE
#   ARGUMENTS" (the JPEG programs the engine does not run this way).
#   {in} is the input, {out} the output file; how the result comes out:
#   "stdout": the result is the program's standard output;
#   "file": the program writes {out};
#   "in place": {out} starts as a copy of the input and the program rewrites it.
cases=(
  "cjpeg-mod q67 from baseline JPEG | default jpeg cjpeg-mod | 照片.jpg"
  "cjpeg-mod q90 from progressive JPEG | jpeg-quality-90 jpeg cjpeg-mod | 渐进.jpg"
  "djpeg to PPM | = djpeg stdout {in} | 照片.jpg"
  "jpegtran rotate 90 | = jpegtran stdout -rotate 90 -copy all {in} | 照片.jpg"
  "pngquant-mod 10-98 RGB | default png pngquant-mod | 照片.png"
  "pngquant-mod 10-98 RGBA | default png pngquant-mod | 透明.png"
  "advpng -z -3 | default png advpng | 未压缩.png"
  "advdef -z -4 | default png advdef | 量化.png"
  "gifsicle -O5 lossy still | default gif gifsicle | 静图.gif"
  "gifsicle -O5 lossy animation | default gif gifsicle | 动图.gif"
  "cwebp lossy from JPEG | webp-lossy jpeg cwebp | 照片.jpg"
  "cwebp lossy from PNG | webp-lossy png cwebp | 照片.png"
  "cwebp lossless from RGBA PNG | webp-lossless png cwebp | 透明.png"
  "gif2webp lossy still | webp-lossy gif gif2webp | 静图.gif"
  "gif2webp lossy animation | webp-lossy gif gif2webp | 动图.gif"
  "gif2webp lossless animation | webp-lossless gif gif2webp | 动图.gif"
  "resizer JPEG turned by orientation 6, fitted | = resizer file --orientation=6 --fit=64x64 {in} {out} | 照片.jpg | png"
  "resizer progressive JPEG enlarged to cover | = resizer file --exact=413x626 {in} {out} | 渐进.jpg | ppm"
  "resizer RGBA PNG cropped, on white | = resizer file --exact=40x30 {in} {out} | 透明.png | ppm"
  "resizer GIF first frame, with density | = resizer file --fit=100x100 --dpi=300 {in} {out} | 动图.gif | png"
  "resizer progressive JPEG draft, first scans at 2/8, turned | = resizer file --draft --orientation=6 --fit=20x30 {in} {out} | 渐进.jpg | png"
  "resizer baseline JPEG draft at 1/8 | = resizer file --draft --fit=19x19 {in} {out} | 照片.jpg | png"
  "resizer every third band of a progressive JPEG | = resizer file --bands=3 {in} {out} | 渐进.jpg | ppm"
  "heif-decode HEIC to PPM | = heif-decode file {in} {out} | 手机.heic | ppm"
  "heif-decode HEIC to PNG | = heif-decode file {in} {out} | 手机.heic | png"
  "heif-decode P3 nclx HEIC to PNG with its profile | = heif-decode file {in} {out} | 广色域.heic | png"
)

# Prints "PROGRAM MODE ARGUMENTS" for a case's command line.
command_line() { # "SET INPUT PROGRAM" or "= PROGRAM MODE ARGUMENTS"
  local set input program kind args
  read -r set input program <<<"$1"
  if [[ $set == = ]]; then
    echo "$input $program"
    return
  fi
  read -r kind args < <(awk -v s="$set" -v i="$input" -v p="$program" \
    '$1 == s && $2 == i && $4 == p { $1 = $2 = $4 = ""; print; exit }' <<<"$tool_lines") || true
  [[ -n $kind ]] || return 1
  case $kind in
    stdout) echo "$program stdout $args" ;;
    writes) echo "$program file $args" ;;
    *) echo "$program in-place $args" ;; # an optional pass rewrites the result
  esac
}

trim() {
  local s=$1
  s=${s#"${s%%[![:space:]]*}"}
  echo "${s%"${s##*[![:space:]]}"}"
}

# Runs one side of a case; the output lands in $folder/<side>/<n>.<ext>.
run_side() { # side n program arguments input mode ending
  local side=$1 n=$2 tool=$3 template=$4 input=$5 mode=$6 ending=$7
  local in=$folder/$input out=$folder/$side/$n.$ending arg
  local -a argv=()
  [[ $mode == "in place" ]] && cp "$in" "$out"
  if [[ $side == windows ]]; then
    in=$(to_wine "$in")
    local wout
    wout=$(to_wine "$out")
    for arg in $template; do argv+=("${arg//\{in\}/$in}"); done
    argv=("${argv[@]//\{out\}/$wout}")
    argv=(wine "$win_bin/$tool.exe" "${argv[@]}")
  else
    for arg in $template; do argv+=("${arg//\{in\}/$in}"); done
    argv=("${argv[@]//\{out\}/$out}")
    argv=("${linux[$tool]}" "${argv[@]}")
  fi
  # A program that hangs (under Wine, say) fails its case instead of the run.
  argv=(timeout -k 5 120 "${argv[@]}")
  if [[ $mode == stdout ]]; then
    "${argv[@]}" >"$out" 2>"$out.err"
  else
    "${argv[@]}" >"$out.err" 2>&1
  fi
}

passed=0 failed=0
n=0
for row in "${cases[@]}"; do
  IFS='|' read -r label line input ending <<<"$row"
  label=$(trim "$label") input=$(trim "$input") ending=$(trim "$ending")
  [[ -n $ending ]] || ending=${input##*.}
  n=$((n + 1))
  if ! resolved=$(command_line "$(trim "$line")"); then
    echo "FAIL  $label: print_tool_lines has no line \"$(trim "$line")\""
    failed=$((failed + 1))
    continue
  fi
  read -r tool mode template <<<"$resolved"
  [[ $mode == in-place ]] && mode="in place"
  run_side linux "$n" "$tool" "$template" "$input" "$mode" "$ending"
  linux_status=$?
  run_side windows "$n" "$tool" "$template" "$input" "$mode" "$ending"
  windows_status=$?
  l=$folder/linux/$n.$ending w=$folder/windows/$n.$ending
  if ((linux_status != 0 || windows_status != 0)); then
    echo "FAIL  $label: exit status Linux $linux_status, Windows $windows_status"
    if ((linux_status != 0)); then err=$l.err; else err=$w.err; fi
    sed 's/^/      /' "$err" | head -5
    failed=$((failed + 1))
  elif [[ ! -s $l ]]; then
    echo "FAIL  $label: the Linux program wrote nothing"
    failed=$((failed + 1))
  elif [[ $mode == "in place" ]] && cmp -s "$l" "$folder/$input"; then
    echo "FAIL  $label: the Linux program left its input as it was, which shows nothing"
    failed=$((failed + 1))
  elif ! cmp -s "$l" "$w"; then
    echo "FAIL  $label: outputs differ (Linux $(stat -c %s "$l") bytes, Windows $(stat -c %s "$w" 2>/dev/null || echo 0) bytes)"
    failed=$((failed + 1))
  else
    echo "ok    $label ($(stat -c %s "$l") bytes)"
    passed=$((passed + 1))
  fi
done

echo "windows tools compare: $((SECONDS - t_start)) s"
echo "$passed passed, $failed failed"
((failed == 0))
