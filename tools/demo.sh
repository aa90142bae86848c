#!/usr/bin/env bash
# Installs what is missing, builds the suite (no sanitizers, in build/), runs
# what exists against the bundled simulators on loopback and prints where the
# results are. Each step is one function; later work adds its own step and
# lists it in STEPS.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD_DIR=${KELMAR_DEMO_BUILD_DIR:-build}
[[ $BUILD_DIR = /* ]] || BUILD_DIR=$BUILD_DIR
JOBS=${KELMAR_JOBS:-4}
# Everything the demo writes goes under one private folder of this run.
DEMO_OUT=$(mktemp -d "${TMPDIR:-/tmp}/kelmar-demo.XXXXXX")

say() { printf '\n== %s\n' "$*"; }

step_deps() {
    say "packages"
    bash tools/deps.sh
}

step_build() {
    say "configure and build ($BUILD_DIR)"
    cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELMAR_SANITIZE=OFF >"$DEMO_OUT/configure.log"
    cmake --build "$BUILD_DIR" -j "$JOBS"
}

# The platform base: its tests double as a smoke run of paths, settings,
# logging and dispatch on this machine.
step_platform_smoke() {
    say "platform smoke (ctest -L platform)"
    local rc=0
    (cd "$BUILD_DIR" && ctest -L platform --output-on-failure -j "$JOBS") >"$DEMO_OUT/platform-smoke.log" 2>&1 || rc=$?
    grep -E "tests passed|Failed" "$DEMO_OUT/platform-smoke.log" || true
    return "$rc"
}

step_report() {
    say "results"
    echo "programs:           $BUILD_DIR/bin"
    ls -1 "$BUILD_DIR/bin" 2>/dev/null | sed 's/^/    /' || true
    echo "libraries:          $BUILD_DIR/lib"
    find "$BUILD_DIR/lib" -maxdepth 1 -name '*.so*' -printf '    %f\n' 2>/dev/null | sort || true
    echo "tests:              $BUILD_DIR/tests"
    echo "this run's output:  $DEMO_OUT"
    ls -1 "$DEMO_OUT" | sed 's/^/    /'
}

STEPS=(step_deps step_build step_platform_smoke step_report)

for step in "${STEPS[@]}"; do
    "$step"
done
