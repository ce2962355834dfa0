# Compiles every Win32-only source with the MinGW cross compiler (syntax and semantics, no link).
# Inputs: MINGW_CXX (the compiler), SOURCE_DIRS.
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
list(LENGTH sources count)
if(failed)
    message(FATAL_ERROR "Win32 sources that do not compile: ${failed}")
endif()
message(STATUS "${count} Win32 source(s) checked")
