#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, checks the sources' format and the
# scripts, builds everything and runs every test: the whole suite with the
# opt-in tests (guest, Debian package, benchmarks), then the device and
# transfer tests again under ThreadSanitizer and AddressSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup-debian.sh

jobs=$(nproc)

# The project's own C++ files in the house style (.clang-format).
echo "== clang-format"
find source tests tools benchmarks \( -name '*.cpp' -o -name '*.h' \) -print0 \
    | xargs -0 clang-format --dry-run --Werror

# Every shell script, sourced files followed from each script's folder.
echo "== shellcheck"
scripts=$(find tools tests packaging -name '*.sh' -o -path tests/guest/init -o -path 'packaging/debian/post*')
# shellcheck disable=SC2086 # one word per script
shellcheck --external-sources --source-path=SCRIPTDIR --severity=warning $scripts

build() { # dir, target, extra cmake args...
    local dir="$1" target="$2"; shift 2
    cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
    cmake --build "$dir" -j"$jobs" --target "$target"
}

build build all -DKVX_ALL_TESTS=ON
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
