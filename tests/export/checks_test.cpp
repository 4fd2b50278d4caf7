/*
 * Checks the gate an ffmpeg export job must pass before it runs: its arguments, filter script,
 * side files, inputs and output. Small tests pin the text helpers, the graph parser, the filter
 * table and the folder rules. Fixture then builds a folder tree, a scope over it and one good job.
 * The larger tests change that job and hand it to check_job, which returns either a rewritten job
 * or an error. Refused jobs must leave the tree as it was, and a stored corpus of jobs must pass.
 */
#include <filesystem>
#include <fstream>
#include <functional>
#include <algorithm>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "export/checks.hpp"
#include "ffmpeg_args/filter_graph.hpp"
#include "ffmpeg_args/filter_table.hpp"
#include "ffmpeg_args/graph_check.hpp"
#include "media/lut.hpp"

namespace {

using namespace mirvane_lib;
using namespace mirvane_lib::exporting;
using namespace mirvane_lib::ffmpeg_args;
namespace fs = std::filesystem;

TEST(ExportChecks, DeniedFiltersAreWholeWords) {
    struct Case {
        const char* text;
        bool denied;
    };
    // Letters, digits and underscores next to a name make it a longer word, so "movie2", "xmovie"
    // and "_movie" pass, while "amovie" is denied as a filter of its own. Bytes outside ASCII
    // don't count as part of a word, so "é" in front of "movie" doesn't hide it.
    const Case cases[] = {{"movie=a.mp4", true},    {"[0:v]drawtext=text=x", true}, {"amovie", true},
                          {"movie2=x", false},      {"xmovie", false},              {"a,sendcmd", true},
                          {"scale=2:2", false},     {"ass", true},                  {"assets", false},
                          {"é" "movie", true},      {"_movie", false},              {"", false}};
    for (const auto& c : cases) EXPECT_EQ(is_denied_filter(c.text), c.denied) << c.text;
}

TEST(ExportChecks, ProtocolPrefixesAndCubeNames) {
    EXPECT_TRUE(has_protocol_prefix("pipe:1"));
    EXPECT_TRUE(has_protocol_prefix("concat:/a|/b"));
    // A plus sign may be part of the scheme, as in this combined form.
    EXPECT_TRUE(has_protocol_prefix("rtmp+x:y"));
    // A single letter before the colon is read as a Windows drive and not as a protocol.
    EXPECT_FALSE(has_protocol_prefix("c:/film.mp4"));
    // A slash ahead of the colon means that the colon belongs to a file name.
    EXPECT_FALSE(has_protocol_prefix("/tmp/a:b.mp4"));
    EXPECT_FALSE(has_protocol_prefix("no colon"));
    EXPECT_TRUE(is_cube_file("/a/b/look.CUBE"));
    EXPECT_TRUE(is_cube_file("x.cube"));
    // A name that is nothing but the extension has no stem and doesn't count as a table.
    EXPECT_FALSE(is_cube_file("/a/.cube"));
    EXPECT_FALSE(is_cube_file("/a.cube/x"));
    EXPECT_FALSE(is_cube_file("/a/look.cubes"));
    // The Windows prefix for verbatim paths is dropped and backslashes become slashes, so both
    // spellings of a path compare equal as text.
    EXPECT_EQ(normalize_path_text("\\\\?\\C:\\x\\y"), "C:/x/y");
}

TEST(ExportChecks, FilterScriptFileValuesStayInTheWorkFolder) {
    // The same folder is given with and without its closing slash, and both forms must work as a
    // prefix.
    const std::vector<std::string> work = {"/c/export-tmp/w1", "/c/export-tmp/w1/"};
    struct Case {
        std::string script;
        std::vector<std::string> folders;
        bool ok;
    };
    // A script without file values passes even with no folders allowed, but any file value then
    // fails. "/c/export-tmp/w1x" begins with the folder's text and is still outside it, so the
    // comparison must end at a segment. The row with ".." starts inside the folder and leads to
    // its neighbour. In the quoted row the escaped colon is part of the file name.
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
    // One graph holds the ways to disguise a name or value: a backslash inside the name, blanks
    // around the equals sign, a quoted name, a quoted comma that must not start a new filter, and
    // an escaped colon inside a quoted path. The checks compare names after this unescaping, so
    // the parser has to resolve them as ffmpeg would.
    auto g = parse_filter_graph("[0:v] mo\\vie = 'a,b' [x]; [x]'split'=2[a][b],lut3d='/w/g\\:1.cube':interp=tetrahedral");
    ASSERT_TRUE(g);
    // The assertion stops the test here, because the lines below index into the list.
    ASSERT_EQ(g->size(), 3u);
    EXPECT_EQ((*g)[0].name, "movie");
    EXPECT_EQ((*g)[0].options[0].value, "a,b");
    EXPECT_EQ((*g)[1].name, "split");
    EXPECT_EQ((*g)[2].name, "lut3d");
    ASSERT_EQ((*g)[2].options.size(), 2u);
    // A value given by position carries no key; the parser doesn't fill in the option's name.
    EXPECT_FALSE((*g)[2].options[0].key);
    EXPECT_EQ((*g)[2].options[0].value, "/w/g:1.cube");
    EXPECT_EQ(*(*g)[2].options[1].key, "interp");
    // A separator with nothing after it is an error and not an empty last filter.
    EXPECT_FALSE(parse_filter_graph("scale=2:2;"));
    EXPECT_FALSE(parse_filter_graph("[a"));
    EXPECT_FALSE(parse_filter_graph(""));
    // The length of 10 counts the NUL in the middle. Without it the view would end after
    // "scale=2", which is a valid graph.
    EXPECT_FALSE(parse_filter_graph(std::string_view("scale=2\0:2", 10)));
}

// A tiny 3-D table: two points a side.
std::string small_lut() {
    std::string text = "TITLE \"t\"\nLUT_3D_SIZE 2\n";
    // Two points a side make 2 x 2 x 2 = 8 rows; with fewer the table would be refused as
    // incomplete.
    for (int i = 0; i < 8; ++i) text += "0 0.5 1\n";
    return text;
}

// Only the start of a picture, with no image data behind it. It is enough for the check, which
// looks at how a file begins and doesn't decode it.
const unsigned char png_head[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 0};

void write_png(const std::string& path) {
    // Binary mode keeps the line-end bytes as they are. The size comes from the array because the
    // zeros at its end have to be written too. The stream is a temporary, so the file is closed
    // when the statement ends.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png_head), sizeof png_head);
}

// Every file under a folder, for telling that a refused job wrote nothing.
std::vector<std::string> files_under(const std::string& folder) {
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(folder)) out.push_back(e.path().string());
    // Directory iteration has no fixed order, so the list is sorted before two of them can be
    // compared.
    std::sort(out.begin(), out.end());
    return out;
}

