#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds the tool and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup-debian.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j"$(nproc)" --target KVXV23MixerUpdateProgram
exec "$(find build -type f -name KVXV23MixerUpdateProgram -perm -u+x | head -n 1)"
