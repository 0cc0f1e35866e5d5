#!/usr/bin/env bash
# Runs a program, or a Windows program under Wine, in a network namespace of its own, from which no packet can leave.
# Besides the loopback interface it has one with the address in $CORVA_NAMESPACE_ADDRESS. Needs no privileges.
#   in_namespace.sh [--hosts FILE] PROGRAM [ARGUMENT...]
# With --hosts, the names in that file, which has the form of /etc/hosts, are all that resolve in there.
set -euo pipefail

if [ "$1" != --inside ]; then
    # The user keeps their id, because Wine insists on owning the folder that it names after it.
    exec unshare --net --mount --map-current-user --keep-caps "$BASH" "$0" --inside "$@"
fi
shift

if [ "$1" = --hosts ]; then
    mount --bind "$2" /etc/hosts
    shift 2
fi

export CORVA_NAMESPACE_ADDRESS=192.0.2.1
ip link set dev lo up
ip link add name near type veth peer name far
ip address add "$CORVA_NAMESPACE_ADDRESS/24" dev near
ip link set dev far up
ip link set dev near up
until [[ $(ip link show dev near) == *"state UP"* ]]; do sleep 0.05; done

[[ $1 == *.exe ]] || exec "$@"

# It is Wine's server that makes a program's sockets, so this namespace needs its own. There is one for each prefix.
outer=${WINEPREFIX:-$HOME/.wine}
WINEPREFIX=$(mktemp -d)
export WINEPREFIX
trap '/usr/lib/wine/wineserver -k || true; /usr/lib/wine/wineserver -w; rm -rf "$WINEPREFIX"' EXIT
cp -a "$outer"/*.reg "$outer/.update-timestamp" "$outer/dosdevices" "$WINEPREFIX"
ln -s "$outer/drive_c" "$WINEPREFIX"
unset WINESERVERSOCKET WINELOADERNOEXEC WINEPRELOADRESERVE DISPLAY PULSE_SERVER
"$(dirname "$0")/../../cmake/wine_test.sh" "$@"
