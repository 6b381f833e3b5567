#!/usr/bin/env bash
# Draws the Windows build's pictures again under Wine, after a deliberate
# change of the screens or of the Windows fonts: the contact sheets in
# docs/screens/windows (all eight screens of each language in one PNG per
# language code), then the window references in tests/reference/windows
# (the real window, grabbed by tests/native/windows/app/app-test.sh in capture mode).
# Look at them beside the Linux ones, then commit them: the Windows tests
# compare the screens and windows with them, and the unit tests compare the
# Windows sheets' layout with the Linux sheets'.
# Usage: tools/windows-sheets.sh [BUILD_DIR]   (build-windows by default)
set -euo pipefail
cd "$(dirname "$0")/.."

dir="${1:-build-windows}"
exe="$dir/tools/render-screens/render-screens.exe"
[ -f "$exe" ] || { echo "no $exe: run tools/build-windows.sh first" >&2; exit 1; }

export KVX_WINEPREFIX="${KVX_WINEPREFIX:-$PWD/$dir/wineprefix}"
export LANG=C.UTF-8 LC_ALL=C.UTF-8 LANGUAGE=en
mkdir -p docs/screens/windows
tools/xvfb.sh tools/wine-run.sh "$exe" --sheets docs/screens/windows

tools/wine-run.sh wineserver -w 2>/dev/null || true
bash tests/native/windows/app/app-test.sh "$dir" tests/reference/windows capture
