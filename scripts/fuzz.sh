#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan, UBSan) and runs each for the
# given time (default 60 s). Usage: scripts/fuzz.sh [SECONDS] [TARGET...]
#  - seeds come from tests/fuzz/corpus/<target> (and the cabinet fixtures);
#  - what the fuzzer learns goes to $FUZZ_DIR/corpus/<target>;
#  - a crashing input is kept in $FUZZ_DIR/crashes/<target>/ and makes the
#    script fail; turn it into a regression case of the normal tests.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$here/build-fuzz}
out=${FUZZ_DIR:-$build/fuzz-runs}
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_inifile fuzz_scramble fuzz_langscript fuzz_cabfile fuzz_commandline)

# clang and its libFuzzer runtime only for fuzzing, not for every test run.
if ! command -v clang++ >/dev/null || ! dpkg -s libclang-rt-14-dev >/dev/null 2>&1; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends clang libclang-rt-14-dev >/dev/null ||
    { echo "fuzz: cannot install clang and libclang-rt-14-dev" >&2; exit 2; }
fi
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVIK_FUZZ=ON \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" --target "${targets[@]}" -j "${FUZZ_BUILD_JOBS:-2}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=offscreen
failed=0
for t in "${targets[@]}"; do
  seeds=("$here/tests/fuzz/corpus/$t")
  [ "$t" = fuzz_cabfile ] && seeds=("$here/tests/fixtures/cab")
  mkdir -p "$out/corpus/$t" "$out/crashes/$t"
  log="$out/$t.log"
  echo "fuzz: $t for ${seconds}s (log $log)"
  if ! "$build/tests/fuzz/$t" -max_total_time="$seconds" -max_len=65536 -timeout=30 \
        -print_final_stats=1 -artifact_prefix="$out/crashes/$t/" \
        "$out/corpus/$t" "${seeds[@]}" >"$log" 2>&1; then
    echo "fuzz: $t FOUND A CRASH: $(ls "$out/crashes/$t" | head -3 | tr '\n' ' ')" >&2
    failed=1
  fi
  # executions and coverage, as libFuzzer reports them at the end
  grep -E '^(stat::number_of_executed_units|stat::average_exec_per_sec|stat::peak_rss_mb)' "$log" | tr '\n' ' '
  grep -Eo 'cov: [0-9]+ ft: [0-9]+ corp: [0-9]+/[0-9]+[a-zA-Z]*' "$log" | tail -1
done
exit $failed
