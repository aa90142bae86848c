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
# The suite installed as its packages install it (cmake --install with
# DESTDIR): the demo runs the installed programs. In /tmp, open to all, so
# that cupsd's filter user reaches it wherever the checkout lies.
STAGE=$(mktemp -d /tmp/kelmar-demo-stage.XXXXXX)
chmod 0755 "$STAGE"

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

step_install() {
    say "install into the staging root $STAGE (cmake --install, DESTDIR)"
    DESTDIR=$STAGE cmake --install "$BUILD_DIR" >"$DEMO_OUT/install.log"
    # The demo's own programs (window shots, widget sheet) and the UI robot
    # that drives the applications are not packaged.
    DESTDIR=$STAGE cmake --install "$BUILD_DIR" --component demo >>"$DEMO_OUT/install.log"
    DESTDIR=$STAGE cmake --install "$BUILD_DIR" --component robot >>"$DEMO_OUT/install.log"
    INSTALL_PREFIX=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$BUILD_DIR/CMakeCache.txt")
    PREFIX=$STAGE$INSTALL_PREFIX
    CUPS_SERVERBIN=$STAGE$(cups-config --serverbin)
    echo "  $(grep -c '^-- Installing' "$DEMO_OUT/install.log") files; programs in $PREFIX/bin and $PREFIX/lib/kelmar"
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

# A private cupsd in the new folder D (0755: filters run as "lp" and reach it),
# listening only on D/run/cups.sock; its pid in CUPSD_PID. Its ServerBin holds
# CUPS's own programs with the staged filter commandtoqm over them, and for
# "usb" the program USB_BACKEND (a stand-in onto the simulated bus; "discard":
# one that reads the job and succeeds). Further arguments are SetEnv lines
# ("NAME VALUE") for filters and backends.
start_cupsd() { # start_cupsd D OUT USB_BACKEND [SETENV...]
    local d=$1 out=$2 backend=$3 f i line
    shift 3
    mkdir -p "$d"/{conf,spool/tmp,cache,state,log,run,serverbin/filter,serverbin/backend}
    for f in /usr/lib/cups/filter/* /usr/lib/cups/backend/*; do
        i=${f#/usr/lib/cups/}
        ln -s "$f" "$d/serverbin/$i"
    done
    for i in cgi-bin daemon monitor notifier driver; do ln -s "/usr/lib/cups/$i" "$d/serverbin/$i"; done
    for f in "$CUPS_SERVERBIN"/filter/*; do ln -sf "$f" "$d/serverbin/filter/${f##*/}"; done
    rm -f "$d/serverbin/backend/usb"
    if [[ $backend = discard ]]; then
        printf '#!/bin/sh\n[ $# -eq 0 ] && exit 0\ncat >/dev/null\n' >"$d/serverbin/backend/usb"
        chmod 0755 "$d/serverbin/backend/usb"
    else
        # Mode 0700: cupsd runs it as root, as it runs CUPS's usb backend.
        install -m 0700 "$backend" "$d/serverbin/backend/usb"
    fi
    chmod 0755 "$d" "$d/serverbin" "$d/serverbin/filter" "$d/serverbin/backend"
    printf '%s\n' "LogLevel debug" "MaxLogSize 0" "Listen $d/run/cups.sock" "Browsing Off" "WebInterface No" \
        "DefaultAuthType None" "<Location />" "  Order allow,deny" "  Allow all" "</Location>" \
        "<Policy default>" "  <Limit All>" "    Order deny,allow" "  </Limit>" "</Policy>" >"$d/conf/cupsd.conf"
    printf '%s\n' "ServerRoot $d/conf" "ServerBin $d/serverbin" "DataDir /usr/share/cups" "CacheDir $d/cache" \
        "StateDir $d/state" "RequestRoot $d/spool" "TempDir $d/spool/tmp" "ServerKeychain $d/ssl" \
        "ErrorLog $d/log/error_log" "AccessLog $d/log/access_log" "PageLog $d/log/page_log" \
        "Printcap $d/run/printcap" "CreateSelfSignedCerts no" "FileDevice Yes" "Sandboxing Relaxed" \
        >"$d/conf/cups-files.conf"
    for line in "$@"; do echo "SetEnv $line" >>"$d/conf/cups-files.conf"; done
    /usr/sbin/cupsd -f -c "$d/conf/cupsd.conf" -s "$d/conf/cups-files.conf" >"$out/cupsd.log" 2>&1 &
    CUPSD_PID=$!
    wait_for -S "$d/run/cups.sock"
}

