#!/usr/bin/env bash
# Runs in the guest, as root, in a chroot on the host's root: every
# scenario against the shipped executable, reading its screen as a user
# would (screenshots compared with tests/reference). Writes one PASS or FAIL
# line per scenario to /tmp/out/results.txt. Every wait has a limit.
#
# Needs from env.sh: APP, MIXER, WATCH, UPD, RULE, MIXER_HID_ID, REFERENCES,
# WRITTEN_BLOCKS, SKIPPED_BLOCKS, PACKAGE_FILE.
set -u
out=/tmp/out
results="$out/results.txt"
: >"$results"
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
export HOME=/root XDG_RUNTIME_DIR=/tmp/run LANGUAGE=en LANG=C.UTF-8 LC_ALL='' LC_MESSAGES=''
export SYSTEMD_IGNORE_CHROOT=1
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# Sleeping and timing without a process each: every process start costs
# much under software emulation.
mkfifo /tmp/sleep.fifo && exec 9<>/tmp/sleep.fifo
nap() { read -r -t "$1" -u 9 _; true; }
now_ms() { local s=${EPOCHREALTIME/./}; echo $(( s / 1000 )); }
t0=$(now_ms)
log() { echo "[$(( $(now_ms) - t0 )) ms] $*"; }

#==============================================================================
# udevd with the project's rule, as on a desktop.
mount -t tmpfs tmpfs /etc/udev/rules.d
cp "$RULE" /etc/udev/rules.d/
/lib/systemd/systemd-udevd --daemon || log "systemd-udevd did not start"
timeout 20 udevadm settle
log "udevd running"

export DISPLAY=:1
# -noreset: the server would otherwise reset each time its last client
# leaves (the tool between scenarios, a watch or xdotool), dropping a client
# that connects in that moment.
Xvfb :1 -screen 0 1024x768x24 -nolisten tcp -noreset -ac >/dev/null 2>&1 &
for _ in $(seq 300); do [ -e /tmp/.X11-unix/X1 ] && break; nap 0.1; done
timeout 20 xdpyinfo >/dev/null 2>&1 || { echo "FAIL setup: Xvfb did not start" >>"$results"; exit 1; }
log "Xvfb up"

#==============================================================================
# The window's two buttons: OK and Start sit at the right.
right_button="356 146"
# The progress bar's row, and the version line of the ready screen, where the
# screen legitimately differs from its reference here (the uhid mixer's
# version reads 0.00: hidapi finds no USB parent to take it from).
progress_rows=(--ignore "0,74,425,101")
version_rows=(--ignore "60,66,425,80")

mixer_pid='' app_pid='' win='' mixer_node=''

has_line() { # file, line
    local l
    [ -f "$1" ] || return 1
    while read -r l; do [ "$l" = "$2" ] && return 0; done <"$1"
    return 1
}

start_mixer() { # name, options...
    local name="$1"; shift
    mkdir -p "$out/mixer-$name"
    "$MIXER" "$out/mixer-$name" "$@" >"$out/mixer-$name/stdout" 2>&1 &
    mixer_pid=$!
    for _ in $(seq 100); do has_line "$out/mixer-$name/stdout" created && break; nap 0.1; done
    has_line "$out/mixer-$name/stdout" created || { log "mixer $name did not start"; return 1; }
    timeout 20 udevadm settle
    local node
    node=$(grep -l "HID_ID=$MIXER_HID_ID" /sys/class/hidraw/*/device/uevent 2>/dev/null | head -n 1)
    node=${node%/device/uevent}; node=/dev/${node##*/}
    mixer_node=$node
    log "mixer $name created as $node: $(stat -c '%U:%G %a' "$node" 2>&1), $(udevadm info -q property "$node" 2>/dev/null | grep -E '^(TAGS|CURRENT_TAGS)=' | tr '\n' ' ')"
}

