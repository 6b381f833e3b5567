# Shared by the install and Debian package tests: checks an installed tree
# under a prefix and starts the tool as a desktop would. Source it; set $work
# (a private folder), $upd_tool and $references first.
# The product's names come from the build's product.env, which the caller
# sources: KVX_APP_NAME, KVX_INSTALL_NAME, KVX_DESKTOP_ID, KVX_PACKAGE_FILE,
# KVX_UDEV_RULE_NAME.
# shellcheck shell=bash disable=SC2154 # work and references: set by the caller
: "${KVX_APP_NAME:?}" "${KVX_INSTALL_NAME:?}" "${KVX_DESKTOP_ID:?}" "${KVX_PACKAGE_FILE:?}" "${KVX_UDEV_RULE_NAME:?}"

release_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=../support/xsession/xsession.sh
source "$release_dir/../support/xsession/xsession.sh"

# shellcheck source=../fail.sh
source "$(dirname "${BASH_SOURCE[0]}")/../fail.sh"

# Every file in its place, and each checked by its own validator.
check_installed_tree() { # prefix, generated packaging folder of the build
    local prefix=$1 generated=$2 app_dir="$1/lib/${KVX_INSTALL_NAME}"

    [ -x "$app_dir/${KVX_APP_NAME}" ] || fail "no executable in $app_dir"
    [ -x "$prefix/bin/kvx-upd" ] || fail "no kvx-upd in $prefix/bin"
    [ -x "$prefix/bin/${KVX_INSTALL_NAME}" ] || fail "no launcher in $prefix/bin"
    [ "$(realpath "$prefix/bin/${KVX_INSTALL_NAME}")" = "$(realpath "$app_dir/${KVX_APP_NAME}")" ] \
        || fail "the launcher does not lead to the executable"

    cmp -s "$prefix/lib/udev/rules.d/${KVX_UDEV_RULE_NAME}" "$generated/${KVX_UDEV_RULE_NAME}" \
        || fail "the installed udev rule is not the generated one"

    local desktop="$prefix/share/applications/${KVX_DESKTOP_ID}.desktop"
    desktop-file-validate "$desktop" || fail "desktop-file-validate rejects $desktop"
    appstreamcli validate --no-net "$prefix/share/metainfo/${KVX_DESKTOP_ID}.metainfo.xml" >"$work/appstream.log" 2>&1 \
        || fail "appstreamcli rejects the metainfo: $(cat "$work/appstream.log")"

    local size geometry
    for size in 16 22 24 32 48 64 128 256; do
        geometry=$(identify -format '%wx%h' "$prefix/share/icons/hicolor/${size}x${size}/apps/${KVX_DESKTOP_ID}.png" 2>&1)
        [ "$geometry" = "${size}x${size}" ] || fail "icon ${size}x${size}: $geometry"
    done
    grep -q '<svg' "$prefix/share/icons/hicolor/scalable/apps/${KVX_DESKTOP_ID}.svg" || fail "no scalable icon"

    local page
    for page in kvx-upd "$KVX_INSTALL_NAME"; do
        zcat "$prefix/share/man/man1/$page.1.gz" | grep -q '^\.TH' || fail "no man page for $page"
    done
    "$prefix/bin/kvx-upd" --help | grep -q 'kvx-upd' || fail "the installed kvx-upd has no --help"
}

# Puts a package into the executable's folder as the README says, starts the
# Exec line of the desktop entry with the prefix's bin/ on PATH, and reads the
# window: the language screen, then after OK the not-recognised screen (there
# is no mixer), which shows only when the package beside the executable was
# found and accepted.
run_from_desktop_entry() { # prefix
    local prefix=$1 exec_line
    exec_line=$(sed -n 's/^Exec=//p' "$prefix/share/applications/${KVX_DESKTOP_ID}.desktop")
    [ -n "$exec_line" ] || fail "no Exec line"
    case "$exec_line" in *%*) fail "unexpected field code in Exec: $exec_line" ;; esac

    head -c 30000 /dev/urandom >"$work/main.bin"
    "$prefix/bin/kvx-upd" make "$prefix/lib/${KVX_INSTALL_NAME}/${KVX_PACKAGE_FILE}" --version 1.10 \
        --block "$work/main.bin" >/dev/null || fail "the installed kvx-upd could not write the package"

    export XDG_RUNTIME_DIR="$work/run"
    mkdir -m 700 "$XDG_RUNTIME_DIR"
    export LANGUAGE=en LC_ALL='' LC_MESSAGES='' LANG=C.UTF-8
    xsession_start || fail "no X server or window manager"

    # The desktop starts the Exec line from the user's home, not from the prefix.
    # shellcheck disable=SC2086 # the Exec line is split into words, as a desktop does
    (cd / && PATH="$prefix/bin:$PATH" exec $exec_line) >"$work/app.log" 2>&1 &
    app_pid=$!

    local win
    win=$(wait_for_window "Updater Program") || fail "no window from the desktop entry's Exec line: $(cat "$work/app.log")"
    wait_for_picture "$win" "$references/language_en.png" \
        || fail "the language screen did not show: $(python3 "$xsession_dir/same-picture.py" "$work/last.png" "$references/language_en.png")"
    click_at "$win" 356 146
    if ! wait_for_picture "$win" "$references/how_to_update_en.png" 50; then
        python3 "$xsession_dir/same-picture.py" "$work/last.png" "$references/package_error_en.png" >/dev/null 2>&1 \
            && fail "the tool did not find the package beside its executable (package error screen)"
        fail "after OK: $(python3 "$xsession_dir/same-picture.py" "$work/last.png" "$references/how_to_update_en.png")"
    fi

    stop_program "$app_pid"
    app_pid=
    xsession_stop
    rm -f "$prefix/lib/${KVX_INSTALL_NAME}/${KVX_PACKAGE_FILE}"
}
