#!/usr/bin/env bash
# `cmake --install` into a scratch prefix: every file in its place and valid,
# and the tool started from its desktop entry finds the package put beside it.
set -u
build_dir="$1"
references="$2"
# The product's names, as the build wrote them.
# shellcheck source=/dev/null
source "$build_dir/product.env"

work=$(mktemp -d)
app_pid=
source "$(dirname "$0")/installed.sh"
cleanup() { stop_program "${app_pid:-}"; xsession_stop; rm -rf "$work"; }
trap cleanup EXIT

cmake --install "$build_dir" --prefix "$work/prefix" >"$work/install.log" 2>&1 \
    || fail "cmake --install: $(tail -n 20 "$work/install.log")"

check_installed_tree "$work/prefix" "$build_dir/packaging"
run_from_desktop_entry "$work/prefix"
echo "PASS"
