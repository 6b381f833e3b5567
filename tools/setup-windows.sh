#!/usr/bin/env bash
# Installs what building the Windows programs and testing them under Wine
# needs: the Linux build's packages (the framework's and the test framework's
# sources, CMake, the codec headers), MinGW-w64, Wine and NSIS. Idempotent.
set -euo pipefail

bash "$(dirname "$0")/setup-debian.sh"

packages=(
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    mingw-w64-x86-64-dev libz-mingw-w64-dev
    wine wine64 nsis zip unzip
)

bash "$(dirname "$0")/apt-install.sh" "${packages[@]}"
