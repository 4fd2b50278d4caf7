# Registers a GoogleTest binary with CTest one source file at a time (tools/gtest-groups.mjs says
# why). The listing is taken after each link, as gtest_discover_tests does, and read by CTest when
# it starts.
#
#   mirvane_gtest_groups(TARGET PREFIX TIMEOUT)
function(mirvane_gtest_groups target prefix timeout)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_groups.cmake)
  add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${NODE_PROGRAM} ${CMAKE_SOURCE_DIR}/tools/gtest-groups.mjs $<TARGET_FILE:${target}>
              ${include_file} ${timeout} --prefix=${prefix}
      BYPRODUCTS ${include_file}
      COMMENT "Listing the tests of ${target}"
      VERBATIM)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
