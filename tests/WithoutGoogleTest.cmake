# Fails unless a build configured without GoogleTest registers every test of this build but the
# GoogleTest ones: a folder whose tools are missing must leave out its own suite alone.
#   cmake -DBUILD=<this build> -DSCRATCH=<folder> -DSOURCE=<source> -DGENERATOR=<generator>
#         -DOPTIONS=<cache option>|... -P WithoutGoogleTest.cmake

# The tests of a build folder, by name, and those of them that GoogleTest runs.
function(list_tests dir names gtests)
    execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --show-only=json-v1 WORKING_DIRECTORY ${dir}
                    OUTPUT_VARIABLE json RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "ctest could not list the tests of ${dir}")
    endif()
    set(all)
    set(gtest)
    string(JSON count LENGTH "${json}" tests)
    if(count GREATER 0)
        math(EXPR last "${count} - 1")
        foreach(i RANGE ${last})
            string(JSON name GET "${json}" tests ${i} name)
            string(JSON command ERROR_VARIABLE none GET "${json}" tests ${i} command)
            list(APPEND all ${name})
            if(command MATCHES "--gtest_filter=")
                list(APPEND gtest ${name})
            endif()
        endforeach()
    endif()
    set(${names} ${all} PARENT_SCOPE)
    set(${gtests} ${gtest} PARENT_SCOPE)
endfunction()

string(REPLACE "|" ";" OPTIONS "${OPTIONS}")
file(REMOVE_RECURSE ${SCRATCH})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${SCRATCH} -G ${GENERATOR} ${OPTIONS}
                        -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
                OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "The configure without GoogleTest failed:\n${output}")
endif()
if(NOT output MATCHES "Leaving out the unit tests of the game: GoogleTest not found")
    message(FATAL_ERROR "The configure found GoogleTest although it was told not to:\n${output}")
endif()

list_tests(${BUILD} expected gtests)
list_tests(${SCRATCH} found found_gtests)
if(NOT gtests)
    message(FATAL_ERROR "${BUILD} has no GoogleTest tests to leave out: build it first")
endif()
if(found_gtests)
    message(FATAL_ERROR "Registered without GoogleTest: ${found_gtests}")
endif()
# This test too is of a build with GoogleTest alone.
list(REMOVE_ITEM expected ${gtests} suites_without_googletest)
set(missing ${expected})
list(REMOVE_ITEM missing ${found})
if(missing)
    list(JOIN missing "\n  " missing)
    message(FATAL_ERROR "Left out without GoogleTest:\n  ${missing}")
endif()
list(LENGTH expected kept)
list(LENGTH gtests left)
message(STATUS "Without GoogleTest: ${kept} tests kept, ${left} GoogleTest tests left out")
file(REMOVE_RECURSE ${SCRATCH})
