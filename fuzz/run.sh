#!/usr/bin/env bash
# Builds the fuzz targets with clang in build-fuzz and runs each for a
# bounded time on a copy of its seed corpus, after replaying the inputs kept
# under fuzz/regressions. Prints each target's executions, time and corpus
# size; exits non-zero on any crash, hang or failed check.
#
#   bash fuzz/run.sh [seconds per target]      (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${1:-60}
if ! [[ $seconds =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
  echo "usage: bash fuzz/run.sh [seconds per target]" >&2
  exit 2
fi

work=$(mktemp -d)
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
cmake --build build-fuzz -j2 --target fuzz_merge fuzz_compare fuzz_names

# The targets change into a private directory before they read any path,
# so every path handed to them is absolute.
kept=$root/build-fuzz/artifacts
failed=0
summary=()
for target in fuzz_merge fuzz_compare fuzz_names; do
  bin=$root/build-fuzz/fuzz/$target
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
      summary+=("$target: FAILED on a regression input (fuzz/regressions/$target)")
      failed=1
      continue
    fi
    echo "${#regressions[@]} inputs replayed"
  fi

  echo "== $target: fuzzing for $seconds s"
  dict=()
  [ -f "$root/fuzz/$target.dict" ] && dict=(-dict="$root/fuzz/$target.dict")
  status=0
  TMPDIR=$dir/tmp "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
    -print_final_stats=1 -artifact_prefix="$dir/artifacts/" "${dict[@]}" "$dir/corpus" \
    >"$dir/fuzz.log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/fuzz.log" | tail -n 1)
  took=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$dir/fuzz.log" | tail -n 1)
  files=$(find "$dir/corpus" -type f | wc -l)
  line="$target: ${runs:-?} executions in ${took:-?} s, corpus $files files"
  artifacts=$(find "$dir/artifacts" -type f | wc -l)
  if [ "$status" -ne 0 ] || [ "$artifacts" -ne 0 ]; then
    tail -n 80 "$dir/fuzz.log"
    mkdir -p "$kept"
    cp "$dir/artifacts/"* "$kept/" 2>/dev/null || true
    line="$line: FAILED (status $status, inputs kept in build-fuzz/artifacts)"
    failed=1
  fi
  echo "$line"
  summary+=("$line")
done

echo "== fuzzing summary"
printf '%s\n' "${summary[@]}"
exit $failed
