# Release archives, from `cmake --build <dir> --target package`:
#   Linux and other systems: mottle-<version>-<system>-<arch>.tar.gz, one folder holding
#     lib/avisynth/ (the plugin), lib/vapoursynth/ (a link to it), bin/ (the tool), README.md,
#     LICENSE and CHANGELOG.md; and on Debian a .deb that installs where frame servers built for
#     /usr look (/usr/lib/<multiarch>/avisynth and .../vapoursynth, as GNUInstallDirs places its
#     libraries there).
#   Windows: mottle-<version>-windows-x64.zip, with mottle.dll at the top (to drop into
#     plugins64+ or VapourSynth's plugin folder), mottle.exe when the tool is built, README.md, LICENSE and CHANGELOG.md.
# Beside each README go the pictures it shows, in docs/.
# Each layout is a set of install components; every rule here but the ordinary install's is
# EXCLUDE_FROM_ALL, so `cmake --install` is unchanged. The targets are only complete at the end
# of the configure step, so the rules are written then.

set(MOTTLE_DEB_PLUGIN_DIR "")
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT CMAKE_CROSSCOMPILING AND CMAKE_LIBRARY_ARCHITECTURE)
  find_program(MOTTLE_DPKG dpkg)
  if(MOTTLE_DPKG)
    execute_process(COMMAND "${MOTTLE_DPKG}" --print-architecture
                    OUTPUT_VARIABLE MOTTLE_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(MOTTLE_DEB_PLUGIN_DIR "lib/${CMAKE_LIBRARY_ARCHITECTURE}/avisynth")
  endif()
endif()

function(mottle_packaging_rules)
  set(docs "${CMAKE_SOURCE_DIR}/README.md" "${CMAKE_SOURCE_DIR}/LICENSE"
           "${CMAKE_SOURCE_DIR}/CHANGELOG.md")
  file(GLOB pictures "${CMAKE_SOURCE_DIR}/docs/*.png")
  install(FILES ${docs} DESTINATION . COMPONENT archive_docs EXCLUDE_FROM_ALL)
  install(FILES ${pictures} DESTINATION docs COMPONENT archive_docs EXCLUDE_FROM_ALL)
  if(WIN32)
    install(TARGETS ${MOTTLE_PLUGIN} RUNTIME DESTINATION . LIBRARY DESTINATION .
            COMPONENT zip_files EXCLUDE_FROM_ALL)
    if(TARGET mottle_cli)
      install(TARGETS mottle_cli RUNTIME DESTINATION . COMPONENT zip_files EXCLUDE_FROM_ALL)
    endif()
  elseif(MOTTLE_DEB_PLUGIN_DIR)
    install(TARGETS ${MOTTLE_PLUGIN} LIBRARY DESTINATION "${MOTTLE_DEB_PLUGIN_DIR}"
            COMPONENT deb_files EXCLUDE_FROM_ALL)
    mottle_plugin_link(${MOTTLE_PLUGIN} "lib/${CMAKE_LIBRARY_ARCHITECTURE}" deb_files)
    if(TARGET mottle_cli)
      install(TARGETS mottle_cli RUNTIME DESTINATION bin COMPONENT deb_files EXCLUDE_FROM_ALL)
      # The same tool serves the .deb, whose plugin need not be in the install's plugin folder.
      if(NOT "../${MOTTLE_DEB_PLUGIN_DIR}" STREQUAL "${MOTTLE_PLUGIN_FROM_BINDIR}")
        target_compile_definitions(mottle_cli PRIVATE
                                   MOTTLE_PACKAGE_PLUGIN_FROM_BINDIR="../${MOTTLE_DEB_PLUGIN_DIR}")
      endif()
    endif()
    install(FILES "${CMAKE_SOURCE_DIR}/README.md" "${CMAKE_SOURCE_DIR}/CHANGELOG.md"
            DESTINATION share/doc/mottle COMPONENT deb_files EXCLUDE_FROM_ALL)
    install(FILES ${pictures} DESTINATION share/doc/mottle/docs COMPONENT deb_files
            EXCLUDE_FROM_ALL)
    # Debian keeps a package's licence in its documentation folder under this name.
    install(FILES "${CMAKE_SOURCE_DIR}/LICENSE" DESTINATION share/doc/mottle RENAME copyright
            COMPONENT deb_files EXCLUDE_FROM_ALL)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL mottle_packaging_rules)

set(CPACK_PACKAGE_NAME mottle)
set(CPACK_PACKAGE_VENDOR "the Mottle authors")
set(CPACK_PACKAGE_CONTACT "the Mottle authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Film grain filter for the AviSynth+ and VapourSynth frame servers")
set(CPACK_RESOURCE_FILE_LICENSE "${CMAKE_SOURCE_DIR}/LICENSE")
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")
string(TOLOWER "${CMAKE_SYSTEM_NAME}" MOTTLE_PACKAGE_SYSTEM)
if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(MOTTLE_PACKAGE_ARCH x64)
  else()
    set(MOTTLE_PACKAGE_ARCH x86)
  endif()
  set(CPACK_GENERATOR ZIP)
else()
  set(MOTTLE_PACKAGE_ARCH "${CMAKE_SYSTEM_PROCESSOR}")
  set(CPACK_GENERATOR TGZ)
  if(MOTTLE_DEB_PLUGIN_DIR)
    list(APPEND CPACK_GENERATOR DEB)
  endif()
endif()
set(CPACK_PACKAGE_FILE_NAME
    "mottle-${PROJECT_VERSION}-${MOTTLE_PACKAGE_SYSTEM}-${MOTTLE_PACKAGE_ARCH}")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${MOTTLE_DEB_ARCH}")
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Mottle adds Gaussian noise, correlated horizontally and vertically, with one strength for luma\n\
and one for chroma, optionally following the picture's brightness. The package holds the\n\
plugin, where an AviSynth+ or a VapourSynth built for /usr autoloads it, and the mottle command-line tool,\n\
which runs the filter between a decoder and an encoder on y4m or raw video.")
find_program(MOTTLE_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(MOTTLE_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

# Which components make which package (read by cpack for each generator).
set(MOTTLE_CPACK_BUILD_DIR "${CMAKE_BINARY_DIR}")
configure_file("${CMAKE_CURRENT_LIST_DIR}/templates/CPackProject.cmake.in"
               "${CMAKE_BINARY_DIR}/MottleCPackProject.cmake" @ONLY)
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_BINARY_DIR}/MottleCPackProject.cmake")
include(CPack)
