#!/usr/bin/env bash
# The suite's Debian packages tried as a user gets them, on a fresh Debian 12:
#   1. builds the five packages (cpack, in build-pkg/) and the UI robot;
#   2. makes a fresh root (debootstrap --variant=minbase bookworm, from the
#      mirror of /etc/apt/sources.list.d/debian.sources) and lists its whole
#      file system;
#   3. apt-get install of the packages in it (apt resolves what they declare);
#   4. runs the installed installer there as a plain user outside lpadmin,
#      offscreen, driven by the robot: the simulated USB printer (its bus
#      socket inside the root, the simulator on this machine) found, its queue
#      made in the root's cupsd under the packages' own configuration (Debian's
#      policy: adding a queue is for root and lpadmin), the one administrator
#      prompt answered by a stand-in /usr/bin/pkexec that records each call,
#      the completion page's test page printed (the printer's record shows it);
#   5. a ReportLevels command job on that queue: cupsd runs the installed
#      filter commandtoqm as "lp", and the queue's markers show the levels;
#   6. a queue with a socket:// URI (Debian's own socket backend) made with
#      each installed PPD, onto the simulated printer's raw print port; a
#      PDF and a text file printed on each as a plain user reach the printer
#      as PJL jobs wrapping PostScript;
#   7. scanning as a desktop session meets it: for a plain user whose desktop
#      folder xdg-user-dirs names ~/桌面, the command of the attach agent's
#      autostart entry serves the simulated USB scanner (its bus socket in
#      the root) and a press of its button writes a document into ~/桌面;
#      the same command for a system account starts nothing;
#   8. the installed uninstaller's removal, as the same user, driven by the
#      robot (its Delete all's prompts counted too);
#   9. apt-get purge of the packages and apt-get autoremove --purge, then a
#      second listing compared with the first.
# CUPS's backends are Debian's own, as the packages' dependencies install
# them (the run fails when one the installer's URIs need is missing); only
# "usb" is a stand-in onto the simulated bus.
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
# Waits up to SECONDS for job QUEUE-JOB to be among the queue's completed jobs.
job_completed() { # job_completed SECONDS QUEUE JOB
    local i n=$(($1 * 10))
    for ((i = 0; i < n; i++)); do
        in_root lpstat -W completed -o "$2" 2>/dev/null | grep -q "^$2-$3 " && return 0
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
    # CUPS's backend of every URI scheme of the installer's queues, from what
    # the packages declare (Debian's cups links the selected ones into place).
    local scheme missing=() schemes
    schemes=$(/usr/bin/python3 packaging/tests/installer_uri_schemes.py "$SRC" | tr '\n' ' ')
    for scheme in $schemes; do
        [[ -x $ROOT/usr/lib/cups/backend/$scheme ]] || missing+=("$scheme")
    done
    if ((${#missing[@]} == 0)); then
        pass "CUPS's backends of the installer's URI schemes are installed: $schemes"
    else
        fail "no CUPS backend installed for: ${missing[*]} (the installer's queues use $schemes)"
        return 1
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
# The user who installs: a plain user, in no group of cupsd's SystemGroup.
TRIAL_USER=kelmar-trial
USER_UID=
USER_GID=
# Each call of the stand-in pkexec, one a line.
PKEXEC_LOG=/trial/out/pkexec-calls
# The root's own local CUPS socket: every client there, root's lpadmin
# included, reaches the private cupsd as the system's CUPS.
CUPS_SOCKET=/run/cups/cups.sock
LP_UID=
# The plain user who installs (no group of cupsd's SystemGroup) and the
# stand-in pkexec: set-user-ID root in place of the package's /usr/bin/pkexec
# (kept aside and put back afterwards), recording each call and running the
# program as root as pkexec does once an administrator answered.
the_user_and_pkexec() {
    say "a plain user ($TRIAL_USER) and a stand-in /usr/bin/pkexec that records each call"
    in_root useradd --create-home --shell /bin/sh "$TRIAL_USER" || { fail "useradd $TRIAL_USER"; return 1; }
    USER_UID=$(in_root id -u "$TRIAL_USER")
    USER_GID=$(in_root id -g "$TRIAL_USER")
    local groups system
    groups=$(in_root id -nG "$TRIAL_USER")
    system=$(sed -n 's/^SystemGroup[[:space:]]*//p' "$ROOT/etc/cups/cups-files.conf")
    echo "  $TRIAL_USER: uid $USER_UID, groups: $groups; cupsd's SystemGroup: $system"
    local g
    for g in $system; do
        if [[ " $groups " == *" $g "* ]]; then
            fail "$TRIAL_USER is in $g, a group of cupsd's SystemGroup"
            return 1
        fi
    done
    mkdir -p "$TRIAL"
    cp -p "$ROOT/usr/bin/pkexec" "$TRIAL/pkexec.package" || { fail "no /usr/bin/pkexec in the root"; return 1; }
    install -m 04755 -o root -g root "$BUILD/tests/kelmar-pkexec-standin" "$ROOT/usr/bin/pkexec"
    printf 'log=%s\nanswer=grant\n' "$PKEXEC_LOG" >"$ROOT/usr/bin/pkexec.conf"
    chmod 0644 "$ROOT/usr/bin/pkexec.conf"
    pass "$TRIAL_USER outside cupsd's SystemGroup ($system); the stand-in pkexec in place"
}
# The package's pkexec back, the user gone.
undo_user_and_pkexec() {
    if [[ -f $TRIAL/pkexec.package ]]; then
        cp -p "$TRIAL/pkexec.package" "$ROOT/usr/bin/pkexec"
        rm -f "$ROOT/usr/bin/pkexec.conf"
    fi
    in_root userdel --remove "$TRIAL_USER" 2>/dev/null || true
}
# The stand-in's calls so far (lines of its log).
pkexec_calls() { [[ -f $ROOT$PKEXEC_LOG ]] && wc -l <"$ROOT$PKEXEC_LOG" || echo 0; }
start_peers() {
    say "the simulated USB printer (its bus socket in the root) and a private cupsd of the root"
    local kind f sub
    LP_UID=$(in_root id -u lp)
    mkdir -p "$TRIAL"/{bus,home,out,run} "$TRIAL"/cups/conf "$TRIAL"/cups/serverbin/{filter,backend}
    # /run of the root is a file system of this run's (nothing stays there).
    mount -t tmpfs -o mode=0755 trial-run "$ROOT/run"
    mkdir -p "$ROOT/run/cups"
    chmod 0755 "$TRIAL" "$TRIAL/cups" "$TRIAL/cups/serverbin" "$TRIAL"/cups/serverbin/*
    chmod 0700 "$TRIAL/run" "$TRIAL/home"
    chown "$USER_UID:$USER_GID" "$TRIAL/run" "$TRIAL/home"
    chmod 0755 "$TRIAL/out"
    # Filters run as "lp" and reach the printer through the bus socket.
    chmod 0711 "$TRIAL/bus"
    /usr/bin/python3 tools/sim/usbbus.py serve --socket "$TRIAL/bus/bus.sock" --load tools/sim/printer.py \
        --plug "printer:{\"product\": \"KP-3100DN\", \"serial\": \"KT0001\", \"transcript\": \"$OUT/printer.jsonl\"}" \
        --allow-uid "$LP_UID" --allow-uid "$USER_UID" >"$OUT/usbbus.log" 2>&1 &
    PIDS+=($!)
    # ServerBin: the root's CUPS programs, Debian's backends among them; only
    # "usb" is the backend onto the simulated bus (CUPS's own speaks libusb,
    # which cannot reach it).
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
    # cupsd as the packages configure it: the root's own cupsd.conf (Debian's
    # policy: adding, changing and deleting queues is for root and lpadmin)
    # and cups-files.conf, with two lines more: the ServerBin above and the
    # simulated bus for filters and backends.
    { cat "$ROOT/etc/cups/cups-files.conf"; printf '%s\n' "ServerBin /trial/cups/serverbin" \
        "SetEnv KELMAR_USB_SIM /trial/bus/bus.sock"; } >"$TRIAL/cups/conf/cups-files.conf"
    grep -E '^(SystemGroup|PeerCred|DefaultAuthType)' "$ROOT/etc/cups/cups-files.conf" "$ROOT/etc/cups/cupsd.conf" |
        sed 's/^/  /'
    in_root /usr/sbin/cupsd -f -c /etc/cups/cupsd.conf -s /trial/cups/conf/cups-files.conf \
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
run_robot() { # run_robot ROUTE PROGRAM (as the trial's user)
    local route=$1 program=$2 rc=0
    mkdir -p "$TRIAL/robot" "$TRIAL/out/$route"
    chown "$USER_UID:$USER_GID" "$TRIAL/out/$route"
    cp -r "$WORK/robot$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$BUILD/CMakeCache.txt")/lib/kelmar/robot/generic" \
        "$TRIAL/robot/"
    chroot --userspec="$USER_UID:$USER_GID" --groups="$USER_GID" "$ROOT" \
        env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/trial/home LANG=C.UTF-8 XDG_RUNTIME_DIR=/trial/run \
        QT_QPA_PLATFORM=offscreen QT_PLUGIN_PATH=/trial/robot QT_QPA_GENERIC_PLUGINS="kelmar-robot:$route" \
        KELMAR_ROBOT_DIR="/trial/out/$route" KELMAR_USB_SIM=/trial/bus/bus.sock \
        "$program" >"$OUT/$route.log" 2>&1 || rc=$?
    cp -r "$TRIAL/out/$route" "$OUT/" 2>/dev/null || true
    sed -n 's/^robot: /  /p' "$OUT/$route.log"
    return "$rc"
}

run_installer() {
    say "the installed installer, as $TRIAL_USER: the USB printer found, its queue made, a test page printed"
    local before
    before=$(pkexec_calls)
    if run_robot installer-usb /usr/bin/kelmar-installer; then
        pass "installer: the robot's route ended (screenshots in $OUT/installer-usb)"
    else
        fail "installer: the robot's route failed (see $OUT/installer-usb.log)"
    fi
    QUEUE=$(in_root lpstat -v 2>/dev/null | sed -n 's/^device for \([^:]*\): usb:.*/\1/p' | head -1)
    echo "  queues: $(in_root lpstat -v 2>&1 | tr '\n' ' ')"
    local asked=$(($(pkexec_calls) - before))
    cp "$ROOT$PKEXEC_LOG" "$OUT/pkexec-calls" 2>/dev/null || true
    if [[ $asked -eq 1 ]] && tail -1 "$ROOT$PKEXEC_LOG" | grep -q $'\taction=com.kelmar.suite.install-driver\t' &&
        tail -1 "$ROOT$PKEXEC_LOG" | grep -q $'\targ=/usr/share/kelmar/resources/install.sh\t'; then
        pass "one administrator prompt for the installation: install.sh itself, its polkit action com.kelmar.suite.install-driver"
    else
        fail "the installation asked $asked times for administrator rights (see $OUT/pkexec-calls)"
    fi
    if [[ -z $QUEUE ]]; then
        fail "no USB queue was made"
        return 1
    fi
    # cupsd's copy of the queue's PPD against the PPDs the driver installed.
    local nick
    nick=$(grep -h '^\*NickName' "$ROOT/etc/cups/ppd/$QUEUE.ppd" 2>/dev/null)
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
        fail "the test page did not reach the printer (see $ROOT/var/log/cups/error_log)"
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
    job_completed 60 "$QUEUE" "$job" || true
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

# ---- 6. socket queues, printed on as a plain user ----
print_on_socket_queues() {
    say "a socket:// queue per installed PPD; a PDF and a text file printed on each as a plain user"
    local port ppd model queue title job kind n=0 listed
    local print=$TRIAL/print
    mkdir -p "$print" "$OUT/raw-jobs"
    chmod 0755 "$print"
    # The simulated printer's raw print port on this machine's loopback (the
    # root shares its network); each job recorded, its document kept.
    /usr/bin/python3 tools/sim/printer.py tcp --listen 127.0.0.1:0 --port-file "$TRIAL/raw.port" \
        --config "{\"transcript\": \"$OUT/raw-printer.jsonl\", \"jobs\": \"$OUT/raw-jobs\"}" \
        >"$OUT/raw-printer.log" 2>&1 &
    PIDS+=($!)
    wait_for 10 -s "$TRIAL/raw.port" || { fail "the raw-socket printer did not start (see $OUT/raw-printer.log)"; return 1; }
    port=$(cat "$TRIAL/raw.port")
    gs -q -sDEVICE=pdfwrite -o "$print/document.pdf" \
        -c '/Helvetica findfont 24 scalefont setfont 72 700 moveto (Kelmar trial PDF) show showpage'
    printf 'Kelmar trial text\n' >"$print/document.txt"
    chmod 0644 "$print"/document.*
    # The PPDs as CUPS's driver list offers them.
    in_root lpinfo -m >"$OUT/lpinfo-m.txt" 2>&1 || true
    for ppd in "$ROOT"/usr/share/ppd/kelmar/*.ppd; do
        model=$(basename "$ppd" .ppd)
        model=${model#Kelmar-}
        queue=socket-$model
        listed=$(awk -v f="${ppd##*/}" '{ n = split($1, p, "/"); if (p[n] == f) { print $1; exit } }' "$OUT/lpinfo-m.txt")
        if [[ -z $listed ]]; then
            fail "$model: lpinfo -m does not list ${ppd#"$ROOT"}"
            continue
        fi
        if ! in_root lpadmin -p "$queue" -E -v "socket://127.0.0.1:$port" -m "$listed" >>"$OUT/lpadmin.log" 2>&1; then
            fail "$model: lpadmin -p $queue -v socket://127.0.0.1:$port -m $listed (see $OUT/lpadmin.log)"
            continue
        fi
        for kind in pdf txt; do
            title=trial-$model-$kind
            job=$(chroot --userspec=nobody:nogroup "$ROOT" lp -d "$queue" -t "$title" "/trial/print/document.$kind" 2>>"$OUT/lp.log" |
                sed -n "s/^request id is $queue-\([0-9]*\).*/\1/p")
            if [[ -z $job ]]; then
                fail "$model: lp of the $kind file as nobody was refused (see $OUT/lp.log)"
                continue
            fi
            if ! job_completed 120 "$queue" "$job"; then
                fail "$title: job $queue-$job did not complete (see $ROOT/var/log/cups/error_log)"
                continue
            fi
            check_raw_job "$title" "$kind"
            n=$((n + 1))
        done
        in_root lpadmin -x "$queue" >>"$OUT/lpadmin.log" 2>&1 || fail "lpadmin -x $queue"
    done
    ((n > 0)) || fail "no document was printed on a socket queue"
}

# The printer's record of the job titled $1: one PJL job of PostScript with
# pages, ended by its EOJ; of the PDF (a standard font) Ghostscript reads the
# text back (texttopdf embeds a font subset without a Unicode map, so the
# text file's glyphs cannot be read back as letters).
check_raw_job() { # check_raw_job TITLE KIND
    local title=$1 kind=$2 record document
    record=$(grep -F "\"name\": \"$title\"" "$OUT/raw-printer.jsonl" | head -1)
    if [[ -z $record ]]; then
        fail "$title: no job of that name reached the printer (see $ROOT/var/log/cups/error_log)"
        return
    fi
    document=$(python3 -c 'import json, sys; print(json.loads(sys.argv[1]).get("document", ""))' "$record")
    if python3 -c 'import json, sys; r = json.loads(sys.argv[1]); sys.exit(not (r["pjl"] and r["language"] == "POSTSCRIPT"
            and r["postscript"] and r["pages"] >= 1 and r["ended"] == "eoj"))' "$record" &&
        { [[ $kind != pdf ]] || gs -q -dSAFER -sDEVICE=txtwrite -o - "$document" 2>/dev/null | grep -q "Kelmar trial PDF"; }; then
        pass "$title: completed, a PJL job of PostScript reached the printer ($(cut -c1-120 <<<"$record"))"
    else
        fail "$title: the printer got $record"
    fi
}

# ---- 7. scanning in a desktop session ----
SCAN_USER=trialscan
SCAN_UID=
# The processes of the root that run the program at PATH (inside the root),
# by pid: what the agent started.
pids_running() { # pids_running PATH
    local p exe
    for p in /proc/[0-9]*; do
        exe=$(readlink "$p/exe" 2>/dev/null) || continue
        [[ $exe == "$ROOT$1" || $exe == "$ROOT$1 (deleted)" ]] && echo "${p#/proc/}"
    done
    return 0
}
# The processes in the root that run as the user `uid`: what the agent of
# this step started.
pids_of_user() { # pids_of_user UID
    local p
    for p in /proc/[0-9]*; do
        [[ $(readlink "$p/root" 2>/dev/null) == "$ROOT" ]] || continue
        [[ $(awk '/^Uid:/ { print $2 }' "$p/status" 2>/dev/null) == "$1" ]] && echo "${p#/proc/}"
    done
    return 0
}
run_scanning() {
    say "scanning: the agent as a desktop session starts it, a button press, the document in ~/桌面"
    local entry=$ROOT/etc/xdg/autostart/kelmar-wicket-autostart.desktop cmd home agent pid rc=0 doc i system
    cmd=$(sed -n 's/^Exec=//p' "$entry" 2>/dev/null | head -1)
    if [[ -z $cmd ]]; then
        fail "no autostart entry of the attach agent ($entry)"
        return 1
    fi
    pass "autostart entry /etc/xdg/autostart/${entry##*/}: Exec=$cmd"
    # A plain user whose desktop folder is named in Chinese, as xdg-user-dirs
    # names it for zh_CN; ~/Desktop does not exist.
    in_root useradd -m -s /bin/sh "$SCAN_USER" || { fail "useradd $SCAN_USER"; return 1; }
    SCAN_UID=$(in_root id -u "$SCAN_USER")
    home=/home/$SCAN_USER
    mkdir -p "$ROOT$home/.config" "$ROOT$home/桌面"
    printf 'XDG_DESKTOP_DIR="$HOME/桌面"\nXDG_DOWNLOAD_DIR="$HOME/下载"\n' >"$ROOT$home/.config/user-dirs.dirs"
    in_root chown -R "$SCAN_USER:$SCAN_USER" "$home"
    mkdir -p "$ROOT/run/user/$SCAN_UID"
    chown "$SCAN_UID:$SCAN_UID" "$ROOT/run/user/$SCAN_UID"
    chmod 0700 "$ROOT/run/user/$SCAN_UID"
    # /run of the root is this run's tmpfs, as after a boot: make what
    # systemd-tmpfiles makes at boot from the packages' entries.
    if [[ -x $ROOT/usr/bin/systemd-tmpfiles ]]; then
        in_root systemd-tmpfiles --create /usr/lib/tmpfiles.d/kelmar-scan.conf
    else
        awk '$1 == "d" { print "mkdir -p -m " $3 " " $2 } $1 == "f" { print "install -m " $3 " /dev/null " $2 }' \
            "$ROOT/usr/lib/tmpfiles.d/kelmar-scan.conf" | in_root sh -e
    fi
    if [[ $(stat -c '%U %a' "$ROOT/run/lock/kelmar" 2>/dev/null) = "root 755" ]] &&
        [[ $(stat -c '%U %a' "$ROOT/run/lock/kelmar/kvt3190.locker" 2>/dev/null) = "root 666" ]]; then
        pass "the scanner lock folder /run/lock/kelmar (root's, 0755) and its lock file (0666)"
    else
        fail "no scanner lock folder as the packages' tmpfiles.d entry makes it"
    fi
    # A file planted under the lock's old name in /tmp stops nobody.
    mkdir -m 0 "$ROOT/tmp/kvt3190.locker"
    # The simulated scanner on a bus of its own (its device files in the
    # root, the user's as udev makes them for the seat's user); the press
    # asks for a colour JPEG of the flatbed.
    mkdir -p "$TRIAL/scanbus"
    chmod 0711 "$TRIAL/scanbus"
    /usr/bin/python3 tools/sim/usbbus.py serve --socket "$TRIAL/scanbus/bus.sock" --load tools/sim/scanner.py \
        --client-root "$ROOT" --allow-uid "$SCAN_UID" \
        --plug "a3scanner:{\"config\": {\"pages\": [{\"lines\": 300, \"pixels\": 400, \"datatype\": 0, \"fill\": 96, \"block_lines\": 100}], \"button\": [\"5600020401010000\"], \"button_delay\": 0.5}, \"transcript\": \"$OUT/scanner.jsonl\"}" \
        >"$OUT/scanbus.log" 2>&1 &
    PIDS+=($!)
    wait_for 10 -S "$TRIAL/scanbus/bus.sock" || { fail "the simulated scanner did not start (see $OUT/scanbus.log)"; return 1; }
    # The Exec line as the session runs it, as that user in a session of
    # theirs (offscreen stands in for the display).
    # shellcheck disable=SC2086
    in_root setpriv --reuid="$SCAN_UID" --regid="$SCAN_UID" --clear-groups env -i \
        PATH=/usr/local/bin:/usr/bin:/bin HOME="$home" USER="$SCAN_USER" LOGNAME="$SCAN_USER" LANG=C.UTF-8 \
        XDG_RUNTIME_DIR="/run/user/$SCAN_UID" QT_QPA_PLATFORM=offscreen KELMAR_USB_SIM=/trial/scanbus/bus.sock \
        $cmd >"$OUT/agent.log" 2>&1 &
    agent=$!
    PIDS+=($agent)
    doc=
    for ((i = 0; i < 1200; i++)); do
        doc=$(find "$ROOT$home/桌面" -name 'img-*.jpg' -size +0 2>/dev/null | head -1)
        [[ -n $doc ]] && grep -q 'summo return:0' "$OUT/agent.log" && break
        sleep 0.1
    done
    if [[ -n $doc ]] && djpeg -outfile /dev/null "$doc" 2>/dev/null; then
        pass "the button press wrote ${doc#"$ROOT"} ($(in_root stat -c '%s bytes, %U' "${doc#"$ROOT"}")), a JPEG djpeg reads"
    else
        fail "no document in ~/桌面 after the button press (see $OUT/agent.log)"
    fi
    if [[ ! -e $ROOT$home/Desktop ]]; then
        pass "~/Desktop was not made"
    else
        fail "~/Desktop was made"
    fi
    # The user's session ends: its agent and what it started go (summo, and
    # the folder opener summo started).
    kill "$agent" 2>/dev/null || true
    wait "$agent" 2>/dev/null || true
    for pid in $(pids_of_user "$SCAN_UID"); do kill "$pid" 2>/dev/null || true; done
    for ((i = 0; i < 100; i++)); do
        [[ -z $(pids_of_user "$SCAN_UID") ]] && break
        sleep 0.1
    done
    [[ -z $(pids_running /usr/lib/kelmar/summo) ]] || fail "summo did not end with the session"

    # The same command for a system account (as a greeter's session runs it).
    in_root useradd -r -M -s /usr/sbin/nologin trialgreeter
    system=$(in_root id -u trialgreeter)
    # shellcheck disable=SC2086
    in_root setpriv --reuid="$system" --regid="$system" --clear-groups env -i PATH=/usr/bin:/bin HOME=/ \
        QT_QPA_PLATFORM=offscreen KELMAR_USB_SIM=/trial/scanbus/bus.sock $cmd >"$OUT/agent-system.log" 2>&1 || rc=$?
    if [[ $rc -eq 0 ]] && grep -q 'the agent starts nothing: the account trialgreeter (uid [0-9]*) is a system account' \
        "$OUT/agent-system.log" && [[ -z $(pids_running /usr/lib/kelmar/summo) ]]; then
        pass "for a system account: $(sed -n 's/^wicket: //p' "$OUT/agent-system.log" | head -1)"
    else
        fail "the agent of a system account (status $rc; see $OUT/agent-system.log)"
    fi
    in_root userdel -r "$SCAN_USER" >>"$OUT/agent.log" 2>&1 || true
    in_root userdel trialgreeter >>"$OUT/agent-system.log" 2>&1 || true
    [[ ! -e $ROOT$home ]] || fail "the trial's user and home folder could not be removed (see $OUT/agent.log)"
    rmdir "$ROOT/tmp/kvt3190.locker" 2>/dev/null || true
}

# ---- 8. the uninstaller ----
run_uninstaller() {
    say "the installed uninstaller, as $TRIAL_USER: the queues deleted, the suite removed"
    local before
    before=$(pkexec_calls)
    if run_robot uninstaller-remove /usr/bin/kelmar-uninstaller; then
        pass "uninstaller: the robot's route ended (screenshots in $OUT/uninstaller-remove)"
    else
        fail "uninstaller: the robot's route failed (see $OUT/uninstaller-remove.log)"
    fi
    local asked=$(($(pkexec_calls) - before))
    if [[ $asked -eq 1 ]]; then
        pass "one administrator prompt for Delete all: $(tail -1 "$ROOT$PKEXEC_LOG" | grep -o $'action=[^\t]*')"
    else
        fail "Delete all asked $asked times for administrator rights (see $OUT/pkexec-calls)"
    fi
    cp "$ROOT$PKEXEC_LOG" "$OUT/pkexec-calls" 2>/dev/null || true
    local left
    left=$(in_root lpstat -v 2>/dev/null | grep -c '^device for' || true)
    [[ $left -eq 0 ]] && pass "no queue left" || fail "$left queues left: $(in_root lpstat -v | tr '\n' ' ')"
    left=$(in_root dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' $(package_names) 2>/dev/null | grep -c ' ii' || true)
    [[ $left -eq 0 ]] && pass "the packages are removed" || fail "$left packages still installed"
    stop_pids
}

# ---- 9. purge and the second listing ----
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
if install_packages && the_user_and_pkexec && start_peers; then
    run_installer || true
    report_levels || true
    print_on_socket_queues || true
    run_scanning || true
    run_uninstaller || true
fi
stop_pids
undo_user_and_pkexec
purge_and_compare

summary
if [[ $FAILED -ne 0 ]]; then
    echo "debian-trial: FAILED"
    exit 1
fi
echo "debian-trial: passed"