// A scope over a temporary folder: the cache and projects roots, a data folder with its own
// files and a media folder, an export work folder holding one drawn overlay and one numbered
// picture folder, and a media file.
struct Fixture {
    // Canonical, since check results are compared with paths built from it as plain text.
    std::string root;
    std::string cache, data, work, media, output;
    Scope scope;
    // Starts as a job that passes. Each test changes it before calling check().
    FfmpegJob job;
    Fixture() {
        // mkdtemp writes the chosen name back into its argument, so the pattern has to be a string
        // of its own that can be changed.
        std::string pattern = (fs::temp_directory_path() / "mirvane-checks-XXXXXX").string();
        root = fs::canonical(::mkdtemp(pattern.data())).string();
        cache = root + "/cache";
        data = root + "/data";
        work = cache + "/export-tmp/w1";
        fs::create_directories(work + "/ov7");
        fs::create_directories(root + "/projects/frames");
        fs::create_directories(root + "/elsewhere");
        fs::create_directories(data + "/media/stock");
        write_png(work + "/title.png");
        write_png(work + "/ov7/00000.png");
        // A valid table that the job doesn't list among its files, so using it as a LUT is refused
        // for that reason and not for its contents.
        std::ofstream(work + "/other.cube") << small_lut();
        // The name says PNG and the contents don't, which shows that the extension alone isn't
        // believed.
        std::ofstream(work + "/not-a-picture.png") << "GIF89a";
        media = root + "/projects/in.mp4";
        std::ofstream(media) << "x";
        // Exists but lies under none of the roots below, so a refusal can't be mistaken for a
        // missing file.
        std::ofstream(root + "/elsewhere/secret.mp4") << "x";
        std::ofstream(data + "/control.json") << "{\"token\":\"t\"}";
        std::ofstream(data + "/media/stock/clip.mp4") << "x";
        output = root + "/projects/out.mp4";
        scope_add_root(scope, cache);
        scope_add_root(scope, root + "/projects");
        // The data folder is a root like the others. When its control.json is refused, it is
        // therefore the rule on private data that does it and not the scope.
        scope_add_root(scope, data);
        job.output = output;
        job.filter_script = "[0:v]scale=w=2:h=2[out]";
        // The side file exists only as text in the job. It has the name that the LUT rows refer to
        // inside the work folder.
        job.files = std::vector<JobFile>{{.name = "grade-a-3d.cube", .text = small_lut()}};
        // Tests reach into this list by position: 3 and 4 are the progress pair, 7 is "-i", 8 the
        // media file, 9 and 10 the script pair, and the format value stands just before the output
        // at the end. Adding or moving an argument here means correcting those numbers in the
        // tests.
        job.args = {"-hide_banner", "-loglevel", "error", "-progress", "pipe:1", "-nostats", "-y", "-i", media,
                    "-/filter_complex", work + "/filter.txt", "-map", "[out]", "-c:v", "libx264", "-t", "2",
                    "-f", "mp4", output};
    }
    ~Fixture() {
        // The overload with an error code is used because a destructor must not throw when the
        // folder can't be removed.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    CheckContext context(bool new_form = false) {
        // The context points at this fixture's scope, so it must not outlive the fixture. The flag
        // stands for an ffmpeg that takes the script through "-/filter_complex".
        return CheckContext{.scope = &scope, .cache_dir = cache, .data_dir = data, .takes_new_script_form = new_form};
    }
    Result<CheckedJob> check(bool new_form = false) { return check_job(context(new_form), job, work); }
    // Puts `extra` just before the output.
    void insert(std::vector<std::string> extra) { job.args.insert(job.args.end() - 1, extra.begin(), extra.end()); }
    // Puts `extra` just before the first input.
    void insert_before_input(std::vector<std::string> extra) {
        // Position 7 is the first "-i". Options in ffmpeg apply to the next file named, so extras
        // without an "-i" become options of the media file, while extras that bring their own "-i"
        // add another input ahead of it.
        job.args.insert(job.args.begin() + 7, extra.begin(), extra.end());
    }
};

