# The Windows download, made by `cmake --build <build> --target package`:
#   tolvane-<version>-win64.zip          tolvane.exe, the GLUT DLL, a read-me and the licences,
#                                        in one folder to unpack anywhere
#   tolvane-<version>-win64-setup.exe    an installer of the same files (NSIS, 64-bit)
# Both need the GLUT DLL and its licence: the cross build has them from the freeglut it builds;
# elsewhere give TOLVANE_GLUT_DLL and TOLVANE_GLUT_LICENCE.

if(NOT TOLVANE_GLUT_DLL)
    find_file(TOLVANE_GLUT_DLL NAMES glut32.dll freeglut.dll HINTS ${GLUT_ROOT} ENV GLUT_ROOT
              PATH_SUFFIXES bin bin/x64)
endif()
if(NOT TOLVANE_GLUT_LICENCE)
    set(TOLVANE_GLUT_LICENCE ${TOLVANE_FREEGLUT_LICENCE} CACHE FILEPATH "The GLUT's licence")
endif()
if(NOT TOLVANE_GLUT_DLL OR NOT TOLVANE_GLUT_LICENCE)
    message(STATUS "No Windows package: give TOLVANE_GLUT_DLL and TOLVANE_GLUT_LICENCE")
    return()
endif()
# The read-me names the DLL and where it came from: the freeglut built here, or a given GLUT.
get_filename_component(TOLVANE_GLUT_DLL_NAME ${TOLVANE_GLUT_DLL} NAME)
if(NOT TOLVANE_GLUT_ORIGIN)
    set(TOLVANE_GLUT_ORIGIN "the GLUT that tolvane.exe was built with")
endif()

# Everything in the top folder, where Windows finds the DLL beside the program.
install(TARGETS tolvane RUNTIME DESTINATION .)
install(FILES ${TOLVANE_GLUT_DLL} DESTINATION .)
configure_file(${CMAKE_CURRENT_LIST_DIR}/windows/README.txt.in
               ${PROJECT_BINARY_DIR}/windows/README.txt @ONLY NEWLINE_STYLE CRLF)
install(FILES ${PROJECT_BINARY_DIR}/windows/README.txt DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)
install(FILES ${TOLVANE_GLUT_LICENCE} DESTINATION . RENAME freeglut-COPYING.txt)

set(CPACK_GENERATOR ZIP NSIS)
set(CPACK_PACKAGE_NAME tolvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the tolvane authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_FILE_NAME tolvane-${PROJECT_VERSION}-win64)
set(CPACK_PACKAGE_INSTALL_DIRECTORY tolvane)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/windows/PackageNames.cmake)
set(CPACK_STRIP_FILES ON)
# The installer's script is the project's own NSIS.template.in, which CPack looks for here first.
set(CPACK_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR}/windows)
set(CPACK_NSIS_DISPLAY_NAME Tolvane)
set(CPACK_NSIS_COMPRESSOR lzma)
include(CPack)
