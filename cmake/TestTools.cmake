# Suites of the real program need outside tools. A suite whose tools are missing is left out with
# one line saying why, so that a packager's plain build and ctest still work.
#
#   tolvane_find_tools(<suite> <result-var> <tool>...)
#
# Finds each tool into TOLVANE_TOOL_<TOOL> (upper case, other characters as _) and sets
# <result-var> to TRUE when all are found; otherwise to FALSE, with the message
# "Leaving out the <suite> tests: <tool> ... not found".
function(tolvane_find_tools suite result)
    set(missing)
    foreach(tool IN LISTS ARGN)
        string(TOUPPER "${tool}" var)
        string(MAKE_C_IDENTIFIER "TOLVANE_TOOL_${var}" var)
        # Debian's own tools first: a python3 or node of another installation lacks its modules.
        find_program(${var} NAMES ${tool} PATHS /usr/bin /usr/sbin /sbin NO_DEFAULT_PATH)
        if(NOT ${var})
            find_program(${var} NAMES ${tool})
        endif()
        if(NOT ${var})
            list(APPEND missing ${tool})
        endif()
    endforeach()
    if(missing)
        list(JOIN missing ", " names)
        message(STATUS "Leaving out the ${suite} tests: ${names} not found")
        set(${result} FALSE PARENT_SCOPE)
    else()
        set(${result} TRUE PARENT_SCOPE)
    endif()
endfunction()

# The names of the test_* methods in a Python unittest script, one CTest test each, so that a new
# method runs without being listed anywhere else; a script with none stops the configure.
#
#   tolvane_test_methods(<script> <result-var>)
function(tolvane_test_methods script result)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${script})
    file(STRINGS ${script} methods REGEX "^    def test_[A-Za-z0-9_]+\\(self")
    if(NOT methods)
        message(FATAL_ERROR "No test methods found in ${script}")
    endif()
    list(TRANSFORM methods REPLACE "^    def test_([A-Za-z0-9_]+)\\(.*" "\\1")
    set(${result} ${methods} PARENT_SCOPE)
endfunction()
