# The web site of a link of the game: tolvane_web_site(<target> <site folder>) assembles the
# target's tolvane.js and tolvane.wasm, the page, the manifest, the worker and the icons into the
# folder after every build that changes one of them, with names by content
# (platform/web/Site.cmake). The icons are drawn from docs/tolvane.svg, as the Linux ones are.

find_program(TOLVANE_RSVG_CONVERT rsvg-convert NO_CMAKE_FIND_ROOT_PATH)
find_program(TOLVANE_GZIP gzip NO_CMAKE_FIND_ROOT_PATH)
if(NOT TOLVANE_RSVG_CONVERT)
    message(FATAL_ERROR "The web site's icons need rsvg-convert (Debian's librsvg2-bin)")
endif()
if(NOT TOLVANE_GZIP)
    message(STATUS "The web site goes without .gz files: gzip not found")
    set(TOLVANE_GZIP "")
endif()

set(TOLVANE_WEB_ICONS ${CMAKE_BINARY_DIR}/web-icons)
set(svg ${PROJECT_SOURCE_DIR}/docs/tolvane.svg)
# Included from the top, so that every folder's sites share these icons.
# Name, size, and the picture's size and margin within it: the maskable icon keeps the picture
# within the middle 80 % circle that any mask leaves, on white; the Apple one has no
# transparency, which Apple's home screen would turn black.
set(icons "icon-192.png 192 192 0" "icon-512.png 512 512 0" "icon-maskable-512.png 512 290 111"
          "apple-touch-icon.png 180 180 0")
set(TOLVANE_WEB_ICON_FILES)
foreach(icon IN LISTS icons)
    separate_arguments(icon)
    list(GET icon 0 name)
    list(GET icon 1 size)
    list(GET icon 2 picture)
    list(GET icon 3 margin)
    set(options -w ${picture} -h ${picture})
    if(NOT margin EQUAL 0 OR name MATCHES apple)
        list(APPEND options --page-width ${size} --page-height ${size} --left ${margin}
             --top ${margin} -b "#ffffff")
    endif()
    add_custom_command(OUTPUT ${TOLVANE_WEB_ICONS}/${name}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${TOLVANE_WEB_ICONS}
        COMMAND ${TOLVANE_RSVG_CONVERT} ${options} -o ${TOLVANE_WEB_ICONS}/${name} ${svg}
        DEPENDS ${svg} VERBATIM)
    list(APPEND TOLVANE_WEB_ICON_FILES ${TOLVANE_WEB_ICONS}/${name})
endforeach()
add_custom_target(tolvane_web_icons DEPENDS ${TOLVANE_WEB_ICON_FILES})

function(tolvane_web_site target site)
    set(web ${PROJECT_SOURCE_DIR}/platform/web)
    set(svg ${PROJECT_SOURCE_DIR}/docs/tolvane.svg)
    set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}-site.stamp)
    get_target_property(game ${target} RUNTIME_OUTPUT_DIRECTORY)
    add_custom_command(OUTPUT ${stamp}
        COMMAND ${CMAKE_COMMAND} -DGAME=${game} -DSOURCE=${web} -DSVG=${svg}
                -DICONS=${TOLVANE_WEB_ICONS} -DGZIP=${TOLVANE_GZIP} -DSITE=${site}
                -P ${web}/Site.cmake
        COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
        DEPENDS ${target} $<TARGET_FILE:${target}> ${web}/Site.cmake ${web}/index.html
                ${web}/sw.js ${web}/manifest.webmanifest ${svg} ${TOLVANE_WEB_ICON_FILES}
        COMMENT "Assembling the web site in ${site}" VERBATIM)
    add_custom_target(${target}_site ALL DEPENDS ${stamp})
    add_dependencies(${target}_site tolvane_web_icons)
endfunction()
