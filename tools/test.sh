#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, checks the sources' format and the
# scripts, builds everything and runs every test: the whole suite with the
# opt-in tests (guest, Debian package, benchmarks), then the whole suite again
# under AddressSanitizer + UndefinedBehaviorSanitizer and under
# ThreadSanitizer, then the fuzz targets, then the Windows programs' tests
# under Wine. This is what CI runs.
#
#   bash tools/test.sh --quick   the release build and its tests only (no
#                                opt-in tests, sanitizers or fuzzing), for a
#                                developer's loop
set -euo pipefail
cd "$(dirname "$0")/.."

quick=0
case "${1:-}" in
    "") ;;
    --quick) quick=1 ;;
    *) echo "usage: tools/test.sh [--quick]" >&2; exit 2 ;;
esac

bash tools/setup-tests.sh

jobs=$(nproc)

# Compiler cache entries keyed by paths relative to the checkout, so a fresh
# clone elsewhere reuses what an earlier run compiled.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1

build() { # dir, target, extra cmake args...
    local dir="$1" target="$2"; shift 2
    cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
    cmake --build "$dir" -j"$jobs" --target "$target"
}

if [ "$quick" -eq 1 ]; then
    build build all -DKVX_ALL_TESTS=OFF -DKVX_BUILD_TESTS=ON -DKVX_BUILD_BENCHMARKS=ON
    (cd build && ../tools/xvfb.sh ctest --output-on-failure -j"$jobs")
    exit 0
fi

# The project's own C++ files in the house style (.clang-format).
echo "== clang-format"
find source tests tools benchmarks \( -name '*.cpp' -o -name '*.h' \) -print0 \
    | xargs -0 clang-format --dry-run --Werror

# Every shell script, sourced files followed from each script's folder.
echo "== shellcheck"
scripts=$(find tools tests packaging -name '*.sh' -o -path tests/guest/init -o -path 'packaging/debian/post*')
# shellcheck disable=SC2086 # one word per script
shellcheck --external-sources --source-path=SCRIPTDIR --severity=warning $scripts

# The Windows programs and their installer, cross-built with MinGW-w64
# before the suite (the guest runs the Windows tool under Wine); their own
# tests under Wine come last. KVX_WINDOWS=build builds them without those
# tests, KVX_WINDOWS=0 leaves Windows out.
windows="${KVX_WINDOWS:-all}"
[ "$windows" = 0 ] || bash tools/build-windows.sh

build build all -DKVX_ALL_TESTS=ON -DKVX_BUILD_TESTS=ON -DKVX_BUILD_BENCHMARKS=ON
(cd build && ../tools/xvfb.sh ctest --output-on-failure -j"$jobs")

#------------------------------------------------------------------------------
# Sanitizers: every unit and window test, the Linux backend's and the demo's
# included. Any finding ends the process (-fno-sanitize-recover, halt_on_error),
# so the test fails with the report in its output.
for sanitizer in address thread; do
    dir="build-$sanitizer"
    build "$dir" all -DKVX_SANITIZE=$sanitizer -DKVX_BUILD_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=Debug
    echo "== $sanitizer sanitizer: the whole suite"
    (cd "$dir" \
        && ASAN_OPTIONS="halt_on_error=1:detect_leaks=0:detect_stack_use_after_return=1" \
           UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
           TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" \
           KVX_PROPERTY_RUNS=25 KVX_SESSION_RUNS=4 \
           ../tools/xvfb.sh ctest --output-on-failure -j"$jobs")
done

#------------------------------------------------------------------------------
# Fuzzing: each target for a fixed time (KVX_FUZZ_SECONDS, 60 by default)
# over the kept corpus; new inputs go to a scratch folder, so the kept corpus
# stays small. A crash leaves its input in build-fuzz/findings.
fuzz_seconds="${KVX_FUZZ_SECONDS:-60}"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DKVX_SANITIZE=fuzzer \
    -DKVX_BUILD_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-fuzz -j"$jobs" --target package_fuzzer text_table_fuzzer upd_info_fuzzer
corpus=tests/fuzz/corpus
mkdir -p build-fuzz/findings

fuzz() { # name, seeds folder: the target's output goes to build-fuzz/<name>.log
    local name="$1" seeds="$2" scratch="build-fuzz/scratch/$1" status=0
    rm -rf "$scratch" && mkdir -p "$scratch"
    # The shipped tables seed the table parser as they are.
    [ "$name" = text_table ] && cp source/resources/*.txt "$scratch/"
    UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
        "build-fuzz/tests/fuzz/${name}_fuzzer" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 \
        -max_len=65536 -print_final_stats=1 -artifact_prefix=build-fuzz/findings/ \
        "$scratch" "$seeds" >"build-fuzz/$name.log" 2>&1 || status=$?
    rm -rf "$scratch"
    return "$status"
}

# One target per core at a time (each is single-threaded); a target that
# finds something ends the script once the others running beside it are done.
fuzz_failed=0
running=()
fuzz_wait() { # the oldest running target
    local name="${running[0]%%:*}" pid="${running[0]##*:}" status=0
    running=("${running[@]:1}")
    wait "$pid" || status=$?
    echo "== fuzzing ${name} for ${fuzz_seconds} s"
    if [ "$status" -eq 0 ]; then grep '^stat::' "build-fuzz/$name.log"; else cat "build-fuzz/$name.log"; fuzz_failed=1; fi
}
for target in package:package text_table:text_table upd_info:package; do
    [ "${#running[@]}" -lt "$jobs" ] || fuzz_wait
    name="${target%%:*}"
    fuzz "$name" "$corpus/${target##*:}" &
    running+=("$name:$!")
done
while [ "${#running[@]}" -gt 0 ]; do fuzz_wait; done
[ "$fuzz_failed" -eq 0 ] || { echo "a fuzz target found an input that fails: see build-fuzz/findings"; exit 1; }

# kvx-upd over the whole corpus under valgrind: no error, every file answered.
echo "== kvx-upd info over the fuzz corpus under valgrind"
for file in "$corpus"/package/*; do
    status=0
    valgrind -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite \
        build/tools/kvx-upd/kvx-upd info "$file" >/dev/null || status=$?
    if [ "$status" -ne 0 ] && [ "$status" -ne 1 ]; then
        echo "kvx-upd info $file ended with $status under valgrind"
        exit 1
    fi
done

# The Windows programs' tests under Wine: unit tests, windows, installer.
if [ "$windows" = all ]; then
    KVX_SKIP_SETUP=1 bash tools/test-windows.sh
fi
