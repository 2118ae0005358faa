# x86 builds carry the SIMD kernels unless MOTTLE_SIMD is off; elsewhere only the portable ones.
set(MOTTLE_X86 OFF)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i[3-6]86|x86)$")
  set(MOTTLE_X86 ON)
endif()
if(MOTTLE_X86 AND MOTTLE_SIMD)
  set(MOTTLE_BUILD_SIMD ON)
else()
  set(MOTTLE_BUILD_SIMD OFF)
endif()

# Adds sources to target, each SIMD file with its own instruction set by its suffix alone
# (_sse2, _sse41, _avx2); the rest stays on the baseline. SIMD files are left out of builds
# without SIMD. SSE2 is the x86-64 baseline. MSVC has no switch for SSE4.1 alone (/arch:AVX would
# let it use AVX anywhere in the file) and compiles its intrinsics without one; clang-cl, like
# clang, needs the instruction set enabled for the intrinsics.
function(mottle_sources target)
  foreach(src IN LISTS ARGN)
    if(src MATCHES "_(sse2|sse41|avx2)\\.cpp$" AND NOT MOTTLE_BUILD_SIMD)
      continue()
    endif()
    get_filename_component(path ${src} ABSOLUTE)
    target_sources(${target} PRIVATE ${path})
    set(options "")
    if(src MATCHES "_sse41\\.cpp$")
      if(NOT MSVC OR CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        set(options -msse4.1)
      endif()
    elseif(src MATCHES "_avx2\\.cpp$")
      if(MSVC AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        set(options /arch:AVX2)
      else()
        set(options -mavx2)
      endif()
    elseif(src MATCHES "_sse2\\.cpp$" AND NOT MSVC)
      set(options -msse2)
    endif()
    if(options)
      set_property(SOURCE ${path} TARGET_DIRECTORY ${target} APPEND PROPERTY
                   COMPILE_OPTIONS ${options})
    endif()
  endforeach()
endfunction()