# A staged program as it runs once installed: the staging root lies over
# /usr, /etc and /var in a mount namespace of its own (tools/in-staged-root.sh;
# the stage itself stays as it is) and CUPS clients there reach the cupsd of
# SOCKET. COMMAND runs with HOME in OUT, offscreen, and the Qt application it
# starts is driven by the UI robot along ROUTE; the robot's screenshots and log
# go to OUT/ROUTE and its lines are printed. OPTIONs are in-staged-root.sh's;
# VAR=VALUE before the call reach the program.
run_staged() { # [VAR=VALUE...] run_staged OUT SOCKET ROUTE [OPTION...] -- COMMAND [ARG...]
    local out=$1 sock=$2 route=$3 rc=0 options=()
    shift 3
    while (($#)) && [[ $1 != -- ]]; do
        options+=("$1")
        shift
    done
    shift
    mkdir -p "$out/home"
    HOME=$out/home XDG_CONFIG_HOME=$out/home/.config XDG_STATE_HOME=$out/home/.local/state XDG_RUNTIME_DIR=$out/home \
        QT_QPA_PLATFORM=offscreen QT_PLUGIN_PATH=$INSTALL_PREFIX/lib/kelmar/robot \
        QT_QPA_GENERIC_PLUGINS=kelmar-robot:$route KELMAR_ROBOT_DIR=$out/$route \
        tools/in-staged-root.sh "$STAGE" --cups "$sock" "${options[@]}" -- "$@" >"$out/$route.log" 2>&1 || rc=$?
    sed -n 's/^robot: \[[^]]*\] /    /p' "$out/$route.log"
    [[ $rc -eq 0 ]] || echo "    $* ended with status $rc (see $out/$route.log)"
    return "$rc"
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
        # product.cfg and the model module as installed.
        KELMAR_USB_SIM=$sim/bus.sock KELMAR_ROOT=$STAGE "$PREFIX/bin/kelmar-printer-status" \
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
    mkdir -p "$out" "$sim/root/tmp" "$sim/root/run/lock/kelmar"
    "$SIM_PY" tools/sim/scanner.py tcp --listen 127.0.0.1:0 --port-file "$sim/port" \
        --transcript "$out/scanner-transcript.jsonl" \
        --config '{"pages": [{"lines": 300, "pixels": 400, "datatype": 0, "fill": 96, "block_lines": 300}]}' \
        >"$out/scanner.log" 2>&1 &
    pid=$!
    if wait_for -s "$sim/port"; then
        port=$(cat "$sim/port")
        KELMAR_ROOT=$sim/root TMPDIR=$sim/root/tmp "$PREFIX/bin/kelmar-scan" "net://127.0.0.1:$port" \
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

# The image capture module driven as the host would drive it, against a
# scanner on the simulated USB bus: one page into a TIFF document.
step_ica_scan() {
    say "Image Capture module: a page from the simulated USB scanner (foxglove, kelmar-ica-host)"
    local sim out=$DEMO_OUT/ica rc=0 pid
    sim=$(mktemp -d "${TMPDIR:-/tmp}/kelmar-icasim.XXXXXX")
    mkdir -p "$out" "$sim/root/tmp" "$sim/root/run/lock/kelmar"
    # The scanner's page: colour bars over a gray ramp, as a JPEG.
    "$SIM_PY" - "$sim/page.ppm" <<'PY'
import sys
w, h = 200, 160
bars = [(230, 230, 230), (230, 230, 40), (40, 230, 230), (40, 230, 40), (230, 40, 230), (230, 40, 40), (40, 40, 230)]
rows = bytearray()
for y in range(h):
    for x in range(w):
        rows += bytes(bars[x * len(bars) // w]) if y < h * 2 // 3 else bytes([x * 255 // (w - 1)] * 3)
open(sys.argv[1], "wb").write(b"P6\n%d %d\n255\n" % (w, h) + bytes(rows))
PY
    cjpeg -quality 95 "$sim/page.ppm" >"$sim/page.jpg"
    "$SIM_PY" tools/sim/usbbus.py serve --socket "$sim/bus.sock" --load tools/sim/scanner.py \
        --plug "a3scanner:{\"config\": {\"pages\": [{\"jpeg\": \"$sim/page.jpg\"}]}}" \
        >"$out/usbbus.log" 2>&1 &
    pid=$!
    if wait_for -S "$sim/bus.sock"; then
        KELMAR_USB_SIM=$sim/bus.sock KELMAR_ROOT=$sim/root "$PREFIX/lib/kelmar/kelmar-ica-host" \
            --module "$PREFIX/lib/kelmar/foxglove" --location 1100000 --out "$out" \
            >"$out/host.txt" 2>"$out/stderr.log" || rc=$?
    else
        echo "the simulated bus did not start (see $out/usbbus.log)"
        rc=1
    fi
    stop_sim "$pid"
    rm -rf "$sim"
    sed 's/^/  /' "$out/host.txt" 2>/dev/null || true
    if [[ $rc -ne 0 ]]; then
        cat "$out/stderr.log" 2>/dev/null || true
        return "$rc"
    fi
    command -v tiffinfo >/dev/null && tiffinfo "$out/scan.tiff" 2>/dev/null | grep -E "Image Width|Photometric" | sed 's/^/  /'
    return 0
}

# The USB attach agent: a scanner plugged into the simulated bus starts an
# instance (a stand-in that records its arguments), re-plugging replaces it.
step_wicket() {
    say "USB attach agent: plug, re-plug (wicket)"
    local sim out=$DEMO_OUT/wicket rc=0 bus agent
    sim=$(mktemp -d "${TMPDIR:-/tmp}/kelmar-wicketsim.XXXXXX")
    mkdir -p "$out"
    "$SIM_PY" tools/sim/usbbus.py serve --socket "$sim/bus.sock" --load tools/sim/scanner.py \
        >"$out/usbbus.log" 2>&1 &
    bus=$!
    if ! wait_for -S "$sim/bus.sock"; then
        echo "the simulated bus did not start (see $out/usbbus.log)"
        stop_sim "$bus"
        return 1
    fi
    KELMAR_USB_SIM=$sim/bus.sock KELMAR_SUMMO=$BUILD_DIR/tests/wicket_summo_standin \
        WICKET_STANDIN_LOG=$out/instances.log "$PREFIX/lib/kelmar/wicket" >"$out/wicket.log" 2>&1 &
    agent=$!
    local id
    id=$("$SIM_PY" tools/sim/usbbus.py plug --socket "$sim/bus.sock" --ports 1 a3scanner '{}' 2>/dev/null) || rc=1
    wait_for -s "$out/instances.log" || rc=1
    # Unplugged and plugged again: the old instance ends, a new one starts.
    "$SIM_PY" tools/sim/usbbus.py unplug --socket "$sim/bus.sock" "$id" >/dev/null 2>&1 || rc=1
    "$SIM_PY" tools/sim/usbbus.py plug --socket "$sim/bus.sock" --ports 1 a3scanner '{}' >/dev/null 2>&1 || rc=1
    local i
    for i in $(seq 100); do
        [[ $(wc -l <"$out/instances.log") -ge 3 ]] && break
        sleep 0.1
    done
    "$SIM_PY" tools/sim/usbbus.py plug --socket "$sim/bus.sock" --ports 2 a3scanner '{"config": {"pid": 4660}}' \
        >/dev/null 2>&1 || rc=1
    sleep 0.5
    stop_sim "$agent"
    sed 's/^/  instance /' "$out/instances.log" 2>/dev/null || true
    # The stand-in instances recorded their pids: end exactly those still running.
    local p
    for p in $(sed -n 's/^start \([0-9]*\).*/\1/p' "$out/instances.log" 2>/dev/null); do
        grep -qx "end $p" "$out/instances.log" || kill "$p" 2>/dev/null || true
    done
    stop_sim "$bus"
    rm -rf "$sim"
    echo "  (the second scanner, product id 0x1234, is not supported: no instance)"
    return "$rc"
}

# The application kit's widgets in their looks, drawn offscreen on one sheet.
step_kit_sheet() {
    say "application kit widgets, drawn offscreen (kelmar-kit-sheet)"
    local out=$DEMO_OUT/kit-sheet.png
    if ! QT_QPA_PLATFORM=offscreen "$PREFIX/bin/kelmar-kit-sheet" --resources "$PREFIX/share/kelmar/resources" --out "$out" \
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
    mkdir -p "$out/Scans" "$sim/home/Library/Preferences" "$sim/root/tmp" "$sim/root/run/lock/kelmar" "$sim/tmp"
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
        XDG_RUNTIME_DIR=$sim/tmp "$PREFIX/lib/kelmar/summo" 3190 34fa 1100000 >"$out/summo.log" 2>&1 &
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

    if QT_QPA_PLATFORM=offscreen "$PREFIX/lib/kelmar/summo-window-shots" "$out" >"$out/window-shots.log" 2>&1; then
        echo "  windows: $out/summo-*.png"
    else
        cat "$out/window-shots.log"
        rc=1
    fi
    return "$rc"
}

# A private cupsd with a queue for the simulated USB printer: a ReportLevels
# command job makes cupsd run commandtoqm, and the queue's marker attributes
# then show the printer's toner levels as cupsd keeps them.
step_command_filter() {
    say "toner levels through CUPS (commandtoqm run by a private cupsd)"
    local d out=$DEMO_OUT/command-filter rc=0 bus_pid="" cupsd_pid="" lp_uid sock job="" i
    lp_uid=$(id -u lp 2>/dev/null) || { echo "  no user lp to run filters as"; return 1; }
    mkdir -p "$out"
    # In /tmp, open to all: cupsd's filter user reaches the spool and the bus.
    d=$(mktemp -d /tmp/kelmar-cupsd.XXXXXX)
    # The filter's root is the staged install (product.cfg, the model module);
    # its log folder is lp's, as the package's postinst makes it.
    local logs=$STAGE/var/log/kelmar
    mkdir -p "$logs" "$d/bus"
    chown lp:lp "$logs"
    printf '#CUPS-COMMAND\nReportLevels\n' >"$d/report-levels.txt"
    # The simulated printer, reachable by the filter that cupsd runs as "lp".
    chmod 0711 "$d/bus"
    "$SIM_PY" tools/sim/usbbus.py serve --socket "$d/bus/bus.sock" --load tools/sim/printer.py \
        --plug 'printer:{"serial": "KD0001"}' --allow-uid "$lp_uid" >"$out/usbbus.log" 2>&1 &
    bus_pid=$!
    # cupsd runs the staged commandtoqm (it finds its libraries relative to
    # itself); the "usb" backend reads the job and succeeds.
    start_cupsd "$d" "$out" discard "KELMAR_ROOT $STAGE" "KELMAR_USB_SIM $d/bus/bus.sock" || true
    cupsd_pid=$CUPSD_PID
    sock=$d/run/cups.sock
    if ! wait_for -S "$d/bus/bus.sock" || ! wait_for -S "$sock"; then
        echo "  cupsd or the simulated bus did not start (see $out)"
        rc=1
    elif ! CUPS_SERVER=$sock lpadmin -p KelmarDemo -E -v 'usb://Kelmar/KP-3100DN?serial=KD0001' \
        -P "$PREFIX/share/ppd/kelmar/Kelmar-KP-3100DN.ppd" 2>"$out/lpadmin.log"; then
        cat "$out/lpadmin.log"
        rc=1
    else
        job=$(CUPS_SERVER=$sock lp -d KelmarDemo -o document-format=application/vnd.cups-command \
            "$d/report-levels.txt" | sed -n 's/^request id is KelmarDemo-\([0-9]*\).*/\1/p')
        echo "  command job KelmarDemo-$job: ReportLevels"
        for i in $(seq 300); do
            CUPS_SERVER=$sock lpstat -W completed -o KelmarDemo 2>/dev/null | grep -q "^KelmarDemo-$job " && break
            sleep 0.1
        done
        printf '%s\n' "{" "  OPERATION Get-Printer-Attributes" "  GROUP operation-attributes-tag" \
            "  ATTR charset attributes-charset utf-8" "  ATTR naturalLanguage attributes-natural-language en" \
            "  ATTR uri printer-uri \$uri" \
            "  ATTR keyword requested-attributes marker-names,marker-colors,marker-types,marker-levels" \
            "  STATUS successful-ok" "  EXPECT marker-levels" "  DISPLAY marker-names" "  DISPLAY marker-colors" \
            "  DISPLAY marker-types" "  DISPLAY marker-levels" "}" >"$d/markers.test"
        local encoded
        encoded=$("$SIM_PY" -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=""))' "$sock")
        ipptool -c "ipp://$encoded/printers/KelmarDemo" "$d/markers.test" >"$out/markers.csv" 2>&1 || rc=$?
        echo "  the queue's markers as cupsd reports them (ipptool):"
        sed 's/^/    /' "$out/markers.csv"
    fi
    stop_sim "$cupsd_pid" "$bus_pid"
    cp "$d/log/error_log" "$out/cupsd-error_log" 2>/dev/null || true
    cp "$logs"/*.log "$out/" 2>/dev/null || true
    rm -rf "$d"
    echo "  cupsd's log (the filter's lines are its [Job $job] lines): $out/cupsd-error_log"
    return "$rc"
}

# The installed installer, offscreen, driven by the UI robot: the one-click
# page finds the simulated USB printer (the shipped "KP-3100DN") through the
# framework's USB search, the printer selection page lists it again after a
# refresh, and it is installed from there as a queue of a private cupsd: its
# install.sh runs as root (the demo's user), the queue gets the driver's PPD,
# and the completion page's test page goes through CUPS's filters to the
# printer, which records it. Then the Wi-Fi road (installer_wifi_road).
step_installer() {
    say "installer: the simulated USB printer found, chosen from the list, installed; a test page printed"
    local d out=$DEMO_OUT/installer rc=0 bus_pid="" cupsd_pid="" sock lp_uid i
    lp_uid=$(id -u lp 2>/dev/null) || { echo "  no user lp to run filters as"; return 1; }
    mkdir -p "$out"
    d=$(mktemp -d /tmp/kelmar-installer.XXXXXX)
    mkdir -p "$d/bus"
    chmod 0711 "$d/bus"
    "$SIM_PY" tools/sim/usbbus.py serve --socket "$d/bus/bus.sock" --load tools/sim/printer.py \
        --plug 'printer:{"serial": "KD0004", "transcript": "'"$out"'/printer-transcript.jsonl"}' \
        --allow-uid "$lp_uid" >"$out/usbbus.log" 2>&1 &
    bus_pid=$!
    # The print path is CUPS's own up to the "usb" backend, which writes to the
    # simulated bus (CUPS's speaks libusb).
    start_cupsd "$d" "$out" "$BUILD_DIR/tests/usb_sim_backend" "KELMAR_ROOT $STAGE" \
        "KELMAR_USB_SIM $d/bus/bus.sock" || true
    cupsd_pid=$CUPSD_PID
    sock=$d/run/cups.sock
    if ! wait_for -S "$d/bus/bus.sock" || ! wait_for -S "$sock"; then
        echo "  cupsd or the simulated bus did not start (see $out)"
        rc=1
    # No system bus: the machine has no Wi-Fi of its own.
    elif ! KELMAR_USB_SIM=$d/bus/bus.sock DBUS_SYSTEM_BUS_ADDRESS=unix:path=$d/no-system-bus \
        run_staged "$out" "$sock" installer-select -- /usr/bin/kelmar-installer; then
        rc=1
    fi
    # The test page goes through Ghostscript; the installer ends once it is sent.
    for i in $(seq 1200); do
        [ -z "$(CUPS_SERVER=$sock lpstat -o 2>/dev/null)" ] && break
        sleep 0.1
    done
    echo "  the private cupsd lists:"
    CUPS_SERVER=$sock lpstat -v | sed 's/^/    /'
    CUPS_SERVER=$sock lpstat -W completed -o | sed 's/^/    completed: /'
    "$SIM_PY" - "$out/printer-transcript.jsonl" <<'PY' || rc=1
import json, sys
jobs = [r for r in map(json.loads, open(sys.argv[1])) if r.get("op") == "job"]
for r in jobs:
    print(f"  the printer got job {r['job']}: {r['bytes']} bytes, {r.get('language')!r} in PJL,"
          f" {r.get('pages')} page(s), named {r.get('name')!r}")
if not jobs:
    sys.exit("  the printer got no job")
PY
    if [ "$rc" = 0 ] && ! unshare --net true 2>/dev/null; then
        echo "  the Wi-Fi road needs a network namespace of its own (root); not run"
        rc=1
    elif [ "$rc" = 0 ]; then
        echo "  the Wi-Fi road (in a network namespace of its own: a loopback with avahi-daemon):"
        STAGE=$STAGE INSTALL_PREFIX=$INSTALL_PREFIX SIM_PY=$SIM_PY unshare --net -- bash -c \
            "$(declare -f wait_for stop_sim run_staged installer_wifi_road); installer_wifi_road \"\$@\"" _ \
            "$d" "$out" "$sock" || rc=1
        echo "  the private cupsd lists:"
        CUPS_SERVER=$sock lpstat -v | sed 's/^/    /'
    fi
    stop_sim "$cupsd_pid" "$bus_pid"
    cp "$d/log/error_log" "$out/cupsd-error_log" 2>/dev/null || true
    rm -rf "$d"
    echo "  screenshots: $out/installer-select/*.png, $out/installer-wifi/*.png"
    return "$rc"
}

# The installer's Wi-Fi road, run by step_installer inside `unshare --net`
# (arguments: work folder, output folder, cupsd's socket). The namespace holds only a loopback; a D-Bus bus and avahi-daemon
# serve it, and the simulated USB printer, once it took the network (0xFF80),
# announces itself by multicast DNS at 127.0.0.23, as a printer that joined
# the network would. The installed installer, driven by the robot, gives the
# printer the network on its manual network page (the machine has no Wi-Fi of
# its own), finds it by its serial number and adds a network queue to the
# cupsd of the USB road.
installer_wifi_road() {
    local d=$1 out=$2 sock=$3 rc=0 i dbus_pid="" avahi_pid="" bus_pid="" mdns_pid=""
    local transcript=$out/wifi-printer-transcript.jsonl
    ip link set lo up multicast on && ip addr add 127.0.0.23/8 dev lo && ip route add 224.0.0.0/4 dev lo || return 1
    printf '%s\n' '<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"' \
        ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">' \
        "<busconfig><type>system</type><listen>unix:path=$d/system-bus</listen><auth>EXTERNAL</auth>" \
        '<policy context="default"><allow user="*"/><allow own="*"/><allow send_destination="*"/>' \
        '<allow receive_sender="*"/></policy></busconfig>' >"$d/bus.conf"
    printf '%s\n' "[server]" "host-name=kelmar-demo" "use-ipv4=yes" "use-ipv6=no" "allow-interfaces=lo" \
        "enable-dbus=yes" "disallow-other-stacks=no" "[wide-area]" "enable-wide-area=no" "[publish]" \
        "publish-addresses=no" "publish-hinfo=no" "publish-workstation=no" >"$d/avahi.conf"
    dbus-daemon --config-file="$d/bus.conf" --nofork >"$out/dbus.log" 2>&1 &
    dbus_pid=$!
    wait_for -S "$d/system-bus" || { echo "  dbus-daemon did not start"; stop_sim "$dbus_pid"; return 1; }
    export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$d/system-bus
    # avahi-daemon keeps its pid file and socket in a /run of its own.
    unshare --mount --propagation private sh -c \
        'mount -t tmpfs tmpfs /run && exec avahi-daemon -f "$0" --no-drop-root --no-chroot --no-rlimits' \
        "$d/avahi.conf" >"$out/avahi.log" 2>&1 &
    avahi_pid=$!
    "$SIM_PY" tools/sim/usbbus.py serve --socket "$d/wifi-bus.sock" --load tools/sim/printer.py \
        --plug 'printer:{"product": "KP-3100DW", "product_id": 12545, "serial": "KW0007", "wifi": {}, "transcript": "'"$transcript"'"}' \
        >"$out/wifi-usbbus.log" 2>&1 &
    bus_pid=$!
    # The printer joins the network once it took the settings, then announces itself.
    (for i in $(seq 1200); do
        grep -qs '"op": "wifi_set"' "$transcript" && exec "$SIM_PY" tools/sim/mdns_printer.py \
            --name "Kelmar KP-3100DW" --type _ipp._tcp.local. --ip 127.0.0.23 --host kw0007.local. \
            --product "(Kelmar KP-3100DW)" --sn KW0007 --txt UUID=6f2a9c1e-0b7d-4e55-9a3c-1d2e3f405162
        sleep 0.1
    done) >"$out/mdns-printer.log" 2>&1 </dev/null &
    mdns_pid=$!
    for i in $(seq 200); do
        grep -qs "Server startup complete" "$out/avahi.log" && break
        sleep 0.1
    done
    if ! wait_for -S "$d/wifi-bus.sock" || ! grep -qs "Server startup complete" "$out/avahi.log"; then
        echo "  avahi-daemon or the simulated bus did not start (see $out)"
        rc=1
    else
        ( umask 077 && printf 'demo-pass-7\n' >"$d/wifi-password" )
        KELMAR_USB_SIM=$d/wifi-bus.sock KELMAR_ROBOT_WIFI=DemoNet KELMAR_ROBOT_WIFI_PASSWORD_FILE=$d/wifi-password \
            run_staged "$out" "$sock" installer-wifi -- /usr/bin/kelmar-installer || rc=1
    fi
    # What the printer read over USB, the password left out; and where avahi
    # finds the service that the queue's dnssd URI names.
    "$SIM_PY" - "$transcript" <<'PY' || rc=1
import json, sys
for line in open(sys.argv[1]):
    r = json.loads(line)
    if r.get("op") == "acl" and r.get("cmd") == 0xFF80:
        p = bytes.fromhex(r["payload"])
        ssid = p[:33].split(b"\0", 1)[0]
        pw = len(p[34:65].split(b"\0", 1)[0])
        print(f"    the printer read 0xFF80 with {len(p)} payload bytes: bytes 0-32 {p[:33].hex()} (SSID {ssid.decode()!r}),")
        print(f"      byte 33 0x{p[33]:02X} (separator), bytes 34-{33 + pw} the password ({pw} bytes, not shown),"
              f" bytes {34 + pw}-207 zero: {not any(p[34 + pw:])}")
        break
else:
    sys.exit("    the printer never read a 0xFF80 request")
PY
    "$SIM_PY" -c '
import dbus
server = dbus.Interface(dbus.SystemBus().get_object("org.freedesktop.Avahi", "/"), "org.freedesktop.Avahi.Server")
r = server.ResolveService(-1, -1, "Kelmar KP-3100DW", "_ipp._tcp", "local", -1, dbus.UInt32(0))
print(f"    avahi resolves the queue\x27s service \"{r[2]}\" ({r[3]}) at {r[7]}:{r[8]}")' 2>>"$out/avahi.log" || rc=1
    stop_sim "$mdns_pid" "$bus_pid" "$avahi_pid" "$dbus_pid"
    return "$rc"
}

# The uninstaller as installed: in a mount namespace where the staged install
# lies over the system's folders (tools/in-staged-root.sh) and CUPS is the
# demo's private cupsd. Queues of the series' driver, a driverless queue of the
# same model, an AirPrint queue and another maker's; the whole removal driven
# offscreen (its privileged step runs as root there), each page saved as PNG;
# afterwards nothing the install manifest lists is left.
step_uninstall() {
    say "uninstaller: the series' queues deleted, the staged suite removed (in a mount namespace)"
    local d out=$DEMO_OUT/uninstaller rc=0 cupsd_pid="" sock q name model
    mkdir -p "$out"
    d=$(mktemp -d /tmp/kelmar-uninstall.XXXXXX)
    start_cupsd "$d" "$out" discard || true
    cupsd_pid=$CUPSD_PID
    sock=$d/run/cups.sock
    # A model of the series as the installed product.cfg names it.
    model=$("$SIM_PY" -c 'import json, sys
print(next(e["device_name"] for e in json.load(open(sys.argv[1]))["printer_info"] if e.get("series_name") == "9346"))' \
        "$STAGE/etc/kelmar/product.cfg")
    if ! wait_for -S "$sock"; then
        echo "  cupsd did not start (see $out)"
        rc=1
    else
        # The series' queue as the installer makes it, with the driver's PPD; a
        # driverless queue of the same model, an AirPrint one and another
        # maker's, which the uninstaller leaves alone.
        CUPS_SERVER=$sock lpadmin -p KelmarDemo -E -v "usb://Kelmar/$model?serial=KD0003" \
            -P "$PREFIX/share/ppd/kelmar/Kelmar-$model.ppd" 2>>"$out/lpadmin.log"
        for q in "KelmarDemo_IPP:Kelmar $model Series - IPP Everywhere" "KelmarDemo_AirPrint:Kelmar $model Series AirPrint" \
            "OtherMaker:Other Z1"; do
            name=${q%%:*} q=${q#*:}
            printf '%s\n' '*PPD-Adobe: "4.3"' '*FormatVersion: "4.3"' '*FileVersion: "1.0"' \
                '*LanguageVersion: English' '*LanguageEncoding: ISOLatin1' '*PCFileName: "DEMO.PPD"' \
                '*Manufacturer: "Kelmar"' '*Product: "(Demo)"' "*ModelName: \"$q\"" '*ShortNickName: "Demo"' \
                "*NickName: \"$q\"" '*PSVersion: "(3010.000) 0"' '*LanguageLevel: "3"' '*ColorDevice: False' \
                '*DefaultColorSpace: Gray' '*FileSystem: False' '*Throughput: "1"' '*LandscapeOrientation: Plus90' \
                '*TTRasterizer: Type42' '*OpenUI *PageSize: PickOne' '*OrderDependency: 10 AnySetup *PageSize' \
                '*DefaultPageSize: A4' '*PageSize A4/A4: "<</PageSize[595 842]>>setpagedevice"' '*CloseUI: *PageSize' \
                '*OpenUI *PageRegion: PickOne' '*OrderDependency: 10 AnySetup *PageRegion' '*DefaultPageRegion: A4' \
                '*PageRegion A4/A4: "<</PageSize[595 842]>>setpagedevice"' '*CloseUI: *PageRegion' \
                '*DefaultImageableArea: A4' '*ImageableArea A4/A4: "18 36 577 806"' '*DefaultPaperDimension: A4' \
                '*PaperDimension A4/A4: "595 842"' >"$d/$name.ppd"
            CUPS_SERVER=$sock lpadmin -p "$name" -E -v file:///dev/null -P "$d/$name.ppd" 2>>"$out/lpadmin.log"
        done
        echo "  queues before: $(CUPS_SERVER=$sock lpstat -e | tr '\n' ' ')"
        # The installed uninstaller as root: its privileged removal runs directly and
        # takes the staged suite away inside the namespace; then what the install
        # manifest listed is looked for there.
        run_staged "$out" "$sock" uninstaller-remove --private-tmp --share "$out" -- /bin/sh -c '
            listed=/usr/share/kelmar/resources/Projects/9346/install_manifest.txt
            cp "$listed" /tmp/listed || exit 1
            /usr/bin/kelmar-uninstaller || exit
            while IFS= read -r f; do
                if [ -e "$f" ] || [ -L "$f" ]; then echo "$f"; fi
            done </tmp/listed >"$1/left-behind.txt"
            wc -l </tmp/listed >"$1/listed-count.txt"' sh "$out" || rc=1
        if [[ -s $out/left-behind.txt ]]; then
            sed 's/^/  left behind: /' "$out/left-behind.txt"
            rc=1
        elif [[ -s $out/listed-count.txt ]]; then
            echo "  the install manifest listed $(cat "$out/listed-count.txt") files: none is left"
        fi
        echo "  queues after:  $(CUPS_SERVER=$sock lpstat -e | tr '\n' ' ')"
    fi
    stop_sim "$cupsd_pid"
    rm -rf "$d"
    return "$rc"
}

# A job on the demo's queue wakes the status monitor through cupsd's job
# events; lookout (installed, offscreen) polls the simulated USB printer and
# its status window is saved as a PNG.
step_lookout() {
    say "status monitor: a job on the demo's queue opens the status window"
    local d out=$DEMO_OUT/lookout rc=0 bus_pid="" cupsd_pid="" lookout_pid="" dbus_pid="" sock i block
    mkdir -p "$out"
    d=$(mktemp -d /tmp/kelmar-lookout.XXXXXX)
    mkdir -p "$d/bus"
    # The printer: busy, black toner at 15 %, the status "toner low".
    block=$("$SIM_PY" -c 'import struct; b = bytearray(392); b[2] = 9; b[6] = 15
struct.pack_into("<II", b, 74, 0x10101005, 0); struct.pack_into("<II", b, 82, 0x30103004, 0); print(b.hex())')
    "$SIM_PY" tools/sim/usbbus.py serve --socket "$d/bus/bus.sock" --load tools/sim/printer.py \
        --plug "printer:{\"serial\": \"KD0002\", \"blocks\": {\"dynamic\": \"$block\"}}" >"$out/usbbus.log" 2>&1 &
    bus_pid=$!
    start_cupsd "$d" "$out" discard || true
    cupsd_pid=$CUPSD_PID
    sock=$d/run/cups.sock
    dbus-daemon --session --nofork --nopidfile --address="unix:path=$d/run/bus" >"$out/dbus.log" 2>&1 &
    dbus_pid=$!
    printf '{"LookoutBonjour": false, "LookoutBusAddress": "unix:path=%s"}\n' "$d/run/bus" >"$d/settings.json"
    if ! wait_for -S "$d/bus/bus.sock" || ! wait_for -S "$sock" || ! wait_for -S "$d/run/bus"; then
        echo "  cupsd, the bus or the simulated printer did not start (see $out)"
        rc=1
    elif ! CUPS_SERVER=$sock lpadmin -p KelmarStatus -E -v 'usb://Kelmar/KP-3100DN?serial=KD0002' \
        -D "Demo printer" -P "$PREFIX/share/ppd/kelmar/Kelmar-KP-3100DN.ppd" 2>"$out/lpadmin.log"; then
        cat "$out/lpadmin.log"
        rc=1
    else
        # The installed monitor; the robot ends it once its status window shows.
        KELMAR_SETTINGS=$d/settings.json KELMAR_USB_SIM=$d/bus/bus.sock \
            run_staged "$out" "$sock" lookout-status -- /usr/bin/kelmar-lookout &
        lookout_pid=$!
        for i in $(seq 100); do
            grep -qs "注册打印通知" "$out"/home/.local/state/kelmar/Lookout/logs/Lookout*.log && break
            sleep 0.1
        done
        printf 'a page\f' >"$d/job.txt"
        CUPS_SERVER=$sock lp -d KelmarStatus -o raw "$d/job.txt" | sed 's/^/  /'
        # The robot's line (printed above) tells what the window shows.
        if wait "$lookout_pid" && [[ -s $out/lookout-status/01-status-window.png ]]; then
            echo "  the status window: $out/lookout-status/01-status-window.png"
        else
            echo "  no status window appeared (see $out/lookout-status.log and $out/home/.local/state)"
            rc=1
        fi
        lookout_pid=""
    fi
    stop_sim "$lookout_pid" "$cupsd_pid" "$dbus_pid" "$bus_pid"
    cp "$d/log/error_log" "$out/cupsd-error_log" 2>/dev/null || true
    rm -rf "$d"
    return "$rc"
}

step_report() {
    say "results"
    echo "staged install:     $STAGE (programs, libraries, data as the packages install them)"
    echo "programs:           $PREFIX/bin, $PREFIX/lib/kelmar, $CUPS_SERVERBIN/filter/commandtoqm"
    find "$PREFIX/bin" "$PREFIX/lib/kelmar" -maxdepth 1 -type f -perm -u+x ! -name '*.so' -printf '    %f\n' 2>/dev/null | sort || true
    echo "libraries:          $PREFIX/lib/kelmar"
    find "$PREFIX/lib/kelmar" -name '*.so' -printf '    %P\n' 2>/dev/null | sort || true
    echo "tests:              $BUILD_DIR/tests"
    echo "this run's output:  $DEMO_OUT"
    ls -1 "$DEMO_OUT" | sed 's/^/    /'
}

# The installed Wi-Fi tool, driven by the robot: the simulated USB printer is
# put on a network and its address read back.
step_wifi() {
    say "Wi-Fi tool: the simulated USB printer put on a network, its address read back (kelmar-lanyard)"
    local d out=$DEMO_OUT/wifi rc=0 bus_pid="" cupsd_pid=""
    mkdir -p "$out"
    d=$(mktemp -d /tmp/kelmar-wifi.XXXXXX)
    "$SIM_PY" tools/sim/usbbus.py serve --socket "$d/bus.sock" --load tools/sim/printer.py \
        --plug 'printer:{"product": "KP-3100DW", "serial": "KW0007", "transcript": "'"$out"'/printer-transcript.jsonl", "wifi": {"address": "192.168.7.20", "address_after": 1}}' \
        >"$out/usbbus.log" 2>&1 &
    bus_pid=$!
    # The tool asks CUPS whether the printer is busy.
    start_cupsd "$d" "$out" discard || true
    cupsd_pid=$CUPSD_PID
    ( umask 077 && printf 'demo-pass-7\n' >"$d/wifi-password" )
    if ! wait_for -S "$d/bus.sock" || ! wait_for -S "$d/run/cups.sock"; then
        echo "  cupsd or the simulated bus did not start (see $out)"
        rc=1
    # No system bus: the machine has no Wi-Fi of its own, so the network is typed in.
    elif ! KELMAR_USB_SIM=$d/bus.sock DBUS_SYSTEM_BUS_ADDRESS=unix:path=$d/no-system-bus KELMAR_ROBOT_WIFI=DemoNet \
        KELMAR_ROBOT_WIFI_PASSWORD_FILE=$d/wifi-password \
        run_staged "$out" "$d/run/cups.sock" lanyard-usb -- /usr/bin/kelmar-lanyard; then
        rc=1
    elif ! grep -q "192.168.7.20" "$out/lanyard-usb/robot.log"; then
        echo "  the completion page shows no address"
        rc=1
    fi
    stop_sim "$cupsd_pid" "$bus_pid"
    rm -rf "$d"
    echo "  the printer's transcript: $out/printer-transcript.jsonl"
    return "$rc"
}

STEPS=(step_deps step_build step_install step_platform_smoke step_push_scan step_printer_status step_scan step_ica_scan step_wicket
    step_kit_sheet step_command_filter step_lookout step_installer step_wifi step_uninstall step_report)

# Later steps still run when a demo step fails, so the summary shows what worked;
# without packages or a build there is nothing to show.
FAILED=()
for step in "${STEPS[@]}"; do
    if ! "$step"; then
        case $step in step_deps | step_build | step_install) exit 1 ;; esac
        FAILED+=("$step")
    fi
done
if ((${#FAILED[@]})); then
    echo "failed steps: ${FAILED[*]}"
    exit 1
fi
