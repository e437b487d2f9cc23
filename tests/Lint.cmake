# Lints the tracked sources: the Python files (*.py, and the scripts whose first line names
# python) with pyflakes, or the C++ files (*.cpp, *.h) with clang-format's check against
# .clang-format. Fails on any report.
#
#   cmake -DSOURCE=<source tree> -DGIT=<git> -DPYFLAKES=<pyflakes3> -P Lint.cmake
#   cmake -DSOURCE=<source tree> -DGIT=<git> -DCLANG_FORMAT=<clang-format> -P Lint.cmake
#
# The files are those git tracks; a tree that is no git checkout (a source tarball) has every
# file outside the build folders.
cmake_minimum_required(VERSION 3.16)
if(GIT AND EXISTS ${SOURCE}/.git)
    execute_process(COMMAND ${GIT} -C ${SOURCE} ls-files OUTPUT_VARIABLE files
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "git ls-files failed in ${SOURCE}")
    endif()
    string(REPLACE "\n" ";" files "${files}")
else()
    file(GLOB_RECURSE files RELATIVE ${SOURCE} ${SOURCE}/*)
    list(FILTER files EXCLUDE REGEX "^(build[^/]*|out)/")
endif()

set(chosen)
foreach(file IN LISTS files)
    if(NOT file OR NOT EXISTS ${SOURCE}/${file} OR IS_DIRECTORY ${SOURCE}/${file})
        continue()
    endif()
    if(PYFLAKES)
        if(file MATCHES "\\.py$")
            list(APPEND chosen ${file})
        elseif(NOT file MATCHES "\\.[A-Za-z0-9]+$")
            file(STRINGS ${SOURCE}/${file} first LIMIT_COUNT 1 LIMIT_INPUT 200)
            if(first MATCHES "^#!.*python")
                list(APPEND chosen ${file})
            endif()
        endif()
    elseif(file MATCHES "\\.(cpp|h)$")
        list(APPEND chosen ${file})
    endif()
endforeach()
if(NOT chosen)
    message(FATAL_ERROR "No files to lint in ${SOURCE}")
endif()

if(PYFLAKES)
    set(command ${PYFLAKES})
else()
    set(command ${CLANG_FORMAT} --dry-run --Werror)
endif()
list(LENGTH chosen count)
message(STATUS "${count} files: ${chosen}")
execute_process(COMMAND ${command} ${chosen} WORKING_DIRECTORY ${SOURCE}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0 OR NOT out STREQUAL "")
    message(FATAL_ERROR "${command} reports:\n${out}")
endif()
