#!/usr/bin/env bash
# Installs what the tests need on top of tools/setup-debian.sh: the unit-test
# and benchmark libraries, the X session the window tests drive, the package
# checks, the sanitizers and valgrind, and the qemu guest. Idempotent.
set -euo pipefail

bash "$(dirname "$0")/setup-debian.sh"

packages=(
    libgtest-dev libbenchmark-dev
    xvfb xauth x11-utils xdotool wmctrl imagemagick openbox
    python3 clang-format shellcheck strace
    desktop-file-utils appstream lintian dpkg-dev fakeroot file
    clang libclang-rt-14-dev llvm valgrind
    qemu-system-x86 busybox-static udev kmod acl
)

bash "$(dirname "$0")/apt-install.sh" "${packages[@]}"
