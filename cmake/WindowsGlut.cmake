# GLUT for the Windows build, as the target GLUT::GLUT, found by CMake's FindGLUT.
#
# A cross build compiles freeglut from Debian's source package (`apt-get source freeglut`) into
# <build>/freeglut/ at configure time, once: the download and the build stay there for later
# runs, and FindGLUT finds it there. Its glut32.dll is copied beside tolvane.exe. Elsewhere, or
# with GLUT_ROOT (or GLUT_INCLUDE_DIR and GLUT_glut_LIBRARY_RELEASE) given, FindGLUT takes an
# installed GLUT 3 compatible GLUT.

# The Windows GL and GLU, for FindOpenGL's OpenGL::GL and OpenGL::GLU.
set(OPENGL_gl_LIBRARY opengl32 CACHE STRING "OpenGL library for Windows")
set(OPENGL_glu_LIBRARY glu32 CACHE STRING "GLU library for Windows")

# A library that FindGLUT found in our own freeglut build on an earlier run is no GLUT given.
if(CMAKE_CROSSCOMPILING AND CMAKE_HOST_UNIX AND NOT GLUT_ROOT AND NOT DEFINED ENV{GLUT_ROOT}
   AND (NOT GLUT_glut_LIBRARY_RELEASE
        OR GLUT_glut_LIBRARY_RELEASE MATCHES "^${PROJECT_BINARY_DIR}/freeglut/"))
    set(TOLVANE_FREEGLUT_SOURCE "" CACHE PATH
        "An unpacked freeglut source package to build instead of fetching Debian's")
    set(root ${PROJECT_BINARY_DIR}/freeglut)
    set(log ${root}/build.log)

    function(tolvane_freeglut_step what)
        execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out
                        ERROR_VARIABLE out)
        file(APPEND ${log} "== ${ARGN}\n${out}\n")
        if(NOT status EQUAL 0)
            message(FATAL_ERROR "freeglut for Windows: ${what} failed (${status}); see ${log}\n"
                "script/bootstrap installs the tools and enables Debian's source packages; or "
                "give TOLVANE_FREEGLUT_SOURCE, or GLUT_ROOT for an installed GLUT.")
        endif()
    endfunction()

    if(TOLVANE_FREEGLUT_SOURCE)
        set(source ${TOLVANE_FREEGLUT_SOURCE})
        set(version "(given source)")
        set(TOLVANE_GLUT_ORIGIN "freeglut ${version}")
    else()
        file(GLOB dsc ${root}/download/freeglut_*.dsc)
        if(NOT dsc)
            file(MAKE_DIRECTORY ${root}/download)
            tolvane_freeglut_step("apt-get source freeglut"
                ${CMAKE_COMMAND} -E chdir ${root}/download apt-get source --download-only freeglut)
            file(GLOB dsc ${root}/download/freeglut_*.dsc)
        endif()
        list(GET dsc 0 dsc)
        file(STRINGS ${dsc} version REGEX "^Version: ")
        string(REGEX REPLACE "^Version: *" "" version "${version}")
        set(TOLVANE_GLUT_ORIGIN "freeglut ${version}, built from Debian's source package")
        set(source ${root}/source-${version})
        if(NOT EXISTS ${source}/CMakeLists.txt)
            file(REMOVE_RECURSE ${source})
            tolvane_freeglut_step("unpacking ${dsc}" dpkg-source -x ${dsc} ${source})
        endif()
    endif()

    set(install ${root}/install)
    # Built again for another source or another recipe (its link flags, say).
    set(recipe ${PROJECT_SOURCE_DIR}/cmake/freeglut/CMakeLists.txt)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${recipe})
    file(SHA256 ${recipe} recipeHash)
    set(wanted "${source}\n${recipeHash}")
    if(NOT EXISTS ${install}/bin/glut32.dll OR NOT EXISTS ${root}/built-from
       OR NOT EXISTS ${source}/CMakeLists.txt)
        set(built "")
    else()
        file(READ ${root}/built-from built)
    endif()
    if(NOT built STREQUAL wanted)
        file(REMOVE_RECURSE ${root}/build ${install})
        cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
        tolvane_freeglut_step("configuring freeglut"
            ${CMAKE_COMMAND} -S ${PROJECT_SOURCE_DIR}/cmake/freeglut -B ${root}/build
            -DFREEGLUT_SOURCE_DIR=${source} -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}
            -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=${install})
        tolvane_freeglut_step("building freeglut"
            ${CMAKE_COMMAND} --build ${root}/build --target install/strip -j ${cores})
        file(WRITE ${root}/built-from "${wanted}")
    endif()

    set(TOLVANE_FREEGLUT_VERSION "${version}")
    set(TOLVANE_FREEGLUT_LICENCE ${source}/COPYING)
    set(TOLVANE_GLUT_DLL ${install}/bin/glut32.dll)
    # FindGLUT searches below GLUT_ROOT; the cross build's finds look below CMAKE_FIND_ROOT_PATH
    # only, so the freeglut build is one of those roots.
    set(GLUT_ROOT ${install})
    list(APPEND CMAKE_FIND_ROOT_PATH ${install})
    message(STATUS "GLUT: freeglut ${version} from Debian's source package, built in ${root}")
    # Beside the program, where Windows looks for a DLL first.
    configure_file(${TOLVANE_GLUT_DLL} ${PROJECT_BINARY_DIR}/glut32.dll COPYONLY)
endif()

find_package(GLUT)
if(NOT GLUT_FOUND)
    message(FATAL_ERROR "No GLUT found: give GLUT_ROOT (its include/ and lib/), or "
                        "GLUT_INCLUDE_DIR and GLUT_glut_LIBRARY_RELEASE")
endif()
message(STATUS "GLUT: ${GLUT_LIBRARIES}, declared in ${GLUT_INCLUDE_DIR}/GL/glut.h")