TEST(ExportChecks, AGoodJobPassesPinnedToFilesWithTheScriptInPlace) {
    Fixture f;
    auto r = f.check();
    ASSERT_TRUE(r.ok()) << error_message(r.error());
    const auto& args = r->args();
    ASSERT_TRUE(r->script_path());
    const std::vector<std::string> input = {"-protocol_whitelist", "file", "-format_whitelist"};
    // The check puts four arguments before the input, which moves "-i" from 7 to 11 and the script
    // option from 9 to 13. Three of the four are compared here; the value after
    // "-format_whitelist" is left open.
    EXPECT_TRUE(std::equal(input.begin(), input.end(), args.begin() + 7));
    EXPECT_EQ(args[11], "-i");
    // The default context stands for an ffmpeg without the newer form, so the job's
    // "-/filter_complex" is rewritten to the older option. The second check below keeps it.
    EXPECT_EQ(args[13], "-filter_complex_script");
    EXPECT_EQ(args[14], *r->script_path());
    // ffmpeg is pointed at a partial file and the requested output is kept apart as the final
    // path, so an unfinished export never stands under the user's file name.
    EXPECT_EQ(args.back(), r->partial_path());
    EXPECT_NE(r->partial_path(), f.output);
    EXPECT_EQ(r->final_path(), f.output);
    ASSERT_EQ(r->side_files().size(), 1u);
    EXPECT_EQ(r->side_files()[0].path, f.work + "/grade-a-3d.cube");
    EXPECT_FALSE(fs::exists(f.work + "/grade-a-3d.cube"));  // checking writes nothing
    auto reads = r->read_paths();
    EXPECT_NE(std::find(reads.begin(), reads.end(), f.media), reads.end());
    EXPECT_NE(std::find(reads.begin(), reads.end(), f.work + "/grade-a-3d.cube"), reads.end());
    EXPECT_NE(std::find(reads.begin(), reads.end(), f.work), reads.end());
    // Compared as a whole list: a further writable path, even the final output, would fail here.
    EXPECT_EQ(r->write_paths(), (std::vector<std::string>{r->partial_path(), f.work}));
    auto newer = f.check(true);
    ASSERT_TRUE(newer.ok());
    EXPECT_EQ(newer->args()[13], "-/filter_complex");
}

// The word in brackets names the rule that refused the job, so a row proves which rule caught it
// and not just that something did.
std::string refused_for(const char* reason) { return std::string("Mirvane refused this export (") + reason + ")."; }

