#!/usr/bin/env bash
# Fetches the npm packages the UI's third-party assets come from (app/ui/theme/ui-assets.txt: the Fluent
# System Icons, the Twemoji font and its licence) into the asset cache; the build takes the files it
# names from there into the build tree (app/ui_assets.cmake). Nothing of them is committed.
#
# A package file already in the cache with the pinned SHA-256 is used as it is; a download whose
# SHA-256 differs from the pinned one is refused and leaves the cache as it was.
#
# The cache: $KARVI_UI_ASSET_CACHE, else $XDG_CACHE_HOME/karvi/ui-assets, else
# ~/.cache/karvi/ui-assets (the build's KARVI_UI_ASSET_CACHE setting defaults to the same folder).
# Change a version or add an icon in app/ui/theme/ui-assets.txt, then run this script (or
# scripts/ensure-packages.sh, which runs it).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# The list may be given as the argument (the tests give one of their own).
list="${1:-$here/../app/ui/theme/ui-assets.txt}"
cache="${KARVI_UI_ASSET_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/karvi/ui-assets}"

# The file name npm pack gives a package: "@scope/name" 1.2.3 -> scope-name-1.2.3.tgz
package_file() {
    local name="${1#@}"
    echo "${name//\//-}-$2.tgz"
}

sha256() {
    sha256sum "$1" | cut -d' ' -f1
}

mkdir -p "$cache"
work=""
trap '[ -n "$work" ] && rm -rf "$work"' EXIT

present=0
fetched=0
while read -r kind name version pinned _; do
    [ "$kind" = "npm" ] || continue
    if [ -z "$name" ] || [ -z "$version" ] || ! [[ "$pinned" =~ ^[0-9a-f]{64}$ ]]; then
        echo "fetch-ui-assets: $list: malformed line: npm $name $version $pinned" >&2
        exit 1
    fi
    file="$(package_file "$name" "$version")"
    if [ -f "$cache/$file" ] && [ "$(sha256 "$cache/$file")" = "$pinned" ]; then
        present=$((present + 1))
        continue
    fi
    # Downloaded into a folder of the cache, moved into place only when it matches: a run that is
    # interrupted, or another checkout fetching at the same time, never sees a partial file.
    work="$(mktemp -d "$cache/.fetch.XXXXXX")"
    if ! (cd "$work" && npm pack --silent "$name@$version" </dev/null >/dev/null); then
        echo "fetch-ui-assets: npm pack $name@$version failed: is the npm registry reachable?" >&2
        exit 1
    fi
    if [ ! -f "$work/$file" ]; then
        echo "fetch-ui-assets: npm pack $name@$version did not give $file" >&2
        exit 1
    fi
    actual="$(sha256 "$work/$file")"
    if [ "$actual" != "$pinned" ]; then
        echo "fetch-ui-assets: $name@$version from npm has SHA-256 $actual, but $list" \
            "pins $pinned: refused" >&2
        exit 1
    fi
    mv -f "$work/$file" "$cache/$file"
    rm -rf "$work"
    work=""
    fetched=$((fetched + 1))
done <"$list"

echo "fetch-ui-assets: $fetched package(s) fetched, $present already in $cache"
