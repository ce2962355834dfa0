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
    # The disk-full scenario mounts a tiny file system over the data directory: in a mount namespace
    # of its own, so the mount ends with the scenario and nothing outside ever sees it.
    namespace=()
    if [ "$scenario" = disk_full_keeps_settings ]; then
        if ! unshare -m true 2>/dev/null; then
            echo "SKIP: no private mount namespace here (unshare -m refused), so no small file system to fill"
            rm -rf "$work"
            exit 77
        fi
        namespace=(unshare -m --propagation private)
    fi
    "${namespace[@]}" env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_SESSION_TYPE -u DBUS_SESSION_BUS_ADDRESS \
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
    # Where things stood, to tell a connect that never started from one that failed or was slow.
    echo "--- state at the failure ---"
    [ -n "${client_pid:-}" ] && declare -F alive >/dev/null && { alive "$client_pid" && echo "client running" || echo "client gone"; }
    ls -l --time-style=+%T "$data_dir" 2>/dev/null | tail -n +2 | awk '{ print $6, $7 }'
    date +"now %T"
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
panel_pid="$!"
pids+=("$panel_pid")
wait_for 15 'grep -q "listening on http://127.0.0.1:" "$work/panel.log"' || fail "panel simulator did not start"
panel_port="$(sed -n 's#^karvi-panel-sim listening on http://127\.0\.0\.1:\([0-9]*\)$#\1#p' "$work/panel.log" | head -n 1)"
export KARVI_PANEL_ORIGIN="http://127.0.0.1:$panel_port" KARVI_UPDATE_ORIGIN="http://127.0.0.1:$panel_port"
export KARVI_CORE_PATH="$bin/karvi-core-sim"
export QT_QPA_PLATFORM=xcb
# The client saves a picture of each page it shows: the shell's tells that start-up is over and the
# session was restored (a press before that would rightly answer "please sign in first").
export KARVI_PAGES_DIR="$work/pages"

# Signed in (except where the scenario signs in through the screen), with Ctrl+Alt+K as the stored
# hotkey and a free local proxy port.
case "$scenario" in
users_day | panel_stopped_mid_sign_in) ;;
*) "$tool" sign-in demo@karvi.test karvi-demo || fail "sign-in against the panel simulator failed" ;;
esac
mixed_port="$("$tool" free-port)"
mkdir -p "$data_dir"
if [ "$scenario" = disk_full_keeps_settings ]; then
    # A few KB for the whole data directory: room for the settings and the cached subscription.
    mount -t tmpfs -o size=64k,mode=0700 karvi-e2e-full "$data_dir" ||
        { echo "SKIP: cannot mount a small tmpfs over the data directory"; exit 77; }
fi
if [ "$scenario" = users_day ]; then
    # The user records the hotkey on the account page.
    echo "{\"mixedPort\": $mixed_port}" >"$data_dir/settings.json"
else
    cat >"$data_dir/settings.json" <<JSON
{"mixedPort": $mixed_port, "hotkey": {"key": "K", "ctrl": true, "alt": true, "shift": false, "win": false}}
JSON
fi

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
# Running, and not a zombie that nobody reaped (an orphaned core's new parent may never reap it).
alive() { [ -r "/proc/$1/stat" ] && ! sed 's/.*) //' "/proc/$1/stat" | grep -q '^Z'; }
shell_shown() { ls "$KARVI_PAGES_DIR" 2>/dev/null | grep -q -- "-shell.png"; }

