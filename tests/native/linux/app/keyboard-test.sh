#!/usr/bin/env bash
# kvx-demo's window by the keyboard alone: real key events (XTEST) through
# the language screen, Start and the completion screen, and Escape on the
# ready screen, which closes the tool before anything reaches the mixer; a
# Return held on the language screen goes no further than the ready screen.
set -u
demo="$1"
references="$2"
# shellcheck source=../../../fail.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../../fail.sh"

work=$(mktemp -d)
export LANGUAGE=en LC_ALL='' LC_MESSAGES='' LANG=C.UTF-8

source "$(dirname "$0")/../../../support/xsession/xsession.sh"
source "$(dirname "$0")/../../../support/xsession/keyboard.sh"
cleanup() { stop_program "${pid:-}"; xsession_stop; rm -rf "$work"; }
trap cleanup EXIT

xsession_start || fail "no X server or window manager"

expect() {
    wait_for_picture "$win" "$references/$1.png" "$2" \
        || fail "$3: not $1: $(python3 "$xsession_dir/same-picture.py" "$work/last.png" "$references/$1.png")"
}

start() {
    "$demo" "$@" >"$work/program.log" 2>&1 &
    pid=$!
    win=$(wait_for_window "Updater Program") || fail "$*: no window"
}

start --block-kib 64 --busy 3
keyboard_whole_update "a whole update by keyboard"

start --block-kib 64
keyboard_escape_on_ready "Escape on the ready screen"

start --block-kib 64
keyboard_held_return "Return held on the language screen"
stop_program "$pid"

echo "PASS"
