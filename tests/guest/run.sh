#!/usr/bin/env bash
# The shipped executable against a real kernel HID device: boots Debian's
# stock kernel in a qemu guest (software emulation, no KVM needed), on the
# host's own root shared read-only, and runs scenarios.sh there with
# systemd-udevd and the project's udev rule; the mixer is a uhid device
# (kvx-uhid-mixer), so the tool goes through hidapi, hidraw and libudev.
#
#   run.sh APP UHID-MIXER KVX-UPD SCREEN-WATCH
#
# KVX_GUEST_SCRIPT names another scenario script of this folder, with
# KVX_GUEST_WANTED scenarios to pass; KVX_GUEST_WINE_APP names the Windows
# build of the tool, run there under the host's Wine in a prefix made here
# (wine-scenarios.sh), and KVX_GUEST_WINE_HOLDER the program that holds Wine's
# desktop there (kvx-foreground-probe.exe).
#
# The kernel and the initramfs are kept in $KVX_GUEST_CACHE (default
# /var/cache/kvx-guest) between runs. The first run needs apt (with sudo
# when not root) and the packages of tools/setup-tests.sh.
set -u
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
[ $# -eq 4 ] || { echo "usage: run.sh APP UHID-MIXER KVX-UPD SCREEN-WATCH"; exit 2; }
app=$(realpath "$1") mixer=$(realpath "$2") upd=$(realpath "$3") watch=$(realpath "$4")
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
cache="${KVX_GUEST_CACHE:-/var/cache/kvx-guest}"
[ -n "${KVX_GUEST_CACHE:-}" ] || [ -w /var/cache ] || [ -w "$cache" ] || cache="${XDG_CACHE_HOME:-$HOME/.cache}/kvx-guest"
limit="${KVX_GUEST_TIMEOUT:-600}"

# shellcheck source=../fail.sh
source "$(dirname "${BASH_SOURCE[0]}")/../fail.sh"
# The product's facts, as the build of kvx-upd wrote them.
build=$(cd "$(dirname "$upd")/../.." && pwd)
# shellcheck source=/dev/null
source "$build/product.env"
started=$(date +%s)
script="${KVX_GUEST_SCRIPT:-scenarios.sh}"
[ -f "$here/$script" ] || fail "no scenario script $here/$script"
wine_app="${KVX_GUEST_WINE_APP:-}"
wine_holder="${KVX_GUEST_WINE_HOLDER:-}"

export PATH="$PATH:/usr/sbin:/sbin"
for tool in qemu-system-x86_64 depmod modprobe apt-get dpkg-deb; do
    command -v "$tool" >/dev/null 2>&1 || fail "$tool is missing (bash tools/setup-tests.sh installs it)"
done
# The initramfs runs busybox alone: it must be the static build.
ldd /bin/busybox >/dev/null 2>&1 && fail "/bin/busybox is not static (install busybox-static)"
[ -x /bin/busybox ] || fail "/bin/busybox is missing (install busybox-static)"
[ -x /lib/systemd/systemd-udevd ] || fail "systemd-udevd is missing (install udev)"

mkdir -p "$cache" || fail "cannot create $cache"

#==============================================================================
# Debian's kernel, unpacked once.
kernel_dir=$(ls -d "$cache"/kernel-*/vmlinuz 2>/dev/null | sort -V | tail -n 1)
kernel_dir=${kernel_dir%/vmlinuz}

if [ -z "$kernel_dir" ]; then
    echo "guest: fetching Debian's kernel package"
    apt-cache show linux-image-amd64 >/dev/null 2>&1 || timeout 300 $SUDO apt-get update -qq
    package=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ { print $2; exit }')
    [ -n "$package" ] || fail "no linux-image package known to apt"
    download="$cache/download"
    rm -rf "$download" && mkdir -p "$download"
    (cd "$download" && timeout 300 apt-get download "$package" >/dev/null 2>&1) \
        || { timeout 300 $SUDO apt-get update -qq; (cd "$download" && timeout 300 apt-get download "$package"); } \
        || fail "apt-get download $package failed"
    dpkg-deb -x "$download"/*.deb "$download/root" || fail "cannot unpack $package"
    version=${package#linux-image-}
    depmod -b "$download/root" "$version" || fail "depmod failed"
    rm -rf "$cache/kernel-$version" && mkdir -p "$cache/kernel-$version"
    mv "$download/root/lib" "$cache/kernel-$version/lib"
    # The kernel last: its presence marks the folder complete.
    mv "$download/root/boot/vmlinuz-$version" "$cache/kernel-$version/vmlinuz"
    rm -rf "$download"
    kernel_dir="$cache/kernel-$version"
fi

version=${kernel_dir##*/kernel-}

