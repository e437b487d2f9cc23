# Installation of the game with its man page, desktop entry, icons, AppStream file and licence,
# and the Debian package.

include(GNUInstallDirs)

install(TARGETS tolvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(NOT WIN32)
    # TOLVANE_APP_ID, the name by which desktops know the game, is set with the program.
    set(TOLVANE_PACKAGE_MAINTAINER "the tolvane authors <authors@tolvane.invalid>"
        CACHE STRING "Maintainer of the Debian package: name <address>")
    set(TOLVANE_SCREENSHOT_URL "https://tolvane.invalid/screenshot.png"
        CACHE STRING "Web address of docs/screenshot.png, for software centres")

    find_program(TOLVANE_GZIP gzip)
    find_program(TOLVANE_RSVG_CONVERT rsvg-convert)
    if(NOT TOLVANE_GZIP OR NOT TOLVANE_RSVG_CONVERT)
        message(FATAL_ERROR "gzip and rsvg-convert (Debian: librsvg2-bin) are needed to build the"
                            " man page and the icons")
    endif()

    # The page carries the version from project() so that it is written in one place only.
    # Debian wants pages and changelogs compressed, without a time stamp that changes each build.
    set(docs ${PROJECT_BINARY_DIR}/docs)
    configure_file(${PROJECT_SOURCE_DIR}/docs/tolvane.6 ${docs}/tolvane.6 @ONLY)
    configure_file(${PROJECT_SOURCE_DIR}/docs/${TOLVANE_APP_ID}.metainfo.xml
                   ${docs}/${TOLVANE_APP_ID}.metainfo.xml @ONLY)
    set(generated)
    foreach(pair IN ITEMS "${docs}/tolvane.6|tolvane.6.gz"
                          "${PROJECT_SOURCE_DIR}/docs/changelog|changelog.gz")
        string(REPLACE "|" ";" pair "${pair}")
        list(GET pair 0 from)
        list(GET pair 1 to)
        add_custom_command(OUTPUT ${docs}/${to}
            COMMAND ${TOLVANE_GZIP} -9 -n -c ${from} > ${docs}/${to}
            DEPENDS ${from} VERBATIM)
        list(APPEND generated ${docs}/${to})
    endforeach()

    # The Debian source package's revision and changelog: the package made here carries them as
    # well, so that the two packages hold the same files. A tree without debian/, as the upstream
    # tarball is, makes a package of the upstream version alone.
    set(TOLVANE_DEBIAN_REVISION "")
    set(debianChangelog ${PROJECT_SOURCE_DIR}/debian/changelog)
    if(EXISTS ${debianChangelog})
        file(STRINGS ${debianChangelog} latest LIMIT_COUNT 1)
        string(REPLACE "." "\\." escaped "${PROJECT_VERSION}")
        if(NOT latest MATCHES "^tolvane \\(${escaped}-([0-9A-Za-z.+~]+)\\) ")
            message(FATAL_ERROR "debian/changelog's latest entry is not for version"
                                " ${PROJECT_VERSION}: ${latest}")
        endif()
        set(TOLVANE_DEBIAN_REVISION ${CMAKE_MATCH_1})
        add_custom_command(OUTPUT ${docs}/changelog.Debian.gz
            COMMAND ${TOLVANE_GZIP} -9 -n -c ${debianChangelog} > ${docs}/changelog.Debian.gz
            DEPENDS ${debianChangelog} VERBATIM)
        list(APPEND generated ${docs}/changelog.Debian.gz)
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${debianChangelog})
    endif()

    # The PNG icons that menus and software centres take, rendered from the one SVG picture.
    set(icon_sizes 16 32 48 64 128 256)
    foreach(size IN LISTS icon_sizes)
        set(png ${PROJECT_BINARY_DIR}/icons/${size}x${size}/${TOLVANE_APP_ID}.png)
        add_custom_command(OUTPUT ${png}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/icons/${size}x${size}
            COMMAND ${TOLVANE_RSVG_CONVERT} -w ${size} -h ${size} -o ${png}
                    ${PROJECT_SOURCE_DIR}/docs/tolvane.svg
            DEPENDS ${PROJECT_SOURCE_DIR}/docs/tolvane.svg VERBATIM)
        list(APPEND generated ${png})
        install(FILES ${png}
                DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
    endforeach()
    add_custom_target(tolvane_data ALL DEPENDS ${generated})

    # Debian's machine-readable copyright file, made from LICENSE: its holder line and its text.
    file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
    if(NOT licence MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n(.*[^\n])\n*$")
        message(FATAL_ERROR "LICENSE has no line \"Copyright (c) ...\" before its text")
    endif()
    set(holder "${CMAKE_MATCH_1}")
    string(REPLACE "\n\n" "\n.\n" body "${CMAKE_MATCH_2}")
    string(REPLACE "\n" "\n " body "${body}")
    file(WRITE ${docs}/copyright
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
        "Upstream-Name: tolvane\n\n"
        "Files: *\nCopyright: ${holder}\nLicense: Expat\n\n"
        "License: Expat\n ${body}\n")

    install(FILES ${docs}/tolvane.6.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)
    install(FILES ${PROJECT_SOURCE_DIR}/docs/${TOLVANE_APP_ID}.desktop
            DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES ${docs}/${TOLVANE_APP_ID}.metainfo.xml
            DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
    install(FILES ${PROJECT_SOURCE_DIR}/docs/tolvane.svg
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
            RENAME ${TOLVANE_APP_ID}.svg)
    install(FILES ${docs}/copyright ${docs}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

    set(CPACK_GENERATOR DEB)
    set(CPACK_PACKAGE_NAME tolvane)
    set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
    set(CPACK_PACKAGE_VENDOR "the tolvane authors")
    set(CPACK_PACKAGE_CONTACT "${TOLVANE_PACKAGE_MAINTAINER}")
    # Debian's synopsis is a phrase without an article; the long text is in lines of fewer than
    # 80 characters.
    set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "two-dimensional physics game with a ball and a cannon")
    string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
        "Tolvane is a small game in one window: a blue ball falls, bounces off the"
        "edges and spins; a red cannon at the bottom aims at the mouse pointer and"
        "fires green pellets that push and spin the ball. The keyboard slides the"
        "cannon, changes the speed, pauses, resets and toggles full screen.")
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
    set(CPACK_STRIP_FILES ON)

    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    # Debian's policy puts games in /usr/games; an install of one's own keeps it in bin/.
    set(CPACK_DEBIAN_PACKAGE_SECTION games)
    set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DebianGamesDir.cmake)
    if(TOLVANE_DEBIAN_REVISION)
        # The Debian changelog is the package's alone, not the installation's; the script above
        # puts it beside the upstream one.
        set(CPACK_DEBIAN_PACKAGE_RELEASE ${TOLVANE_DEBIAN_REVISION})
        set(CPACK_TOLVANE_DEBIAN_CHANGELOG ${docs}/changelog.Debian.gz)
    endif()
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    # The runtime libraries are read off the binary by dpkg-shlibdeps rather than listed here.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

    include(CPack)
endif()
