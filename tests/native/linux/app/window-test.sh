#!/usr/bin/env bash
# Starts the tool under its own Xvfb and checks, as a user would see it:
# one window, client area 426 x 176, always on top, titled in English; a
# second start hands over (the running window comes to the front) and exits
# at once, also after a stale socket and beside a stopped instance (which
# hears of it once it runs again); another user's running tool neither
# stops ours nor hears our hand-over; a second start gives the window the
# keyboard focus on its right-hand button; SIGTERM and SIGINT quit cleanly.
set -u
app="$1"

# As root, run in a fresh /var/tmp of our own, as on a clean machine: a
# leftover there (from any program) must neither help nor hide a fault. Not
# when the checkout or the build lives there: a fresh /var/tmp would hide them.
private_var_tmp='mount -t tmpfs tmpfs /var/tmp'
under_var_tmp() { case "$(realpath -m "$1")/" in /var/tmp/*) return 0 ;; esac; return 1; }
if [ "$(id -u)" -eq 0 ] && [ -z "${KVX_PRIVATE_VAR_TMP:-}" ] && ! under_var_tmp "$0" && ! under_var_tmp "$app" \
    && unshare -m sh -c "$private_var_tmp" 2>/dev/null; then
    export KVX_PRIVATE_VAR_TMP=1
    exec unshare -m sh -c "$private_var_tmp"' && exec bash "$0" "$@"' "$0" "$@"
fi

# shellcheck source=../../../fail.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../../fail.sh"

work=$(mktemp -d)
export XDG_RUNTIME_DIR="$work/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
# The single-instance key is the application's name, which the executable bears.
socket="$XDG_RUNTIME_DIR/$(basename "$app").socket"
export LANGUAGE='' LC_ALL='' LC_MESSAGES='' LANG=en_GB.UTF-8

source "$(dirname "$0")/../../../support/xsession/xsession.sh"
source "$(dirname "$0")/../../../support/xsession/keyboard.sh"
cleanup() {
    stop_program "${pid:-}"
    stop_program "${their_pid:-}"
    stop_program "${other_pid:-}"
    xsession_stop
    rm -rf "$work" "${theirs:-}"
}
trap cleanup EXIT

xsession_start || fail "no X server or window manager"

window_ids() { xdotool search --onlyvisible --name "$1" 2>/dev/null; }
active_window() { xprop -root _NET_ACTIVE_WINDOW 2>/dev/null | awk '{print $NF}'; }
hex() { printf '0x%x' "$1"; }

# Another program's window, to take the focus from the tool as a user does.
xmessage -name kvx-other-window "another program" >/dev/null 2>&1 &
other_pid=$!
other=$(wait_for_window kvx-other-window) || fail "no other window"
focus_other() {
    xdotool windowactivate --sync "$other" >/dev/null 2>&1
    for _ in $(seq 20); do [ "$(active_window)" = "$(hex "$other")" ] && return 0; sleep 0.1; done
    fail "could not give the focus to another window"
}

# Starts our tool and waits for its window: the one titled window that is
# not in $not_ours.
not_ours=
start_and_check_window() {
    "$app" >"$work/app.log" 2>&1 &
    pid=$!
    win=
    for _ in $(seq 100); do
        win=$(window_ids "Updater Program" | grep -vx "${not_ours:-none}")
        [ -n "$win" ] && break
        kill -0 "$pid" 2>/dev/null || fail "the tool exited at once ($(cat "$work/app.log"))"
        sleep 0.1
    done
    [ -n "$win" ] || fail "no window titled 'Updater Program'"
    [ "$(echo "$win" | wc -l)" -eq 1 ] || fail "more than one window: $win"
}

# A second start hands its command line over and exits within a second; the
# running instance hears of it and brings its window to the front.
second_start_hands_over() { # what, args...
    local what=$1 windows start status elapsed
    shift
    windows=$(window_ids "Updater Program" | grep -cvx "$win")
    focus_other
    start=$(date +%s%N)
    timeout 5 "$app" "$@" >/dev/null 2>&1
    status=$?
    elapsed=$(( ($(date +%s%N) - start) / 1000000 ))
    [ "$status" -eq 0 ] || fail "$what: second instance exited with $status"
    [ "$elapsed" -lt 1000 ] || fail "$what: second instance took ${elapsed} ms"
    for _ in $(seq 20); do [ "$(active_window)" = "$(hex "$win")" ] && break; sleep 0.1; done
    [ "$(active_window)" = "$(hex "$win")" ] || fail "$what: the running window did not come to the front"
    [ "$(window_ids "Updater Program" | grep -cvx "$win")" -eq "$windows" ] || fail "$what: another window appeared"
    kill -0 "$pid" 2>/dev/null || fail "$what: the first instance died"
}

quits_cleanly_on() { # signal
    kill -"$1" "$pid"
    for _ in $(seq 30); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$pid" 2>/dev/null && fail "SIG$1 did not end the tool within 3 s"
    wait "$pid"
    status=$?
    pid=
    [ "$status" -eq 0 ] || fail "SIG$1 exit status $status"
}

# Another user's running tool neither stops ours nor hears our hand-over.
# Theirs starts first, so whatever it leaves in shared folders is theirs.
as_nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
if [ "$(id -u)" -eq 0 ] && "${as_nobody[@]}" true 2>/dev/null; then
    # Their copy of the tool, where they may run it (ours may lie in a
    # folder closed to them).
    theirs=$(mktemp -d)
    chmod 755 "$theirs"
    cp "$app" "$theirs/"
    mkdir -m 700 "$theirs/run"
    chown nobody:nogroup "$theirs/run"
    XDG_RUNTIME_DIR="$theirs/run" HOME="$theirs/run" "${as_nobody[@]}" "$theirs/$(basename "$app")" \
        >"$work/their.log" 2>&1 &
    their_pid=$!
    not_ours=$(wait_for_window "Updater Program") || fail "the other user's tool shows no window"

    start_and_check_window
    second_start_hands_over "beside another user's tool"
    kill -0 "$their_pid" 2>/dev/null || fail "the other user's tool died"

    quits_cleanly_on TERM
    stop_program "$their_pid"
    their_pid='' not_ours=''
else
    echo "note: cannot run a process as another user here; the part with another user's tool is left out"
fi

start_and_check_window

geometry=$(xwininfo -id "$win")
width=$(echo "$geometry" | awk '/Width:/ {print $2}')
height=$(echo "$geometry" | awk '/Height:/ {print $2}')
[ "$width" = 426 ] && [ "$height" = 176 ] || fail "client area is ${width}x${height}, not 426x176"

state=$(xprop -id "$win" _NET_WM_STATE 2>/dev/null)
echo "$state" | grep -q _NET_WM_STATE_ABOVE || fail "window is not always on top ($state)"

second_start_hands_over "behind another window" --second

# The second start gave the window the keyboard focus, on the right-hand
# button (OK): the keys reach it, and Tab moves the focus on.
expect_ring right "a second start"
keys Tab
expect_ring language "Tab after a second start"

# A minimised window comes back.
xdotool windowminimize --sync "$win" >/dev/null 2>&1
# The window manager may set the state a moment after the window went.
for _ in $(seq 20); do xprop -id "$win" WM_STATE | grep -q Iconic && break; sleep 0.1; done
xprop -id "$win" WM_STATE | grep -q Iconic || fail "the window did not minimise"
second_start_hands_over "minimised" "an argument with spaces" --third
xprop -id "$win" WM_STATE | grep -q Normal || fail "the minimised window did not come back"
# The focus is back on the right-hand button, where a fresh screen has it.
expect_ring right "a second start of the minimised window"
keys Tab
expect_ring language "Tab after the second start of the minimised window"

# A running instance that is stopped still lets a second start end at once;
# it hears of it when it runs again.
focus_other
kill -STOP "$pid"
start=$(date +%s%N)
timeout 5 "$app" --while-stopped >/dev/null 2>&1
status=$?
elapsed=$(( ($(date +%s%N) - start) / 1000000 ))
kill -CONT "$pid"
[ "$status" -eq 0 ] || fail "beside a stopped instance: second instance exited with $status"
[ "$elapsed" -lt 2000 ] || fail "beside a stopped instance: second instance took ${elapsed} ms"
for _ in $(seq 20); do [ "$(active_window)" = "$(hex "$win")" ] && break; sleep 0.1; done
[ "$(active_window)" = "$(hex "$win")" ] || fail "the resumed instance did not come to the front"

# SIGTERM quits through the message loop: clean exit status, socket removed.
quits_cleanly_on TERM
[ -e "$socket" ] && fail "socket left behind"

# A stale socket (as a crashed instance leaves it) neither stops the next
# start nor takes the hand-over meant for it.
python3 -c "import socket,sys; s=socket.socket(socket.AF_UNIX); s.bind(sys.argv[1])" "$socket"
start_and_check_window
second_start_hands_over "after a stale socket"
quits_cleanly_on INT

echo "PASS"