stop_mixer() { # waits for the mixer to end; sends SIGTERM first unless "self"
    [ -n "$mixer_pid" ] || return 0
    [ "${1:-}" = self ] || kill -TERM "$mixer_pid" 2>/dev/null
    for _ in $(seq 100); do kill -0 "$mixer_pid" 2>/dev/null || break; nap 0.1; done
    if kill -0 "$mixer_pid" 2>/dev/null; then
        kill -KILL "$mixer_pid"; mixer_pid=; return 1
    fi
    wait "$mixer_pid"; local status=$?
    mixer_pid=
    timeout 20 udevadm settle
    return $status
}

start_app() { # name [user]
    if [ -n "${2:-}" ]; then
        local home="/tmp/home-$2"
        mkdir -p "$home" && chmod 700 "$home" && chown "$2" "$home"
        HOME="$home" XDG_RUNTIME_DIR="$home" setpriv --reuid="$2" --regid="$(id -g "$2")" --clear-groups "$APP" >"$out/app-$1.log" 2>&1 &
    else
        "$APP" >"$out/app-$1.log" 2>&1 &
    fi
    app_pid=$!
    win=$("$WATCH" window "Updater Program" 60) || { log "no window"; return 1; }
    log "window $win"
}

# SIGTERM, as the system's quit; the tool must end cleanly within limit_ms.
quit_app() { # limit_ms
    local start; start=$(now_ms)
    kill -TERM "$app_pid" 2>/dev/null
    while kill -0 "$app_pid" 2>/dev/null && [ $(( $(now_ms) - start )) -lt 5000 ]; do nap 0.01; done
    local elapsed=$(( $(now_ms) - start ))
    if kill -0 "$app_pid" 2>/dev/null; then kill -KILL "$app_pid"; wait "$app_pid"; app_pid=; quit_note="still running 5 s after SIGTERM"; return 1; fi
    wait "$app_pid"; local status=$?
    app_pid=
    quit_note="exit status $status after ${elapsed} ms"
    log "tool ended: $quit_note"
    [ "$status" -eq 0 ] && [ "$elapsed" -le "$1" ]
}

shows() { # screen, options...
    local screen="$1"; shift
    "$WATCH" wait "$win" "$REFERENCES/$screen.png" 0 "$@" >/dev/null
}

wait_for_screen() { # tag for the log, limit in s, screen, options...
    local tag="$1" limit="$2" screen="$3"; shift 3
    local said
    said=$("$WATCH" wait "$win" "$REFERENCES/$screen.png" "$limit" "$@" --save "$out/$tag-not-$screen.png")
    local status=$?
    kill -0 "$app_pid" 2>/dev/null || { log "$tag: the tool has gone"; return 1; }
    log "$tag: $screen: $said"
    return $status
}

click() { # x y
    xdotool mousemove --window "$win" "$1" "$2" click 1
}

# Start, pressed once right after the ready screen showed, with the pointer
# where the press on OK left it (a still pointer over a button whose text the
# screen change replaced). The tool must take that one press: a ready screen
# still showing 3 s later fails the scenario as "press lost".
press_start() { # tag, ready screen, options...
    local tag="$1"; shift
    click $right_button
    for _ in 1 2 3 4 5 6; do
        nap 0.5
        shows "$@" || return 0
    done
    log "$tag: press lost: the ready screen still shows 3 s after Start (pointer not moved)"
    return 1
}

# The mixer received every written block byte for byte and nothing of a
# skipped one, without a protocol violation.
check_received() { # record folder, expect finished (1 or 0)
    local rec="$1" summary="$1/summary.txt"
    [ -f "$summary" ] || { note="no mixer record"; return 1; }
    grep -q "^violations 0$" "$summary" || { note="protocol violations: $(grep '^violation ' "$summary" | head -n 3 | tr '\n' ';')"; return 1; }
    grep -q "^framing-faults 0$" "$summary" || { note="reports of another size than 64 + the report id"; return 1; }
    grep -q "^finished $2$" "$summary" || { note="finished is not $2"; return 1; }
    for b in $WRITTEN_BLOCKS; do
        cmp -s "$rec/block-$b.bin" "$out/data/block-$b.bin" || { note="block $b differs from the package"; return 1; }
    done
    for b in $SKIPPED_BLOCKS; do
        [ ! -s "$rec/block-$b.bin" ] || { note="skipped block $b received data"; return 1; }
    done
}

