#!/bin/sh
# Runs run.sh for a 10 kB transfer (BYTES) at MAXFRAME 1, 2, 4 and 7, at
# 9600 and 1200 bit/s, and prints one summary line per run.
#   tests/interop/matrix.sh BUILD_DIR
set -u
SRC=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${1:-$SRC/build}
BYTES=${BYTES:-10240}
for modem in 9600 1200; do
  for window in 1 2 4 7; do
    out=$(BYTES=$BYTES MODEM=$modem WINDOW=$window \
          "$SRC/tests/interop/run.sh" "$BUILD" 2>&1)
    rc=$?
    printf '%s bit/s, MAXFRAME %s: %s; %s; %s; %s\n' "$modem" "$window" \
      "$(echo "$out" | grep -E '^echo ' | tail -1)" \
      "$(echo "$out" | grep -E '^I frames sent' | tail -1)" \
      "$(echo "$out" | grep -E '^direwolf A heard' | tail -1)" \
      "$(echo "$out" | grep -E '^(PASS|FAIL)' | tail -1) (rc $rc)"
  done
done
