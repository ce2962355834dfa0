# The check the UI asset tests share: expect(<text of an if() condition> <what it means>) reports a
# condition that does not hold and counts it in `failures`; expect_done() fails the test if any did.
set(failures 0)
macro(expect condition what)
    cmake_language(EVAL CODE "if(${condition})\nset(held TRUE)\nelse()\nset(held FALSE)\nendif()")
    if(NOT held)
        message(SEND_ERROR "FAILED: ${what}")
        math(EXPR failures "${failures} + 1")
    endif()
endmacro()

macro(expect_done)
    if(failures GREATER 0)
        message(FATAL_ERROR "${failures} check(s) failed")
    endif()
    message(STATUS "all checks passed")
endmacro()
