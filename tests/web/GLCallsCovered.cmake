# Checks that every GL and GLU function that the game's objects call is one that the web layer's
# objects define: a call that Emscripten's WebGL library answers instead would link, bypass the
# layer's batches and change state under them.
#
#   cmake -DNM=<llvm-nm> -DGAME=<object>|... -DLAYER=<object>|... -P GLCallsCovered.cmake
string(REPLACE "|" ";" game "${GAME}")
string(REPLACE "|" ";" layer "${LAYER}")

function(gl_symbols result)
    execute_process(COMMAND ${NM} ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out
                    ERROR_VARIABLE err)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${NM} failed: ${err}")
    endif()
    string(REGEX MATCHALL "[ \t](glu?[A-Z][A-Za-z0-9]*)\n" found "${out}")
    list(TRANSFORM found STRIP)
    list(REMOVE_DUPLICATES found)
    set(${result} ${found} PARENT_SCOPE)
endfunction()

gl_symbols(called -u ${game})
gl_symbols(defined --defined-only ${layer})
if(NOT called)
    message(FATAL_ERROR "No GL call found in ${game}")
endif()
set(missing ${called})
list(REMOVE_ITEM missing ${defined})
if(missing)
    message(FATAL_ERROR "GL calls of the game that the web layer lacks: ${missing}")
endif()
list(LENGTH called n)
message(STATUS "All ${n} GL and GLU calls of the game are the web layer's")