#==============================================================================
# The initramfs: busybox, the modules hidraw, 9p and virtio need, and init.
modules=$(for m in virtio_pci 9pnet_virtio 9p hid uhid hid-generic configfs dummy_hcd libcomposite usb_f_hid usbhid; do
              modprobe -d "$kernel_dir" -S "$version" --show-depends "$m" 2>/dev/null
          done | awk '$1 == "insmod" && ! seen[$2]++ { print $2 }')
[ -n "$modules" ] || fail "no modules found in $kernel_dir"

key=$( { cat "$here/init" /bin/busybox; echo "$modules"; } | sha256sum | cut -c1-16)
initrd="$cache/initrd-$version-$key.cpio.gz"

if [ ! -f "$initrd" ]; then
    echo "guest: building the initramfs"
    staging=$(mktemp -d)
    mkdir -p "$staging"/{bin,proc,sys,dev,newroot,modules}
    cp /bin/busybox "$staging/bin/busybox"
    ln -s busybox "$staging/bin/sh"
    cp "$here/init" "$staging/init"
    chmod 755 "$staging/init"
    for m in $modules; do
        cp "$m" "$staging/modules/"
        basename "$m" >>"$staging/modules.order"
    done
    (cd "$staging" && find . | busybox cpio -o -H newc 2>/dev/null | gzip -1 >"$initrd.tmp") && mv "$initrd.tmp" "$initrd" \
        || fail "cannot write the initramfs"
    rm -rf "$staging"
    # Older initramfs images of this kernel are of no further use.
    for old in "$cache"/initrd-"$version"-*.cpio.gz; do [ "$old" = "$initrd" ] || rm -f "$old"; done
fi

#==============================================================================
# The shipped executable, unchanged, with a package beside it; the blocks the
# mixer must receive go along for comparison.
work=$(mktemp -d /tmp/kvx-guest.XXXXXX)
out="$work/out"
mkdir -p "$out/app" "$out/data"
keep_work=${KVX_GUEST_KEEP:-0}
cleanup() { [ "$keep_work" = 1 ] && echo "guest: results kept in $work" || rm -rf "$work"; }
trap cleanup EXIT

cp "$app" "$out/app/"
head -c 4000 /dev/urandom >"$out/data/block-1.bin"
head -c 1234 /dev/urandom >"$out/data/block-2.bin"
head -c 500 /dev/urandom >"$out/data/block-3.bin"
head -c 777 /dev/urandom >"$out/data/block-4.bin"
"$upd" make "$out/app/$KVX_PACKAGE_FILE" --version 1.10 \
    --block "$out/data/block-1.bin" --block "$out/data/block-2.bin" \
    --block "$out/data/block-3.bin:skip" --block "$out/data/block-4.bin" >/dev/null \
    || fail "kvx-upd could not write the package"

