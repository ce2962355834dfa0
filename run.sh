#!/usr/bin/env bash
# Installs what is missing, builds (Release) and runs the client against the local simulators.
# Data lives under build/run-data. Without a display the client runs under Xvfb, the walk-through
# is recorded to build/screenshots/ and the client is stopped afterwards.
set -euo pipefail
cd "$(dirname "$0")"
root="$(pwd)"
scripts/ensure-packages.sh
# KARVI_RUN_BIN runs the programs of an existing build (e.g. build/debug/bin) instead of building.
if [ -n "${KARVI_RUN_BIN:-}" ]; then
    bin="$(cd "$KARVI_RUN_BIN" && pwd)"
else
    jobs="$(nproc 2>/dev/null || echo 2)"
    cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DKARVI_BUILD_TESTS=OFF -DKARVI_BUILD_BENCH=OFF
    cmake --build build/release -j"$jobs"
    bin="$root/build/release/bin"
fi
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

# The support chat's web engine refuses its sandbox as root (containers) and has no GPU under Xvfb.
if [ "$(id -u)" = 0 ] && [ -z "${QTWEBENGINE_CHROMIUM_FLAGS:-}" ]; then
    export QTWEBENGINE_CHROMIUM_FLAGS="--no-sandbox --disable-gpu"
fi

shots="$root/build/screenshots"
rm -rf "$shots"
mkdir -p "$shots"
export KARVI_SCREENSHOT_DIR="$shots"
# The simulator's two-step account: the tour signs in (recording the code step), visits every page,
# connects on the home page, and signs out again.
export KARVI_TOUR_EMAIL="${KARVI_TOUR_EMAIL:-twostep@karvi.test}"
export KARVI_TOUR_PASSWORD="${KARVI_TOUR_PASSWORD:-karvi-demo}"
export KARVI_TOUR_CODE="${KARVI_TOUR_CODE:-123456}"
echo "run.sh: no display; touring the screens under Xvfb, screenshots in $shots"

# One tour per language and theme, and one at 150 % scale: "<prefix> <locale> <theme> <scale>".
tours=("zh-light zh light 1" "zh-dark zh dark 1" "en-light en light 1" "en-dark en dark 1"
       "zh-light-150 zh light 1.5" "en-dark-150 en dark 1.5")
failed=0
for tour in "${tours[@]}"; do
    read -r prefix locale theme scale <<<"$tour"
    KARVI_TOUR_PREFIX="$prefix" KARVI_TOUR_LOCALE="$locale" KARVI_THEME="$theme" QT_SCALE_FACTOR="$scale" \
        setsid xvfb-run -a -s "-screen 0 1920x1200x24" "${client[@]}" "$@" &
    client_pid="$!"
    pids+=("$client_pid")
    for _ in $(seq 1 300); do
        [ -e "$shots/$prefix.done" ] && break
        kill -0 "$client_pid" 2>/dev/null || break
        sleep 0.2
    done
    kill -- "-$client_pid" 2>/dev/null || kill "$client_pid" 2>/dev/null || true
    wait "$client_pid" 2>/dev/null || true
    if [ ! -e "$shots/$prefix.done" ]; then
        echo "run.sh: the $prefix tour did not finish" >&2
        failed=1
    fi
    # The listing is taken first: grep -q leaving early must not fail a pipe under pipefail.
    listing="$(ls "$shots")"
    if ! grep -q -- "^$prefix-[0-9]*-loading.png" <<<"$listing"; then
        echo "run.sh: the $prefix tour recorded no loading page" >&2
        failed=1
    fi
    if ! grep -q -- "^$prefix-[0-9]*-\(sign-in\|shell-.*\).png" <<<"$listing"; then
        echo "run.sh: the $prefix tour did not get past the loading page" >&2
        failed=1
    fi
done
ls -1 "$shots" | grep '\.png$'
[ "$failed" -eq 0 ] || exit 1
echo "run.sh: walk-through recorded"
