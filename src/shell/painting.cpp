#include "shell/painting.hpp"

#include <filesystem>
#include <system_error>

#include <glib.h>

namespace mirvane_lib::shell {

bool has_render_node(const std::string& dri_dir) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dri_dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().rfind("renderD", 0) == 0) return true;
    return false;
}

void paint_on_processor_without_gpu() {
    if (has_render_node()) return;
    // WebKit's own switch, read by the web process; an existing setting is left as it is.
    g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
}

}  // namespace mirvane_lib::shell
