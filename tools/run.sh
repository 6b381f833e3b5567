#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds and starts:
#   bash tools/run.sh            the demo: the tool's own window on a simulated
#                                mixer with a generated package, a whole update
#                                without hardware (never touches a real device)
#   bash tools/run.sh --device   the real tool, on this machine's USB devices,
#                                with the package found beside its executable
# Other arguments are passed on to the demo (see kvx-demo --help).
set -euo pipefail
cd "$(dirname "$0")/.."

mode=demo
if [ "${1:-}" = "--device" ]; then
    mode=device
    shift
fi

bash tools/setup-debian.sh
# The tests and benchmarks need packages of their own (tools/setup-tests.sh).
cmake -S . -B build -G Ninja -DKVX_BUILD_TESTS=OFF -DKVX_BUILD_BENCHMARKS=OFF >/dev/null

if [ "$mode" = demo ]; then
    cmake --build build -j"$(nproc)" --target kvx-demo
    exec build/tools/kvx-demo/kvx-demo "$@"
fi

# The product's names, as the build wrote them.
# shellcheck source=/dev/null
source build/product.env
name=$KVX_APP_NAME

cmake --build build -j"$(nproc)" --target "$name"
app=$(find build -type f -name "$name" -perm -u+x | head -n 1)
folder=$(dirname "$app")
if [ ! -e "$folder/$KVX_PACKAGE_FILE" ] && [ ! -e "$folder/$KVX_PACKAGE_FILE_OTHER" ]; then
    echo "No update package in $folder: the tool will show the package error." >&2
    echo "Copy the package from the mixer's maker there (see README, Install)." >&2
fi
exec "$app" "$@"
