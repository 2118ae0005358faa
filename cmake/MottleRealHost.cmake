# An installed frame server, for the real-host test (tests/realhost/): MOTTLE_REAL_HOST names its
# prefix, else pkg-config finds it. Sets MOTTLE_REAL_HOST_LIBRARY to its library, or empty.
set(MOTTLE_REAL_HOST "" CACHE PATH "Prefix of an installed frame server to test the plugin in")
set(MOTTLE_REAL_HOST_HINTS "")
if(MOTTLE_REAL_HOST)
  list(APPEND MOTTLE_REAL_HOST_HINTS "${MOTTLE_REAL_HOST}/lib" "${MOTTLE_REAL_HOST}/lib64"
                                     "${MOTTLE_REAL_HOST}/bin")
else()
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(MOTTLE_AVS QUIET avisynth)
    if(MOTTLE_AVS_FOUND)
      list(APPEND MOTTLE_REAL_HOST_HINTS ${MOTTLE_AVS_LIBRARY_DIRS})
    endif()
  endif()
endif()
set(MOTTLE_REAL_HOST_LIBRARY "")
if(MOTTLE_REAL_HOST_HINTS AND WIN32)
  # The driver loads the DLL itself, not an import library, and a cross build's prefix lies
  # outside the tool chain's root.
  find_file(MOTTLE_REAL_HOST_FOUND NAMES avisynth.dll AviSynth.dll HINTS ${MOTTLE_REAL_HOST_HINTS}
            NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
elseif(MOTTLE_REAL_HOST_HINTS)
  find_library(MOTTLE_REAL_HOST_FOUND NAMES avisynth AviSynth HINTS ${MOTTLE_REAL_HOST_HINTS}
               NO_DEFAULT_PATH)
endif()
if(MOTTLE_REAL_HOST_FOUND)
  set(MOTTLE_REAL_HOST_LIBRARY "${MOTTLE_REAL_HOST_FOUND}")
  message(STATUS "Frame server for the real-host test: ${MOTTLE_REAL_HOST_LIBRARY}")
endif()

# The same for an installed VapourSynth: MOTTLE_VS_REAL_HOST, else pkg-config's vapoursynth. Sets
# MOTTLE_VS_REAL_LIBRARY.
set(MOTTLE_VS_REAL_HOST "" CACHE PATH "Prefix of an installed VapourSynth to test plugins in")
set(MOTTLE_VS_REAL_HINTS "")
if(MOTTLE_VS_REAL_HOST)
  list(APPEND MOTTLE_VS_REAL_HINTS "${MOTTLE_VS_REAL_HOST}/lib" "${MOTTLE_VS_REAL_HOST}/lib64"
                                   "${MOTTLE_VS_REAL_HOST}/bin")
else()
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(MOTTLE_VS QUIET vapoursynth)
    if(MOTTLE_VS_FOUND)
      list(APPEND MOTTLE_VS_REAL_HINTS ${MOTTLE_VS_LIBRARY_DIRS})
    endif()
  endif()
endif()
set(MOTTLE_VS_REAL_LIBRARY "")
if(MOTTLE_VS_REAL_HINTS)
  find_library(MOTTLE_VS_REAL_FOUND NAMES vapoursynth VapourSynth HINTS ${MOTTLE_VS_REAL_HINTS}
               NO_DEFAULT_PATH)
  if(MOTTLE_VS_REAL_FOUND)
    set(MOTTLE_VS_REAL_LIBRARY "${MOTTLE_VS_REAL_FOUND}")
    message(STATUS "VapourSynth for the real-host test: ${MOTTLE_VS_REAL_LIBRARY}")
  endif()
endif()
