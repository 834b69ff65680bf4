# torlek_check_solver_layers(SOURCE_ROOT LAYERS_FILE): the target
# solver_layers, built with ALL, runs cmake/check_includes.cmake on the C++
# files under SOURCE_ROOT whenever one of them, LAYERS_FILE or the check
# changes, and fails the build on an include that goes up the layers or
# round a cycle. A library that must not build past such an include
# depends on the target:
#
#   include(${PROJECT_SOURCE_DIR}/cmake/solver_layers.cmake)
#   torlek_check_solver_layers(${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/layers.txt)
#   add_dependencies(torlek_solver_mesh solver_layers)
#
# A file or folder added under SOURCE_ROOT is seen at the next build
# (CONFIGURE_DEPENDS), so a new folder without a line fails it.
set(TORLEK_CHECK_INCLUDES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/check_includes.cmake)

function(torlek_check_solver_layers source_root layers_file)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${source_root}/*.h ${source_root}/*.cpp ${source_root}/*.hpp)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/solver_layers.stamp)
  add_custom_command(OUTPUT ${stamp}
                     COMMAND ${CMAKE_COMMAND} -DSOURCE_ROOT=${source_root} -DLAYERS_FILE=${layers_file}
                             -DSTAMP=${stamp} -P ${TORLEK_CHECK_INCLUDES_SCRIPT}
                     DEPENDS ${sources} ${layers_file} ${TORLEK_CHECK_INCLUDES_SCRIPT}
                     COMMENT "Checking the includes under ${source_root} against ${layers_file}"
                     VERBATIM)
  add_custom_target(solver_layers ALL DEPENDS ${stamp})
endfunction()
