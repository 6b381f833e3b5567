#!/usr/bin/env bash
# The package is looked for beside the real executable, however the tool is
# started: through PATH from another folder, or through a symbolic link in
# another folder. A package beside the link is not the tool's. Each start is
# read from the window: with no mixer here, a found package shows the
# not-recognised screen after OK, a missing one the package error.
set -u
app="$1"
upd_tool="$2"
# The product's names, as the build of kvx-upd wrote them.
# shellcheck source=/dev/null
source "$(dirname "$upd_tool")/../../product.env"
references="$3"
# shellcheck source=../../../fail.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../../fail.sh"

work=$(mktemp -d)
export XDG_RUNTIME_DIR="$work/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
export LANGUAGE=en LC_ALL='' LC_MESSAGES='' LANG=C.UTF-8

source "$(dirname "$0")/../../../support/xsession/xsession.sh"
cleanup() { stop_program "${pid:-}"; xsession_stop; rm -rf "$work"; }
trap cleanup EXIT

name=$(basename "$app")
head -c 5000 /dev/urandom >"$work/main.bin"
make_package() { "$upd_tool" make "$1/$KVX_PACKAGE_FILE" --version 1.10 --block "$work/main.bin" >/dev/null \
    || fail "kvx-upd could not write the package"; }

# with/: the executable and a package; without/: the executable only.
mkdir "$work/with" "$work/without" "$work/elsewhere" "$work/links-plain" "$work/links-package"
cp "$app" "$work/with/" && cp "$app" "$work/without/"
make_package "$work/with"
make_package "$work/links-package"
ln -s "$work/with/$name" "$work/links-plain/$name"
ln -s "$work/without/$name" "$work/links-package/$name"

xsession_start || fail "no X server or window manager"

expect_screen() { # what, screen, command...
    local what="$1" screen="$2"; shift 2
    (cd "$work/elsewhere" && exec "$@") >"$work/app.log" 2>&1 &
    pid=$!
    local win
    win=$(wait_for_window "Updater Program") || fail "$what: no window"
    wait_for_picture "$win" "$references/language_en.png" || fail "$what: the language screen did not show"
    click_at "$win" 356 146
    wait_for_picture "$win" "$references/$screen.png" 50 \
        || fail "$what: not $screen: $(python3 "$xsession_dir/same-picture.py" "$work/last.png" "$references/$screen.png")"
    stop_program "$pid"
    pid=
    echo "ok: $what"
}

expect_screen "started through PATH from another folder" how_to_update_en \
    env PATH="$work/with:$PATH" "$name"
expect_screen "started through a link, package beside the executable" how_to_update_en \
    "$work/links-plain/$name"
expect_screen "started through a link, package beside the link only" package_error_en \
    "$work/links-package/$name"
expect_screen "started through a link found on PATH, package beside the link only" package_error_en \
    env PATH="$work/links-package:$PATH" "$name"
echo "PASS"
