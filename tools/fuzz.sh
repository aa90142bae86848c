#!/usr/bin/env bash
# Runs the libFuzzer programs (fuzz/) on their seed corpora.
#   tools/fuzz.sh                 every target, 60 s each
#   tools/fuzz.sh TARGET [SECONDS]
#   tools/fuzz.sh all SECONDS
# Builds with clang in build-fuzz/ (ASan, UBSan, libFuzzer). New inputs go to
# build-fuzz/corpus/TARGET (the seeds in the tree stay as they are); a crash,
# time-out or memory blow-up is written to build-fuzz/artifacts/TARGET/ and
# ends the run with its status. One target runs at a time, on one core.
set -euo pipefail
cd "$(dirname "$0")/.."

TARGET=${1:-all}
SECONDS_EACH=${2:-60}
BUILD_DIR=${KELMAR_FUZZ_BUILD_DIR:-build-fuzz}
JOBS=${KELMAR_JOBS:-$(nproc)}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(pwd)}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}

bash tools/deps.sh >/dev/null
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DKELMAR_FUZZ=ON -DKELMAR_SANITIZE=OFF -DKELMAR_BENCH=OFF >/dev/null

if [[ $TARGET == all ]]; then
    mapfile -t targets < <(ls fuzz/corpus)
else
    [[ -d fuzz/corpus/$TARGET ]] || { echo "no such fuzz target: $TARGET (see fuzz/corpus/)" >&2; exit 2; }
    targets=("$TARGET")
fi
cmake --build "$BUILD_DIR" -j "$JOBS" --target "${targets[@]}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
for t in "${targets[@]}"; do
    work=$BUILD_DIR/corpus/$t
    artifacts=$BUILD_DIR/artifacts/$t
    mkdir -p "$work" "$artifacts"
    printf '\n== %s: %s s\n' "$t" "$SECONDS_EACH"
    rc=0
    "$BUILD_DIR/fuzz/$t" "$work" "fuzz/corpus/$t" -max_total_time="$SECONDS_EACH" -timeout=10 \
        -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 -artifact_prefix="$artifacts/" \
        >"$BUILD_DIR/artifacts/$t.log" 2>&1 || rc=$?
    # The last status line: executions, coverage, features, corpus.
    grep -E '^#[0-9]+' "$BUILD_DIR/artifacts/$t.log" | tail -1 || true
    grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$BUILD_DIR/artifacts/$t.log" || true
    if [[ $rc -ne 0 ]]; then
        echo "$t: FAILED (status $rc); log $BUILD_DIR/artifacts/$t.log, inputs in $artifacts/"
        grep -E 'ERROR: |SUMMARY: |runtime error' "$BUILD_DIR/artifacts/$t.log" | head -5 || true
        status=1
    fi
done
exit $status
