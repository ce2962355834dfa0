#!/usr/bin/env bash
# Installs the Debian packages listed in scripts/packages/*.txt (or the files given as arguments)
# that are not installed yet, then fetches the npm packages of the UI's icons and emoji font into
# their cache (scripts/fetch-ui-assets.sh). Nothing is re-installed or re-fetched when present.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
lists=("$@")
if [ ${#lists[@]} -eq 0 ]; then
    lists=("$here"/packages/*.txt)
fi

wanted=()
for list in "${lists[@]}"; do
    while IFS= read -r line; do
        line="${line%%#*}"
        line="$(echo "$line" | xargs)"
        [ -n "$line" ] && wanted+=("$line")
    done <"$list"
done

missing=()
for pkg in "${wanted[@]}"; do
    status="$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)"
    if [ "$status" != "install ok installed" ]; then
        missing+=("$pkg")
    fi
done

# npm comes with some Node.js builds and is a package of its own in Debian's: only install it
# when the command is missing.
if ! command -v npm >/dev/null 2>&1; then
    missing+=(npm)
fi

if [ ${#missing[@]} -eq 0 ]; then
    echo "ensure-packages: all ${#wanted[@]} packages present"
else
    sudo=""
    if [ "$(id -u)" -ne 0 ]; then
        sudo="sudo"
    fi
    echo "ensure-packages: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -q
    $sudo apt-get install -y -q "${missing[@]}"
fi

# The build takes the Fluent icons and the Twemoji font from this cache (npm is installed above).
"$here/fetch-ui-assets.sh"
