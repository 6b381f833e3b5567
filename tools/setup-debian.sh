#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test.
# Idempotent: packages already present are left alone.
set -euo pipefail

packages=(
    build-essential cmake pkg-config ninja-build ccache
    juce-modules-source
    libhidapi-dev libudev-dev libfontconfig-dev libfreetype-dev
    libpng-dev libjpeg-dev
    libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev
    googletest libgtest-dev libbenchmark-dev
    xvfb xauth x11-utils xdotool wmctrl imagemagick openbox
    fonts-noto-cjk fonts-liberation2 fonts-urw-base35 fonts-dejavu-core fontconfig
    python3 clang-format shellcheck strace
    desktop-file-utils appstream lintian dpkg-dev fakeroot file
    clang libclang-rt-14-dev llvm valgrind
    qemu-system-x86 busybox-static udev kmod acl
)

bash "$(dirname "$0")/apt-install.sh" "${packages[@]}"