result() { # scenario, ok, reason
    if [ "$2" = 0 ]; then echo "PASS $1" >>"$results"; log "PASS $1"; else echo "FAIL $1: $3" >>"$results"; log "FAIL $1: $3"; fi
}

cleanup_scenario() {
    [ -n "$app_pid" ] && { kill -KILL "$app_pid" 2>/dev/null; wait "$app_pid" 2>/dev/null; app_pid=; }
    [ -n "$mixer_pid" ] && stop_mixer
    [ -n "$other_pid" ] && stop_other_device
    pidof systemd-udevd >/dev/null || /lib/systemd/systemd-udevd --daemon
    [ -d "$gadget" ] && stop_usb_mixer
}

#==============================================================================
scenario_present() {
    start_mixer present || { note="uhid mixer did not start"; return 1; }
    start_app present || { note="no window"; return 1; }
    wait_for_screen s1 20 language_en || { note="language screen did not show"; return 1; }
    click $right_button
    wait_for_screen s1 20 ready_en "${version_rows[@]}" || { note="ready screen did not show"; return 1; }
    press_start s1 ready_en "${version_rows[@]}" || { note="press lost: Start under a still pointer was not taken"; return 1; }
    local start; start=$(now_ms)
    wait_for_screen s1 60 complete_en || { note="complete screen did not show"; return 1; }
    log "s1: transfer and completion took $(( $(now_ms) - start )) ms"
    quit_app 1000 || { note="quit: $quit_note"; return 1; }
    stop_mixer || { note="mixer did not end cleanly"; return 1; }
    check_received "$out/mixer-present" 1
}

scenario_hotplug() {
    start_app hotplug || { note="no window"; return 1; }
    wait_for_screen s2 20 language_en || { note="language screen did not show"; return 1; }
    click $right_button
    wait_for_screen s2 20 how_to_update_en || { note="not-recognised screen did not show"; return 1; }
    start_mixer hotplug-1 || { note="uhid mixer did not start"; return 1; }
    wait_for_screen s2 20 ready_en "${version_rows[@]}" || { note="arrival did not switch to the ready screen"; return 1; }
    stop_mixer || { note="mixer did not end cleanly"; return 1; }
    wait_for_screen s2 20 how_to_update_en || { note="removal did not switch back"; return 1; }
    # Gone in the middle of the first block (its 66 chunks).
    start_mixer hotplug-2 --remove-at 1:20 || { note="uhid mixer did not start again"; return 1; }
    wait_for_screen s2 20 ready_en "${version_rows[@]}" || { note="second arrival did not switch to the ready screen"; return 1; }
    # Watching from before Start, so that the time the error screen first
    # shows is the watch's, not the end of a watch started late.
    local watch_out="$out/s2-error-watch.txt"
    "$WATCH" wait "$win" "$REFERENCES/error_en.png" 40 --save "$out/s2-not-error_en.png" --announce 1 >"$watch_out" &
    local watch_pid=$!
    for _ in $(seq 200); do has_line "$watch_out" watching && break; nap 0.1; done
    press_start s2 ready_en "${version_rows[@]}" || { note="press lost: Start under a still pointer was not taken"; return 1; }
    wait "$watch_pid" || { note="removal during the transfer did not end on the error screen"; return 1; }
    log "s2: error_en: $(tail -n 1 "$watch_out")"
    local error_at
    error_at=$(sed -n 's/^shown after .* (at \([0-9]*\))$/\1/p' "$watch_out")
    [ -n "$error_at" ] || { note="the watch did not say when the error screen showed"; return 1; }
    stop_mixer self || { note="mixer did not remove itself"; return 1; }
    local removed_at
    removed_at=$(awk '/^removed at/ { print $3 }' "$out/mixer-hotplug-2/stdout")
    [ -n "$removed_at" ] || { note="the mixer was not removed by its fault"; return 1; }
    log "s2: error screen at most $(( error_at - removed_at )) ms after the removal"
    # Gone is gone: no waiting out the protocol's limits on a frozen bar.
    [ $(( error_at - removed_at )) -le 2000 ] \
        || { note="error screen $(( error_at - removed_at )) ms after the removal, more than 2 s"; return 1; }
    nap 1
    shows error_en || { note="the error screen did not stay"; return 1; }
    quit_app 1000 || { note="quit after the error: $quit_note"; return 1; }
    grep -q '^started 1$' "$out/mixer-hotplug-2/summary.txt" || { note="the transfer never started"; return 1; }
    check_received_partial
}