TEST(ExportChecks, RefusalTable) {
    // Each row starts from the good job and spoils one thing, so the expected reason can be traced
    // to that change.
    struct Case {
        const char* name;
        std::function<void(Fixture&)> change;
        std::string message;  // the refusal text, or the error code of a scope refusal
    };
    // A playlist that names a file on the system. Placed in a .cube file, it shows that side files
    // are judged by their contents.
    const std::string hls = "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:1,\n/etc/hostname\n#EXT-X-ENDLIST\n";
    // Some rows pin the order of the rules. The data folder's control.json alone gives
    // path_not_allowed, but with a listed decoder forced onto it the reason is "input", so forced
    // decoders are refused before the path is judged. An unlisted decoder is stopped even earlier,
    // as "option". "-map" followed by "-i" must not take "-i" as its value and let the next path
    // slip through. The script with a NUL states its length of 30, so that the part after the NUL
    // really reaches the check.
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
        {"encoder the presets never name", [](Fixture& f) { f.insert({"-c:v", "rawvideo"}); }, refused_for("option")},
        {"option value is the output", [](Fixture& f) { f.job.args.insert(f.job.args.end() - 1, "-t"); }, refused_for("option")},
        {"NUL in a value", [](Fixture& f) { f.insert({"-t", std::string("2\0x", 3)}); }, refused_for("option")},
        // Found by the fuzzer: empty values of every kind, a word option's among them.
        {"empty word value", [](Fixture& f) { f.insert({"-rc", ""}); }, refused_for("option")},
        {"empty number value", [](Fixture& f) { f.insert({"-crf", ""}); }, refused_for("option")},
        {"empty rate value", [](Fixture& f) { f.insert({"-r", ""}); }, refused_for("option")},
        {"empty bit rate value", [](Fixture& f) { f.insert({"-b:v", ""}); }, refused_for("option")},
        {"empty map value", [](Fixture& f) { f.insert({"-map", ""}); }, refused_for("option")},
        {"empty size value", [](Fixture& f) { f.insert({"-s", ""}); }, refused_for("option")},
        {"progress to a file", [](Fixture& f) { f.job.args[4] = "/tmp/p.txt"; }, refused_for("progress")},
        {"no progress", [](Fixture& f) { f.job.args.erase(f.job.args.begin() + 3, f.job.args.begin() + 5); }, refused_for("progress")},
        {"concat demuxer", [](Fixture& f) { f.insert_before_input({"-f", "concat"}); }, refused_for("input")},
        {"hls demuxer", [](Fixture& f) { f.insert_before_input({"-f", "hls"}); }, refused_for("input")},
        {"tee muxer", [](Fixture& f) { f.job.args[f.job.args.size() - 2] = "tee"; }, refused_for("option")},
        {"lavfi as the output format", [](Fixture& f) { f.job.args[f.job.args.size() - 2] = "lavfi"; }, refused_for("option")},
        {"pipe input", [](Fixture& f) { f.job.args[8] = "pipe:0"; }, refused_for("input")},
        {"concat protocol", [](Fixture& f) { f.job.args[8] = "concat:/a|/b"; }, refused_for("input")},
        {"input outside the scope", [](Fixture& f) { f.job.args[8] = f.root + "/elsewhere/secret.mp4"; }, "path_not_allowed"},
        {"missing input", [](Fixture& f) { f.job.args[8] = f.root + "/projects/gone.mp4"; }, "not_found"},
        {"the data folder's own file", [](Fixture& f) { f.job.args[8] = f.data + "/control.json"; }, "path_not_allowed"},
        {"the ansi decoder forced onto an input", [](Fixture& f) { f.job.args[8] = f.data + "/control.json"; f.insert_before_input({"-c:v", "ansi"}); }, refused_for("option")},
        {"a listed codec forced onto an input", [](Fixture& f) { f.job.args[8] = f.data + "/control.json"; f.insert_before_input({"-c:v", "png"}); }, refused_for("input")},
        {"a decoder forced onto a media file", [](Fixture& f) { f.insert_before_input({"-c:v", "png"}); }, refused_for("input")},
        {"a format forced onto a media file", [](Fixture& f) { f.insert_before_input({"-f", "image2"}); }, refused_for("input")},
        {"a side file as an input", [](Fixture& f) { f.job.args[8] = f.work + "/other.cube"; }, refused_for("input")},
        {"a side file as a looping picture", [](Fixture& f) { f.insert_before_input({"-stream_loop", "-1", "-framerate", "30", "-i", f.work + "/other.cube"}); }, refused_for("input")},
        {"a work-folder picture that is not a PNG", [](Fixture& f) { f.insert_before_input({"-loop", "1", "-framerate", "30", "-i", f.work + "/not-a-picture.png"}); }, refused_for("input")},
        {"a work-folder file read as media", [](Fixture& f) { f.insert_before_input({"-i", f.work + "/title.png"}); }, refused_for("input")},
        {"pattern outside the work folder", [](Fixture& f) { f.insert_before_input({"-framerate", "30", "-i", f.root + "/projects/frames/%05d.png"}); }, refused_for("input")},
        {"pattern of another shape", [](Fixture& f) { f.insert_before_input({"-framerate", "30", "-i", f.work + "/ov7/%d.cube"}); }, refused_for("input")},
        {"pattern without a frame rate", [](Fixture& f) { f.insert_before_input({"-i", f.work + "/ov7/%05d.png"}); }, refused_for("input")},
        {"lavfi movie", [](Fixture& f) { f.insert_before_input({"-f", "lavfi", "-i", "movie=/etc/passwd"}); }, refused_for("source")},
        {"lavfi unknown source", [](Fixture& f) { f.insert_before_input({"-f", "lavfi", "-i", "testsrc=d=1"}); }, refused_for("source")},
        {"lavfi protocol", [](Fixture& f) { f.insert_before_input({"-f", "lavfi", "-i", "ab:color"}); }, refused_for("source")},
        {"lavfi curves plot", [](Fixture& f) { f.insert_before_input({"-f", "lavfi", "-i", "color,curves=plot=/tmp/p.json"}); }, refused_for("file")},
        {"denied filter in script", [](Fixture& f) { f.job.filter_script = "[0:v]drawtext=text=a[out]"; }, refused_for("filter")},
        {"escaped filter name", [](Fixture& f) { f.job.filter_script = "[0:v]mo\\vie=x[out]"; }, refused_for("filter")},
        {"quoted filter name", [](Fixture& f) { f.job.filter_script = "[0:v]'a''movie'=x[out]"; }, refused_for("filter")},
        {"filter the builder never uses", [](Fixture& f) { f.job.filter_script = "[0:v]showinfo[out]"; }, refused_for("filter")},
        {"filter instance name", [](Fixture& f) { f.job.filter_script = "[0:v]scale@a=w=2:h=2[out]"; }, refused_for("filter")},
        {"option the table lacks", [](Fixture& f) { f.job.filter_script = "[0:v]scale=w=2:h=2:sws_flags=bicubic[out]"; }, refused_for("filter")},
        {"value of the wrong kind", [](Fixture& f) { f.job.filter_script = "[0:v]format=pix_fmts=a/b[out]"; }, refused_for("filter")},
        {"too many positional values", [](Fixture& f) { f.job.filter_script = "[0:v]scale=2:2:bicubic[out]"; }, refused_for("filter")},
        {"positional after a name", [](Fixture& f) { f.job.filter_script = "[0:v]scale=w=2:2[out]"; }, refused_for("filter")},
        {"unparsable graph", [](Fixture& f) { f.job.filter_script = "[0:v]scale=2:2[out];"; }, refused_for("filter")},
        {"NUL in the script", [](Fixture& f) { f.job.filter_script = std::string("[0:v]scale=w=2:h=2[out]\0;movie", 30); }, refused_for("filter")},
        {"curves plot in the script", [](Fixture& f) { f.job.filter_script = "[0:v]curves=plot=/tmp/p.json[out]"; }, refused_for("file")},
        {"curves plot inline", [](Fixture& f) { f.insert({"-vf", "curves=plot=/tmp/p.json"}); }, refused_for("file")},
        {"paletteuse tree dump in the script", [](Fixture& f) { f.job.filter_script = "[0:v]split[a][b];[a]palettegen[p];[b][p]paletteuse=debug_kdtree=/tmp/t.dot[out]"; }, refused_for("file")},
        {"paletteuse tree dump inline", [](Fixture& f) { f.insert({"-vf", "paletteuse=debug_kdtree=/tmp/t.dot"}); }, refused_for("file")},
        {"curves reading a file by position", [](Fixture& f) { f.job.filter_script = "[0:v]curves=none:0/0 1/1:0/0 1/1:0/0 1/1:0/0 1/1:0/0 1/1:/etc/x.acv[out]"; }, refused_for("filter")},
        {"LUT outside the work folder", [](Fixture& f) { f.job.filter_script = "[0:v]lut3d=file=/etc/passwd[out]"; }, refused_for("file")},
        {"positional LUT path", [](Fixture& f) { f.job.filter_script = "[0:v]lut3d=" + f.work + "/grade-a-3d.cube[out]"; }, refused_for("filter")},
        {"LUT not among the side files", [](Fixture& f) { f.job.filter_script = "[0:v]lut3d=file=" + f.work + "/other.cube[out]"; }, refused_for("file")},
        {"key read from a file", [](Fixture& f) { f.job.filter_script = "[0:v]scale=/w=/etc/passwd[out]"; }, refused_for("filter")},
        {"file key of another filter", [](Fixture& f) { f.job.filter_script = "[0:v]curves=psfile=/etc/x.acv[out]"; }, refused_for("file")},
        {"script and no script option", [](Fixture& f) { f.job.args.erase(f.job.args.begin() + 9, f.job.args.begin() + 11); }, refused_for("filter")},
        {"script option and no script", [](Fixture& f) { f.job.filter_script.reset(); }, refused_for("option")},
        {"two script options", [](Fixture& f) { f.insert({"-/filter_complex", "x"}); }, refused_for("option")},
        {"denied filter inline", [](Fixture& f) { f.insert({"-vf", "movie=x"}); }, refused_for("filter")},
        {"unknown filter inline", [](Fixture& f) { f.insert({"-af", "ametadata=mode=print:file=/tmp/x"}); }, refused_for("filter")},
        {"side file that is a playlist", [hls](Fixture& f) { f.job.files = std::vector<JobFile>{{.name = "grade-a-3d.cube", .text = hls}}; }, refused_for("file")},
        {"side file copied from a playlist", [hls](Fixture& f) {
             // The list is written inside a root and under a .cube name, so path and name are both
             // acceptable and only the contents are left to refuse.
             std::ofstream(f.root + "/projects/list.cube") << hls;
             f.job.files = std::vector<JobFile>{{.name = "grade-a-3d.cube", .copy_from = f.root + "/projects/list.cube"}};
         }, refused_for("file")},
        {"side file with a bad name", [](Fixture& f) { (*f.job.files)[0].name = "../x.cube"; }, refused_for("file")},
        {"side file with both sources", [](Fixture& f) { (*f.job.files)[0].copy_from = f.work + "/other.cube"; }, refused_for("file")},
        {"pattern in a single-file output", [](Fixture& f) { f.job.output = f.root + "/projects/o%d.mp4"; f.job.args.back() = f.job.output; }, refused_for("output")},
        {"output outside the scope", [](Fixture& f) { f.job.output = f.root + "/elsewhere/o.mp4"; f.job.args.back() = f.job.output; }, "path_not_allowed"},
    };
    for (const auto& c : cases) {
        // A new folder tree for each row, so no change carries over to the next one.
        Fixture f;
        const auto before = files_under(f.root);
        c.change(f);
        const auto changed = files_under(f.root);  // a case may make a file of its own
        auto r = f.check();
        // An accepted job ends the whole table here, since reading the error of a successful
        // result below would make no sense.
        ASSERT_FALSE(r.ok()) << c.name;
        // Refusals by the export rules are all of the invalid kind and are told apart by their
        // text. Errors about paths have kinds of their own, so for them the row holds the code,
        // such as "not_found".
        if (r.error().kind == ErrorKind::invalid)
            EXPECT_EQ(r.error().text, c.message) << c.name;
        else
            EXPECT_EQ(std::string(error_code(r.error())), c.message) << c.name;
        // Names are compared and not contents, so this finds files that were added or removed.
        EXPECT_EQ(files_under(f.root), changed) << c.name << ": a refused job wrote something";
        (void)before;
    }
}

