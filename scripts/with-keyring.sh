#!/usr/bin/env bash
# Runs a command inside its own D-Bus session with an unlocked gnome-keyring (the Secret Service),
# so the client's secure store works without a desktop session. The keyring lives under
# $XDG_DATA_HOME/keyrings (run.sh points that at build/run-data), so a session survives restarts.
# The keyring password only guards this development keyring.
set -euo pipefail
if ! command -v dbus-run-session >/dev/null || ! command -v gnome-keyring-daemon >/dev/null; then
    echo "with-keyring: dbus-run-session or gnome-keyring-daemon missing; running without a secure store" >&2
    exec "$@"
fi
exec dbus-run-session -- bash -c '
    printf "%s" "${KARVI_DEV_KEYRING_PASSWORD:-karvi-dev}" |
        gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true
    exec "$@"' with-keyring "$@"
