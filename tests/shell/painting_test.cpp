// Whether the machine can draw on a GPU, judged from its DRM device folder.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/painting.hpp"
#include "support/temp_folder.hpp"

using mirvane_lib::shell::has_render_node;

TEST(Painting, RenderNodeDecidesWhetherAGpuIsThere) {
    struct Case {
        const char* what;
        std::vector<std::string> devices;
        bool gpu;
    };
    const Case cases[] = {
        {"no devices", {}, false},
        // A display-only card (a VM's framebuffer) has a card node and no render node.
        {"a card node only", {"card0", "by-path/platform-simple-framebuffer.0-card"}, false},
        {"a render node", {"card0", "renderD128"}, true},
        {"a second GPU's render node only", {"renderD129"}, true},
    };
    for (const Case& c : cases) {
        test_support::TempFolder dri;
        for (const std::string& d : c.devices) test_support::write_text(dri / d, "");
        EXPECT_EQ(has_render_node(dri.path()), c.gpu) << c.what;
    }
    EXPECT_FALSE(has_render_node("/nonexistent/dri")) << "a machine without the folder at all";
}
