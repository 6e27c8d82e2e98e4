#!/usr/bin/env bash
# Builds the fuzz targets with clang in build-fuzz and runs each on a copy
# of its seed corpus, after replaying the inputs kept under
# fuzz/regressions. Prints each target's executions, time, coverage and
# corpus size; exits non-zero on any crash, hang, leak or failed check.
#
#   bash fuzz/run.sh [seconds per target]          (default 60), one process
#   bash fuzz/run.sh --long [executions per target] (default 10000000), on
#       every processor (FUZZ_JOBS processes, default all) through libFuzzer's
#       -jobs mode; afterwards the inputs that reached new coverage are
#       merged into fuzz/corpus/<target> with -merge=1, to be committed.
# FUZZ_TARGETS chooses targets (default: fuzz_merge fuzz_compare fuzz_names fuzz_propose);
# FUZZ_MAX_SECONDS ends a long run's target after that many seconds, even
# short of its executions. FUZZ_SANITIZERS=off fuzzes with a build that has
# coverage but no sanitizers (build-fuzz-plain, two to two and a half times
# the inputs a second), then replays every input the run kept through the
# build with them.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
usage() {
  echo "usage: bash fuzz/run.sh [seconds per target] | --long [executions per target]" >&2
  exit 2
}
long=0
if [ "${1:-}" = --long ]; then
  long=1
  shift
  executions=${1:-10000000}
  jobs=${FUZZ_JOBS:-$(nproc)}
  [[ $executions =~ ^[0-9]+$ ]] && [ "$executions" -ge 1 ] || usage
  [[ $jobs =~ ^[0-9]+$ ]] && [ "$jobs" -ge 1 ] || usage
else
  seconds=${1:-60}
  [[ $seconds =~ ^[0-9]+$ ]] && [ "$seconds" -ge 1 ] || usage
fi
case ${FUZZ_SANITIZERS:-on} in
  on) plain=0 ;;
  off) plain=1 ;;
  *)
    echo "fuzz/run.sh: FUZZ_SANITIZERS must be on or off" >&2
    exit 2
    ;;
esac

# The corpus copies, which the fuzzer adds every input it keeps to, and the
# private directories, where the seed check writes each seed input as
# files, go on a memory file system where there is one.
if [ -d /dev/shm ] && [ -w /dev/shm ] && [ "$(stat -f -c %T /dev/shm)" = tmpfs ]; then
  work=$(mktemp -d -p /dev/shm korvale-fuzz.XXXXXX)
else
  work=$(mktemp -d)
fi
trap 'rm -rf "$work"' EXIT

