#!/bin/bash
# `make run` as a user types it in the source tree, the build up to date: Karvex starts,
# Exit, and nothing stands above the farewell (no "Entering directory", no "Built target"
# lines from make and CMake), and make's status is Karvex's.
# $1: the karvex binary (its directory is the build directory).
. "$(dirname "$0")/lib.sh"
KARVEX=$(realpath "$1")
SRC=$(realpath "$(dirname "$0")/../..")
BUILD=$(dirname "$KARVEX")
command -v make >/dev/null || e2e_fail "make is missing"

# As from a shell, not from inside the make that may be running this test.
e2e_start env -u MAKEFLAGS -u MAKELEVEL -u MFLAGS bash -c 'cd "$0" && exec make run BUILD="$1"' "$SRC" "$BUILD"
e2e_wait "Karvex by Mivesk from Zorund" 60
e2e_keys Enter
e2e_wait_exit 10
e2e_check '[ "$E2E_STATUS" = 0 ]' "make run ended with status $E2E_STATUS"
first=$(e2e_capture | grep -v '^[[:space:]]*$' | head -n 1)
e2e_check '[ "$first" = "Thanx you for Using this Cool Programm!" ]' "above the farewell stands: $first"
echo "ok: make run shows the farewell with nothing above it"
