#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything and runs every test:
# the whole suite, then the device and transfer tests again under
# ThreadSanitizer and AddressSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup-debian.sh

jobs=$(nproc)

build() { # dir, target, extra cmake args...
    local dir="$1" target="$2"; shift 2
    cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
    cmake --build "$dir" -j"$jobs" --target "$target"
}

build build all
(cd build && xvfb-run -a -s "-screen 0 1024x768x24" ctest --output-on-failure -j"$jobs")

# The threads of the transfer and the device link, checked by the sanitizers.
sanitized='(^|/)(Transfer|Controller|HidUtil|HidCtrl|MixerProtocol|SimulatedMixer|UpdPackage|TxtLoader)'
for sanitizer in thread address; do
    dir="build-$sanitizer"
    build "$dir" kvx_tests -DKVX_SANITIZE=$sanitizer -DKVX_BUILD_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=Debug
    echo "== $sanitizer sanitizer: tests matching $sanitized"
    (cd "$dir" && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ASAN_OPTIONS="detect_leaks=0" \
        xvfb-run -a ctest --output-on-failure -j"$jobs" -R "$sanitized")
done
