# Registers the end-to-end tests of test_game.py, one CTest test per test_* method found in it.
#
#   tolvane_add_e2e_tests(<prefix> <label> PROGRAM <program> [TIMEOUT <s>] [PROCESSORS <n>]
#                         [ARGS <arg>...] [EXCEPT <name>...])
#
# Each test is <prefix>.<name> for GameTest.test_<name>, run by TOLVANE_TOOL_PYTHON3 with
# --program <program>, logs and pictures in <build>/<prefix>, and ARGS passed on to test_game.py.
# EXCEPT names the tests that do not apply to this program; the caller says why. PROCESSORS is
# what CTest counts for each test against its -j (1 unless given).
set(TOLVANE_E2E_DIR ${CMAKE_CURRENT_LIST_DIR})

function(tolvane_add_e2e_tests prefix label)
    cmake_parse_arguments(ARG "" "PROGRAM;TIMEOUT;PROCESSORS" "ARGS;EXCEPT" ${ARGN})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    if(NOT ARG_PROCESSORS)
        set(ARG_PROCESSORS 1)
    endif()
    set(script ${TOLVANE_E2E_DIR}/test_game.py)
    tolvane_test_methods(${script} names)
    foreach(name IN LISTS names)
        if(name IN_LIST ARG_EXCEPT)
            list(REMOVE_ITEM ARG_EXCEPT ${name})
            continue()
        endif()
        add_test(NAME ${prefix}.${name}
                 COMMAND ${TOLVANE_TOOL_PYTHON3} ${script} --program ${ARG_PROGRAM}
                         --out ${CMAKE_BINARY_DIR}/${prefix} ${ARG_ARGS} GameTest.test_${name})
        set_tests_properties(${prefix}.${name} PROPERTIES LABELS ${label} TIMEOUT ${ARG_TIMEOUT}
                             PROCESSORS ${ARG_PROCESSORS})
    endforeach()
    if(ARG_EXCEPT)
        message(FATAL_ERROR "No test methods ${ARG_EXCEPT} in ${script} to leave out")
    endif()
endfunction()
