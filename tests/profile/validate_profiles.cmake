# Runs the profile tests with KARVI_PROFILE_OUTPUT_DIR set, so each profile they build is saved, then
# validates every saved profile against the core's configuration schema.
file(REMOVE_RECURSE "${OUTPUT_DIR}")
file(MAKE_DIRECTORY "${OUTPUT_DIR}")
set(ENV{KARVI_PROFILE_OUTPUT_DIR} "${OUTPUT_DIR}")
execute_process(COMMAND "${TESTS}" --gtest_brief=1 RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "profile_tests failed (${result}); see the profile tests for the reason")
endif()
file(GLOB outputs "${OUTPUT_DIR}/*.json")
list(LENGTH outputs count)
if(count EQUAL 0)
    message(FATAL_ERROR "the profile tests saved no profile to validate")
endif()
set(schema "${PREFIX}/node_modules/meta-json-schema/schemas/meta-json-schema.json")
set(ajv "${PREFIX}/node_modules/ajv-cli/dist/index.js")
execute_process(
    COMMAND "${NODE}" "${ajv}" validate --spec=draft7 --strict=false --all-errors --errors=text
        -s "${schema}" -d "${OUTPUT_DIR}/*.json"
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)

if(NOT result EQUAL 0)
    message(FATAL_ERROR "profiles rejected by the core's schema:\n${out}\n${err}")
endif()
message(STATUS "${count} runtime profiles valid against the core's schema")
