#!/usr/bin/env bash
# Starts the tool under its own Xvfb and checks, as a user would see it:
# one window, client area 426 x 176, always on top, titled in English;
# a second start hands over and exits at once; SIGTERM and SIGINT quit cleanly.
set -u
app="$1"
fail() { echo "FAIL: $*"; exit 1; }

work=$(mktemp -d)
export XDG_RUNTIME_DIR="$work/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
export LANGUAGE='' LC_ALL='' LC_MESSAGES='' LANG=en_GB.UTF-8

display=":$(( 90 + RANDOM % 400 ))"
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
cleanup() { kill "${pid:-}" "${wm:-}" 2>/dev/null; kill "$xvfb" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
export DISPLAY="$display"

for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
xdpyinfo >/dev/null 2>&1 || fail "Xvfb did not start"

# A window manager, as on a desktop: it draws the native title bar and keeps
# the always-on-top state.
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
sleep 1

window_ids() { xdotool search --onlyvisible --name "$1" 2>/dev/null; }

wait_for_window() {
    for _ in $(seq 100); do
        ids=$(window_ids "$1"); [ -n "$ids" ] && { echo "$ids"; return 0; }
        sleep 0.1
    done
    return 1
}

start_and_check_window() {
    "$app" >"$work/app.log" 2>&1 &
    pid=$!
    win=$(wait_for_window "Updater Program") || fail "no window titled 'Updater Program'"
    [ "$(echo "$win" | wc -l)" -eq 1 ] || fail "more than one window: $win"
}

start_and_check_window

geometry=$(xwininfo -id "$win")
width=$(echo "$geometry" | awk '/Width:/ {print $2}')
height=$(echo "$geometry" | awk '/Height:/ {print $2}')
[ "$width" = 426 ] && [ "$height" = 176 ] || fail "client area is ${width}x${height}, not 426x176"

state=$(xprop -id "$win" _NET_WM_STATE 2>/dev/null)
echo "$state" | grep -q _NET_WM_STATE_ABOVE || fail "window is not always on top ($state)"

# A second start hands its command line over and exits within a second.
start=$(date +%s%N)
timeout 5 "$app" --second >/dev/null 2>&1
status=$?
elapsed=$(( ($(date +%s%N) - start) / 1000000 ))
[ "$status" -eq 0 ] || fail "second instance exited with $status"
[ "$elapsed" -lt 1000 ] || fail "second instance took ${elapsed} ms"
sleep 0.5
[ "$(window_ids "Updater Program" | wc -l)" -eq 1 ] || fail "a second window appeared"
kill -0 "$pid" 2>/dev/null || fail "the first instance died"

# SIGTERM quits through the message loop: clean exit status, socket removed.
kill -TERM "$pid"
for _ in $(seq 30); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "SIGTERM did not end the tool within 3 s"
wait "$pid"; status=$?
[ "$status" -eq 0 ] || fail "SIGTERM exit status $status"
[ -e "$XDG_RUNTIME_DIR/KVXV23MixerUpdateProgram.socket" ] && fail "socket left behind"

# A stale socket (as a crashed instance leaves it) does not stop the next start.
python3 -c "import socket,sys; s=socket.socket(socket.AF_UNIX); s.bind(sys.argv[1])" \
    "$XDG_RUNTIME_DIR/KVXV23MixerUpdateProgram.socket"
start_and_check_window
kill -INT "$pid"
for _ in $(seq 30); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "SIGINT did not end the tool within 3 s"
wait "$pid"; status=$?
[ "$status" -eq 0 ] || fail "SIGINT exit status $status"

echo "PASS"
