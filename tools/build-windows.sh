#!/usr/bin/env bash
# Builds the Windows programs (the tool, kvx-upd, kvx-demo, render-screens and
# the unit tests, all .exe) by cross-compiling with MinGW-w64 into
# build-windows/ (or the folder given as the first argument).
set -euo pipefail
cd "$(dirname "$0")/.."

[ "${KVX_SKIP_SETUP:-0}" = 1 ] || bash tools/setup-windows.sh

dir="${1:-build-windows}"
jobs="${KVX_JOBS:-$(nproc)}"

# Debian's JUCE package lies outside the cross root: its CMake folder is named.
juce_dir=$(find /usr/lib -maxdepth 4 -type d -path '*/cmake/JUCE-*' | head -n 1)

cmake -S . -B "$dir" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
    -DJUCE_DIR="$juce_dir" \
    -DKVX_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$dir" -j"$jobs"

# The installer and the portable .zip, from stripped copies of the two programs.
# The product's facts, as the build wrote them.
# shellcheck source=/dev/null
source "$dir/product.env"
app_exe="$KVX_APP_NAME.exe"
display_name=$KVX_DISPLAY_NAME
install_name=$KVX_INSTALL_NAME
version=$KVX_APP_VERSION

dist="$dir/dist"
rm -rf "$dist"
mkdir -p "$dist/bin"
app_built=$(find "$dir" -name "$app_exe" -path '*_artefacts*' | head -n 1)
x86_64-w64-mingw32-strip -o "$dist/bin/$app_exe" "$app_built"
x86_64-w64-mingw32-strip -o "$dist/bin/kvx-upd.exe" "$dir/tools/kvx-upd/kvx-upd.exe"

makensis -V2 \
    -DDISPLAY_NAME="$display_name" -DINSTALL_NAME="$install_name" -DVERSION="$version" \
    -DAPP_EXE="$app_exe" -DPACKAGE_FILE="$KVX_PACKAGE_FILE" -DPACKAGE_FILE_OTHER="$KVX_PACKAGE_FILE_OTHER" \
    -DBIN_DIR="$(cd "$dist/bin" && pwd)" -DOUT_FILE="$(cd "$dist" && pwd)/$install_name-$version-setup.exe" \
    packaging/windows/installer.nsi

# Portable: the folder as the installer lays it out, without the uninstaller.
(cd "$dist" && mkdir "$install_name-$version" && cp bin/* "$install_name-$version/" \
    && zip -q -r "$install_name-$version-portable.zip" "$install_name-$version" && rm -rf "$install_name-$version")
echo "Windows programs in $dir; installer and portable .zip in $dist"
