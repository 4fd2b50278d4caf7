# Where a build of Mirvane signs in, keeps its Drive, reaches the web site and the relay, and reads
# its release feed. Included by the top CMakeLists.txt; it also runs on its own under `cmake -P`,
# which the build's tests use.

# The maker's account service and web site, one https origin: what a build made without the
# options below talks to.
set(MIRVANE_BUILT_IN_ORIGIN "https://mirvane.app")

# Sets OUT to TRUE when URL may be built in: any https address, or plain http whose host is exactly
# a loopback address (127.0.0.1, localhost or [::1]) with an optional port. Anything else (plain
# http to any other host, a look-alike such as 127.0.0.1.example, user information before the
# host) is FALSE.
function(mirvane_origin_allowed url out)
  set(ok FALSE)
  if(url MATCHES "^https://[^/?#@]+(/[^?#]*)?$")
    set(ok TRUE)
  elseif(url MATCHES "^http://(127\\.0\\.0\\.1|localhost|\\[::1\\])(:[0-9]+)?(/[^?#]*)?$")
    set(ok TRUE)
  endif()
  set(${out} ${ok} PARENT_SCOPE)
endfunction()

set(MIRVANE_ACCOUNT_SERVICE_URL "${MIRVANE_BUILT_IN_ORIGIN}" CACHE STRING "Base address of the account service")
# The web site: account sessions, its configuration, stock search, the relay. The local
# mirvane-service serves the site and the account service on one address.
set(MIRVANE_SITE_URL "${MIRVANE_BUILT_IN_ORIGIN}" CACHE STRING "Base address of the web site")
# The service's `latest.json`.
set(MIRVANE_UPDATER_FEED_URL "${MIRVANE_SITE_URL}/api/releases/latest.json" CACHE STRING "Release feed address")

# Passwords, tokens, Drive files and updates travel to these addresses, so plain http is allowed
# only to a loopback address chosen at build time, for a mirvane-service run on this computer.
foreach(var MIRVANE_ACCOUNT_SERVICE_URL MIRVANE_SITE_URL MIRVANE_UPDATER_FEED_URL)
  mirvane_origin_allowed("${${var}}" allowed)
  if(NOT allowed)
    message(FATAL_ERROR "${var} is \"${${var}}\": it must be an https address, or plain http on "
                        "127.0.0.1, localhost or [::1] for a mirvane-service run on this computer.")
  endif()
endforeach()
