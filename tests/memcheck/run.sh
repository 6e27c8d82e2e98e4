#!/usr/bin/env bash
# Runs every test that starts the korvale binary, and the shared worked cases
# when they are present, with the binary under valgrind's memcheck; fails on
# any memory error or leak. Usage: tests/memcheck/run.sh BUILD_DIR
# BUILD_DIR must hold a dynamically linked build (-DKORVALE_STATIC=OFF):
# memcheck cannot follow the allocator of a static binary.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "$1" && pwd)"
logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT
export KORVALE_MEMCHECK_BIN="$build/korvale"
export KORVALE_MEMCHECK_LOGS="$logs"
export KORVALE_BIN="$root/tests/memcheck/korvale-under-memcheck"

status=0
# The two searches of the largest files with no line in common take about
# two minutes each under memcheck, against the tests' own deadlines; they run
# natively and under the sanitizers, and the memory they touch is the same
# the other comparisons use. The rows that change an input between two reads
# of the run find their moment from the bytes the process has read, which
# under memcheck are mostly valgrind's own reads of the binary and its
# libraries, and their searches outlast the rows' deadlines there; they run
# natively and under the sanitizers.
heavy='^(golden_cases|CompareLimits\.LargestFilesWithNothingInCommon|RecursionDepth\.LargestFilesFitASmallStack|FaultTable\.InputChangedBetweenItsReads|FaultTable\.File2ReplacedAfterTheWorkerReadIt)$'
ctest --test-dir "$build" -j2 --output-on-failure -E "$heavy" || status=1
golden="$root/../shared/golden/check.py"
if [ -f "$golden" ]; then
  python3 "$golden" --bin "$KORVALE_BIN" --timeout 120 | tail -n 3 || status=1
fi

runs=$(find "$logs" -name 'run.*.log' | wc -l)
reports=$(find "$logs" -name 'run.*.log' -size +0 | wc -l)
echo "memcheck: $runs runs of korvale, $reports with a report"
if [ "$reports" -gt 0 ]; then
  find "$logs" -name 'run.*.log' -size +0 | head -n 5 | xargs cat
  status=1
fi
exit $status
