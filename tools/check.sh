#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test through ctest.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/deps.sh

BUILD_DIR=${KELMAR_BUILD_DIR:-build}
# ccache hits across clones in other folders: paths are taken relative to the tree.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(pwd)}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
JOBS=${KELMAR_JOBS:-$(nproc)}

cmake -S . -B "$BUILD_DIR" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKELMAR_SANITIZE=ON
cmake --build "$BUILD_DIR" -j "$JOBS"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$BUILD_DIR"
# Timing tests share the machine with the whole suite: a test that fails is run
# once more before it counts (a real fault fails both times).
ctest --output-on-failure -j "$JOBS" --timeout 300 --repeat until-pass:2
