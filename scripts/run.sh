#!/usr/bin/env bash
# Sets up what building and running the program needs, builds the program
# alone, then compresses the given files and folders in place (no arguments:
# opens the window).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# Set-up chatter goes to standard error so that standard output is the program's alone.
bash "$root/scripts/setup.sh" program >&2
exec "$root/build/release/src/glimsor" "$@"
