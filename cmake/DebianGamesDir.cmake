# Run by CPack on its staging tree before it makes the Debian package: the program moves from
# usr/bin to usr/games, where Debian's policy puts games, and the Debian changelog, where there
# is one, joins the upstream changelog.
file(GLOB_RECURSE programs LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*/bin/tolvane")
list(LENGTH programs count)
if(NOT count EQUAL 1)
    message(FATAL_ERROR "expected one bin/tolvane under ${CPACK_TEMPORARY_DIRECTORY}, found"
                        " ${count}")
endif()
get_filename_component(bin "${programs}" DIRECTORY)
get_filename_component(prefix "${bin}" DIRECTORY)
file(MAKE_DIRECTORY "${prefix}/games")
file(RENAME "${programs}" "${prefix}/games/tolvane")
file(GLOB left "${bin}/*")
if(NOT left)
    file(REMOVE_RECURSE "${bin}")
endif()

if(CPACK_TOLVANE_DEBIAN_CHANGELOG)
    file(GLOB docs LIST_DIRECTORIES true "${prefix}/share/doc/tolvane")
    if(NOT docs)
        message(FATAL_ERROR "no share/doc/tolvane under ${prefix}")
    endif()
    file(COPY "${CPACK_TOLVANE_DEBIAN_CHANGELOG}" DESTINATION "${docs}")
endif()
