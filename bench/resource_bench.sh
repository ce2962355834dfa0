#!/usr/bin/env bash
# Resource use of the whole client, as a user's machine sees it: the real tovra_lite (Release) under
# its own Xvfb with a tray host, signed in against the panel simulator, connecting through the core
# simulator. Two runs side by side: the simulator's small subscription and one of 18,000 nodes.
#
# Per run: start-up time to the signed-in shell with the subscription already cached (median of
# three starts); private memory (Private_Dirty of /proc/PID/smaps_rollup, "uss") and RSS on the
# home page, after visiting every page but the support chat ("nochat"), after visiting every page,
# and after 60 s hidden in the tray while connected; CPU time
# and wake-ups (context switches of all threads) over those 60 s; wake-ups while hidden and
# disconnected; the longest the interface went without an event-loop turn while connecting (the
# client's KARVI_STALL_LOG: from "connecting" until a second after "connected"). A report table
# first, then one name=value line per figure.
#
# Usage: karvi_resource_bench [--hidden-seconds N] [--runs small,18k]
# Environment: KARVI_BIN (tovra_lite and the simulators), KARVI_E2E_TOOL (desktop_e2e_tool), both
# filled in by the build; KARVI_BENCH_KEEP=1 keeps the work folder (logs, page pictures);
# KARVI_BENCH_WRAP, a profiler command line put before the client's.
set -uo pipefail

source_dir="@KARVI_SOURCE_DIR@"
bin="${KARVI_BIN:-@KARVI_BIN_DIR@}"
tool="${KARVI_E2E_TOOL:-@KARVI_E2E_TOOL@}"
hidden_seconds=60
idle_seconds=15
runs="small,18k"
while [ $# -gt 0 ]; do
    case "$1" in
    --hidden-seconds) hidden_seconds="$2"; shift 2 ;;
    --idle-seconds) idle_seconds="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    *) echo "usage: $0 [--hidden-seconds N] [--idle-seconds N] [--runs small,18k]" >&2; exit 64 ;;
    esac
done

for needed in Xvfb trayer xdotool dbus-run-session; do
    command -v "$needed" >/dev/null || { echo "resource_bench: $needed is not installed" >&2; exit 2; }
done
for program in "$bin/tovra_lite" "$bin/karvi-panel-sim" "$bin/karvi-core-sim" "$tool"; do
    [ -x "$program" ] || { echo "resource_bench: $program is not built" >&2; exit 2; }
done

# --- Outer part: each run in a private HOME, D-Bus session and keyring. ---
if [ -z "${KARVI_BENCH_RUN:-}" ]; then
    # A freshly built library's pages stay dirty in the page cache until written back, and smaps
    # counts them as the client's private memory: an installed client's never are.
    sync
    results="$(mktemp -d "${TMPDIR:-/tmp}/karvi-resource-bench.XXXXXX")"
    IFS=, read -r -a run_list <<<"$runs"
    for run in "${run_list[@]}"; do
        work="$results/$run"
        mkdir -p "$work/home" "$work/data" "$work/config" "$work/cache" "$work/run"
        chmod 700 "$work/run"
        echo "resource_bench: run '$run' ..." >&2
        env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_SESSION_TYPE -u DBUS_SESSION_BUS_ADDRESS \
            HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" \
            XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/run" KARVI_BENCH_RUN="$run" \
            KARVI_BENCH_WORK="$work" KARVI_BENCH_HIDDEN="$hidden_seconds" KARVI_BENCH_IDLE="$idle_seconds" \
            "$source_dir/scripts/with-keyring.sh" "$0" || {
            echo "resource_bench: run '$run' failed; see $work" >&2
            exit 1
        }
    done

    value() { sed -n "s/^$2=//p" "$results/$1/figures" 2>/dev/null | head -n 1; }
    names=(startup_ms uss_shown_mb rss_shown_mb uss_nochat_mb uss_pages_mb rss_pages_mb uss_hidden_mb
           rss_hidden_mb pss_hidden_mb private_clean_hidden_mb cpu_hidden_percent wakeups_hidden_per_s
           wakeups_idle_per_s ui_stall_connect_ms)
    targets=(400 30 - - - - 20 - - - 0.1 - - 50)
    printf '\n%-26s %12s %12s %12s\n' "figure" "small" "18k nodes" "target"
    for i in "${!names[@]}"; do
        printf '%-26s %12s %12s %12s\n' "${names[$i]}" "$(value small "${names[$i]}")" \
            "$(value 18k "${names[$i]}")" "${targets[$i]}"
    done
    echo
    for name in "${names[@]}"; do
        [ -f "$results/small/figures" ] && echo "$name=$(value small "$name")"
        [ -f "$results/18k/figures" ] && echo "${name}_18k=$(value 18k "$name")"
    done
    if [ -z "${KARVI_BENCH_KEEP:-}" ]; then
        rm -rf "$results"
    else
        echo "resource_bench: logs in $results" >&2
    fi
    exit 0
