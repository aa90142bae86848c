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

# Simulators started by a step; the step stops them again, even on failure.
SIM_PY=/usr/bin/python3
wait_for() {  # wait_for TEST-ARGS...: up to 10 s
    local i
    for i in $(seq 100); do
        test "$@" && return 0
        sleep 0.1
    done
    return 1
}
stop_sim() {
    local pid
    for pid in "$@"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
}

# A simulated USB bus with one printer, read through libqmcom and the model module.
step_printer_status() {
    say "printer status over the simulated USB bus (kelmar-printer-status)"
    local sim out=$DEMO_OUT/printer-status rc=0 pid
    sim=$(mktemp -d "${TMPDIR:-/tmp}/kelmar-usbsim.XXXXXX")
    mkdir -p "$out"
    "$SIM_PY" tools/sim/usbbus.py serve --socket "$sim/bus.sock" --load tools/sim/printer.py \
        --plug printer >"$out/usbbus.log" 2>&1 &
    pid=$!
    if wait_for -S "$sim/bus.sock"; then
        KELMAR_USB_SIM=$sim/bus.sock "$BUILD_DIR/bin/kelmar-printer-status" \
            --config resources/product.cfg --modules "$BUILD_DIR/lib" \
            >"$out/status.json" 2>"$out/stderr.log" || rc=$?
    else
        echo "the simulated bus did not start (see $out/usbbus.log)"
        rc=1
    fi
    stop_sim "$pid"
    rm -rf "$sim"
    if [[ $rc -ne 0 ]]; then
        cat "$out/stderr.log" 2>/dev/null || true
        return "$rc"
    fi
    "$SIM_PY" - "$out/status.json" <<'PY'
import json, sys
for p in json.load(open(sys.argv[1])):
    s, d = p["static"], p["dynamic"]
    print(f"  {p['manufacturer']} {p['model']}  serial {p['serial']}  firmware {s.get('firmware_version')}")
    print(f"  pages printed {s.get('all_paper_count')}, toner {d.get('k_toner_remain')} %, "
          f"drum {d.get('k_drum_remain')} %, last job by {d.get('job_owner')!r}")
PY
    echo "  JSON: $out/status.json"
}

