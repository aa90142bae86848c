#!/bin/sh
# in-staged-root.sh STAGE [--cups SOCKET] [--private-tmp] [--share DIR]... -- COMMAND [ARG...]
#
# Runs COMMAND (as root) in a mount namespace of its own in which the staged
# install STAGE (a DESTDIR of `cmake --install`) lies over the machine's /usr,
# /etc and /var: overlays whose changes stay in the namespace and go with it.
# STAGE and the machine's own files are never changed. The suite's privileged
# removal works on the system's real paths and nothing else; this is how the
# tests and the demo run it, and the staged programs, as if installed. The
# machine's services stay out of reach (invoke-rc.d refuses, systemd is not
# seen running).
#
#   --cups SOCKET   CUPS clients of the namespace, root's included whatever
#                   their environment, reach the cupsd listening on SOCKET
#                   (named in the namespace's /etc/cups/client.conf).
#   --private-tmp   an empty /tmp of the namespace's own.
#   --share DIR     the machine's folder DIR is the same folder in the
#                   namespace, bound through the overlays and the private
#                   /tmp: what COMMAND writes there reaches the machine (a
#                   test's output folder, wherever the checkout lies).
set -eu
usage() {
    echo "usage: $0 STAGE [--cups SOCKET] [--private-tmp] [--share DIR]... -- COMMAND [ARG...]" >&2
    exit 2
}
[ $# -ge 1 ] || usage
stage=$1
shift
cups=
private_tmp=
shared=
newline='
'
while [ $# -gt 0 ]; do
    case $1 in
    --cups) [ $# -ge 2 ] || usage; cups=$2; shift 2 ;;
    --private-tmp) private_tmp=1; shift ;;
    --share)
        [ $# -ge 2 ] || usage
        case $2 in *"$newline"*) usage ;; esac
        [ -d "$2" ] || { echo "$0: no folder $2" >&2; exit 2; }
        folder=$(cd -P -- "$2" && pwd -P)
        [ "$folder" != / ] || { echo "$0: --share takes a folder below /" >&2; exit 2; }
        shared="$shared$folder$newline"
        shift 2
        ;;
    --) shift; break ;;
    *) usage ;;
    esac
done
[ $# -ge 1 ] || usage
case $newline$shared in
*"$newline/tmp$newline"*) [ -z "$private_tmp" ] || { echo "$0: --private-tmp and --share /tmp" >&2; exit 2; } ;;
esac
[ "$(id -u)" = 0 ] || { echo "$0: mount namespaces need root" >&2; exit 2; }
[ -d "$stage" ] || { echo "$0: no staged install at $stage" >&2; exit 2; }
stage=$(cd -P -- "$stage" && pwd -P)
case $stage in
*[,:]*) echo "$0: the overlay options cannot hold the path $stage" >&2; exit 2 ;;
esac

# The overlays' own layers, removed again afterwards.
layers=$(mktemp -d /tmp/kelmar-layers.XXXXXX)
status=0
unshare --mount --propagation private /bin/sh -eu -c '
    stage=$1 layers=$2 cups=$3 private_tmp=$4 shared=$5
    shift 5
    # The shared folders, held aside before the overlays cover them.
    n=0
    printf "%s" "$shared" | while IFS= read -r folder; do
        n=$((n + 1))
        mkdir "$layers/shared-$n"
        mount --bind "$folder" "$layers/shared-$n"
    done
    for top in usr etc var; do
        lower=/$top
        [ -d "$stage/$top" ] && lower=$stage/$top:/$top
        mkdir -p "$layers/upper/$top" "$layers/work/$top"
        mount -t overlay kelmar-stage -o "lowerdir=$lower,upperdir=$layers/upper/$top,workdir=$layers/work/$top" "/$top"
    done
    # Services of the machine are not those of the namespace: service actions
    # asked in it are refused as in a chroot (policy-rc.d), and systemd is not
    # seen running, so a script that reloads CUPS leaves the machine alone.
    # (No apostrophe in this quoted program.)
    printf "#!/bin/sh\nexit 101\n" >/usr/sbin/policy-rc.d
    chmod 0755 /usr/sbin/policy-rc.d
    if [ -d /run/systemd/system ]; then
        mount -t tmpfs -o mode=0755 kelmar-no-systemd /run/systemd
    fi
    if [ -n "$cups" ]; then
        mkdir -p /etc/cups
        : >/etc/cups/kelmar-stage-cups.sock
        mount --bind "$cups" /etc/cups/kelmar-stage-cups.sock
        echo "ServerName /etc/cups/kelmar-stage-cups.sock" >/etc/cups/client.conf
        unset CUPS_SERVER CUPS_SERVERROOT
    fi
    if [ -n "$private_tmp" ]; then
        # Made aside, then moved over /tmp (the layers lie in the real /tmp).
        mkdir "$layers/tmp"
        mount -t tmpfs -o mode=1777 kelmar-tmp "$layers/tmp"
    fi
    # Each shared folder where it lies, over the overlays and in the private /tmp.
    n=0
    printf "%s" "$shared" | while IFS= read -r folder; do
        n=$((n + 1))
        place=$folder
        case $folder in /tmp/*) [ -z "$private_tmp" ] || place=$layers/tmp/${folder#/tmp/} ;; esac
        mkdir -p "$place"
        mount --bind "$layers/shared-$n" "$place"
    done
    if [ -n "$private_tmp" ]; then
        mount --move "$layers/tmp" /tmp
    fi
    exec "$@"
' sh "$stage" "$layers" "$cups" "$private_tmp" "$shared" "$@" || status=$?
rm -rf -- "$layers"
exit "$status"