fi

# --- Inner part: one run. ---
run="$KARVI_BENCH_RUN"
work="$KARVI_BENCH_WORK"
data_dir="$XDG_DATA_HOME/Karvi/Karvi"
figures="$work/figures"
: >"$figures"
pids=()
client_pid=""
cleanup() {
    [ -n "$client_pid" ] && kill "$client_pid" 2>/dev/null && wait "$client_pid" 2>/dev/null
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
}
trap cleanup EXIT
die() { echo "resource_bench [$run]: $*" >&2; exit 1; }
wait_for() {
    local seconds="$1"
    shift
    local end=$((SECONDS + seconds))
    while [ "$SECONDS" -lt "$end" ]; do
        eval "$@" >/dev/null 2>&1 && return 0
        sleep 0.05
    done
    return 1
}
figure() { echo "$1=$2" >>"$figures"; }
# Under a profiler everything takes many times longer.
slow=1
[ -n "${KARVI_BENCH_WRAP:-}" ] && slow=10

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=("$!")
wait_for 15 '[ -s "$work/display" ]' || die "Xvfb did not start"
export DISPLAY=":$(head -n 1 "$work/display")"
trayer --edge top --align right --widthtype request --height 32 --SetDockType true --expand false \
    >"$work/trayer.log" 2>&1 &
pids+=("$!")

panel_args=(--port 0)
if [ "$run" = 18k ]; then
    cat >"$work/accounts.json" <<'JSON'
{"accounts": [{"email": "demo@karvi.test", "password": "karvi-demo", "mode": "plain", "nodes": 18000,
  "plan": {"u": 1073741824, "d": 5368709120, "transfer_enable": 107374182400, "expired_at": 1893456000,
           "name": "Demo plan"}}]}
JSON
    panel_args+=(--accounts "$work/accounts.json")
fi
"$bin/karvi-panel-sim" "${panel_args[@]}" >"$work/panel.log" 2>&1 &
pids+=("$!")
wait_for 15 'grep -q "listening on http://127.0.0.1:" "$work/panel.log"' || die "panel simulator did not start"
panel_port="$(sed -n 's#^karvi-panel-sim listening on http://127\.0\.0\.1:\([0-9]*\)$#\1#p' "$work/panel.log" | head -n 1)"
export KARVI_PANEL_ORIGIN="http://127.0.0.1:$panel_port" KARVI_UPDATE_ORIGIN="http://127.0.0.1:$panel_port"
export KARVI_CORE_PATH="$bin/karvi-core-sim" QT_QPA_PLATFORM=xcb
export KARVI_PAGES_LOG="$work/pages.log"
export KARVI_STALL_LOG="$work/stall.log"
# The support page loads the panel simulator's stand-in chat. The chat's web engine refuses its
# sandbox as root (containers) and has no GPU under Xvfb.
export KARVI_CHAT_URL="http://127.0.0.1:$panel_port/chat/embed/"
if [ "$(id -u)" = 0 ] && [ -z "${QTWEBENGINE_CHROMIUM_FLAGS:-}" ]; then
    export QTWEBENGINE_CHROMIUM_FLAGS="--no-sandbox --disable-gpu"