# A scanner on a loopback port with one scripted page, scanned through the engine.
step_scan() {
    say "flatbed scan from the simulated scanner (kelmar-scan)"
    local sim out=$DEMO_OUT/scan rc=0 pid port
    sim=$(mktemp -d "${TMPDIR:-/tmp}/kelmar-scansim.XXXXXX")
    mkdir -p "$out" "$sim/root/tmp"
    "$SIM_PY" tools/sim/scanner.py tcp --listen 127.0.0.1:0 --port-file "$sim/port" \
        --transcript "$out/scanner-transcript.jsonl" \
        --config '{"pages": [{"lines": 300, "pixels": 400, "datatype": 0, "fill": 96, "block_lines": 300}]}' \
        >"$out/scanner.log" 2>&1 &
    pid=$!
    if wait_for -s "$sim/port"; then
        port=$(cat "$sim/port")
        KELMAR_ROOT=$sim/root TMPDIR=$sim/root/tmp "$BUILD_DIR/bin/kelmar-scan" "net://127.0.0.1:$port" \
            --resolution 100 --mode color --size 400x300 --out "$out/pages" \
            >"$out/scan.txt" 2>"$out/stderr.log" || rc=$?
    else
        echo "the simulated scanner did not start (see $out/scanner.log)"
        rc=1
    fi
    stop_sim "$pid"
    rm -rf "$sim"
    cat "$out/scan.txt" 2>/dev/null | sed 's/^/  /' || true
    if [[ $rc -ne 0 ]]; then
        cat "$out/stderr.log" 2>/dev/null || true
        return "$rc"
    fi
    local f
    for f in "$out"/pages/*; do
        if command -v pngcheck >/dev/null && [[ $f = *.png ]]; then
            pngcheck "$f" | sed 's/^/  /'
        else
            echo "  $f"
        fi
    done
}

# The application kit's widgets in their looks, drawn offscreen on one sheet.
step_kit_sheet() {
    say "application kit widgets, drawn offscreen (kelmar-kit-sheet)"
    local out=$DEMO_OUT/kit-sheet.png
    if ! QT_QPA_PLATFORM=offscreen "$BUILD_DIR/bin/kelmar-kit-sheet" --resources resources --out "$out" \
        >"$DEMO_OUT/kit-sheet.log" 2>&1; then
        cat "$DEMO_OUT/kit-sheet.log"
        return 1
    fi
    if command -v pngcheck >/dev/null; then
        pngcheck "$out" | sed 's/^/  /'
    else
        echo "  $out"
    fi
}

# The suite's main job: summo serves the simulated scanner on the simulated
# USB bus; the scanner's button is pressed twice (a three-page PDF, then a
# merged TIFF, as the preferences and the packets ask) and the documents are
# checked with qpdf and tiffinfo. Summo's windows are drawn offscreen too.
step_push_scan() {
    say "push scan: summo on the simulated USB bus, scan button pressed twice"
    local sim out=$DEMO_OUT/push-scan bus summo rc=0 i
    sim=$(mktemp -d "${TMPDIR:-/tmp}/kelmar-summo.XXXXXX")
    mkdir -p "$out/Scans" "$sim/home/Library/Preferences" "$sim/root/tmp" "$sim/tmp"
    cat >"$sim/home/Library/Preferences/com.kelmar.Gleaner.kvt3190.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
  <key>DestPath</key><string>$out/Scans</string>
  <key>OpenImageFolder</key><false/>
</dict>
</plist>
PLIST
    # Packets: 'V', 75 dpi, colour, A4, then PDF (2) from the feeder (2) merged,
    # then a merged TIFF (6) from the feeder.
    local pages='{"lines": 600, "pixels": 450, "datatype": 0, "fill": 70, "block_lines": 100}'
    pages="$pages, ${pages/70/150}, ${pages/70/220}"
    "$SIM_PY" tools/sim/usbbus.py serve --socket "$sim/bus.sock" --load tools/sim/scanner.py \
        --plug "a3scanner:{\"config\": {\"pages\": [$pages], \"button\": [\"5600020402020100\", \"5600020406020100\"], \"button_delay\": 0.5}}" \
        >"$out/usbbus.log" 2>&1 &
    bus=$!
    if ! wait_for -S "$sim/bus.sock"; then
        echo "the simulated bus did not start (see $out/usbbus.log)"
        stop_sim "$bus"
        rm -rf "$sim"
        return 1
    fi
    # The scanner sits at bus 1, port 1: location id 1100000.
    HOME=$sim/home KELMAR_ROOT=$sim/root TMPDIR=$sim/tmp KELMAR_USB_SIM=$sim/bus.sock QT_QPA_PLATFORM=offscreen \
        XDG_RUNTIME_DIR=$sim/tmp "$BUILD_DIR/bin/summo" 3190 34fa 1100000 >"$out/summo.log" 2>&1 &
    summo=$!
    for i in $(seq 600); do
        [[ $(grep -c "summo return:" "$out/summo.log" 2>/dev/null) -ge 2 ]] && break
        kill -0 "$summo" 2>/dev/null || break
        sleep 0.1
    done
    grep -E "received a push event|saved |summo return:" "$out/summo.log" | sed 's/^/  /'
    # Unplugging the scanner ends summo.
    "$SIM_PY" tools/sim/usbbus.py unplug --socket "$sim/bus.sock" 1 >/dev/null || rc=1
    for i in $(seq 100); do kill -0 "$summo" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$summo" 2>/dev/null; then
        echo "summo did not end when its scanner was removed"
        rc=1
    fi
    stop_sim "$summo" "$bus"
    rm -rf "$sim"

    local pdf tiff
    pdf=$(ls "$out"/Scans/*.pdf 2>/dev/null | head -1)
    tiff=$(ls "$out"/Scans/*.tiff 2>/dev/null | head -1)
    if [[ -z $pdf || -z $tiff ]]; then
        echo "  the documents are missing (see $out/summo.log)"
        return 1
    fi
    echo "  PDF:  $pdf"
    qpdf --check "$pdf" | grep -E "PDF Version|No syntax" | sed 's/^/    /' || rc=1
    pdfinfo "$pdf" | grep -E "^Pages" | sed 's/^/    /'
    echo "  TIFF: $tiff"
    echo "    $(tiffinfo "$tiff" 2>/dev/null | grep -c 'TIFF Directory at') pages (tiffinfo)"

    if QT_QPA_PLATFORM=offscreen "$BUILD_DIR/bin/summo-window-shots" "$out" >"$out/window-shots.log" 2>&1; then
        echo "  windows: $out/summo-*.png"
    else
        cat "$out/window-shots.log"
        rc=1
    fi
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

STEPS=(step_deps step_build step_platform_smoke step_push_scan step_printer_status step_scan step_kit_sheet step_report)

# Later steps still run when a demo step fails, so the summary shows what worked;
# without packages or a build there is nothing to show.
FAILED=()
for step in "${STEPS[@]}"; do
    if ! "$step"; then
        case $step in step_deps | step_build) exit 1 ;; esac
        FAILED+=("$step")
    fi
done
if ((${#FAILED[@]})); then
    echo "failed steps: ${FAILED[*]}"
    exit 1
fi
