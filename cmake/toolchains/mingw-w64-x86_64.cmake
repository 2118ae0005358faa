# Cross build for 64-bit Windows with Debian's MinGW-w64 tool chain; tests run under wine.
#   cmake -S . -B build-mingw -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake -DMOTTLE_TOOLS=OFF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(MOTTLE_MINGW_TRIPLET x86_64-w64-mingw32 CACHE STRING "Prefix of the MinGW-w64 tools")
# The posix thread model: the win32 one has no std::thread or std::mutex in GCC 12.
set(CMAKE_C_COMPILER ${MOTTLE_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MOTTLE_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${MOTTLE_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${MOTTLE_MINGW_TRIPLET}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${MOTTLE_MINGW_TRIPLET}-ranlib CACHE FILEPATH "")
set(CMAKE_NM ${MOTTLE_MINGW_TRIPLET}-nm CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${MOTTLE_MINGW_TRIPLET}-objdump CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${MOTTLE_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest and test discovery run every Windows executable through wine. WINEDEBUG keeps wine's own
# diagnostics out of the test output; the overrides stop it offering to install Mono and Gecko.
find_program(MOTTLE_WINE NAMES wine64 wine)
if(MOTTLE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      env WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= ${MOTTLE_WINE})
endif()
