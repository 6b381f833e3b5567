#!/usr/bin/env bash
# A DLL planted beside a Windows program is never loaded: the tool and
# kvx-upd, each copied alone into a folder anyone could write to, with a DLL
# beside it under the name of every DLL it imports (but Windows' known DLLs,
# which the system never takes from a program's folder) and of the DLLs the
# framework loads while it runs. The planted DLL leaves NAME.loaded beside
# itself when a process loads it; the programs must run as usual and leave
# none. Under Wine, which takes a DLL from the program's folder before its
# own, as Windows does without the restriction.
# Usage: planted-dll-test.sh BUILD_DIR PLANTED_DLL
set -u
build="$(cd "$1" && pwd)"
# shellcheck source=/dev/null
source "$build/product.env"
planted="$2"
here="$(cd "$(dirname "$0")" && pwd)"
wine_run="$here/../../../../tools/wine-run.sh"
# shellcheck source=../../../fail.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../../fail.sh"

app_exe=$(find "$build" -name "$KVX_APP_NAME.exe" -path '*_artefacts*' | head -n 1)
upd_exe="$build/tools/kvx-upd/kvx-upd.exe"
[ -f "$app_exe" ] && [ -f "$upd_exe" ] && [ -f "$planted" ] || fail "the Windows programs are not built in $build"

work=$(mktemp -d)
export LANG=C.UTF-8 LC_ALL=C.UTF-8 LANGUAGE=en
source "$here/../../../support/xsession/xsession.sh"
cleanup() { stop_program "${pid:-}"; xsession_stop; rm -rf "$work"; }
trap cleanup EXIT
xsession_start || fail "no X server or window manager"

# Windows' known DLLs (HKLM\System\CurrentControlSet\Control\Session
# Manager\KnownDLLs): always the system's copies.
known=" advapi32.dll clbcatq.dll combase.dll comdlg32.dll coml2.dll difxapi.dll gdi32.dll gdiplus.dll "
known+="imagehlp.dll imm32.dll kernel32.dll msctf.dll msvcrt.dll normaliz.dll nsi.dll ole32.dll oleaut32.dll "
known+="psapi.dll rpcrt4.dll sechost.dll setupapi.dll shcore.dll shell32.dll shlwapi.dll user32.dll wldap32.dll "
known+="ws2_32.dll "
# Imported late (cmake/KvxWindows.cmake: objdump does not list them), and
# loaded by the framework while it runs (Direct2D and DirectWrite, the
# themes, the common controls, UI Automation, the window manager's effects).
late="hid.dll windowscodecs.dll winmm.dll version.dll wininet.dll dxgi.dll wsock32.dll d2d1.dll dwrite.dll uxtheme.dll comctl32.dll uiautomationcore.dll dwmapi.dll"

plant_beside() { # program, folder
    local imports name planted_names=""
    imports=$(x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z')
    mkdir -p "$2"
    cp "$1" "$2/"
    for name in $imports $late; do
        [[ "$known" == *" $name "* ]] && continue
        [ -e "$2/$name" ] && continue
        cp "$planted" "$2/$name"
        planted_names="$planted_names $name"
    done
    echo "planted beside $(basename "$1"):$planted_names"
}

loaded_in() { # folder
    local found
    found=$(cd "$1" && ls -- *.loaded 2>/dev/null | tr '\n' ' ')
    [ -z "$found" ] || fail "planted DLLs loaded from beside $(basename "$(ls "$1"/*.exe)"): $found"
}

echo "== kvx-upd.exe"
plant_beside "$upd_exe" "$work/upd"
# A planted DLL that breaks the program (a missing function) ends in Wine's
# crash dialog, which waits: each run is bounded, and the server ended after.
bounded() { # log, command...
    local log=$1 status=0
    shift
    timeout 120 "$@" >"$log" 2>&1 || status=$?
    [ "$status" -ne 124 ] || { "$wine_run" wineserver -k 2>/dev/null; echo "(did not end in 2 minutes)" >>"$log"; }
    return "$status"
}
bounded "$work/upd.log" env -C "$work/upd" "$wine_run" kvx-upd.exe --help || status=$?
loaded_in "$work/upd"
[ "${status:-0}" -eq 0 ] && grep -q "kvx-upd" "$work/upd.log" || fail "kvx-upd --help: $(head -c 600 "$work/upd.log")"
bounded "$work/list.log" env -C "$work/upd" "$wine_run" kvx-upd.exe list
loaded_in "$work/upd"

echo "== the tool"
plant_beside "$app_exe" "$work/app"
(cd "$work/app" && exec "$wine_run" "$(basename "$app_exe")") >"$work/app.log" 2>&1 &
pid=$!
win=$(for _ in $(seq 300); do
          ids=$(xdotool search --onlyvisible --name "Updater Program" 2>/dev/null) && { echo "$ids" | head -n 1; break; }
          sleep 0.1
      done)
# Drawn once (fonts, text, the picture) before it is looked at.
sleep 3
stop_program "$pid"
pid=
timeout 30 "$wine_run" wineserver -w 2>/dev/null || "$wine_run" wineserver -k 2>/dev/null
loaded_in "$work/app"
[ -n "$win" ] || fail "the tool showed no window: $(head -c 600 "$work/app.log")"

echo "PASS"
