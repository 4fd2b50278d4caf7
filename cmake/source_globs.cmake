# Source lists taken from folders, without a check of the folders on every build.
#
# CMake's CONFIGURE_DEPENDS globs are checked again by a `cmake -P` step that ninja runs before
# anything else, on every build: about a second of every start of scripts/run.sh with nothing
# changed, and more on a busy machine. Here each folder a glob looks in is an input of the
# configure instead. Adding, removing or renaming a file changes its folder's modification time, so
# ninja configures again then, and only then; editing a file changes no folder and rebuilds only
# what uses it. A folder's time follows its own entries alone, so a recursive glob names every
# folder under its root: a new subfolder changes its parent's time, and the configure that follows
# names the new folder as well. Something that only creates and removes a file of its own in a
# folder (an editor's swap file) costs one configure more, never a wrong build. The folders must be
# ones the build itself never writes into, or every build would configure the next one again: the
# interface's folders, which its build writes into, are watched by its own rule instead
# (cmake/web_inputs.cmake).
#
#   mirvane_glob(VAR [RECURSE] [FOLDERS FOLDERS_VAR] PATH/PATTERN...)
#
# Sets VAR to the files matching the patterns (a wildcard may also stand in the folder's last
# name, as in web/*/package.json; with RECURSE, a pattern matches file names in every folder under
# PATH). FOLDERS_VAR, when given, receives the folders looked in, for a rule that must also run
# again when a file is removed.
function(mirvane_glob var)
  cmake_parse_arguments(PARSE_ARGV 1 arg "RECURSE" "FOLDERS" "")
  set(recurse "")
  if(arg_RECURSE)
    set(recurse RECURSE)
  endif()
  mirvane_glob_files(files folders ${recurse} ${arg_UNPARSED_ARGUMENTS})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${folders})
  set(${var} ${files} PARENT_SCOPE)
  if(arg_FOLDERS)
    set(${arg_FOLDERS} ${folders} PARENT_SCOPE)
  endif()
endfunction()

# The glob alone: FILES_VAR receives the files, FOLDERS_VAR the folders looked in. Package folders
# (node_modules) are never looked in: npm rewrites them, and no pattern here looks for a source
# there.
#
#   mirvane_glob_files(FILES_VAR FOLDERS_VAR [RECURSE] PATH/PATTERN...)
function(mirvane_glob_files files_var folders_var)
  cmake_parse_arguments(PARSE_ARGV 2 arg "RECURSE" "" "")
  set(files "")
  set(folders "")
  foreach(expression IN LISTS arg_UNPARSED_ARGUMENTS)
    cmake_path(GET expression PARENT_PATH folder)
    cmake_path(GET expression FILENAME pattern)
    if(folder MATCHES "[*?[]")
      # The parent of a wildcard folder gains an entry when a new folder of that name appears.
      cmake_path(GET folder PARENT_PATH parent)
      list(APPEND folders ${parent})
      file(GLOB roots LIST_DIRECTORIES true ${folder})
      list(FILTER roots EXCLUDE REGEX "/node_modules$")
    else()
      set(roots ${folder})
    endif()
    foreach(root IN LISTS roots)
      if(NOT IS_DIRECTORY ${root})
        continue()
      endif()
      list(APPEND folders ${root})
      if(arg_RECURSE)
        file(GLOB_RECURSE found ${root}/${pattern})
        file(GLOB_RECURSE entries LIST_DIRECTORIES true ${root}/*)
        foreach(entry IN LISTS entries)
          if(IS_DIRECTORY ${entry} AND NOT entry MATCHES "/node_modules(/|$)")
            list(APPEND folders ${entry})
          endif()
        endforeach()
      else()
        file(GLOB found LIST_DIRECTORIES false ${root}/${pattern})
      endif()
      list(FILTER found EXCLUDE REGEX "/node_modules/")
      list(APPEND files ${found})
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES files)
  list(REMOVE_DUPLICATES folders)
  list(SORT files)
  list(SORT folders)
  set(${files_var} ${files} PARENT_SCOPE)
  set(${folders_var} ${folders} PARENT_SCOPE)
endfunction()
