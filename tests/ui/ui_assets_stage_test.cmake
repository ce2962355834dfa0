# The build's step that takes the UI's icons and emoji font from the npm package files in the asset
# cache (app/ui_assets.cmake), against small stand-in packages: what it unpacks where, and that a
# missing, different or unfit package stops the configuration with a message that says why.
# Run as: cmake -DMODULE=<app/ui_assets.cmake> -DWORK=<scratch folder> -P ui_assets_stage_test.cmake
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/ui_assets_expect.cmake)

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

# Writes the package file <cache>/<file> with the given members (name, content, name, content...).
function(make_package cache file)
    set(root "${WORK}/src-${file}")
    file(REMOVE_RECURSE "${root}")
    set(members ${ARGN})
    set(paths)
    while(members)
        list(POP_FRONT members name content)
        file(WRITE "${root}/package/${name}" "${content}")
        list(APPEND paths "package/${name}")
    endwhile()
    file(MAKE_DIRECTORY "${cache}")
    execute_process(COMMAND "${CMAKE_COMMAND}" -E tar czf "${cache}/${file}" ${paths}
        WORKING_DIRECTORY "${root}" COMMAND_ERROR_IS_FATAL ANY)
endfunction()

set(cache "${WORK}/cache")
make_package("${cache}" "fluentui-svg-icons-1.0.0.tgz"
    "package.json" "{\"name\": \"@fluentui/svg-icons\", \"license\": \"MIT\"}"
    "icons/home_20_regular.svg" "<svg>home</svg>"
    "icons/globe_20_regular.svg" "<svg>globe</svg>"
    "icons/home_24_regular.svg" "<svg>home 24</svg>")
make_package("${cache}" "twemoji-colr-font-2.0.0.tgz"
    "twemoji.woff2" "wOF2 stand-in"
    "LICENSE" "SIL OPEN FONT LICENSE stand-in")
file(SHA256 "${cache}/fluentui-svg-icons-1.0.0.tgz" fluent_sha)
file(SHA256 "${cache}/twemoji-colr-font-2.0.0.tgz" emoji_sha)
set(fluent_line "npm @fluentui/svg-icons 1.0.0 ${fluent_sha}")
set(emoji_line "npm twemoji-colr-font 2.0.0 ${emoji_sha}")

file(WRITE "${WORK}/driver.cmake" "cmake_minimum_required(VERSION 3.25)
include(\"${MODULE}\")
karvi_stage_ui_assets(\"\${LIST}\" \"\${CACHE}\" \"\${OUT}\")
message(STATUS \"icons=\${KARVI_UI_ICON_FILES}\")
")

# Runs the step on a list of the given lines; sets <prefix>_result and <prefix>_output.
function(stage prefix cache out)
    string(JOIN "\n" text "# comment" "" ${ARGN})
    file(WRITE "${WORK}/${prefix}.txt" "${text}\n")
    execute_process(COMMAND "${CMAKE_COMMAND}" "-DLIST=${WORK}/${prefix}.txt" "-DCACHE=${cache}" "-DOUT=${out}"
        -P "${WORK}/driver.cmake" RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    string(REGEX REPLACE "[ \t\n]+" " " output "${output}")
    set(${prefix}_result "${result}" PARENT_SCOPE)
    set(${prefix}_output "${output}" PARENT_SCOPE)
endfunction()

# The named icons as <name>.svg, the font and its licence; nothing else of the package.
set(out "${WORK}/out")
stage(good "${cache}" "${out}" "${fluent_line}" "${emoji_line}" "icon home")
expect("good_result EQUAL 0" "a complete cache stages the assets: ${good_output}")
file(READ "${out}/icons/home.svg" home)
expect("home STREQUAL \"<svg>home</svg>\"" "home.svg is the 20 px regular icon")
file(GLOB staged_icons RELATIVE "${out}/icons" "${out}/icons/*")
expect("staged_icons STREQUAL \"home.svg\"" "only the listed icon is staged (got ${staged_icons})")
expect("good_output MATCHES \"icons=${out}/icons/home.svg\"" "the icon's path is handed to the build")
file(READ "${out}/fonts/LICENSE.twemoji.md" license)
expect("license STREQUAL \"SIL OPEN FONT LICENSE stand-in\"" "the font's licence comes from its package")
expect("EXISTS \"${out}/fonts/twemoji.woff2\"" "the font comes from its package")

# An icon added to the list is unpacked on the next run into the same build tree.
stage(added "${cache}" "${out}" "${fluent_line}" "${emoji_line}" "icon home" "icon globe")
expect("added_result EQUAL 0" "an added icon stages: ${added_output}")
expect("EXISTS \"${out}/icons/globe.svg\"" "the added icon is unpacked")

# Each unfit case stops with a message that says why (and what to run where a file is missing).
# name|cache|lines of the list, comma-separated|what the message says (a regular expression)
set(cases
    "missing|${WORK}/empty-cache|${fluent_line},${emoji_line},icon home|UI assets missing: .*fluentui-svg-icons-1.0.0.tgz.*run scripts/ensure-packages.sh"
    "changed|${cache}|npm @fluentui/svg-icons 1.0.0 0000000000000000000000000000000000000000000000000000000000000000,${emoji_line},icon home|has SHA-256 ${fluent_sha}.*pins 0000"
    "unknown_icon|${cache}|${fluent_line},${emoji_line},icon home,icon no_such_icon|the icon 'no_such_icon' is not in @fluentui/svg-icons@1.0.0"
    "no_font_package|${cache}|${fluent_line},icon home|names no version of the npm package twemoji-colr-font"
    "bad_name|${cache}|${fluent_line},${emoji_line},icon ../fonts/LICENSE|is not a Fluent icon name"
    "unknown_line|${cache}|${fluent_line},${emoji_line},font twemoji|cannot read the line 'font twemoji'")
foreach(case IN LISTS cases)
    string(REPLACE "|" ";" parts "${case}")
    list(GET parts 0 name)
    list(GET parts 1 case_cache)
    list(GET parts 2 lines)
    list(GET parts 3 message)
    string(REPLACE "," ";" lines "${lines}")
    stage(${name} "${case_cache}" "${WORK}/out-${name}" ${lines})
    expect("NOT ${name}_result EQUAL 0" "${name}: the step fails")
    expect("${name}_output MATCHES \"${message}\"" "${name}: says '${message}' (said: ${${name}_output})")
    expect("NOT EXISTS \"${WORK}/out-${name}/icons/home.svg\"" "${name}: no icons staged")
endforeach()

# A licence other than the one the compiled-in notice states stops the build.
make_package("${WORK}/gpl-cache" "fluentui-svg-icons-1.0.0.tgz"
    "package.json" "{\"license\": \"GPL-3.0\"}" "icons/home_20_regular.svg" "<svg>home</svg>")
file(COPY "${cache}/twemoji-colr-font-2.0.0.tgz" DESTINATION "${WORK}/gpl-cache")
file(SHA256 "${WORK}/gpl-cache/fluentui-svg-icons-1.0.0.tgz" gpl_sha)
stage(gpl "${WORK}/gpl-cache" "${WORK}/out-gpl" "npm @fluentui/svg-icons 1.0.0 ${gpl_sha}" "${emoji_line}"
    "icon home")
expect("NOT gpl_result EQUAL 0" "a package under another licence fails")
expect("gpl_output MATCHES \"licensed 'GPL-3.0', not MIT\"" "the licence is named (said: ${gpl_output})")

expect_done()
