# scripts/fetch-ui-assets.sh against a stand-in npm (no network): it fills the asset cache with the
# pinned package files, fetches nothing that is already there, replaces a cached file that does not
# match, and refuses a download that differs from the pin without leaving anything in the cache.
# Run as: cmake -DSCRIPT=<scripts/fetch-ui-assets.sh> -DWORK=<scratch folder> -P ui_assets_fetch_test.cmake
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/ui_assets_expect.cmake)

file(REMOVE_RECURSE "${WORK}")
set(served "${WORK}/served")
set(cache "${WORK}/cache")
file(MAKE_DIRECTORY "${served}" "${WORK}/bin")

# The stand-in npm: "npm pack --silent <name>@<version>" copies the served file into the current
# folder, as npm does, and logs each call; a package not served fails as an unreachable registry would.
file(WRITE "${WORK}/bin/npm" [=[#!/bin/sh
echo "$*" >>"$FAKE_NPM_LOG"
for spec; do :; done
name="${spec%@*}"
name="${name#@}"
file="$(echo "$name" | tr / -)-${spec##*@}.tgz"
[ -f "$FAKE_NPM_SERVED/$file" ] || { echo "npm error 404" >&2; exit 1; }
cp "$FAKE_NPM_SERVED/$file" . && echo "$file"
]=])
file(CHMOD "${WORK}/bin/npm" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

file(WRITE "${served}/fluentui-svg-icons-1.0.0.tgz" "icons package")
file(WRITE "${served}/twemoji-colr-font-2.0.0.tgz" "font package")
file(SHA256 "${served}/fluentui-svg-icons-1.0.0.tgz" fluent_sha)
file(SHA256 "${served}/twemoji-colr-font-2.0.0.tgz" emoji_sha)
file(WRITE "${WORK}/list.txt" "# the list\nnpm @fluentui/svg-icons 1.0.0 ${fluent_sha}\n\n"
    "npm twemoji-colr-font 2.0.0 ${emoji_sha}\nicon home\n")

# Runs the script; sets fetch_result, fetch_output and calls (how many times npm was run so far).
function(fetch)
    execute_process(
        COMMAND "${CMAKE_COMMAND}" -E env "PATH=${WORK}/bin:$ENV{PATH}" "KARVI_UI_ASSET_CACHE=${cache}"
            "FAKE_NPM_LOG=${WORK}/npm.log" "FAKE_NPM_SERVED=${served}" "${SCRIPT}" "${WORK}/list.txt"
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    set(count 0)
    if(EXISTS "${WORK}/npm.log")
        file(STRINGS "${WORK}/npm.log" log)
        list(LENGTH log count)
    endif()
    set(fetch_result "${result}" PARENT_SCOPE)
    set(fetch_output "${output}" PARENT_SCOPE)
    set(calls "${count}" PARENT_SCOPE)
endfunction()

# An empty cache is filled with both packages.
fetch()
expect("fetch_result EQUAL 0" "the first run succeeds: ${fetch_output}")
expect("calls EQUAL 2" "both packages are fetched (npm ran ${calls} times)")
file(READ "${cache}/fluentui-svg-icons-1.0.0.tgz" cached)
expect("cached STREQUAL \"icons package\"" "the icons' package file is in the cache")
expect("EXISTS \"${cache}/twemoji-colr-font-2.0.0.tgz\"" "the font's package file is in the cache")

# A second run finds both and fetches nothing.
fetch()
expect("fetch_result EQUAL 0 AND calls EQUAL 2" "a full cache is used as it is (npm ran ${calls} times)")

# A cached file that is not the pinned one is fetched again.
file(WRITE "${cache}/twemoji-colr-font-2.0.0.tgz" "truncated")
fetch()
expect("fetch_result EQUAL 0 AND calls EQUAL 3" "a damaged cached file is fetched again (npm ran ${calls} times)")
file(READ "${cache}/twemoji-colr-font-2.0.0.tgz" cached)
expect("cached STREQUAL \"font package\"" "the damaged file is replaced")

# A download that differs from the pin is refused and leaves nothing in the cache.
file(REMOVE "${cache}/twemoji-colr-font-2.0.0.tgz")
file(WRITE "${served}/twemoji-colr-font-2.0.0.tgz" "another font package")
fetch()
expect("NOT fetch_result EQUAL 0" "a download that differs from the pin fails")
expect("fetch_output MATCHES \"twemoji-colr-font@2.0.0 from npm has SHA-256 .* pins ${emoji_sha}: refused\""
    "the refusal names the package and both digests (said: ${fetch_output})")
expect("NOT EXISTS \"${cache}/twemoji-colr-font-2.0.0.tgz\"" "the refused file is not in the cache")
file(GLOB leftovers "${cache}/.fetch.*")
expect("\"${leftovers}\" STREQUAL \"\"" "no download folder is left behind (${leftovers})")

# npm failing (an unreachable registry) fails the script with a message.
file(REMOVE "${served}/twemoji-colr-font-2.0.0.tgz")
fetch()
expect("NOT fetch_result EQUAL 0" "a failed npm fails the script")
expect("fetch_output MATCHES \"npm pack twemoji-colr-font@2.0.0 failed: is the npm registry reachable\""
    "the failure names the package (said: ${fetch_output})")

expect_done()
