# Shared by the test scripts: ends the test with its reason. Source it.
# shellcheck shell=bash

fail() { echo "FAIL: $*"; exit 1; }
