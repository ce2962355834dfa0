# Sourced by run.sh (which defines root, bin and the pids array): starts the stand-ins for the
# outside services on free loopback ports and exports what the client needs to reach them.

# The account panel and update server. A development build takes its panel origin from
# KARVI_PANEL_ORIGIN (a product build never does).
panel_log="$XDG_DATA_HOME/panel-sim.log"
"$bin/karvi-panel-sim" --port 0 >"$panel_log" 2>&1 &
pids+=("$!")
panel_port=""
for _ in $(seq 1 100); do
    panel_port="$(sed -n 's#^karvi-panel-sim listening on http://127\.0\.0\.1:\([0-9]*\)$#\1#p' "$panel_log" | head -n 1)"
    [ -n "$panel_port" ] && break
    sleep 0.1
done
if [ -z "$panel_port" ]; then
    echo "run.sh: the panel simulator did not start (see $panel_log)" >&2
    exit 1
fi
export KARVI_PANEL_ORIGIN="http://127.0.0.1:$panel_port"
# The same simulator serves /version.json and an installer for the update client.
export KARVI_UPDATE_ORIGIN="http://127.0.0.1:$panel_port"
# ... and a stand-in for the support chat's embed page.
export KARVI_CHAT_URL="http://127.0.0.1:$panel_port/chat/embed/"
echo "run.sh: panel simulator at $KARVI_PANEL_ORIGIN (log with e-mailed codes: $panel_log)"
echo "run.sh: accounts demo@karvi.test, twostep@karvi.test (code 123456), device@karvi.test; password karvi-demo"

# The proxy core stand-in, when it is built.
if [ -x "$bin/karvi-core-sim" ]; then
    export KARVI_CORE_PATH="$bin/karvi-core-sim"
fi
