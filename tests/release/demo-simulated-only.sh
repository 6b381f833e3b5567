#!/usr/bin/env bash
# kvx-demo never reaches the machine's HID devices: through a whole update
# on its simulated mixer it opens no hidraw node, reads no HID list from
# sysfs and listens to no udev events. The same trace of the Linux HID
# service's own test shows all of them, so the check can see them.
set -u
demo="$1"
tests="$2"
# shellcheck source=../fail.sh
source "$(dirname "${BASH_SOURCE[0]}")/../fail.sh"

work=$(mktemp -d)
export LANGUAGE=en LC_ALL='' LC_MESSAGES='' LANG=C.UTF-8
source "$(dirname "$0")/../support/xsession/xsession.sh"
cleanup() { stop_program "${pid:-}"; xsession_stop; rm -rf "$work"; }
trap cleanup EXIT

touches_devices() { # trace file
    grep -E 'NETLINK_KOBJECT_UEVENT|"/dev/hidraw|"/sys/class/hidraw' "$1"
}

strace -f -qq -o "$work/linux.trace" -e trace=openat,socket \
    "$tests" --gtest_filter='LinuxHidPlatform.*' >/dev/null 2>&1
touches_devices "$work/linux.trace" >/dev/null || fail "the trace does not show the Linux HID service's own use of the devices"

xsession_start || fail "no X server or window manager"
strace -f -qq -o "$work/demo.trace" -e trace=openat,socket "$demo" --block-kib 16 >"$work/demo.log" 2>&1 &
pid=$!
win=$(wait_for_window "Updater Program") || fail "no demo window"
wait_for_picture "$win" "$(dirname "$0")/../reference/language_en.png" || fail "no language screen"
click_at "$win" 356 146
wait_for_picture "$win" "$(dirname "$0")/../reference/ready_en.png" 50 || fail "no ready screen"
click_at "$win" 356 146
wait_for_picture "$win" "$(dirname "$0")/../reference/complete_en.png" 300 || fail "the demo's update did not complete"
stop_program "$pid"
pid=

found=$(touches_devices "$work/demo.trace")
[ -z "$found" ] || fail "the demo touched the machine's HID devices:
$found"
echo "PASS"
