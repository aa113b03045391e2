#!/usr/bin/env bash
# Runs the test suite N times while stress-ng keeps every core busy, as a shared CI
# machine is, and prints each run's result and time. By default each run is a whole
# `make test` (builds included); with -R only the ctest cases matching REGEX run, in the
# already built build/ folder, as many at once as make test runs them.
#
#   scripts/test-under-load.sh [-n RUNS] [-R REGEX]
set -euo pipefail
cd "$(dirname "$0")/.."

runs=3
filter=
while getopts "n:R:" option; do
    case $option in
        n) runs=$OPTARG ;;
        R) filter=$OPTARG ;;
        *) echo "usage: $0 [-n RUNS] [-R REGEX]" >&2; exit 2 ;;
    esac
done
command -v stress-ng >/dev/null || { echo "stress-ng is missing (Debian: stress-ng)" >&2; exit 2; }

cores=$(nproc)
# In a process group of its own, so that its workers end with it.
setsid stress-ng --cpu "$cores" --quiet &
stress=$!
trap 'kill -- -"$stress" 2>/dev/null; wait "$stress" 2>/dev/null || true' EXIT

failed=0
for ((run = 1; run <= runs; run++)); do
    log=$(mktemp "${TMPDIR:-/tmp}/test-under-load.XXXXXX")
    start=$(date +%s)
    if [ -n "$filter" ]; then
        jobs=$((2 * cores))
        (cd "${BUILD_DIR:-build}" && ctest --output-on-failure -j"$jobs" -R "$filter") >"$log" 2>&1 && status=0 || status=$?
    else
        make test >"$log" 2>&1 && status=0 || status=$?
    fi
    seconds=$(($(date +%s) - start))
    if [ "$status" -eq 0 ]; then
        result=passed
    else
        result="FAILED (exit $status, output in $log)"
        failed=$((failed + 1))
    fi
    printf 'run %d of %d under stress-ng --cpu %d: %s in %d min %02d s\n' \
        "$run" "$runs" "$cores" "$result" $((seconds / 60)) $((seconds % 60))
    [ "$status" -eq 0 ] && rm -f "$log"
done
[ "$failed" -eq 0 ]
