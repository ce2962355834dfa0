#!/usr/bin/env bash
# Whole-client desktop scenarios: the real tovra_lite under its own Xvfb, with trayer as the tray
# host, xdotool for key presses and window checks, a private D-Bus session with an unlocked keyring
# (the secure store) and GNOME proxy settings in a private dconf, the panel simulator (sign-in,
# subscription) and the core simulator. Every file lives in a temporary HOME.
#
# Usage: desktop_e2e.sh SCENARIO   (KARVI_BIN: folder of tovra_lite and the simulators;
#                                   KARVI_E2E_TOOL: the desktop_e2e_tool helper)
# Exit: 0 passed, 1 failed, 77 skipped (Xvfb, trayer or xdotool missing).
set -uo pipefail

scenario="${1:?scenario}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../../.." && pwd)"

for tool in Xvfb trayer xdotool gsettings dbus-run-session; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIP: $tool is not installed"
        exit 77
    fi
done

# --- Outer part: a private HOME, then the scenario inside its own D-Bus session and keyring. ---
if [ -z "${KARVI_E2E_INNER:-}" ]; then
    work="$(mktemp -d "${TMPDIR:-/tmp}/karvi-desktop-e2e.XXXXXX")"
    mkdir -p "$work/home" "$work/data" "$work/config" "$work/cache" "$work/run"
    chmod 700 "$work/run"
    env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_SESSION_TYPE -u DBUS_SESSION_BUS_ADDRESS \
        HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" \
        XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/run" KARVI_E2E_WORK="$work" KARVI_E2E_INNER=1 \
        "$root/scripts/with-keyring.sh" "$0" "$scenario"
    rc=$?
    if [ "$rc" -ne 0 ] && [ "$rc" -ne 77 ]; then
        echo "--- client log ---"
        cat "$work/client.log" 2>/dev/null | tail -n 60
    fi
    rm -rf "$work"
    exit "$rc"
fi

# --- Inner part. ---
work="$KARVI_E2E_WORK"
bin="${KARVI_BIN:?}"
tool="${KARVI_E2E_TOOL:?}"
data_dir="$XDG_DATA_HOME/Karvi/Karvi"
pids=()

cleanup() {
    local pid
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null
    done
    # A core the client left running would be a failure already; do not leave it behind either.
    if [ -f "$data_dir/core.pid" ]; then
        kill "$(cat "$data_dir/core.pid")" 2>/dev/null
    fi
}
trap cleanup EXIT

fail() {
    echo "FAIL [$scenario]: $*"
    exit 1
}

# Polls a command (a shell snippet) every 0.1 s until it succeeds or `seconds` pass.
wait_for() {
    local seconds="$1"
    shift
    local end=$((SECONDS + seconds))
    while [ "$SECONDS" -lt "$end" ]; do
        if eval "$@" >/dev/null 2>&1; then
            return 0
        fi
        sleep 0.1
    done
    return 1
}

# The X server picks a free display itself and reports it.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=("$!")
wait_for 15 '[ -s "$work/display" ]' || fail "Xvfb did not start"
export DISPLAY=":$(head -n 1 "$work/display")"

trayer --edge top --align right --widthtype request --height 32 --SetDockType true --expand false \
    >"$work/trayer.log" 2>&1 &
pids+=("$!")

# The panel simulator on a free loopback port.
"$bin/karvi-panel-sim" --port 0 >"$work/panel.log" 2>&1 &
pids+=("$!")
wait_for 15 'grep -q "listening on http://127.0.0.1:" "$work/panel.log"' || fail "panel simulator did not start"
panel_port="$(sed -n 's#^karvi-panel-sim listening on http://127\.0\.0\.1:\([0-9]*\)$#\1#p' "$work/panel.log" | head -n 1)"
export KARVI_PANEL_ORIGIN="http://127.0.0.1:$panel_port" KARVI_UPDATE_ORIGIN="http://127.0.0.1:$panel_port"
export KARVI_CORE_PATH="$bin/karvi-core-sim"
export QT_QPA_PLATFORM=xcb
# The client saves a picture of each page it shows: the shell's tells that start-up is over and the
# session was restored (a press before that would rightly answer "please sign in first").
export KARVI_PAGES_DIR="$work/pages"

# Signed in, with Ctrl+Alt+K as the stored hotkey and a free local proxy port.
"$tool" sign-in demo@karvi.test karvi-demo || fail "sign-in against the panel simulator failed"
mixed_port="$("$tool" free-port)"
mkdir -p "$data_dir"
cat >"$data_dir/settings.json" <<JSON
{"mixedPort": $mixed_port, "hotkey": {"key": "K", "ctrl": true, "alt": true, "shift": false, "win": false}}
JSON