check_received_partial() {
    local summary="$out/mixer-hotplug-2/summary.txt"
    grep -q "^violations 0$" "$summary" || { note="protocol violations before the removal"; return 1; }
    grep -q "^finished 0$" "$summary" || { note="finished although removed"; return 1; }
}

scenario_busy() {
    start_mixer busy --busy-forever || { note="uhid mixer did not start"; return 1; }
    start_app busy || { note="no window"; return 1; }
    wait_for_screen s3 20 language_en || { note="language screen did not show"; return 1; }
    click $right_button
    wait_for_screen s3 20 ready_en "${version_rows[@]}" || { note="ready screen did not show"; return 1; }
    press_start s3 ready_en "${version_rows[@]}" || { note="press lost: Start under a still pointer was not taken"; return 1; }
    wait_for_screen s3 20 updating_50_en "${progress_rows[@]}" || { note="updating screen did not show"; return 1; }
    # It keeps waiting while the mixer keeps answering busy.
    "$WATCH" hold "$win" "$REFERENCES/updating_50_en.png" 5 "${progress_rows[@]}" --save "$out/s3-left-updating.png" \
        || { note="left the updating screen while the mixer was busy"; return 1; }
    log "s3: still updating after 5 s of busy replies"
    quit_app 1000 || { note="SIGTERM while updating: $quit_note"; return 1; }
    stop_mixer || { note="mixer did not end cleanly"; return 1; }
    local summary="$out/mixer-busy/summary.txt" finishes
    finishes=$(awk '/^finish-reports/ { print $2 }' "$summary")
    log "s3: $finishes finish reports answered busy"
    [ "${finishes:-0}" -ge 2 ] || { note="the tool did not keep asking ($finishes finish reports)"; return 1; }
    grep -q "^violations 0$" "$summary" || { note="protocol violations"; return 1; }
}

# A user's sequence with a still pointer: OK, a pause, a screenshot taken by
# another client (it grabs the server while it reads the window), then Start
# where OK was. The Start press must be taken.
still_pointer_once() { # try
    local try="$1"
    start_app "still-pointer-$try" || { note="no window"; return 1; }
    wait_for_screen s7 20 language_en || { note="language screen did not show"; return 1; }
    click $right_button
    nap 2
    import -window "$win" "$out/s7-shot-$try.png" || { note="import failed"; return 1; }
    log "s7: screenshot $try taken"
    click $right_button
    local taken=0
    for _ in 1 2 3 4 5 6; do
        nap 0.5
        shows ready_en "${version_rows[@]}" || { taken=1; break; }
    done
    if [ "$taken" = 0 ]; then
        # Another event for the window, the pointer still: does the press come then?
        xprop -id "$win" -f _KVX_POKE 32c -set _KVX_POKE 1
        nap 3
        shows ready_en "${version_rows[@]}" || log "s7: the press was taken once another event reached the window"
        note="press lost: Start after the screenshot was not taken (try $try)"; return 1
    fi
    wait_for_screen s7 60 complete_en || { note="complete screen did not show (try $try)"; return 1; }
    # The quit's own limit is the busy scenario's subject.
    quit_app 5000 || { note="quit: $quit_note"; return 1; }
}

