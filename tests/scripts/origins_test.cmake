# The addresses a build is made with: the maker's https origin by default, the loopback addresses
# that scripts/test.sh and scripts/run.sh give, and nothing else over plain http. Each case
# configures the addresses in a cmake of its own, as a build would.
if(DEFINED PROBE)
  include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/origins.cmake)
  message(STATUS "account=${MIRVANE_ACCOUNT_SERVICE_URL}")
  message(STATUS "site=${MIRVANE_SITE_URL}")
  message(STATUS "feed=${MIRVANE_UPDATER_FEED_URL}")
  return()
endif()

set(failures 0)
# probe(NAME EXPECT OUTPUT_PART -D...): EXPECT is ok or refused; OUTPUT_PART must appear in what
# the configuration said.
function(probe name expect part)
  execute_process(COMMAND ${CMAKE_COMMAND} ${ARGN} -DPROBE=1 -P ${CMAKE_CURRENT_LIST_FILE}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
  set(said "${out}${err}")
  if(expect STREQUAL "ok")
    set(good FALSE)
    if(rc EQUAL 0)
      set(good TRUE)
    endif()
  else()
    set(good FALSE)
    if(NOT rc EQUAL 0)
      set(good TRUE)
    endif()
  endif()
  string(FIND "${said}" "${part}" at)
  if(NOT good OR at EQUAL -1)
    message("FAILED ${name}: expected ${expect} with \"${part}\", got exit ${rc}:\n${said}")
    math(EXPR n "${failures} + 1")
    set(failures ${n} PARENT_SCOPE)
  else()
    message("ok ${name}")
  endif()
endfunction()

probe("a default build uses the https origin" ok
      "account=https://mirvane.app\n-- site=https://mirvane.app\n-- feed=https://mirvane.app/api/releases/latest.json")
probe("the test build's loopback address" ok
      "account=http://127.0.0.1:8741\n-- site=http://127.0.0.1:8741\n-- feed=http://127.0.0.1:8741/api/releases/latest.json"
      -DMIRVANE_ACCOUNT_SERVICE_URL=http://127.0.0.1:8741 -DMIRVANE_SITE_URL=http://127.0.0.1:8741)
probe("another https origin" ok "account=https://accounts.example.com"
      -DMIRVANE_ACCOUNT_SERVICE_URL=https://accounts.example.com)
probe("localhost and [::1]" ok "site=http://[::1]:8740"
      -DMIRVANE_ACCOUNT_SERVICE_URL=http://localhost:8740 -DMIRVANE_SITE_URL=http://[::1]:8740)
probe("plain http to another host" refused "MIRVANE_SITE_URL is \"http://192.0.2.1:8740\""
      -DMIRVANE_SITE_URL=http://192.0.2.1:8740)
probe("a look-alike of the loopback address" refused "MIRVANE_ACCOUNT_SERVICE_URL"
      -DMIRVANE_ACCOUNT_SERVICE_URL=http://127.0.0.1.example.com:8740)
probe("user information before the host" refused "MIRVANE_ACCOUNT_SERVICE_URL"
      -DMIRVANE_ACCOUNT_SERVICE_URL=http://127.0.0.1@example.com)
probe("a plain http feed" refused "MIRVANE_UPDATER_FEED_URL"
      -DMIRVANE_UPDATER_FEED_URL=http://mirvane.app/api/releases/latest.json)

# The build itself takes its addresses from this file and from nowhere else.
file(READ ${CMAKE_CURRENT_LIST_DIR}/../../CMakeLists.txt top)
string(FIND "${top}" "include(cmake/origins.cmake)" included)
string(REGEX MATCH "set\\((MIRVANE_ACCOUNT_SERVICE_URL|MIRVANE_SITE_URL|MIRVANE_UPDATER_FEED_URL) " own_default "${top}")
if(included EQUAL -1 OR own_default)
  message("FAILED CMakeLists.txt must take its addresses from cmake/origins.cmake")
  math(EXPR failures "${failures} + 1")
endif()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} failed")
endif()
