#!/usr/bin/env bash
# Sets everything up, then builds the sanitizer configuration beside the
# release one and runs every test in both.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$(pwd)

bash scripts/setup.sh

# AddressSanitizer + UBSan, without the window; reuses the release tree's
# JPEG encoder instead of building it a second time.
if [[ ! -f build/asan/build.ninja ]]; then
  cmake -S . -B build/asan -G Ninja -DGLIMSOR_WERROR=ON -DGLIMSOR_SANITIZE=ON -DGLIMSOR_DESKTOP=OFF \
    "-DGLIMSOR_CJPEG=$root/build/release/toolset/lib/cjpeg-mod"
fi
cmake --build build/asan

# Windows: glimsor.exe cross-built with mingw-w64 (command-line mode), its
# tests run under Wine. Needs the Windows tools of build/windows-tools.
if [[ ! -f build/windows/build.ninja ]]; then
  cmake -S . -B build/windows -G Ninja -DGLIMSOR_WERROR=ON -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake
fi
cmake --build build/windows

# Window tests need a display; give them a virtual one when there is none,
# which does not reset when its last client goes (a window started meanwhile
# could not connect).
display=()
if [[ -z ${DISPLAY:-} ]] && command -v xvfb-run >/dev/null 2>&1; then
  display=(xvfb-run -a -s "-screen 0 1280x1024x24 -noreset")
fi

# Tests run several at once: each makes its own folders, X server and mounts,
# and most of their time is spent waiting on child processes. Wine's window
# tests take one lock among themselves (tests/desktop/win32).
jobs=$(nproc)
((jobs > 8)) && jobs=8

status=0
# The layout of the code, the page and the scripts, as their written rules
# describe it (scripts/layout.sh), and no C++ function over 80 lines.
echo "== tests: code layout"
bash scripts/layout.sh --check || status=1
python3 tests/scripts/check_function_length_test.py || status=1
python3 scripts/check_function_length.py || status=1
echo "== tests: build/release"
"${display[@]}" ctest --test-dir build/release --output-on-failure --parallel "$jobs" || status=1
echo "== tests: build/asan"
ctest --test-dir build/asan --output-on-failure --parallel "$jobs" || status=1
echo "== tests: build/windows (under Wine)"
# Wine's own timing (its wineserver, process start and handle release) now and
# then fails a test that passes on the next run; a second try tells that from
# a fault of ours, which fails both.
"${display[@]}" ctest --test-dir build/windows --output-on-failure --parallel "$jobs" --repeat until-pass:2 || status=1
if [[ -f tests/page/run.sh ]]; then
  echo "== tests: page"
  "${display[@]}" bash tests/page/run.sh || status=1
fi
# The .deb: made, installed with apt-get, run, removed. It changes the
# system, so it needs root (as CI runs).
if [[ $(id -u) -eq 0 ]]; then
  echo "== tests: package"
  "${display[@]}" bash tests/package/deb_test.sh build/release || status=1
else
  echo "== tests: package SKIPPED (installs the .deb: run as root)"
fi

# --- Windows: each encoder program under Wine against its Linux build ---------
echo "== tests: Windows encoder programs"
bash tests/windows/compare-tools.sh || status=1

echo "== the latest set-up steps and their times"
tail -n 24 build/setup-steps.txt 2>/dev/null || true
exit "$status"