TEST(ExportChecks, WhatTheBuilderEmitsPasses) {
    // These are the accepted neighbours of refused rows. A work-folder picture passes with "-loop"
    // and a frame rate where a bare "-i" is refused, and a numbered pattern passes once it has a
    // frame rate. A clip under the data folder's media passes where control.json beside it
    // doesn't. When a rule is tightened, this list shows whether it has gone too far.
    const std::vector<std::function<void(Fixture&)>> cases = {
        [](Fixture& f) { f.insert({"-vf", "hflip"}); },
        [](Fixture& f) { f.insert_before_input({"-f", "lavfi", "-i", "color=c=red:s=16x16:d=1"}); },
        [](Fixture& f) { f.insert_before_input({"-framerate", "30000/1001", "-i", f.work + "/ov7/%05d.png"}); },
        [](Fixture& f) { f.insert_before_input({"-stream_loop", "-1", "-framerate", "30", "-i", f.work + "/ov7/%05d.png"}); },
        [](Fixture& f) { f.insert_before_input({"-loop", "1", "-framerate", "30", "-i", f.work + "/title.png"}); },
        [](Fixture& f) { f.job.args[8] = f.data + "/media/stock/clip.mp4"; },
        [](Fixture& f) { f.job.filter_script = "[0:v]lut3d=file='" + f.work + "/grade-a-3d.cube':interp=trilinear[out]"; },
        [](Fixture& f) { f.insert({"-c:a", "flac", "-strict", "-2", "-b:a", "192k", "-movflags", "+faststart"}); },
        [](Fixture& f) { f.insert({"-fps_mode", "cfr", "-crf", "20", "-preset", "medium", "-pix_fmt", "yuv420p", "-tag:v", "hvc1"}); },
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        Fixture f;
        cases[i](f);
        auto r = f.check();
        // The message is read only after a failure, because a successful result holds no error to
        // print.
        EXPECT_TRUE(r.ok()) << "case " << i << ": " << (r.ok() ? "" : error_message(r.error()));
    }
}

