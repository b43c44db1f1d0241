#!/bin/sh
# Builds Release in build-release and runs the benchmark report: a table on
# stdout, also written to build-release/bench-report.txt. Arguments go to
# bench_report (--idle SECONDS, --out FILE).
set -e
cd "$(dirname "$0")/.."
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-release --target pelorin kiss_split bench_report
exec build-release/bench/bench_report --out build-release/bench-report.txt "$@"
