#!/usr/bin/env bash
# Measures glimsor's command-line mode against the encoder tools it runs, made
# one after another by hand.
#
#   bash bench/cli-vs-tools.sh [BUILD_DIR]      (default: build/release)
#
# The same corpus is copied three times and processed by
#   glimsor     `glimsor COPY` (the command-line mode, several files at once)
#   by hand     a plain shell loop running the same tool command lines one
#               after another, then the size check and rename (a larger result
#               is discarded)
#   tools only  the same loop without size check and rename: the tools alone
# and the script prints the ratios of glimsor to each baseline: wall time
# (target on 2 cores: at most 0.6 of the by-hand loop), CPU time of the whole
# process tree per file (user+sys; target: unchanged, within 3 %), the CPU of
# the top process alone, and how many tools glimsor ran at once against the
# processors it may use. Then start-up alone (`glimsor not-an-image.txt`:
# unpack the eight tools, exit) against `cp -r` of the same eight files into a
# fresh folder plus `rm`; target within 1.5x. It also checks that glimsor's
# results are the by-hand results plus the trailer.
#
# The corpus is real images from Debian packages (fetched with apt-get download
# and unpacked with dpkg-deb, nothing installed), built once into
# build/bench-corpus/ with a MANIFEST.tsv of where every file came from.
#
# Settings (environment): RUNS=3 whole-corpus runs per side (the median of the
# paired ratios counts), STARTUP_RUNS=100 starts per side,
# CORPUS_DIR=build/bench-corpus, KEEP_WORK=1 keeps the work folder afterwards.
set -euo pipefail

