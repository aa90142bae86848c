#!/bin/sh
# Removes the printer driver of the product series from this machine. Run as
# root by the uninstaller: uninstall.sh <resource folder> [<root>]; <root>
# prefixes every path (empty: the real root).
#
# 1. Ends the suite's programs of every user: only processes whose executable
#    is one of the suite's programs (by path, never by name).
# 2. Removes what the suite's install put on the system: the driver folder
#    (product configuration, model modules, PPDs and agents), the udev rule,
#    the desktop entries and the scanner lock files named in the product
#    configuration.
set -u
ROOT=${2:-}
status=0

for exe in "$ROOT/usr/bin/lanyard" "$ROOT/usr/bin/summo" "$ROOT/usr/bin/lookout"; do
    for proc in /proc/[0-9]*; do
        pid=${proc#/proc/}
        [ "$(readlink "$proc/exe" 2>/dev/null)" = "$exe" ] || continue
        kill -TERM "$pid" 2>/dev/null
    done
done

cfg="$ROOT/Library/Printers/Kelmar/Agents/ProductModules/product.cfg"
if [ -f "$cfg" ]; then
    # Lock files: "scaner_locker": "/tmp/x.locker" values of the configuration.
    sed -n 's/.*"scaner_locker"[[:space:]]*:[[:space:]]*"\(\/[^"]*\)".*/\1/p' "$cfg" | while IFS= read -r lock; do
        case "$lock" in
            *..*) ;;
            *) rm -f -- "$ROOT$lock" ;;
        esac
    done
fi

rm -rf -- "$ROOT/Library/Printers/Kelmar" || status=1
rm -f -- "$ROOT/etc/udev/rules.d/60-kelmar.rules" || status=1
for entry in "$ROOT"/usr/share/applications/kelmar-*.desktop; do
    [ -e "$entry" ] && { rm -f -- "$entry" || status=1; }
done
exit $status
