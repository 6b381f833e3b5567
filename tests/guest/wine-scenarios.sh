#!/usr/bin/env bash
# Runs in the guest, as root, in a chroot on the host's root: the Windows
# build of the tool under the host's Wine, on Wine's own HID stack (winebus's
# udev bus over the guest's hidraw nodes, then SetupAPI and hid.dll). The
# set-up (udevd, Xvfb) and the helpers are scenarios.sh's; the screens are
# compared with the Windows references. Writes one PASS or FAIL line per
# scenario to /tmp/out/results.txt.
#
# Needs from env.sh, besides what scenarios.sh needs: WINE_APP (the tool's
# .exe, with the package beside it), WINE_UPD (kvx-upd.exe), WINE_HOLDER
# (a program that holds a hidden window) and WINE_PREFIX_TEMPLATE (a prefix
# made on the host with winebus's "Enable SDL" set to 0).
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scenarios.sh
SCENARIOS_DEFINE_ONLY=1 . "$here/scenarios.sh"
REFERENCES=/tmp/out/reference/windows

[ -n "${WINE_APP:-}" ] && [ -d "${WINE_PREFIX_TEMPLATE:-}" ] \
    || { echo "FAIL setup: no Windows tool or Wine prefix given" >>"$results"; exit 1; }

# The programs run from the guest's own memory: Wine's mapping of a program
# read through the shared folder faults at its first instruction.
mkdir -p /tmp/win
cp "$WINE_APP" "$WINE_UPD" "$WINE_HOLDER" "$(dirname "$WINE_APP")/$PACKAGE_FILE" /tmp/win/
WINE_APP="/tmp/win/${WINE_APP##*/}" WINE_UPD="/tmp/win/${WINE_UPD##*/}" WINE_HOLDER="/tmp/win/${WINE_HOLDER##*/}"

# The prefix as links to the host's copy, which the guest may not write,
# with its registry and folders of its own.
export WINEPREFIX=/tmp/wineprefix WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
cp -rs "$WINE_PREFIX_TEMPLATE/." "$WINEPREFIX/"
for f in system.reg user.reg userdef.reg; do
    rm -f "$WINEPREFIX/$f" && cp "$WINE_PREFIX_TEMPLATE/$f" "$WINEPREFIX/$f"
done
# Wine's start in the guest takes long under emulation: its server and
# services come up once, before the first scenario's clock runs, and a
# program that waits on its input keeps them up between the tool's starts.
# So does its desktop process, which the first window of a session starts
# and Wine ends a while after the last window goes: a hidden window holds it
# (once, started with each tool, it never came up in 8 minutes). They run
# without traces; the tool's own file calls are traced, to show which
# devices it opened.
export WINEDEBUG=-all
wine_holder='' desktop_holder=''
wine_up() {
    local start; start=$(now_ms)
    # Wine's HID stack (winebus, plug and play) logs into the results.
    sleep 100000 | WINEDEBUG=+hid,+plugplay,+setupapi wine cmd >"$out/wine-services.log" 2>&1 &
    wine_holder=$!
    WINEDEBUG=+hid,+plugplay,+setupapi timeout 240 wine cmd /c exit >>"$out/wine-services-start.log" 2>&1 || return 1
    log "Wine's services up in $(( $(now_ms) - start )) ms"
    start=$(now_ms)
    wine "$WINE_HOLDER" --hold >"$out/wine-desktop.log" 2>&1 &
    desktop_holder=$!
    local _
    # Its output is Windows text: the line ends in CR LF.
    for _ in $(seq 2400); do grep -q '^holding' "$out/wine-desktop.log" && break; nap 0.1; done
    grep -q '^holding' "$out/wine-desktop.log" || { log "Wine's desktop did not start: $(wine_processes)"; return 1; }
    log "Wine's desktop up in $(( $(now_ms) - start )) ms"
}

# The Wine processes with what each waits in, for a start that hangs.
wine_processes() {
    ps -eo pid,stat,wchan:24,etime,args 2>/dev/null | grep -iE 'wine|\.exe' | grep -v grep | cut -c1-160
}

