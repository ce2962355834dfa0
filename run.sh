#!/usr/bin/env bash
# Installs what is missing, builds (Release) and runs the client against the local simulators.
# Data lives under build/run-data. Without a display the client runs under Xvfb, the walk-through
# is recorded to build/screenshots/ and the client is stopped afterwards.
set -euo pipefail
cd "$(dirname "$0")"
root="$(pwd)"
scripts/ensure-packages.sh
jobs="$(nproc 2>/dev/null || echo 2)"
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DKARVI_BUILD_TESTS=OFF -DKARVI_BUILD_BENCH=OFF
cmake --build build/release -j"$jobs"

bin="$root/build/release/bin"
export XDG_DATA_HOME="$root/build/run-data"
export XDG_CONFIG_HOME="$root/build/run-data/config"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"

pids=()
cleanup() {
    # A pid that leads its own process group (the client under Xvfb) is ended with its group.
    for pid in "${pids[@]}"; do kill -- "-$pid" 2>/dev/null || kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

if [ -x scripts/run-simulators.sh ]; then
    # Starts the panel and core simulators on free loopback ports and exports their settings.
    source scripts/run-simulators.sh
fi

# The client runs in its own D-Bus session with an unlocked keyring, so its session survives restarts.
client=("$root/scripts/with-keyring.sh" "$bin/tovra_lite")

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    # Not exec: the simulators are stopped when the client ends.
    "${client[@]}" "$@"
    exit $?
fi

shots="$root/build/screenshots"
rm -rf "$shots"
mkdir -p "$shots"
export KARVI_SCREENSHOT_DIR="$shots"
echo "run.sh: no display; running under Xvfb and recording screens to $shots"
setsid xvfb-run -a -s "-screen 0 1280x800x24" "${client[@]}" "$@" &
pids+=("$!")
for _ in $(seq 1 100); do
    if ls "$shots" | grep -q -- "-sign-in.png\|-shell.png"; then
        break
    fi
    sleep 0.2
done
sleep 0.5
ls -1 "$shots"
if ! ls "$shots" | grep -q -- "-loading.png"; then
    echo "run.sh: the loading page was not recorded" >&2
    exit 1
fi
if ! ls "$shots" | grep -q -- "-sign-in.png\|-shell.png"; then
    echo "run.sh: the client did not get past the loading page" >&2
    exit 1
fi
echo "run.sh: walk-through recorded"
