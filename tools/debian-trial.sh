#!/usr/bin/env bash
# The suite's Debian packages tried as a user gets them, on a fresh Debian 12:
#   1. builds the five packages (cpack, in build-pkg/) and the UI robot;
#   2. makes a fresh root (debootstrap --variant=minbase bookworm, from the
#      mirror of /etc/apt/sources.list.d/debian.sources) and lists its whole
#      file system;
#   3. apt-get install of the packages in it (apt resolves what they declare);
#   4. runs the installed installer there, offscreen, driven by the robot:
#      the simulated USB printer (its bus socket inside the root, the
#      simulator on this machine) found, its queue made in a private cupsd of
#      the root, the completion page's test page printed (the printer's
#      record shows it);
#   5. a ReportLevels command job on that queue: cupsd runs the installed
#      filter commandtoqm as "lp", and the queue's markers show the levels;
#   6. the installed uninstaller's removal, driven by the robot;
#   7. apt-get purge of the packages and apt-get autoremove --purge, then a
#      second listing compared with the first.
# Prints a summary and exits 1 when any of it failed or the suite left a file
# behind; what other packages' purge leaves is listed.
# Needs root, the mirror, about 2 GB and some minutes; tools/check.sh does not
# run it.
#   KELMAR_TRIAL_DIR   work folder (default: a fresh one in /var/tmp)
#   KELMAR_TRIAL_KEEP  1: keep the work folder (the root, logs, screenshots)
#   KELMAR_JOBS        parallel build jobs (default 4)
set -euo pipefail
cd "$(dirname "$0")/.."
SRC=$(pwd)

if [[ $(id -u) -ne 0 ]]; then
    echo "debian-trial: needs root (debootstrap, chroot, mounts)" >&2
    exit 2
fi
# Everything mounted below lives in a mount namespace of this run: nothing
# reaches the machine's own mounts, and whatever an interrupted run leaves
# mounted goes with the namespace.
if [[ -z ${KELMAR_TRIAL_NAMESPACE:-} ]]; then
    KELMAR_TRIAL_NAMESPACE=1 exec unshare --mount --propagation private -- "$0" "$@"
fi

JOBS=${KELMAR_JOBS:-4}
BUILD=$SRC/build-pkg
WORK=${KELMAR_TRIAL_DIR:-$(mktemp -d /var/tmp/kelmar-trial.XXXXXX)}
mkdir -p "$WORK"
chmod 0755 "$WORK"
ROOT=$WORK/root
OUT=$WORK/out
mkdir -p "$OUT"
LOG=$OUT/trial.log
PIDS=()
RESULTS=()
FAILED=0

say() { printf '\n== %s\n' "$*"; }
pass() {
    RESULTS+=("ok      $*")
    echo "  ok: $*"
}
fail() {
    RESULTS+=("FAILED  $*")
    echo "  FAILED: $*"
    FAILED=1
}
in_root() { chroot "$ROOT" "$@"; }