scenario_still_pointer() {
    start_mixer still-pointer-1 || { note="uhid mixer did not start"; return 1; }
    still_pointer_once 1 || return 1
    stop_mixer || { note="mixer did not end cleanly"; return 1; }
    check_received "$out/mixer-still-pointer-1" 1
}

#==============================================================================
# Device access: the tool opens only the mixer, notices a removal that udev
# never reported, and tells an ordinary user who may not open the mixer,
# until an ACL (as logind gives the seat's user) lets it in.
other_pid=

start_other_device() { # a HID device with other ids beside the mixer
    mkdir -p "$out/other"
    "$MIXER" "$out/other" --ids 046d:c31c >"$out/other/stdout" 2>&1 &
    other_pid=$!
    for _ in $(seq 100); do has_line "$out/other/stdout" created && break; nap 0.1; done
    has_line "$out/other/stdout" created
}

stop_other_device() {
    [ -n "$other_pid" ] || return 0
    kill -TERM "$other_pid" 2>/dev/null; wait "$other_pid" 2>/dev/null; other_pid=
}

scenario_only_mixer() {
    start_other_device || { note="the other uhid device did not start"; return 1; }
    start_mixer only-mixer || { note="uhid mixer did not start"; return 1; }
    start_app only-mixer || { note="no window"; return 1; }
    wait_for_screen s4 20 language_en || { note="language screen did not show"; return 1; }
    click $right_button
    wait_for_screen s4 20 ready_en "${version_rows[@]}" || { note="ready screen did not show"; return 1; }
    has_line "$out/mixer-only-mixer/stdout" opened || { note="the mixer was never opened"; return 1; }
    has_line "$out/other/stdout" opened && { note="the tool opened the other HID device"; return 1; }
    # udevd stops, the mixer goes: no removal event comes, the node's end tells.
    udevadm control --exit
    for _ in $(seq 50); do pidof systemd-udevd >/dev/null || break; nap 0.1; done
    pidof systemd-udevd >/dev/null && { note="udevd did not stop"; return 1; }
    kill -TERM "$mixer_pid"; wait "$mixer_pid"; mixer_pid=
    [ -e "$mixer_node" ] && log "s4: $mixer_node is still there"
    wait_for_screen s4 20 how_to_update_en || { note="a removal without a udev event was not noticed"; return 1; }
    /lib/systemd/systemd-udevd --daemon || { note="udevd did not start again"; return 1; }
    timeout 20 udevadm settle
    quit_app 1000 || { note="quit: $quit_note"; return 1; }
    has_line "$out/other/stdout" opened && { note="the tool opened the other HID device"; return 1; }
    stop_other_device
    return 0
}

scenario_access() {
    start_mixer access || { note="uhid mixer did not start"; return 1; }
    local user=nobody
    start_app access "$user" || { note="no window for $user"; return 1; }
    wait_for_screen s5 20 language_en || { note="language screen did not show"; return 1; }
    click $right_button
    wait_for_screen s5 20 how_to_update_denied_en || { note="the not-recognised screen did not say the mixer may not be opened"; return 1; }
    grep -qF "$mixer_node" "$out/app-access.log" || { note="standard error did not name $mixer_node"; return 1; }
    setfacl -m "u:$user:rw" "$mixer_node" || { note="setfacl failed"; return 1; }
    local start; start=$(now_ms)
    wait_for_screen s5 20 ready_en "${version_rows[@]}" || { note="the ACL did not let the tool in without a restart"; return 1; }
    log "s5: taken $(( $(now_ms) - start )) ms after the ACL"
    press_start s5 ready_en "${version_rows[@]}" || { note="press lost: Start under a still pointer was not taken"; return 1; }
    wait_for_screen s5 60 complete_en || { note="complete screen did not show"; return 1; }
    quit_app 1000 || { note="quit: $quit_note"; return 1; }
    stop_mixer || { note="mixer did not end cleanly"; return 1; }
    check_received "$out/mixer-access" 1
}