# The accessibility tree of the running client (AT-SPI): what a screen reader sees and presses.
a11y() {
    local command="$1"
    shift
    /usr/bin/python3 "$here/a11y.py" "$command" "$client_pid" "$@"
}
need_a11y() {
    if ! /usr/bin/python3 -c 'import pyatspi' >/dev/null 2>&1; then
        echo "SKIP: python3-pyatspi (AT-SPI for Python) is not installed"
        exit 77
    fi
    # Qt publishes its accessibility tree without waiting for a screen reader to ask for it.
    export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
}
# A right click on the tray icon opens its menu; keys then move through it as a user's would (Qt
# leaves popup menus out of the accessibility tree's application children, so the keyboard it is).
# Order: show window, system proxy, TUN, proxy mode, quit. "Down" from no item reaches the first,
# "Up" the last.
# A popup of the client is mapped: a window of its class taller than the tray icon, narrower than
# the main window.
menu_open() {
    local w
    for w in $(xdotool search --onlyvisible --classname tovra_lite); do
        eval "$(xdotool getwindowgeometry --shell "$w")"
        [ "$HEIGHT" -gt 60 ] && [ "$WIDTH" -lt 400 ] && return 0
    done
    return 1
}
tray_menu() {
    local point
    point="$("$tool" tray-point)" || fail "no tray icon to click"
    # shellcheck disable=SC2086
    xdotool mousemove --sync $point click 3
    wait_for 5 menu_open || {
        for w in $(xdotool search --onlyvisible --classname tovra_lite); do
            echo "window $w '$(xdotool getwindowname "$w")' $(xdotool getwindowgeometry "$w" | tail -n 1)"
        done
        fail "the tray menu did not open (pointer at $point)"
    }
    sleep 0.3
    xdotool key --clearmodifiers "$@" Return
}
# Every JSON file in the data directory parses.
json_files_valid() {
    find "$data_dir" -name '*.json' -print0 |
        xargs -0 -r -n 1 /usr/bin/python3 -c 'import json, sys; json.load(open(sys.argv[1], encoding="utf-8"))'
}
# The core's answer for the main group "Proxy": the member it uses now. The controller's address and
# secret are the ones the client wrote for the core in its data directory.
core_selected() {
    /usr/bin/python3 - "$data_dir/runtime.yaml" <<'PY'
import json, sys, urllib.request
profile = json.load(open(sys.argv[1], encoding="utf-8"))  # the runtime profile is written as JSON
request = urllib.request.Request("http://%s/proxies/Proxy" % profile["external-controller"],
                                 headers={"Authorization": "Bearer " + profile["secret"]})
opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
print(json.load(opener.open(request, timeout=5)).get("now", ""))
PY
}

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
sigkill_then_restart_heals)
    # A crash of the client while connected leaves the core running and the system proxy pointing
    # at it; the next start ends that core and restores the proxy before it shows the shell.
    start_client --autostart
    wait_until_up
    press_hotkey
    wait_for 30 connected || fail "the hotkey did not connect (proxy $(proxy_mode))"
    core_pid="$(cat "$data_dir/core.pid")"
    kill -KILL "$client_pid"
    wait "$client_pid" 2>/dev/null
    alive "$core_pid" || fail "the core did not outlive the killed client (nothing left to heal)"
    [ "$(proxy_mode)" = "'manual'" ] || fail "the proxy was already restored ($(proxy_mode))"
    rm -rf "$KARVI_PAGES_DIR"
    start_client
    wait_for 30 shell_shown || fail "the signed-in shell never came up after the restart"
    ! alive "$core_pid" || fail "the stale core still ran when the shell showed"
    [ "$(proxy_mode)" = "'none'" ] || fail "the proxy was still $(proxy_mode) when the shell showed"
    [ ! -e "$data_dir/core.pid" ] || fail "the stale core's pid file is still there"
    # And the healed client connects as usual.
    wait_for 30 hotkey_held || fail "the stored hotkey was not registered after the restart"
    press_hotkey
    wait_for 30 connected || fail "no connect after the restart (proxy $(proxy_mode))"
    ;;
core_killed_while_connected)
    need_a11y
    start_client
    wait_until_up
    press_hotkey
    wait_for 30 connected || fail "the hotkey did not connect (proxy $(proxy_mode))"
    wait_for 10 '[ "$(tray_icon)" = on ]' || fail "tray icon not on while connected"
    kill -KILL "$(cat "$data_dir/core.pid")"
    a11y wait "内核意外退出" || { a11y dump; fail "no banner about the core's exit on the home page"; }
    wait_for 15 '[ "$(tray_icon)" = off ]' || fail "tray icon still '$(tray_icon)' after the core died"
    wait_for 15 '[ "$(proxy_mode)" = "'"'none'"'" ]' || fail "the proxy was left at $(proxy_mode)"
    a11y wait "^点击连接$" || fail "the connect switch does not offer to connect again"
    alive "$client_pid" || fail "the client ended"
    ;;
panel_stopped_mid_sign_in)
    # The panel stops answering between the password and the two-step code: the code step fails
    # with a clear message within the panel client's time limits, and signing in works again
    # once the panel is back.
    need_a11y
    start_client
    a11y type "^邮箱$" twostep@karvi.test || { a11y dump; fail "no e-mail field"; }
    a11y type "^密码$" karvi-demo || fail "no password field"
    a11y press "^登录$" || fail "no sign-in button"
    a11y wait "^验证码$" || { a11y dump; fail "the two-step code was not asked for"; }
    kill -STOP "$panel_pid"
    a11y type "^验证码$" 123456 || fail "no code field"
    stopped_at="$SECONDS"
    A11Y_TIMEOUT=90 a11y wait "^验证失败$" ||
        { kill -CONT "$panel_pid"; a11y dump; fail "no error after the panel stopped answering"; }
    echo "the code step failed after $((SECONDS - stopped_at)) s of silence from the panel"
    kill -CONT "$panel_pid"
    alive "$client_pid" || fail "the client ended"
    a11y state "^验证$" enabled || { a11y dump; fail "the sign-in screen stayed busy"; }
    a11y press "^返回登录$" || fail "no way back to the password step"
    a11y type "^密码$" karvi-demo || fail "no password field after going back"
    a11y press "^登录$" || fail "no sign-in button after going back"
    a11y type "^验证码$" 123456 || fail "the code was not asked for again"
    a11y wait "^点击连接$" || { a11y dump; fail "no home page after signing in once the panel was back"; }
    ;;
