#!/usr/bin/env bash
# Takes the README's screenshots from the real window: kvx-demo (the tool's
# own window on a simulated mixer) under a private Xvfb with a window
# manager, so the native title bar is in the picture.
#
#   bash tools/screenshots.sh [BUILD_DIR]     (default: build)
#
# Writes docs/screenshot-ready.png and docs/screenshot-updating.png.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build}
demo="$build/tools/kvx-demo/kvx-demo"
references="$root/tests/reference"
fail() { echo "screenshots: $*" >&2; exit 1; }

[ -x "$demo" ] || fail "no $demo; build it first: cmake --build $build --target kvx-demo"

work=$(mktemp -d)
export LANGUAGE=en LC_ALL='' LC_MESSAGES='' LANG=C.UTF-8

source "$root/tests/support/xsession/xsession.sh"
cleanup() { stop_program "${pid:-}"; xsession_stop; rm -rf "$work"; }
trap cleanup EXIT

xsession_start || fail "no X server or window manager"

# Slow replies, so the transfer takes some seconds and the bar can be caught
# half way.
"$demo" --block-kib 256 --reply-delay 3 >"$work/demo.log" 2>&1 &
pid=$!
win=$(wait_for_window "Updater Program") || fail "no window"
frame=$(frame_of "$win")

wait_for_picture "$win" "$references/language_en.png" || fail "the language screen did not show"
click_at "$win" 356 146     # OK
wait_for_picture "$win" "$references/ready_en.png" 50 || fail "the ready screen did not show"

mkdir -p docs
grab "$frame" docs/screenshot-ready.png

click_at "$win" 356 146     # Start

# The bar's filled width, from its top row of pixels (the trough is near black).
filled() {
    grab "$win" "$work/bar.png"
    convert "$work/bar.png" -crop 382x1+22+81 +repage -depth 8 gray:- \
        | python3 -c "import sys; print(sum(1 for b in sys.stdin.buffer.read() if b > 40))"
}

caught=0
for _ in $(seq 600); do
    width=$(filled)
    if [ "$width" -ge 180 ]; then
        grab "$frame" "$work/updating.png"
        after=$(filled)
        # Still near the middle once the picture is taken.
        [ "$after" -le 215 ] && caught=1
        break
    fi
    sleep 0.05
done
[ "$caught" -eq 1 ] || fail "the progress bar was not caught near the middle (width $width, then ${after:-?})"
cp "$work/updating.png" docs/screenshot-updating.png

echo "docs/screenshot-ready.png docs/screenshot-updating.png"