# The log (a trace) goes to the guest's tmpfs: a line at a time over the
# shared folder would slow the tool down.
start_wine_app() { # name
    WINEDEBUG=-all,trace+file wine "$WINE_APP" >"/tmp/wine-$1.log" 2>&1 &
    app_pid=$!
    # The first window of a Wine session waits for Wine's desktop process to
    # start, which takes minutes under emulation.
    win=$("$WATCH" window "Updater Program" 480) || { log "no window: $(wine_processes)"; return 1; }
    log "window $win"
}

# What Windows path the tool opened with CreateFile, one per line.
opened_paths() { # log
    grep -o 'CreateFileW L"[^"]*hid#[^"]*"' "$1" 2>/dev/null | sort -u
}

# The other device was never opened by the tool: no CreateFile on its path.
other_untouched() { # log
    ! opened_paths "$1" | grep -qi 'vid_046d&pid_c31c'
}

mixer_opened() { # log
    opened_paths "$1" | grep -qi "vid_${MIXER_VENDOR}&pid_${MIXER_PRODUCT}"
}

end_wine_app() {
    [ -n "$app_pid" ] && { kill -KILL "$app_pid" 2>/dev/null; wait "$app_pid" 2>/dev/null; app_pid=; }
    # What the tool opened and said, without the rest of the trace.
    local f
    for f in /tmp/wine-*.log; do
        [ -f "$f" ] || continue
        grep -v ':trace:' "$f" >"$out/${f##*/}"
        opened_paths "$f" >"$out/${f##*/}.opened"
        tail -n 200 "$f" >"$out/${f##*/}.last"
    done
    return 0
}

#==============================================================================
# kvx-upd.exe list, without a window: the USB gadget mixer through Wine's HID
# stack with version 1.23, and nothing else opened.
scenario_wine_list() {
    start_other_device || { note="the other uhid device did not start"; return 1; }
    start_usb_mixer wine-list || { note="the USB gadget mixer did not start"; return 1; }
    # Wine offers a new device a while after udev has it: a list that finds
    # none is tried again. Its trace shows which devices it opened.
    local start status try
    for try in 1 2 3 4; do
        start=$(now_ms)
        WINEDEBUG=-all,err+all,+seh,trace+file,+setupapi,+hid,+hidp timeout 400 wine "$WINE_UPD" list >/tmp/wine-list.log 2>&1
        status=$?
        opened_paths /tmp/wine-list.log >"$out/wine-list.opened"
        grep -E ':(setupapi|hid|hidp|seh):|:err:|hid#' /tmp/wine-list.log >"$out/wine-list-$try.hid.log"
        log "wl: try $try: exit $status after $(( $(now_ms) - start )) ms, opened: $(tr '\n' ' ' <"$out/wine-list.opened")"
        [ "$status" -eq 1 ] || break
        nap 15
    done
    [ "$status" -eq 0 ] || { note="list: exit $status"; return 1; }
    grep -q "  0x$MIXER_VENDOR:0x$MIXER_PRODUCT  version 1.23  ok" /tmp/wine-list.log \
        || { note="list did not show the mixer with version 1.23"; return 1; }
    mixer_opened /tmp/wine-list.log || { note="the trace shows no CreateFile on the mixer"; return 1; }
    other_untouched /tmp/wine-list.log || { note="kvx-upd opened the other HID device"; return 1; }
    stop_usb_mixer
    stop_other_device
}