# ---------------------------------------------------------------------------
# The by-hand side. The script runs itself with this switch so that the loop
# is timed as one process tree, exactly like glimsor is.
#   cli-vs-tools.sh --by-hand full|tools-only TOOL_SOURCE_DIR CORPUS_COPY TOOL_LINES
# "full" does what glimsor does short of its safety steps: each result replaces
# the original unless it is larger. "tools-only" runs the tool command lines and
# nothing else (results stay in the work files): the floor for any program that
# runs these tools, since the size check and rename above cost two coreutils
# processes per file. TOOL_LINES is what print_tool_lines printed: the command
# lines glimsor's format table gives, of which the "default" ones are run.
# ---------------------------------------------------------------------------
if [[ ${1-} == --by-hand ]]; then
  mode=$2 src=$3 dir=$4 tool_lines=$5
  # Same start as glimsor: the tools are copied into a fresh temporary folder.
  lib=$(mktemp -d "${TMPDIR:-/tmp}/by-hand-lib.XXXXXX")
  cp "$src"/* "$lib"/

  # The default options' lines, read once: input format, kind, program, arguments.
  line_input=() line_kind=() line_program=() line_args=()
  while read -r set input kind program args; do
    [[ $set == default ]] || continue
    line_input+=("$input") line_kind+=("$kind") line_program+=("$program") line_args+=("$args")
  done <"$tool_lines"
  ((${#line_input[@]})) || {
    echo "by hand: no default lines in $tool_lines" >&2
    exit 1
  }

  # The size check counts the 11-byte mark that glimsor appends, as glimsor
  # does: a result that the mark would make larger than the original is
  # discarded.
  finish() { # original result
    [[ $mode == full ]] || return 0
    local sizes
    sizes=$(stat -c %s -- "$1" "$2") || return 0
    if ((${sizes#*$'\n'} + 11 > ${sizes%%$'\n'*})); then rm -f -- "$2"; else mv -f -- "$2" "$1"; fi
  }
  discard() { [[ $mode != full ]] || rm -f -- "$1"; }

  # Runs the lines of one input format on $1, the result going to $2; fails
  # when a line that must succeed fails ("optional" ones never do).
  run_lines() { # input-format in out
    local i argv
    for i in "${!line_input[@]}"; do
      [[ ${line_input[i]} == "$1" ]] || continue
      # No argument holds a space or a pattern; the paths go in afterwards.
      # shellcheck disable=SC2206
      argv=(${line_args[i]})
      argv=("${argv[@]//\{in\}/$2}")
      argv=("${argv[@]//\{out\}/$3}")
      case ${line_kind[i]} in
        stdout) "$lib/${line_program[i]}" "${argv[@]}" >"$3" 2>/dev/null </dev/null || return 1 ;;
        writes) "$lib/${line_program[i]}" "${argv[@]}" >/dev/null 2>&1 </dev/null || return 1 ;;
        *) "$lib/${line_program[i]}" "${argv[@]}" >/dev/null 2>&1 </dev/null || true ;;
      esac
    done
  }

  set -f # the lines are split into words, never expanded as file patterns
  while IFS= read -r -d '' f; do
    case ${f,,} in
      *.jpg | *.jpeg) input=jpeg ;;
      *.png) input=png ;;
      *.gif) input=gif ;;
      *) continue ;;
    esac
    if run_lines "$input" "$f" "$f.tmp"; then finish "$f" "$f.tmp"; else discard "$f.tmp"; fi
  done < <(find "$dir" -type f -print0)

  rm -rf -- "$lib"
  exit 0
fi

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build/release}
build=$(cd "$build" 2>/dev/null && pwd) || {
  echo "bench: no build folder ${1:-build/release}; run 'bash scripts/setup.sh' first, or name a build folder" >&2
  exit 1
}
RUNS=${RUNS:-3}
STARTUP_RUNS=${STARTUP_RUNS:-100}
((RUNS >= 1 && STARTUP_RUNS >= 5)) || {
  echo "bench: RUNS must be at least 1 and STARTUP_RUNS at least 5" >&2
  exit 1
}
CORPUS_DIR=${CORPUS_DIR:-$root/build/bench-corpus}
TRAILER_HEX=00474c494d534f525f5631 # the 11 bytes glimsor appends to a result

say() { printf '%s\n' "$*"; }
die() {
  printf 'bench: %s\n' "$*" >&2
  exit 1
}

# An up-to-date binary and tool-line printer: a configured tree is built (a
# no-op when nothing changed).
if [[ -f $build/build.ninja || -f $build/Makefile ]]; then
  cmake --build "$build" --target glimsor print_tool_lines >/dev/null || die "building glimsor in $build failed"
fi
glimsor=""
for g in "$build/glimsor" "$build/src/glimsor"; do [[ -f $g && -x $g ]] && {
  glimsor=$g
  break
}; done
[[ -n $glimsor ]] || die "no glimsor executable in $build (run 'bash scripts/setup.sh', or name a build folder)"
print_tool_lines=$build/print_tool_lines
[[ -x $print_tool_lines ]] || die "no print_tool_lines in $build (cmake --build $build --target print_tool_lines)"
tools=$build/toolset/lib
names=(cjpeg-mod pngquant-mod advpng advdef gifsicle cwebp gif2webp jpegtran)
for t in "${names[@]}"; do [[ -x $tools/$t ]] || die "missing stored tool $tools/$t"; done
# The start-up baseline copies this folder whole, so it must hold these only.
(($(find "$tools" -mindepth 1 | wc -l) == ${#names[@]})) || die "$tools holds more than these tools"

# ---------------------------------------------------------------------------
# Corpus
# ---------------------------------------------------------------------------
# category  package  files inside the package (POSIX extended regex on "./path")
# The PNG share is kept small on purpose: advdef -z -4 costs about 30 s of CPU
# per MB of PNG, and the point is glimsor's overhead, not the encoders' speed.
selection=(
  "photos       mate-backgrounds    \./usr/share/backgrounds/mate/.*\.jpg"
  "screenshots  kdenlive-data       \./usr/share/doc/HTML/en/kdenlive/[^/]+\.png"
  "alpha        frozen-bubble-data  \./usr/share/games/frozen-bubble/gfx/menu/[^/]+\.png"
  "animated     pidgin-themes       \./usr/share/pixmaps/pidgin/emotes/.*\.gif"
  "animated     wx3.2-examples      \./usr/share/doc/wx3.2-examples/examples/samples/.*\.gif"
  "animated     qtbase5-examples    \./usr/lib/x86_64-linux-gnu/qt5/examples/.*\.gif"
)
corpus_key=$(printf '%s\n' "${selection[@]}" | sha256sum | cut -c1-16)
images=$CORPUS_DIR/images
manifest=$CORPUS_DIR/MANIFEST.tsv

# Reads "gifsicle --info" output (each file headed by "* NAME N images") and
# prints the names of the files that have more than one frame.
animated_names() { sed -n 's/^\* \(.*\) [0-9][0-9]* images$/\1/p'; }

# PNG colour types 4 and 6 carry an alpha channel; a tRNS chunk adds one to the others.
has_alpha() {
  local ct
  ct=$(od -An -tu1 -j25 -N1 -- "$1")
  ((ct == 4 || ct == 6)) || grep -qa tRNS -- "$1"
}

build_corpus() {
  say "corpus: building in $CORPUS_DIR (Debian packages, downloaded once)"
  # Only what this script makes there goes: CORPUS_DIR may name any folder.
  rm -rf "$CORPUS_DIR/debs" "$CORPUS_DIR/unpacked" "$images" "$manifest" "$CORPUS_DIR/.complete"
  mkdir -p "$CORPUS_DIR/debs" "$CORPUS_DIR/unpacked" "$images"
  local pkgs
  pkgs=$(printf '%s\n' "${selection[@]}" | awk '{print $2}' | sort -u)
  # shellcheck disable=SC2086
  if ! (cd "$CORPUS_DIR/debs" && apt-get download $pkgs >/dev/null 2>&1); then
    # An empty or stale package list is the usual cause.
    [[ $(id -u) -eq 0 ]] || die "apt-get download failed (as root, 'apt-get update' fixes a stale package list)"
    apt-get update -q >/dev/null
    # shellcheck disable=SC2086
    (cd "$CORPUS_DIR/debs" && apt-get download $pkgs) >/dev/null || die "apt-get download $pkgs failed"
  fi
  printf 'category\tpackage\tversion\tpath in package\tbytes\tsha256\n' >"$manifest.part"
  local line category pkg regex deb version tree files
  for line in "${selection[@]}"; do
    read -r category pkg regex <<<"$line"
    deb=$(echo "$CORPUS_DIR/debs/${pkg}_"*.deb)
    version=$(dpkg-deb -f "$deb" Version)
    tree=$CORPUS_DIR/unpacked/$pkg
    [[ -d $tree ]] || dpkg-deb -x "$deb" "$tree"
    if [[ $category == animated ]]; then
      mapfile -t files < <(cd "$tree" && find . -type f -regextype posix-extended -regex "$regex" -print0 |
        xargs -0r "$tools/gifsicle" --info 2>/dev/null | animated_names | sort)
    else
      mapfile -t files < <(cd "$tree" && find . -type f -regextype posix-extended -regex "$regex" | sort)
    fi
    ((${#files[@]})) || continue
    mkdir -p "$images/$category/$pkg"
    (cd "$tree" && cp --parents -t "$images/$category/$pkg" -- "${files[@]}")
    (cd "$images/$category/$pkg" && paste -d' ' <(stat -c %s -- "${files[@]}") <(sha256sum -- "${files[@]}")) |
      while read -r size sum rel; do
        printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$category" "$pkg" "$version" "${rel#.}" "$size" "$sum"
      done >>"$manifest.part"
  done
  rm -rf "$CORPUS_DIR/unpacked" "$CORPUS_DIR/debs"
  mv "$manifest.part" "$manifest"
  echo "$corpus_key" >"$CORPUS_DIR/.complete"
}

if [[ $(cat "$CORPUS_DIR/.complete" 2>/dev/null) != "$corpus_key" ]]; then
  build_corpus
fi

# What the corpus holds, checked: it must really have photos, screenshots,
# alpha graphics and animations.
corpus_summary() {
  awk -F'\t' 'NR > 1 { n[$1]++; b[$1] += $5; p[$1] = p[$1] (index(" " p[$1] " ", " " $2 " ") ? "" : " " $2); N++; B += $5 }
    END { for (c in n) printf "  %-12s %4d files %7.1f MB  from%s\n", c, n[c], b[c] / 1e6, p[c];
          printf "  %-12s %4d files %7.1f MB\n", "total", N, B / 1e6 }' "$manifest" | sort
}
say "corpus: $CORPUS_DIR (list of files and sources: MANIFEST.tsv)"
corpus_summary
alpha_pngs=0 pngs=0
while IFS= read -r -d '' f; do
  pngs=$((pngs + 1))
  if has_alpha "$f"; then alpha_pngs=$((alpha_pngs + 1)); fi
done < <(find "$images" -type f -name '*.png' -print0)
gifs=$(find "$images" -type f -name '*.gif' | wc -l)
animated=$(find "$images" -type f -name '*.gif' -print0 | xargs -0r "$tools/gifsicle" --info 2>/dev/null | animated_names | wc -l)
say "  check: $alpha_pngs of $pngs PNG files have an alpha channel; $animated of $gifs GIF files are animated"
((alpha_pngs > 0 && animated == gifs && gifs > 0)) || die "corpus check failed (delete $CORPUS_DIR/.complete to rebuild it)"

# ---------------------------------------------------------------------------
# Measurements
# ---------------------------------------------------------------------------
work=$(mktemp -d "${TMPDIR:-/tmp}/glimsor-bench.XXXXXX")
cleanup() {
  if [[ ${KEEP_WORK:-0} == 1 ]]; then say "work folder kept: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
# Both sides unpack their tools here, so leftovers are easy to see.
mkdir -p "$work/tmp"
# The by-hand side runs the command lines of glimsor's own format table.
"$print_tool_lines" >"$work/tool-lines" || die "print_tool_lines failed"
export TMPDIR=$work/tmp

# timed FILE CMD...: runs CMD, writes "wall user sys" (seconds) for its whole
# process tree to FILE. bash's `time` adds the children's rusage, and every
# tool is reaped by its parent, so grandchildren are counted too.
timed() {
  local out=$1
  shift
  local TIMEFORMAT='%3R %3U %3S' rc=0
  { time "$@" >"$out.log" 2>&1 || rc=$?; } 2>"$out"
  return $rc
}
cpu_of() { awk '{printf "%.3f", $2 + $3}' "$1"; }
# The whole-corpus runs go through measure.py, which also gives the CPU of the
# top process alone (glimsor with all its threads, or the loop's bash) apart
# from the tools it waited for, and how many tools ran at once.
measure=$root/bench/measure.py
command -v python3 >/dev/null || die "python3 is needed to measure the runs"
run_side() { # side
  local side=$1 cmd
  if [[ $side == glimsor ]]; then
    cmd=("$glimsor" "$work/$side")
  else
    cmd=(bash "${BASH_SOURCE[0]}" --by-hand "${side/by-hand/full}" "$tools" "$work/$side" "$work/tool-lines")
  fi
  python3 "$measure" "$work/m.$side" "${cmd[@]}" >"$work/t.$side.log" 2>&1
}
field() { awk -v i="$2" '{print $i}' "$1"; } # FILE N: field N of a measure.py line
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.4f", (b > 0) ? a / b : 0}'; }
share() { awk -v r="$1" 'BEGIN {printf "%.1f%%", r * 100}'; }
pct() { awk -v r="$1" 'BEGIN {printf "%+.1f%%", (r - 1) * 100}'; }

# Same bytes, or the by-hand result plus glimsor's trailer. Prints problems.
compare_trees() { # glimsor-tree by-hand-tree
  local a b rel sa sb same=0 marked=0 bad=0
  while IFS= read -r -d '' rel; do
    a=$1/$rel b=$2/$rel
    if [[ ! -f $b ]]; then
      say "    only in glimsor's copy: $rel"
      bad=$((bad + 1))
      continue
    fi
    if cmp -s -- "$a" "$b"; then
      same=$((same + 1))
      continue
    fi
    sa=$(stat -c %s -- "$a") sb=$(stat -c %s -- "$b")
    if ((sa == sb + 11)) && cmp -s -n "$sb" -- "$a" "$b" &&
      [[ $(tail -c 11 -- "$a" | od -An -tx1 | tr -d ' \n') == "$TRAILER_HEX" ]]; then
      marked=$((marked + 1))
    else
      say "    differs: $rel ($sa vs $sb bytes)"
      bad=$((bad + 1))
    fi
  done < <(cd "$1" && find . -type f -print0)
  leftovers=$(find "$1" "$2" "$TMPDIR" -mindepth 1 \( -name '*.tmp' -o -name '*.glimsor-backup*' -o -name '.glimsor-work-*' -o -name 'glimsor-lib-*' -o -name 'by-hand-lib.*' \) | wc -l)
  say "    outputs: $marked identical apart from the trailer, $same unchanged in both (larger result discarded), $bad different; $leftovers leftovers"
  ((bad == 0 && leftovers == 0))
}

files=$(find "$images" -type f | wc -l)
cores=$(nproc) # the processors of this process's affinity mask, as glimsor counts them
load() { cut -d' ' -f1-3 /proc/loadavg; }
say ""
say "machine: $cores cores usable (affinity mask), $(awk '/MemTotal/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo), load average $(load) at start"
say "glimsor: $glimsor"
say ""
say "whole corpus ($files files), $RUNS runs per side; the order of the sides rotates from run to run"
say "(cpu = user+sys of the whole process tree, seconds; wall in seconds):"
sides=(glimsor by-hand tools-only)
declare -A cpu wall own peak mean
r_hw=() r_hc=() r_tw=() r_tc=() s_g=() s_h=() s_t=() d_t=() d_h=() peaks=() means=() loads=()
outputs_ok=1
for ((run = 1; run <= RUNS; run++)); do
  for side in "${sides[@]}"; do
    rm -rf "${work:?}/$side"
    cp -a "$images" "$work/$side"
  done
  sync # the copies' write-back must not land in any measurement
  loads+=("$(cut -d' ' -f1 /proc/loadavg)")
  for ((k = 0; k < ${#sides[@]}; k++)); do
    side=${sides[(k + run - 1) % ${#sides[@]}]}
    run_side "$side" || die "$side failed (log: $work/t.$side.log)"
    m=$work/m.$side
    wall["$side,$run"]=$(field "$m" 1) cpu["$side,$run"]=$(field "$m" 2) own["$side,$run"]=$(field "$m" 3)
    peak["$side,$run"]=$(field "$m" 4) mean["$side,$run"]=$(field "$m" 5)
  done
  r_hw+=("$(ratio "${wall["glimsor,$run"]}" "${wall["by-hand,$run"]}")")
  r_hc+=("$(ratio "${cpu["glimsor,$run"]}" "${cpu["by-hand,$run"]}")")
  r_tw+=("$(ratio "${wall["glimsor,$run"]}" "${wall["tools-only,$run"]}")")
  r_tc+=("$(ratio "${cpu["glimsor,$run"]}" "${cpu["tools-only,$run"]}")")
  peaks+=("${peak["glimsor,$run"]}") means+=("${mean["glimsor,$run"]}")
  printf '  run %d (load %s)  glimsor %7.1f / %6.1f   by hand %7.1f / %6.1f   tools only %7.1f / %6.1f\n' "$run" \
    "${loads[-1]}" "${cpu["glimsor,$run"]}" "${wall["glimsor,$run"]}" "${cpu["by-hand,$run"]}" "${wall["by-hand,$run"]}" \
    "${cpu["tools-only,$run"]}" "${wall["tools-only,$run"]}"
  printf '         glimsor vs by hand: wall %.3fx, cpu %s; vs tools only: wall %.3fx, cpu %s\n' \
    "${r_hw[-1]}" "$(pct "${r_hc[-1]}")" "${r_tw[-1]}" "$(pct "${r_tc[-1]}")"
  printf '         glimsor ran %s tools at once at most, %s on average\n' "${peak["glimsor,$run"]}" "${mean["glimsor,$run"]}"
  s_g+=("$(ratio "${own["glimsor,$run"]}" "${cpu["glimsor,$run"]}")")
  s_h+=("$(ratio "${own["by-hand,$run"]}" "${cpu["by-hand,$run"]}")")
  s_t+=("$(ratio "${own["tools-only,$run"]}" "${cpu["tools-only,$run"]}")")
  # What glimsor's own process costs beyond the loop's, against the loop's tree.
  d_t+=("$(awk -v g="${own["glimsor,$run"]}" -v t="${own["tools-only,$run"]}" -v c="${cpu["tools-only,$run"]}" \
    'BEGIN {printf "%.4f", 1 + (g - t) / c}')")
  d_h+=("$(awk -v g="${own["glimsor,$run"]}" -v t="${own["by-hand,$run"]}" -v c="${cpu["by-hand,$run"]}" \
    'BEGIN {printf "%.4f", 1 + (g - t) / c}')")
  printf '         top process alone (all but the tools): glimsor %.2f s (%s), by hand %.2f s (%s), tools only %.2f s (%s)\n' \
    "${own["glimsor,$run"]}" "$(share "${s_g[-1]}")" "${own["by-hand,$run"]}" "$(share "${s_h[-1]}")" \
    "${own["tools-only,$run"]}" "$(share "${s_t[-1]}")"
  printf '         glimsor printed %s ✓ and %s ✗ lines\n' "$(grep -c '✓' "$work/t.glimsor.log" || true)" \
    "$(grep -c '✗' "$work/t.glimsor.log" || true)"
  compare_trees "$work/glimsor" "$work/by-hand" || outputs_ok=0
done
whole_hw=$(median "${r_hw[@]}") whole_hc=$(median "${r_hc[@]}")
whole_tw=$(median "${r_tw[@]}") whole_tc=$(median "${r_tc[@]}")
rm -rf "${work:?}/glimsor" "$work/by-hand" "$work/tools-only"

# ---------------------------------------------------------------------------
# Start-up alone, in alternating batches; the median batch counts.
# ---------------------------------------------------------------------------
echo "not an image" >"$work/not-an-image.txt"
start_glimsor() {
  local i
  for ((i = 0; i < $1; i++)); do "$glimsor" "$work/not-an-image.txt" >/dev/null; done
}
start_copy() {
  local i
  for ((i = 0; i < $1; i++)); do cp -r "$tools" "$TMPDIR/copy.$i" && rm -r "$TMPDIR/copy.$i"; done
}
batches=5
per=$(((STARTUP_RUNS + batches - 1) / batches))
say ""
say "start-up alone, $((per * batches)) starts per side in $batches alternating batches (per start, milliseconds):"
printf '  %-6s %22s %22s %18s\n' batch "glimsor cpu / wall" "cp + rm cpu / wall" "ratio cpu / wall"
s_cpu=() s_wall=()
start_glimsor 3
start_copy 3 # warm the page cache for both
for ((b = 1; b <= batches; b++)); do
  timed "$work/s.glimsor" start_glimsor "$per"
  timed "$work/s.copy" start_copy "$per"
  gc=$(awk -v n="$per" '{printf "%.2f", ($2 + $3) * 1000 / n}' "$work/s.glimsor")
  gw=$(awk -v n="$per" '{printf "%.2f", $1 * 1000 / n}' "$work/s.glimsor")
  cc=$(awk -v n="$per" '{printf "%.2f", ($2 + $3) * 1000 / n}' "$work/s.copy")
  cw=$(awk -v n="$per" '{printf "%.2f", $1 * 1000 / n}' "$work/s.copy")
  s_cpu+=("$(ratio "$gc" "$cc")") s_wall+=("$(ratio "$gw" "$cw")")
  printf '  %-6s %11s / %8s %11s / %8s %8.2fx / %6.2fx\n' "$b" "$gc" "$gw" "$cc" "$cw" "${s_cpu[-1]}" "${s_wall[-1]}"
done
start_cpu=$(median "${s_cpu[@]}") start_wall=$(median "${s_wall[@]}")
leftover_libs=$(find "$TMPDIR" -mindepth 1 -maxdepth 1 | wc -l)
((leftover_libs == 0)) || {
  say "  leftovers in the temporary folder after the starts: $leftover_libs"
  outputs_ok=0
}

verdict() { awk -v r="$1" -v t="$2" 'BEGIN {print (r <= t) ? "met" : "MISSED"}'; }
per_file() { # side: median CPU milliseconds per file
  local side=$1 r v=()
  for ((r = 1; r <= RUNS; r++)); do v+=("$(awk -v c="${cpu["$side,$r"]}" -v n="$files" 'BEGIN {printf "%.1f", c * 1000 / n}')"); done
  median "${v[@]}"
}
wall_target=$(awk -v n="$cores" 'BEGIN {printf "%.2f", (n == 2) ? 0.6 : 1 / n + 0.1}')
say ""
say "summary (medians of the paired ratios; load average at the runs' starts: ${loads[*]}; now $(load)):"
printf '  cores: %s usable; glimsor ran up to %s tools at once (median of the runs; %s on average)\n' \
  "$cores" "$(median "${peaks[@]}")" "$(median "${means[@]}")"
printf '  wall, glimsor vs by hand one after another   %.3fx (ideal 1/%s = %.2f)   target at most %s: %s\n' \
  "$whole_hw" "$cores" "$(awk -v n="$cores" 'BEGIN {print 1 / n}')" "$wall_target" "$(verdict "$whole_hw" "$wall_target")"
printf '  wall, glimsor vs tools only                  %.3fx\n' "$whole_tw"
printf '  CPU per file (whole tree): glimsor %s ms, by hand %s ms, tools only %s ms\n' \
  "$(per_file glimsor)" "$(per_file by-hand)" "$(per_file tools-only)"
printf '  CPU, glimsor vs by hand  %7s   vs tools only %7s   target unchanged (within 3%%): %s, %s\n' \
  "$(pct "$whole_hc")" "$(pct "$whole_tc")" "$(verdict "$whole_hc" 1.03)" "$(verdict "$whole_tc" 1.03)"
printf '  own CPU of the top process, share of its tree: glimsor %s, by-hand loop %s, tools-only loop %s\n' \
  "$(share "$(median "${s_g[@]}")")" "$(share "$(median "${s_h[@]}")")" "$(share "$(median "${s_t[@]}")")"
# The tools do the same work on every side, so the difference between the top
# processes is the whole difference, free of the noise that other load puts
# on the tools' CPU time (which the tree ratios above carry).
whole_dt=$(median "${d_t[@]}") whole_dh=$(median "${d_h[@]}")
printf '  CPU, tools counted equal: vs by hand %s, vs tools only %s   target within 3%%: %s, %s\n' \
  "$(pct "$whole_dh")" "$(pct "$whole_dt")" "$(verdict "$whole_dh" 1.03)" "$(verdict "$whole_dt" 1.03)"
printf '  start-up vs cp + rm      CPU %6.2fx  wall %6.2fx   target within 1.5x: CPU %s, wall %s\n' "$start_cpu" "$start_wall" \
  "$(verdict "$start_cpu" 1.5)" "$(verdict "$start_wall" 1.5)"
if ((outputs_ok)); then
  say "  outputs: glimsor's results equal the tools' run by hand (apart from the trailer); nothing left behind"
else
  say "  outputs: MISMATCH or leftovers, see above"
  exit 1
fi