# Mount points at or under the root, deepest first.
mounts_under_root() {
    awk -v r="$ROOT" '$5 == r || index($5, r "/") == 1 { print gsub("/", "/", $5), $5 }' /proc/self/mountinfo |
        sort -rn | cut -d' ' -f2-
}
unmount_root() {
    local m
    for m in $(mounts_under_root); do
        umount "$m" 2>/dev/null || umount -l "$m" || echo "  could not unmount $m"
    done
}
stop_pids() {
    local pid
    for pid in "${PIDS[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    PIDS=()
}
SUMMARISED=0
summary() {
    SUMMARISED=1
    say "summary ($(date -u '+%Y-%m-%d %H:%M UTC'))"
    printf '%s\n' "${RESULTS[@]}"
}
cleanup() {
    local rc=$?
    if [[ $SUMMARISED -eq 0 ]]; then
        summary
        echo "debian-trial: stopped early (status $rc); the steps after the last above did not run"
        [[ $rc -ne 0 ]] || rc=1
    fi
    stop_pids
    unmount_root
    if [[ -n $(mounts_under_root) ]]; then
        echo "debian-trial: something is still mounted under $ROOT; $WORK is left as it is"
    elif [[ ${KELMAR_TRIAL_KEEP:-0} = 1 ]]; then
        echo "debian-trial: kept $WORK"
    else
        # The root and the robot go; the output (logs, listings, screenshots) stays.
        rm -rf --one-file-system "$ROOT" "$WORK/robot"
        echo "debian-trial: output in $OUT"
    fi
    exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

wait_for() { # wait_for SECONDS TEST-ARGS...
    local i n=$(($1 * 10))
    shift
    for ((i = 0; i < n; i++)); do
        test "$@" && return 0
        sleep 0.1
    done
    return 1
}

# ---- 1. the packages ----
build_packages() {
    say "the packages (build-pkg/, cpack -G DEB)"
    command -v debootstrap >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debootstrap
    cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELMAR_SANITIZE=OFF >"$OUT/configure.log"
    cmake --build "$BUILD" -j "$JOBS" >"$OUT/build.log"
    rm -f "$BUILD"/*.deb
    (cd "$BUILD" && cpack -G DEB) >"$OUT/cpack.log"
    DEBS=("$BUILD"/*.deb)
    echo "  ${#DEBS[@]} packages: $(basename -a "${DEBS[@]}" | tr '\n' ' ')"
    [[ ${#DEBS[@]} -eq 5 ]] || { fail "cpack made ${#DEBS[@]} packages, not 5"; return 1; }
    DESTDIR=$WORK/robot cmake --install "$BUILD" --component robot >>"$OUT/build.log"
}

# ---- 2. a fresh Debian 12 ----
MIRROR=
fresh_root() {
    say "a fresh Debian 12 (debootstrap --variant=minbase bookworm) in $ROOT"
    MIRROR=$(awk '/^URIs:/ { print $2; exit }' /etc/apt/sources.list.d/debian.sources)
    echo "  mirror $MIRROR"
    debootstrap --variant=minbase bookworm "$ROOT" "$MIRROR" >"$OUT/debootstrap.log" 2>&1 ||
        { fail "debootstrap (see $OUT/debootstrap.log)"; return 1; }
    # apt in the root reaches the same mirrors as this machine.
    rm -f "$ROOT/etc/apt/sources.list"
    cp /etc/apt/sources.list.d/debian.sources "$ROOT/etc/apt/sources.list.d/"
    # Services that packages would start (cupsd, dbus) stay stopped: they
    # would share this machine's network and ports.
    printf '#!/bin/sh\nexit 101\n' >"$ROOT/usr/sbin/policy-rc.d"
    chmod 0755 "$ROOT/usr/sbin/policy-rc.d"
    mount -t proc proc "$ROOT/proc"
    mount --rbind /dev "$ROOT/dev"
    mount -t sysfs sysfs "$ROOT/sys"
    in_root apt-get update -qq >"$OUT/apt-update.log" 2>&1 || { fail "apt-get update in the root"; return 1; }
    pass "debootstrap of bookworm"
}

# The whole file system of the root by path, type, mode and owner (not
# contents or times). Left out: what this run brings in (/trial), temporary
# and runtime folders (/run is a fresh tmpfs on every running system), mounted
# file systems, and apt's and dpkg's own records and caches, which every
# package operation rewrites.
listing() {
    (cd "$ROOT" && find . -xdev \( -path ./trial -o -path ./tmp -o -path ./var/tmp -o -path ./run -o -path ./var/cache/apt \
        -o -path ./var/lib/apt -o -path ./var/log -o -path ./var/cache/debconf -o -path ./var/lib/dpkg \) \
        -prune -o -printf '%P\t%y\t%m\t%U:%G\n') | sort
}

# ---- 3. apt-get install ----
install_packages() {
    say "apt-get install of the packages in the root"
    mkdir -p "$ROOT/trial/debs"
    cp "${DEBS[@]}" "$ROOT/trial/debs/"
    local debs=() d
    for d in "${DEBS[@]}"; do debs+=("/trial/debs/${d##*/}"); done
    if in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y "${debs[@]}" >"$OUT/apt-install.log" 2>&1; then
        pass "apt-get install ./*.deb ($(grep -c '^Setting up' "$OUT/apt-install.log") packages set up)"
    else
        fail "apt-get install (see $OUT/apt-install.log)"
        return 1
    fi
    if in_root dpkg -V $(package_names) >"$OUT/dpkg-verify.log" 2>&1 && [[ ! -s $OUT/dpkg-verify.log ]]; then
        pass "dpkg -V of the packages after the installation"
    else
        fail "dpkg -V after the installation (see $OUT/dpkg-verify.log)"
    fi
}
# The packages installed in the root, one a line, sorted.
packages_now() {
    in_root dpkg-query -W -f '${db:Status-Abbrev} ${Package}\n' | awk '$1 == "ii" { print $2 }' | sort
}
package_names() {
    local d
    for d in "${DEBS[@]}"; do dpkg-deb -f "$d" Package; done
}