TEST(ExportChecks, EveryJobTheEngineBuildsPasses) {
    // The path is built from the source folder given at compile time, so the test doesn't depend
    // on where it is started.
    std::ifstream in(std::string(MIRVANE_SOURCE_DIR) + "/tests/export/fixtures/export-corpus.json");
    ASSERT_TRUE(in) << "the corpus fixture is missing";
    const auto corpus = nlohmann::json::parse(in);
    std::size_t checked = 0;
    for (const auto& entry : corpus.at("jobs")) {
        Fixture f;
        const std::string name = entry.at("name");
        // The corpus has a work folder of its own beside the fixture's w1, still under the export
        // folder, so none of the fixture's prepared files can help a job to pass.
        const std::string work = f.cache + "/export-tmp/corpus";
        const std::string media = f.root + "/projects/media";
        const std::string out = f.root + "/projects/out";
        for (const auto& d : {work, media, out}) fs::create_directories(d);
        // Turns the placeholders of the stored jobs into this run's folders: "/@WORK@/filter.txt"
        // becomes the work folder followed by "/filter.txt". The leading slash is part of the
        // placeholder, because the replacement is already an absolute path. The search goes on
        // behind the inserted text, so a folder name is never scanned again.
        auto place = [&](std::string text) {
            for (auto [from, to] : {std::pair{std::string("/@WORK@"), work}, {"/@MEDIA@", media}, {"/@OUT@", out}})
                for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
                    text.replace(at, from.size(), to);
            return text;
        };
        FfmpegJob job;
        for (const auto& a : entry.at("job").at("args")) job.args.push_back(place(a.get<std::string>()));
        job.output = place(entry.at("job").at("output"));
        job.duration = entry.at("job").at("duration");
        job.filter_script = place(entry.at("job").at("filterScript"));
        // Entries without this key are single-file outputs.
        job.sequence = entry.at("job").value("sequence", false);
        // A job without side files keeps the member unset, which isn't the same as an empty list.
        if (entry.at("job").contains("files")) {
            job.files.emplace();
            for (const auto& file : entry.at("job").at("files")) {
                std::string text = file.at("text");
                // Tables are stored once and referred to by name. "@TABLE:" is 7 characters long
                // and the next two are the key, so a longer key in the fixture would be cut short.
                if (text.starts_with("@TABLE:")) text = corpus.at("tables").at(text.substr(7, 2)).get<std::string>();
                job.files->push_back({.name = file.at("name"), .text = text, .copy_from = {}});
            }
        }
        // The inputs the driver would have written or the user imported.
        for (std::size_t i = 0; i + 1 < job.args.size(); ++i) {
            if (job.args[i] != "-i") continue;
            const std::string& path = job.args[i + 1];
            // A percent sign marks a numbered picture sequence. Only its folder is made, since no
            // file carries the pattern's own name.
            if (path.find('%') != std::string::npos) {
                fs::create_directories(fs::path(path).parent_path());
            } else if (path.starts_with(work)) {
                // Single inputs in the work folder have to begin like a PNG, or the check would
                // refuse them.
                write_png(path);
            } else {
                // Imported media only has to exist; the check doesn't look at what it contains.
                std::ofstream(path) << "media";
            }
        }
        // Called directly and not through the fixture's check(), which would pass the fixture's
        // job and its w1 folder.
        auto r = check_job(f.context(), job, work);
        EXPECT_TRUE(r.ok()) << name << ": " << (r.ok() ? "" : error_message(r.error()));
        ++checked;
    }
    // Guards against a corpus that has shrunk or come out empty, in which case the loop would
    // prove little or nothing.
    EXPECT_GT(checked, 300u);
}

