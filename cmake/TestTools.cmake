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

# The tree's tests/ folder, found from this file, so that a project of its own in a folder of
# tests/ (tests/debian) gives its scripts the same path.
get_filename_component(TOLVANE_TESTS_DIR ${CMAKE_CURRENT_LIST_DIR}/../tests ABSOLUTE)

# How a test runs a Python script of tests/ (after python3 is found): with tests/ on PYTHONPATH,
# for the support package, and no bytecode written into the source tree.
#
#   tolvane_python_command(<result-var>)
function(tolvane_python_command result)
    set(${result} ${CMAKE_COMMAND} -E env PYTHONPATH=${TOLVANE_TESTS_DIR}
        PYTHONDONTWRITEBYTECODE=1 ${TOLVANE_TOOL_PYTHON3} PARENT_SCOPE)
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

# One CTest test for each test_* method of a Python unittest script, named <prefix><name> and run
# as `python3 <script> <args> <class>.test_<name>` by tolvane_python_command:
#
#   tolvane_python_tests(<script> <class> PREFIX <prefix> LABELS <label>...
#                        [ARGS <arg>...] [ENV <var=value>...] [ONLY <name>...] [EXCEPT <name>...]
#                        [TIMEOUT <s>] [PROCESSORS <n>] [PROPERTIES <property> <value>...])
#
# ONLY keeps the named methods alone; EXCEPT leaves the named ones out (the caller says why), and
# a name in either that the script lacks stops the configure. TIMEOUT is 120 s and PROCESSORS 1
# unless given; PROPERTIES go to every test as they are.
function(tolvane_python_tests script class)
    cmake_parse_arguments(ARG "" "PREFIX;TIMEOUT;PROCESSORS"
                          "LABELS;ARGS;ENV;ONLY;EXCEPT;PROPERTIES" ${ARGN})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    if(NOT ARG_PROCESSORS)
        set(ARG_PROCESSORS 1)
    endif()
    tolvane_test_methods(${script} names)
    foreach(name IN LISTS ARG_ONLY ARG_EXCEPT)
        if(NOT name IN_LIST names)
            message(FATAL_ERROR "No test method test_${name} in ${script}")
        endif()
    endforeach()
    if(DEFINED ARG_ONLY)
        set(names ${ARG_ONLY})
    endif()
    if(ARG_EXCEPT)
        list(REMOVE_ITEM names ${ARG_EXCEPT})
    endif()
    tolvane_python_command(python)
    if(ARG_ENV)
        list(INSERT python 3 ${ARG_ENV})  # after `cmake -E env`
    endif()
    foreach(name IN LISTS names)
        add_test(NAME ${ARG_PREFIX}${name}
                 COMMAND ${python} ${script} ${ARG_ARGS} ${class}.test_${name})
        set_tests_properties(${ARG_PREFIX}${name} PROPERTIES LABELS "${ARG_LABELS}"
                             TIMEOUT ${ARG_TIMEOUT} PROCESSORS ${ARG_PROCESSORS} ${ARG_PROPERTIES})
    endforeach()
endfunction()
