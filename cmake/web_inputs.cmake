# Writes the interface build's list of inputs for ninja (a depfile): every file it is built from, and
# every folder under the sources' folders. Ninja then builds the interface again when one of the
# files changes, is removed, or a source folder gains a file, with no configure of the whole build.
# Run by the interface's rule after each of its builds (cmake/web_build.cmake), so the list is
# always that of the last build.
#
# The configuration files sit in folders that the build itself and npm write into (the built
# files, the packages): those folders are not watched, so a configuration file that appears on its
# own is taken in by the next build that runs for another reason, which any file that uses it
# causes.
#
#   cmake -DDEPFILE=FILE -DTARGET=STAMP -DSOURCES=GLOB|... -DCONFIGURATION=GLOB|... -P web_inputs.cmake
#
# SOURCES are searched in every folder under theirs, CONFIGURATION only in its own.
include(${CMAKE_CURRENT_LIST_DIR}/source_globs.cmake)

string(REPLACE "|" ";" sources "${SOURCES}")
string(REPLACE "|" ";" configuration "${CONFIGURATION}")
mirvane_glob_files(source_files source_folders RECURSE ${sources})
mirvane_glob_files(configuration_files configuration_folders ${configuration})

# Make's syntax, which ninja reads: a space, '#' and '$' in a name are escaped.
function(depfile_name path out_var)
  string(REPLACE "$" "$$" path "${path}")
  string(REGEX REPLACE "([ #])" "\\\\\\1" path "${path}")
  set(${out_var} "${path}" PARENT_SCOPE)
endfunction()

depfile_name("${TARGET}" text)
string(APPEND text ":")
foreach(path IN LISTS source_files source_folders configuration_files)
  depfile_name("${path}" name)
  string(APPEND text " \\\n  ${name}")
endforeach()
file(WRITE "${DEPFILE}" "${text}\n")
