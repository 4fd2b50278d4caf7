/*
 * Checks that the lookup of a shipped MCP resource yields a path only for a file present under
 * resources/mcp of the given folder, and that the program's own resource folder is the one it was
 * built into.
 */
#include "control/extension.hpp"

#include <gtest/gtest.h>

#include "support/temp_folder.hpp"

using namespace mirvane_lib::control;

namespace {

TEST(McpResources, AreFoundOnlyWhenShipped) {
    test_support::TempFolder folder;
    test_support::write_text(folder / "resources/mcp/mirvane-mcp.mjs", "// script");
    EXPECT_EQ(resolve_mcp_resource(folder.path(), "mirvane-mcp.mjs"), folder / "resources/mcp/mirvane-mcp.mjs");
    // A trailing slash on the folder must not end up doubled in the result.
    EXPECT_EQ(resolve_mcp_resource(folder.path() + "/", "mirvane-mcp.mjs"), folder / "resources/mcp/mirvane-mcp.mjs");
    EXPECT_EQ(resolve_mcp_resource(folder.path(), "mirvane.mcpb"), std::nullopt);
    EXPECT_EQ(resolve_mcp_resource(std::nullopt, "mirvane-mcp.mjs"), std::nullopt);
}

TEST(McpResources, LieBesideTheRunningProgram) {
    auto folder = program_resource_folder();
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, std::string(MIRVANE_BIN_DIR));
}

}  // namespace
