#!/usr/bin/env bash
# The Debian package CPack builds: lintian finds no error; its dependencies
# come from the libraries; its scripts reload udev on a real system; installed
# with dpkg into a scratch root it gives the same valid tree, and the tool
# started from its desktop entry finds the package put beside it; purged, it
# leaves nothing behind.
#
# dpkg --root runs the maintainer scripts chrooted into the root, which holds
# no shell: they run without the chroot (DPKG_ROOT set, as dpkg documents for
# that case), and the scratch root's empty database knows none of the
# dependencies, which are checked against this machine instead.
set -u
build_dir="$1"
references="$2"
# The product's names, as the build wrote them.
# shellcheck source=/dev/null
source "$build_dir/product.env"

work=$(mktemp -d)
app_pid=
source "$(dirname "$0")/installed.sh"
cleanup() { stop_program "${app_pid:-}"; xsession_stop; rm -rf "$work"; }
trap cleanup EXIT

(cd "$work" && cpack -G DEB -B "$work/cpack" --config "$build_dir/CPackConfig.cmake") >"$work/cpack.log" 2>&1 \
    || fail "cpack: $(tail -n 30 "$work/cpack.log")"
deb=$(find "$work/cpack" -maxdepth 1 -name "${KVX_INSTALL_NAME}_*.deb" | head -n 1)
[ -n "$deb" ] || fail "no .deb: $(tail -n 30 "$work/cpack.log")"

#==============================================================================
# lintian: errors fail the test, and so does any of its hardening notes (the
# programs carry Debian's hardening); docs/testing.md lists the notes that remain.
lintian --display-info --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1
grep '^E:' "$work/lintian.log" && fail "lintian errors (above)"
grep -E '^[EWIP]: .*hardening-' "$work/lintian.log" && fail "lintian: hardening missing (above)"
grep '^W:' "$work/lintian.log"

# Dependencies: the libraries' packages, found by dpkg-shlibdeps, each
# installed here (the tool below runs on them).
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for library in libhidapi-hidraw0 libudev1 libfontconfig1 libfreetype6 libc6 libstdc++6; do
    grep -q "\b$library\b" <<<"$depends" || fail "Depends lacks $library"
done
for p in $(awk -v RS='[,|]' '{print $1}' <<<"$depends" | sort -u); do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || fail "dependency $p is not installed here"
done

# The scripts, on a running system (DPKG_ROOT empty): the rules are reloaded
# and the hidraw nodes triggered, after install and after removal; nothing
# else is touched. udevadm is a stand-in that records its arguments.
dpkg-deb -e "$deb" "$work/control"
mkdir "$work/fakebin"
printf '#!/bin/sh\necho "$*" >>"%s"\n' "$work/udevadm.calls" >"$work/fakebin/udevadm"
chmod +x "$work/fakebin/udevadm"
for call in "postinst configure" "postrm remove" "postrm purge" "postinst abort-upgrade" "postrm upgrade"; do
    : >"$work/udevadm.calls"
    # shellcheck disable=SC2086 # script name and its argument
    set -- $call
    PATH="$work/fakebin:$PATH" DPKG_ROOT="" sh "$work/control/$1" "$2" || fail "$call failed"
    case "$call" in
        "postinst configure" | "postrm remove" | "postrm purge")
            printf 'control --reload-rules\ntrigger --subsystem-match=hidraw --action=change\n' \
                | cmp -s - "$work/udevadm.calls" || fail "$call: udevadm called as: $(cat "$work/udevadm.calls")" ;;
        *) [ ! -s "$work/udevadm.calls" ] || fail "$call: udevadm called as: $(cat "$work/udevadm.calls")" ;;
    esac
done

#==============================================================================
# Installed into a scratch root.
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(fakeroot)
dpkg_root() {
    "${as_root[@]}" dpkg --root="$root" --force-script-chrootless --force-depends --force-not-root \
        --log=/dev/null "$@" >>"$work/dpkg.log" 2>&1
}
# The root's own database is the only one touched.
host_status=$(md5sum /var/lib/dpkg/status)
dpkg_root -i "$deb" || fail "dpkg -i: $(tail -n 20 "$work/dpkg.log")"
[ "$(dpkg-query --root="$root" -W -f='${Status}' "$KVX_INSTALL_NAME")" = "install ok installed" ] \
    || fail "not installed: $(tail -n 20 "$work/dpkg.log")"

cmake --install "$build_dir" --prefix "$work/expected" >/dev/null 2>&1 || fail "cmake --install"
check_installed_tree "$root/usr" "$build_dir/packaging"
# The same files as the install rules give (the .deb's executables stripped).
diff <(cd "$work/expected" && find . | sort) <(cd "$root/usr" && find . | sort) \
    || fail "the package's tree differs from cmake --install's"

run_from_desktop_entry "$root/usr"

dpkg_root --purge "$KVX_INSTALL_NAME" || fail "dpkg --purge: $(tail -n 20 "$work/dpkg.log")"
left=$(cd "$root" && find . -mindepth 1 ! -path './var' ! -path './var/lib' ! -path './var/lib/dpkg' ! -path './var/lib/dpkg/*')
[ -z "$left" ] || fail "left behind after purge: $left"
compgen -G "$root/var/lib/dpkg/info/${KVX_INSTALL_NAME}.*" >/dev/null && fail "dpkg's records of the package remain"
[ "$(md5sum /var/lib/dpkg/status)" = "$host_status" ] || fail "the machine's own dpkg database changed"

echo "PASS"
