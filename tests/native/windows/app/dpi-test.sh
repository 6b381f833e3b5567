#!/usr/bin/env bash
# The tool's window at 150 % and 200 % display scaling under Wine (LogPixels
# 144 and 192), as at 100 %: its client area is the design's 426 x 176 times
# the scale (or larger by the frame's rounding to whole logical pixels, that
# edge in the screen's colour), and each screen of the demo's whole update,
# brought back to 426 x 176, lays out as the 100 % reference (same lines of text, same
# places, the warning sign where it belongs). Prints the window's client and
# frame sizes at each scale. In a Wine prefix of its own (the scaling is the
# prefix's setting), made once in the build folder.
# Usage: dpi-test.sh BUILD_DIR REFERENCES
set -u
build="$(cd "$1" && pwd)"
references="$(cd "$2" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
wine_run="$here/../../../../tools/wine-run.sh"
# shellcheck source=../../../fail.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../../fail.sh"

demo_exe="$build/tools/kvx-demo/kvx-demo.exe"
[ -f "$demo_exe" ] || fail "kvx-demo.exe is not built in $build"

export KVX_WINEPREFIX="$build/wineprefix-dpi"
work=$(mktemp -d)
export LANG=C.UTF-8 LC_ALL=C.UTF-8 LANGUAGE=en
source "$here/../../../support/xsession/xsession.sh"
cleanup() { stop_program "${pid:-}"; xsession_stop; rm -rf "$work"; }
trap cleanup EXIT
xsession_start || fail "no X server or window manager"

set_dpi() {
    local key
    "$wine_run" wineserver -k 2>/dev/null
    "$wine_run" wineserver -w 2>/dev/null
    for key in 'HKCU\Control Panel\Desktop' 'HKLM\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts'; do
        "$wine_run" reg add "$key" /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1 || fail "cannot set LogPixels"
    done
    "$wine_run" wineserver -w 2>/dev/null
}

size_of() { xwininfo -id "$1" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}'; }

# The screen settles into the reference's layout within $2 seconds.
expect() { # reference, seconds
    local until=$((SECONDS + $2))
    while [ "$SECONDS" -le "$until" ]; do
        grab "$win" "$work/screen.png" \
            && python3 "$here/same-layout.py" "$work/screen.png" "$references/$1.png" >"$work/why" 2>&1 && return 0
        sleep 0.2
    done
    cp "$work/screen.png" "/tmp/dpi-$dpi-$1.png" 2>/dev/null
    fail "at $dpi dpi: not $1: $(cat "$work/why") (the grab: /tmp/dpi-$dpi-$1.png)"
}

failed=0
for dpi in 96 144 192; do
    set_dpi "$dpi"
    (cd "$work" && exec "$wine_run" "$demo_exe" --block-kib 64 --busy 3) >"$work/demo.log" 2>&1 &
    pid=$!
    win=""
    for _ in $(seq 300); do
        win=$(xdotool search --onlyvisible --name "Updater Program" 2>/dev/null | head -n 1)
        [ -n "$win" ] && break
        sleep 0.1
    done
    [ -n "$win" ] || fail "at $dpi dpi: no window ($(cat "$work/demo.log"))"

    sleep 2
    client=$(size_of "$win")
    frame=$(size_of "$(frame_of "$win")")
    want="$(( (426 * dpi + 48) / 96 ))x$(( (176 * dpi + 48) / 96 ))"
    echo "$dpi dpi: client $client, frame $frame (the design: $want)"
    # The framework keeps the native frame in whole logical pixels: where a
    # side of the frame is not (Wine's 3 px at 200 %), the client comes out
    # larger than the design by that side's rounding, less than the scale.
    # What lies beyond the design's area must then be the screen's colour.
    read -r cw ch <<<"${client/x/ }"
    read -r ww wh <<<"${want/x/ }"
    slack=$(( (dpi + 95) / 96 - 1 ))
    if [ "$cw" -lt "$ww" ] || [ "$ch" -lt "$wh" ] || [ "$cw" -gt $((ww + 2 * slack)) ] || [ "$ch" -gt $((wh + 2 * slack)) ]; then
        echo "FAIL: at $dpi dpi the window's client area is $client, not $want"
        failed=1
    elif [ "$client" != "$want" ]; then
        sleep 2
        grab "$win" "$work/edge.png" || fail "at $dpi dpi: cannot grab the window"
        edge=$( { [ "$cw" -eq "$ww" ] || convert "$work/edge.png" -crop "$((cw - ww))x${ch}+${ww}+0" +repage -unique-colors txt:-
                  [ "$ch" -eq "$wh" ] || convert "$work/edge.png" -crop "${cw}x$((ch - wh))+0+${wh}" +repage -unique-colors txt:-; } \
                | awk '!/^#/ {print $3}' | sort -u | tr '\n' ' ')
        [ "$edge" = "#EAEAEA " ] || { echo "FAIL: at $dpi dpi the window's edge beyond the design's $want is $edge, not the screen's #EAEAEA"; failed=1; }
    fi
    expect language_en 60

    # OK and Start sit at (356, 146) of the design, scaled.
    click_at "$win" $(( 356 * dpi / 96 )) $(( 146 * dpi / 96 ))
    expect ready_en 30
    click_at "$win" $(( 356 * dpi / 96 )) $(( 146 * dpi / 96 ))
    expect complete_en 90

    stop_program "$pid"
    pid=
    "$wine_run" wineserver -w 2>/dev/null || true
done
set_dpi 96
[ "$failed" -eq 0 ] || exit 1
echo "PASS"
