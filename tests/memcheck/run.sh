#!/usr/bin/env bash
# Runs every test that starts the korvale binary, and the shared worked cases
# when they are present, with the binary under valgrind's memcheck; fails on
# any memory error or leak.
# Usage: tests/memcheck/run.sh [--tests | --cases] BUILD_DIR [TESTS_DIR]
# BUILD_DIR must hold a korvale linked to the shared C and C++ runtimes
# (-DKORVALE_STATIC=OFF -DKORVALE_STATIC_RUNTIME=OFF): memcheck cannot follow
# the allocator of a static binary, and it tells a delete that does not
# match its new only where operator new comes from the shared C++ library.
# The tests start korvale through KORVALE_BIN, so their programs may come
# from another build, TESTS_DIR (by default BUILD_DIR itself). --tests runs
# only the tests, --cases only the worked cases (which need no TESTS_DIR),
# so that the two can run at different times; by default both run.
set -euo pipefail
part=all
case ${1:-} in
  --tests) part=tests; shift ;;
  --cases) part=cases; shift ;;
  -*) echo "usage: $0 [--tests | --cases] BUILD_DIR [TESTS_DIR]" >&2; exit 2 ;;
esac
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 [--tests | --cases] BUILD_DIR [TESTS_DIR]" >&2
  exit 2
fi
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "$1" && pwd)"
tests="$(cd "${2:-$1}" && pwd)"
logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT
export KORVALE_MEMCHECK_BIN="$build/korvale"
export KORVALE_MEMCHECK_LOGS="$logs"
export KORVALE_BIN="$root/tests/memcheck/korvale-under-memcheck"

status=0
# The two searches of the largest files with no line in common take about
# two minutes each under memcheck, against the tests' own deadlines; they run
# natively and under the sanitizers, and the memory they touch is the same
# the other comparisons use. The rows that change an input after the run
# has read it find their moment from the bytes the process has read, which
# under memcheck are mostly valgrind's own reads of the binary and its
# libraries, and their searches outlast the rows' deadlines there; they run
# natively and under the sanitizers.
# The test whose difference file meets a file-size limit of a few hundred
# bytes sets that limit for valgrind too, whose own log outgrows it and ends
# it with SIGXFSZ; it runs natively and under the sanitizers.
heavy='^(golden_cases|CompareLimits\.LargestFilesWithNothingInCommon|RecursionDepth\.LargestFilesFitASmallStack|FaultTable\.InputChangedBetweenItsReads|FaultTable\.File2ReplacedAfterTheWorkerReadIt|CompareErrors\.DifferenceFileWritesFail)$'
jobs=$(nproc)
if [ "$part" != cases ]; then
  ctest --test-dir "$tests" -j"$jobs" --timeout 600 --output-on-failure -E "$heavy" || status=1
fi
golden="$root/../shared/golden/check.py"
if [ "$part" = cases ] && [ ! -f "$golden" ]; then
  echo "no worked cases at $golden"
  exit 1
fi
if [ "$part" != tests ] && [ -f "$golden" ]; then
  # One case a process, as many at once as there are processors: a run
  # under memcheck spends most of its time on one processor.
  mkdir "$logs/golden" "$logs/cases"
  python3 "$root/tests/golden/check_cases.py" --assemble "$logs/changes"
  export KORVALE_MEMCHECK_LOGS="$logs/cases"
  # shellcheck disable=SC2016 # the inner shell expands its arguments
  find "$(dirname "$golden")/cases" -maxdepth 1 -name 'case-*' | sed 's/.*case-0*\([0-9]\)/\1/' | sort -n |
    xargs -P "$jobs" -I{} sh -c 'python3 "$1" --bin "$2" --timeout 120 --case "$3" --changed "$5" >"$4/$3.out" 2>&1 || : >"$4/$3.failed"' \
      sh "$golden" "$KORVALE_BIN" {} "$logs/golden" "$logs/changes"
  cases=$(find "$logs/golden" -name '*.out' | wc -l)
  failed=$(find "$logs/golden" -name '*.failed' | wc -l)
  for mark in $(find "$logs/golden" -name '*.failed' | sort -V | head -n 3); do
    head -n 1 "${mark%.failed}.out"
  done
  echo "golden under memcheck: $((cases - failed)) passed, $failed failed"
  [ "$cases" -gt 0 ] && [ "$failed" -eq 0 ] || status=1
  # Each case starts korvale once: fewer logs than cases would mean runs
  # whose reports went missing.
  case_runs=$(find "$logs/cases" -name 'run.*.log' | wc -l)
  if [ "$case_runs" -lt "$cases" ]; then
    echo "memcheck: $case_runs logs for $cases worked cases"
    status=1
  fi
fi

runs=$(find "$logs" -name 'run.*.log' | wc -l)
reports=$(find "$logs" -name 'run.*.log' -size +0 | wc -l)
echo "memcheck: $runs runs of korvale, $reports with a report"
# Tests that never reached the stand-in would prove nothing about memory.
[ "$runs" -gt 0 ] || status=1
if [ "$reports" -gt 0 ]; then
  find "$logs" -name 'run.*.log' -size +0 | head -n 5 | xargs cat
  status=1
fi
exit $status
