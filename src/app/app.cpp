#include "app/app.hpp"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "core/dispatcher.hpp"
#include "core/runtime.hpp"
#include "shell/application.hpp"
#include "shell/loop_end.hpp"
#include "shell/painting.hpp"
#include "shell/start_marks.hpp"
#include "shell/updater.hpp"

#if MIRVANE_TEST_SEAMS
#include "net/loopback_hosts.hpp"
#include "net/net.hpp"
#ifndef MIRVANE_TEST_LOOPBACK_HOSTS
#define MIRVANE_TEST_LOOPBACK_HOSTS ""
#endif
#endif

namespace mirvane_lib {

#if MIRVANE_TEST_SEAMS
namespace {

// A story drives the real program from outside, so the stand-ins it starts for outside services
// are named by the build rather than by anything the program reads at run time.
void apply_build_loopback_hosts() {
    auto hosts = parse_loopback_hosts(MIRVANE_TEST_LOOPBACK_HOSTS);
    if (!hosts) {
        std::fprintf(stderr, "mirvane: this build's loopback host list \"%s\" is malformed\n", MIRVANE_TEST_LOOPBACK_HOSTS);
        std::abort();
    }
    if (!hosts->empty()) set_net_test_seam(NetTestSeam{.loopback_hosts = std::move(*hosts), .resolve = {}, .site_base = {}});
}

}  // namespace
#endif

int run_application(int argc, char** argv) {
    shell::mark_start("main");
    // Before any thread exists: it sets the environment the web process starts with.
    shell::paint_on_processor_without_gpu();
    // Before anything can be installed over it: the program's file, for installs and the restart.
    (void)shell::installed_executable();
    // Set-up fills these on the main thread once the event loop runs; they live until the process
    // ends and are never torn down.
    static Runtime runtime;
    static Services services;
    static const CommandTable commands = build_command_table();
    services.runtime = &runtime;
#if MIRVANE_TEST_SEAMS
    apply_build_loopback_hosts();
#endif
    int status = shell::run_shell(argc, argv, services, commands);
    // The loop has ended: running tasks are not waited for, but children must not outlive us.
    shell::run_loop_end_hooks();
    std::fflush(nullptr);
    if (shell::restart_requested()) {
        // A fresh start of the same program; project files were handed over already.
        shell::restart_installed({argv[0]});
    }
    ::_exit(status);
}

}  // namespace mirvane_lib
