#!/usr/bin/env bash
# The hardening a built program carries, read from the file itself.
#   ELF (Linux): position-independent executable, full RELRO with immediate
#   binding, the stack protector and fortified libc calls in use.
#   PE (Windows): relocatable (ASLR) with high-entropy addresses and its
#   data not executable (NX), with the relocations ASLR needs.
# Usage: hardening-check.sh PROGRAM...
set -u
status=0
fail() { echo "FAIL: $1: $2" >&2; status=1; failed=1; }

for program in "$@"; do
    failed=0
    [ -f "$program" ] || { fail "$program" "no such file"; continue; }

    case "$(head -c 4 "$program" | od -An -tx1 | tr -d ' \n')" in
        7f454c46)
            header=$(readelf -h -W "$program")
            dynamic=$(readelf -d -W "$program")
            segments=$(readelf -l -W "$program")
            symbols=$(readelf --dyn-syms -W "$program")

            grep -q 'Type:[[:space:]]*DYN' <<<"$header" && grep -q 'FLAGS_1.*PIE' <<<"$dynamic" \
                || fail "$program" "not a position-independent executable"
            grep -q 'GNU_RELRO' <<<"$segments" || fail "$program" "no RELRO segment"
            grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' <<<"$dynamic" \
                || fail "$program" "symbols bound lazily (no BIND_NOW): RELRO is partial"
            grep -q ' __stack_chk_fail' <<<"$symbols" || fail "$program" "no stack protector"
            grep -Eq ' __[a-z0-9_]+_chk(@| |$)' <<<"$symbols" || fail "$program" "no fortified libc call"
            ;;
        4d5a*)
            headers=$(x86_64-w64-mingw32-objdump -p -h "$program")
            for flag in DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT; do
                grep -Eq "^[[:space:]]+$flag\$" <<<"$headers" || fail "$program" "DllCharacteristics lacks $flag"
            done
            grep -q ' \.reloc ' <<<"$headers" || fail "$program" "no relocations: the loader cannot move it"
            ;;
        *) fail "$program" "neither ELF nor PE" ;;
    esac
    [ "$failed" -eq 0 ] && echo "hardened: $program"
done

exit "$status"