fi

"$tool" sign-in demo@karvi.test karvi-demo || die "sign-in against the panel simulator failed"
mixed_port="$("$tool" free-port)"
mkdir -p "$data_dir"
cat >"$data_dir/settings.json" <<JSON
{"mixedPort": $mixed_port, "hotkey": {"key": "K", "ctrl": true, "alt": true, "shift": false, "win": false}}
JSON

start_client() {
    : >"$KARVI_PAGES_LOG"
    # KARVI_BENCH_WRAP runs the client under a profiler (e.g. "heaptrack -o /tmp/karvi"), for finding
    # where the figures come from; its figures are then the profiler's too.
    ${KARVI_BENCH_WRAP:-} "$bin/tovra_lite" >>"$work/client.log" 2>&1 &
    client_pid="$!"
}
stop_client() {
    kill -TERM "$client_pid" 2>/dev/null # the orderly quit, as at logout
    wait "$client_pid" 2>/dev/null
    client_pid=""
}
shell_ms() { sed -n 's/^shell //p' "$KARVI_PAGES_LOG" | head -n 1; }
core_running() { [ -f "$data_dir/core.pid" ] && kill -0 "$(cat "$data_dir/core.pid")" 2>/dev/null; }
hotkey_held() { [ "$("$tool" hotkey-taken 3 75)" = "taken" ]; }

# Private memory and RSS in MB (one decimal) from smaps_rollup.
memory() {
    awk -v key="$2:" '$1 == key { printf "%.1f\n", $2 / 1024 }' "/proc/$1/smaps_rollup"
}
cpu_ticks() { sed 's/.*) //' "/proc/$1/stat" | awk '{ print $12 + $13 }'; }
# Context switches per thread ("tid count" lines); a wake-up count compares threads alive at both ends.
switches() {
    local task
    for task in /proc/"$1"/task/*; do
        awk -v tid="${task##*/}" '/^(voluntary|nonvoluntary)_ctxt_switches:/ { n += $2 } END { print tid, n }' \
            "$task/status" 2>/dev/null
    done
}
wakeups_per_s() { # before-file after-file seconds
    awk -v s="$3" 'NR == FNR { before[$1] = $2; next } ($1 in before) { n += $2 - before[$1] }
                   END { printf "%.1f\n", n / s }' "$1" "$2"
}
snapshot() { # prefix
    figure "uss_$1_mb" "$(memory "$client_pid" Private_Dirty)"
    figure "rss_$1_mb" "$(memory "$client_pid" Rss)"
    figure "pss_$1_mb" "$(memory "$client_pid" Pss)"
    figure "private_clean_$1_mb" "$(memory "$client_pid" Private_Clean)"
    # Kept runs hold the mapping-by-mapping picture, for finding where the private memory lives.
    [ -n "${KARVI_BENCH_KEEP:-}" ] && cp "/proc/$client_pid/smaps" "$work/smaps.$1" 2>/dev/null
    return 0
}

# First start: the subscription is downloaded and cached; later starts read it from the cache.
start_client
wait_for $((60 * slow)) '[ -n "$(shell_ms)" ]' || die "the shell never came up"
wait_for $((120 * slow)) '[ -s "$data_dir/profile.yaml" ]' || die "the subscription was not cached"
sleep 1
stop_client

