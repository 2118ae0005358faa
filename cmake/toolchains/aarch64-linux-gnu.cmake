# Cross build for 64-bit ARM Linux with Debian's cross compiler; tests run under qemu-user.
#   cmake -S . -B build-arm64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(MOTTLE_ARM64_TRIPLET aarch64-linux-gnu CACHE STRING "Prefix of the aarch64 cross tools")
set(MOTTLE_ARM64_SYSROOT /usr/${MOTTLE_ARM64_TRIPLET} CACHE PATH
    "Where the target's C library lives, for the compiler's search and for qemu")
set(CMAKE_C_COMPILER ${MOTTLE_ARM64_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${MOTTLE_ARM64_TRIPLET}-g++)
set(CMAKE_AR ${MOTTLE_ARM64_TRIPLET}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${MOTTLE_ARM64_TRIPLET}-ranlib CACHE FILEPATH "")
set(CMAKE_NM ${MOTTLE_ARM64_TRIPLET}-nm CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${MOTTLE_ARM64_TRIPLET}-objdump CACHE FILEPATH "")

# Libraries and packages come from the target's sysroot only, never from the build machine.
set(CMAKE_FIND_ROOT_PATH ${MOTTLE_ARM64_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest and test discovery run every target executable through qemu; -L tells it where the
# target's dynamic loader and C library are.
find_program(MOTTLE_QEMU NAMES qemu-aarch64 qemu-aarch64-static)
if(MOTTLE_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${MOTTLE_QEMU} -L ${MOTTLE_ARM64_SYSROOT})
endif()