TEST(ExportChecks, TheFilterTableIsWellFormed) {
    for (const auto& row : filter_table()) {
        // A value given by position is looked up by the option name at that place, so a name
        // missing from the row's options would leave it without a kind to check.
        for (auto positional : row.positional) EXPECT_TRUE(find_option(row, positional)) << row.name;
        // Addresses are compared: if two rows had the same name, the lookup would return the same
        // one for both and the other would fail. The loop variable has to stay a reference for
        // this.
        EXPECT_EQ(find_filter(row.name), &row) << row.name << " is listed twice";
    }
    EXPECT_TRUE(value_has_kind("-0.5e3", ValueKind::number));
    // Bare names such as "frame" are accepted as numbers, while the slashes of a path are not.
    EXPECT_TRUE(value_has_kind("frame", ValueKind::number));
    EXPECT_FALSE(value_has_kind("/etc/passwd", ValueKind::number));
    // A colour may carry an opacity after "@", but it has to be a number, as "red@x" below shows.
    EXPECT_TRUE(value_has_kind("black@0", ValueKind::colour));
    EXPECT_TRUE(value_has_kind("0x336699", ValueKind::colour));
    EXPECT_FALSE(value_has_kind("red@x", ValueKind::colour));
    EXPECT_TRUE(value_has_kind("30000/1001", ValueKind::rate));
    EXPECT_TRUE(value_has_kind("stereo|c0=1*c0|c1=0*c1", ValueKind::expression));
    // A quote could end the quoting around a value in the graph, so it isn't allowed in an
    // expression.
    EXPECT_FALSE(value_has_kind("a'b", ValueKind::expression));
    EXPECT_FALSE(value_has_kind("x", ValueKind::side_file));
}

