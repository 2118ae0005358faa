# mottle_plugin_module(target map): target, a MODULE library, becomes a frame-server plugin that
# exports only its entry points (listed in the version script map), VapourSynth's among them. The
# released binding is called mottle; the other, built for the tests, mottle_cxx or mottle_c.
function(mottle_plugin_module target map)
  target_link_libraries(${target} PRIVATE mottle_vs_binding)
  if(target STREQUAL "mottle_c_plugin")
    set(kind C)
    set(other_name mottle_c)
  else()
    set(kind CXX)
    set(other_name mottle_cxx)
  endif()
  if((kind STREQUAL "C") STREQUAL (MOTTLE_C_INTERFACE))
    set(output_name mottle)
  else()
    set(output_name ${other_name})
  endif()
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${output_name}
                                             CXX_VISIBILITY_PRESET hidden
                                             VISIBILITY_INLINES_HIDDEN ON)
  if(WIN32)
    # mottle.dll, as Windows users expect, whichever compiler built it.
    set_target_properties(${target} PROPERTIES PREFIX "")
  endif()
  if(MINGW)
    # Only the entry points, marked dllexport, leave the DLL: nothing is exported automatically,
    # so neither the linkage pointer nor anything of the static C++ runtime can reach the table.
    target_link_options(${target} PRIVATE "LINKER:--exclude-all-symbols" "LINKER:--no-undefined")
  endif()
  if((CMAKE_SYSTEM_NAME STREQUAL "Linux" OR CMAKE_SYSTEM_NAME MATCHES "BSD") AND
     CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang|IntelLLVM")
    # Only the entry points leave the library: a visible AVS_linkage would bind to the host's.
    target_link_options(${target} PRIVATE "LINKER:--version-script=${map}")
    # Clang links a sanitizer's runtime into programs only: a sanitized library leaves its
    # symbols for the program to give.
    if(NOT ((MOTTLE_SANITIZE OR MOTTLE_TSAN) AND CMAKE_CXX_COMPILER_ID MATCHES "Clang"))
      target_link_options(${target} PRIVATE "LINKER:--no-undefined")
    endif()
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
  endif()
endfunction()

# mottle_plugin_link(target libdir [component]): installs <libdir>/vapoursynth/<file> as a relative
# symbolic link to the plugin installed in <libdir>/avisynth/, so VapourSynth finds the same file.
function(mottle_plugin_link target libdir)
  set(dir "${libdir}/vapoursynth")
  if(NOT IS_ABSOLUTE "${dir}")
    set(dir "\${CMAKE_INSTALL_PREFIX}/${dir}")
  endif()
  set(name "$<TARGET_FILE_NAME:${target}>")
  set(code "set(dir \"\$ENV{DESTDIR}${dir}\")
    file(MAKE_DIRECTORY \"\${dir}\")
    message(STATUS \"Installing: \${dir}/${name}\")
    file(CREATE_LINK \"../avisynth/${name}\" \"\${dir}/${name}\" SYMBOLIC)")
  if(ARGC GREATER 2)
    install(CODE "${code}" COMPONENT ${ARGV2} EXCLUDE_FROM_ALL)
  else()
    install(CODE "${code}")
  endif()
endfunction()
