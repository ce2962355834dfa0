#!/usr/bin/env bash
# Re-fetches the UI's vendored assets from npm into app/ui/:
#   icons/  the Fluent System Icons the client uses (npm @fluentui/svg-icons, MIT), 20 px regular
#   fonts/  the Twemoji COLR font as shipped (npm twemoji-colr-font: twemoji.woff2 and its LICENSE);
#           the build converts it to Twemoji.Mozilla.ttf with woff2_decompress.
# Add an icon by adding its name to ICONS and running this script; the build compiles every SVG of
# app/ui/icons/ in. The icons' MIT licence (app/ui/icons/LICENSE) is kept; the npm package has none.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ui="$here/../app/ui"

ICON_VERSION="${ICON_VERSION:-1.1.343}"
EMOJI_VERSION="${EMOJI_VERSION:-15.0.3}"
ICONS=(
    home globe stack filter link arrow_sync data_bar_vertical person headset
    copy dismiss arrow_clockwise checkmark_circle error_circle info chevron_right arrow_up arrow_down
    power shield flash mail lock_closed eye eye_off search add delete edit settings sign_out timer
    history arrow_sync_circle stethoscope plug_connected keyboard local_language router phone_laptop
    arrow_routing open
)

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
(cd "$work" && npm pack --silent "@fluentui/svg-icons@$ICON_VERSION" "twemoji-colr-font@$EMOJI_VERSION" >/dev/null)
mkdir -p "$work/icons" "$work/emoji"
tar xzf "$work"/fluentui-svg-icons-*.tgz -C "$work/icons"
tar xzf "$work"/twemoji-colr-font-*.tgz -C "$work/emoji"

mkdir -p "$ui/icons" "$ui/fonts"
rm -f "$ui/icons/"*.svg
for name in "${ICONS[@]}"; do
    cp "$work/icons/package/icons/${name}_20_regular.svg" "$ui/icons/$name.svg"
done

cp "$work/emoji/package/twemoji.woff2" "$ui/fonts/twemoji.woff2"
cp "$work/emoji/package/LICENSE" "$ui/fonts/LICENSE.twemoji.md"
echo "fetch-ui-assets: ${#ICONS[@]} icons (@fluentui/svg-icons $ICON_VERSION), twemoji.woff2 (twemoji-colr-font $EMOJI_VERSION)"
