#!/usr/bin/env bash
# Usage: ensure-wine-prefix.sh PREFIX WINE64
# Creates a private, quiet Wine prefix once (the first creation takes about a minute); tests that
# run in parallel wait for each other on a lock. Exits non-zero when the prefix cannot be made.
set -euo pipefail
prefix="$1"
wine="$2"
wineserver="$(dirname "$wine")/wineserver"
[ -x "$wineserver" ] || wineserver="$(command -v wineserver)"
mkdir -p "$(dirname "$prefix")"
exec 9>"$prefix.lock"
flock 9
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
if [ ! -f "$prefix/system.reg" ]; then
    if ! timeout 300 "$wine" wineboot --init >/dev/null 2>&1; then
        rm -rf "$prefix"
        echo "ensure-wine-prefix: wineboot failed" >&2
        exit 1
    fi
    # Windows without a display: Wine's null graphics driver lets programs create (hidden) windows
    # and run message loops with no X server.
    timeout 120 "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
    timeout 60 "$wineserver" -w || true
fi
