#!/bin/sh
# Removes the printer driver of the product series from this machine. Run as
# root by the uninstaller: uninstall.sh <resource folder> [<root>]; <root>
# prefixes every path (empty: the real root).
#
# 1. Ends the suite's programs of every user: only processes whose executable
#    is one of the suite's programs (by path, never by name).
# 2. Removes what the suite's install put on the system (prefix /usr): the
#    scanner lock files named in the product configuration, the product
#    configuration, the programs, the private libraries, model modules and
#    agents (/usr/lib/kelmar), the CUPS filter and the PPDs, the udev rule, the
#    agent's user unit, the desktop and autostart entries. Kept: the string
#    tables and images in /usr/share/kelmar, which the running uninstaller
#    still reads (this script lies there too), the administrator's
#    /etc/kelmar/settings.json and the logs in /var/log/kelmar.
set -u
ROOT=${2:-}
status=0

for exe in /usr/bin/lanyard /usr/bin/lookout /usr/lib/kelmar/summo /usr/lib/kelmar/wicket; do
    for proc in /proc/[0-9]*; do
        pid=${proc#/proc/}
        [ "$(readlink "$proc/exe" 2>/dev/null)" = "$ROOT$exe" ] || continue
        kill -TERM "$pid" 2>/dev/null
    done
done

cfg="$ROOT/etc/kelmar/product.cfg"
if [ -f "$cfg" ]; then
    # Lock files: "scaner_locker": "/tmp/x.locker" values of the configuration,
    # one member a line whatever the file's layout.
    tr ',{}' '\n\n\n' <"$cfg" | sed -n 's/.*"scaner_locker"[[:space:]]*:[[:space:]]*"\(\/[^"]*\)".*/\1/p' | while IFS= read -r lock; do
        case "$lock" in
            *..*) ;;
            *) rm -f -- "$ROOT$lock" ;;
        esac
    done
fi

for dir in /usr/lib/kelmar /usr/share/ppd/kelmar; do
    rm -rf -- "$ROOT$dir" || status=1
done
for file in \
    /etc/kelmar/product.cfg \
    /usr/bin/installer /usr/bin/uninstaller /usr/bin/lookout /usr/bin/lanyard \
    /usr/bin/kelmar-printer-status /usr/bin/kelmar-scan /usr/bin/kelmar-ica-host \
    /usr/lib/cups/filter/commandtoqm \
    /usr/lib/udev/rules.d/60-kelmar.rules \
    /usr/lib/systemd/user/kelmar-wicket.service \
    /usr/lib/systemd/user/graphical-session.target.wants/kelmar-wicket.service \
    /usr/share/applications/kelmar-installer.desktop \
    /usr/share/applications/kelmar-uninstaller.desktop \
    /usr/share/applications/lookout.desktop \
    /etc/xdg/autostart/lookout-autostart.desktop; do
    rm -f -- "$ROOT$file" || status=1
done
rmdir -- "$ROOT/etc/kelmar" 2>/dev/null
exit $status
