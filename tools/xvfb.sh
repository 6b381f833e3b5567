#!/usr/bin/env bash
# Runs a command on a private X display, as every test run and script of the
# project does: a free display number, one 1024x768 screen at 24 bits, and
# -noreset, so the server never resets when its last client leaves and drops
# a client that connects in that moment.
#   tools/xvfb.sh command [arguments...]
set -euo pipefail
exec xvfb-run -a -s "-screen 0 1024x768x24 -noreset" "$@"
