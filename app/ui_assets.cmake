# The UI's third-party assets (app/ui/theme/ui-assets.txt) come from the npm package files that
# scripts/fetch-ui-assets.sh puts into the asset cache. Here each package file is checked against
# its pinned SHA-256 and the files the UI uses are unpacked into the build tree. Nothing is
# downloaded here: a missing or different package file stops the configuration and says what to
# run, so a build never goes on without its icons.
#
# karvi_stage_ui_assets(<list> <cache> <output dir>) gives
#   <output dir>/icons/<name>.svg            every "icon <name>" of the list
#   <output dir>/fonts/twemoji.woff2         the Twemoji COLR font as shipped
#   <output dir>/fonts/LICENSE.twemoji.md    its licence
# and sets, in the caller's scope, KARVI_UI_ICON_FILES (the icons' paths) and
# KARVI_UI_ASSET_PACKAGE_FILES (the package files used, for CMAKE_CONFIGURE_DEPENDS).
# It needs nothing but CMake itself, so the tests run it in script mode (cmake -P).

set(KARVI_FLUENT_PACKAGE "@fluentui/svg-icons")
set(KARVI_EMOJI_PACKAGE "twemoji-colr-font")

# The file name npm pack gives a package: "@scope/name" 1.2.3 -> scope-name-1.2.3.tgz
function(karvi_npm_package_file name version out)
    string(REGEX REPLACE "^@" "" file "${name}")
    string(REPLACE "/" "-" file "${file}")
    set(${out} "${file}-${version}.tgz" PARENT_SCOPE)
endfunction()