#==============================================================================
# A real USB mixer: a HID gadget on the dummy host controller with the
# mixer's ids and release 1.23, answering through the same protocol code.
gadget=/sys/kernel/config/usb_gadget/kvx

start_usb_mixer() { # name
    local name="$1"
    mountpoint -q /sys/kernel/config || mount -t configfs none /sys/kernel/config || return 1
    mkdir -p "$gadget" && cd "$gadget" || return 1
    echo "0x$MIXER_VENDOR" >idVendor; echo "0x$MIXER_PRODUCT" >idProduct; echo 0x0123 >bcdDevice; echo 0x0200 >bcdUSB
    mkdir -p strings/0x409 && echo KVX >strings/0x409/manufacturer && echo KVX-V47 >strings/0x409/product
    mkdir -p functions/hid.usb0 || { cd /; return 1; }
    echo 0 >functions/hid.usb0/protocol; echo 0 >functions/hid.usb0/subclass; echo 64 >functions/hid.usb0/report_length
    # Vendor page, one 64-byte input and one 64-byte output report, as the uhid mixer.
    printf '\x06\x00\xff\x09\x01\xa1\x01\x09\x02\x15\x00\x26\xff\x00\x75\x08\x95\x40\x81\x02\x09\x03\x15\x00\x26\xff\x00\x75\x08\x95\x40\x91\x02\xc0' >functions/hid.usb0/report_desc
    mkdir -p configs/c.1/strings/0x409 && echo "update mode" >configs/c.1/strings/0x409/configuration
    ln -s "$gadget/functions/hid.usb0" configs/c.1/ 2>/dev/null
    ls /sys/class/udc | head -n 1 >UDC || { cd /; return 1; }
    cd /
    for _ in $(seq 100); do [ -e /dev/hidg0 ] && break; nap 0.1; done
    [ -e /dev/hidg0 ] || { log "no /dev/hidg0"; return 1; }
    mkdir -p "$out/mixer-$name"
    "$MIXER" "$out/mixer-$name" --hidg /dev/hidg0 >"$out/mixer-$name/stdout" 2>&1 &
    mixer_pid=$!
    for _ in $(seq 100); do has_line "$out/mixer-$name/stdout" serving && break; nap 0.1; done
    timeout 20 udevadm settle
    local node
    for _ in $(seq 100); do
        node=$(grep -l "HID_ID=$MIXER_HID_ID" /sys/class/hidraw/*/device/uevent 2>/dev/null | head -n 1)
        [ -n "$node" ] && break; nap 0.1
    done
    [ -n "$node" ] || { log "the USB mixer has no hidraw node"; return 1; }
    node=${node%/device/uevent}; mixer_node=/dev/${node##*/}
    log "USB mixer $name as $mixer_node: $(stat -c '%U:%G %a' "$mixer_node" 2>&1), $(udevadm info -q property "$mixer_node" 2>/dev/null | grep -E '^(TAGS|CURRENT_TAGS)=' | tr '\n' ' ')"
}

stop_usb_mixer() {
    [ -n "$mixer_pid" ] && { kill -TERM "$mixer_pid" 2>/dev/null; wait "$mixer_pid"; mixer_pid=; }
    [ -d "$gadget" ] || return 0
    echo "" >"$gadget/UDC" 2>/dev/null
    rm -f "$gadget/configs/c.1/hid.usb0"
    rmdir "$gadget/configs/c.1/strings/0x409" "$gadget/configs/c.1" "$gadget/functions/hid.usb0" "$gadget/strings/0x409" "$gadget" 2>/dev/null
    timeout 20 udevadm settle
}

