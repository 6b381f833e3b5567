#!/usr/bin/env bash
# shellcheck disable=SC2154 # xsession_dir: set by xsession.sh
# Every report write held for seconds, as a stuck USB write is held by the
# kernel: the error screen still comes after the write's limit, and its leave
# button, the window manager's close and SIGTERM each take the window away
# within 2 s; the tool itself ends as soon as the held write is back.
set -u
demo="$1"
references="$2"
# shellcheck source=../../../fail.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../../fail.sh"

# Long enough that the error screen, which comes after the write's 1 s limit,
# is seen well before the write is back, even on a busy machine.
held_ms=8000

work=$(mktemp -d)
export LANGUAGE=en LC_ALL='' LC_MESSAGES='' LANG=C.UTF-8

source "$(dirname "$0")/../../../support/xsession/xsession.sh"
cleanup() { stop_program "${pid:-}"; xsession_stop; rm -rf "$work"; }
trap cleanup EXIT

xsession_start || fail "no X server or window manager"

now_ns() { date +%s%N; }
ms_since() { echo $((($(now_ns) - $1) / 1000000)); }

# Starts the demo with every write held, clicks OK, then Start.
start_held() {
    "$demo" --block-kib 16 --hold-writes "$held_ms" >"$work/demo.log" 2>&1 &
    pid=$!
    win=$(wait_for_window "Updater Program") || fail "$1: no window"
    wait_for_picture "$win" "$references/language_en.png" || fail "$1: no language screen"
    click_at "$win" 356 146
    wait_for_picture "$win" "$references/ready_en.png" 50 || fail "$1: no ready screen"
    click_at "$win" 356 146
    started=$(now_ns)
}

# True once none of our windows is visible, within $1 ms.
window_gone_within() {
    local since
    since=$(now_ns)
    while [ "$(ms_since "$since")" -lt "$1" ]; do
        xdotool search --onlyvisible --name "Updater Program" >/dev/null 2>&1 || return 0
        sleep 0.05
    done
    return 1
}

# True once the tool has ended, within $1 ms of the Start click.
ended_within() {
    while [ "$(ms_since "$started")" -lt "$1" ]; do
        if ! kill -0 "$pid" 2>/dev/null; then
            wait "$pid" 2>/dev/null
            pid=
            return 0
        fi
        sleep 0.05
    done
    return 1
}

# The leave button of the error screen, which shows once the start report's
# write has run out of time while the write is still held.
start_held "the leave button"
wait_for_picture "$win" "$references/error_en.png" 25 \
    || fail "the leave button: no error screen while the write was held: $(python3 "$xsession_dir/same-picture.py" "$work/last.png" "$references/error_en.png")"
shown_after=$(ms_since "$started")
[ "$shown_after" -lt "$held_ms" ] || fail "the leave button: the error screen waited for the held write ($shown_after ms)"
click_at "$win" 356 146
window_gone_within 2000 || fail "the leave button: the window stayed"
ended_within $((held_ms + 2000)) || fail "the leave button: the tool did not end after the write came back"

# The window manager's close, while the write is held.
start_held "the window manager's close"
sleep 0.3
wmctrl -i -c "$win" || fail "the window manager's close: wmctrl failed"
window_gone_within 2000 || fail "the window manager's close: the window stayed"
ended_within $((held_ms + 2000)) || fail "the window manager's close: the tool did not end after the write came back"

# SIGTERM, while the write is held.
start_held "SIGTERM"
sleep 0.3
kill -TERM "$pid"
window_gone_within 2000 || fail "SIGTERM: the window stayed"
ended_within $((held_ms + 2000)) || fail "SIGTERM: the tool did not end after the write came back"

echo "PASS"