# The default asset cache, the folder scripts/fetch-ui-assets.sh fills.
function(karvi_default_ui_asset_cache out)
    if(NOT "$ENV{KARVI_UI_ASSET_CACHE}" STREQUAL "")
        set(cache "$ENV{KARVI_UI_ASSET_CACHE}")
    elseif(NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
        set(cache "$ENV{XDG_CACHE_HOME}/karvi/ui-assets")
    elseif(WIN32 AND NOT "$ENV{LOCALAPPDATA}" STREQUAL "")
        set(cache "$ENV{LOCALAPPDATA}/karvi/ui-assets")
    else()
        set(cache "$ENV{HOME}/.cache/karvi/ui-assets")
    endif()
    file(TO_CMAKE_PATH "${cache}" cache)
    set(${out} "${cache}" PARENT_SCOPE)
endfunction()

# Unpacks the members of a package file into <dir>/package/..., again only when the package file
# or the members asked for changed. The members are checked by the caller.
function(karvi_unpack_package package_file sha256 members dir)
    set(stamp_text "${sha256};${members}")
    set(stamp "${dir}/unpacked.stamp")
    if(EXISTS "${stamp}")
        file(READ "${stamp}" previous)
        if(previous STREQUAL stamp_text)
            return()
        endif()
    endif()
    file(REMOVE_RECURSE "${dir}")
    file(MAKE_DIRECTORY "${dir}")
    # A member missing from the package fails the unpacking; the caller names what is missing.
    execute_process(COMMAND "${CMAKE_COMMAND}" -E tar xzf "${package_file}" ${members}
        WORKING_DIRECTORY "${dir}" RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
    if(result EQUAL 0)
        file(WRITE "${stamp}" "${stamp_text}")
    endif()
endfunction()

function(karvi_stage_ui_assets list cache out_dir)
    string(CONCAT fetch_hint "run scripts/ensure-packages.sh to fetch them "
        "(KARVI_UI_ASSET_CACHE=${cache} scripts/fetch-ui-assets.sh fetches into this folder)")
    file(STRINGS "${list}" lines)
    set(icons)
    set(packages)
    foreach(line IN LISTS lines)
        string(STRIP "${line}" line)
        if(line STREQUAL "" OR line MATCHES "^#")
            continue()
        endif()
        string(REGEX REPLACE "[ \t]+" ";" fields "${line}")
        list(LENGTH fields count)
        list(GET fields 0 kind)
        if(kind STREQUAL "icon" AND count EQUAL 2)
            list(GET fields 1 name)
            if(NOT name MATCHES "^[a-z0-9_]+$")
                message(FATAL_ERROR "${list}: '${name}' is not a Fluent icon name")
            endif()
            list(APPEND icons "${name}")
        elseif(kind STREQUAL "npm" AND count EQUAL 4)
            list(GET fields 1 name)
            list(GET fields 2 version)
            list(GET fields 3 sha256)
            if(NOT sha256 MATCHES "^[0-9a-f]+$")
                message(FATAL_ERROR "${list}: '${sha256}' is not a SHA-256 (${name})")
            endif()
            list(APPEND packages "${name}")
            set("version_${name}" "${version}")
            set("sha256_${name}" "${sha256}")
        else()
            message(FATAL_ERROR "${list}: cannot read the line '${line}'")
        endif()
    endforeach()
    foreach(required IN ITEMS "${KARVI_FLUENT_PACKAGE}" "${KARVI_EMOJI_PACKAGE}")
        if(NOT required IN_LIST packages)
            message(FATAL_ERROR "${list} names no version of the npm package ${required}")
        endif()
    endforeach()
    list(REMOVE_DUPLICATES icons)

    # Every package file is there and is the one pinned.
    set(package_files)
    foreach(name IN LISTS packages)
        karvi_npm_package_file("${name}" "${version_${name}}" file)
        set(path "${cache}/${file}")
        if(NOT EXISTS "${path}")
            message(FATAL_ERROR "UI assets missing: ${path} (npm ${name}@${version_${name}}) is not in "
                "the asset cache: ${fetch_hint}.")
        endif()
        file(SHA256 "${path}" actual)
        if(NOT actual STREQUAL sha256_${name})
            message(FATAL_ERROR "UI assets: ${path} has SHA-256 ${actual}, ${list} pins "
                "${sha256_${name}} for ${name}@${version_${name}}: delete it and ${fetch_hint}.")
        endif()
        set("file_${name}" "${path}")
        list(APPEND package_files "${path}")
    endforeach()

    # The Fluent icons, 20 px regular, as <name>.svg. The package ships no licence file: its
    # package.json names the licence, and the notice compiled in (ui/account/license_notices.cpp) is MIT's.
    set(fluent_dir "${out_dir}/npm/fluentui-svg-icons")
    set(members "package/package.json")
    foreach(name IN LISTS icons)
        list(APPEND members "package/icons/${name}_20_regular.svg")
    endforeach()
    karvi_unpack_package("${file_${KARVI_FLUENT_PACKAGE}}" "${sha256_${KARVI_FLUENT_PACKAGE}}" "${members}"
        "${fluent_dir}")
    file(READ "${fluent_dir}/package/package.json" manifest)
    string(JSON license ERROR_VARIABLE json_error GET "${manifest}" license)
    if(NOT license STREQUAL "MIT")
        message(FATAL_ERROR "${KARVI_FLUENT_PACKAGE}@${version_${KARVI_FLUENT_PACKAGE}} is licensed "
            "'${license}', not MIT: the notice in app/ui/account/license_notices.cpp must say so first")
    endif()
    foreach(name IN LISTS icons)
        if(NOT EXISTS "${fluent_dir}/package/icons/${name}_20_regular.svg")
            message(FATAL_ERROR "${list}: the icon '${name}' is not in ${KARVI_FLUENT_PACKAGE}@"
                "${version_${KARVI_FLUENT_PACKAGE}} (no icons/${name}_20_regular.svg)")
        endif()
    endforeach()
    set(icon_files)
    file(MAKE_DIRECTORY "${out_dir}/icons")
    foreach(name IN LISTS icons)
        file(COPY_FILE "${fluent_dir}/package/icons/${name}_20_regular.svg" "${out_dir}/icons/${name}.svg"
            ONLY_IF_DIFFERENT)
        list(APPEND icon_files "${out_dir}/icons/${name}.svg")
    endforeach()

    # The Twemoji font as shipped and its licence (the build converts the font to TrueType).
    set(emoji_dir "${out_dir}/npm/twemoji-colr-font")
    karvi_unpack_package("${file_${KARVI_EMOJI_PACKAGE}}" "${sha256_${KARVI_EMOJI_PACKAGE}}"
        "package/twemoji.woff2;package/LICENSE" "${emoji_dir}")
    foreach(member IN ITEMS twemoji.woff2 LICENSE)
        if(NOT EXISTS "${emoji_dir}/package/${member}")
            message(FATAL_ERROR "${KARVI_EMOJI_PACKAGE}@${version_${KARVI_EMOJI_PACKAGE}} has no ${member}")
        endif()
    endforeach()
    file(MAKE_DIRECTORY "${out_dir}/fonts")
    file(COPY_FILE "${emoji_dir}/package/twemoji.woff2" "${out_dir}/fonts/twemoji.woff2" ONLY_IF_DIFFERENT)
    file(COPY_FILE "${emoji_dir}/package/LICENSE" "${out_dir}/fonts/LICENSE.twemoji.md" ONLY_IF_DIFFERENT)

    set(KARVI_UI_ICON_FILES "${icon_files}" PARENT_SCOPE)
    set(KARVI_UI_ASSET_PACKAGE_FILES "${package_files}" PARENT_SCOPE)
endfunction()
