// mirvane-cli run as a child process against fresh XDG folders.
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "net/net.hpp"
#include "support/child_process.hpp"
#include "support/temp_folder.hpp"

using test_support::read_text;
using test_support::run_child;
using test_support::TempFolder;
using test_support::write_text;

namespace {

// Runs the command line program as a child process and checks its exit code, the JSON lines it
// prints and the files it leaves. Each run is a new process, so what one run passes to the next
// within a test goes through the folders under home. A Cli brings its own temporary home, which
// keeps the tests apart from each other. run starts the child with the environment from env and
// parses its output, and the tests compare the parsed lines.
struct Cli {
    TempFolder home;
    // home has to be declared before these two paths, because members are initialised in the order
    // of their declaration and both are built from it.
    std::string data_dir = home / "data/com.quordevelopers.mirvane";
    std::string cache_dir = home / "cache/com.quordevelopers.mirvane";

    std::vector<std::string> env() const {
        return {"HOME=" + home.path(), "XDG_DATA_HOME=" + (home / "data"), "XDG_CACHE_HOME=" + (home / "cache"),
                "XDG_CONFIG_HOME=" + (home / "config"),
                // No desktop: the file manager and notification services are not reachable.
                "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (home / "no-bus"), "XDG_DATA_DIRS=" + (home / "none"),
                "PATH=/usr/bin:/bin"};
    }
    struct Run {
        int exit_code;
        std::vector<nlohmann::json> lines;
    };
    // With 0 the child is left to end by itself; the test of --serve passes the number of lines
    // after which the child is to be terminated.
    Run run(std::vector<std::string> args, std::size_t term_after_lines = 0) const {
        // args is this function's own copy, so putting the program in front does not change the
        // caller's list.
        args.insert(args.begin(), std::string(MIRVANE_BIN_DIR) + "/mirvane-cli");
        auto r = run_child(args, env(), std::chrono::seconds(30), term_after_lines);
        EXPECT_FALSE(r.timed_out);
        Run out{r.exit_code, {}};
        // Cuts the output at its line ends and skips empty lines. For an output of {} and a
        // newline, end is 2 and start becomes 3, the size, so the loop stops with one line. A last
        // line without a newline runs to the end of the text.
        std::size_t start = 0;
        while (start < r.out.size()) {
            auto end = r.out.find('\n', start);
            if (end == std::string::npos) end = r.out.size();
            std::string line = r.out.substr(start, end - start);
            if (!line.empty()) {
                try {
                    out.lines.push_back(nlohmann::json::parse(line));
                } catch (const nlohmann::json::exception&) {
                    // The bad line fails the test but is not stored, so the caller still gets the
                    // lines that parsed.
                    ADD_FAILURE() << "not a JSON line: " << line;
                }
            }
            start = end + 1;
        }
        return out;
    }
};

// Expected answers are parsed so that they compare by value, whatever the spacing or the order of
// keys.
nlohmann::json line(const char* text) { return nlohmann::json::parse(text); }

TEST(Cli, AnswersTheFoundationCommands) {
    Cli cli;
    // The exit code is 0 whenever the call has an ok, even if that is false or null, as for
    // cancelling a job that does not exist, and 1 when it has an error. Command names are matched
    // with their case. An error is either a plain text or an object with code and message. A link
    // is judged by its whole host, so a host that merely begins with dorvenix.com is refused.
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        nlohmann::json answer;
    } cases[] = {
        {{"Window_ready"}, 1, line(R"({"call":"Window_ready","error":"Command Window_ready not found"})")},
        {{"window_ready"}, 1, line(R"({"call":"window_ready","error":"current webview is not a WebviewWindow"})")},
        {{"settings_get", "{}"}, 0, line(R"({"call":"settings_get","ok":{"notifications":true}})")},
        {{"cancel_job", R"({"id":"x"})"}, 0, line(R"({"call":"cancel_job","ok":false})")},
        {{"cancel_job"}, 1, line(R"({"call":"cancel_job","error":"command cancel_job missing required key id"})")},
        {{"take_pending_open"}, 0, line(R"({"call":"take_pending_open","ok":[]})")},
        {{"site_url"}, 0, nlohmann::json{{"call", "site_url"}, {"ok", mirvane_lib::service_base_url()}}},
        {{"kv_read", R"({"name":"never"})"}, 0, line(R"({"call":"kv_read","ok":null})")},
        {{"kv_write", R"({"name":")" + std::string(41, 'a') + R"(","text":"x"})"}, 1,
         line(R"({"call":"kv_write","error":{"code":"invalid","message":"That name isn't allowed."}})")},
        {{"reveal_folder", R"({"which":"data"})"}, 1,
         line(R"({"call":"reveal_folder","error":{"code":"invalid","message":"That folder isn't one Mirvane keeps."}})")},
        {{"reveal_folder", R"({"which":"Cache"})"}, 1,
         line(R"({"call":"reveal_folder","error":{"code":"invalid","message":"That folder isn't one Mirvane keeps."}})")},
        {{"reveal_path", R"({"path":"/etc/hostname"})"}, 1,
         line(R"({"call":"reveal_path","error":{"code":"path_not_allowed","message":"Mirvane can't open that file."}})")},
        {{"http_get_json", R"({"url":"https://192.168.1.1/api/stock"})"}, 1,
         line(R"({"call":"http_get_json","error":{"code":"invalid","message":"That link isn't allowed."}})")},
        {{"http_get_json", R"({"url":"https://dorvenix.com.evil.example/api/stock"})"}, 1,
         line(R"({"call":"http_get_json","error":{"code":"invalid","message":"That link isn't allowed."}})")},
    };
    // The cases share one home, so reading the name never gives null only because no case before
    // it has stored that name.
    for (const auto& c : cases) {
        auto r = cli.run(c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.args[0];
        ASSERT_EQ(r.lines.size(), 1u) << c.args[0];
        EXPECT_EQ(r.lines[0], c.answer) << c.args[0];
    }
}

TEST(Cli, MediaBaseIsTheLoopbackServerWithItsToken) {
    Cli cli;
    auto r = cli.run({"media_base"});
    EXPECT_EQ(r.exit_code, 0);
    ASSERT_EQ(r.lines.size(), 1u);
    ASSERT_TRUE(r.lines[0]["ok"].is_string());
    const std::string base = r.lines[0]["ok"];
    // The port and the token are not known beforehand, so only the fixed start and the closing
    // slash are compared.
    EXPECT_EQ(base.rfind("http://127.0.0.1:", 0), 0u) << base;
    EXPECT_EQ(base.back(), '/');
}

TEST(Cli, KvWriteStoresExactlyTheText) {
    Cli cli;
    // The argument spells the letter as a JSON escape, but the file has to hold its two UTF-8
    // bytes, C3 A9. The text is stored as it is, without quotes or escapes, although the file's
    // name ends in .json.
    auto w = cli.run({"kv_write", R"({"name":"notes-1","text":"h\u00e9llo"})"});
    EXPECT_EQ(w.exit_code, 0);
    ASSERT_EQ(w.lines.size(), 1u);
    EXPECT_EQ(w.lines[0], line(R"({"call":"kv_write","ok":null})"));
    EXPECT_EQ(read_text(cli.data_dir + "/kv/notes-1.json"), "h\xc3\xa9llo");
    auto r = cli.run({"kv_read", R"({"name":"notes-1"})"});
    ASSERT_EQ(r.lines.size(), 1u);
    EXPECT_EQ(r.lines[0]["ok"], "h\xc3\xa9llo");
}

TEST(Cli, KvLimitsAndEmptyTexts) {
    Cli cli;
    // Larger than any command line: the arguments come from a file.
    std::string big = cli.home / "big.json";
    // Text and name are both unacceptable, the text being 16777217 bytes and so one over the
    // limit; the code that comes back tells which check ran first.
    write_text(big, nlohmann::json{{"name", "BAD NAME"}, {"text", std::string(16 * 1024 * 1024 + 1, 'x')}}.dump());
    auto refused = cli.run({"kv_write", "@" + big});
    EXPECT_EQ(refused.exit_code, 1);
    ASSERT_EQ(refused.lines.size(), 1u);
    EXPECT_EQ(refused.lines[0]["error"]["code"], "too_big") << "the size is judged before the name";

    // Exactly 16777216 bytes are still taken, so the limit includes its own value and counts the
    // text alone, not the JSON around it.
    write_text(big, nlohmann::json{{"name", "at-limit"}, {"text", std::string(16 * 1024 * 1024, 'x')}}.dump());
    EXPECT_EQ(cli.run({"kv_write", "@" + big}).exit_code, 0);
    EXPECT_EQ(std::filesystem::file_size(cli.data_dir + "/kv/at-limit.json"), 16u * 1024 * 1024);

    // A name that was never written reads as null, so an empty text must come back as text for the
    // two to be told apart.
    EXPECT_EQ(cli.run({"kv_write", R"({"name":"empty","text":""})"}).exit_code, 0);
    auto empty = cli.run({"kv_read", R"({"name":"empty"})"});
    ASSERT_EQ(empty.lines.size(), 1u);
    EXPECT_EQ(empty.lines[0]["ok"], "") << "an empty text, not null";
}

TEST(Cli, NotificationSettingIsKeptInTheDataFolder) {
    Cli cli;
    auto set = cli.run({"notifications_set", R"({"enabled":false})"});
    EXPECT_EQ(set.exit_code, 0);
    ASSERT_EQ(set.lines.size(), 1u);
    EXPECT_EQ(set.lines[0], line(R"({"call":"notifications_set","ok":{"notifications":false}})"));
    // The bytes are pinned: two spaces of indent and no newline at the end.
    EXPECT_EQ(read_text(cli.data_dir + "/settings.json"), "{\n  \"notifications\": false\n}");
    // Another process answers here, so the value has to come from the file.
    auto get = cli.run({"settings_get"});
    ASSERT_EQ(get.lines.size(), 1u);
    EXPECT_EQ(get.lines[0]["ok"], line(R"({"notifications":false})"));
}

TEST(Cli, ArgumentsFromFilesAndAllowedPaths) {
    Cli cli;
    std::string args_file = cli.home / "args.json";
    // An argument that begins with @ names a file whose content is taken as the JSON.
    write_text(args_file, R"({"name":"from-file","text":"big"})");
    auto w = cli.run({"kv_write", "@" + args_file});
    EXPECT_EQ(w.exit_code, 0);
    EXPECT_EQ(read_text(cli.data_dir + "/kv/from-file.json"), "big");

    // A file outside the folders can be shown once allowed; without a file manager that fails as io.
    std::string outside = cli.home / "outside/clip.mp4";
    write_text(outside, "x");
    // The io error shows that the path got past the check which answers path_not_allowed for
    // /etc/hostname above; the failure comes later, when the file is to be shown.
    auto shown = cli.run({"--allow-read", outside, "reveal_path", nlohmann::json{{"path", outside}}.dump()});
    ASSERT_EQ(shown.lines.size(), 1u);
    EXPECT_EQ(shown.lines[0]["error"],
              line(R"({"code":"io","message":"Mirvane couldn't read or write a file: couldn't show the file"})"));
}

TEST(Cli, RevealFolderRecreatesTheCacheFolder) {
    Cli cli;
    cli.run({"settings_get"});
    // Removed between two runs, the folder can only be there again because the second run made it,
    // even though its command ends in an error.
    std::filesystem::remove_all(cli.cache_dir);
    auto r = cli.run({"reveal_folder", R"({"which":"cache"})"});
    EXPECT_TRUE(std::filesystem::is_directory(cli.cache_dir));
    ASSERT_EQ(r.lines.size(), 1u);
    // Without a desktop there is no handler to open it with.
    EXPECT_EQ(r.lines[0]["error"],
              line(R"({"code":"io","message":"Mirvane couldn't read or write a file: couldn't show the folder"})"));
}

TEST(Cli, LaterCallsAreAnsweredAndTheFirstDecidesTheExit) {
    Cli cli;
    // The option --after takes a number, a command and its JSON, and stands before the main call.
    // Here kv_write is the main call and cancel_job the later one, and both print a line.
    auto both_ok = cli.run({"--after", "20", "cancel_job", R"({"id":"y"})", "kv_write", R"({"name":"a","text":"b"})"});
    EXPECT_EQ(both_ok.exit_code, 0);
    ASSERT_EQ(both_ok.lines.size(), 2u);
    // Answers come in the order they are ready; only their set is fixed.
    std::multiset<std::string> got{both_ok.lines[0].dump(), both_ok.lines[1].dump()};
    EXPECT_EQ(got, (std::multiset<std::string>{line(R"({"call":"kv_write","ok":null})").dump(),
                                                line(R"({"call":"cancel_job","ok":false})").dump()}));
    // The later call succeeds, but the main one is refused for its name, so the exit code is 1.
    auto first_fails = cli.run({"--after", "0", "settings_get", "{}", "kv_write", R"({"name":"BAD","text":"b"})"});
    EXPECT_EQ(first_fails.exit_code, 1);
    EXPECT_EQ(first_fails.lines.size(), 2u);
}

TEST(Cli, RawBodyCallsCarryHeadersInsteadOfJson) {
    Cli cli;
    std::string body = cli.home / "body.bin";
    // The hex escape ends at P, which is no hex digit, so the file holds four bytes.
    write_text(body, "\x89PNG");
    // With --body the call carries bytes and has no named keys, so a command that needs the key
    // name has to refuse it.
    auto r = cli.run({"--body", body, "--header", "X-Name:a.png", "kv_write"});
    EXPECT_EQ(r.exit_code, 1);
    ASSERT_EQ(r.lines.size(), 1u);
    EXPECT_EQ(r.lines[0]["error"], "command kv_write expected a value for key name but the IPC call used a bytes payload");
}

TEST(Cli, ServeKeepsRunningUntilTerminated) {
    Cli cli;
    // Two lines are awaited, the media base and then the answer, before the child is terminated.
    // Ending that way counts as success, hence the 0.
    auto r = cli.run({"--serve", "settings_get"}, 2);
    EXPECT_EQ(r.exit_code, 0);
    ASSERT_EQ(r.lines.size(), 2u);
    EXPECT_TRUE(r.lines[0].contains("mediaBase"));
    EXPECT_EQ(r.lines[1], line(R"({"call":"settings_get","ok":{"notifications":true}})"));
}

TEST(Cli, BadUsageExitsWithTwo) {
    Cli cli;
    // Exit code 2 is kept for a command line that cannot be carried out, apart from the 1 of a
    // call that was answered with an error. The cases are no command, an option without its value,
    // an unknown option, JSON that does not parse, a missing file, a number that is none and one
    // argument too many. No answer is printed, so even the valid settings_get after a bad option
    // has no effect to see.
    const std::vector<std::string> cases[] = {
        {},
        {"--allow-read"},
        {"--bogus", "settings_get"},
        {"kv_write", "{not json"},
        {"kv_write", "@" + (cli.home / "missing.json")},
        {"--after", "soon", "cancel_job", "{}", "settings_get"},
        {"settings_get", "{}", "extra"},
    };
    for (const auto& args : cases) {
        auto r = cli.run(args);
        EXPECT_EQ(r.exit_code, 2) << (args.empty() ? "(nothing)" : args[0]);
        EXPECT_TRUE(r.lines.empty());
    }
}

TEST(Cli, UsesTheVideosFolderForProjects) {
    Cli cli;
    // No shell reads this file here, so the program itself has to put the home folder in place of
    // $HOME.
    write_text(cli.home / "config/user-dirs.dirs", "XDG_VIDEOS_DIR=\"$HOME/Films\"\n");
    auto r = cli.run({"settings_get"});
    EXPECT_EQ(r.exit_code, 0);
    // No command asked for this folder; it is made in the course of an ordinary run.
    EXPECT_TRUE(std::filesystem::is_directory(cli.home / "Films/Mirvane"));
}

}  // namespace

// The command line reads arguments as the page's calls are read: a job naming a field twice is
// refused, not settled by whichever copy the JSON reader kept.
TEST(Cli, RepeatedKeysAreRefusedAsInThePage) {
    Cli cli;
    // Each copy of args is well formed by itself, so the refusal can only come from the
    // repetition.
    auto r = cli.run({"start_export", R"({"jobId":"j1","job":{"args":["-i","a"],"args":["-i","b"],"duration":1,"output":"/tmp/x.mp4"}})"});
    ASSERT_EQ(r.lines.size(), 1u);
    ASSERT_TRUE(r.lines[0].contains("error")) << r.lines[0].dump();
    // The phrase is looked for in the printed error, so it is found whether the error is a text or
    // an object.
    EXPECT_NE(r.lines[0]["error"].dump().find("duplicate field `args`"), std::string::npos) << r.lines[0].dump();
}
