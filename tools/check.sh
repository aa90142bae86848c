#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer in build-check/ (tools/demo.sh keeps build/), and
# runs every test through ctest.
#
# Every test runs once: a failure counts, nothing is run again. The summary at
# the end lists every skipped and every failed test. A skip is ctest's skip
# code (77), never a silent pass.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/deps.sh

BUILD_DIR=${KELMAR_CHECK_BUILD_DIR:-build-check}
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
REPORT=Testing/check
rm -rf "$REPORT"
mkdir -p "$REPORT"

status=0
ctest --output-on-failure -j "$JOBS" --timeout 300 --output-junit "$PWD/$REPORT/tests.xml" || status=$?

# Failed tests by name, as ctest recorded them.
hard=()
if [[ $status -ne 0 ]]; then
    [[ -f Testing/Temporary/LastTestsFailed.log ]] && mapfile -t hard < <(sed 's/^[0-9]*://' Testing/Temporary/LastTestsFailed.log)
    ((${#hard[@]})) || hard+=("(ctest failed without naming a test)")
fi

# Summary: what was skipped, what failed.
/usr/bin/python3 - "$REPORT" "${hard[@]}" <<'PY'
import os, sys
import xml.etree.ElementTree as ET

report, hard = sys.argv[1], sys.argv[2:]

def cases(name):
    path = os.path.join(report, name)
    if not os.path.exists(path):
        return {}
    out = {}
    for tc in ET.parse(path).getroot().iter("testcase"):
        status = tc.get("status", "")
        if tc.find("skipped") is not None and status != "disabled":
            status = "skipped" if status != "fail" else status
        if tc.find("failure") is not None or tc.find("error") is not None:
            status = "fail"
        out[tc.get("name")] = status
    return out

final = cases("tests.xml")
skipped = sorted(n for n, s in final.items() if s in ("skipped", "notrun"))
failed = sorted(n for n, s in final.items() if s == "fail")

def show(title, names):
    print(f"\n== {title}: {len(names)}")
    for n in names:
        print(f"   {n}")

show("skipped tests", skipped)
if failed or hard:
    show("failed tests", sorted(set(failed) | set(hard)))
n_pass = sum(1 for s in final.values() if s == "run")
n_fail = len(set(failed) | set(hard))
print(f"\ncheck: {n_pass} passed, {n_fail} failed, {len(skipped)} skipped")
sys.exit(1 if n_fail else 0)
PY
