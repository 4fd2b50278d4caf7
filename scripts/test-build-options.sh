# The options of the test build (scripts/test.sh; the window stories and benchmarks build with the
# same options). The window stories start their own account service on the address the test build
# talks to; a port of its own keeps them clear of a service that scripts/run.sh may have running on
# 8740.
test_service=http://127.0.0.1:8741
# The fonts story serves the Fontsource catalogue and font files from a stand-in on the next port.
loopback_hosts="api.fontsource.org=8742;cdn.jsdelivr.net=8742"
test_build_options=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIRVANE_BUILD_TESTS=ON -DMIRVANE_TEST_SEAMS=ON
  -DMIRVANE_ACCOUNT_SERVICE_URL="$test_service" -DMIRVANE_SITE_URL="$test_service"
  -DMIRVANE_TEST_LOOPBACK_HOSTS="$loopback_hosts")

# The sanitized build: AddressSanitizer, UndefinedBehaviorSanitizer and the C++ library's checks of
# indexes and ranges. -Og with line tables only: -O2 with full debug information takes about three
# and a half times as long to compile, and the reports need no more than file and line. Linked by
# lld as fixed-address executables: the dynamic loader spent a second or more of each test
# process's start applying the relocations of a position-independent test binary, and GNU ld takes
# minutes of CPU for each of the large ones.
# Without the dynamic-type check (vptr): the program exports its symbols, so WebKit's JavaScript
# engine calls the program's own instrumented copies of libstdc++'s templates on objects it made
# itself, whose type information the check cannot match, and the window stories stopped on it.
sanitize="-fsanitize=address,undefined -fno-sanitize=vptr -fno-sanitize-recover=undefined -fno-omit-frame-pointer -D_GLIBCXX_ASSERTIONS"
sanitized_build_options=(
  -DCMAKE_C_FLAGS="$sanitize" -DCMAKE_CXX_FLAGS="$sanitize"
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-Og -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-Og -g1 -DNDEBUG"
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined -no-pie -fuse-ld=lld")
# Leaks are not checked: GTK, GLib and WebKit keep what they allocate for the life of the process.
asan_options=detect_leaks=0
ubsan_options=print_stacktrace=1