scenario_usb() {
    start_usb_mixer usb || { note="the USB gadget mixer did not start"; return 1; }
    # The shipped rule matches the node: it carries the uaccess tag.
    udevadm info -q property "$mixer_node" | grep -qE '^(CURRENT_)?TAGS=.*:uaccess:' \
        || { note="the rule did not tag $mixer_node with uaccess"; return 1; }
    # An ordinary user without access: the permission line, then an ACL as
    # logind gives the seat's user lets the tool in without a restart.
    local user=nobody
    start_app usb "$user" || { note="no window for $user"; return 1; }
    wait_for_screen s6 20 language_en || { note="language screen did not show"; return 1; }
    click $right_button
    wait_for_screen s6 20 how_to_update_denied_en || { note="the not-recognised screen did not say the mixer may not be opened"; return 1; }
    grep -qF "$mixer_node" "$out/app-usb.log" || { note="standard error did not name $mixer_node"; return 1; }
    setfacl -m "u:$user:rw" "$mixer_node" || { note="setfacl failed"; return 1; }
    wait_for_screen s6 20 ready_123_en || { note="no ready screen with version 1.23 after the ACL"; return 1; }
    press_start s6 ready_123_en || { note="press lost: Start under a still pointer was not taken"; return 1; }
    wait_for_screen s6 60 complete_en || { note="complete screen did not show"; return 1; }
    # Closing a USB HID node takes longer than a uhid one under emulation;
    # the one-second quit is the busy scenario's subject.
    quit_app 5000 || { note="quit: $quit_note"; return 1; }
    stop_usb_mixer
    check_received "$out/mixer-usb" 1
}

#==============================================================================
# kvx-upd list and flash: the same update from a terminal, on the same nodes.
package="$(dirname "$APP")/$PACKAGE_FILE"

scenario_cli_list() {
    "$UPD" list >"$out/cli-list-none.txt" 2>&1; local status=$?
    [ "$status" -eq 1 ] || { note="list without a mixer: exit $status, not 1"; return 1; }
    start_mixer cli-list || { note="uhid mixer did not start"; return 1; }
    "$UPD" list >"$out/cli-list.txt" 2>&1; status=$?
    [ "$status" -eq 0 ] || { note="list: exit $status, not 0: $(head -c 300 "$out/cli-list.txt")"; return 1; }
    grep -q "^$mixer_node  0x$MIXER_VENDOR:0x$MIXER_PRODUCT  version [0-9]\.[0-9][0-9]  ok$" "$out/cli-list.txt" \
        || { note="list did not show $mixer_node: $(head -c 300 "$out/cli-list.txt")"; return 1; }
    "$UPD" list --json >"$out/cli-list.json" 2>&1 || { note="list --json failed"; return 1; }
    grep -qF "\"node\": \"$mixer_node\"" "$out/cli-list.json" || { note="list --json did not name $mixer_node"; return 1; }
    stop_mixer || { note="mixer did not end cleanly"; return 1; }
}

scenario_cli_flash() {
    start_mixer cli-flash || { note="uhid mixer did not start"; return 1; }
    "$UPD" flash "$package" --yes --trace "$out/cli-flash-trace.txt" >"$out/cli-flash.txt" 2>&1; local status=$?
    log "cli_flash: exit $status, $(tail -n 1 "$out/cli-flash.txt")"
    [ "$status" -eq 0 ] || { note="flash: exit $status: $(tail -c 300 "$out/cli-flash.txt")"; return 1; }
    grep -q "^100%$" "$out/cli-flash.txt" || { note="no 100% line"; return 1; }
    grep -q " > start " "$out/cli-flash-trace.txt" || { note="the trace has no start report"; return 1; }
    stop_mixer || { note="mixer did not end cleanly"; return 1; }
    check_received "$out/mixer-cli-flash" 1
}

