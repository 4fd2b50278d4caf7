#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "export/checks.hpp"
#include "export/filter_graph.hpp"

namespace {

using namespace mirvane_lib;
using namespace mirvane_lib::exporting;
namespace fs = std::filesystem;

TEST(ExportChecks, DeniedFiltersAreWholeWords) {
    struct Case {
        const char* text;
        bool denied;
    };
    const Case cases[] = {{"movie=a.mp4", true},    {"[0:v]drawtext=text=x", true}, {"amovie", true},
                          {"movie2=x", false},      {"xmovie", false},              {"a,sendcmd", true},
                          {"scale=2:2", false},     {"ass", true},                  {"assets", false},
                          {"é" "movie", true},      {"_movie", false},              {"", false}};
    for (const auto& c : cases) EXPECT_EQ(is_denied_filter(c.text), c.denied) << c.text;
}

TEST(ExportChecks, ProtocolPrefixesAndCubeNames) {
    EXPECT_TRUE(has_protocol_prefix("pipe:1"));
    EXPECT_TRUE(has_protocol_prefix("concat:/a|/b"));
    EXPECT_TRUE(has_protocol_prefix("rtmp+x:y"));
    EXPECT_FALSE(has_protocol_prefix("c:/film.mp4"));
    EXPECT_FALSE(has_protocol_prefix("/tmp/a:b.mp4"));
    EXPECT_FALSE(has_protocol_prefix("no colon"));
    EXPECT_TRUE(is_cube_file("/a/b/look.CUBE"));
    EXPECT_TRUE(is_cube_file("x.cube"));
    EXPECT_FALSE(is_cube_file("/a/.cube"));
    EXPECT_FALSE(is_cube_file("/a.cube/x"));
    EXPECT_FALSE(is_cube_file("/a/look.cubes"));
    EXPECT_EQ(normalize_path_text("\\\\?\\C:\\x\\y"), "C:/x/y");
}

TEST(ExportChecks, FilterScriptFileValuesStayInTheWorkFolder) {
    const std::vector<std::string> work = {"/c/export-tmp/w1", "/c/export-tmp/w1/"};
    struct Case {
        std::string script;
        std::vector<std::string> folders;
        bool ok;
    };
    const Case cases[] = {
        {"null", {}, true},
        {"lut3d=file=/etc/x.cube", work, false},
        {"lut3d=file='/c/export-tmp/w1/a\\:b.cube':interp=trilinear", work, true},
        {"lut3d=file=/c/export-tmp/w1/g.cube", work, true},
        {"lut3d=file=/c/export-tmp/w1/../w2/g.cube", work, false},
        {"lut3d=file=/c/export-tmp/w1/g.cube", {}, false},
        {"lut1d=file=/c/export-tmp/w1x/g.cube", work, false},
    };
    for (const auto& c : cases) EXPECT_EQ(check_filter_script_files(c.script, c.folders), c.ok) << c.script;
}

TEST(ExportChecks, GraphsAreReadAsFfmpegReadsThem) {
    auto g = parse_filter_graph("[0:v] mo\\vie = 'a,b' [x]; [x]'split'=2[a][b],lut3d='/w/g\\:1.cube':interp=tetrahedral");
    ASSERT_TRUE(g);
    ASSERT_EQ(g->size(), 3u);
    EXPECT_EQ((*g)[0].name, "movie");
    EXPECT_EQ((*g)[0].options[0].value, "a,b");
    EXPECT_EQ((*g)[1].name, "split");
    EXPECT_EQ((*g)[2].name, "lut3d");
    ASSERT_EQ((*g)[2].options.size(), 2u);
    EXPECT_FALSE((*g)[2].options[0].key);
    EXPECT_EQ((*g)[2].options[0].value, "/w/g:1.cube");
    EXPECT_EQ(*(*g)[2].options[1].key, "interp");
    EXPECT_FALSE(parse_filter_graph("scale=2:2;"));
    EXPECT_FALSE(parse_filter_graph("[a"));
    EXPECT_FALSE(parse_filter_graph(""));
}

// A scope over a temporary folder: the cache and projects roots, an export work folder holding
// one LUT side file and one numbered picture folder, and a media file.
struct Fixture {
    std::string root;
    std::string cache, work, media, output, script;
    Scope scope;
    FfmpegJob job;
    Fixture() {
        std::string pattern = (fs::temp_directory_path() / "mirvane-checks-XXXXXX").string();
        root = fs::canonical(::mkdtemp(pattern.data())).string();
        cache = root + "/cache";
        work = cache + "/export-tmp/w1";
        fs::create_directories(work + "/ov7");
        fs::create_directories(root + "/projects/frames");
        fs::create_directories(root + "/elsewhere");
        std::ofstream(work + "/grade-a-3d.cube") << "LUT_3D_SIZE 2\n";
        std::ofstream(work + "/other.cube") << "LUT_3D_SIZE 2\n";
        media = root + "/projects/in.mp4";
        std::ofstream(media) << "x";
        std::ofstream(root + "/elsewhere/secret.mp4") << "x";
        output = root + "/projects/out.mp4";
        script = cache + "/export-tmp/graph-1.txt";
        scope_add_root(scope, cache);
        scope_add_root(scope, root + "/projects");
        job.output = output;
        job.filter_script = "[0:v]scale=w=2:h=2[out]";
        job.files = std::vector<JobFile>{{.name = "grade-a-3d.cube", .text = "x"}};
        job.args = {"-hide_banner", "-loglevel", "error", "-progress", "pipe:1", "-nostats", "-y", "-i", media,
                    "-/filter_complex", work + "/filter.txt", "-map", "[out]", "-c:v", "libx264", "-t", "2",
                    "-f", "mp4", output};
    }
    ~Fixture() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    Result<std::vector<std::string>> check(bool new_form = false) {
        ArgumentContext context{.scope = &scope, .work_folder = work, .script_path = script,
                                .takes_new_script_form = new_form};
        if (!job.filter_script) context.script_path.reset();
        return check_arguments(job, context);
    }
    // Puts `extra` just before the output.
    void insert(std::vector<std::string> extra) { job.args.insert(job.args.end() - 1, extra.begin(), extra.end()); }
};

TEST(ExportChecks, AGoodJobPassesWithTheScriptInPlace) {
    Fixture f;
    auto old_form = f.check(false);
    ASSERT_TRUE(old_form.ok()) << error_message(old_form.error());
    EXPECT_EQ((*old_form)[9], "-filter_complex_script");
    EXPECT_EQ((*old_form)[10], f.script);
    EXPECT_EQ(old_form->back(), f.output);
    auto new_form = f.check(true);
    ASSERT_TRUE(new_form.ok());
    EXPECT_EQ((*new_form)[9], "-/filter_complex");
}

TEST(ExportChecks, RefusalTable) {
    struct Case {
        const char* name;
        std::function<void(Fixture&)> change;
        std::string message;  // the sentence, or an error code for scope failures
    };
    auto refused_for = [](const char* reason) { return std::string("Mirvane refused this export (") + reason + ")."; };
    const Case cases[] = {
        {"empty list", [](Fixture& f) { f.job.args.clear(); }, refused_for("output")},
        {"too long", [](Fixture& f) { f.job.args.assign(4001, "-y"); f.job.args.back() = f.output; }, refused_for("output")},
        {"last is not the output", [](Fixture& f) { f.job.args.back() = "/tmp/x.mp4"; }, refused_for("output")},
        {"extra bare argument", [](Fixture& f) { f.insert({f.root + "/projects/second.mp4"}); }, refused_for("output")},
        {"unknown option", [](Fixture& f) { f.insert({"-foo", "1"}); }, refused_for("option")},
        {"denied option", [](Fixture& f) { f.insert({"-filter_script", "x"}); }, refused_for("option")},
        {"report", [](Fixture& f) { f.insert({"-report"}); }, refused_for("option")},
        {"value swallows -i", [](Fixture& f) { f.insert({"-map", "-i", "/etc/passwd"}); }, refused_for("option")},
        {"codec value is a path", [](Fixture& f) { f.insert({"-c:a", "/tmp/x"}); }, refused_for("option")},
        {"option value is the output", [](Fixture& f) { f.job.args.insert(f.job.args.end() - 1, "-t"); }, refused_for("option")},
        {"progress to a file", [](Fixture& f) { f.job.args[4] = "/tmp/p.txt"; }, refused_for("progress")},
        {"no progress", [](Fixture& f) { f.job.args.erase(f.job.args.begin() + 3, f.job.args.begin() + 5); }, refused_for("progress")},
        {"concat demuxer", [](Fixture& f) { f.job.args.insert(f.job.args.begin() + 7, {"-f", "concat"}); }, refused_for("option")},
        {"tee muxer", [](Fixture& f) { f.job.args[f.job.args.size() - 2] = "tee"; }, refused_for("option")},
        {"pipe input", [](Fixture& f) { f.job.args[8] = "pipe:0"; }, refused_for("input")},
        {"concat protocol", [](Fixture& f) { f.job.args[8] = "concat:/a|/b"; }, refused_for("input")},
        {"input outside the scope", [](Fixture& f) { f.job.args[8] = f.root + "/elsewhere/secret.mp4"; }, "path_not_allowed"},
        {"missing input", [](Fixture& f) { f.job.args[8] = f.root + "/projects/gone.mp4"; }, "not_found"},
        {"pattern outside the work folder", [](Fixture& f) { f.insert({"-i", f.root + "/projects/frames/%05d.png"}); }, refused_for("input")},
        {"lavfi movie", [](Fixture& f) { f.insert({"-f", "lavfi", "-i", "movie=/etc/passwd"}); }, refused_for("source")},
        {"lavfi unknown source", [](Fixture& f) { f.insert({"-f", "lavfi", "-i", "testsrc=d=1"}); }, refused_for("source")},
        {"lavfi protocol", [](Fixture& f) { f.insert({"-f", "lavfi", "-i", "ab:color"}); }, refused_for("source")},
        {"denied filter in script", [](Fixture& f) { f.job.filter_script = "[0:v]drawtext=text=a[out]"; }, refused_for("filter")},
        {"escaped filter name", [](Fixture& f) { f.job.filter_script = "[0:v]mo\\vie=x[out]"; }, refused_for("filter")},
        {"quoted filter name", [](Fixture& f) { f.job.filter_script = "[0:v]'a''movie'=x[out]"; }, refused_for("filter")},
        {"filter the builder never uses", [](Fixture& f) { f.job.filter_script = "[0:v]showinfo[out]"; }, refused_for("filter")},
        {"unparsable graph", [](Fixture& f) { f.job.filter_script = "[0:v]scale=2:2[out];"; }, refused_for("filter")},
        {"LUT outside the work folder", [](Fixture& f) { f.job.filter_script = "[0:v]lut3d=file=/etc/passwd[out]"; }, refused_for("file")},
        {"positional LUT path", [](Fixture& f) { f.job.filter_script = "[0:v]lut3d=/etc/passwd[out]"; }, refused_for("file")},
        {"LUT not among the side files", [](Fixture& f) { f.job.filter_script = "[0:v]lut3d=" + f.work + "/other.cube[out]"; }, refused_for("file")},
        {"key read from a file", [](Fixture& f) { f.job.filter_script = "[0:v]scale=/w=/etc/passwd[out]"; }, refused_for("file")},
        {"file key of another filter", [](Fixture& f) { f.job.filter_script = "[0:v]curves=psfile=/etc/x.acv[out]"; }, refused_for("file")},
        {"script and no script option", [](Fixture& f) { f.job.args.erase(f.job.args.begin() + 9, f.job.args.begin() + 11); }, refused_for("filter")},
        {"script option and no script", [](Fixture& f) { f.job.filter_script.reset(); }, refused_for("option")},
        {"two script options", [](Fixture& f) { f.insert({"-/filter_complex", "x"}); }, refused_for("option")},
        {"denied filter inline", [](Fixture& f) { f.insert({"-vf", "movie=x"}); }, refused_for("filter")},
        {"unknown filter inline", [](Fixture& f) { f.insert({"-af", "ametadata=mode=print:file=/tmp/x"}); }, refused_for("filter")},
        {"pattern in a single-file output", [](Fixture& f) { f.job.output = f.root + "/projects/o%d.mp4"; f.job.args.back() = f.job.output; }, refused_for("output")},
        {"output outside the scope", [](Fixture& f) { f.job.output = f.root + "/elsewhere/o.mp4"; f.job.args.back() = f.job.output; }, "path_not_allowed"},
    };
    for (const auto& c : cases) {
        Fixture f;
        c.change(f);
        auto r = f.check();
        ASSERT_FALSE(r.ok()) << c.name;
        if (r.error().kind == ErrorKind::invalid)
            EXPECT_EQ(r.error().text, c.message) << c.name;
        else
            EXPECT_EQ(std::string(error_code(r.error())), c.message) << c.name;
    }
}

TEST(ExportChecks, WhatTheBuilderEmitsPasses) {
    const std::vector<std::function<void(Fixture&)>> cases = {
        [](Fixture& f) { f.insert({"-vf", "hflip"}); },
        [](Fixture& f) { f.insert({"-f", "lavfi", "-i", "color=c=red:s=16x16:d=1"}); },
        [](Fixture& f) { f.insert({"-loop", "1", "-framerate", "30000/1001", "-i", f.work + "/ov7/%05d.png"}); },
        [](Fixture& f) { f.insert({"-stream_loop", "-1", "-framerate", "30", "-i", f.work + "/grade-a-3d.cube"}); },
        [](Fixture& f) { f.job.filter_script = "[0:v]lut3d=file='" + f.work + "/grade-a-3d.cube':interp=trilinear[out]"; },
        [](Fixture& f) { f.job.filter_script = "[0:v]lut3d=" + f.work + "/grade-a-3d.cube[out]"; },
        [](Fixture& f) { f.insert({"-c:a", "flac", "-strict", "-2", "-b:a", "192k", "-movflags", "+faststart"}); },
        [](Fixture& f) { f.insert({"-fps_mode", "cfr", "-crf", "20", "-preset", "medium", "-pix_fmt", "yuv420p", "-tag:v", "hvc1"}); },
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        Fixture f;
        cases[i](f);
        auto r = f.check();
        EXPECT_TRUE(r.ok()) << "case " << i << ": " << (r.ok() ? "" : error_message(r.error()));
    }
}

TEST(ExportChecks, SequenceOutputsArePicturesOnly) {
    EXPECT_EQ(sequence_extension("/v/Clip.PNG").value(), "png");
    EXPECT_EQ(sequence_extension("/v/Clip.tif").value(), "tif");
    for (const char* bad : {"/v/Clip.jpg", "/v/Clip", "/v/.png"}) {
        auto r = sequence_extension(bad);
        ASSERT_FALSE(r.ok()) << bad;
        EXPECT_EQ(r.error().text, "That file type isn't supported.");
    }
}

TEST(ExportChecks, WorkFolderLiesInsideTheExportRoot) {
    Fixture f;
    const std::string root = f.cache + "/export-tmp";
    EXPECT_EQ(check_work_folder(f.scope, root, f.work).value(), f.work);
    EXPECT_EQ(check_work_folder(f.scope, root, root).value(), root);
    auto outside = check_work_folder(f.scope, root, f.cache);
    ASSERT_FALSE(outside.ok());
    EXPECT_EQ(outside.error().kind, ErrorKind::path_not_allowed);
    EXPECT_EQ(check_work_folder(f.scope, root, f.cache + "/export-tmp/none").error().kind, ErrorKind::not_found);
}

}  // namespace
