# Cross build for 64-bit ARM Linux (Debian's arm64) with Debian's cross compilers and the :arm64
# development packages, its programs run on this machine by qemu-user:
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
# (script/bootstrap arm64 installs what it takes.)
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# The :arm64 packages put their libraries in /usr/lib/aarch64-linux-gnu, beside the host's, and
# their .pc files where only the arm64 pkg-config looks: without it, FindGLUT takes the host's.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(PKG_CONFIG_EXECUTABLE aarch64-linux-gnu-pkg-config CACHE FILEPATH "pkg-config for arm64")
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# qemu-user runs the arm64 programs: the tests' discovery and the tests themselves. The static
# build, without -L: it takes the arm64 loader and libraries from their own paths (libc6:arm64),
# and GoogleTest's death tests hang at fork under the dynamic qemu with -L.
find_program(TOLVANE_QEMU_AARCH64 qemu-aarch64-static)
if(TOLVANE_QEMU_AARCH64)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${TOLVANE_QEMU_AARCH64})
endif()
