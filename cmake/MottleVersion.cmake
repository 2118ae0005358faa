# The project's version, from project(), reaches every binary through one generated header,
# mottle/version.h, which every target of ours can include (it comes with mottle_options). The
# Windows DLLs also carry it in their version resource.
set(MOTTLE_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
configure_file("${CMAKE_CURRENT_LIST_DIR}/templates/version.h.in"
               "${MOTTLE_GENERATED_DIR}/mottle/version.h" @ONLY)
target_include_directories(mottle_options INTERFACE "${MOTTLE_GENERATED_DIR}")

if(WIN32)
  enable_language(RC)
  # The resource's numeric version has four parts; the fourth is always 0.
  foreach(target mottle_cxx_plugin mottle_c_plugin)
    if(TARGET ${target})
      get_target_property(name ${target} OUTPUT_NAME)
      set(MOTTLE_RC_FILE_NAME "${name}.dll")
      if(target STREQUAL MOTTLE_PLUGIN)
        set(MOTTLE_RC_DESCRIPTION "Mottle film grain filter for AviSynth+ and VapourSynth")
      else()
        set(MOTTLE_RC_DESCRIPTION "Mottle film grain filter for AviSynth+ and VapourSynth (test binding)")
      endif()
      configure_file("${CMAKE_CURRENT_LIST_DIR}/templates/version.rc.in"
                     "${MOTTLE_GENERATED_DIR}/${name}.rc" @ONLY)
      target_sources(${target} PRIVATE "${MOTTLE_GENERATED_DIR}/${name}.rc")
    endif()
  endforeach()
endif()
