#!/usr/bin/env bash
# The Windows build's programs in real windows under Wine, driven as the
# Linux window tests drive the Linux ones:
#   - kvx-demo.exe: a whole simulated update (language, OK, Start, progress,
#     completion), by the pointer and by the keyboard alone, and Escape on the
#     ready screen;
#   - the tool started from another folder finds the package beside its own
#     .exe, and without one shows the package error;
#   - a second start hands over to the first and ends, with no second window;
#   - the session's end (Wine's end-session messages) ends the tool cleanly.
# Usage: app-test.sh BUILD_DIR REFERENCES [capture]
# With "capture", the pictures are saved into REFERENCES instead of compared
# (to make the references once, by hand, and look at them before committing).
set -u
build="$(cd "$1" && pwd)"
# shellcheck source=/dev/null
source "$build/product.env"
references="$2"
capture="${3:-}"
here="$(cd "$(dirname "$0")" && pwd)"
wine_run="$here/../../../../tools/wine-run.sh"
# shellcheck source=../../../fail.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../../fail.sh"

app_exe=$(find "$build" -name "$KVX_APP_NAME.exe" -path '*_artefacts*' | head -n 1)
demo_exe="$build/tools/kvx-demo/kvx-demo.exe"
upd_exe="$build/tools/kvx-upd/kvx-upd.exe"
probe_exe="$build/tests/kvx-foreground-probe.exe"
[ -f "$app_exe" ] && [ -f "$demo_exe" ] && [ -f "$upd_exe" ] && [ -f "$probe_exe" ] || fail "the Windows programs are not built in $build"

work=$(mktemp -d)
export LANG=C.UTF-8 LC_ALL=C.UTF-8 LANGUAGE=en
mkdir -p "$references"

source "$here/../../../support/xsession/xsession.sh"
cleanup() { stop_program "${pid:-}"; [ -z "${other_pid:-}" ] || kill "$other_pid" 2>/dev/null; xsession_stop; rm -rf "$work"; }
trap cleanup EXIT

xsession_start || fail "no X server or window manager"

# Wine's first window of a run takes a while; every wait here is generous.
wait_for_our_window() {
    local ids
    for _ in $(seq 300); do
        ids=$(xdotool search --onlyvisible --name "Updater Program" 2>/dev/null)
        [ -n "$ids" ] && { echo "$ids" | head -n 1; return 0; }
        sleep 0.1
    done
    return 1
}

# Compares the window with a reference, or in capture mode waits for the
# window to settle and saves it as the reference.
expect() { # screen, tenths, what
    if [ "$capture" = capture ]; then
        sleep "$(( $2 / 50 + 2 ))"
        grab "$win" "$references/$1.png" || fail "$3: cannot grab the window"
        echo "captured $1"
        return 0
    fi
    wait_for_picture "$win" "$references/$1.png" "$2" \
        || fail "$3: not $1: $(python3 "$xsession_dir/same-picture.py" "$work/last.png" "$references/$1.png")"
}

start() { # what, folder to start in, program, args...
    local what=$1 folder=$2
    shift 2
    (cd "$folder" && exec "$wine_run" "$@") >"$work/program.log" 2>&1 &
    pid=$!
    win=$(wait_for_our_window) || fail "$what: no window ($(cat "$work/program.log"))"
    expect language_en 300 "$what"
}

finish() {
    stop_program "$pid"
    pid=
    "$wine_run" wineserver -w 2>/dev/null || true
}

#------------------------------------------------------------------------------
echo "== kvx-demo.exe: a whole update"
start "the demo" "$work" "$demo_exe" --block-kib 64 --busy 3
click_at "$win" 356 146
expect ready_en 100 "the demo"
click_at "$win" 356 146
expect complete_en 600 "the demo"
finish
echo "ok: the demo's whole update"

#------------------------------------------------------------------------------
echo "== the tool: its package folder"
mkdir "$work/with" "$work/without" "$work/elsewhere"
cp "$app_exe" "$work/with/" && cp "$app_exe" "$work/without/"
head -c 5000 /dev/urandom >"$work/main.bin"
"$wine_run" "$upd_exe" make "$work/with/$KVX_PACKAGE_FILE" --version 1.10 --block "$work/main.bin" >/dev/null \
    || fail "kvx-upd.exe could not write the package"
name=$(basename "$app_exe")

start "started from another folder, package beside the .exe" "$work/elsewhere" "$work/with/$name"
click_at "$win" 356 146
expect how_to_update_en 100 "package beside the .exe"
finish
echo "ok: the package beside the .exe is found from another folder"

