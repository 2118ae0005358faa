# Programs of a cross build that tests start themselves (by exec, not through ctest) must go
# through the emulator too: without a binfmt handler the kernel cannot run them.
#
# mottle_emulated_program(<target> <var>) sets <var> to a path that runs <target> when executed:
# the target's own file in a native build, or a small shell script beside the build that hands it
# and its arguments to CMAKE_CROSSCOMPILING_EMULATOR. Signals and the exit status pass through, as
# the script replaces itself with the emulator.
function(mottle_emulated_program target var)
  if(NOT CMAKE_CROSSCOMPILING OR NOT CMAKE_CROSSCOMPILING_EMULATOR OR WIN32)
    set(${var} "$<TARGET_FILE:${target}>" PARENT_SCOPE)
    return()
  endif()
  set(command "exec")
  foreach(word IN LISTS CMAKE_CROSSCOMPILING_EMULATOR)
    string(REPLACE "'" "'\\''" word "${word}")
    string(APPEND command " '${word}'")
  endforeach()
  set(script "${CMAKE_BINARY_DIR}/emulated/$<TARGET_FILE_NAME:${target}>")
  file(GENERATE OUTPUT "${script}"
       CONTENT "#!/bin/sh\n${command} '$<TARGET_FILE:${target}>' \"$@\"\n"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                        WORLD_READ WORLD_EXECUTE)
  set(${var} "${script}" PARENT_SCOPE)
endfunction()
