#!/usr/bin/env bash
# Installs the Debian packages that building the Linux tool and running it
# (the demo included) need; tools/setup-tests.sh adds what the tests need and
# tools/setup-windows.sh what the Windows build needs. Idempotent: packages
# already present are left alone.
set -euo pipefail

packages=(
    build-essential cmake pkg-config ninja-build ccache
    juce-modules-source
    # The test framework's sources: the Windows build compiles them too.
    googletest
    libhidapi-dev libudev-dev libfontconfig-dev libfreetype-dev
    libpng-dev libjpeg-dev
    libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev
    fonts-noto-cjk fonts-liberation2 fonts-urw-base35 fonts-dejavu-core fontconfig
)

bash "$(dirname "$0")/apt-install.sh" "${packages[@]}"
