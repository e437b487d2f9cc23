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
    tolvane_python_tests(${TOLVANE_E2E_DIR}/test_game.py GameTest PREFIX ${prefix}. LABELS ${label}
                         ARGS --program ${ARG_PROGRAM} --out ${CMAKE_BINARY_DIR}/${prefix}
                              ${ARG_ARGS}
                         EXCEPT ${ARG_EXCEPT} TIMEOUT ${ARG_TIMEOUT} PROCESSORS ${ARG_PROCESSORS})
endfunction()
