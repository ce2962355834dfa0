# Installs the schema of the core's configuration and the validator into PREFIX, unless they are
# there already. Install scripts of the packages are not run: nothing of them needs building.
if(NOT NPM)
    message(FATAL_ERROR "npm not found: install Node.js with npm (scripts/packages/profile.txt)")
endif()
if(EXISTS "${PREFIX}/node_modules/meta-json-schema/schemas/meta-json-schema.json"
   AND EXISTS "${PREFIX}/node_modules/ajv-cli/dist/index.js")
    message(STATUS "schema tools already installed in ${PREFIX}")
    return()
endif()
file(MAKE_DIRECTORY "${PREFIX}")
execute_process(
    COMMAND "${NPM}" install --prefix "${PREFIX}" --no-audit --no-fund --ignore-scripts ${PACKAGES}
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "npm install of ${PACKAGES} failed (${result}): is the npm registry reachable?")
endif()
