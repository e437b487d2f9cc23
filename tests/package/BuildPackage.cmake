# Makes the Debian package afresh into OUT with CPack: cmake -DCPACK=... -DCONFIG_FILE=...
# -DCONFIG=... -DOUT=... -P BuildPackage.cmake
file(REMOVE_RECURSE "${OUT}")
execute_process(COMMAND "${CPACK}" --config "${CONFIG_FILE}" -C "${CONFIG}" -B "${OUT}"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "cpack failed with ${status}")
endif()
file(GLOB debs "${OUT}/*.deb")
list(LENGTH debs count)
if(NOT count EQUAL 1)
    message(FATAL_ERROR "cpack made ${count} packages, not one: ${debs}")
endif()
