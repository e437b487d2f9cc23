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
# The picture of the installer's finish page: the game's icon drawn from its SVG on a field of
# its own, at the size that the page shows it (164 x 314), as the BMP that NSIS takes.
find_program(TOLVANE_PNGTOPNM pngtopnm)
find_program(TOLVANE_PPMTOBMP ppmtobmp)
if(NOT TOLVANE_PNGTOPNM OR NOT TOLVANE_PPMTOBMP)
    message(STATUS "No Windows package: its installer's picture needs pngtopnm and ppmtobmp "
                   "(Debian's netpbm)")
    return()
endif()
set(TOLVANE_WIZARD_BITMAP ${PROJECT_BINARY_DIR}/windows/wizard.bmp)
set(png ${PROJECT_BINARY_DIR}/windows/wizard.png)
set(ppm ${PROJECT_BINARY_DIR}/windows/wizard.ppm)
add_custom_command(OUTPUT ${TOLVANE_WIZARD_BITMAP} BYPRODUCTS ${png} ${ppm}
    COMMAND ${TOLVANE_RSVG_CONVERT} --page-width 164 --page-height 314 --left 16 --top 91
            -w 132 -h 132 --background-color "#dce6f2" -o ${png}
            ${PROJECT_SOURCE_DIR}/docs/tolvane.svg
    COMMAND ${TOLVANE_PNGTOPNM} ${png} > ${ppm}
    COMMAND ${TOLVANE_PPMTOBMP} -quiet ${ppm} > ${TOLVANE_WIZARD_BITMAP}
    DEPENDS ${PROJECT_SOURCE_DIR}/docs/tolvane.svg
    COMMENT "Drawing the installer's picture from docs/tolvane.svg" VERBATIM)
add_custom_target(tolvane_wizard_bitmap ALL DEPENDS ${TOLVANE_WIZARD_BITMAP})

# The read-me names the DLL and tells, in a player's words, where it came from: the freeglut
# built here, or a given GLUT.
get_filename_component(TOLVANE_GLUT_DLL_NAME ${TOLVANE_GLUT_DLL} NAME)
if(TOLVANE_FREEGLUT_VERSION AND NOT TOLVANE_FREEGLUT_SOURCE)
    set(TOLVANE_GLUT_STORY "it is freeglut ${TOLVANE_FREEGLUT_VERSION}, a free library for OpenGL \
programs.
We compiled it for Windows ourselves, together with tolvane.exe, from the freeglut source
code that the Debian project publishes.")
elseif(TOLVANE_FREEGLUT_VERSION)
    set(TOLVANE_GLUT_STORY "it is freeglut, a free library for OpenGL programs. We
compiled it for Windows ourselves, together with tolvane.exe, from freeglut's source code.")
else()
    set(TOLVANE_GLUT_STORY "it is the GLUT library that tolvane.exe was built with, a
library for OpenGL programs, passed on unchanged.")
endif()

# The text files get CR LF line ends, at configure time; a change to one configures again.
include(${CMAKE_CURRENT_LIST_DIR}/CrlfCopy.cmake)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE
             ${TOLVANE_GLUT_LICENCE})
tolvane_crlf_copy(${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_BINARY_DIR}/windows/LICENSE.txt)
tolvane_crlf_copy(${TOLVANE_GLUT_LICENCE} ${PROJECT_BINARY_DIR}/windows/freeglut-COPYING.txt)

# Everything in the top folder, where Windows finds the DLL beside the program.
install(TARGETS tolvane RUNTIME DESTINATION .)
install(FILES ${TOLVANE_GLUT_DLL} DESTINATION .)
# configure_file's NEWLINE_STYLE would leave the line ends of the values it puts in.
configure_file(${CMAKE_CURRENT_LIST_DIR}/windows/README.txt.in
               ${PROJECT_BINARY_DIR}/windows/README-lf.txt @ONLY)
tolvane_crlf_copy(${PROJECT_BINARY_DIR}/windows/README-lf.txt
                  ${PROJECT_BINARY_DIR}/windows/README.txt)
install(FILES ${PROJECT_BINARY_DIR}/windows/README.txt DESTINATION .)
install(FILES ${PROJECT_BINARY_DIR}/windows/LICENSE.txt
              ${PROJECT_BINARY_DIR}/windows/freeglut-COPYING.txt DESTINATION .)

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
# For the installer's script: the game's icon and the installer's own version details.
set(CPACK_TOLVANE_ICON ${TOLVANE_ICON})
set(CPACK_TOLVANE_WIZARD_BITMAP ${TOLVANE_WIZARD_BITMAP})
string(REPLACE "," "." CPACK_TOLVANE_VERSION4 "${TOLVANE_RC_VERSION}")
set(CPACK_TOLVANE_COPYRIGHT "${TOLVANE_COPYRIGHT}")
include(CPack)