scenario_cli_unplug() {
    # Gone in the middle of the first block.
    start_mixer cli-unplug --remove-at 1:20 || { note="uhid mixer did not start"; return 1; }
    "$UPD" flash "$package" --yes >"$out/cli-unplug.txt" 2>&1; local status=$?
    local ended; ended=$(now_ms)
    [ "$status" -eq 4 ] || { note="flash after an unplug: exit $status, not 4: $(tail -c 300 "$out/cli-unplug.txt")"; return 1; }
    grep -q "An error has occurred." "$out/cli-unplug.txt" || { note="no error text"; return 1; }
    stop_mixer self || { note="mixer did not remove itself"; return 1; }
    local removed_at
    removed_at=$(awk '/^removed at/ { print $3 }' "$out/mixer-cli-unplug/stdout")
    [ -n "$removed_at" ] || { note="the mixer was not removed by its fault"; return 1; }
    log "cli_unplug: exit 4 at most $(( ended - removed_at )) ms after the removal"
    [ $(( ended - removed_at )) -le 2000 ] || { note="exit $(( ended - removed_at )) ms after the removal, more than 2 s"; return 1; }
}

scenario_cli_denied() {
    start_mixer cli-denied || { note="uhid mixer did not start"; return 1; }
    local user=nobody home=/tmp/home-nobody
    mkdir -p "$home" && chmod 700 "$home" && chown "$user" "$home"
    HOME="$home" XDG_RUNTIME_DIR="$home" setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups \
        "$UPD" flash "$package" --yes >"$out/cli-denied.txt" 2>&1; local status=$?
    [ "$status" -eq 3 ] || { note="flash on a denied node: exit $status, not 3: $(tail -c 300 "$out/cli-denied.txt")"; return 1; }
    grep -q "may not open it" "$out/cli-denied.txt" || { note="no permission line"; return 1; }
    grep -qF "setfacl -m u:\$USER:rw $mixer_node" "$out/cli-denied.txt" || { note="no fix naming $mixer_node"; return 1; }
    HOME="$home" XDG_RUNTIME_DIR="$home" setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups \
        "$UPD" list >"$out/cli-denied-list.txt" 2>&1; status=$?
    [ "$status" -eq 3 ] || { note="list on a denied node: exit $status, not 3"; return 1; }
    stop_mixer || { note="mixer did not end cleanly"; return 1; }
}

scenario_cli_usb() {
    start_usb_mixer cli-usb || { note="the USB gadget mixer did not start"; return 1; }
    "$UPD" list >"$out/cli-usb-list.txt" 2>&1 || { note="list failed: $(head -c 300 "$out/cli-usb-list.txt")"; return 1; }
    grep -q "^$mixer_node  0x$MIXER_VENDOR:0x$MIXER_PRODUCT  version 1.23  ok$" "$out/cli-usb-list.txt" \
        || { note="list did not show $mixer_node with 1.23: $(head -c 300 "$out/cli-usb-list.txt")"; return 1; }
    "$UPD" flash "$package" --yes >"$out/cli-usb.txt" 2>&1; local status=$?
    [ "$status" -eq 0 ] || { note="flash: exit $status: $(tail -c 300 "$out/cli-usb.txt")"; return 1; }
    grep -q "Current Version: Ver. 1.23" "$out/cli-usb.txt" || { note="the mixer's version was not shown as 1.23"; return 1; }
    stop_usb_mixer
    check_received "$out/mixer-cli-usb" 1
}

# Sourced by another scenario script for the set-up and helpers above.
[ "${SCENARIOS_DEFINE_ONLY:-0}" = 1 ] && return 0

for scenario in ${SCENARIOS:-present hotplug busy still_pointer only_mixer access usb cli_list cli_flash cli_unplug cli_denied cli_usb}; do
    note=""
    log "== $scenario"
    "scenario_$scenario"; ok=$?
    result "$scenario" "$ok" "$note"
    cleanup_scenario
done

log "scenarios done"
