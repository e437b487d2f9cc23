# Makes the Debian package afresh into OUT as a packager builds it: the program compiled anew in a
# tree of its own with Debian's hardening flags from dpkg-buildflags, then packed by CPack.
#
#   cmake -DSOURCE=... -DTREE=... -DOUT=... -DCXX=... -DGENERATOR=... -DBUILDFLAGS=...
#         -DMAINTAINER=... -DSCREENSHOT_URL=... -P BuildPackage.cmake
#
# The tree of the tests and benchmarks keeps its own flags; this one adds only what Debian adds.
file(REMOVE_RECURSE "${OUT}" "${TREE}")

# Every hardening feature, as Debian's own packages ask with hardening=+all; the flags are read in
# the source folder, where dpkg-buildflags maps it to "." in the debugging information.
foreach(var CXXFLAGS CPPFLAGS LDFLAGS)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                            "${BUILDFLAGS}" --get ${var}
                    WORKING_DIRECTORY "${SOURCE}" OUTPUT_VARIABLE ${var} RESULT_VARIABLE status
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "dpkg-buildflags --get ${var} failed with ${status}")
    endif()
endforeach()
message(STATUS "CXXFLAGS=${CXXFLAGS}\nCPPFLAGS=${CPPFLAGS}\nLDFLAGS=${LDFLAGS}")

# CMake reads no CPPFLAGS, so they go with the compiler's flags, as debhelper passes them. The
# Release type's -O3 comes after dpkg-buildflags' -O2 and wins, as in the tested build.
execute_process(COMMAND ${CMAKE_COMMAND} -S "${SOURCE}" -B "${TREE}" -G "${GENERATOR}"
                        -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
                        "-DCMAKE_CXX_COMPILER=${CXX}"
                        "-DCMAKE_CXX_FLAGS=${CXXFLAGS} ${CPPFLAGS}"
                        "-DCMAKE_EXE_LINKER_FLAGS=${LDFLAGS}"
                        "-DTOLVANE_PACKAGE_MAINTAINER=${MAINTAINER}"
                        "-DTOLVANE_SCREENSHOT_URL=${SCREENSHOT_URL}"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "configuring the package's build failed with ${status}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build "${TREE}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "the package's build failed with ${status}")
endif()

execute_process(COMMAND "${CPACK}" --config "${TREE}/CPackConfig.cmake" -B "${OUT}"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "cpack failed with ${status}")
endif()
file(GLOB debs "${OUT}/*.deb")
list(LENGTH debs count)
if(NOT count EQUAL 1)
    message(FATAL_ERROR "cpack made ${count} packages, not one: ${debs}")
endif()
