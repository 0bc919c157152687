#!/bin/sh
# Runs a Windows program under Wine, in a Wine prefix of the build's own.
#
#   wine-run.sh PREFIX PROGRAM [ARGS...]  run PROGRAM (booting PREFIX first when
#                                         it has not been booted yet)
#   wine-run.sh PREFIX --fresh            replace PREFIX with a newly booted one
#   wine-run.sh PREFIX --stop             stop PREFIX's Wine server
#
# Nothing comes from the user's home or display: the prefix is the one given,
# Wine's debug channels are off and no window system is used. KELU_WINE names
# a Wine loader to use instead of the one found here.
set -eu

if [ $# -lt 2 ]; then
    echo "usage: $0 PREFIX PROGRAM [ARGS...] | PREFIX --fresh | PREFIX --stop" >&2
    exit 2
fi
prefix=$1
shift
case $prefix in
/*) ;;
*) prefix=$(pwd)/$prefix ;;
esac

export WINEPREFIX="$prefix"
export WINEDEBUG=-all
# No .NET or HTML engine (the first boot would offer to install them), and no
# menu entries or file associations written for the desktop.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# Wine links the prefix's Desktop, Documents and the like to the home folder:
# give it one of the build's own.
export HOME="$prefix.home"
unset DISPLAY WAYLAND_DISPLAY XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_RUNTIME_DIR

# The 64-bit loader itself, so that a missing 32-bit Wine makes no noise.
if [ -n "${KELU_WINE:-}" ]; then
    loader=$KELU_WINE
elif [ -x /usr/lib/wine/wine64 ]; then
    loader=/usr/lib/wine/wine64
elif command -v wine64 >/dev/null 2>&1; then
    loader=$(command -v wine64)
elif command -v wine >/dev/null 2>&1; then
    loader=$(command -v wine)
else
    echo "wine-run.sh: no Wine found (Debian: apt-get install wine64)" >&2
    exit 127
fi
export WINELOADER="${WINELOADER:-$loader}"

server=
for candidate in "$(dirname "$loader")/wineserver64" "$(dirname "$loader")/wineserver"; do
    if [ -x "$candidate" ]; then
        server=$candidate
        break
    fi
done
if [ -z "$server" ]; then
    server=$(command -v wineserver 2>/dev/null || echo wineserver)
fi

ready="$prefix/.kelu-booted"

# The first boot of a prefix takes many seconds; later programs start in well
# under one. A failed boot is tried once more from scratch.
boot() {
    "$server" -k 2>/dev/null || true
    rm -rf "$prefix" "$HOME"
    mkdir -p "$prefix" "$HOME"
    for attempt in 1 2; do
        # The Wine server and services started here outlive the boot: they
        # must not hold the lock (descriptor 9) or the caller's output.
        if "$loader" wineboot -i </dev/null >"$prefix.boot.log" 2>&1 9>&-; then
            touch "$ready"
            return 0
        fi
        echo "wine-run.sh: booting $prefix failed (attempt $attempt), see $prefix.boot.log" >&2
        "$server" -k 2>/dev/null || true
        rm -rf "$prefix"
        mkdir -p "$prefix"
    done
    return 1
}

# Runs boot with the prefix locked, so programs started together boot it once.
locked_boot() {
    mkdir -p "$(dirname "$prefix")"
    (
        flock 9
        if [ "$1" = fresh ] || [ ! -f "$ready" ]; then boot; fi
    ) 9>"$prefix.lock"
}

case $1 in
--fresh)
    locked_boot fresh
    ;;
--stop)
    [ -d "$prefix" ] && "$server" -k 2>/dev/null || true
    ;;
*)
    [ -f "$ready" ] || locked_boot lazy
    exec "$loader" "$@"
    ;;
esac
