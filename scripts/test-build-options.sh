# The options of the test builds, shared by scripts/test.sh and scripts/test-sanitizers.sh.
# The window stories start their own account service on the address the test build talks to; a
# port of its own keeps them clear of a service that scripts/run.sh may have running on 8740.
test_service=http://127.0.0.1:8741
# The fonts story serves the Fontsource catalogue and font files from a stand-in on the next port.
loopback_hosts="api.fontsource.org=8742;cdn.jsdelivr.net=8742"
test_build_options=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIRVANE_BUILD_TESTS=ON -DMIRVANE_TEST_SEAMS=ON
  -DMIRVANE_ACCOUNT_SERVICE_URL="$test_service" -DMIRVANE_SITE_URL="$test_service"
  -DMIRVANE_TEST_LOOPBACK_HOSTS="$loopback_hosts")
