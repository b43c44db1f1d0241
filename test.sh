#!/usr/bin/env bash
# Builds everything (warnings are errors) and runs every test, after
# installing the Debian packages that are missing (tools/setup.sh tests).
#
#   ./test.sh
#
# PELORIN_DATA_DIR names the folder of real PACSAT recordings (default:
# ../shared/data beside the checkout); the tests that replay them skip when
# it is absent, and the end of the run says how many skipped and why.
# PELORIN_BUILD_DIR names the build directory (default: build).
set -euo pipefail
cd "$(dirname "$0")"
build=${PELORIN_BUILD_DIR:-build}

tools/setup.sh tests

options=(-DPELORIN_WERROR=ON -DPELORIN_TESTS=ON)
if [[ -n ${PELORIN_DATA_DIR:-} ]]; then
  options+=("-DPELORIN_DATA_DIR=$(realpath -m "$PELORIN_DATA_DIR")")
fi
cmake -S . -B "$build" -G Ninja "${options[@]}"
cmake --build "$build"
status=0
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" || status=$?

# ctest names skipped tests but not why: the reasons are in the log, on the
# line after each test's "Skipped" mark.
log=$build/Testing/Temporary/LastTest.log
if [[ -f $log ]]; then
  reasons=$(grep -A1 -E '^[^ ]+:[0-9]+: Skipped$' "$log" |
    grep -v -E -- '^--$|: Skipped$' | sed 's/^/    /' | sort | uniq -c || true)
  count=$(grep -c -E '^[^ ]+:[0-9]+: Skipped$' "$log" || true)
  if ((count > 0)); then
    echo "test.sh: $count tests skipped:"
    echo "$reasons"
    data=$(sed -n 's/^PELORIN_DATA_DIR:PATH=//p' "$build/CMakeCache.txt")
    if [[ ! -d $data ]]; then
      echo "test.sh: the recordings are looked for in $data; run"
      echo "test.sh: PELORIN_DATA_DIR=/path/to/data ./test.sh to use them."
    fi
  fi
fi
exit "$status"
