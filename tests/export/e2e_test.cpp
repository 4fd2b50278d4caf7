// Runs the interface engine's end-to-end export test (a project built into a job by the engine,
// exported by start_export through mirvane-cli with the real ffmpeg, measured by ffprobe).
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

TEST(ExportEndToEnd, EngineJobsExportThroughTheBackEnd) {
    const std::string web = std::string(MIRVANE_SOURCE_DIR) + "/web";
    if (!fs::exists(web + "/node_modules/.bin/vitest")) GTEST_SKIP() << "the interface's packages are not installed";
    const std::string command = "cd '" + web + "' && MIRVANE_BIN_DIR='" + std::string(MIRVANE_BIN_DIR) +
                                "' timeout 280 node_modules/.bin/vitest run engine/src/export/export-run.ffmpeg.test.ts 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    int status = ::pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_NE(output.find("4 passed"), std::string::npos) << output;
}

}  // namespace
