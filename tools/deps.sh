#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need.
# Idempotent: apt-get runs only when a package is missing.
set -euo pipefail

PACKAGES=(
    # toolchain
    cmake ninja-build g++ ccache pkg-config clang-format
    libgtest-dev libgmock-dev libbenchmark-dev
    # Qt (libqt6gui6 carries the offscreen platform plugin and the GIF reader);
    # fonts for Latin, Arabic, Hebrew and Chinese texts drawn offscreen
    qt6-base-dev fonts-dejavu-core fonts-wqy-microhei
    # devices and protocols
    libusb-1.0-0-dev libsnmp-dev snmpd snmp
    libplist-dev
    libcups2-dev cups cups-daemon cups-client cups-ipp-utils
    # the PPDs' print path (CUPS's standard filters, Ghostscript, which also
    # reads printed PostScript back); the Debian packages and their checks
    cups-filters ghostscript dpkg-dev file lintian
    libavahi-client-dev libssl-dev libasio-dev
    # images and documents
    libjpeg62-turbo-dev libjpeg-turbo-progs libpng-dev libtiff-dev libtiff-tools libgif-dev
    qpdf poppler-utils libgxps-utils pngcheck zip unzip img2pdf
    # JSON and logging
    rapidjson-dev libcjson-dev nlohmann-json3-dev libspdlog-dev libfmt-dev libre2-dev
    # Wi-Fi: NetworkManager over D-Bus (sd-bus); a fake service on a private bus in tests
    libsystemd-dev python3-dbus python3-gi
    # simulators, peers and test hosts
    python3 python3-zeroconf iproute2 procps
    avahi-daemon dbus-daemon
    umockdev
)

missing=()
for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if ((${#missing[@]})); then
    echo "deps: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    SUDO=""
    [[ $(id -u) -ne 0 ]] && SUDO="sudo"
    $SUDO apt-get update -qq
    # Daemons that come with packages (avahi-daemon) are only started by
    # tests, in namespaces of their own: never by the installation, which
    # would announce this machine on its real network.
    policy=/usr/sbin/policy-rc.d
    if [[ ! -e $policy ]]; then
        printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null
        $SUDO chmod 755 "$policy"
        trap '$SUDO rm -f "$policy"' EXIT
    fi
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
    echo "deps: all packages present"
fi
