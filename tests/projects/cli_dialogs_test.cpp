// mirvane-cli answers the file dialogs from its --dialog-answer options, in order.
#include <cstdio>

#include "harness.hpp"

using namespace mirvane_test;

namespace {

// Runs mirvane-cli with its own folders under `home` and answers its standard output.
std::string run_cli(const std::string& home, const std::string& arguments) {
    std::string command = "env -i HOME='" + home + "' XDG_DATA_HOME='" + home + "/data' XDG_CACHE_HOME='" + home +
                          "/cache' XDG_CONFIG_HOME='" + home + "/config' timeout 60 '" MIRVANE_BIN_DIR "/mirvane-cli' " +
                          arguments + " 2>&1";
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) return {};
    std::string out;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
    return out;
}

}  // namespace

TEST(CliDialogs, AnswersDialogsFromTheCommandLine) {
    TempDir home;
    std::string film = home.path + "/Film";
    EXPECT_EQ(run_cli(home.path, "--dialog-answer '\"" + film + "\"' pick_save_project '{\"name\":\"Film\"}'"),
              "{\"call\":\"pick_save_project\",\"ok\":\"" + film + ".mirvane\"}\n");
    // No answer left: cancelled.
    EXPECT_EQ(run_cli(home.path, "pick_media"), "{\"call\":\"pick_media\",\"ok\":{\"paths\":[],\"refused\":[]}}\n");
    EXPECT_EQ(run_cli(home.path, "--dialog-answer null pick_project"), "{\"call\":\"pick_project\",\"ok\":null}\n");
    EXPECT_NE(run_cli(home.path, "--dialog-answer 3 pick_media").find("a dialog answer is null, a path or an array of paths"),
              std::string::npos);
}