# Everything the guest runs travels in the shared folder: the clone and its
# build may lie under /tmp, which the guest covers with a tmpfs of its own.
mkdir -p "$out/bin" "$out/reference"
# The rule as the build generated it; the mixer's ids come from it too.
rule="${KVX_GUEST_RULE:-$build/packaging/$KVX_UDEV_RULE_NAME}"
[ -f "$rule" ] || fail "no udev rule at $rule (set KVX_GUEST_RULE)"
vendor=$(sed -n 's/.*ATTRS{idVendor}=="\([0-9a-f]*\)".*/\1/p' "$rule" | head -n 1)
product=$(sed -n 's/.*ATTRS{idProduct}=="\([0-9a-f]*\)".*/\1/p' "$rule" | head -n 1)
[ -n "$vendor" ] && [ -n "$product" ] || fail "no mixer ids in $rule"
cp "$mixer" "$watch" "$upd" "$here/scenarios.sh" "$here/$script" "$rule" "$out/bin/"
cp "$source_dir"/tests/reference/*.png "$out/reference/"

#==============================================================================
# The Windows tool under Wine: a prefix made once per Wine release on the
# host (making one in the guest would take minutes under emulation), with
# winebus's SDL bus off so that its udev bus offers the hidraw nodes. The
# guest sees the cache through the host's root and works on a copy of links.
wine_prefix=""
if [ -n "$wine_app" ]; then
    [ -f "$wine_app" ] || { echo "SKIPPED: no Windows tool at $wine_app (tools/build-windows.sh builds it)"; exit 77; }
    command -v wine >/dev/null 2>&1 || fail "wine is missing (bash tools/setup-windows.sh installs it)"
    case "$cache" in /tmp/* | /root/* | /run/* | /var/tmp/*)
        fail "the guest covers $cache with a tmpfs of its own: set KVX_GUEST_CACHE elsewhere" ;;
    esac
    wine_version=$(wine --version 2>/dev/null | tr -cs 'A-Za-z0-9.-' '_')
    wine_prefix="$cache/wineprefix-${wine_version%_}"
    if [ ! -f "$wine_prefix/done" ]; then
        echo "guest: making a Wine prefix for the guest"
        rm -rf "$wine_prefix" && mkdir -p "$wine_prefix"
        (
            export WINEPREFIX="$wine_prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
            timeout 300 wineboot --init >/dev/null 2>&1 \
                && timeout 120 wine reg add 'HKLM\System\CurrentControlSet\Services\winebus' \
                    /v "Enable SDL" /t REG_DWORD /d 0 /f >/dev/null 2>&1 \
                && timeout 120 wineserver -w
        ) || fail "cannot make the Wine prefix in $wine_prefix"
        grep -q '"Enable SDL"=dword:00000000' "$wine_prefix/system.reg" || fail "the Wine prefix did not keep Enable SDL=0"
        touch "$wine_prefix/done"
    fi
    [ -f "$(dirname "$wine_app")/kvx-upd.exe" ] || fail "no kvx-upd.exe beside $wine_app"
    [ -f "$wine_holder" ] || fail "no desktop holder at '$wine_holder' (set KVX_GUEST_WINE_HOLDER)"
    mkdir -p "$out/win"
    cp "$wine_app" "$(dirname "$wine_app")/kvx-upd.exe" "$wine_holder" "$out/win/"
    cp "$out/app/$KVX_PACKAGE_FILE" "$out/win/"
    mkdir -p "$out/reference/windows"
    cp "$source_dir"/tests/reference/windows/*.png "$out/reference/windows/"
fi

cat >"$out/env.sh" <<ENV
APP=/tmp/out/app/$(basename "$app")
MIXER=/tmp/out/bin/$(basename "$mixer")
WATCH=/tmp/out/bin/$(basename "$watch")
UPD=/tmp/out/bin/$(basename "$upd")
RULE=/tmp/out/bin/$(basename "$rule")
MIXER_HID_ID=0003:0000${vendor^^}:0000${product^^}
MIXER_VENDOR=$vendor
MIXER_PRODUCT=$product
REFERENCES=/tmp/out/reference
WRITTEN_BLOCKS="1 2 4"
SKIPPED_BLOCKS="3"
PACKAGE_FILE=$KVX_PACKAGE_FILE
SCENARIOS="${KVX_GUEST_SCENARIOS:-}"
WINE_APP=${wine_app:+/tmp/out/win/$(basename "$wine_app")}
WINE_UPD=${wine_app:+/tmp/out/win/kvx-upd.exe}
WINE_HOLDER=${wine_app:+/tmp/out/win/$(basename "$wine_holder")}
WINE_PREFIX_TEMPLATE=$wine_prefix
ENV
cat >"$out/guest-main.sh" <<MAIN
set -a; . /tmp/out/env.sh; set +a
exec /bin/bash /tmp/out/bin/$script
MAIN

#==============================================================================
echo "guest: booting $version (time limit ${limit} s)"
boot=$(date +%s)
# SMAP off: with it, Wine's return to user mode faults in the emulated CPU.
timeout --kill-after=5 "$limit" qemu-system-x86_64 \
    -accel tcg -machine q35 -cpu max,smap=off -smp 2 -m 2048 \
    -nodefaults -display none -no-reboot \
    -serial "file:$work/console.log" \
    -kernel "$kernel_dir/vmlinuz" -initrd "$initrd" \
    -append "console=ttyS0 quiet panic=-1 rdinit=/init" \
    -virtfs "local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap" \
    -virtfs "local,path=$out,mount_tag=out,security_model=none,multidevs=remap"
status=$?
ended=$(date +%s)

echo "---- guest console"
tail -n 30 "$work/console.log" 2>/dev/null
echo "---- guest log"
cat "$out/guest.log" 2>/dev/null
echo "----"
echo "guest: run took $((ended - boot)) s wall ($((ended - started)) s with preparation)"

[ "$status" -eq 124 ] || [ "$status" -eq 137 ] && fail "the guest did not finish within ${limit} s"
[ "$status" -eq 0 ] || fail "qemu exited with $status"
[ -f "$out/results.txt" ] || fail "the guest wrote no results"

cat "$out/results.txt"
passed=$(grep -c '^PASS' "$out/results.txt")
grep -q '^FAIL' "$out/results.txt" && fail "a scenario failed"
wanted="${KVX_GUEST_WANTED:-12}"
[ -z "${KVX_GUEST_SCENARIOS:-}" ] || wanted=$(echo $KVX_GUEST_SCENARIOS | wc -w)
[ "$passed" -eq "$wanted" ] || fail "only $passed of $wanted scenarios passed"
echo "PASS"
