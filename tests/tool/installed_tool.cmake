# The installed tool finds its plugin: a real `cmake --install` into a fresh prefix, then the tool
# run from there with each place it looks in present or missing. The install also puts the plugin
# where VapourSynth looks: a link to the same file.
# cmake -DBUILD_DIR=... -DPREFIX=... -DPLUGIN_FILE=... -DPLUGIN_DIR=... -P installed_tool.cmake
# PLUGIN_DIR is the plugin folder relative to the prefix.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E env --unset=DESTDIR
                        "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install into ${PREFIX} failed:\n${out}")
endif()
set(tool "${PREFIX}/bin/mottle")
set(installed "${PREFIX}/${PLUGIN_DIR}/${PLUGIN_FILE}")
set(vs_link "${PREFIX}/${PLUGIN_DIR}/../vapoursynth/${PLUGIN_FILE}")
file(REAL_PATH "${vs_link}" vs_target)
file(REAL_PATH "${installed}" installed_real)
if(NOT IS_SYMLINK "${vs_link}" OR NOT vs_target STREQUAL installed_real)
  message(FATAL_ERROR "${vs_link} is no link to ${installed}")
endif()
set(home "${PREFIX}/home")
set(user "${home}/.local/lib/avisynth/${PLUGIN_FILE}")
file(MAKE_DIRECTORY "${home}")
# The paths as regular expressions matching themselves.
foreach(name PREFIX installed user)
  string(REGEX REPLACE "([][+.*()^$?|\\])" "\\\\\\1" ${name}_re "${${name}}")
endforeach()

# Runs the installed tool on a built-in sample with HOME at the fake home and MOTTLE_PLUGIN as
# given ("" for unset); the status must be as expected and standard error must match the pattern.
set(failures "")
function(expect what status pattern variable)
  if(variable STREQUAL "")
    set(plugin_env --unset=MOTTLE_PLUGIN)
  else()
    set(plugin_env "MOTTLE_PLUGIN=${variable}")
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env ${plugin_env} "HOME=${home}"
                          "${tool}" -q --seed 1 --sample 32x16:2 ${ARGN} "${PREFIX}/out.y4m"
                  RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_QUIET)
  if(NOT rc STREQUAL "${status}" OR NOT err MATCHES "${pattern}")
    set(failures "${failures}\n${what}: status ${rc} (wanted ${status}), stderr: ${err}"
        PARENT_SCOPE)
  endif()
endfunction()

expect("the install's own plugin" 0 "^$" "")
expect("MOTTLE_PLUGIN before the install's" 1 "${PREFIX_re}/none\\.so" "${PREFIX}/none.so")
expect("--plugin before MOTTLE_PLUGIN" 0 "^$" "${PREFIX}/none.so" --plugin "${installed}")
file(MAKE_DIRECTORY "${home}/.local/lib/avisynth")
file(RENAME "${installed}" "${user}")
expect("the user's plugin folder" 0 "^$" "")
file(REMOVE "${user}")
# The configured folder is looked in last; the build's prefix may hold a plugin of its own. Where
# the build also makes a .deb, its plugin folder comes after the install's.
expect("nowhere: every place named" 1
       "cannot find the plugin: looked for ${PREFIX_re}/bin/[^,]+, ${installed_re}, (${PREFIX_re}/lib/[^,]+/avisynth/[^,]+, )?${user_re}, .*MOTTLE_PLUGIN"
       "")
file(REMOVE_RECURSE "${PREFIX}")
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
