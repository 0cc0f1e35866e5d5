#!/usr/bin/env bash
# Runs a command with what Windows programs need: a private Wine prefix and server, a virtual screen and a sound
# server whose output can be recorded from "speaker.monitor". Ends all of them afterwards.
#   with_wine.sh [--user-display] COMMAND...
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX=$root/build/wine WINEARCH=win64 WINEDEBUG=${WINEDEBUG:--all}
# With the debugger enabled, a program that crashes waits for a click.
export WINEDLLOVERRIDES='mscoree=;mshtml=;winemenubuilder.exe=d;winedbg.exe=d'

mkdir -p "$WINEPREFIX"
exec 9>"$WINEPREFIX.lock"
flock 9

work=$(mktemp -d)
servers=()
finish() {
    /usr/lib/wine/wineserver -k 2>/dev/null || true
    /usr/lib/wine/wineserver -w 2>/dev/null || true
    if [ ${#servers[@]} -gt 0 ]; then
        kill "${servers[@]}" 2>/dev/null || true
        wait "${servers[@]}" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap finish EXIT

# await NAME TEST...: waits until the server that logs to $work/NAME.log is ready.
await() {
    local name=$1
    shift
    for _ in $(seq 600); do
        if test "$@"; then return; fi
        sleep 0.1
    done
    cat "$work/$name.log" >&2
    echo "$name did not start" >&2
    exit 1
}

if [ "$1" = --user-display ]; then
    shift
else
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$work/display" >"$work/Xvfb.log" 2>&1 9>&- &
    servers+=($!)
    HOME=$work XDG_RUNTIME_DIR=$work pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --disable-shm \
        -L "module-null-sink sink_name=speaker norewinds=1" \
        -L "module-native-protocol-unix socket=$work/pulse.socket auth-anonymous=1" >"$work/pulseaudio.log" 2>&1 9>&- &
    servers+=($!)
    await Xvfb -s "$work/display"
    await pulseaudio -S "$work/pulse.socket"
    DISPLAY=:$(cat "$work/display")
    export DISPLAY PULSE_SERVER=unix:$work/pulse.socket LIBGL_ALWAYS_SOFTWARE=1
    # The helper threads of Wine's Direct3D and of the software renderer spin, which slows parallel tests severalfold.
    export WINE_D3D_CONFIG=csmt=0 LP_NUM_THREADS=0
fi

# A server writes the registry when it ends, and a test that needs a server of its own starts from those files.
if [ ! -e "$WINEPREFIX/system.reg" ]; then
    /usr/lib/wine/wine64 wineboot </dev/null >/dev/null 2>&1 9>&-
    /usr/lib/wine/wineserver -k 2>/dev/null || true
    /usr/lib/wine/wineserver -w
fi

# One server for the whole run: a program then starts in a twentieth of a second instead of two.
/usr/lib/wine/wineserver -p 9>&-
/usr/lib/wine/wine64 wineboot </dev/null >/dev/null 2>&1 9>&-

# The first program to need the desktop starts it and leaves it its standard error, for whose end CTest would then
# wait. So rundll32 starts it here, from a shell that keeps it up by waiting for input.
mkfifo "$work/idle"
/usr/lib/wine/wine64 cmd /k "rundll32 & echo up" <>"$work/idle" >"$work/desktop" 2>"$work/desktop.log" 9>&- &
await desktop -s "$work/desktop"

"$@" 9>&-
