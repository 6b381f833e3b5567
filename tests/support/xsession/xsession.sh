# Shared by the scripts that drive the real window: a private X server with
# a window manager, and helpers to find, grab, compare and click the window.
# Source it; set $work (a private folder) first. xsession_stop undoes it.
# shellcheck shell=bash disable=SC2154 # work: set by the caller

xsession_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

xsession_start() {
    # The server picks a free display itself and tells it through the pipe.
    # -noreset: by default the server resets whenever its last client leaves,
    # and a client connecting in that moment (the window manager while the
    # readiness poll disconnects) is dropped.
    Xvfb -displayfd 5 -screen 0 1024x768x24 -nolisten tcp -noreset 5>"$work/display" >/dev/null 2>&1 &
    xsession_xvfb=$!
    for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
    [ -s "$work/display" ] || return 1
    DISPLAY=":$(head -n 1 "$work/display")"
    export DISPLAY

    # A window manager, as on a desktop: it draws the native title bar.
    openbox --sm-disable >/dev/null 2>&1 &
    xsession_wm=$!
    for _ in $(seq 50); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
        sleep 0.1
    done
    return 1
}

xsession_stop() {
    kill "${xsession_wm:-}" 2>/dev/null
    kill "${xsession_xvfb:-}" 2>/dev/null
    wait "${xsession_wm:-}" "${xsession_xvfb:-}" 2>/dev/null
    return 0
}

# SIGTERM to a program on this display, and time to clean up before the
# display goes.
stop_program() {
    [ -n "${1:-}" ] || return 0
    kill -TERM "$1" 2>/dev/null || return 0
    for _ in $(seq 50); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$1" 2>/dev/null
    wait "$1" 2>/dev/null
    return 0
}

# Prints the id of the one visible window whose title contains $1.
wait_for_window() {
    local ids
    for _ in $(seq 100); do
        ids=$(xdotool search --onlyvisible --name "$1" 2>/dev/null)
        [ -n "$ids" ] && { echo "$ids" | head -n 1; return 0; }
        sleep 0.1
    done
    return 1
}

# The window manager's frame around a client: its ancestor just below the root.
frame_of() {
    local win=$1 parent root
    root=$(xwininfo -root | awk '/Window id:/ {print $4}')
    for _ in $(seq 10); do
        parent=$(xwininfo -tree -id "$win" | awk '/Parent window id:/ {print $4}')
        [ -z "$parent" ] || [ "$parent" = "$root" ] && break
        win=$parent
    done
    echo "$win"
}

grab() { import -window "$1" "$2" 2>/dev/null; }

# True once the window's content matches the picture, polled for up to $3
# tenths of a second; the last grab stays in $work/last.png.
wait_for_picture() {
    local win=$1 reference=$2 tenths=${3:-100}
    for _ in $(seq "$tenths"); do
        grab "$win" "$work/last.png" \
            && python3 "$xsession_dir/same-picture.py" "$work/last.png" "$reference" >/dev/null 2>&1 \
            && return 0
        sleep 0.1
    done
    return 1
}

# A single left click at (x, y) in the window's client area, once the window
# manager has made the window the active one, as a user clicks a window that
# has finished appearing (a click while a just-mapped window is still being
# framed and focused was once not delivered to it).
click_at() {
    local active
    for _ in $(seq 30); do
        active=$(xprop -root _NET_ACTIVE_WINDOW 2>/dev/null | awk '{print $NF}')
        [ "$((active))" = "$(($1))" ] && break
        sleep 0.1
    done
    xdotool mousemove --window "$1" "$2" "$3" click 1
}