have_libfuzzer() {
  command -v clang++ >/dev/null &&
    printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' |
    clang++ -x c++ -fsanitize=fuzzer,address,undefined - -o "$work/probe" 2>/dev/null
}
if ! have_libfuzzer; then
  if [ "${CI:-}" = true ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update
    apt-get install -y clang libclang-rt-dev cmake make
  fi
  if ! have_libfuzzer; then
    echo "fuzz/run.sh: needs clang++ with libFuzzer and the sanitizer runtimes (apt-get install clang libclang-rt-dev)" >&2
    exit 1
  fi
fi

cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DKORVALE_FUZZ=ON -DKORVALE_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j2 --target fuzz_merge fuzz_compare fuzz_names fuzz_propose
if [ $plain = 1 ]; then
  cmake -S . -B build-fuzz-plain -DCMAKE_CXX_COMPILER=clang++ -DKORVALE_FUZZ=ON -DKORVALE_FUZZ_SANITIZE=OFF \
    -DKORVALE_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build-fuzz-plain -j2 --target fuzz_merge fuzz_compare fuzz_names fuzz_propose
fi

# The targets change into a private directory before they read any path,
# so every path handed to them is absolute.
kept=$root/build-fuzz/artifacts
# One target's part: its report on standard output, its summary line in
# $work/<target>/summary; fails when the target failed.
fuzz_target() {
  local target=$1 bin dir regressions dict common status runs took cov files line artifacts bound before after log count started fuzzer
  local failed=0
  bin=$root/build-fuzz/fuzz/$target
  fuzzer=$bin
  [ $plain = 1 ] && fuzzer=$root/build-fuzz-plain/fuzz/$target
  dir=$work/$target
  mkdir -p "$dir/corpus" "$dir/artifacts" "$dir/tmp"
  cp "$root/fuzz/corpus/$target/"* "$dir/corpus/"

  echo "== $target: regression inputs"
  shopt -s nullglob
  regressions=("$root/fuzz/regressions/$target/"*)
  shopt -u nullglob
  if [ ${#regressions[@]} -gt 0 ]; then
    if ! TMPDIR=$dir/tmp "$bin" "${regressions[@]}" >"$dir/regressions.log" 2>&1; then
      tail -n 60 "$dir/regressions.log"
      echo "$target: a regression input fails again" >&2
      echo "$target: FAILED on a regression input (fuzz/regressions/$target)" >"$dir/summary"
      return 1
    fi
    echo "${#regressions[@]} inputs replayed"
  fi

  # The targets run their stage in this process; each seed input also runs
  # in a forked child through the program's error exit, which must end the
  # same way (status, message, files).
  echo "== $target: seed inputs in this process and in a child"
  if ! KORVALE_FUZZ_CHECK_CHILD=1 TMPDIR=$dir/tmp "$bin" -runs=0 "$dir/corpus" >"$dir/check.log" 2>&1; then
    tail -n 60 "$dir/check.log"
    echo "$target: FAILED: an input ends otherwise in this process than in a child" >"$dir/summary"
    return 1
  fi

  dict=()
  [ -f "$root/fuzz/$target.dict" ] && dict=(-dict="$root/fuzz/$target.dict")
  common=(-timeout=10 -rss_limit_mb=2048 -max_len=4096 -print_final_stats=1
    -artifact_prefix="$dir/artifacts/" "${dict[@]}")
  status=0
  if [ $long = 0 ]; then
    echo "== $target: fuzzing for $seconds s"
    TMPDIR=$dir/tmp "$fuzzer" -max_total_time="$seconds" "${common[@]}" "$dir/corpus" \
      >"$dir/fuzz.log" 2>&1 || status=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/fuzz.log" | tail -n 1)
    took=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$dir/fuzz.log" | tail -n 1)
    cov=$(sed -n 's/^#[0-9]*.*DONE *cov: \([0-9]*\) ft: \([0-9]*\).*/\1 edges, \2 features/p' "$dir/fuzz.log" | tail -n 1)
  else
    # Independent fuzzer processes on one corpus (libFuzzer's -jobs), each
    # with its share of the executions, each taking up the inputs the others
    # keep. Any of them that finds a crash, a hang or a leak stops with it,
    # and the run fails. (Fork mode ran about two thirds as many inputs a
    # processor: each of its short jobs first replays part of the corpus.)
    echo "== $target: fuzzing for $executions executions on $jobs processes"
    bound=()
    [ -n "${FUZZ_MAX_SECONDS:-}" ] && bound=(-max_total_time="$FUZZ_MAX_SECONDS")
    mkdir -p "$dir/jobs"
    started=$SECONDS
    TMPDIR=$dir/jobs "$fuzzer" -jobs="$jobs" -workers="$jobs" -runs=$(((executions + jobs - 1) / jobs)) \
      "${bound[@]}" "${common[@]}" "$dir/corpus" >"$dir/fuzz.log" 2>&1 || status=$?
    took=$((SECONDS - started))
    # The first process writes each one's report to fuzz-<n>.log in its own
    # working directory: the private directory it made below TMPDIR (for
    # fuzz_names, the tree's cwd/ in there).
    runs=0
    while IFS= read -r -d '' log; do
      count=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
      runs=$((runs + ${count:-0}))
      cat "$log" >>"$dir/fuzz.log"
    done < <(find "$dir/jobs" -mindepth 2 -maxdepth 3 -name 'fuzz-[0-9]*.log' -print0)
  fi
  # A long run's processes count coverage each on its own, and a run without
  # the sanitizers must have every input it kept go through the build with
  # them: then the corpus is replayed by one process of that build, and the
  # coverage quoted is the replay's, as the short run reports its own.
  if [ $long = 1 ] || [ $plain = 1 ]; then
    TMPDIR=$dir/tmp "$bin" -runs=0 "${common[@]}" "$dir/corpus" >"$dir/replay.log" 2>&1 || status=$?
    cov=$(sed -n 's/^#[0-9]*.*INITED *cov: \([0-9]*\) ft: \([0-9]*\).*/\1 edges, \2 features/p' "$dir/replay.log" | tail -n 1)
    cat "$dir/replay.log" >>"$dir/fuzz.log"
  fi
  files=$(find "$dir/corpus" -type f | wc -l)
  line="$target: ${runs:-?} executions in ${took:-?} s, coverage ${cov:-?}, corpus $files files"
  [ $plain = 1 ] && line="$line (fuzzed without the sanitizers, every kept input replayed with them)"
  artifacts=$(find "$dir/artifacts" -type f | wc -l)
  if [ "$status" -ne 0 ] || [ "$artifacts" -ne 0 ]; then
    tail -n 80 "$dir/fuzz.log"
    mkdir -p "$kept"
    cp "$dir/artifacts/"* "$kept/" 2>/dev/null || true
    line="$line: FAILED (status $status, inputs kept in build-fuzz/artifacts)"
    failed=1
  fi
  if [ $long = 1 ] && [ "$status" -eq 0 ]; then
    # Only the inputs that add coverage to the committed corpus join it.
    before=$(find "$root/fuzz/corpus/$target" -type f | wc -l)
    TMPDIR=$dir/tmp "$bin" -merge=1 "${common[@]}" "$root/fuzz/corpus/$target" "$dir/corpus" \
      >"$dir/merge.log" 2>&1 || { tail -n 40 "$dir/merge.log"; failed=1; }
    after=$(find "$root/fuzz/corpus/$target" -type f | wc -l)
    line="$line; fuzz/corpus/$target: $before -> $after files"
  fi
  echo "$line"
  echo "$line" >"$dir/summary"
  return $failed
}

# The short runs of the targets take a processor each, as many at once as
# there are processors, each report shown whole once it is done; the long
# runs use every processor themselves, so they go one after another.
read -r -a targets <<<"${FUZZ_TARGETS:-fuzz_merge fuzz_compare fuzz_names fuzz_propose}"
parallel=1
[ $long = 0 ] && parallel=$(nproc)
failed=0
summary=()
if [ "$parallel" -le 1 ]; then
  for target in "${targets[@]}"; do
    fuzz_target "$target" || failed=1
  done
else
  pids=()
  for target in "${targets[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
    fuzz_target "$target" >"$work/$target.report" 2>&1 &
    pids+=($!)
  done
  for i in "${!targets[@]}"; do
    wait "${pids[i]}" || failed=1
    cat "$work/${targets[i]}.report"
  done
fi
for target in "${targets[@]}"; do
  if [ -f "$work/$target/summary" ]; then
    summary+=("$(cat "$work/$target/summary")")
  else
    summary+=("$target: FAILED before its summary (see its report above)")
    failed=1
  fi
done

echo "== fuzzing summary"
printf '%s\n' "${summary[@]}"
exit $failed
