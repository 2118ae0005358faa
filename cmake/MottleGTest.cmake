# GoogleTest for the test programs: the installed package for native builds, else the sources
# Debian ships in /usr/src/googletest, built with this project's compiler. A cross build always
# takes the sources, since a package found on the build machine is for the wrong target.
set(MOTTLE_GTEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH
    "GoogleTest sources, used when no installed GoogleTest fits the target")

if(NOT CMAKE_CROSSCOMPILING)
  find_package(GTest QUIET)
endif()

if(NOT TARGET GTest::gtest OR NOT TARGET GTest::gtest_main)
  if(NOT EXISTS "${MOTTLE_GTEST_SOURCE_DIR}/CMakeLists.txt")
    message(FATAL_ERROR "GoogleTest not found: install it, or set MOTTLE_GTEST_SOURCE_DIR to its "
                        "sources (Debian: the googletest package)")
  endif()
  message(STATUS "GoogleTest: building from ${MOTTLE_GTEST_SOURCE_DIR}")
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  # The tests link the release runtime the rest of the project uses, also under MSVC.
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory("${MOTTLE_GTEST_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
  # Newer googletest sources name their targets GTest::* themselves; older ones do not.
  foreach(lib IN ITEMS gtest gtest_main)
    if(NOT TARGET GTest::${lib})
      add_library(GTest::${lib} ALIAS ${lib})
    endif()
  endforeach()
endif()
