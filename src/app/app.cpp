#include "app/app.hpp"

#include <cstdio>
#include <unistd.h>

#include "core/dispatcher.hpp"
#include "core/runtime.hpp"
#include "shell/application.hpp"
#include "shell/loop_end.hpp"

namespace mirvane_lib {

int run_application(int argc, char** argv) {
    // Set-up fills these on the main thread once the event loop runs; they live until the process
    // ends and are never torn down.
    static Runtime runtime;
    static Services services;
    static const CommandTable commands = build_command_table();
    services.runtime = &runtime;
    int status = shell::run_shell(argc, argv, services, commands);
    // The loop has ended: running tasks are not waited for, but children must not outlive us.
    shell::run_loop_end_hooks();
    std::fflush(nullptr);
    if (shell::restart_requested()) {
        // A fresh start of the same program; project files were handed over already.
        char* fresh[] = {argv[0], nullptr};
        ::execv("/proc/self/exe", fresh);
    }
    ::_exit(status);
}

}  // namespace mirvane_lib