TEST(ExportChecks, SideFilesMustReadAsLookUpTables) {
    EXPECT_TRUE(media::is_cube_text(small_lut()));
    // Comment and domain lines are accepted between the size and the rows and aren't counted as
    // rows: two points need two rows here, not eight.
    EXPECT_TRUE(media::is_cube_text("# c\nLUT_1D_SIZE 2\nDOMAIN_MIN 0 0 0\n0 0 0\n1 1 1\n"));
    EXPECT_FALSE(media::is_cube_text("LUT_3D_SIZE 2\n0 0 0\n"));  // too few rows
    EXPECT_FALSE(media::is_cube_text("#EXTM3U\n/etc/hostname\n"));
    // A file must state one size only; with both it would be unclear how many rows to expect.
    EXPECT_FALSE(media::is_cube_text("LUT_1D_SIZE 2\nLUT_3D_SIZE 2\n0 0 0\n1 1 1\n"));
    // The row count is right, so the value that isn't a number is what gets this refused.
    EXPECT_FALSE(media::is_cube_text("LUT_1D_SIZE 2\n0 0 0\n1 1 /x\n"));
    EXPECT_FALSE(media::is_cube_text(""));
}

TEST(ExportChecks, SequenceOutputsArePicturesOnly) {
    // The extension comes back in lower case, however the user wrote it.
    EXPECT_EQ(sequence_extension("/v/Clip.PNG").value(), "png");
    EXPECT_EQ(sequence_extension("/v/Clip.tif").value(), "tif");
    // "/v/.png" is a file name that starts with a dot and so has no extension, and it is refused
    // like "/v/Clip".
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
    // The export root itself is accepted, not just folders below it.
    EXPECT_EQ(check_work_folder(f.scope, root, root).value(), root);
    // The cache folder is inside the scope but above the export root, so being in the scope isn't
    // enough for a work folder.
    auto outside = check_work_folder(f.scope, root, f.cache);
    ASSERT_FALSE(outside.ok());
    EXPECT_EQ(outside.error().kind, ErrorKind::path_not_allowed);
    // A missing folder under the root is reported as not_found, so it can be told apart from a
    // forbidden one.
    EXPECT_EQ(check_work_folder(f.scope, root, f.cache + "/export-tmp/none").error().kind, ErrorKind::not_found);
}

TEST(ExportChecks, OnlyTheDataFoldersMediaIsShared) {
    // The rule works on the text of the two paths; none of these folders has to exist.
    EXPECT_TRUE(is_private_data_path("/d/app", "/d/app/control.json"));
    EXPECT_TRUE(is_private_data_path("/d/app", "/d/app/kv/x"));
    EXPECT_TRUE(is_private_data_path("/d/app", "/d/app"));
    // Two subfolders are open to exports, media and Mirvane. Everything else tried here below the
    // data folder is private, as is the folder itself.
    EXPECT_FALSE(is_private_data_path("/d/app", "/d/app/media/links/a.mp4"));
    EXPECT_FALSE(is_private_data_path("/d/app", "/d/app/Mirvane/a.mp4"));
    // "/d/apple" starts with the text "/d/app" but is another folder, so the prefix must be
    // followed by a slash to count.
    EXPECT_FALSE(is_private_data_path("/d/app", "/d/apple/control.json"));
    EXPECT_FALSE(is_private_data_path("/d/app", "/home/u/a.mp4"));
}

}  // namespace
