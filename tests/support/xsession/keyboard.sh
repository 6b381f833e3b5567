# The tool's window driven by the keyboard alone, with real key events
# (XTEST) to the window that has the focus, as a user without a pointer
# drives it. Shared by the Linux window test and the Windows one under Wine.
# Source it after xsession.sh; the caller sets $win and $work and defines
# fail and expect (screen, tenths, what).
# shellcheck shell=bash disable=SC2154 # win, work: set by the caller

# Keys go to the active window, as they do on a desktop: ours must be it.
keys() {
    local active
    for _ in $(seq 50); do
        active=$(xprop -root _NET_ACTIVE_WINDOW 2>/dev/null | awk '{print $NF}')
        [ "$((active))" = "$((win))" ] && break
        sleep 0.1
    done
    [ "$((active))" = "$((win))" ] || fail "the tool's window is not the active one ($active)"
    xdotool key --delay 100 "$@"
}

ring_on() {
    grab "$win" "$work/ring.png" && python3 "$xsession_dir/focus-ring.py" "$work/ring.png"
}

expect_ring() { # where, what
    local now
    for _ in $(seq 30); do
        now=$(ring_on)
        [ "$now" = "$1" ] && return 0
        sleep 0.1
    done
    fail "$2: the focus ring is on '$now', not on '$1'"
}

# The language list is a window of its own, named "menu", while it is open.
# Keys meant for the list wait until it shows; each close is seen before the
# next step, so that a key is never taken by the wrong one.
expect_list() { # open|closed, what
    local shown
    for _ in $(seq 50); do
        shown=closed
        [ -n "$(xdotool search --onlyvisible --name '^menu$' 2>/dev/null)" ] && shown=open
        [ "$shown" = "$1" ] && return 0
        sleep 0.1
    done
    fail "$2: the language list is $shown, not $1"
}

expect_title() { # title, what
    local now
    for _ in $(seq 30); do
        now=$(xdotool getwindowname "$win" 2>/dev/null)
        [ "$now" = "$1" ] && return 0
        sleep 0.1
    done
    fail "$2: the window is titled '$now', not '$1'"
}

# The program ends by itself within 10 s; its exit status must be 0.
expect_end() { # what
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$pid" 2>/dev/null && fail "$1: the program did not end"
    wait "$pid"
    local status=$?
    pid=
    [ "$status" -eq 0 ] || fail "$1: the program ended with $status"
}

# The language screen, the focus on OK: Tab and Shift+Tab go round the
# language choice and the buttons, the arrow keys and typing choose the
# language (the title follows it), and the list opens with Space, Return and
# Alt+Down; Escape closes the list and nothing else.
keyboard_language_screen() {
    local english="Updater Program" french="Programme de mise à jour"
    local german="Update-Programm" spanish="Programa de actualización"

    # The pointer rests in a corner, clear of the window and of the list,
    # whose item under a resting pointer would take the highlight (under
    # Wine the list's showing counts as the pointer's move).
    local corner
    read -r -a corner < <(xdotool getdisplaygeometry | awk '{print $1 - 1, $2 - 1}')
    xdotool mousemove "${corner[@]}"

    expect_ring right "the language screen starts on OK"
    keys Tab
    expect_ring language "Tab from OK, round to the language choice"
    keys Tab
    expect_ring left "Tab to Cancel"
    keys Tab
    expect_ring right "Tab to OK"
    keys shift+Tab
    expect_ring left "Shift+Tab to Cancel"
    keys shift+Tab
    expect_ring language "Shift+Tab to the language choice"

    keys Down
    expect_title "$french" "Down on the language choice"
    keys Up
    expect_title "$english" "Up on the language choice"
    keys d
    expect_title "$german" "typing d"
    keys e
    expect_title "$spanish" "typing e after Deutsch"
    keys e
    expect_title "$english" "typing e again, round the end"

    # The list takes the arrow keys while it is open: Escape closes it
    # without a choice and leaves the tool running.
    keys space
    expect_list open "Space on the language choice"
    keys Down Down Escape
    expect_list closed "Escape in the open list"
    kill -0 "$pid" 2>/dev/null || fail "Escape in the open list ended the tool"
    expect_title "$english" "the list closed with Escape"
    expect_ring language "the list closed with Escape"
    keys Return
    expect_list open "Return on the language choice"
    keys Down Return
    expect_list closed "Return in the open list"
    expect_title "$french" "the list opened with Return, one down, Return"
    keys alt+Down
    expect_list open "Alt+Down on the language choice"
    keys Up Return
    expect_list closed "Return in the list opened by Alt+Down"
    expect_title "$english" "the list opened with Alt+Down, one up, Return"

    keys Tab Tab
    expect_ring right "Tab twice from the language choice"
}

# Return held on the language screen presses OK once: the ready screen's
# Start, on the same button, does not take the key's repeats.
keyboard_held_return() { # what
    expect language_en 300 "$1"
    keys Tab Tab Tab
    expect_ring right "$1: Tab round to OK"
    xdotool keydown Return
    sleep 1.5
    xdotool keyup Return
    sleep 1
    kill -0 "$pid" 2>/dev/null || fail "$1: the held Return went on past the ready screen"
    expect ready_en 50 "$1: Return held, then let go"
}

# The whole update by the keyboard alone, on the demo's simulated mixer.
keyboard_whole_update() { # what
    expect language_en 300 "$1"
    keyboard_language_screen
    keys Return
    expect ready_en 100 "$1: Return on OK"
    expect_ring right "$1: the ready screen starts on Start"
    keys Return
    expect complete_en 600 "$1: Return on Start"
    expect_ring right "$1: the completion screen starts on OK"
    keys Return
    expect_end "$1: Return on the completion screen's OK"
    grep -Eq 'the mixer received [1-9][0-9]* reports' "$work/program.log" \
        || fail "$1: the mixer received nothing: $(cat "$work/program.log")"
}

# Escape on the ready screen closes the tool with nothing sent to the mixer.
keyboard_escape_on_ready() { # what
    expect language_en 300 "$1"
    keys Return
    expect ready_en 100 "$1: Return on OK"
    keys Escape
    expect_end "$1: Escape on the ready screen"
    grep -q 'the mixer received 0 reports' "$work/program.log" \
        || fail "$1: Escape sent something to the mixer: $(cat "$work/program.log")"
}
