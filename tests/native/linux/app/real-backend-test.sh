#!/usr/bin/env bash
# The shipped executable on the machine's own HID service (no mixer here),
# with a valid package beside it, under Xvfb and a window manager: after one
# click on OK the window shows that the mixer is not recognised.
set -u
app="$1"
upd_tool="$2"
# The product's names, as the build of kvx-upd wrote them.
# shellcheck source=/dev/null
source "$(dirname "$upd_tool")/../../product.env"
references="$3"
# shellcheck source=../../../fail.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../../fail.sh"

work=$(mktemp -d)
export XDG_RUNTIME_DIR="$work/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
export LANGUAGE=en LC_ALL='' LC_MESSAGES='' LANG=C.UTF-8

source "$(dirname "$0")/../../../support/xsession/xsession.sh"
cleanup() { stop_program "${pid:-}"; xsession_stop; rm -rf "$work"; }
trap cleanup EXIT

# The tool looks for its package in its own folder: a copy, not a link.
mkdir "$work/tool"
cp "$app" "$work/tool/"
head -c 20000 /dev/urandom >"$work/main.bin"
"$upd_tool" make "$work/tool/$KVX_PACKAGE_FILE" --version 1.10 --block "$work/main.bin" >/dev/null \
    || fail "kvx-upd could not write the package"
"$upd_tool" info "$work/tool/$KVX_PACKAGE_FILE" >/dev/null || fail "kvx-upd rejects its own package"

xsession_start || fail "no X server or window manager"

"$work/tool/$(basename "$app")" >"$work/app.log" 2>&1 &
pid=$!
win=$(wait_for_window "Updater Program") || fail "no window titled 'Updater Program'"

wait_for_picture "$win" "$references/language_en.png" \
    || fail "the language screen did not show: $(python3 "$xsession_dir/same-picture.py" "$work/last.png" "$references/language_en.png")"

# OK sits at (w - 120, h - 40), 100 x 20.
click_at "$win" 356 146

wait_for_picture "$win" "$references/how_to_update_en.png" 50 \
    || fail "after OK: $(python3 "$xsession_dir/same-picture.py" "$work/last.png" "$references/how_to_update_en.png")"

kill -0 "$pid" 2>/dev/null || fail "the tool ended"
echo "PASS"
