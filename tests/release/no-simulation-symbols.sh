#!/usr/bin/env bash
# The shipped executable holds the device logic but none of the simulated
# HID service, the simulated mixer or the mixer's side of the protocol.
set -u
app="$1"
# shellcheck source=../fail.sh
source "$(dirname "${BASH_SOURCE[0]}")/../fail.sh"

symbols=$(nm -C "$app") || fail "nm cannot read $app"

# A stripped or unreadable binary would pass the check below for nothing.
grep -q 'HidUtil::' <<<"$symbols" || fail "no HidUtil symbols in $app: is it stripped?"

found=$(grep -E 'SimulatedHidPlatform|SimulatedMixer|MixerProtocol' <<<"$symbols")
[ -z "$found" ] || fail "simulation code in the shipped executable:
$(head -n 20 <<<"$found")"

echo "PASS"
