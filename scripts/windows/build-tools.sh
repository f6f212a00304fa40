#!/usr/bin/env bash
# Cross-builds the encoder programs as stand-alone static Windows x86-64 .exe
# files with Debian's mingw-w64, from the sources pinned in sources.pin.
#
#   bash scripts/windows/build-tools.sh
#
# Result: build/windows-tools/bin/{advdef,advpng,cjpeg-mod,cwebp,gif2webp,
# gifsicle,pngquant-mod,jpegtran,resizer,heif-decode,djpeg}.exe, then build/windows-tools/stamp,
# written last. The stamp's first line is a fingerprint of the pins, this
# script and the files it links in: while it matches, a run does nothing, so the build
# (several minutes) happens once per checkout.
#
# Needs scripts/windows/install-packages.sh (run by scripts/setup.sh) and the
# npm packages (npm ci --ignore-scripts).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
root=$(pwd)
here=$root/scripts/windows
top=$root/build/windows-tools
bin=$top/bin
stamp=$top/stamp
downloads=$top/downloads # kept across rebuilds; every file is checked against its pin
work=$top/work           # sources, static libraries and build trees, made anew each build
src=$work/src
prefix=$work/prefix
logs=$work/logs
host=x86_64-w64-mingw32
jobs=${JOBS:-$(nproc)}
# The carried tools (one list, cmake/tools.txt), and djpeg for the tests.
mapfile -t programs < <(sed -e '/^#/d' -e 's/ .*//' "$root/cmake/tools.txt")
programs+=(djpeg)
# What a stand-alone program may import: Windows' own DLLs, never the
# toolchain's (libwinpthread-1, libgcc_s, libstdc++-6) or a library's.
allowed_dlls='^(KERNEL32|msvcrt|SHELL32)\.dll$'

die() {
  echo "windows tools: $*" >&2
  exit 1
}
log() { echo "windows tools: [$(date +%H:%M:%S)] $*"; }

