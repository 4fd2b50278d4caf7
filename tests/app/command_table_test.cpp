// Every command of the command table, run as the page runs it: through the real dispatcher in
// mirvane-cli, against a fresh data folder, once with a well-formed argument set and once with
// hostile ones. Each call must get exactly one answer, the process must live to give them, and
// nothing may be written outside the test's own folder. A command without a row here fails.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/setup.hpp"
#include "core/dispatcher.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"
#include "support/child_process.hpp"
#include "support/temp_folder.hpp"

using namespace mirvane_lib;
using test_support::run_child;
using test_support::TempFolder;
using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

// A well-formed argument set for each command. "@DATA@" is the data folder. Commands that need a
// display, a keyring, a peer or a file dialog get arguments that make them answer quickly: there is
// no session bus, the dialogs answer "cancelled", and peers are closed ports on 127.0.0.1.
struct Row {
    const char* command;
    const char* args;
};

const Row kRows[] = {
    {"account_check", "{}"},
    {"account_config", "{}"},
    {"account_delete", "{}"},
    {"account_forgot", R"({"email":"a@example.com"})"},
    {"account_password", R"({"signup":false,"email":"a@example.com","password":"x"})"},
    {"cache_sizes", "{}"},
    {"cancel_job", R"({"id":"none"})"},
    {"clear_cache", "{}"},
    {"client_id", "{}"},
    {"control_reply", R"({"id":"none","answer":null})"},
    {"control_set_enabled", R"({"on":false})"},
    {"convert_add", R"({"jobs":[]})"},
    {"convert_cancel", R"({"id":"none"})"},
    {"convert_clear", "{}"},
    {"convert_hold", R"({"held":false})"},
    {"convert_list", "{}"},
    {"convert_open", R"({"id":"none"})"},
    {"convert_pause", R"({"id":"none"})"},
    {"convert_pick_folder", "{}"},
    {"convert_pick_subtitles", "{}"},
    {"convert_remove", R"({"id":"none"})"},
    {"convert_resume", R"({"id":"none"})"},
    {"convert_reveal", R"({"id":"none"})"},
    {"convert_set_concurrency", R"({"n":2})"},
    {"decode_pcm", R"({"path":"@DATA@/a.wav","sampleRate":8000})"},
    {"detect_encoders", "{}"},
    {"detect_filters", "{}"},
    {"device_info", "{}"},
    {"drive_delete", R"({"path":"projects/a.json"})"},
    {"drive_download_media", R"({"transferId":"t2","projectId":"p1","path":"media/a.mp4"})"},
    {"drive_get_text", R"({"path":"projects/a.json"})"},
    {"drive_list", R"({"prefix":""})"},
    {"drive_put_text", R"({"path":"projects/a.json","text":"{}"})"},
    {"drive_upload", R"({"transferId":"t1","path":"media/a.mp4","src":"@DATA@/a.mp4"})"},
    {"drive_usage", "{}"},
    {"export_temp_dir", "{}"},
    {"filmstrip", R"({"path":"@DATA@/a.mp4","count":2,"height":32})"},
    {"fonts_import", "{}"},
    {"fonts_import_folder", "{}"},
    {"fonts_imported", "{}"},
    {"fonts_remove", R"({"id":"none"})"},
    {"fonts_system", "{}"},
    {"fontsource_fetch", R"({"url":"https://cdn.jsdelivr.net/fontsource/fonts/inter@latest/latin-400-normal.woff2"})"},
    {"forget_recent", R"({"path":"@DATA@/none.mirvane"})"},
    {"http_get_json", R"({"url":"http://127.0.0.1:9/a.json"})"},
    {"import_media", R"({"batch":"b1","paths":["@DATA@/a.mp4"]})"},
    {"install_claude_extension", "{}"},
    {"kv_read", R"({"name":"note"})"},
    {"kv_write", R"({"name":"note","text":"x"})"},
    {"library_add_folder", "{}"},
    {"library_details", R"({"sourceId":"videos","ids":["x"]})"},
    {"library_query", R"({"sourceId":"videos","query":{}})"},
    {"library_remove_folder", R"({"id":"none"})"},
    {"library_sources", "{}"},
    {"library_thumbnails", R"({"sourceId":"videos","ids":["x"],"height":64})"},
    {"library_use", R"({"sourceId":"videos","ids":["x"]})"},
    {"link_download", R"({"transferId":"l1","url":"http://127.0.0.1:9/a.mp4"})"},
    {"make_proxy", R"({"assetId":"a1","path":"@DATA@/a.mp4"})"},
    {"mcp_setup", "{}"},
    {"media_base", "{}"},
    {"media_info", R"({"path":"@DATA@/a.mp4"})"},
    {"media_keyframes", R"({"path":"@DATA@/a.mp4","from":0,"to":1})"},
    {"menu_set", R"({"menus":[]})"},
    {"menu_update", R"({"items":[]})"},
    {"music_metadata", R"({"paths":["@DATA@/a.mp3"]})"},
    {"new_project_path", R"({"name":"Film"})"},
    {"notifications_set", R"({"enabled":true})"},
    {"open_project", R"({"path":"@DATA@/none.mirvane"})"},
    {"open_recovery_copy", R"({"savedAt":1})"},
    {"photos_access", "{}"},
    {"photos_albums", "{}"},
    {"photos_request", "{}"},
    {"pick_audio", "{}"},
    {"pick_export_path", R"({"defaultName":"film","extension":"mp4"})"},
    {"pick_folder", R"({"title":"Choose"})"},
    {"pick_lut", "{}"},
    {"pick_media", "{}"},
    {"pick_project", "{}"},
    {"pick_relink", R"({"name":"a.mp4"})"},
    {"pick_save_project", R"({"name":"Film"})"},
    {"pick_subtitles", "{}"},
    {"pick_text_file", R"({"extensions":["txt"]})"},
    {"poster_frame", R"({"path":"@DATA@/a.mp4","kind":"video","height":64})"},
    {"probe_media", R"({"paths":["@DATA@/a.mp4"]})"},
    {"project_versions", R"({"projectId":"p1"})"},
    {"read_lut", R"({"path":"@DATA@/a.cube"})"},
    {"recent_projects", "{}"},
    {"relay_code", "{}"},
    {"relay_disconnect", "{}"},
    {"relay_status", "{}"},
    {"restore_session", "{}"},
    {"reveal_folder", R"({"which":"data"})"},
    {"reveal_path", R"({"path":"@DATA@"})"},
    {"save_project", R"({"path":"@DATA@/Film.mirvane","json":"{}"})"},
    {"save_project_thumb", "{}"},
    {"save_text_file", R"({"defaultName":"notes","extension":"txt","text":"hello"})"},
    {"settings_get", "{}"},
    {"sign_in", "{}"},
    {"sign_out", "{}"},
    {"site_url", "{}"},
    {"social_accounts", "{}"},
    {"social_connect", R"({"platform":"youtube"})"},
    {"social_disconnect", R"({"key":"youtube:none"})"},
    {"social_options", R"({"key":"youtube:none"})"},
    {"social_posts", "{}"},
    {"social_providers", "{}"},
    {"social_publish", R"({"file":"@DATA@/a.mp4","targets":[]})"},
    {"social_refresh", "{}"},
    {"social_sibling_path", R"({"path":"@DATA@/a.mp4","suffix":"short","extension":"mp4"})"},
    {"social_upload_control", R"({"id":"0123456789abcdef0123456789abcdef","action":"pause"})"},
    {"social_uploads", "{}"},
    {"start_export", R"({"jobId":"e1","job":{}})"},
    {"stock_download", R"({"transferId":"s1","file":{}})"},
    {"stock_preview", R"({"url":"http://127.0.0.1:9/p.jpg"})"},
    {"take_pending_open", "{}"},
    {"waveform", R"({"path":"@DATA@/a.wav","peaksPerSecond":10})"},
    {"window_ready", "{}"},
    {"write_export_credits", R"({"output":"@DATA@/film.mp4","text":"Credits"})"},
    {"write_overlay_png", "{}"},
};

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The same value in a type the command does not expect.
json other_type(const json& v) {
    if (v.is_string()) return 42;
    if (v.is_number()) return "42";
    if (v.is_boolean()) return "true";
    if (v.is_array()) return json{{"a", 1}};
    if (v.is_object()) return json::array({1, 2});
    return false;
}

// Each string (also inside arrays) replaced by `text`.
json strings_to(const json& v, const std::string& text) {
    if (v.is_string()) return text;
    if (v.is_array()) {
        json out = json::array();
        for (const auto& item : v) out.push_back(strings_to(item, text));
        return out;
    }
    if (v.is_object()) {
        json out = json::object();
        for (const auto& [key, item] : v.items()) out[key] = strings_to(item, text);
        return out;
    }
    return v;
}

json map_values(const json& args, json (*change)(const json&)) {
    json out = json::object();
    for (const auto& [key, value] : args.items()) out[key] = change(value);
    return out;
}

json empties(const json& v) {
    if (v.is_string()) return "";
    if (v.is_number()) return -1e308;
    if (v.is_array()) return json::array();
    if (v.is_object()) return json::object();
    return nullptr;
}

// The hostile argument sets, as JSON texts (so that a key may be given twice).
std::vector<std::string> hostile_sets(const json& valid, const std::string& outside) {
    std::vector<std::string> sets;
    sets.push_back("{}");                                          // every key missing
    sets.push_back("[]");                                          // not an object
    sets.push_back("\"text\"");
    sets.push_back(map_values(valid, other_type).dump());          // every key of the wrong type
    sets.push_back(map_values(valid, empties).dump());             // empty strings, huge numbers
    json extra = valid;
    extra["unexpected"] = json{{"deep", json::array({1, nullptr, "x"})}};
    extra["__proto__"] = nullptr;
    sets.push_back(extra.dump());                                  // extra keys
    const std::string huge(1 << 20, 'a');
    json big = strings_to(valid, huge);
    big["huge"] = huge;
    sets.push_back(big.dump());                                    // 1 MiB strings
    sets.push_back(strings_to(valid, outside + "/escape.txt").dump());  // paths out of bounds
    sets.push_back(strings_to(valid, "../../escape.txt").dump());
    sets.push_back(strings_to(valid, std::string("a") + '\0' + "b\u202e/..").dump());
    // Duplicate keys: each key given first with a value of the wrong type, then as it should be.
    std::string twice = "{";
    for (const auto& [key, value] : valid.items())
        twice += json(key).dump() + ":" + other_type(value).dump() + ",";
    twice += "\"again\":1,\"again\":2";
    for (const auto& [key, value] : valid.items()) twice += "," + json(key).dump() + ":" + value.dump();
    twice += "}";
    sets.push_back(twice);
    return sets;
}

// NaN where JSON has none: a body the page's own JSON could never hold, as raw bytes.
std::string nan_body(const json& valid) {
    std::string body = "{\"n\":NaN";
    for (const auto& [key, value] : valid.items()) body += "," + json(key).dump() + ":NaN";
    return body + "}";
}

struct Folder {
    TempFolder root;
    std::string home = root / "home";
    std::string cwd = root / "cwd";          // the child's working folder: must stay empty
    std::string outside = root / "outside";  // where hostile paths point: must stay empty
    std::string data_dir = home + "/data/com.quordevelopers.mirvane";

    Folder() {
        for (const auto& dir : {home, cwd, outside, root / "args", root / "tmp"})
            std::filesystem::create_directories(dir);
    }
    std::vector<std::string> env() const {
        return {"HOME=" + home, "XDG_DATA_HOME=" + home + "/data", "XDG_CACHE_HOME=" + home + "/cache",
                "XDG_CONFIG_HOME=" + home + "/config", "TMPDIR=" + (root / "tmp"),
                // No desktop: no session bus, so no keyring, file manager or notification service.
                "DBUS_SESSION_BUS_ADDRESS=unix:path=" + home + "/no-bus", "XDG_DATA_DIRS=" + home + "/none",
                "PATH=/usr/bin:/bin"};
    }
    std::string arg_file(std::size_t index, const std::string& text) const {
        std::string path = root / ("args/" + std::to_string(index) + ".json");
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::vector<std::string> entries(const std::string& dir) const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
        return names;
    }
};

struct Lines {
    std::vector<json> answers;
    std::vector<std::string> faults;
};

Lines read_lines(const std::string& out, const std::string& command) {
    Lines lines;
    std::size_t start = 0;
    while (start < out.size()) {
        std::size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        std::string text = out.substr(start, end - start);
        start = end + 1;
        if (text.empty()) continue;
        json line = json::parse(text, nullptr, false);
        if (line.is_discarded()) {
            lines.faults.push_back("not a JSON line: " + text.substr(0, 200));
            continue;
        }
        if (!line.contains("call")) continue;  // an event
        if (line["call"] != command) lines.faults.push_back("an answer for another call: " + text.substr(0, 200));
        if (line.contains("again")) lines.faults.push_back("a call answered twice");
        else lines.answers.push_back(line);
    }
    return lines;
}

// Runs mirvane-cli in `folder` with `args`, expecting `calls` answers.
void expect_answers(const Folder& folder, const std::string& command, std::vector<std::string> args,
                    std::size_t calls, const std::string& what) {
    args.insert(args.begin(), {"/usr/bin/env", "-C", folder.cwd, std::string(MIRVANE_BIN_DIR) + "/mirvane-cli"});
    // Generous: the run is quick, but the machine may be busy.
    auto run = run_child(args, folder.env(), 120s);
    ASSERT_FALSE(run.timed_out) << command << " (" << what << ") did not answer every call in time";
    EXPECT_TRUE(run.exit_code == 0 || run.exit_code == 1)
        << command << " (" << what << "): mirvane-cli ended with " << run.exit_code << " (-1: by a signal)";
    Lines lines = read_lines(run.out, command);
    for (const auto& fault : lines.faults) ADD_FAILURE() << command << " (" << what << "): " << fault;
    EXPECT_EQ(lines.answers.size(), calls) << command << " (" << what << ")";
    EXPECT_TRUE(folder.entries(folder.cwd).empty()) << command << " (" << what << ") wrote into the working folder";
    EXPECT_TRUE(folder.entries(folder.outside).empty()) << command << " (" << what << ") wrote outside its folders";
}

class EveryCommand : public testing::TestWithParam<Row> {};

TEST_P(EveryCommand, AnswersEachCallOnceWellFormedOrHostile) {
    const Row& row = GetParam();
    Folder folder;
    const std::string valid_text = replace_all(row.args, "@DATA@", folder.data_dir);
    const json valid = json::parse(valid_text);
    ASSERT_TRUE(valid.is_object());

    // The well-formed call first, then every hostile set at once, all in one fresh data folder.
    // Options come before the command, as mirvane-cli reads them.
    std::vector<std::string> args;
    auto sets = hostile_sets(valid, folder.outside);
    for (std::size_t i = 0; i < sets.size(); ++i) {
        args.insert(args.end(), {"--after", "0", row.command, "@" + folder.arg_file(i, sets[i])});
    }
    args.insert(args.end(), {row.command, valid_text});
    expect_answers(folder, row.command, args, 1 + sets.size(), "well-formed and hostile JSON");

    // A body that is no JSON at all, in a fresh data folder of its own.
    Folder raw;
    std::string body = raw.arg_file(0, nan_body(valid));
    expect_answers(raw, row.command, {"--body", body, "--header", "content-type:application/json", row.command}, 1,
                   "NaN in the body");
}

INSTANTIATE_TEST_SUITE_P(Table, EveryCommand, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.command); });

TEST(CommandTable, EveryCommandHasARowAndEveryRowACommand) {
    std::set<std::string> rows;
    for (const Row& row : kRows) EXPECT_TRUE(rows.insert(row.command).second) << row.command << " has two rows";
    CommandTable table = build_command_table();
    for (const std::string& name : table.names())
        EXPECT_TRUE(rows.count(name)) << "the command " << name << " has no row in kRows: give it one";
    std::set<std::string> names;
    for (const std::string& name : table.names()) names.insert(name);
    for (const std::string& row : rows) EXPECT_TRUE(names.count(row)) << row << " is no longer a command";
}

// Publishing and steering an upload answer from the network pool; their work once died after the
// answer, when the pool let go of it. The runtime is stopped and joined after the answers, so that
// everything the commands handed to the pools has run and been destroyed inside the test.
TEST(UploadCommands, AnswerThroughTheDispatcherAndLeaveNothingBrokenBehind) {
    TempFolder tmp;
    auto runtime = std::make_unique<Runtime>(2, 2, 2);
    Services services;
    services.runtime = runtime.get();
    services.emit = [](std::string_view, nlohmann::ordered_json) {};
    services.shell.show_window = [](WindowHandle) { return false; };
    services.shell.main_window_focused = [] { return false; };
    services.shell.allow_asset = [](const std::string&) {};
    FolderSources sources{.home = tmp.path(), .xdg_data_home = tmp / "share", .xdg_cache_home = tmp / "cache",
                          .xdg_config_home = tmp / "config"};
    ASSERT_TRUE(setup_app(services, SetupOptions{.sources = sources, .args = {"mirvane"}}).ok());
    const std::string data = services.managed.state->data_dir;
    CommandTable table = build_command_table();

    const std::pair<const char*, nlohmann::json> calls[] = {
        {"social_publish", {{"file", data + "/film-with-a-long-name.mp4"}, {"targets", nlohmann::json::array()}}},
        {"social_upload_control", {{"id", "0123456789abcdef0123456789abcdef"}, {"action", "pause"}}},
        {"social_upload_control", {{"id", "0123456789abcdef0123456789abcdef"}, {"action", "cancel"}}},
        {"social_upload_control", {{"id", "0123456789abcdef0123456789abcdef"}, {"action", "forget"}}},
        {"social_uploads", nlohmann::json::object()},
    };
    for (int round = 0; round < 3; ++round) {
        for (const auto& [command, args] : calls) {
            auto answered = std::make_shared<std::promise<Answer>>();
            auto answer = answered->get_future();
            auto count = std::make_shared<std::atomic<int>>(0);
            Invocation inv{.command = command, .body = args, .headers = {}, .repeated_keys = {}, .window = {},
                           .respond = [answered, count](Answer a) {
                               if (count->fetch_add(1) == 0) answered->set_value(std::move(a));
                           }};
            ASSERT_TRUE(dispatch(table, services, std::move(inv)));
            ASSERT_EQ(answer.wait_for(60s), std::future_status::ready) << command << " did not answer";
            Answer a = answer.get();
            EXPECT_FALSE(std::holds_alternative<TextAnswer>(a))
                << command << ": " << std::get<TextAnswer>(a).text << " (the arguments should have been read)";
        }
    }
    runtime->stop();
}

}  // namespace
