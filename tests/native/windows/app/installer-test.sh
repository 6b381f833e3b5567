#!/usr/bin/env bash
# The installer under Wine: a silent install puts the tool and kvx-upd under
# Program Files with a Start-menu entry and an uninstaller entry; the tool
# started through the Start-menu entry, with a package beside it, shows the
# screen for a mixer it does not find; the silent uninstall leaves nothing.
# Usage: installer-test.sh BUILD_DIR REFERENCES
set -u
build="$(cd "$1" && pwd)"
# shellcheck source=/dev/null
source "$build/product.env"
references="$2"
here="$(cd "$(dirname "$0")" && pwd)"
wine_run="$here/../../../../tools/wine-run.sh"
# shellcheck source=../../../fail.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../../fail.sh"

setup=$(find "$build/dist" -name '*-setup.exe' | head -n 1)
[ -f "$setup" ] || fail "no installer in $build/dist"

work=$(mktemp -d)
export LANG=C.UTF-8 LC_ALL=C.UTF-8 LANGUAGE=en
prefix="${KVX_WINEPREFIX:-$here/../../../../build-windows/wineprefix}"
folder="$prefix/drive_c/Program Files/$KVX_DISPLAY_NAME"
shortcut="$prefix/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/$KVX_DISPLAY_NAME.lnk"
key="HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$KVX_INSTALL_NAME"

source "$here/../../../support/xsession/xsession.sh"
cleanup() { stop_program "${pid:-}"; "$wine_run" wineserver -k 2>/dev/null; xsession_stop; rm -rf "$work"; }
trap cleanup EXIT

xsession_start || fail "no X server or window manager"

[ ! -e "$folder" ] || fail "a previous install is still there"

"$wine_run" "$setup" /S >/dev/null 2>&1 || fail "the silent install failed"
"$wine_run" wineserver -w
for file in "$KVX_APP_NAME.exe" kvx-upd.exe uninstall.exe; do
    [ -f "$folder/$file" ] || fail "not installed: $file"
done
[ -f "$shortcut" ] || fail "no Start-menu entry"
"$wine_run" reg query "$key" /v UninstallString 2>/dev/null | grep -q 'uninstall.exe' || fail "no uninstaller entry"
echo "ok: installed"

head -c 5000 /dev/urandom >"$work/main.bin"
"$wine_run" "$folder/kvx-upd.exe" make "C:\\Program Files\\$KVX_DISPLAY_NAME\\$KVX_PACKAGE_FILE" --version 1.10 \
    --block "$work/main.bin" >/dev/null || fail "the installed kvx-upd.exe could not write the package"
# The other accepted name, which the uninstaller takes away as well.
cp "$folder/$KVX_PACKAGE_FILE" "$folder/$KVX_PACKAGE_FILE_OTHER"

# The Start-menu entry, opened as the shell opens it, from another folder.
(cd "$work" && exec "$wine_run" start /unix "$shortcut") >"$work/start.log" 2>&1 &
pid=$!
win=
for _ in $(seq 300); do
    win=$(xdotool search --onlyvisible --name "Updater Program" 2>/dev/null | head -n 1)
    [ -n "$win" ] && break
    sleep 0.1
done
[ -n "$win" ] || fail "the Start-menu entry opened no window ($(cat "$work/start.log"))"
wait_for_picture "$win" "$references/language_en.png" 300 || fail "no language screen"
click_at "$win" 356 146
wait_for_picture "$win" "$references/how_to_update_en.png" 100 \
    || fail "after OK: $(python3 "$xsession_dir/same-picture.py" "$work/last.png" "$references/how_to_update_en.png")"
echo "ok: the Start-menu entry starts the tool, which reads the package beside it"
"$wine_run" wineserver -k
pid=

# The uninstaller copies itself away and runs from there: wait for the prefix's programs.
"$wine_run" "$folder/uninstall.exe" /S >/dev/null 2>&1 || fail "the silent uninstall failed"
"$wine_run" wineserver -w
[ ! -e "$folder" ] || fail "left behind: $(find "$folder")"
[ ! -e "$shortcut" ] || fail "the Start-menu entry was left behind"
"$wine_run" reg query "$key" >/dev/null 2>&1 && fail "the uninstaller entry was left behind"
echo "ok: the uninstaller leaves nothing behind"
echo "PASS"