# ---- 4. the installation, run in the root ----
TRIAL=$ROOT/trial
# The root's own local CUPS socket: every client there, root's lpadmin
# included, reaches the private cupsd as the system's CUPS.
CUPS_SOCKET=/run/cups/cups.sock
LP_UID=
start_peers() {
    say "the simulated USB printer (its bus socket in the root) and a private cupsd of the root"
    local kind f sub
    LP_UID=$(in_root id -u lp)
    mkdir -p "$TRIAL"/{bus,home,out,run} "$TRIAL"/cups/{conf,spool/tmp,cache,state,log} \
        "$TRIAL"/cups/serverbin/{filter,backend}
    # /run of the root is a file system of this run's (nothing stays there).
    mount -t tmpfs -o mode=0755 trial-run "$ROOT/run"
    mkdir -p "$ROOT/run/cups"
    chmod 0755 "$TRIAL" "$TRIAL/cups" "$TRIAL/cups/serverbin" "$TRIAL"/cups/serverbin/*
    chmod 0700 "$TRIAL/run" "$TRIAL/home"
    # Filters run as "lp" and reach the printer through the bus socket.
    chmod 0711 "$TRIAL/bus"
    /usr/bin/python3 tools/sim/usbbus.py serve --socket "$TRIAL/bus/bus.sock" --load tools/sim/printer.py \
        --plug "printer:{\"product\": \"KP-3100DN\", \"serial\": \"KT0001\", \"transcript\": \"$OUT/printer.jsonl\"}" \
        --allow-uid "$LP_UID" >"$OUT/usbbus.log" 2>&1 &
    PIDS+=($!)
    # ServerBin: the root's CUPS programs, and for "usb" the backend onto the
    # simulated bus (CUPS's own speaks libusb, which cannot reach it).
    for kind in filter backend; do
        for f in "$ROOT/usr/lib/cups/$kind"/*; do
            ln -s "/usr/lib/cups/$kind/${f##*/}" "$TRIAL/cups/serverbin/$kind/${f##*/}"
        done
    done
    for sub in cgi-bin daemon monitor notifier driver; do
        ln -s "/usr/lib/cups/$sub" "$TRIAL/cups/serverbin/$sub"
    done
    rm -f "$TRIAL/cups/serverbin/backend/usb"
    install -m 0700 "$BUILD/tests/usb_sim_backend" "$TRIAL/cups/serverbin/backend/usb"
    printf '%s\n' "LogLevel debug" "MaxLogSize 0" "Listen $CUPS_SOCKET" "Browsing Off" "WebInterface No" \
        "DefaultAuthType None" "<Location />" "  Order allow,deny" "  Allow all" "</Location>" \
        "<Policy default>" "  <Limit All>" "    Order deny,allow" "  </Limit>" "</Policy>" >"$TRIAL/cups/conf/cupsd.conf"
    printf '%s\n' "ServerRoot /trial/cups/conf" "ServerBin /trial/cups/serverbin" "DataDir /usr/share/cups" \
        "CacheDir /trial/cups/cache" "StateDir /trial/cups/state" "RequestRoot /trial/cups/spool" \
        "TempDir /trial/cups/spool/tmp" "ServerKeychain /trial/cups/ssl" "ErrorLog /trial/cups/log/error_log" \
        "AccessLog /trial/cups/log/access_log" "PageLog /trial/cups/log/page_log" "Printcap /run/cups/printcap" \
        "CreateSelfSignedCerts no" "FileDevice Yes" "Sandboxing Relaxed" \
        "SetEnv KELMAR_USB_SIM /trial/bus/bus.sock" >"$TRIAL/cups/conf/cups-files.conf"
    in_root /usr/sbin/cupsd -f -c /trial/cups/conf/cupsd.conf -s /trial/cups/conf/cups-files.conf \
        >"$OUT/cupsd.log" 2>&1 &
    PIDS+=($!)
    if wait_for 10 -S "$TRIAL/bus/bus.sock" && wait_for 10 -S "$ROOT$CUPS_SOCKET"; then
        pass "the simulated printer and cupsd (the root's own) started"
    else
        fail "the simulated printer or cupsd did not start (see $OUT/usbbus.log, $OUT/cupsd.log)"
        return 1
    fi
}

