# Compiles every Win32-only source with the MinGW cross compiler (syntax and semantics, no link),
# and every resource script with the MinGW resource compiler.
# Inputs: MINGW_CXX (the compiler), MINGW_WINDRES (the resource compiler, optional), SOURCE_DIRS,
# OUTPUT_DIR (for the compiled resources).
set(sources "")
foreach(dir ${SOURCE_DIRS})
    file(GLOB found ${dir}/*.cpp)
    list(APPEND sources ${found})
endforeach()
set(failed "")
foreach(source ${sources})
    execute_process(
        COMMAND ${MINGW_CXX} -std=c++20 -Wall -Wextra -Werror -DUNICODE -D_UNICODE -fsyntax-only ${source}
        RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT result EQUAL 0)
        list(APPEND failed ${source})
        message("${source}:\n${out}${err}")
    else()
        message(STATUS "compiles for Windows: ${source}")
    endif()
endforeach()
set(resources "")
foreach(dir ${SOURCE_DIRS})
    file(GLOB found ${dir}/*.rc)
    list(APPEND resources ${found})
endforeach()
if(resources AND NOT MINGW_WINDRES)
    message(FATAL_ERROR "x86_64-w64-mingw32-windres is missing: resource scripts cannot be checked")
endif()
foreach(resource ${resources})
    get_filename_component(resource_dir ${resource} DIRECTORY)
    get_filename_component(resource_name ${resource} NAME_WE)
    # As the product build compiles it: with the manifest embedded (MinGW links no manifest of its own).
    execute_process(
        COMMAND ${MINGW_WINDRES} -DKARVI_EMBED_MANIFEST -I ${resource_dir} ${resource}
            -o ${OUTPUT_DIR}/${resource_name}.res.o
        RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT result EQUAL 0)
        list(APPEND failed ${resource})
        message("${resource}:\n${out}${err}")
    else()
        message(STATUS "compiles for Windows: ${resource}")
    endif()
endforeach()
list(APPEND sources ${resources})
list(LENGTH sources count)
if(failed)
    message(FATAL_ERROR "Win32 sources that do not compile: ${failed}")
endif()
message(STATUS "${count} Win32 source(s) and resource script(s) checked")
