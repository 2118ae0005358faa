# Installed frame servers, for the real-host tests (tests/realhost/).

# mottle_find_real_host(prefix package result label NAMES name...): the library (one of the names)
# of a frame server installed under the prefix, or, with the prefix empty, where pkg-config's
# package puts it. Sets result to its path, or empty.
function(mottle_find_real_host prefix package result label)
  cmake_parse_arguments(PARSE_ARGV 4 arg "" "" NAMES)
  set(hints "")
  if(prefix)
    list(APPEND hints "${prefix}/lib" "${prefix}/lib64" "${prefix}/bin")
  else()
    find_package(PkgConfig QUIET)
    if(PKG_CONFIG_FOUND)
      pkg_check_modules(MOTTLE_PC_${package} QUIET ${package})
      if(MOTTLE_PC_${package}_FOUND)
        list(APPEND hints ${MOTTLE_PC_${package}_LIBRARY_DIRS})
      endif()
    endif()
  endif()
  if(hints AND WIN32)
    # The drivers load the DLL themselves, not an import library, and a cross build's prefix
    # lies outside the tool chain's root.
    list(TRANSFORM arg_NAMES APPEND ".dll")
    find_file(${result}_FOUND NAMES ${arg_NAMES} HINTS ${hints} NO_DEFAULT_PATH
              NO_CMAKE_FIND_ROOT_PATH)
  elseif(hints)
    find_library(${result}_FOUND NAMES ${arg_NAMES} HINTS ${hints} NO_DEFAULT_PATH)
  endif()
  set(library "")
  if(${result}_FOUND)
    set(library "${${result}_FOUND}")
    message(STATUS "${label} for the real-host test: ${library}")
  endif()
  set(${result} "${library}" PARENT_SCOPE)
endfunction()

set(MOTTLE_REAL_HOST "" CACHE PATH "Prefix of an installed frame server to test the plugin in")
mottle_find_real_host("${MOTTLE_REAL_HOST}" avisynth MOTTLE_REAL_HOST_LIBRARY "Frame server"
                      NAMES avisynth AviSynth)
set(MOTTLE_VS_REAL_HOST "" CACHE PATH "Prefix of an installed VapourSynth to test plugins in")
mottle_find_real_host("${MOTTLE_VS_REAL_HOST}" vapoursynth MOTTLE_VS_REAL_LIBRARY "VapourSynth"
                      NAMES vapoursynth VapourSynth)