start "started without a package beside it" "$work/with" "$work/without/$name"
click_at "$win" 356 146
expect package_error_en 100 "no package beside the .exe"
finish
echo "ok: without a package beside the .exe, the package error"

[ "$capture" = capture ] && { echo "references captured in $references"; exit 0; }

#------------------------------------------------------------------------------
# Real X key events to Wine's window, as on Linux.
source "$here/../../../support/xsession/keyboard.sh"

echo "== kvx-demo.exe: the whole update by the keyboard alone"
start "the demo by keyboard" "$work" "$demo_exe" --block-kib 64 --busy 3
keyboard_whole_update "the demo by keyboard"
"$wine_run" wineserver -w 2>/dev/null || true
echo "ok: the demo's whole update by the keyboard alone"

echo "== kvx-demo.exe: Escape on the ready screen"
start "Escape on the ready screen" "$work" "$demo_exe" --block-kib 64
keyboard_escape_on_ready "Escape on the ready screen"
"$wine_run" wineserver -w 2>/dev/null || true
echo "ok: Escape on the ready screen closes with nothing sent"

#------------------------------------------------------------------------------
echo "== the tool: one instance, and the session's end"
start "the first instance" "$work/elsewhere" "$work/with/$name"
first=$win

# Another program's window takes the focus, as a user's would: the second
# start must bring the first window back to the front. Wine 8 keeps that in
# Windows' foreground window and does not ask the X window manager to
# activate it, so Windows' own answer is what is checked.
foreground() { "$wine_run" "$probe_exe" 2>/dev/null | tr -d '\r'; }
active_window() { xprop -root _NET_ACTIVE_WINDOW 2>/dev/null | awk '{print $NF}'; }
hex() { printf '0x%x' "$1"; }
xmessage -name kvx-other-window "another program" >/dev/null 2>&1 &
other_pid=$!
other=$(wait_for_window kvx-other-window) || fail "no other window"
xdotool windowactivate --sync "$other" >/dev/null 2>&1
for _ in $(seq 20); do [ "$(active_window)" = "$(hex "$other")" ] && break; sleep 0.1; done
[ "$(active_window)" = "$(hex "$other")" ] || fail "could not give the focus to another window"
[ "$(foreground)" != "Updater Program" ] || fail "the tool kept the foreground while another window had the focus"

started=$(date +%s%N)
timeout 20 "$wine_run" "$work/with/$name" --second >/dev/null 2>&1
status=$?
elapsed=$(( ($(date +%s%N) - started) / 1000000 ))
[ "$status" -eq 0 ] || fail "the second start ended with $status"
# Wine's own start-up is in the figure: the hand-over itself is bounded by 1 s.
[ "$elapsed" -lt 10000 ] || fail "the second start took ${elapsed} ms"
[ "$(xdotool search --onlyvisible --name "Updater Program" | wc -l)" -eq 1 ] || fail "a second window appeared"
kill -0 "$pid" 2>/dev/null || fail "the first instance ended"
[ "$(xdotool search --onlyvisible --name "Updater Program" | head -n 1)" = "$first" ] || fail "the window changed"
for _ in $(seq 20); do [ "$(foreground)" = "Updater Program" ] && break; sleep 0.5; done
[ "$(foreground)" = "Updater Program" ] \
    || fail "the first window did not come to the front (foreground: '$(foreground)')"
kill "$other_pid" 2>/dev/null
wait "$other_pid" 2>/dev/null
other_pid=
echo "ok: a second start hands over, brings the first window to the front and ends"

# Wine sends WM_QUERYENDSESSION and WM_ENDSESSION to every window, and then
# ends a process that is still there, as Windows may: the framework's window
# quits at the first message, so the tool's teardown may run before the
# second. Either the tool ends itself (exit 0, after its teardown in
# WM_ENDSESSION) or every window of it was already gone, the window and its
# worker among them, when Wine ended what was left (killed: 137).
WINEDEBUG=trace+wineboot "$wine_run" wineboot --end-session >"$work/end-session.log" 2>&1 &
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "the session's end did not end the tool within 10 s"
wait "$pid"
status=$?
pid=
if [ "$status" -ne 0 ]; then
    [ "$status" -eq 137 ] || fail "the tool ended with $status at the session's end"
    answered=$(grep -c 'received response WM_ENDSESSION' "$work/end-session.log")
    destroyed=$(grep -c 'window was destroyed' "$work/end-session.log")
    [ "$answered" -gt 0 ] && [ "$answered" -eq "$destroyed" ] \
        || fail "Wine ended the tool while it still had windows ($destroyed of $answered gone): $(cat "$work/end-session.log")"
fi
echo "ok: the session's end ends the tool (exit $status)"

echo "PASS"
