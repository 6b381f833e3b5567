#!/usr/bin/env bash
# kvx-demo drives the tool's own window through its screens on the simulated
# mixer: a whole transfer to the completion screen, a mixer falling silent to
# the error screen, and a mixer plugged in late to the ready screen.
set -u
demo="$1"
references="$2"
# shellcheck source=../../../fail.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../../fail.sh"

work=$(mktemp -d)
export LANGUAGE=en LC_ALL='' LC_MESSAGES='' LANG=C.UTF-8

source "$(dirname "$0")/../../../support/xsession/xsession.sh"
cleanup() { stop_program "${pid:-}"; xsession_stop; rm -rf "$work"; }
trap cleanup EXIT

xsession_start || fail "no X server or window manager"

# Starts the demo and clicks OK on the language screen.
start() {
    "$demo" "$@" >"$work/demo.log" 2>&1 &
    pid=$!
    win=$(wait_for_window "Updater Program") || fail "$*: no window"
    wait_for_picture "$win" "$references/language_en.png" || fail "$*: no language screen"
    click_at "$win" 356 146
}

expect() {
    wait_for_picture "$win" "$references/$1.png" "$2" \
        || fail "$3: not $1: $(python3 "$xsession_dir/same-picture.py" "$work/last.png" "$references/$1.png")"
}

finish() {
    stop_program "$pid"
    pid=
}

start --block-kib 64 --busy 3
expect ready_en 50 "a whole transfer"
click_at "$win" 356 146
expect complete_en 300 "a whole transfer"
finish

start --block-kib 64 --fail-at-percent 40 --reply-timeout 500
expect ready_en 50 "a silent mixer"
click_at "$win" 356 146
expect error_en 300 "a silent mixer"
finish

# Late enough that OK comes first even on a busy machine.
start --no-mixer --plug-after 5000
expect how_to_update_en 15 "a mixer plugged in late"
expect ready_en 150 "a mixer plugged in late"
finish

echo "PASS"
