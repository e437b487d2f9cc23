# Installation of the game with its man page, desktop entry and icon, and the Debian package.

include(GNUInstallDirs)

install(TARGETS tolvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(NOT WIN32)
    # The page carries the version from project() so that it is written in one place only.
    configure_file(${PROJECT_SOURCE_DIR}/docs/tolvane.6 ${PROJECT_BINARY_DIR}/docs/tolvane.6
                   @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/docs/tolvane.6 DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)
    install(FILES ${PROJECT_SOURCE_DIR}/docs/tolvane.desktop
            DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES ${PROJECT_SOURCE_DIR}/docs/tolvane.svg
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

    set(CPACK_GENERATOR DEB)
    set(CPACK_PACKAGE_NAME tolvane)
    set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
    set(CPACK_PACKAGE_VENDOR "tolvane maintainers")
    set(CPACK_PACKAGE_CONTACT "tolvane maintainers")
    set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
    # Debian wants the long description in lines of fewer than 80 characters.
    string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
        "A small two-dimensional physics game in one window: a blue ball falls,"
        "bounces off the edges and spins; a red cannon at the bottom aims at the"
        "mouse pointer and fires green pellets that push and spin the ball. The"
        "keyboard slides the cannon, changes the speed, pauses, resets and toggles"
        "full screen.")
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
    set(CPACK_STRIP_FILES ON)

    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION games)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    # The runtime libraries are read off the binary by dpkg-shlibdeps rather than listed here.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

    include(CPack)
endif()
