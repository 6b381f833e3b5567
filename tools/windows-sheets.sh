#!/usr/bin/env bash
# Draws the Windows build's contact sheets under Wine into docs/screens/windows
# (all eight screens of each language in one PNG per language code), after a
# deliberate change of the screens or of the Windows fonts. Look at them, then
# commit them: the Windows unit tests compare the screens with them.
# Usage: tools/windows-sheets.sh [BUILD_DIR]   (build-windows by default)
set -euo pipefail
cd "$(dirname "$0")/.."

dir="${1:-build-windows}"
exe="$dir/tools/render-screens/render-screens.exe"
[ -f "$exe" ] || { echo "no $exe: run tools/build-windows.sh first" >&2; exit 1; }

export KVX_WINEPREFIX="${KVX_WINEPREFIX:-$PWD/$dir/wineprefix}"
export LANG=C.UTF-8 LC_ALL=C.UTF-8 LANGUAGE=en
mkdir -p docs/screens/windows
xvfb-run -a -s "-screen 0 1024x768x24 -noreset" tools/wine-run.sh "$exe" --sheets docs/screens/windows