# Start-up to the shell with the cached subscription: the median of three starts.
startups=()
for _ in 1 2 3; do
    started="$(date +%s%3N)"
    start_client
    wait_for $((60 * slow)) '[ -n "$(shell_ms)" ]' || die "the shell never came up"
    startups+=($(($(shell_ms) - started)))
    if [ ${#startups[@]} -lt 3 ]; then
        sleep 1
        stop_client
    fi
done
figure startup_ms "$(printf '%s\n' "${startups[@]}" | sort -n | sed -n 2p)"
figure startup_all_ms "$(
    IFS=/
    echo "${startups[*]}"
)"

# Shown on the home page, settled.
wait_for $((30 * slow)) '[ "$("$tool" tray-icon)" != none ]' || die "no tray icon"
wait_for $((30 * slow)) hotkey_held || die "the stored hotkey was not registered"
sleep 3
snapshot shown

# Connected, then every page of the navigation pane in turn and back home. The pane's items sit at
# fixed places: seven from the top, two at the bottom.
: >"$KARVI_STALL_LOG"
xdotool key --clearmodifiers ctrl+alt+k
wait_for $((30 * slow)) core_running || die "the hotkey did not connect"
# The pages are visited once the connect has settled: their first showing is not the connect's.
wait_for $((30 * slow)) 'grep -q "^connect" "$KARVI_STALL_LOG"' || die "the connect did not settle"
grep -q "^connect " "$KARVI_STALL_LOG" || die "the connect failed: $(cat "$KARVI_STALL_LOG")"
figure ui_stall_connect_ms "$(sed -n 's/^connect //p' "$KARVI_STALL_LOG" | head -n 1)"
window="$(xdotool search --onlyvisible --name '^Karvi$' | head -n 1)"
[ -n "$window" ] || die "no main window"
eval "$(xdotool getwindowgeometry --shell "$window")"
pane_x=$((X + 110))
points=()
for i in 0 1 2 3 4 5 6; do points+=("$pane_x $((Y + 72 + 42 * i))"); done
points+=("$pane_x $((Y + HEIGHT - 74))" "$pane_x $((Y + HEIGHT - 32))" "$pane_x $((Y + 72))")
n=0
for point in "${points[@]}"; do
    # The support page comes second to last: what the pages cost without its web engine, first.
    [ "$n" -eq 8 ] && snapshot nochat
    # shellcheck disable=SC2086
    xdotool mousemove --sync $point click 1
    sleep $((2 * slow))
    n=$((n + 1))
    echo "after click $n: uss $(memory "$client_pid" Private_Dirty) MB" >>"$work/pages-uss"
    [ -n "${KARVI_BENCH_KEEP:-}" ] && command -v xwd >/dev/null && xwd -silent -id "$window" >"$work/page-$n.xwd" 2>/dev/null
done
xdotool mousemove --sync 5 795
sleep 2
snapshot pages

# Hidden in the tray while connected: what the client costs when nobody looks at it.
"$tool" close-window || die "could not close the window"
wait_for 10 '! xdotool search --onlyvisible --name "^Karvi$"' || die "the window did not hide"
sleep 2
ticks_before="$(cpu_ticks "$client_pid")"
switches "$client_pid" >"$work/switches.before"
sleep "$KARVI_BENCH_HIDDEN"
ticks_after="$(cpu_ticks "$client_pid")"
switches "$client_pid" >"$work/switches.after"
hz="$(getconf CLK_TCK)"
figure cpu_hidden_percent "$(awk -v t=$((ticks_after - ticks_before)) -v hz="$hz" -v s="$KARVI_BENCH_HIDDEN" \
    'BEGIN { printf "%.3f\n", 100 * t / hz / s }')"
figure wakeups_hidden_per_s "$(wakeups_per_s "$work/switches.before" "$work/switches.after" "$KARVI_BENCH_HIDDEN")"
snapshot hidden

# Hidden and disconnected: nothing of ours should wake the client.
xdotool key --clearmodifiers ctrl+alt+k
wait_for $((30 * slow)) '! core_running' || die "the hotkey did not disconnect"
sleep 2
switches "$client_pid" >"$work/switches.before"
sleep "$KARVI_BENCH_IDLE"
switches "$client_pid" >"$work/switches.after"
figure wakeups_idle_per_s "$(wakeups_per_s "$work/switches.before" "$work/switches.after" "$KARVI_BENCH_IDLE")"
stop_client
exit 0