disk_full_keeps_settings)
    need_a11y
    start_client
    wait_until_up
    a11y wait "^点击连接$" || fail "no home page"
    wait_for 30 '[ -s "$data_dir/profile.yaml" ]' || fail "the subscription was not cached"
    cp "$data_dir/settings.json" "$work/settings.before"
    # Fill what is left of the small file system.
    dd if=/dev/zero of="$data_dir/filler" bs=4k >/dev/null 2>&1
    [ "$(df --output=avail -B1 "$data_dir" | tail -n 1 | tr -d ' ')" -lt 4096 ] || fail "the file system is not full"
    a11y click "^全局$" "check box" || { a11y dump; fail "no global mode button"; }
    a11y wait "设置未能保存" || {
        ls -la "$data_dir"
        df "$data_dir"
        fail "no error about the settings that could not be saved"
    }
    cmp -s "$data_dir/settings.json" "$work/settings.before" || fail "settings.json changed on a full disk"
    ! ls "$data_dir" | grep -q '^settings\.json\..' || fail "a temporary settings file was left: $(ls "$data_dir")"
    alive "$client_pid" || fail "the client ended"
    a11y state "^全局$" checked || fail "the chosen mode did not hold in the client"
    # With room again, the next change is written whole.
    rm -f "$data_dir/filler"
    a11y click "^直连$" "check box" || fail "no direct mode button"
    wait_for 10 'grep -q "\"direct\"" "$data_dir/settings.json"' || fail "the next change was not saved"
    json_files_valid || fail "a JSON file in the data directory does not parse"
    ;;