# The resizer is our own source, compiled with the stb headers that Debian's
# libstb-dev installs, the very files the Linux build compiles.
resizer_sources=("$root"/tools/resizer/*.cpp "$root"/tools/resizer/*.hpp "$root"/tools/resizer/*.c)
# heif-decode too, over libheif, libde265 and lcms2 from their Debian sources.
heif_decode_sources=("$root"/tools/heif_decode/*.cpp)
stb=/usr/include/stb
[[ -f $stb/stb_image_resize.h ]] || die "$stb/stb_image_resize.h is missing: run scripts/setup.sh as root (libstb-dev)"
fingerprint=$(cat "$here/sources.pin" "$here/build-tools.sh" "$here/utf8-code-page.manifest" "$here/stable-qsort.c" \
  "${resizer_sources[@]}" "${heif_decode_sources[@]}" "$stb/stb_image.h" "$stb/stb_image_resize.h" | sha256sum | cut -c1-64)
up_to_date() {
  [[ -f $stamp && $(head -1 "$stamp") == "$fingerprint" ]] || return 1
  local p
  for p in "${programs[@]}"; do [[ -f $bin/$p.exe ]] || return 1; done
}
if up_to_date; then
  echo "windows tools: up to date in build/windows-tools/bin"
  exit 0
fi

for t in "$host-gcc-posix" "$host-windres" "$host-strip" "$host-objdump" nasm autoreconf make cmake \
  dpkg-source apt-get node; do
  command -v "$t" >/dev/null || die "'$t' is missing: run scripts/setup.sh as root"
done

t_start=$SECONDS
rm -rf "$work" "$bin" "$stamp"
mkdir -p "$downloads" "$src" "$prefix"/{lib,include} "$logs" "$bin"

pins() { grep -vE '^[[:space:]]*(#|$)' "$here/sources.pin"; }
sha_ok() { [[ -f $1 ]] && [[ $(sha256sum "$1" | cut -c1-64) == "$2" ]]; }

# Runs one step in a subshell with -e in force, its output in logs/NAME.log.
step() {
  local name=$1 t0=$SECONDS rc
  shift
  set +e
  (
    set -e
    "$@"
  ) >"$logs/$name.log" 2>&1
  rc=$?
  set -e
  if ((rc != 0)); then
    tail -30 "$logs/$name.log" >&2
    die "step '$name' failed (log: ${logs#"$root"/}/$name.log)"
  fi
  log "$name: $((SECONDS - t0)) s"
}

# --- sources ------------------------------------------------------------------
fetch_sources() {
  local origin pkg version file sum
  local -A want_version=() dsc_of=()
  while read -r origin pkg version file sum; do
    [[ $origin == debian ]] || continue
    [[ $file == *.dsc ]] && dsc_of[$pkg]=$file
    sha_ok "$downloads/$file" "$sum" || want_version[$pkg]=$version
  done < <(pins)
  for pkg in "${!want_version[@]}"; do
    (cd "$downloads" && apt-get source -q --download-only "$pkg=${want_version[$pkg]}") ||
      die "apt-get source $pkg=${want_version[$pkg]} failed: is there a deb-src entry (scripts/setup.sh adds it), and does the mirror still carry that version? If not, pin the current one in sources.pin."
  done

  while read -r origin pkg version file sum; do
    case $origin in
      debian)
        sha_ok "$downloads/$file" "$sum" || die "$file does not match its SHA-256 in sources.pin"
        ;;
      npm)
        local have
        have=$(node -p "require('./node_modules/$pkg/package.json').version" 2>/dev/null) ||
          die "npm package $pkg is missing: npm ci --ignore-scripts (scripts/setup.sh does this)"
        [[ $have == "$version" ]] || die "npm package $pkg is $have, sources.pin wants $version"
        sha_ok "node_modules/$pkg/$file" "$sum" || die "node_modules/$pkg/$file does not match its SHA-256 in sources.pin"
        mkdir -p "$src/$pkg"
        tar -xzf "node_modules/$pkg/$file" -C "$src/$pkg" --strip-components=1
        ;;
      *) die "sources.pin: unknown origin '$origin'" ;;
    esac
  done < <(pins)

  # dpkg-source checks the remaining files of each package against its .dsc
  # and applies Debian's patches, as in Debian's own build of these programs.
  for pkg in "${!dsc_of[@]}"; do
    dpkg-source -x "$downloads/${dsc_of[$pkg]}" "$src/$pkg"
  done
}

# --- builds -------------------------------------------------------------------
export CC=$host-gcc-posix CXX=$host-g++-posix AR=$host-ar RANLIB=$host-ranlib STRIP=$host-strip
export LDFLAGS=-static
export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig PKG_CONFIG_PATH=
# Linked into every program: the UTF-8 code page manifest, and a qsort that
# orders equal elements as glibc's does (see stable-qsort.c).
manifest=$prefix/lib/utf8-code-page.o
qsort=$prefix/lib/stable-qsort.o
extras="$manifest $qsort"

build_extras() {
  local b=$work/build/extras
  mkdir -p "$b" && cd "$b"
  cp "$here/utf8-code-page.manifest" .
  printf '#include <winuser.h>\nCREATEPROCESS_MANIFEST_RESOURCE_ID RT_MANIFEST "utf8-code-page.manifest"\n' >manifest.rc
  "$host-windres" manifest.rc -O coff -o "$manifest"
  "$CC" -O2 -std=c99 -Wall -Wextra -Werror -c "$here/stable-qsort.c" -o "$qsort"
}

build_mozjpeg() {
  local b=$work/build/mozjpeg
  mkdir -p "$b" && cd "$b"
  # The same source and configure switches as the Linux cjpeg-mod
  # (cmake/Toolset.cmake), plus USE_SETMODE: cjpeg writes the JPEG to stdout,
  # which msvcrt opens in text mode (each 0x0A byte would become 0x0D 0x0A).
  "$src/mozjpeg/configure" --host=$host --disable-shared --enable-static "CC=$CC" CPPFLAGS=-DUSE_SETMODE
  # Only the library and the three programs (its SIMD part is a subfolder
  # that the library's own goal does not build).
  make -j"$jobs" -C simd
  make -j"$jobs" libjpeg.la
  # The extras go only into the programs' LIBS: libtool refuses an object
  # file in the LIBS of a library.
  make -j"$jobs" cjpeg.exe djpeg.exe jpegtran.exe LIBS="$extras"
  "$STRIP" -o "$bin/cjpeg-mod.exe" cjpeg.exe
  "$STRIP" -o "$bin/djpeg.exe" djpeg.exe
  "$STRIP" -o "$bin/jpegtran.exe" jpegtran.exe
  # Its libjpeg also reads JPEG for cwebp (in place of Windows' own decoder).
  cp .libs/libjpeg.a "$prefix/lib/"
  cp jconfig.h "$src/mozjpeg/jpeglib.h" "$src/mozjpeg/jmorecfg.h" "$src/mozjpeg/jerror.h" "$prefix/include/"
}

build_libpng() {
  local b=$work/build/libpng
  mkdir -p "$b" && cd "$b"
  "$src/libpng1.6/configure" --host=$host --disable-shared --enable-static
  make -j"$jobs" libpng16.la
  cp .libs/libpng16.a "$prefix/lib/"
  cp "$src/libpng1.6/png.h" "$src/libpng1.6/pngconf.h" pnglibconf.h "$prefix/include/"
}

build_giflib() {
  # Its Makefile builds Unix shared libraries; the library is these sources.
  local b=$work/build/giflib f
  mkdir -p "$b" && cd "$b"
  for f in dgif_lib egif_lib gifalloc gif_err gif_font gif_hash openbsd-reallocarray quantize; do
    "$CC" -O2 -c "$src/giflib/$f.c" -o "$f.o"
  done
  "$AR" rcs libgif.a ./*.o
  cp libgif.a "$prefix/lib/"
  cp "$src/giflib/gif_lib.h" "$prefix/include/"
}

build_libwebp() {
  local b=$work/build/libwebp
  # HAVE_WINCODEC_H=OFF: with Windows' imaging component cwebp would decode
  # through it (which fails under Wine and differs from the Linux build);
  # without it, it reads JPEG with libjpeg and PNG with libpng as on Linux.
  cmake -S "$src/libwebp" -B "$b" -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_C_COMPILER="$CC" \
    -DCMAKE_RC_COMPILER=$host-windres -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF \
    -DCMAKE_FIND_ROOT_PATH="$prefix;/usr/$host" -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER \
    -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY \
    -DWEBP_BUILD_CWEBP=ON -DWEBP_BUILD_GIF2WEBP=ON -DWEBP_BUILD_DWEBP=OFF -DWEBP_BUILD_IMG2WEBP=OFF \
    -DWEBP_BUILD_VWEBP=OFF -DWEBP_BUILD_WEBPINFO=OFF -DWEBP_BUILD_WEBPMUX=OFF -DWEBP_BUILD_EXTRAS=OFF \
    -DWEBP_BUILD_ANIM_UTILS=OFF -DCMAKE_DISABLE_FIND_PACKAGE_TIFF=ON -DHAVE_WINCODEC_H=OFF \
    -DZLIB_LIBRARY=/usr/$host/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/$host/include \
    -DPNG_LIBRARY="$prefix/lib/libpng16.a" -DPNG_PNG_INCLUDE_DIR="$prefix/include" \
    -DGIF_LIBRARY="$prefix/lib/libgif.a" -DGIF_INCLUDE_DIR="$prefix/include" \
    -DJPEG_LIBRARY="$prefix/lib/libjpeg.a" -DJPEG_INCLUDE_DIR="$prefix/include" \
    -DCMAKE_EXE_LINKER_FLAGS="-static $extras"
  cmake --build "$b" -j "$jobs" --target cwebp gif2webp
  "$STRIP" -o "$bin/cwebp.exe" "$b/cwebp.exe"
  "$STRIP" -o "$bin/gif2webp.exe" "$b/gif2webp.exe"
}

build_gifsicle() {
  local b=$work/build/gifsicle
  # Debian's source has no generated configure script.
  (cd "$src/gifsicle" && autoreconf -fi)
  mkdir -p "$b" && cd "$b"
  "$src/gifsicle/configure" --host=$host --disable-gifview --disable-gifdiff LIBS="$extras"
  make -j"$jobs"
  "$STRIP" -o "$bin/gifsicle.exe" src/gifsicle.exe
}

build_advancecomp() {
  local b=$work/build/advancecomp
  (cd "$src/advancecomp" && autoreconf -fi)
  mkdir -p "$b" && cd "$b"
  "$src/advancecomp/configure" --host=$host LIBS="$extras"
  make -j"$jobs" advpng.exe advdef.exe
  "$STRIP" -o "$bin/advpng.exe" advpng.exe
  "$STRIP" -o "$bin/advdef.exe" advdef.exe
}

build_libimagequant() {
  # Its configure is its own, not autoconf's; SSE on as in Debian's amd64
  # build. (Debian also adds OpenMP, which only spreads the work over threads.)
  cd "$src/libimagequant"
  ./configure --prefix="$prefix" --enable-sse "CC=$CC"
  make -j"$jobs" static
  cp libimagequant.a "$prefix/lib/"
  cp libimagequant.h "$prefix/include/"
}

build_pngquant() {
  # pngquant 2.16.0 (Debian's 2.17.0 source is not on the mirror). Its three
  # C files differ from 2.17.0 only by a Windows setlocale(".65001") call,
  # which the manifest makes unneeded; the quantizer is Debian's 2.17.0.
  cd "$src/pngquant-bin"
  "$CC" -O2 -std=c99 -DNDEBUG -I"$prefix/include" -c pngquant.c rwpng.c pngquant_opts.c
  "$CC" -static -o pngquant.exe pngquant.o rwpng.o pngquant_opts.o $extras \
    "$prefix/lib/libimagequant.a" "$prefix/lib/libpng16.a" "/usr/$host/lib/libz.a" -lm
  "$STRIP" -o "$bin/pngquant-mod.exe" pngquant.exe
}

build_resizer() {
  # The switches of its Linux build (tools/resizer/CMakeLists.txt, a release
  # tree), so that both give the same pixels.
  local b=$work/build/resizer f
  mkdir -p "$b" && cd "$b"
  for f in "$root"/tools/resizer/*.cpp; do
    "$CXX" -std=c++23 -O2 -DNDEBUG -ffp-contract=off -Wall -Wextra -Werror -I"$prefix/include" -isystem "$stb" \
      -c "$f" -o "$(basename "$f" .cpp).o"
  done
  "$CC" -O2 -DNDEBUG -ffp-contract=off -w -isystem "$stb" -c "$root/tools/resizer/stb_implementation.c" -o stb.o
  "$CXX" -static -o resizer.exe ./*.o $extras "$prefix/lib/libjpeg.a" "$prefix/lib/libpng16.a" \
    "/usr/$host/lib/libz.a" -lm
  "$STRIP" -o "$bin/resizer.exe" resizer.exe
}

build_lcms2() {
  # Only the library: heif-decode makes the profile of an nclx description with it.
  local b=$work/build/lcms2
  mkdir -p "$b" && cd "$b"
  "$src/lcms2/configure" --host=$host --disable-shared --enable-static --without-jpeg --without-tiff --without-zlib
  make -j"$jobs" -C src liblcms2.la
  cp src/.libs/liblcms2.a "$prefix/lib/"
  cp "$src/lcms2/include/lcms2.h" "$prefix/include/"
}

# --- HEIC: libde265 and libheif, static, and heif-decode over them -------------
# Only what decoding HEIC needs: libheif with libde265 built in, no encoders,
# no AV1 (the Linux build's dav1d and aom are not carried here), no plugins.
windows_cmake() {
  cmake -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CXX" \
    -DCMAKE_RC_COMPILER=$host-windres -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_FIND_ROOT_PATH="$prefix;/usr/$host" \
    -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY \
    -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY "$@"
}

build_libde265() {
  local b=$work/build/libde265
  windows_cmake -S "$src/libde265" -B "$b" -DENABLE_SDL=OFF -DENABLE_DECODER=OFF -DENABLE_ENCODER=OFF
  cmake --build "$b" -j "$jobs" --target de265
  cmake --install "$b"
}

build_libheif() {
  local b=$work/build/libheif
  windows_cmake -S "$src/libheif" -B "$b" -DWITH_LIBDE265=ON -DWITH_LIBDE265_PLUGIN=OFF -DWITH_X265=OFF \
    -DWITH_DAV1D=OFF -DWITH_AOM_DECODER=OFF -DWITH_AOM_ENCODER=OFF -DWITH_SvtEnc=OFF -DWITH_RAV1E=OFF \
    -DWITH_EXAMPLES=OFF -DWITH_GDK_PIXBUF=OFF -DENABLE_PLUGIN_LOADING=OFF -DBUILD_TESTING=OFF \
    -DLIBDE265_INCLUDE_DIR="$prefix/include" -DLIBDE265_LIBRARY="$prefix/lib/libde265.a"
  cmake --build "$b" -j "$jobs" --target heif
  cmake --install "$b"
}

build_heif_decode() {
  # The switches of its Linux build (tools/heif_decode/CMakeLists.txt).
  local b=$work/build/heif-decode
  mkdir -p "$b" && cd "$b"
  "$CXX" -std=c++23 -O2 -DNDEBUG -DLIBHEIF_STATIC_BUILD -DLIBDE265_STATIC_BUILD -DCMS_NO_REGISTER_KEYWORD -Wall -Wextra -Werror \
    -I"$prefix/include" -c "$root/tools/heif_decode/heif_decode.cpp" -o heif_decode.o
  "$CXX" -static -o heif-decode.exe heif_decode.o $extras "$prefix/lib/libheif.a" "$prefix/lib/libde265.a" \
    "$prefix/lib/liblcms2.a" "$prefix/lib/libpng16.a" "/usr/$host/lib/libz.a" -lm
  "$STRIP" -o "$bin/heif-decode.exe" heif-decode.exe
}

# Each program must stand alone, carry the UTF-8 code page manifest and sort
# with the linked-in qsort rather than msvcrt's.
check_programs() {
  local p exe dll imports bad=0
  for p in "${programs[@]}"; do
    exe=$bin/$p.exe
    [[ -f $exe ]] || {
      echo "$p.exe was not built"
      bad=1
      continue
    }
    imports=$("$host-objdump" -p "$exe")
    while read -r dll; do
      [[ $dll =~ $allowed_dlls ]] || {
        echo "$p.exe imports $dll"
        bad=1
      }
    done < <(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$imports")
    if grep -qwE 'qsort$' <<<"$imports"; then
      echo "$p.exe imports msvcrt's qsort"
      bad=1
    fi
    grep -q '<activeCodePage' "$exe" || {
      echo "$p.exe carries no UTF-8 code page manifest"
      bad=1
    }
  done
  return $bad
}

step sources fetch_sources
step extras build_extras
# Two independent chains side by side, so that one's serial configure runs
# while the other compiles; cwebp needs both (JPEG, PNG and GIF libraries).
(step mozjpeg build_mozjpeg && step gifsicle build_gifsicle && step advancecomp build_advancecomp) &
chain_a=$!
(step libpng build_libpng && step giflib build_giflib && step libimagequant build_libimagequant &&
  step pngquant build_pngquant && step lcms2 build_lcms2) &
chain_b=$!
chains_ok=1
wait "$chain_a" || chains_ok=0
wait "$chain_b" || chains_ok=0
((chains_ok)) || die "build failed"
step libwebp build_libwebp
step resizer build_resizer
step libde265 build_libde265
step libheif build_libheif
step heif-decode build_heif_decode
step check check_programs

{
  echo "$fingerprint"
  (cd "$bin" && sha256sum "${programs[@]/%/.exe}")
} >"$stamp.new"
mv "$stamp.new" "$stamp"
log "built in $((SECONDS - t_start)) s:"
(cd "$bin" && stat -c '  %n %s bytes' "${programs[@]/%/.exe}")
