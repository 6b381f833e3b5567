#!/usr/bin/env bash
# kvx-upd and kvx-demo: --help on standard output with status 0; a wrong
# option or command refused on standard error, by name, with status 2 and
# nothing else done (the demo opens no window: no display is given).
set -u
upd="$1"
demo="$2"
# shellcheck source=../fail.sh
source "$(dirname "${BASH_SOURCE[0]}")/../fail.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset DISPLAY

# tool, expected status, text expected on stdout or stderr, arguments...
check() {
    local tool=$1 status=$2 stream=$3 expected=$4 rc
    shift 4
    (cd "$work" && timeout 10 "$tool" "$@" >"$work/out" 2>"$work/err")
    rc=$?
    local where="$work/$stream" other="$work/err"
    [ "$stream" = err ] && other="$work/out"
    [ "$rc" -eq "$status" ] || fail "$(basename "$tool") $*: status $rc, not $status; stderr: $(cat "$work/err")"
    grep -qF -- "$expected" "$where" || fail "$(basename "$tool") $*: no '$expected' on std$stream: $(cat "$where")"
    [ ! -s "$other" ] || fail "$(basename "$tool") $*: unexpected output on the other stream: $(cat "$other")"
}

check "$upd" 0 out "make OUT --version X.YY" --help
check "$upd" 0 out "--block FILE[:skip]" -h
check "$upd" 2 err "'frobnicate'" frobnicate
check "$upd" 2 err "no command" 
check "$upd" 2 err "'--colour'" make out.upd --version 1.00 --colour red
check "$upd" 2 err "'--version' needs a value" make out.upd --version
[ ! -e "$work/out.upd" ] || fail "kvx-upd wrote a package after a refused option"
check "$upd" 2 err "'extra.upd'" info a.upd extra.upd
check "$upd" 0 out "flash PACKAGE [--yes] [--wait] [--device NODE] [--trace FILE]" --help
check "$upd" 0 out "list [--json]" --help
# The usage lines come first, as in any terminal tool, before the options.
(cd "$work" && timeout 10 "$upd" --help) >"$work/help" 2>&1
head -n 2 "$work/help" | grep -qF "kvx-upd info FILE" || fail "kvx-upd --help does not start with its usage: $(head -n 3 "$work/help")"
[ "$(grep -n -m1 -F "kvx-upd flash PACKAGE" "$work/help" | cut -d: -f1)" -lt "$(grep -n -m1 -E -- "^ +--yes " "$work/help" | cut -d: -f1)" ] \
    || fail "kvx-upd --help: an option comes before the usage lines"
check "$upd" 2 err "'--colour'" list --colour
check "$upd" 2 err "'stray'" list stray
check "$upd" 2 err "flash needs a package file" flash
check "$upd" 2 err "'--trace' needs a value" flash a.upd --trace
check "$upd" 2 err "'--device' needs a value" flash a.upd --device
check "$upd" 2 err "'--yes' takes no value" flash a.upd --yes=1
# A package it rejects: refused before any mixer is looked for.
check "$upd" 1 err "rejected" flash missing.upd --yes

check "$demo" 0 out "--fail-at-percent P" --help
check "$demo" 2 err "'--frobnicate'" --frobnicate
check "$demo" 2 err "'--block-kib'" --block-kib 0
check "$demo" 2 err "'12x'" --busy 12x
check "$demo" 2 err "'stray'" stray

echo "PASS"
