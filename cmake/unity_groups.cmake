# Compiles a target's files a few at a time (tools/unity-groups.mjs says why and how the groups
# are chosen). For the test command's build, which compiles everything once; an everyday build
# keeps one file per compile, so that an edit recompiles one file.
#
#   mirvane_unity_groups(TARGET SIZE)
option(MIRVANE_UNITY_BUILD "Compile each large target's files in groups (for a full build)" OFF)

function(mirvane_unity_groups target size)
  if(NOT MIRVANE_UNITY_BUILD)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  # Named from the target's folder, as the tool reads them from wherever CMake runs it.
  get_target_property(dir ${target} SOURCE_DIR)
  set(absolute "")
  foreach(source ${sources})
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${dir})
    list(APPEND absolute ${source})
  endforeach()
  set(sources ${absolute})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_unity_groups.cmake)
  execute_process(
      COMMAND ${NODE_PROGRAM} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../tools/unity-groups.mjs ${out} ${size} ${target}_ ${sources}
      RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "tools/unity-groups.mjs failed for ${target}")
  endif()
  include(${out})
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  # GCC warns when a type in a file's unnamed namespace becomes part of a type declared in a header
  # (here, the frame of a coroutine template instantiated with it), but it only trusts the file being
  # compiled to be that file: in a group every source is an included file, so each such coroutine
  # is reported although nothing is shared between files. One file per compile never warns.
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  # The groups follow the names the files define, so they are chosen again when a file changes.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${sources})
endfunction()