# An installed application of the root, offscreen, driven by the robot along
# the route; its log and screenshots go to $OUT/<route>.
run_robot() { # run_robot ROUTE PROGRAM
    local route=$1 program=$2 rc=0
    mkdir -p "$TRIAL/robot"
    cp -r "$WORK/robot$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$BUILD/CMakeCache.txt")/lib/kelmar/robot/generic" \
        "$TRIAL/robot/"
    in_root env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/trial/home LANG=C.UTF-8 XDG_RUNTIME_DIR=/trial/run \
        QT_QPA_PLATFORM=offscreen QT_PLUGIN_PATH=/trial/robot QT_QPA_GENERIC_PLUGINS="kelmar-robot:$route" \
        KELMAR_ROBOT_DIR="/trial/out/$route" KELMAR_USB_SIM=/trial/bus/bus.sock \
        "$program" >"$OUT/$route.log" 2>&1 || rc=$?
    cp -r "$TRIAL/out/$route" "$OUT/" 2>/dev/null || true
    sed -n 's/^robot: /  /p' "$OUT/$route.log"
    return "$rc"
}

run_installer() {
    say "the installed installer: the USB printer found, its queue made, a test page printed"
    if run_robot installer-usb /usr/bin/kelmar-installer; then
        pass "installer: the robot's route ended (screenshots in $OUT/installer-usb)"
    else
        fail "installer: the robot's route failed (see $OUT/installer-usb.log)"
    fi
    QUEUE=$(in_root lpstat -v 2>/dev/null | sed -n 's/^device for \([^:]*\): usb:.*/\1/p' | head -1)
    echo "  queues: $(in_root lpstat -v 2>&1 | tr '\n' ' ')"
    if [[ -z $QUEUE ]]; then
        fail "no USB queue was made"
        return 1
    fi
    # cupsd's copy of the queue's PPD against the PPDs the driver installed.
    local nick
    nick=$(grep -h '^\*NickName' "$TRIAL/cups/conf/ppd/$QUEUE.ppd" 2>/dev/null)
    if [[ -n $nick ]] && grep -qxF "$nick" "$ROOT"/usr/share/ppd/kelmar/*.ppd; then
        pass "queue $QUEUE made with the driver's PPD ($nick)"
    else
        fail "queue $QUEUE: its PPD (${nick:-none}) is none of the driver's"
    fi
    # The test page goes through Ghostscript; the installer ends once it is sent.
    local i
    for ((i = 0; i < 1200; i++)); do
        [[ -z $(in_root lpstat -o "$QUEUE" 2>/dev/null) ]] && break
        sleep 0.1
    done
    if in_root lpstat -W completed -o "$QUEUE" | grep -q "^$QUEUE-" && grep -q '"op": "job"' "$OUT/printer.jsonl"; then
        pass "the test page completed and reached the printer: $(grep '"op": "job"' "$OUT/printer.jsonl" | head -1 | cut -c1-160)"
    else
        fail "the test page did not reach the printer (see $TRIAL/cups/log/error_log)"
    fi
    if in_root dpkg -V $(package_names) >"$OUT/dpkg-verify-2.log" 2>&1 && [[ ! -s $OUT/dpkg-verify-2.log ]]; then
        pass "dpkg -V after the installation run: the packages' files unchanged"
    else
        fail "dpkg -V after the installation run (see $OUT/dpkg-verify-2.log)"
    fi
}

# ---- 5. ReportLevels as lp ----
report_levels() {
    say "a ReportLevels command job: cupsd runs the installed commandtoqm as lp"
    local job encoded
    [[ -n ${QUEUE:-} ]] || { fail "no queue for the ReportLevels job"; return 1; }
    printf '#CUPS-COMMAND\nReportLevels\n' >"$TRIAL/levels.txt"
    chmod 0644 "$TRIAL/levels.txt"
    job=$(in_root lp -d "$QUEUE" -o document-format=application/vnd.cups-command /trial/levels.txt |
        sed -n "s/^request id is $QUEUE-\([0-9]*\).*/\1/p")
    local i
    for ((i = 0; i < 600; i++)); do
        in_root lpstat -W completed -o "$QUEUE" | grep -q "^$QUEUE-$job " && break
        sleep 0.1
    done
    printf '%s\n' "{" "  OPERATION Get-Printer-Attributes" "  GROUP operation-attributes-tag" \
        "  ATTR charset attributes-charset utf-8" "  ATTR naturalLanguage attributes-natural-language en" \
        "  ATTR uri printer-uri \$uri" "  ATTR keyword requested-attributes marker-names,marker-levels" \
        "  STATUS successful-ok" "  EXPECT marker-levels" "  DISPLAY marker-names" "  DISPLAY marker-levels" "}" \
        >"$OUT/markers.test"
    encoded=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=""))' "$ROOT$CUPS_SOCKET")
    if ipptool -c "ipp://$encoded/printers/$QUEUE" "$OUT/markers.test" >"$OUT/markers.csv" 2>&1; then
        pass "ReportLevels job $QUEUE-$job: markers $(tail -1 "$OUT/markers.csv")"
    else
        fail "ReportLevels job $QUEUE-$job: no markers (see $OUT/markers.csv)"
    fi
    if [[ $(stat -c %U "$ROOT/var/log/kelmar/commandtoqm.log" 2>/dev/null) = lp ]]; then
        pass "the filter ran as lp: /var/log/kelmar/commandtoqm.log is lp's"
    else
        fail "no log of the filter written by lp in /var/log/kelmar"
    fi
}