#==============================================================================
# The USB gadget mixer with a second HID device beside it: found, shown with
# its release number 1.23, updated byte for byte; the other device untouched.
scenario_wine_usb() {
    start_other_device || { note="the other uhid device did not start"; return 1; }
    start_usb_mixer wine-usb || { note="the USB gadget mixer did not start"; return 1; }
    start_wine_app usb || { note="no window: $(grep -v ":trace:" /tmp/wine-usb.log | tail -c 300)"; return 1; }
    wait_for_screen w1 120 language_en || { note="language screen did not show"; return 1; }
    click $right_button
    wait_for_screen w1 60 ready_en "${version_rows[@]}" || { note="ready screen did not show"; return 1; }
    # The version line by itself: the update goes on either way, so that one
    # run tells both.
    local version_note=""
    "$WATCH" wait "$win" "$REFERENCES/ready_123_en.png" 5 --save "$out/w1-not-ready_123_en.png" >/dev/null \
        || version_note="the ready screen did not show version 1.23; "
    press_start w1 ready_en "${version_rows[@]}" || { note="${version_note}press lost: Start was not taken"; return 1; }
    local start; start=$(now_ms)
    wait_for_screen w1 180 complete_en || { note="${version_note}complete screen did not show"; return 1; }
    log "w1: transfer and completion took $(( $(now_ms) - start )) ms"
    mixer_opened "/tmp/wine-usb.log" || { note="the trace shows no CreateFile on the mixer"; return 1; }
    other_untouched "/tmp/wine-usb.log" || { note="the tool opened the other HID device"; return 1; }
    end_wine_app
    stop_usb_mixer
    stop_other_device
    check_received "$out/mixer-wine-usb" 1 || return 1
    [ -z "$version_note" ] || { note="$version_note"; return 1; }
}

# The uhid mixer (version 0.00: Wine takes the release number from a USB
# parent, which a uhid device has not), gone in the middle of the first
# block: the error screen within 2 s.
scenario_wine_unplug() {
    start_mixer wine-unplug --remove-at 1:20 || { note="uhid mixer did not start"; return 1; }
    start_wine_app unplug || { note="no window"; return 1; }
    wait_for_screen w2 120 language_en || { note="language screen did not show"; return 1; }
    click $right_button
    wait_for_screen w2 60 ready_en "${version_rows[@]}" || { note="ready screen did not show"; return 1; }
    local version_note=""
    "$WATCH" wait "$win" "$REFERENCES/ready_000_en.png" 5 --save "$out/w2-not-ready_000_en.png" >/dev/null \
        || version_note="the ready screen did not show version 0.00; "
    local watch_out="$out/w2-error-watch.txt"
    "$WATCH" wait "$win" "$REFERENCES/error_en.png" 90 --save "$out/w2-not-error_en.png" --announce 1 >"$watch_out" &
    local watch_pid=$!
    for _ in $(seq 200); do has_line "$watch_out" watching && break; nap 0.1; done
    press_start w2 ready_en "${version_rows[@]}" || { note="${version_note}press lost: Start was not taken"; return 1; }
    wait "$watch_pid" || { note="${version_note}removal during the transfer did not end on the error screen"; return 1; }
    local error_at
    error_at=$(sed -n 's/^shown after .* (at \([0-9]*\))$/\1/p' "$watch_out")
    [ -n "$error_at" ] || { note="the watch did not say when the error screen showed"; return 1; }
    stop_mixer self || { note="mixer did not remove itself"; return 1; }
    local removed_at
    removed_at=$(awk '/^removed at/ { print $3 }' "$out/mixer-wine-unplug/stdout")
    [ -n "$removed_at" ] || { note="the mixer was not removed by its fault"; return 1; }
    log "w2: error screen at most $(( error_at - removed_at )) ms after the removal"
    [ $(( error_at - removed_at )) -le 2000 ] \
        || { note="error screen $(( error_at - removed_at )) ms after the removal, more than 2 s"; return 1; }
    nap 1
    shows error_en || { note="the error screen did not stay"; return 1; }
    end_wine_app
    local summary="$out/mixer-wine-unplug/summary.txt"
    grep -q '^started 1$' "$summary" || { note="the transfer never started"; return 1; }
    grep -q "^violations 0$" "$summary" || { note="protocol violations before the removal"; return 1; }
    grep -q "^finished 0$" "$summary" || { note="finished although removed"; return 1; }
    [ -z "$version_note" ] || { note="$version_note"; return 1; }
}

wine_up || { echo "FAIL setup: Wine did not start" >>"$results"; exit 1; }

for scenario in ${SCENARIOS:-wine_list wine_usb wine_unplug}; do
    note=""
    log "== $scenario"
    "scenario_$scenario"; ok=$?
    result "$scenario" "$ok" "$note"
    end_wine_app
    cleanup_scenario
done

kill "$desktop_holder" "$wine_holder" 2>/dev/null
timeout 20 wineserver -k 2>/dev/null
log "scenarios done"
