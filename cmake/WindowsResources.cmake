# The Windows program's resources and link flags: the game's icon, made from docs/tolvane.svg at
# build time, and the version details, compiled from one .rc with the toolchain's resource
# compiler; and ASLR and DEP asked for by name, so that no linker's defaults decide them.

enable_language(RC)

find_program(TOLVANE_RSVG_CONVERT rsvg-convert)
find_program(TOLVANE_ICOTOOL icotool)
if(NOT TOLVANE_RSVG_CONVERT OR NOT TOLVANE_ICOTOOL)
    message(FATAL_ERROR "The Windows program's icon is made with rsvg-convert (Debian's "
                        "librsvg2-bin) and icotool (icoutils); install them")
endif()

set(dir ${PROJECT_BINARY_DIR}/windows)
set(TOLVANE_ICON ${dir}/tolvane.ico)
# Explorer picks the size it needs; 256 px stays a PNG in the icon, as Windows expects.
set(TOLVANE_ICON_SIZES 16 24 32 48 64 256)
set(render)
set(pngs)
set(pictures)
foreach(size IN LISTS TOLVANE_ICON_SIZES)
    set(png ${dir}/icon-${size}.png)
    list(APPEND pngs ${png})
    list(APPEND render COMMAND ${TOLVANE_RSVG_CONVERT} -w ${size} -h ${size} -o ${png}
                       ${PROJECT_SOURCE_DIR}/docs/tolvane.svg)
    if(size EQUAL 256)
        list(APPEND pictures --raw=${png})
    else()
        list(APPEND pictures ${png})
    endif()
endforeach()
add_custom_command(OUTPUT ${TOLVANE_ICON} BYPRODUCTS ${pngs} ${render}
                   COMMAND ${TOLVANE_ICOTOOL} -c -o ${TOLVANE_ICON} ${pictures}
                   DEPENDS ${PROJECT_SOURCE_DIR}/docs/tolvane.svg
                   COMMENT "Making the Windows icon from docs/tolvane.svg" VERBATIM)

# Windows takes four numbers; a version of fewer parts gets zeros.
set(TOLVANE_RC_VERSION ${PROJECT_VERSION_MAJOR})
foreach(part MINOR PATCH TWEAK)
    if("${PROJECT_VERSION_${part}}" STREQUAL "")
        string(APPEND TOLVANE_RC_VERSION ",0")
    else()
        string(APPEND TOLVANE_RC_VERSION ",${PROJECT_VERSION_${part}}")
    endif()
endforeach()
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE TOLVANE_COPYRIGHT REGEX "^Copyright " LIMIT_COUNT 1)
configure_file(${CMAKE_CURRENT_LIST_DIR}/windows/tolvane.rc.in ${dir}/tolvane.rc @ONLY)

# CMake does not see the icon that the .rc names.
set_source_files_properties(${dir}/tolvane.rc PROPERTIES OBJECT_DEPENDS ${TOLVANE_ICON})
target_sources(tolvane PRIVATE ${dir}/tolvane.rc ${TOLVANE_ICON})

if(MSVC)
    target_link_options(tolvane PRIVATE /DYNAMICBASE /NXCOMPAT /HIGHENTROPYVA)
else()
    target_link_options(tolvane PRIVATE LINKER:--dynamicbase,--nxcompat,--high-entropy-va)
endif()