# ---- 6. the uninstaller ----
run_uninstaller() {
    say "the installed uninstaller: the queues deleted, the suite removed"
    if run_robot uninstaller-remove /usr/bin/kelmar-uninstaller; then
        pass "uninstaller: the robot's route ended (screenshots in $OUT/uninstaller-remove)"
    else
        fail "uninstaller: the robot's route failed (see $OUT/uninstaller-remove.log)"
    fi
    local left
    left=$(in_root lpstat -v 2>/dev/null | grep -c '^device for' || true)
    [[ $left -eq 0 ]] && pass "no queue left" || fail "$left queues left: $(in_root lpstat -v | tr '\n' ' ')"
    left=$(in_root dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' $(package_names) 2>/dev/null | grep -c ' ii' || true)
    [[ $left -eq 0 ]] && pass "the packages are removed" || fail "$left packages still installed"
    stop_pids
}

# ---- 7. purge and the second listing ----
purge_and_compare() {
    say "apt-get purge of the packages, apt-get autoremove --purge, the listings compared"
    # Those dpkg still knows: a package removed without configuration files
    # is forgotten, and apt refuses a purge naming a package it cannot find.
    local known
    known=$(in_root dpkg-query -W -f '${db:Status-Abbrev} ${Package}\n' $(package_names) 2>/dev/null |
        awk '$1 != "un" { print $2 }' | tr '\n' ' ' || true)
    echo "  the suite's packages dpkg still knows: ${known:-none}"
    if [[ -n $known ]]; then
        # shellcheck disable=SC2086
        in_root env DEBIAN_FRONTEND=noninteractive apt-get purge -y $known >"$OUT/apt-purge.log" 2>&1 ||
            fail "apt-get purge (see $OUT/apt-purge.log)"
    fi
    in_root env DEBIAN_FRONTEND=noninteractive apt-get autoremove --purge -y >>"$OUT/apt-purge.log" 2>&1 ||
        fail "apt-get autoremove --purge (see $OUT/apt-purge.log)"
    # apt keeps what a package of the fresh system recommends (apt recommends
    # ca-certificates, for one) once something else brought it in; those are
    # named here and purged too, so that the listings compare what the
    # suite's packages leave.
    packages_now >"$OUT/packages-after.txt"
    local kept
    kept=$(comm -13 "$OUT/packages-before.txt" "$OUT/packages-after.txt" | tr '\n' ' ')
    if [[ -n $kept ]]; then
        echo "  apt kept $(wc -w <<<"$kept") packages that the fresh system recommends: $kept"
        RESULTS+=("note    apt-get autoremove kept $(wc -w <<<"$kept") packages the fresh system recommends (purged for the comparison): $kept")
        # shellcheck disable=SC2086
        in_root env DEBIAN_FRONTEND=noninteractive apt-get purge -y $kept >>"$OUT/apt-purge.log" 2>&1 ||
            fail "apt-get purge of the packages apt kept (see $OUT/apt-purge.log)"
    fi
    rm -rf "$TRIAL"
    umount "$ROOT/run" 2>/dev/null || true
    listing >"$OUT/listing-after.txt"
    if diff -u "$OUT/listing-before.txt" "$OUT/listing-after.txt" >"$OUT/listing.diff"; then
        pass "the listing after the purge equals the first ($(wc -l <"$OUT/listing-before.txt") entries)"
    else
        # The suite's own (a path its packages hold, or naming kelmar) fail
        # the trial; what the dependencies' maintainer scripts wrote (user
        # database backups, systemd's machine id...) and their purge leaves
        # is listed, as it is no file of ours.
        local d
        for d in "${DEBS[@]}"; do dpkg-deb -c "$d"; done | awk '{ p = $6; sub("^\\./", "", p); sub("/$", "", p); if (p != "") print p }' |
            sort -u >"$OUT/suite-paths.txt"
        grep '^[-+][^-+]' "$OUT/listing.diff" | awk -F '\t' -v paths="$OUT/suite-paths.txt" '
            BEGIN { while ((getline p <paths) > 0) ours[p] = 1 }
            { path = substr($1, 2); print ((path in ours || path ~ /kelmar/) ? "suite" : "other") "\t" $0 }' \
            >"$OUT/listing-differences.txt"
        local ours others
        ours=$(grep -c '^suite' "$OUT/listing-differences.txt" || true)
        others=$(grep -c '^other' "$OUT/listing-differences.txt" || true)
        if ((ours > 0)); then
            fail "the suite left $ours entries behind (see $OUT/listing-differences.txt)"
            awk -F '\t' '$1 == "suite" && n++ < 40 { print "    " $2 "\t" $3 "\t" $4 "\t" $5 }' "$OUT/listing-differences.txt"
        else
            pass "the listing after the purge holds none of the suite's files"
        fi
        if ((others > 0)); then
            RESULTS+=("note    $others entries of other packages differ, left by their maintainer scripts (see $OUT/listing-differences.txt)")
            awk -F '\t' '$1 == "other" && n++ < 40 { print "    " $2 "\t" $3 "\t" $4 "\t" $5 }' "$OUT/listing-differences.txt"
        fi
    fi
}

echo "debian-trial: work folder $WORK"
build_packages
fresh_root
listing >"$OUT/listing-before.txt"
packages_now >"$OUT/packages-before.txt"
if install_packages && start_peers; then
    run_installer || true
    report_levels || true
    run_uninstaller || true
fi
stop_pids
purge_and_compare

summary
if [[ $FAILED -ne 0 ]]; then
    echo "debian-trial: FAILED"
    exit 1
fi
echo "debian-trial: passed"
