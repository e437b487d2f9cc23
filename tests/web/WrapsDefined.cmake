# Checks the web program's --wrap link options against the shell's __wrap_ functions: each
# wrapped name has its __wrap_ function, and each __wrap_ function is wrapped. The linker says
# neither: a __wrap_ function left without its option is never called, and an option left
# without its function sends the program's calls to an undefined symbol only when some object
# makes one.
#
#   cmake -DNM=<llvm-nm> -DOPTIONS=<option>|... -DOBJECTS=<object or archive>|... -P WrapsDefined.cmake
string(REPLACE "|" ";" objects "${OBJECTS}")

string(REGEX MATCHALL "--wrap=[A-Za-z0-9_]+" options "${OPTIONS}")
list(TRANSFORM options REPLACE "^--wrap=" "")
list(REMOVE_DUPLICATES options)
if(NOT options)
    message(FATAL_ERROR "No --wrap option in the link options: ${OPTIONS}")
endif()

execute_process(COMMAND ${NM} --defined-only ${objects} RESULT_VARIABLE status
                OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} failed: ${err}")
endif()
string(REGEX MATCHALL "[ \t]__wrap_[A-Za-z0-9_]+\n" defined "${out}")
list(TRANSFORM defined STRIP)
list(TRANSFORM defined REPLACE "^__wrap_" "")
list(REMOVE_DUPLICATES defined)

set(unwritten ${options})
if(defined)
    list(REMOVE_ITEM unwritten ${defined})
endif()
set(unwrapped ${defined})
list(REMOVE_ITEM unwrapped ${options})
if(unwritten)
    message(SEND_ERROR "Wrapped at the link, without a __wrap_ function: ${unwritten}")
endif()
if(unwrapped)
    message(SEND_ERROR "__wrap_ functions without their --wrap option: ${unwrapped}")
endif()
if(unwritten OR unwrapped)
    message(FATAL_ERROR "The --wrap options and the __wrap_ functions differ")
endif()
list(LENGTH options n)
message(STATUS "All ${n} wrapped calls have their __wrap_ functions: ${options}")
