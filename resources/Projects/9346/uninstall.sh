#!/bin/sh
# Removes the Kelmar suite from this machine. Run as root by the uninstaller:
#
#   uninstall.sh <resource folder> [queue...]
#
# The work is kelmar-uninstall's, a program of the suite: it takes dpkg's
# locks (a package system in use: nothing is done), deletes each queue named
# (one word each) that is the suite's on this system's CUPS, ends the suite's
# programs of every user, removes the suite's Debian packages with dpkg (or,
# after `cmake --install`, exactly the files of its install manifest) and the
# product's scanner lock files in /tmp. Its first argument must be the
# installed resource folder. It is found beside this script's installed place
# (<prefix>/share/kelmar/resources/Projects/<series>/ here,
# <prefix>/lib/kelmar/ there), folders taken as they really are, and started
# with an empty environment.
case $0 in
*/*) folder=${0%/*} ;;
*) folder=. ;;
esac
folder=$(cd -P -- "$folder" && pwd -P) || exit 2
case $folder in
*/share/kelmar/resources/Projects/*) prefix=${folder%/share/kelmar/resources/Projects/*} ;;
*)
    echo "uninstall.sh: not in an installed suite: $folder" >&2
    exit 2
    ;;
esac
exec /usr/bin/env -i "$prefix/lib/kelmar/kelmar-uninstall" "$@"
