#!/usr/bin/env bash
# Builds and runs the performance suite and prints its table: every figure
# beside its baseline from the same run and its target. Benchmarks, not
# tests: nothing here passes or fails a build.
#   bash tools/bench.sh            the whole suite (a few minutes)
#   bash tools/bench.sh --quick    smaller packages, fewer repeats
#   bash tools/bench.sh --readme   the whole suite, then the table goes into
#                                  docs/performance.md
set -euo pipefail
cd "$(dirname "$0")/.."

quick=()
readme=0
for arg in "$@"; do
    case "$arg" in
        --quick) quick=(--quick) ;;
        --readme) readme=1 ;;
        *) echo "unknown option: $arg" >&2; exit 2 ;;
    esac
done

dir=build-bench
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVX_BUILD_TESTS=OFF >/dev/null
cmake --build "$dir" -j2 --target kvx_bench

table="$dir/bench-table.md"
tools/xvfb.sh "$dir/benchmarks/kvx_bench" "${quick[@]}" --out "$table"

if [ "$readme" = 1 ]; then
    bash tools/bench-readme.sh "$table"
fi
