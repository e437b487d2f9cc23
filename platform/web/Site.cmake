# Assembles the web site from a link of the game, run as a script:
#
#   cmake -DGAME=<folder of tolvane.js and tolvane.wasm> -DSOURCE=<platform/web> -DSVG=<icon>
#         -DICONS=<folder of the PNG icons> [-DGZIP=<gzip>] -DSITE=<site folder> -P Site.cmake
#
# Every file but index.html, the manifest and the worker gets a name with a hash of its content
# (tolvane.<hash>.js), and the page, the manifest and the worker refer to those names: a host
# that asks anew for the page alone, keeping the rest as long as it likes, still gives a browser
# files of one build. The worker is written with the build's name, a hash of the page and the
# manifest, so that it changes byte for byte with every build, and its list of files. Last, each
# compressible file gets a .gz beside it, for servers that send those as they are. The site is
# made beside the old one and put in its place whole.

foreach(var GAME SOURCE SVG ICONS SITE)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "Site.cmake: ${var} is not set")
    endif()
endforeach()

set(made ${SITE}.new)
file(REMOVE_RECURSE ${made})
file(MAKE_DIRECTORY ${made})

set(plain)
set(hashed)
foreach(file ${GAME}/tolvane.js ${GAME}/tolvane.wasm ${SVG} ${ICONS}/icon-192.png
        ${ICONS}/icon-512.png ${ICONS}/icon-maskable-512.png ${ICONS}/apple-touch-icon.png)
    get_filename_component(name ${file} NAME)
    get_filename_component(stem ${file} NAME_WLE)
    get_filename_component(extension ${file} LAST_EXT)
    file(SHA256 ${file} hash)
    string(SUBSTRING ${hash} 0 16 hash)
    set(name_hashed ${stem}.${hash}${extension})
    configure_file(${file} ${made}/${name_hashed} COPYONLY)
    list(APPEND plain ${name})
    list(APPEND hashed ${name_hashed})
endforeach()

# The text of `file` with each plain name that it must hold put as its hashed name.
function(rename_in file out)
    file(READ ${file} text)
    foreach(name ${ARGN})
        list(FIND plain ${name} i)
        list(GET hashed ${i} name_hashed)
        string(FIND "${text}" "${name}" at)
        if(at EQUAL -1)
            message(FATAL_ERROR "Site.cmake: ${file} does not name ${name}")
        endif()
        string(REPLACE "${name}" "${name_hashed}" text "${text}")
    endforeach()
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

rename_in(${SOURCE}/manifest.webmanifest manifest
          icon-192.png icon-512.png icon-maskable-512.png)
rename_in(${SOURCE}/index.html page tolvane.js tolvane.wasm tolvane.svg apple-touch-icon.png)
string(SHA256 build "${page}${manifest}")
string(SUBSTRING ${build} 0 16 build)
set(marker "var build = '';")
string(FIND "${page}" "${marker}" at)
if(at EQUAL -1)
    message(FATAL_ERROR "Site.cmake: index.html has no line ${marker}")
endif()
string(REPLACE "${marker}" "var build = '${build}';" page "${page}")
file(WRITE ${made}/index.html "${page}")
file(WRITE ${made}/manifest.webmanifest "${manifest}")

set(files "'index.html', 'manifest.webmanifest'")
foreach(name ${hashed})
    string(APPEND files ", '${name}'")
endforeach()
file(READ ${SOURCE}/sw.js worker)
string(REPLACE "@BUILD@" "${build}" worker "${worker}")
string(REPLACE "/* @FILES@ */" "${files}" worker "${worker}")
file(WRITE ${made}/sw.js "${worker}")

# Compressed after the last write of each file: a server that sends X.gz for X never checks
# that it is X's.
if(GZIP)
    file(GLOB compressible ${made}/*.js ${made}/*.wasm ${made}/*.html ${made}/*.svg
         ${made}/*.webmanifest)
    foreach(file ${compressible})
        execute_process(COMMAND ${GZIP} -9 -n -k -f ${file} RESULT_VARIABLE failed)
        if(failed)
            message(FATAL_ERROR "Site.cmake: ${GZIP} failed on ${file}")
        endif()
    endforeach()
endif()

file(REMOVE_RECURSE ${SITE})
file(RENAME ${made} ${SITE})