client_pid=""
start_client() {
    "$bin/tovra_lite" "$@" >>"$work/client.log" 2>&1 &
    client_pid="$!"
    pids+=("$client_pid")
}

visible_window() { xdotool search --onlyvisible --name '^Karvi$' >/dev/null 2>&1; }
tray_icon() { "$tool" tray-icon; }
hotkey_held() { [ "$("$tool" hotkey-taken 3 75)" = "taken" ]; }
proxy_mode() { gsettings get org.gnome.system.proxy mode; }
core_running() { [ -f "$data_dir/core.pid" ] && kill -0 "$(cat "$data_dir/core.pid")" 2>/dev/null; }
connected() { [ "$(proxy_mode)" = "'manual'" ] && core_running; }
disconnected() { [ "$(proxy_mode)" = "'none'" ] && ! core_running; }
press_hotkey() { xdotool key --clearmodifiers ctrl+alt+k; }

# The client is up once its tray icon shows and its stored hotkey is registered. The stored hotkey is
# registered in the first turn of the client's event loop, long before the tray host has embedded the
# icon, so probing the grab (which briefly takes it when free) only starts once the icon is there.
wait_until_up() {
    wait_for 30 '[ "$(tray_icon)" != none ]' || fail "no tray icon appeared"
    wait_for 30 hotkey_held || fail "the stored hotkey was not registered"
    wait_for 30 'ls "$KARVI_PAGES_DIR" | grep -q -- "-shell.png"' || fail "the signed-in shell never came up"
}

case "$scenario" in
tray_icon_follows_connection)
    start_client
    wait_until_up
    [ "$(tray_icon)" = off ] || fail "tray icon is '$(tray_icon)' while disconnected"
    press_hotkey
    wait_for 30 '[ "$(tray_icon)" = on ]' || fail "tray icon did not switch on after connecting"
    connected || fail "icon on, but not connected"
    press_hotkey
    wait_for 30 '[ "$(tray_icon)" = off ]' || fail "tray icon did not switch off after disconnecting"
    ;;
hotkey_toggles_connection)
    start_client
    wait_until_up
    disconnected || fail "connected before any key was pressed"
    press_hotkey
    wait_for 30 connected || fail "the hotkey did not connect (proxy $(proxy_mode))"
    core_pid="$(cat "$data_dir/core.pid")"
    press_hotkey
    wait_for 30 disconnected || fail "the hotkey did not disconnect (proxy $(proxy_mode))"
    ! kill -0 "$core_pid" 2>/dev/null || fail "the core still runs after disconnecting"
    ;;
second_start_shows_first)
    start_client --autostart
    wait_until_up
    visible_window && fail "the window of an --autostart start is visible"
    first_pid="$client_pid"
    "$bin/tovra_lite" >>"$work/client.log" 2>&1 &
    second_pid="$!"
    wait_for 15 '! kill -0 "$second_pid"' || { kill "$second_pid"; fail "the second copy did not end"; }
    wait "$second_pid"
    second_rc=$?
    [ "$second_rc" -eq 0 ] || fail "the second copy ended with $second_rc"
    wait_for 15 visible_window || fail "the first copy's window was not shown"
    kill -0 "$first_pid" 2>/dev/null || fail "the first copy is gone"
    ;;
autostart_never_maps_window)
    unset KARVI_PAGES_DIR # exactly as a logon start runs
    start_client --autostart
    # Watch from the very start until the client is fully up and a while after.
    end=$((SECONDS + 30))
    up=""
    while [ "$SECONDS" -lt "$end" ]; do
        visible_window && fail "the window was mapped"
        if [ -z "$up" ] && [ "$(tray_icon)" != none ] && hotkey_held; then
            up="$SECONDS"
            end=$((SECONDS + 3))
        fi
        sleep 0.05
    done
    [ -n "$up" ] || fail "the client did not come up in the tray"
    kill -0 "$client_pid" 2>/dev/null || fail "the client ended"
    ;;
sigterm_restores_proxy)
    start_client --autostart
    wait_until_up
    press_hotkey
    wait_for 30 connected || fail "the hotkey did not connect (proxy $(proxy_mode))"
    core_pid="$(cat "$data_dir/core.pid")"
    kill -TERM "$client_pid"
    wait_for 20 '! kill -0 "$client_pid"' || fail "the client did not end on SIGTERM"
    wait "$client_pid"
    rc=$?
    [ "$rc" -eq 0 ] || fail "the client ended with $rc"
    [ "$(proxy_mode)" = "'none'" ] || fail "the system proxy was left at $(proxy_mode)"
    ! kill -0 "$core_pid" 2>/dev/null || fail "the core still runs"
    ;;
*)
    fail "unknown scenario"
    ;;
esac
echo "PASS [$scenario]"
exit 0
