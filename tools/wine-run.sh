#!/usr/bin/env bash
# Runs a Windows program under Wine in the project's test prefix: one prefix
# per build folder (made once, about 0.7 GB), shared by every Wine test of a
# run. KVX_WINEPREFIX names another one.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
export WINEPREFIX="${KVX_WINEPREFIX:-$here/build-windows/wineprefix}"
# No Mono or Gecko installer prompts, and no debug chatter in test output.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
export WINEDEBUG="${WINEDEBUG:--all}"

if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    # Two tests starting together must not both make the prefix.
    (
        flock 9
        [ -f "$WINEPREFIX/system.reg" ] || wineboot --init >/dev/null 2>&1
        wineserver -w
    ) 9>"$WINEPREFIX.lock"
fi

# The prefix's server itself (wineserver -w waits for its programs to end).
[ "${1:-}" = wineserver ] && { shift; exec wineserver "$@"; }
exec wine "$@"
