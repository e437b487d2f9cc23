# GLUT for the Windows build, as the target GLUT::GLUT: an installed GLUT 3 compatible glut32
# where there is one, otherwise the project's own declarations and import library.

option(TOLVANE_OWN_GLUT "Build against platform/glut32 even where a GLUT is installed" OFF)

# The Windows GL and GLU, for FindOpenGL's OpenGL::GL and OpenGL::GLU.
set(OPENGL_gl_LIBRARY opengl32 CACHE STRING "OpenGL library for Windows")
set(OPENGL_glu_LIBRARY glu32 CACHE STRING "GLU library for Windows")

if(NOT TOLVANE_OWN_GLUT)
    find_path(GLUT_INCLUDE_DIR GL/glut.h HINTS ${GLUT_ROOT} ENV GLUT_ROOT PATH_SUFFIXES include)
    find_library(GLUT_LIBRARY NAMES glut32 freeglut HINTS ${GLUT_ROOT} ENV GLUT_ROOT
                 PATH_SUFFIXES lib lib/x64)
endif()

if(NOT TOLVANE_OWN_GLUT AND GLUT_INCLUDE_DIR AND GLUT_LIBRARY)
    message(STATUS "GLUT: ${GLUT_LIBRARY}, declared in ${GLUT_INCLUDE_DIR}/GL/glut.h")
    add_library(GLUT::GLUT UNKNOWN IMPORTED)
    set_target_properties(GLUT::GLUT PROPERTIES
        IMPORTED_LOCATION "${GLUT_LIBRARY}"
        INTERFACE_INCLUDE_DIRECTORIES "${GLUT_INCLUDE_DIR}")
else()
    if(TOLVANE_OWN_GLUT)
        message(STATUS "GLUT: the project's own glut32 (TOLVANE_OWN_GLUT)")
    else()
        message(STATUS "GLUT: none installed; using the project's own glut32")
    endif()
    add_subdirectory(${PROJECT_SOURCE_DIR}/platform/glut32 ${PROJECT_BINARY_DIR}/platform/glut32)
endif()
