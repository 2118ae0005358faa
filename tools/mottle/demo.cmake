# `cmake --build build --target demo`: the tool on a test pattern it makes itself, leaving the
# grained clip and a before/after preview under build/demo/.
set(MOTTLE_DEMO_DIR "${CMAKE_BINARY_DIR}/demo")
set(MOTTLE_DEMO_CLIP "${MOTTLE_DEMO_DIR}/grain.y4m")
set(MOTTLE_DEMO_PREVIEW "${MOTTLE_DEMO_DIR}/preview.png")
if(PNG_FOUND)
  set(MOTTLE_DEMO_PREVIEW_ARGS --preview "${MOTTLE_DEMO_PREVIEW}" --preview-frame 30)
  set(MOTTLE_DEMO_PREVIEW_NOTE
      "demo: preview (input | output, 4x centre crops below): ${MOTTLE_DEMO_PREVIEW}")
else()
  set(MOTTLE_DEMO_PREVIEW_ARGS)
  set(MOTTLE_DEMO_PREVIEW_NOTE "demo: no preview: libpng was not found when configuring")
endif()
add_custom_target(demo
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${MOTTLE_DEMO_DIR}"
  COMMAND $<TARGET_FILE:mottle_cli> --sample 1280x720:60
          --var 12 --uvar 4 --hcorr 0.4 --vcorr 0.4 --seed 2024
          ${MOTTLE_DEMO_PREVIEW_ARGS} "${MOTTLE_DEMO_CLIP}"
  COMMAND "${CMAKE_COMMAND}" -E echo ""
  COMMAND "${CMAKE_COMMAND}" -E echo
          "demo: grained clip (1280x720 4:2:0, 60 frames, y4m): ${MOTTLE_DEMO_CLIP}"
  COMMAND "${CMAKE_COMMAND}" -E echo "${MOTTLE_DEMO_PREVIEW_NOTE}"
  COMMAND "${CMAKE_COMMAND}" -E echo "demo: play the clip with: ffplay ${MOTTLE_DEMO_CLIP}"
  WORKING_DIRECTORY "${CMAKE_BINARY_DIR}"
  COMMENT "Running mottle on a built-in 1280x720 test pattern"
  VERBATIM USES_TERMINAL)
add_dependencies(demo mottle_cli ${MOTTLE_PLUGIN})
