#!/usr/bin/env bash
# Builds the Windows programs and tests them under Wine on Xvfb: the unit
# tests (each in its own process, as on Linux), the demo's whole update
# through its window, the tool's single-instance hand-over, its end at the
# session's end and its package folder, a DLL planted beside the programs
# (never loaded), and the installer. Every Wine program
# of the run shares one Wine prefix, made once in the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."

dir=build-windows
# The X session and picture tools of the window tests, then the build with
# its own set-up.
[ "${KVX_SKIP_SETUP:-0}" = 1 ] || bash tools/setup-tests.sh
bash tools/build-windows.sh "$dir"

export KVX_WINEPREFIX="$PWD/$dir/wineprefix"
# The tests' language, as the Linux tests set it; Wine takes the Windows
# user's languages from the locale it starts in.
export LANG=C.UTF-8 LC_ALL=C.UTF-8 LANGUAGE=en

# One Wine server for the whole run, up before the first test: tests that
# start side by side must not each wait on its start. A server still up (one
# left by an earlier run, or the last command's, which lingers a few seconds)
# refuses a second, so it is ended first; wine-run.sh makes the prefix on
# first use.
tools/wine-run.sh wineserver -k 2>/dev/null || true
tools/wine-run.sh wineserver -w
tools/wine-run.sh wineserver -p
trap 'tools/wine-run.sh wineserver -k 2>/dev/null || true' EXIT

# The first Windows program with a window on a display starts Wine's desktop
# process, which inherits that program's output, and Wine ends it a few
# seconds after the last window goes: started by a test, it holds ctest's pipe
# open and that test "runs" until the desktop ends (tests of a run once ran
# into their time limit that way). A hidden window held for the whole run,
# its output elsewhere, keeps one desktop process up for every test.
echo "== Windows unit tests under Wine"
# shellcheck disable=SC2016 # expanded by the inner shell
(cd "$dir" && ../tools/xvfb.sh bash -c '
    ../tools/wine-run.sh tests/kvx-foreground-probe.exe --hold >holder.log 2>&1 &
    holder=$!
    for _ in $(seq 600); do grep -q holding holder.log && break; sleep 0.1; done
    grep -q holding holder.log || { echo "Wine shows no window: $(cat holder.log)"; exit 1; }
    status=0
    ctest "$@" || status=$?
    kill "$holder"
    exit "$status"' ctest \
    --output-on-failure -j"$(nproc)")

# The window tests wait for Wine's server to end after each program, which a
# persistent server never does.
tools/wine-run.sh wineserver -k 2>/dev/null || true
tools/wine-run.sh wineserver -w

echo "== Windows programs in their windows under Wine"
bash tests/native/windows/app/app-test.sh "$dir" tests/reference/windows

echo "== the window at 150 % and 200 % display scaling under Wine"
bash tests/native/windows/app/dpi-test.sh "$dir" tests/reference/windows

echo "== a DLL planted beside the Windows programs under Wine"
bash tests/native/windows/app/planted-dll-test.sh "$dir" "$dir/tests/planted.dll"

echo "== the Windows installer under Wine"
bash tests/native/windows/app/installer-test.sh "$dir" tests/reference/windows