users_day)
    # A user's day, driven only through what the client shows: the accessibility tree (names and
    # actions a screen reader uses), the pointer and the keyboard, the tray icon and the hotkey.
    need_a11y
    unset KARVI_PAGES_DIR
    start_client
    # Sign in with a two-step account.
    a11y type "^邮箱$" twostep@karvi.test || { a11y dump; fail "no e-mail field"; }
    a11y type "^密码$" karvi-demo || fail "no password field"
    a11y press "^登录$" || fail "no sign-in button"
    a11y type "^验证码$" 123456 || { a11y dump; fail "the two-step code was not asked for"; }
    # Home: connect.
    a11y click "^点击连接$" "check box" || { a11y dump; fail "no connect switch on the home page"; }
    wait_for 30 connected || fail "the connect switch did not connect (proxy $(proxy_mode))"
    a11y wait "^已连接$" || fail "the home page does not say connected"
    # Browse through the local proxy port.
    body="$(curl -sS --max-time 10 -x "http://127.0.0.1:$mixed_port" "$KARVI_PANEL_ORIGIN/zone")" ||
        fail "browsing through the mixed port failed"
    [ -n "$body" ] || fail "browsing through the mixed port gave nothing"
    # Nodes page: pick a node.
    a11y press "^代理$" || { a11y dump; fail "no nodes page in the navigation"; }
    a11y click "^Sim 03" "list item" || { a11y dump; fail "no node 'Sim 03' in the list"; }
    wait_for 15 '[ "$(core_selected)" = "Sim 03" ]' || fail "the core uses '$(core_selected)', not the picked node"
    wait_for 5 'grep -q "\"Sim 03\"" "$data_dir/settings.json"' || fail "the picked node was not remembered"
    a11y press "^首页$" || fail "no home page in the navigation"
    a11y wait "^Sim 03$" || fail "the home page does not show the picked node"

    # Statistics page: switch recording on.
    a11y press "^流量统计$" || { a11y dump; fail "no statistics page in the navigation"; }
    a11y click "^记录流量与访问记录$" "check box" || { a11y dump; fail "no recording switch"; }
    wait_for 10 'grep -q "\"stats\": *true" "$data_dir/settings.json"' || fail "the recording switch did not switch on"
    # A long download through the mixed port (the panel simulator serves its installer slowly).
    curl -sS --max-time 10 -X POST -d '{"installer":"package","installer_size":16777216,"chunk_delay_ms":100}' \
        "$KARVI_PANEL_ORIGIN/sim/update" >/dev/null || fail "the panel simulator did not take the slow installer"
    curl -s --max-time 60 -x "http://127.0.0.1:$mixed_port" -o /dev/null \
        "$KARVI_PANEL_ORIGIN/download/karvi-setup.exe" &
    download_pid="$!"
    pids+=("$download_pid")
    # Connections page: the download is listed with its target.
    a11y press "^连接监控$" || { a11y dump; fail "no connections page in the navigation"; }
    a11y wait "^127\.0\.0\.1:$panel_port$" || { a11y dump; fail "the download is not in the connections list"; }
    # Statistics page: the host is recorded while the download runs.
    a11y press "^流量统计$" || fail "no statistics page in the navigation"
    a11y wait "^127\.0\.0\.1, " || { a11y dump; fail "the statistics do not list the visited host"; }
    kill "$download_pid" 2>/dev/null
    # Settings: a new local proxy port applies on the next connect; then the language goes English.
    a11y press "^我的$" || { a11y dump; fail "no account page in the navigation"; }
    new_port="$("$tool" free-port)"
    a11y type "^本地代理端口$" "$new_port" || { a11y dump; fail "no local proxy port field"; }
    xdotool key --clearmodifiers Return
    a11y wait "^将在下次连接时生效$" || { a11y dump; fail "no reconnect message after changing the port"; }
    wait_for 5 'grep -q "\"mixedPort\": *$new_port" "$data_dir/settings.json"' || fail "the new port was not saved"
    # The global hotkey, recorded in its capture box: a click starts recording, the combination
    # pressed is saved and registered with the desktop.
    a11y click "^全局快捷键: 未设置$" "push button" || { a11y dump; fail "no hotkey capture box"; }
    a11y wait "^全局快捷键: 请按下组合键" || { a11y dump; fail "the hotkey box did not start recording"; }
    press_hotkey
    a11y wait "^全局快捷键: Ctrl \+ Alt \+ K$" || { a11y dump; fail "the hotkey box does not show Ctrl + Alt + K"; }
    wait_for 5 'grep -q "\"key\": *\"K\"" "$data_dir/settings.json"' || fail "the recorded hotkey was not saved"
    wait_for 10 hotkey_held || fail "the recorded hotkey was not registered"
    a11y click "^English$" "push button" || { a11y dump; fail "no language button"; }
    a11y wait "^Home$" || { a11y dump; fail "the navigation did not switch to English"; }
    a11y wait "^Proxies$" || fail "the navigation did not switch to English"
    wait_for 5 'grep -q "\"locale\": *\"en\"" "$data_dir/settings.json"' || fail "the language was not saved"

    # Hide to the tray: the window goes, the connection stays.
    "$tool" close-window || fail "no main window to close"
    wait_for 10 '! visible_window' || {
        for w in $(xdotool search --onlyvisible --name '^Karvi$'); do xdotool getwindowgeometry "$w"; done
        fail "closing the window did not hide it"
    }
    alive "$client_pid" || fail "closing the window ended the client"
    connected || fail "hiding the window disconnected"
    [ "$(tray_icon)" = on ] || fail "tray icon is '$(tray_icon)' while connected"
    # The hotkey disconnects.
    press_hotkey
    wait_for 30 disconnected || fail "the hotkey did not disconnect (proxy $(proxy_mode))"
    wait_for 10 '[ "$(tray_icon)" = off ]' || fail "tray icon still on after the hotkey"
    # The tray menu connects through the system proxy (no TUN).
    tray_menu Down Down # "系统代理"
    wait_for 30 connected || fail "the tray menu did not connect (proxy $(proxy_mode))"
    grep -q '"tun": *false' "$data_dir/settings.json" || fail "the tray connected with TUN on"
    visible_window && fail "a successful connect from the tray showed the window"
    # Quit from the tray.
    core_pid="$(cat "$data_dir/core.pid")"
    tray_menu Up # "退出"
    wait_for 20 '! kill -0 "$client_pid"' || fail "quitting from the tray did not end the client"
    wait "$client_pid"
    rc=$?
    [ "$rc" -eq 0 ] || fail "the client ended with $rc"
    ! alive "$core_pid" || fail "the core still runs after quitting"
    [ ! -e "$data_dir/core.pid" ] || ! alive "$(cat "$data_dir/core.pid")" || fail "a core still runs after quitting"
    [ "$(proxy_mode)" = "'none'" ] || fail "the system proxy was left at $(proxy_mode)"
    json_files_valid || fail "a JSON file in the data directory does not parse"
    ;;
*)
    fail "unknown scenario"
    ;;
esac
echo "PASS [$scenario]"
exit 0
